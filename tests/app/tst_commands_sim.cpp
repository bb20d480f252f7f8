#include "basemodule.h"
#include "channeltable.h"
#include "dialogsetcurrent.h"
#include "orvocontrol.h"
#include "scriptedprompts.h"
#include "showmodule.h"
#include "simulatorfixture.h"
#include "windowtestenvironment.h"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QtTest>

#include <memory>

// The channel and module commands end to end: the main window, the VME
// back-end, the stand-in bus library and a private simulated crate.
class CommandsSimulatorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void selectedRowsSwitchExactlyThoseChannels();
    void selectedChannelsWithMixedNominals();
    void allModulesCommandsReachEveryModule();
    void delayedTripReachesTheFlexGroups();
    void rampsOnAModuleWithoutCurrentControl();
    void boundsAfterTheControlWordReadsBack();
    void boundsGiveUpWhenTheChannelRefusesTheControlWord();
    void staircasesOnAnEightChannelModule();
    void failedReadWritesNothingOverEmergencyOff();
    void refusedSwitchOffIsReported();

private:
    bool openWindow(int moduleIndex);
    void select(const QList<int> &rows);
    ChannelTable *table() const { return m_window->findChild<ChannelTable *>(QStringLiteral("table")); }
    QAction *action(const char *name) const { return m_window->findChild<QAction *>(QLatin1String(name)); }
    QString statusMessage() const { return m_window->findChild<QLabel *>(QStringLiteral("messageLabel"))->text(); }
    bool pauseRefresh();

    WindowTestEnvironment m_environment;
    std::unique_ptr<SimulatedCrate> m_crate;
    OrvoControl *m_window = nullptr;
    ScriptedPrompts *m_prompts = nullptr;
};

void CommandsSimulatorTest::initTestCase()
{
    QVERIFY(m_environment.isValid());
}

void CommandsSimulatorTest::init()
{
    m_crate = std::make_unique<SimulatedCrate>();
    QVERIFY2(m_crate->isRunning(), qPrintable(m_crate->errorString()));
}

void CommandsSimulatorTest::cleanup()
{
    delete m_window;
    m_window = nullptr;
    m_prompts = nullptr;
    m_crate.reset();
}

// The window scans the crate; the module at that index of the list becomes
// the current one and its channels appear in the table.
bool CommandsSimulatorTest::openWindow(int moduleIndex)
{
    m_prompts = new ScriptedPrompts;
    m_window = new OrvoControl(nullptr, m_prompts);
    const bool shown = showModule(m_window, moduleIndex);
    m_prompts->clear();
    return shown;
}

void CommandsSimulatorTest::select(const QList<int> &rows)
{
    ChannelTable *channelTable = table();
    channelTable->clearSelection();
    for (int row : rows) {
        channelTable->setCurrentCell(row, 0, QItemSelectionModel::NoUpdate);
        channelTable->selectionModel()->select(channelTable->model()->index(row, 0), QItemSelectionModel::Select);
    }
}

void CommandsSimulatorTest::selectedRowsSwitchExactlyThoseChannels()
{
    QVERIFY(openWindow(0));
    const LockedModule module(m_window, m_window->currentModule());
    QCOMPARE(module->baseAddress(), quint16(0x4000));

    select({ 1, 3, 4 });
    action("actionSetChannelOn")->trigger();
    for (int channel = 0; channel < module->channelNumber(); ++channel) {
        const bool on = channel == 1 || channel == 3 || channel == 4;
        QCOMPARE(bool(module->channelControl(channel) & 0x8), on);
    }
    QTRY_VERIFY(module->channelStatus(3) & 0x8);   // isON

    select({ 3 });
    action("actionSetChannelOff")->trigger();
    QCOMPARE(module->channelControl(3) & 0x8, 0u);
    QCOMPARE(module->channelControl(4) & 0x8, 0x8u);
}

// Module 0x8000 has 500, 2000 and 6000 V channels.
void CommandsSimulatorTest::selectedChannelsWithMixedNominals()
{
    QVERIFY(openWindow(1));
    const LockedModule module(m_window, m_window->currentModule());
    QCOMPARE(module->baseAddress(), quint16(0x8000));

    select({ 0, 6 });
    m_prompts->answerValue(450.0);
    action("actionSetChannelVoltage")->trigger();
    const Prompt prompt = m_prompts->last();
    QCOMPARE(prompt.text, QStringLiteral("Input a voltage (0...6000 V) for the selected channels:\n\n"
                                         "Note: some channels will only allow 500 V."));
    QCOMPARE(prompt.maximum, 6000.0);
    QCOMPARE(module->channelVoltageSet(0), 450.0f);
    QCOMPARE(module->channelVoltageSet(6), 450.0f);
    QCOMPARE(module->channelVoltageSet(4), 0.0f);
}

void CommandsSimulatorTest::allModulesCommandsReachEveryModule()
{
    QVERIFY(openWindow(0));
    const QList<BaseModule *> modules = m_window->modules();
    QCOMPARE(modules.size(), 3);

    // The value is asked in the current module's unit and range (its
    // channels all have 3000 V); each module takes it in its own unit.
    m_prompts->answerValue(250.0);
    action("actionSetAllModulesVoltage")->trigger();
    QCOMPARE(m_prompts->last().text,
             QStringLiteral("Input a Set voltage (0...3000 V) for all channels in all modules:"));
    action("actionSetAllModulesOn")->trigger();
    for (BaseModule *windowModule : modules) {
        const LockedModule module(m_window, windowModule);
        for (int channel = 0; channel < module->channelNumber(); ++channel) {
            QCOMPARE(module->channelVoltageSet(channel), 250.0f);
            QCOMPARE(module->channelControl(channel) & 0x8, 0x8u);
        }
    }
}

// Channel n's delayed trip lives in flex group n of the module.
void CommandsSimulatorTest::delayedTripReachesTheFlexGroups()
{
    QVERIFY(openWindow(0));
    const LockedModule module(m_window, m_window->currentModule());
    QCOMPARE(module->firmwareName(), QStringLiteral("TXJ01"));   // the family with current control
    select({ 5 });

    m_prompts->answerDialog([](QDialog *dialog) {
        auto *trip = qobject_cast<DialogSetCurrent *>(dialog);
        if (!trip || !trip->isDelayedTripAvailable() || trip->action() != BaseModule::IgnoreFailure)
            return int(QDialog::Rejected);
        trip->setValue(1.5);
        trip->setDelayedTripEnabled(true);
        trip->findChild<QRadioButton *>(QStringLiteral("chkRampDown"))->click();
        trip->setDelay(1200);
        return int(QDialog::Accepted);
    });
    action("actionSetChannelCurrentTrip")->trigger();
    QCOMPARE(module->flexGroupMemberList(5), 1u << 5);
    QCOMPARE(module->flexGroupType(5), 0xC000u | (1u << 12) | 1200u);
    QCOMPARE(module->channelCurrentSet(5), 1.5f);

    // Opened again, the dialog shows what the module now holds.
    bool readBack = false;
    m_prompts->answerDialog([&readBack](QDialog *dialog) {
        auto *trip = qobject_cast<DialogSetCurrent *>(dialog);
        readBack = trip && trip->isDelayedTripEnabled() && trip->action() == BaseModule::RampDownChannel
                   && trip->delay() == 1200 && trip->value() == 1.5;
        if (trip)
            trip->setDelayedTripEnabled(false);
        return int(QDialog::Accepted);
    });
    action("actionSetChannelCurrentTrip")->trigger();
    QVERIFY(readBack);
    QCOMPARE(module->flexGroupType(5), 0u);
    QCOMPARE(module->flexGroupMemberList(5), 0u);
}

void CommandsSimulatorTest::rampsOnAModuleWithoutCurrentControl()
{
    QVERIFY(openWindow(2));
    const LockedModule module(m_window, m_window->currentModule());
    QCOMPARE(module->firmwareName(), QStringLiteral("TXJ02"));
    const float currentRamp = module->currentRampSpeed();

    m_prompts->answerValue(25.0);
    action("actionSetModulesCurrentRamp")->trigger();
    QCOMPARE(m_prompts->asked().size(), 0);
    QCOMPARE(module->currentRampSpeed(), currentRamp);
    QCOMPARE(m_prompts->pendingAnswers(), 1);
    m_prompts->clear();

    m_prompts->answerValue(0.0001);   // below the range: the box gives its minimum
    action("actionSetModulesVoltageRamp")->trigger();
    QCOMPARE(m_prompts->last().minimum, 0.001);
    QCOMPARE(module->voltageRampSpeed(), 0.001f);
}

void CommandsSimulatorTest::boundsAfterTheControlWordReadsBack()
{
    QVERIFY(openWindow(0));
    const LockedModule module(m_window, m_window->currentModule());
    module->setChannelOn(2);
    m_window->setChannelBounds(2, true, 2900, 100, false, 2.5f, 0.5f);
    QCOMPARE(module->channelControl(2) & 0xC08, 0x808u);
    QCOMPARE(module->channelVoltageInterlockMaxSet(2), 2900.0f);
    QCOMPARE(module->channelVoltageInterlockMinSet(2), 100.0f);
    QCOMPARE(module->channelCurrentInterlockMaxSet(2), 2.5f);
    QCOMPARE(m_prompts->asked().size(), 0);
}

void CommandsSimulatorTest::boundsGiveUpWhenTheChannelRefusesTheControlWord()
{
    QVERIFY(openWindow(0));
    const LockedModule module(m_window, m_window->currentModule());
    const float before = module->channelVoltageInterlockMaxSet(2);
    QString output;
    QVERIFY2(m_crate->control({ "refuse-control", "0x4000", "2", "on" }, &output), qPrintable(output));

    m_window->setChannelBounds(2, true, 2900, 100, true, 2.5f, 0.5f);
    QCOMPARE(m_prompts->asked().size(), 1);
    QCOMPARE(m_prompts->last().kind, Prompt::Information);
    QCOMPARE(m_prompts->last().text, QStringLiteral("Error setting Channel 2 Control word. Giving up."));
    QCOMPARE(module->channelVoltageInterlockMaxSet(2), before);
    QCOMPARE(module->channelControl(2) & 0xC00, 0u);
}

void CommandsSimulatorTest::staircasesOnAnEightChannelModule()
{
    m_crate.reset();
    m_crate = std::make_unique<SimulatedCrate>(QByteArray(R"({
        "name": "staircase",
        "bridgeSerial": "VM0001",
        "modules": [ { "baseAddress": "0x2000", "deviceClass": 29, "channels": 8, "serialNumber": 490100,
                       "firmwareRelease": [2, 0, 10, 3], "decoderRelease": [1, 0, 0, 4],
                       "voltageNominal": 4000, "currentNominal": 0.002, "load": 20e6 } ] })"));
    QVERIFY2(m_crate->isRunning(), qPrintable(m_crate->errorString()));
    QVERIFY(openWindow(0));
    const LockedModule module(m_window, m_window->currentModule());
    QCOMPARE(module->channelNumber(), 8);

    const auto voltages = [module]() {
        QList<float> values;
        for (int channel = 0; channel < 8; ++channel)
            values.append(module->channelVoltageSet(channel));
        return values;
    };
    action("actionSetAllChannelsVoltageIncremental")->trigger();
    QCOMPARE(voltages(), (QList<float>{ 4000, 3900, 3800, 3700, 3600, 3500, 3400, 3300 }));
    action("actionSetAllChannelsVoltageIncremental")->trigger();
    QCOMPARE(voltages(), (QList<float>{ 3300, 3400, 3500, 3600, 3700, 3800, 3900, 4000 }));
}

// Stops the periodic refresh and waits for a read under way, so that a
// failure the test asks the simulator for meets the command, not a tick.
bool CommandsSimulatorTest::pauseRefresh()
{
    for (QTimer *timer : m_window->findChildren<QTimer *>()) {
        if (timer->isActive() && timer->interval() == Session::RefreshInterval)
            timer->stop();
    }
    return QTest::qWaitFor([this]() { return !m_window->refreshPending(); }, 5000);
}

// One bus error while Set Channel On reads the control word of a channel in
// Emergency Off: the 0 it answers is no word to add setON to. Nothing is
// written, the channel stays in Emergency Off, and the status bar says so.
void CommandsSimulatorTest::failedReadWritesNothingOverEmergencyOff()
{
    QVERIFY(openWindow(0));
    const LockedModule module(m_window, m_window->currentModule());
    module->setChannelVoltageSet(2, 500);
    // Straight to the module: no switch-off read-back to meet the failed cycle.
    module->setChannelEmergencyOff(2);
    QCOMPARE(module->channelControl(2), 0x20u);
    QVERIFY(statusMessage().isEmpty());
    select({ 2 });   // (reads the serial number)

    QVERIFY(pauseRefresh());
    QVERIFY(m_crate->control({ QStringLiteral("fail"), QStringLiteral("1") }));
    action("actionSetChannelOn")->trigger();
    QCOMPARE(statusMessage(), QStringLiteral("<font color=\"red\">Set Channel On did not go through on "
                                             "module 480112 at VME BA 0x4000, channel 2.</font>"));
    QCOMPARE(module->channelControl(2), 0x20u);
    QTest::qWait(300);
    const quint32 status = module->channelStatus(2);
    QVERIFY(status & 0x20);    // isEMCY
    QVERIFY(!(status & 0x8));  // not isON
    QCOMPARE(module->channelVoltageMeasure(2), 0.0f);
}

// A channel that ignores its control word does not switch off: the read-back
// after Set Channel Off finds it on and the status bar names it, in red. A
// channel that takes the Off gives no report.
void CommandsSimulatorTest::refusedSwitchOffIsReported()
{
    QVERIFY(openWindow(0));
    const LockedModule module(m_window, m_window->currentModule());
    select({ 3, 4 });
    action("actionSetChannelOn")->trigger();
    QTRY_VERIFY(module->channelStatus(3) & 0x8);

    select({ 4 });
    action("actionSetChannelOff")->trigger();
    QTRY_VERIFY(!(module->channelStatus(4) & 0x8));
    QTest::qWait(SwitchOffCheck::ReadBacks * Session::RefreshInterval + 500);
    QVERIFY2(statusMessage().isEmpty(), qPrintable(statusMessage()));

    QString output;
    QVERIFY2(m_crate->control({ "refuse-control", "0x4000", "3", "on" }, &output), qPrintable(output));
    select({ 3 });
    action("actionSetChannelOff")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(statusMessage(),
                              QStringLiteral("<font color=\"red\">Set Channel Off on module 480112 at VME BA 0x4000: "
                                             "channel 3 did not switch off.</font>"),
                              10000);
    QVERIFY(module->channelStatus(3) & 0x8);
}

QTEST_MAIN(CommandsSimulatorTest)
#include "tst_commands_sim.moc"
