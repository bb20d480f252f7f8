/*
 * Drives OrvoControl's command slots against an in-memory TestModule and a ScriptedPrompts double.
 * Each test records what prompts were asked and which module calls were made, in order. makeWindow
 * builds the window and hands it the test module through CommandWindow's factory during
 * initModuleAccess. It then sizes the table and clears the prompt record. Each test queues its
 * answers, sets rows with select() or the current cell, and runs a slot by name with invoke().
 * Finally it compares module->calls, strings such as "setChannelVoltageSet(2,1234.5)", and
 * prompts->asked(). cleanup() deletes the window, which owns the prompts and the module.
 */
#include "channeltable.h"
#include "dialoginhibit.h"
#include "dialogsetcurrent.h"
#include "dialogsetusernominalvalues.h"
#include "orvocontrol.h"
#include "scriptedprompts.h"
#include "testmodule.h"
#include "windowtestenvironment.h"

#include <QAction>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

using WindowCall = std::function<void(OrvoControl *)>;
// Registers the std::function type with the meta-type system so it can be a QTest data column.
Q_DECLARE_METATYPE(WindowCall)

// The main window with an in-memory module in place of the bus: without a
// reachable controller the window keeps exactly one module object, which the
// factory below supplies.
class CommandWindow : public OrvoControl
{
public:
    // Builds the window with no parent and with the scripted prompts in place of real dialogs.
    explicit CommandWindow(ScriptedPrompts *prompts)
        : OrvoControl(nullptr, prompts)
    {
    }

    // Set only while initModuleAccess runs inside makeWindow, and null afterwards, so any later
    // module creation takes OrvoControl's own path.
    std::function<BaseModule *()> factory;

protected:
    // With a factory set, the controller and base address are ignored.
    BaseModule *createModule(VmeController *controller, quint16 baseAddress) override
    {
        if (factory)
            return factory();
        return OrvoControl::createModule(controller, baseAddress);
    }
};

class CommandsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void channelCommandsUseTheSelectedRows_data();
    void channelCommandsUseTheSelectedRows();
    void withoutSelectionOnlyBoxesNamingTheChannelAct();
    void forwardingSlotsAddressTheCurrentModule_data();
    void forwardingSlotsAddressTheCurrentModule();
    void nominalValuesNeedStatusBit2();
    void flexGroupDataIsBroadcast();

    void channelVoltagePrompt_data();
    void channelVoltagePrompt();
    void channelCurrentPrompt();
    void allChannelsPrompts();
    void cancelledInputChangesNothing_data();
    void cancelledInputChangesNothing();
    void rampSpeeds_data();
    void rampSpeeds();
    void currentRampNeedsCurrentControl();
    void choicesPreselect_data();
    void choicesPreselect();
    void selectChannel();
    void staircaseAlternates();

    void currentTripOneChannel();
    void currentTripAllChannels();
    void inhibitAction();
    void userNominalValues_data();
    void userNominalValues();

    void boundsWaitForTheControlWord_data();
    void boundsWaitForTheControlWord();
    void boundsGiveUpWhenTheControlWordIsRefused();

private:
    TestModule *makeWindow(const QString &firmware, int channels, float voltageNominal, float currentNominal);
    void select(const QList<int> &rows);
    void invoke(const char *slot);
    ChannelTable *table() const { return m_window->findChild<ChannelTable *>(QStringLiteral("table")); }

    WindowTestEnvironment m_environment;
    CommandWindow *m_window = nullptr;
    ScriptedPrompts *m_prompts = nullptr;
};

void CommandsTest::initTestCase()
{
    // An empty runtime folder: no simulated crate can be found, the window
    // falls back to its single module object.
    QVERIFY(m_environment.isValid());
}

void CommandsTest::cleanup()
{
    // The prompts pointer is cleared too, since the window's deletion removed it as well.
    delete m_window;   // owns the prompts and the module
    m_window = nullptr;
    m_prompts = nullptr;
}

// Returns the module the window took; the run stops with qFatal when the window did not take it.
TestModule *CommandsTest::makeWindow(const QString &firmware, int channels, float voltageNominal,
                                     float currentNominal)
{
    m_prompts = new ScriptedPrompts;
    m_window = new CommandWindow(m_prompts);
    TestModule *module = nullptr;
    // The lambda holds a reference to the local `module`. It runs inside initModuleAccess, while
    // that local still exists, and clearing the factory right after keeps the reference from being
    // used later.
    m_window->factory = [&module, firmware, channels, voltageNominal, currentNominal]() {
        module = new TestModule(firmware, 4711, channels, voltageNominal, currentNominal);
        return module;
    };
    m_window->initModuleAccess();
    m_window->factory = nullptr;
    if (!module || m_window->currentModule() != module)
        qFatal("the window did not take the test module");
    // The table gets the module's channel count here, so the tests can select rows up to channels
    // − 1.
    table()->setChannelCount(channels);
    // Prompts asked during setup are dropped, so each test counts only its own.
    m_prompts->clear();
    return module;
}

// Selects the first cell of each row; the current row is the last one.
void CommandsTest::select(const QList<int> &rows)
{
    ChannelTable *channelTable = table();
    channelTable->clearSelection();
    for (int row : rows) {
        // NoUpdate moves the current cell without touching the selection, and the explicit select
        // then adds the row. For {1, 3, 4}, every listed row is selected and row 4 is current.
        channelTable->setCurrentCell(row, 0, QItemSelectionModel::NoUpdate);
        channelTable->selectionModel()->select(channelTable->model()->index(row, 0), QItemSelectionModel::Select);
    }
}

void CommandsTest::invoke(const char *slot)
{
    // DirectConnection runs the slot at once. The slot is named without a signature, and an
    // unknown name stops the run.
    if (!QMetaObject::invokeMethod(m_window, slot, Qt::DirectConnection))
        qFatal("no slot %s", slot);
}

// ---------------------------------------------------------------------------

void CommandsTest::channelCommandsUseTheSelectedRows_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QStringList>("calls");

    // Rows 1, 3 and 4 are selected, row 4 is the current row.
    const QStringList none;
    // The mask has one bit per selected row: rows 1, 3 and 4 give 2 + 8 + 16 = 26 = 0x1a.
    QTest::newRow("on") << QByteArray("on_actionSetChannelOn_triggered") << QStringList{ "setSelectedChannelsOn(0x1a)" };
    QTest::newRow("off") << QByteArray("on_actionSetChannelOff_triggered")
                         << QStringList{ "setSelectedChannelsOff(0x1a)" };
    QTest::newRow("emergency") << QByteArray("on_actionSetChannelEmergencyOff_triggered")
                               << QStringList{ "setSelectedChannelsEmergencyOff(0x1a)" };
    QTest::newRow("clear emergency") << QByteArray("on_actionClearChannelEmergencyOff_triggered")
                                     << QStringList{ "clearSelectedChannelsEmergencyOff(0x1a)" };
    // Event clearing is made per row, in selection order.
    QTest::newRow("clear events") << QByteArray("on_actionClearChannelEvents_triggered")
                                  << QStringList{ "clearChannelEventStatus(1)", "clearChannelEventStatus(3)",
                                                  "clearChannelEventStatus(4)" };
    // The "all" commands ignore the selection and pass every bit, 0xffffffff.
    QTest::newRow("all on") << QByteArray("on_actionSetAllChannelsOn_triggered")
                            << QStringList{ "setSelectedChannelsOn(0xffffffff)" };
    QTest::newRow("all off") << QByteArray("on_actionSetAllChannelsOff_triggered")
                             << QStringList{ "setSelectedChannelsOff(0xffffffff)" };
    QTest::newRow("all emergency") << QByteArray("on_actionSetAllChannelsEmergencyOff_triggered")
                                   << QStringList{ "setSelectedChannelsEmergencyOff(0xffffffff)" };
    QTest::newRow("all clear emergency") << QByteArray("on_actionClearAllChannelsEmergencyOff_triggered")
                                         << QStringList{ "clearSelectedChannelsEmergencyOff(0xffffffff)" };
    QTest::newRow("clear all events") << QByteArray("on_actionClearAllEvents_triggered")
                                      << QStringList{ "doClear()" };
    QTest::newRow("kill enable") << QByteArray("on_actionSetKillEnable_triggered")
                                 << QStringList{ "setKillEnable(1)" };
    QTest::newRow("kill disable") << QByteArray("on_actionSetKillDisable_triggered")
                                  << QStringList{ "setKillEnable(0)" };
    QTest::newRow("fine on") << QByteArray("on_actionSetFineAdjustmentOn_triggered")
                             << QStringList{ "setFineAdjustmentOn(1)" };
    QTest::newRow("fine off") << QByteArray("on_actionSetFineAdjustmentOff_triggered")
                              << QStringList{ "setFineAdjustmentOn(0)" };
    QTest::newRow("modules on") << QByteArray("on_actionSetAllModulesOn_triggered")
                                << QStringList{ "setSelectedChannelsOn(0xffffffff)" };
    QTest::newRow("modules off") << QByteArray("on_actionSetAllModulesOff_triggered")
                                 << QStringList{ "setSelectedChannelsOff(0xffffffff)" };
    QTest::newRow("modules emergency") << QByteArray("on_actionSetAllModulesEmergencyOff_triggered")
                                       << QStringList{ "setSelectedChannelsEmergencyOff(0xffffffff)" };
    QTest::newRow("modules clear emergency") << QByteArray("on_actionClearAllModulesEmergencyOff_triggered")
                                             << QStringList{ "clearSelectedChannelsEmergencyOff(0xffffffff)" };
    QTest::newRow("modules clear events") << QByteArray("on_actionClearAllModulesEvents_triggered")
                                          << QStringList{ "doClear()" };
    QTest::newRow("modules fine on") << QByteArray("on_actionSetAllModulesFineAdjustmentOn_triggered")
                                     << QStringList{ "setFineAdjustmentOn(1)" };
    QTest::newRow("modules fine off") << QByteArray("on_actionSetAllModulesFineAdjustmentOff_triggered")
                                      << QStringList{ "setFineAdjustmentOn(0)" };
    QTest::newRow("multiplex") << QByteArray("on_actionDoMultiplex_triggered") << QStringList{ "doMultiplex()" };
    QTest::newRow("no resistor") << QByteArray("on_actionDisableAllResistors_triggered")
                                 << QStringList{ "setResistor(0)" };
    QTest::newRow("resistor 1") << QByteArray("on_actionEnableResistor1_triggered") << QStringList{ "setResistor(1)" };
    QTest::newRow("resistor 2") << QByteArray("on_actionEnableResistor2_triggered") << QStringList{ "setResistor(2)" };
    QTest::newRow("both resistors") << QByteArray("on_actionEnableBothResistors_triggered")
                                    << QStringList{ "setResistor(3)" };
    // The measurement commands act on the current row, 4, and not on the selection mask.
    QTest::newRow("external on") << QByteArray("on_actionSetChannelExternalMeasurementOn_triggered")
                                 << QStringList{ "setChannelExternalMeasurementEnabled(4,1)" };
    QTest::newRow("external off") << QByteArray("on_actionSetChannelExternalMeasurementOff_triggered")
                                  << QStringList{ "setChannelExternalMeasurementEnabled(4,0)" };
    QTest::newRow("ripple on") << QByteArray("on_actionSetChannelRippleMeasurementOn_triggered")
                               << QStringList{ "setChannelRippleMeasurementEnabled(4,1)" };
    QTest::newRow("ripple off") << QByteArray("on_actionSetChannelRippleMeasurementOff_triggered")
                                << QStringList{ "setChannelRippleMeasurementEnabled(4,0)" };
    QTest::newRow("auto switch") << QByteArray("on_actionAutoSwitchMeasurement_triggered")
                                 << QStringList{ "setChannelBothMeasurementsEnabled(4,0)" };
}

void CommandsTest::channelCommandsUseTheSelectedRows()
{
    QFETCH(QByteArray, slot);
    QFETCH(QStringList, calls);

    TestModule *module = makeWindow(QStringLiteral("TXJ01"), 8, 3000, 3);
    select({ 1, 3, 4 });
    invoke(slot.constData());
    QCOMPARE(module->calls, calls);
    // None of these commands asks the operator anything.
    QCOMPARE(m_prompts->asked().size(), 0);
}

// The table has a current cell as soon as it has the focus, with nothing
// selected: the commands without a box must not take it for a choice; the
// boxes that name their channel act on the channel they name.
void CommandsTest::withoutSelectionOnlyBoxesNamingTheChannelAct()
{
    TestModule *module = makeWindow(QStringLiteral("TXJ01"), 8, 3000, 3);
    // Before any current cell exists, the voltage box is not asked either, so the queued 100.0
    // stays unused.
    invoke("on_actionSetChannelOn_triggered");   // no current row, nothing selected
    m_prompts->answerValue(100.0);
    invoke("on_actionSetChannelVoltage_triggered");
    QCOMPARE(module->calls, QStringList());
    QCOMPARE(m_prompts->asked().size(), 0);

    table()->setCurrentCell(5, 0, QItemSelectionModel::NoUpdate);
    QCOMPARE(table()->currentRow(), 5);
    QVERIFY(table()->selectedRows().isEmpty());
    for (const char *slot : { "on_actionSetChannelOn_triggered", "on_actionSetChannelOff_triggered",
                              "on_actionSetChannelEmergencyOff_triggered",
                              "on_actionClearChannelEmergencyOff_triggered", "on_actionClearChannelEvents_triggered" })
        invoke(slot);
    // With only a current cell, the five commands without a box change nothing.
    QCOMPARE(module->calls, QStringList());

    // The voltage box names row 5 and takes the 100.0 queued before.
    invoke("on_actionSetChannelVoltage_triggered");
    QCOMPARE(m_prompts->last().text, QStringLiteral("Input a voltage (0...3000 V) for channel 5:"));
    QCOMPARE(module->calls, QStringList { "setChannelVoltageSet(5,100)" });

    // One other row selected, the current row unselected (a control-click
    // took it out): the box names the current row and writes that one only.
    module->calls.clear();
    select({ 2 });
    table()->setCurrentCell(6, 0, QItemSelectionModel::NoUpdate);
    QCOMPARE(table()->selectedRows(), QList<int> { 2 });
    m_prompts->answerValue(200.0);
    invoke("on_actionSetChannelVoltage_triggered");
    QCOMPARE(m_prompts->last().text, QStringLiteral("Input a voltage (0...3000 V) for channel 6:"));
    QCOMPARE(module->calls, QStringList { "setChannelVoltageSet(6,200)" });
}

void CommandsTest::forwardingSlotsAddressTheCurrentModule_data()
{
    QTest::addColumn<WindowCall>("call");
    QTest::addColumn<QString>("expected");

    // The serial numbers (999) name no module: the current one is addressed.
    QTest::newRow("control") << WindowCall([](OrvoControl *w) { w->setModuleControl(999, 0x4840); })
                             << "setControl(0x4840)";
    QTest::newRow("event mask") << WindowCall([](OrvoControl *w) { w->setModuleEventMask(999, 0x6008); })
                                << "setEventMask(0x6008)";
    QTest::newRow("clear events") << WindowCall([](OrvoControl *w) { w->clearModuleEvents(999); })
                                  << "clearEventStatus()";
    QTest::newRow("channel mask") << WindowCall([](OrvoControl *w) { w->setModuleEventChannelMask(999, 0xff); })
                                  << "setEventChannelMask(0xff)";
    QTest::newRow("clear channel status") << WindowCall([](OrvoControl *w) { w->clearModuleEventChannelStatus(999); })
                                          << "clearEventChannelStatus()";
    QTest::newRow("group mask") << WindowCall([](OrvoControl *w) { w->setModuleEventGroupMask(999, 0x3); })
                                << "setEventGroupMask(0x3)";
    QTest::newRow("clear group status") << WindowCall([](OrvoControl *w) { w->clearModuleEventGroupStatus(999); })
                                        << "clearEventGroupStatus()";
    QTest::newRow("restart time") << WindowCall([](OrvoControl *w) { w->setRestartTime(999, 1500); })
                                  << "setRestartTime(1500)";
    QTest::newRow("interlock out") << WindowCall([](OrvoControl *w) { w->setInterlockOutControl(999, 0x81); })
                                   << "SetModuleIlkOutControl(0x81)";
    QTest::newRow("channel control") << WindowCall([](OrvoControl *w) { w->setChannelControl(999, 2, 0x28); })
                                     << "setChannelControl(2,0x28)";
    QTest::newRow("channel event mask") << WindowCall([](OrvoControl *w) { w->setChannelEventMask(999, 5, 0x2000); })
                                        << "setChannelEventMask(5,0x2000)";
    QTest::newRow("clear channel events") << WindowCall([](OrvoControl *w) { w->clearChannelEvents(999, 6); })
                                          << "clearChannelEventStatus(6)";
    QTest::newRow("flex group") << WindowCall([](OrvoControl *w) { w->setFlexGroup(7, 0x80, 0xd0c8); })
                                << "setFlexGroup(7,0x80,0xd0c8)";

    // No channel chosen (-1), or one the module does not have: nothing reaches it.
    QTest::newRow("control, no channel") << WindowCall([](OrvoControl *w) { w->setChannelControl(999, -1, 0x28); })
                                         << "";
    QTest::newRow("mask, no such channel") << WindowCall([](OrvoControl *w) { w->setChannelEventMask(999, 8, 0x8); })
                                           << "";
    QTest::newRow("clear events, no channel") << WindowCall([](OrvoControl *w) { w->clearChannelEvents(999, -1); })
                                              << "";
    // A bounds call with channel -1 writes nothing, not even the control word.
    QTest::newRow("bounds, no channel")
            << WindowCall([](OrvoControl *w) { w->setChannelBounds(-1, true, 10, 5, false, 1, 0); }) << "";
}

void CommandsTest::forwardingSlotsAddressTheCurrentModule()
{
    QFETCH(WindowCall, call);
    QFETCH(QString, expected);

    TestModule *module = makeWindow(QStringLiteral("TXJ02"), 8, 3000, 3);
    call(m_window);
    // An empty expectation means no call at all.
    QCOMPARE(module->calls, expected.isEmpty() ? QStringList() : QStringList{ expected });
}

void CommandsTest::nominalValuesNeedStatusBit2()
{
    TestModule *module = makeWindow(QStringLiteral("TXJ02"), 4, 3000, 3);
    // 0xFFFB is every low bit except 0x0004; the nominal writes are refused.
    module->moduleStatus = 0xFFFB;   // every bit but 2
    m_window->setChannelVoltageNominal(1, 2500);
    m_window->setChannelCurrentNominal(1, 2);
    QCOMPARE(module->calls, QStringList());

    module->moduleStatus = 0x0004;
    m_window->setChannelVoltageNominal(1, 2500);
    m_window->setChannelCurrentNominal(2, 2);
    // With 0x0004 alone set, both nominals are written, each to its own channel.
    QCOMPARE(module->calls, (QStringList{ "setChannelVoltageNominal(1,2500)", "setChannelCurrentNominal(2,2)" }));
}

void CommandsTest::flexGroupDataIsBroadcast()
{
    TestModule *module = makeWindow(QStringLiteral("TXJ02"), 4, 3000, 3);
    module->flexMember[3] = 0x8;
    module->flexType[3] = 0xD0C8;
    QSignalSpy spy(m_window, &OrvoControl::updateModuleFlexGroups);
    m_window->getFlexGroupData(3);
    QCOMPARE(spy.size(), 1);
    // The signal carries the serial number 4711 set in makeWindow, the group, and the member and
    // type words as read.
    QCOMPARE(spy.at(0), (QVariantList{ 4711, 3, 0x8u, 0xD0C8u }));
}

// ---------------------------------------------------------------------------

void CommandsTest::channelVoltagePrompt_data()
{
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<QString>("label");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("answer");
    QTest::addColumn<QStringList>("calls");

    // Channel 1 has 2000 V, channel 2 1500.5 V, every other channel 3000 V.
    QTest::newRow("one channel") << "TXJ01" << QList<int>{ 2 }
                                 << "Input a voltage (0...1500.5 V) for channel 2:" << 0.0 << 1500.5 << 1234.5
                                 << QStringList{ "setChannelVoltageSet(2,1234.5)" };
    // For a single channel on the bipolar firmware, the range runs from −nominal to +nominal, and
    // a note is added.
    QTest::newRow("bipolar") << "TXA05" << QList<int>{ 2 }
                             << "Input a voltage (-1500.5...1500.5 V) for channel 2:"
                                "\n\nNote: the maximum delta for bipolar modules is 3000 V."
                             << -1500.5 << 1500.5 << -1400.0 << QStringList{ "setChannelVoltageSet(2,-1400)" };
    // The maximum is the largest nominal, 3000, and the note names the smallest, 1500.5. Calls
    // follow selection order 4, 1, 2.
    QTest::newRow("selected rows, mixed nominals")
            << "TXJ01" << QList<int>{ 4, 1, 2 }
            << "Input a voltage (0...3000 V) for the selected channels:\n\nNote: some channels will only allow 1500.5 V."
            << 0.0 << 3000.0 << 2800.0
            << QStringList{ "setChannelVoltageSet(4,2800)", "setChannelVoltageSet(1,2800)",
                            "setChannelVoltageSet(2,2800)" };
    // The box's minimum is the lowest nominal, channel 1's -2000, while the text shows the same
    // range as the unipolar case.
    QTest::newRow("bipolar, selected rows")
            << "TXA05" << QList<int>{ 0, 1 }
            << "Input a voltage (0...3000 V) for the selected channels:\n\nNote: some channels will only allow 1500.5 V."
               "\n\nNote: the maximum delta for bipolar modules is 3000 V."
            << -2000.0 << 3000.0 << -2000.0
            << QStringList{ "setChannelVoltageSet(0,-2000)", "setChannelVoltageSet(1,-2000)" };
    // Outside the range the box gave: refused, not cut to fit.
    QTest::newRow("one channel, above its nominal") << "TXJ01" << QList<int>{ 2 }
            << "Input a voltage (0...1500.5 V) for channel 2:" << 0.0 << 1500.5 << 1600.0 << QStringList{};
    // −5000 lies below the box's −2000 minimum, so it is refused with a warning and nothing is
    // written.
    QTest::newRow("selected rows, below the bipolar range")
            << "TXA05" << QList<int>{ 0, 1 }
            << "Input a voltage (0...3000 V) for the selected channels:\n\nNote: some channels will only allow 1500.5 V."
               "\n\nNote: the maximum delta for bipolar modules is 3000 V."
            << -2000.0 << 3000.0 << -5000.0 << QStringList{};
}

void CommandsTest::channelVoltagePrompt()
{
    QFETCH(QString, firmware);
    QFETCH(QList<int>, rows);
    QFETCH(QString, label);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(double, answer);
    QFETCH(QStringList, calls);

    TestModule *module = makeWindow(firmware, 6, 3000, 3);
    // A negative nominal is given to channel 1 only for the bipolar firmware.
    module->channels[1].voltageNominal = firmware == QLatin1String("TXA05") ? -2000 : 2000;
    module->channels[2].voltageNominal = 1500.5;
    // The current row's set voltage, 1000, is the value every box must open with.
    module->channels[rows.last()].voltageSet = 1000;
    select(rows);
    m_prompts->answerValue(answer);
    invoke("on_actionSetChannelVoltage_triggered");

    // A refused answer adds a warning prompt after the input box, so two prompts are asked.
    QCOMPARE(m_prompts->asked().size(), calls.isEmpty() ? 2 : 1);
    const Prompt prompt = m_prompts->asked().first();
    QCOMPARE(prompt.kind, Prompt::Double);
    QCOMPARE(prompt.title, QStringLiteral("orvo VME Control"));
    QCOMPARE(prompt.text, label);
    QCOMPARE(prompt.minimum, minimum);
    QCOMPARE(prompt.maximum, maximum);
    QCOMPARE(prompt.decimals, 1);
    QCOMPARE(prompt.value.toDouble(), 1000.0);
    QCOMPARE(module->calls, calls);
    if (calls.isEmpty())
        QCOMPARE(m_prompts->last().kind, Prompt::Warning);
}

void CommandsTest::channelCurrentPrompt()
{
    // Every channel's current nominal is 0.002. setCurrentUnit changes only the label, so the note
    // shows "0.002 µA".
    TestModule *module = makeWindow(QStringLiteral("TXA05"), 4, 3000, 0.002f);
    module->setCurrentUnit(QStringLiteral("µA"));
    module->setCurrentPrecision(2);
    module->channels[3].currentNominal = 1.2f;   // shown as 1.2, not as the float's binary value
    module->channels[3].currentSet = 0.5f;
    select({ 3 });
    m_prompts->answerValue(1.1);
    invoke("on_actionSetChannelCurrent_triggered");
    Prompt prompt = m_prompts->last();
    QCOMPARE(prompt.text, QStringLiteral("Input a current (0...1.2 µA) for channel 3:"));   // no bipolar note
    QCOMPARE(prompt.minimum, 0.0);
    QCOMPARE(prompt.maximum, 1.2);
    // The box's decimals follow setCurrentPrecision(2).
    QCOMPARE(prompt.decimals, 2);
    QCOMPARE(prompt.value.toDouble(), 0.5);
    QCOMPARE(module->calls, QStringList{ "setChannelCurrentSet(3,1.1)" });

    module->calls.clear();
    select({ 0, 3 });
    m_prompts->answerValue(1.1);
    invoke("on_actionSetChannelCurrent_triggered");
    prompt = m_prompts->last();
    QCOMPARE(prompt.text, QStringLiteral("Input a current (0...1.2 µA) for the selected channels:\n\n"
                                         "Note: some channels will only allow 0.002 µA."));
    // Both selected rows are written, in selection order.
    QCOMPARE(module->calls, (QStringList{ "setChannelCurrentSet(0,1.1)", "setChannelCurrentSet(3,1.1)" }));
}

void CommandsTest::allChannelsPrompts()
{
    TestModule *module = makeWindow(QStringLiteral("TXA05"), 4, 3000, 3);
    // With one channel at −6000 on bipolar firmware, the all-channels range becomes ±6000, and the
    // note names the 3000 of the others.
    module->channels[2].voltageNominal = -6000;
    module->channels[0].voltageSet = 100;
    module->channels[0].currentSet = 0.25f;
    select({ 0 });

    m_prompts->answerValue(-5500.0);
    invoke("on_actionSetAllVoltages_triggered");
    Prompt prompt = m_prompts->last();
    QCOMPARE(prompt.text, QStringLiteral("Input a Set voltage (-6000...6000 V) for all channels:\n\n"
                                         "Note: some channels will only allow 3000 V.\n\n"
                                         "Note: the maximum delta for bipolar modules is 3000 V."));
    QCOMPARE(prompt.minimum, -6000.0);
    QCOMPARE(prompt.maximum, 6000.0);
    // The box opens with the set voltage of channel 0, the current row.
    QCOMPARE(prompt.value.toDouble(), 100.0);

    m_prompts->answerValue(2.5);
    invoke("on_actionSetAllCurrents_triggered");
    prompt = m_prompts->last();
    QCOMPARE(prompt.text, QStringLiteral("Input a Set current (0...3 mA) for all channels:"));   // equal nominals: no note
    QCOMPARE(prompt.maximum, 3.0);
    // Three decimals here, where no precision was set.
    QCOMPARE(prompt.decimals, 3);
    QCOMPARE(prompt.value.toDouble(), 0.25);

    // The whole-system commands address every module (here the only one).
    m_prompts->answerValue(1000.0);
    invoke("on_actionSetAllModulesVoltage_triggered");
    prompt = m_prompts->last();
    // Across all modules the range starts at 0, with no bipolar note, although this module is
    // bipolar.
    QCOMPARE(prompt.text, QStringLiteral("Input a Set voltage (0...6000 V) for all channels in all modules:\n\n"
                                         "Note: some channels will only allow 3000 V."));
    QCOMPARE(prompt.minimum, 0.0);
    m_prompts->answerValue(1.0);
    invoke("on_actionSetAllModulesCurrent_triggered");
    QCOMPARE(m_prompts->last().text, QStringLiteral("Input a Set current (0...3 mA) for all channels in all modules:"));

    // Each all-channel command writes once, with the answer as given.
    QCOMPARE(module->calls, (QStringList{ "setAllChannelsVoltageSet(-5500)", "setAllChannelsCurrentSet(2.5)",
                                          "setAllChannelsVoltageSet(1000)", "setAllChannelsCurrentSet(1)" }));
}

void CommandsTest::cancelledInputChangesNothing_data()
{
    QTest::addColumn<QByteArray>("slot");
    // Every command here asks a question before it writes anything.
    const char *commands[] = {
        "on_actionSetChannelVoltage_triggered", "on_actionSetChannelCurrent_triggered",
        "on_actionSetAllVoltages_triggered", "on_actionSetAllCurrents_triggered",
        "on_actionSetAllModulesVoltage_triggered", "on_actionSetAllModulesCurrent_triggered",
        "on_actionSetModulesVoltageRamp_triggered", "on_actionSetModulesCurrentRamp_triggered",
        "on_actionSetAllModulesVoltageRamp_triggered", "on_actionSetAllModulesCurrentRamp_triggered",
        "on_actionAdcSampleRate_triggered", "on_actionDigitalFilter_triggered",
        "on_actionSetChannelCurrentTrip_triggered", "on_actionSetAllChannelsCurrentTrip_triggered",
        "on_actionSetChannelExternalInhibitAction_triggered",
        "on_actionSetAllChannelsExternalInhibitAction_triggered",
    };
    for (const char *slot : commands)
        QTest::newRow(slot) << QByteArray(slot);
}

void CommandsTest::cancelledInputChangesNothing()
{
    QFETCH(QByteArray, slot);
    TestModule *module = makeWindow(QStringLiteral("TXJ02"), 4, 3000, 3);
    select({ 1, 2 });
    invoke(slot.constData());   // no scripted answer: the prompt is cancelled
    QCOMPARE(m_prompts->asked().size(), 1);
    // The cancelled prompt counts as unanswered.
    QCOMPARE(m_prompts->unanswered(), 1);
    QCOMPARE(module->calls, QStringList());
}

void CommandsTest::rampSpeeds_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QString>("label");
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<double>("answer");
    QTest::addColumn<QString>("call");

    // The written speed is the answer clamped to the box's range and rounded to its decimals:
    // 0.0001 becomes 0.001.
    QTest::newRow("voltage") << QByteArray("on_actionSetModulesVoltageRamp_triggered")
                             << "Input Voltage Ramp speed (%/s):" << 2.5 << 0.001 << 3 << 0.0001
                             << "setVoltageRampSpeed(0.001)";
    // 0.5 is below the current ramp's minimum of 1, so 1 is written.
    QTest::newRow("current") << QByteArray("on_actionSetModulesCurrentRamp_triggered")
                             << "Input Current Ramp speed (%/s):" << 20.0 << 1.0 << 1 << 0.5
                             << "setCurrentRampSpeed(1)";
    // 12.3456 is rounded to three decimals, giving 12.346.
    QTest::newRow("all voltage") << QByteArray("on_actionSetAllModulesVoltageRamp_triggered")
                                 << "Input Voltage Ramp speed (%/s):" << 2.5 << 0.001 << 3 << 12.3456
                                 << "setVoltageRampSpeed(12.346)";
    // 150 is above the maximum of 100, so 100 is written.
    QTest::newRow("all current") << QByteArray("on_actionSetAllModulesCurrentRamp_triggered")
                                 << "Input Current Ramp speed (%/s):" << 20.0 << 1.0 << 1 << 150.0
                                 << "setCurrentRampSpeed(100)";
}

void CommandsTest::rampSpeeds()
{
    QFETCH(QByteArray, slot);
    QFETCH(QString, label);
    QFETCH(double, start);
    QFETCH(double, minimum);
    QFETCH(int, decimals);
    QFETCH(double, answer);
    QFETCH(QString, call);

    TestModule *module = makeWindow(QStringLiteral("TXJ02"), 4, 3000, 3);
    // These are the speeds the boxes must open with.
    module->voltageRamp = 2.5f;
    module->currentRamp = 20.0f;
    m_prompts->answerValue(answer);
    invoke(slot.constData());
    const Prompt prompt = m_prompts->last();
    QCOMPARE(prompt.title, QStringLiteral("orvo VME Control"));
    QCOMPARE(prompt.text, label);
    QCOMPARE(prompt.value.toDouble(), start);
    QCOMPARE(prompt.minimum, minimum);
    QCOMPARE(prompt.maximum, 100.0);
    QCOMPARE(prompt.decimals, decimals);
    QCOMPARE(module->calls, QStringList{ call });
}

void CommandsTest::currentRampNeedsCurrentControl()
{
    TestModule *module = makeWindow(QStringLiteral("TXJ02"), 4, 3000, 3);
    // Without current control, the current ramp asks nothing and writes nothing.
    module->hasCurrentControl = false;
    m_prompts->answerValue(10.0);
    invoke("on_actionSetModulesCurrentRamp_triggered");
    QCOMPARE(m_prompts->asked().size(), 0);
    QCOMPARE(module->calls, QStringList());
}

void CommandsTest::choicesPreselect_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<quint32>("moduleValue");
    QTest::addColumn<int>("current");

    const QByteArray adc("on_actionAdcSampleRate_triggered");
    const QByteArray filter("on_actionDigitalFilter_triggered");
    // Each value in the list preselects its own item. The two unlisted values are pinned too: 75
    // preselects index 3 ("500"), and filter 4 preselects index 2 ("64").
    QTest::newRow("adc 50") << adc << 50u << 0;
    QTest::newRow("adc 60") << adc << 60u << 1;
    QTest::newRow("adc 100") << adc << 100u << 2;
    QTest::newRow("adc 500") << adc << 500u << 3;
    QTest::newRow("adc 75") << adc << 75u << 3;
    QTest::newRow("filter 1") << filter << 1u << 0;
    QTest::newRow("filter 16") << filter << 16u << 1;
    QTest::newRow("filter 64") << filter << 64u << 2;
    QTest::newRow("filter 256") << filter << 256u << 3;
    QTest::newRow("filter 1024") << filter << 1024u << 4;
    QTest::newRow("filter 4") << filter << 4u << 2;
}

void CommandsTest::choicesPreselect()
{
    QFETCH(QByteArray, slot);
    QFETCH(quint32, moduleValue);
    QFETCH(int, current);

    TestModule *module = makeWindow(QStringLiteral("TXJ02"), 4, 3000, 3);
    module->adcRate = moduleValue;
    // Both fields get the value, so either slot finds it.
    module->filter = moduleValue;
    const bool adc = slot.contains("Adc");
    // Each answer names an item of the list the box offers.
    m_prompts->answerValue(adc ? QStringLiteral("100") : QStringLiteral("1024"));
    invoke(slot.constData());

    const Prompt prompt = m_prompts->last();
    QCOMPARE(prompt.kind, Prompt::Item);
    QCOMPARE(prompt.title, QStringLiteral("orvo VME Control"));
    QVERIFY(!prompt.editable);
    QCOMPARE(prompt.current, current);
    if (adc) {
        QCOMPARE(prompt.text, QStringLiteral("Choose ADC Sample Rate (samples per second):"));
        QCOMPARE(prompt.items, (QStringList{ "50", "60", "100", "500" }));
        QCOMPARE(module->calls, QStringList{ "setAdcSamplesPerSecond(100)" });
    } else {
        QCOMPARE(prompt.text, QStringLiteral("Choose Digital Filter averaging steps:"));
        QCOMPARE(prompt.items, (QStringList{ "1", "16", "64", "256", "1024" }));
        QCOMPARE(module->calls, QStringList{ "setDigitalFilter(1024)" });
    }
}

void CommandsTest::selectChannel()
{
    makeWindow(QStringLiteral("TXJ02"), 8, 3000, 3);
    select({ 2 });
    m_prompts->answerValue(6);
    invoke("on_actionSelectChannel_triggered");
    const Prompt prompt = m_prompts->last();
    QCOMPARE(prompt.kind, Prompt::Int);
    QCOMPARE(prompt.text, QStringLiteral("Select Channel (0...7):"));
    // The box opens with the current row, 2, and offers 0 to channels − 1.
    QCOMPARE(prompt.value.toInt(), 2);
    QCOMPARE(prompt.minimum, 0.0);
    QCOMPARE(prompt.maximum, 7.0);
    QCOMPARE(prompt.step, 1);
    // The chosen channel becomes the current cell, in column 0.
    QCOMPARE(table()->currentRow(), 6);
    QCOMPARE(table()->currentColumn(), 0);

    invoke("on_actionSelectChannel_triggered");   // cancelled
    QCOMPARE(table()->currentRow(), 6);
}

void CommandsTest::staircaseAlternates()
{
    TestModule *module = makeWindow(QStringLiteral("TXJ02"), 8, 4000, 3);
    // Reads each channel's set voltage. It captures `module` by reference, so it also sees the
    // module built after the window is replaced below.
    const auto voltages = [&module]() {
        QList<float> values;
        for (const TestModule::Channel &channel : std::as_const(module->channels))
            values.append(channel.voltageSet);
        return values;
    };
    invoke("on_actionSetAllChannelsVoltageIncremental_triggered");
    // With a 4000 V nominal and 8 channels, the first call steps down by 100 from 4000. The second
    // runs the same values upward, and the third starts at the top again.
    QCOMPARE(voltages(), (QList<float>{ 4000, 3900, 3800, 3700, 3600, 3500, 3400, 3300 }));
    invoke("on_actionSetAllChannelsVoltageIncremental_triggered");
    QCOMPARE(voltages(), (QList<float>{ 3300, 3400, 3500, 3600, 3700, 3800, 3900, 4000 }));
    invoke("on_actionSetAllChannelsVoltageIncremental_triggered");
    QCOMPARE(voltages().first(), 4000.0f);
    QCOMPARE(m_prompts->asked().size(), 0);

    // Small nominals: the step is V / n and every value is rounded down.
    delete m_window;
    module = makeWindow(QStringLiteral("TXJ02"), 3, -250, 3);
    invoke("on_actionSetAllChannelsVoltageIncremental_triggered");
    // Nominal −250 over 3 channels gives 250, 166.67 and 83.33, rounded down to 250, 166 and 83.
    // The sign is not kept.
    QCOMPARE(voltages(), (QList<float>{ 250, 166, 83 }));
}

// ---------------------------------------------------------------------------

void CommandsTest::currentTripOneChannel()
{
    TestModule *module = makeWindow(QStringLiteral("TXJ02"), 4, 3000, 3);
    module->channels[2].currentSet = 1.5f;
    // The trip action is prepared through the module itself, and the calls are cleared so that
    // only the dialog's writes are compared.
    module->setChannelDelayedTripAction(2, BaseModule::RampDownChannel, 700);
    module->calls.clear();
    select({ 2 });

    // The callback sees the opened dialog and returns its result. Anything unexpected returns
    // Rejected, so the test fails on the missing calls.
    m_prompts->answerDialog([](QDialog *dialog) {
        auto *trip = qobject_cast<DialogSetCurrent *>(dialog);
        if (!trip)
            return int(QDialog::Rejected);
        // What the window filled in ...
        const bool filled = trip->channel() == 2 && trip->maximum() == 3.0 && trip->unit() == QLatin1String("mA")
                            && trip->value() == 1.5 && trip->isDelayedTripAvailable()
                            && trip->action() == BaseModule::RampDownChannel && trip->delay() == 700
                            && trip->findChild<QLabel *>(QStringLiteral("labelText"))->text()
                                   == QLatin1String("Input a Set current (0...3 mA) for channel 2:");
        if (!filled)
            return int(QDialog::Rejected);
        // ... and what the operator changes.
        trip->setValue(2.25);
        // Clicking chkShutDown makes the recorded action argument 2 and turns ramp-down off.
        trip->findChild<QRadioButton *>(QStringLiteral("chkShutDown"))->click();
        trip->setDelay(300);
        return int(QDialog::Accepted);
    });
    invoke("on_actionSetChannelCurrentTrip_triggered");
    QCOMPARE(m_prompts->last().dialogClass, QStringLiteral("DialogSetCurrent"));
    // The current is written before the trip action.
    QCOMPARE(module->calls, (QStringList{ "setChannelCurrentSet(2,2.25)", "setChannelDelayedTripAction(2,2,300)" }));
    QCOMPARE(module->channelDelayedTripTime(2), 300);
    QVERIFY(!module->channelDelayedTripRampDown(2));
}

void CommandsTest::currentTripAllChannels()
{
    TestModule *module = makeWindow(QStringLiteral("TXJ02"), 4, 3000, 3);
    // Without current control, the dialog must offer no delayed trip.
    module->hasCurrentControl = false;
    module->channels[1].currentNominal = 1;
    module->setCurrentPrecision(1);
    select({ 0 });

    bool filled = false;
    m_prompts->answerDialog([&filled](QDialog *dialog) {
        auto *trip = qobject_cast<DialogSetCurrent *>(dialog);
        // Channel −1 means all channels. The limit, 1.0, is the smallest nominal, channel 1's.
        filled = trip && trip->channel() == -1 && trip->maximum() == 3.0 && trip->limit() == 1.0
                 && !trip->isDelayedTripAvailable() && trip->action() == BaseModule::IgnoreFailure
                 && trip->findChild<QLabel *>(QStringLiteral("labelNote"))->text()
                        == QLatin1String("Note: some channels will only allow 1 mA.");
        if (trip)
            trip->setValue(2.04);   // one decimal: 2.0
        return int(QDialog::Accepted);
    });
    invoke("on_actionSetAllChannelsCurrentTrip_triggered");
    QVERIFY(filled);
    // No delayed trip to choose: the channels' flex groups are not touched.
    QCOMPARE(module->calls, (QStringList{ "setAllChannelsCurrentSet(2)" }));
}

void CommandsTest::inhibitAction()
{
    TestModule *module = makeWindow(QStringLiteral("TXJ02"), 4, 3000, 3);
    module->channels[1].inhibitAction = BaseModule::ShutDownChannel;
    select({ 1 });

    BaseModule::OutputSupervisionAction preselected = BaseModule::IgnoreFailure;
    m_prompts->answerDialog([&preselected](QDialog *dialog) {
        auto *inhibit = qobject_cast<DialogInhibit *>(dialog);
        if (!inhibit || inhibit->channel() != 1)
            return int(QDialog::Rejected);
        // Records what the dialog preselected, so it can be compared after the slot returns.
        preselected = inhibit->action();
        inhibit->findChild<QRadioButton *>(QStringLiteral("shutDownModule"))->click();
        return int(QDialog::Accepted);
    });
    invoke("on_actionSetChannelExternalInhibitAction_triggered");
    QCOMPARE(preselected, BaseModule::ShutDownChannel);
    QCOMPARE(m_prompts->last().title, QStringLiteral("External Inhibit Settings"));

    m_prompts->answerDialog([](QDialog *dialog) {
        auto *inhibit = qobject_cast<DialogInhibit *>(dialog);
        // The all-channels dialog must open with ShutDownModule, the action just written to
        // channel 1, the current row.
        if (!inhibit || inhibit->channel() != -1 || inhibit->action() != BaseModule::ShutDownModule)
            return int(QDialog::Rejected);
        inhibit->findChild<QRadioButton *>(QStringLiteral("rampDownChannel"))->click();
        return int(QDialog::Accepted);
    });
    invoke("on_actionSetAllChannelsExternalInhibitAction_triggered");
    QCOMPARE(module->calls, (QStringList{ "setChannelInhibitAction(1,3)", "setAllChannelsInhibitAction(1)" }));
}

void CommandsTest::userNominalValues_data()
{
    QTest::addColumn<bool>("accept");
    QTest::addColumn<double>("voltage");
    QTest::addColumn<double>("current");
    QTest::addColumn<QStringList>("writes");

    // Only values that differ from the channel's nominals are written: 2800.4 V equals the present
    // nominal, so it is left alone.
    QTest::newRow("voltage changed") << true << 2500.0 << 2.5 << QStringList{ "setChannelVoltageNominal(1,2500)" };
    QTest::newRow("current changed") << true << 2800.4 << 1.25 << QStringList{ "setChannelCurrentNominal(1,1.25)" };
    QTest::newRow("both changed") << true << 3000.0 << 3.0
                                  << QStringList{ "setChannelVoltageNominal(1,3000)", "setChannelCurrentNominal(1,3)" };
    QTest::newRow("untouched") << true << 2800.4 << 2.5 << QStringList();
    QTest::newRow("cancelled") << false << 1000.0 << 1.0 << QStringList();
}

void CommandsTest::userNominalValues()
{
    QFETCH(bool, accept);
    QFETCH(double, voltage);
    QFETCH(double, current);
    QFETCH(QStringList, writes);

    TestModule *module = makeWindow(QStringLiteral("TXJ02"), 4, 3000, 3);
    // The action starts disabled, before the connection state is set.
    QVERIFY(!m_window->findChild<QAction *>(QStringLiteral("actionSetChannelNominalValues"))->isEnabled());
    module->channels[1].voltageNominal = 2800.4f;
    module->channels[1].currentNominal = 2.5f;
    // The module control word before the dialog opens. It must be 0x4804 while the dialog is open
    // and 0x4800 again afterwards, even when the dialog is cancelled.
    module->moduleControl = 0x4800;
    module->setConnectionState(BaseModule::ConnectionActive);
    select({ 1 });

    quint32 controlWhileOpen = 0;
    m_prompts->answerDialog([&, accept, voltage, current](QDialog *dialog) {
        // Records the control word at the moment the dialog is shown.
        controlWhileOpen = module->moduleControl;
        auto *nominal = qobject_cast<DialogSetUserNominalValues *>(dialog);
        if (!nominal || nominal->voltageMaximum() != 3000.0 || nominal->voltageNominal() != 2800.4
            || nominal->currentMaximum() != 3.0 || nominal->currentNominal() != 2.5)
            return int(QDialog::Rejected);
        dialog->findChild<QDoubleSpinBox *>(QStringLiteral("userVoltageNominal"))->setValue(voltage);
        dialog->findChild<QDoubleSpinBox *>(QStringLiteral("userCurrentNominal"))->setValue(current);
        return int(accept ? QDialog::Accepted : QDialog::Rejected);
    });
    invoke("on_actionSetChannelNominalValues_triggered");

    QCOMPARE(m_prompts->last().title, QStringLiteral("Set User Nominal Values"));
    QCOMPARE(controlWhileOpen, 0x4804u);
    QStringList expected{ "setControl(0x4804)" };
    expected += writes;
    expected += QStringLiteral("setControl(0x4800)");
    QCOMPARE(module->calls, expected);
    // After the dialog, the connection state is reset to unknown.
    QCOMPARE(module->connectionState(), BaseModule::ConnectionUnknown);
}

// ---------------------------------------------------------------------------

void CommandsTest::boundsWaitForTheControlWord_data()
{
    QTest::addColumn<bool>("asymmetricVoltage");
    QTest::addColumn<bool>("asymmetricCurrent");
    QTest::addColumn<QStringList>("calls");

    // Channel 2 starts with setON and both bound bits set.
    QTest::newRow("symmetric") << false << false
                               << QStringList{ "setChannelControl(2,0x8)", "setChannelVoltageInterlockMaxSet(2,2900)",
                                               "setChannelCurrentInterlockMaxSet(2,2.5)" };
    QTest::newRow("asymmetric voltage") << true << false
                                        << QStringList{ "setChannelControl(2,0x808)",
                                                        "setChannelVoltageInterlockMaxSet(2,2900)",
                                                        "setChannelCurrentInterlockMaxSet(2,2.5)",
                                                        "setChannelVoltageInterlockMinSet(2,100)" };
    QTest::newRow("asymmetric current") << false << true
                                        << QStringList{ "setChannelControl(2,0x408)",
                                                        "setChannelVoltageInterlockMaxSet(2,2900)",
                                                        "setChannelCurrentInterlockMaxSet(2,2.5)",
                                                        "setChannelCurrentInterlockMinSet(2,0.5)" };
    QTest::newRow("both") << true << true
                          << QStringList{ "setChannelControl(2,0xc08)", "setChannelVoltageInterlockMaxSet(2,2900)",
                                          "setChannelCurrentInterlockMaxSet(2,2.5)",
                                          "setChannelVoltageInterlockMinSet(2,100)",
                                          "setChannelCurrentInterlockMinSet(2,0.5)" };
}

void CommandsTest::boundsWaitForTheControlWord()
{
    QFETCH(bool, asymmetricVoltage);
    QFETCH(bool, asymmetricCurrent);
    QFETCH(QStringList, calls);

    TestModule *module = makeWindow(QStringLiteral("TXJ02"), 4, 3000, 3);
    module->channels[2].control = 0x0C08;
    // The control word must be written and read back before any bound value is written.
    m_window->setChannelBounds(2, asymmetricVoltage, 2900, 100, asymmetricCurrent, 2.5f, 0.5f);
    QCOMPARE(module->calls, calls);
    QCOMPARE(m_prompts->asked().size(), 0);
}

void CommandsTest::boundsGiveUpWhenTheControlWordIsRefused()
{
    TestModule *module = makeWindow(QStringLiteral("TXJ02"), 4, 3000, 3);
    // The module drops control writes, so the read-back never matches.
    module->ignoreChannelControlWrites = true;
    QElapsedTimer elapsed;
    elapsed.start();
    m_window->setChannelBounds(3, true, 2900, 100, true, 2.5f, 0.5f);
    // 199 read-backs with a 1 ms wait between them.
    QVERIFY2(elapsed.elapsed() >= 190, qPrintable(QString::number(elapsed.elapsed())));

    // Channel 3 starts with a control word of 0, so the word written is the two bound bits, 0xc00.
    // No bound value follows, and the voltage maximum stays 0.
    QCOMPARE(module->calls, QStringList{ "setChannelControl(3,0xc00)" });
    QCOMPARE(module->channels[3].voltageInterlockMax, 0.0f);
    QCOMPARE(m_prompts->asked().size(), 1);
    QCOMPARE(m_prompts->last().kind, Prompt::Information);
    QCOMPARE(m_prompts->last().title, QStringLiteral("orvo VME Control"));
    // A single information box reports the failure with the channel number.
    QCOMPARE(m_prompts->last().text, QStringLiteral("Error setting Channel 3 Control word. Giving up."));
}

QTEST_MAIN(CommandsTest)
#include "tst_commands.moc"
