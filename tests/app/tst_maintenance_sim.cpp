// The service procedures end to end: the main window with scripted answers,
// the VM-USB back-end, the stand-in bus library and a private simulated
// crate. The dialog is clocked by the window's own module refresh, called
// here without waiting for its 2.2 s timer. What reached the modules is read
// by a second bridge, as another bus master would see it.

#include "basemodule.h"
#include "channeltable.h"
#include "dialogfactory.h"
#include "orvocontrol.h"
#include "scriptedprompts.h"
#include "simulatorfixture.h"
#include "vmemodule.h"
#include "vmusb.h"
#include "windowtestenvironment.h"

#include <QAction>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

// Drives the main window's service procedures against a SimulatedCrate that init starts anew for
// each test, with its noise turned off. These are the VME test, the factory reset and the
// programming of a new base address. Each test opens an OrvoControl with a ScriptedPrompts object,
// which records every message box and hands out prepared answers, then selects a module and waits
// for its channel table. runDialog advances the DialogFactory state machine by calling
// refreshModule directly until the dialog reports Idle. A SecondMaster on its own VmUsb bridge
// reads and writes the same module, while crate commands inject faults or cycle the power.
const QString Title = QStringLiteral("orvo VME Control");
// One constant serves two words: setting it in the control word requests Stop, and inStop waits
// for the same bit to appear in the status word.
constexpr quint32 StopRequest = 0x0004;
// Only used to check that a refused restart leaves no Special request behind in the control word.
constexpr quint32 SpecialRequest = 0x0001;

// Relative comparison with a tolerance of 1e-6 of the larger magnitude. For example, 3000 and
// 3000.002 differ by 0.002, which is within 0.003, so they count as close. Two zeros compare
// close, but any nonzero value against zero fails.
bool close(double expected, double actual)
{
    return qAbs(expected - actual) <= 1e-6 * qMax(qAbs(expected), qAbs(actual));
}

// A second bus master on the crate, in volts and milliamperes.
struct SecondMaster
{
    // A connection of its own, so that what is read here comes from the crate and not from the
    // window's module objects.
    VmUsb bridge;
    // Declared after bridge because members are built in declaration order, and the constructor
    // hands module the address of bridge.
    VmeModule module;

    explicit SecondMaster(quint16 base)
        : module(&bridge, base)
    {
        // Reads the device class once over the new bridge; the returned value is discarded.
        module.deviceClass();
    }

    // Puts the module into Stop and back, for values only Stop lets through.
    bool inStop(const std::function<void()> &write)
    {
        // Adds the Stop bit to the other control bits, then polls the status every 20 ms for up to
        // 5 s.
        module.setControl(module.control() | StopRequest);
        QDeadlineTimer deadline(5000);
        while (!(module.status() & StopRequest) && !deadline.hasExpired())
            QTest::qWait(20);
        // When Stop is not reached in time, write is not called and the Stop request stays set in
        // the control word.
        if (!(module.status() & StopRequest))
            return false;
        write();
        // Clears the Stop bit again. The 0xFFFF mask is needed because ~StopRequest is a 32-bit
        // mask whose high bits are all set.
        module.setControl(module.control() & ~StopRequest & 0xFFFF);
        return true;
    }
};

} // namespace

// Each test starts from init's fresh settings and crate. cleanup deletes the window before the
// crate is stopped.
class MaintenanceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void vmeTestOnEveryModule_data();
    void vmeTestOnEveryModule();
    void vmeTestStopsAtAStuckDataLine();

    void resetStoresFactorySettings_data();
    void resetStoresFactorySettings();
    void resetWaitsWhileAChannelIsOn();
    void failedResets_data();
    void failedResets();

    void baseAddressCandidates_data();
    void baseAddressCandidates();
    void newAddressUsedAfterPowerCycle();
    void newAddressUsedAfterRestart();
    void refusedAddress();
    void noRestartWhileAChannelIsOn();

private:
    bool openWindow(int moduleIndex);
    DialogFactory *openFactoryDialog();
    // Clocks the dialog with module refreshes until it is idle; false when it is not within the limit.
    bool runDialog(DialogFactory *dialog, int limit = 200);
    QStringList messages() const;
    QString simulatorList();
    QAction *action(const char *name) const { return m_window->findChild<QAction *>(QLatin1String(name)); }
    QPushButton *button(const char *name) const
    {
        return m_window->findChild<QPushButton *>(QLatin1String(name));
    }

    // initTestCase checks its validity; if that check fails, QtTest runs no test function.
    WindowTestEnvironment m_environment;
    // Replaced in each init and reset in cleanup, so faults, new addresses and power states set by
    // one test do not carry over to the next.
    std::unique_ptr<SimulatedCrate> m_crate;
    // Created by openWindow and deleted in cleanup through this raw pointer.
    OrvoControl *m_window = nullptr;
    // Handed to the window at construction; cleanup only clears this pointer and does not delete
    // the object.
    ScriptedPrompts *m_prompts = nullptr;
};

void MaintenanceTest::initTestCase()
{
    QVERIFY(m_environment.isValid());
}

void MaintenanceTest::init()
{
    // Clears stored settings before each test, so that every window opened afterwards starts from
    // the same state.
    WindowTestEnvironment::resetSettings();
    m_crate = std::make_unique<SimulatedCrate>();
    QVERIFY2(m_crate->isRunning(), qPrintable(m_crate->errorString()));
    // With noise off, read-back values are exact, and the exact QCOMPAREs below rely on that.
    QVERIFY(m_crate->control({ QStringLiteral("noise"), QStringLiteral("off") }));
}

void MaintenanceTest::cleanup()
{
    // The window goes first, while the crate it talks to is still running.
    delete m_window;
    m_window = nullptr;
    m_prompts = nullptr;
    m_crate.reset();
}

bool MaintenanceTest::openWindow(int moduleIndex)
{
    m_prompts = new ScriptedPrompts;
    m_window = new OrvoControl(nullptr, m_prompts);
    // Fails for a module index the scan did not find, before any row is selected.
    if (m_window->modules().size() <= moduleIndex)
        return false;
    // Selecting the row makes that module current; the window fills the table later, hence the
    // wait below.
    m_window->findChild<QListWidget *>(QStringLiteral("lstModules"))->setCurrentRow(moduleIndex);
    BaseModule *module = m_window->modules().at(moduleIndex);
    auto *table = m_window->findChild<ChannelTable *>(QStringLiteral("table"));
    QDeadlineTimer deadline(5000);
    // Polls every 20 ms, for up to 5 s, until the table has one row per channel of the module.
    while (table->rowCount() != module->channelNumber() && !deadline.hasExpired())
        QTest::qWait(20);
    // Drops prompts raised while opening, so messages() and asked() see only what the procedure
    // under test asked.
    m_prompts->clear();
    return table->rowCount() == module->channelNumber();
}

DialogFactory *MaintenanceTest::openFactoryDialog()
{
    action("actionFactorySettings")->trigger();
    auto *dialog = m_window->findChild<DialogFactory *>();
    // Gives the dialog its first refresh at once instead of after the window's timer interval.
    if (dialog)
        m_window->refreshModule();
    return dialog;
}

bool MaintenanceTest::runDialog(DialogFactory *dialog, int limit)
{
    // Stops after limit refreshes. For example, runDialog(dialog, 20) calls refreshModule at most
    // 20 times and returns false if the state is still not Idle then.
    for (int refresh = 0; refresh < limit && dialog->state() != DialogFactory::Idle; ++refresh)
        m_window->refreshModule();
    return dialog->state() == DialogFactory::Idle;
}

QStringList MaintenanceTest::messages() const
{
    QStringList texts;
    for (const Prompt &prompt : m_prompts->asked()) {
        // Only Information, Question and Warning prompts count; choosers and file dialogs are left
        // out. A prompt titled with the window's own title contributes just its text; any other
        // title is put in front as "title: text".
        if (prompt.kind == Prompt::Information || prompt.kind == Prompt::Question
                || prompt.kind == Prompt::Warning)
            texts.append(prompt.title == Title ? prompt.text : prompt.title + QStringLiteral(": ") + prompt.text);
    }
    return texts;
}

QString MaintenanceTest::simulatorList()
{
    QString text;
    // The success of the command is not checked; text stays empty unless control writes into it.
    m_crate->control({ QStringLiteral("list") }, &text);
    return text;
}

// ---------------------------------------------------------------------------
// VME test

void MaintenanceTest::vmeTestOnEveryModule_data()
{
    // Index into the window's module list, in the scan's address order.
    QTest::addColumn<int>("moduleIndex");
    // The module's channel count, used to size the expected log.
    QTest::addColumn<int>("channels");
    QTest::newRow("0x4000, 12 channels") << 0 << 12;
    QTest::newRow("0x8000, 8 channels") << 1 << 8;
    QTest::newRow("0xC000, 24 channels") << 2 << 24;
}

void MaintenanceTest::vmeTestOnEveryModule()
{
    QFETCH(int, moduleIndex);
    QFETCH(int, channels);
    QVERIFY(openWindow(moduleIndex));
    const quint16 base = m_window->modules().at(moduleIndex)->baseAddress();
    // Masks set by another master before the test; afterwards they must read back unchanged.
    SecondMaster other(base);
    other.module.setEventMask(0x0410);
    other.module.setEventChannelMask(0x0003);

    DialogFactory *dialog = openFactoryDialog();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QVERIFY(button("btnVmeTest")->isEnabled());
    button("btnVmeTest")->click();
    QVERIFY(runDialog(dialog));

    const QStringList lines = dialog->log().split(QLatin1Char('\n'));
    // One start line, one line per bit of the 16-bit event mask, one per channel for the channel
    // mask, and one end line. For 12 channels that gives 1 + 16 + 12 + 1 = 30 lines.
    QCOMPARE(lines.size(), 1 + 16 + channels + 1);
    QCOMPARE(lines.first(), QStringLiteral("Starting Test..."));
    for (int bit = 0; bit < 16; ++bit)
        QCOMPARE(lines.at(1 + bit), QStringLiteral("Module EventMask 0x%1 passed").arg(1u << bit, 4, 16, QLatin1Char('0')));
    for (int bit = 0; bit < channels; ++bit)
        QCOMPARE(lines.at(17 + bit),
                 QStringLiteral("Module EventChannelMask 0x%1 passed").arg(1u << bit, 4, 16, QLatin1Char('0')));
    QCOMPARE(lines.last(), QStringLiteral("Test finished!"));
    // Read over the second bridge: the test must leave the masks as it found them, here 0x0410 and
    // 0x0003.
    QCOMPARE(other.module.eventMask(), 0x0410u);
    QCOMPARE(other.module.eventChannelMask(), 0x0003u);
    // The window's periodic refresh has to run again once the test is over.
    QVERIFY(m_window->refreshTimerActive());
}

void MaintenanceTest::vmeTestStopsAtAStuckDataLine()
{
    QVERIFY(openWindow(0));
    DialogFactory *dialog = openFactoryDialog();
    QVERIFY(dialog);
    QString reply;
    QVERIFY2(m_crate->control({ QStringLiteral("data-line"), QStringLiteral("2"), QStringLiteral("write-low") },
                              &reply), qPrintable(reply));
    button("btnVmeTest")->click();
    // A limit of 20 refreshes: a failing test must end early.
    QVERIFY(runDialog(dialog, 20));
    // The log stops at the first failed bit, and no channel mask lines follow.
    QCOMPARE(dialog->log().split(QLatin1Char('\n')),
             (QStringList{ QStringLiteral("Starting Test..."),
                           QStringLiteral("Module EventMask 0x0001 passed"),
                           QStringLiteral("Module EventMask 0x0002 passed"),
                           QStringLiteral("Module EventMask 0x0004 failed: the module returned 0x0000."),
                           QStringLiteral("Test failed!") }));
}

// ---------------------------------------------------------------------------
// Factory reset

void MaintenanceTest::resetStoresFactorySettings_data()
{
    QTest::addColumn<int>("moduleIndex");
    QTest::addColumn<QString>("voltageUnit");
    QTest::addColumn<QString>("currentUnit");
    // The two lines expected for channel 0 right after the start messages, in the units set on the
    // window's module.
    QTest::addColumn<QString>("firstChannelLines");

    QTest::newRow("0x4000 in V and mA") << 0 << QStringLiteral("V") << QStringLiteral("mA")
            << QStringLiteral("Channel 0: Voltage Hardware Nominal 3000 V\nChannel 0: Current Hardware Nominal 3 mA");
    // The same 3000 V nominal shown as 3 kV.
    QTest::newRow("0x4000 in kV") << 0 << QStringLiteral("kV") << QStringLiteral("mA")
            << QStringLiteral("Channel 0: Voltage Hardware Nominal 3 kV\nChannel 0: Current Hardware Nominal 3 mA");
    // 10 mA scaled back to amperes in single precision lies above the hardware's 0.01 A.
    QTest::newRow("0x8000, 10 mA nominals") << 1 << QStringLiteral("V") << QStringLiteral("mA")
            << QStringLiteral("Channel 0: Voltage Hardware Nominal 500 V\nChannel 0: Current Hardware Nominal 10 mA");
    // The micro sign U+00B5 followed by A; 10 mA then shows as 10000 µA.
    QTest::newRow("0x8000 in uA") << 1 << QStringLiteral("V") << QString(QChar(0x00B5)) + QLatin1Char('A')
            << QStringLiteral("Channel 0: Voltage Hardware Nominal 500 V\nChannel 0: Current Hardware Nominal 10000 ")
               + QChar(0x00B5) + QLatin1Char('A');
}

void MaintenanceTest::resetStoresFactorySettings()
{
    QFETCH(int, moduleIndex);
    QFETCH(QString, voltageUnit);
    QFETCH(QString, currentUnit);
    QFETCH(QString, firstChannelLines);
    QVERIFY(openWindow(moduleIndex));
    BaseModule *windowModule = m_window->currentModule();
    const quint16 base = windowModule->baseAddress();
    const int channels = windowModule->channelNumber();
    // Units are set on the window's module only. The log must follow them, while the values read
    // over the second bridge stay in volts and milliamperes.
    windowModule->setVoltageUnit(voltageUnit);
    windowModule->setCurrentUnit(currentUnit);

    // Settings far from the factory's, some of them stored.
    SecondMaster other(base);
    // Channel 2 gets a 250 V nominal, below the hardware nominal of either module used here.
    QVERIFY(other.inStop([&] { other.module.setChannelVoltageNominal(2, 250); }));
    other.module.setChannelVoltageSet(3, 120);
    other.module.setChannelCurrentSet(3, 0.5f);
    other.module.setChannelVoltageInterlockMaxSet(3, 200);
    other.module.setChannelCurrentInterlockMaxSet(3, 0.25f);
    other.module.setChannelEventMask(3, 0x0008);
    other.module.setEventMask(0x0010);
    other.module.setEventChannelMask(0x0001);
    other.module.setVoltageRampSpeed(7);
    other.module.setDigitalFilter(16);
    other.module.setAdcSamplesPerSecond(10);
    other.module.setRestartTime(100);

    DialogFactory *dialog = openFactoryDialog();
    QVERIFY(dialog);
    QVERIFY(button("btnFactoryReset")->isEnabled());
    button("btnFactoryReset")->click();
    // Up to 40 refreshes for the whole reset.
    QVERIFY(runDialog(dialog, 40));
    // A reset that succeeds asks nothing.
    QCOMPARE(m_prompts->asked().size(), 0);

    const QString log = dialog->log();
    QVERIFY2(log.startsWith(QStringLiteral("Setting Module to Mode STOP...\n\nModule is now in Mode STOP.\n"
                                           "Resetting Module to Factory settings ...\n") + firstChannelLines),
             qPrintable(log));
    // Exactly one voltage line and one current line per channel; any other count means channels
    // were skipped or repeated.
    QCOMPARE(log.count(QStringLiteral("Voltage Hardware Nominal")), channels);
    QCOMPARE(log.count(QStringLiteral("Current Hardware Nominal")), channels);
    QVERIFY2(log.endsWith(QStringLiteral("\n\nReset to Factory Settings done!")), qPrintable(log));
    QVERIFY(m_window->refreshTimerActive());

    // What the module holds, and holds again after a power cycle.
    for (int cycle = 0; cycle < 2; ++cycle) {
        const QString when = cycle == 0 ? QStringLiteral("after the reset") : QStringLiteral("after a power cycle");
        VmeModule &module = other.module;
        for (int ch = 0; ch < channels; ++ch) {
            const float voltage = module.channelVoltageHardwareNominal(ch);
            const float current = module.channelCurrentHardwareNominal(ch);
            QVERIFY2(close(voltage, module.channelVoltageNominal(ch)), qPrintable(when));
            QVERIFY2(close(current, module.channelCurrentNominal(ch)), qPrintable(when));
            // close alone would accept a current nominal slightly above the hardware's; this check
            // rejects it, and the 10 mA row exercises that case.
            QVERIFY2(module.channelCurrentNominal(ch) <= current, qPrintable(when));
            QCOMPARE(module.channelVoltageSet(ch), 0.0f);
            // The set current returns to the hardware current nominal, while the set voltage
            // returns to 0.
            QVERIFY2(close(current, module.channelCurrentSet(ch)), qPrintable(when));
            QCOMPARE(module.channelVoltageInterlockMaxSet(ch), 0.0f);
            QCOMPARE(module.channelVoltageInterlockMinSet(ch), 0.0f);
            QCOMPARE(module.channelCurrentInterlockMaxSet(ch), 0.0f);
            QCOMPARE(module.channelCurrentInterlockMinSet(ch), 0.0f);
            QCOMPARE(module.channelEventMask(ch), 0xFFFFu);
            QCOMPARE(module.channelControl(ch), 0u);
            // No input error from a set current above the nominal.
            QCOMPARE(module.channelStatus(ch) & 0x0004, 0u);
        }
        QCOMPARE(module.eventMask(), 0xFFFFu);
        QCOMPARE(module.eventChannelMask(), 0xFFFFu);
        QCOMPARE(module.eventGroupMask(), 0xFFFFFFFFu);
        QCOMPARE(module.voltageRampSpeed(), 1.0f);
        QCOMPARE(module.currentRampSpeed(), 50.0f);
        QCOMPARE(module.digitalFilter(), 64u);
        QCOMPARE(module.adcSamplesPerSecond(), 500u);
        QCOMPARE(module.restartTime(), 0u);
        // Bit 0x0800 is masked out. Right after the reset the StopRequest bit is still expected on
        // top of 0x1000 (0x1004); after the power cycle only 0x1000 remains.
        QCOMPARE(module.control() & 0xF7FF, cycle == 0 ? 0x1004u : 0x1000u);
        if (cycle == 0) {
            // The power is cycled once, between the two passes.
            QVERIFY(m_crate->control({ QStringLiteral("power"), QStringLiteral("off") }));
            QVERIFY(m_crate->control({ QStringLiteral("power"), QStringLiteral("on") }));
        }
    }
}

void MaintenanceTest::resetWaitsWhileAChannelIsOn()
{
    QVERIFY(openWindow(0));
    // Channel 5 is switched on from the second master, with kill enabled, before the dialog opens.
    SecondMaster other(0x4000);
    other.module.setChannelVoltageSet(5, 100);
    other.module.setChannelOn(5);
    other.module.setKillEnable(true);
    // Low 16 bits of the control word before the reset, for the comparisons below.
    const quint32 control = other.module.control() & 0xFFFF;

    DialogFactory *dialog = openFactoryDialog();
    QVERIFY(dialog);
    button("btnFactoryReset")->click();
    // Five refreshes 100 ms apart. The dialog must still be in ResetRequested with only its first
    // log line, and the channel's set voltage must be untouched.
    for (int refresh = 0; refresh < 5; ++refresh) {
        m_window->refreshModule();
        QTest::qWait(100);
    }
    QCOMPARE(dialog->state(), DialogFactory::ResetRequested);
    QCOMPARE(dialog->log(), QStringLiteral("Setting Module to Mode STOP..."));
    // The only change so far is the added Stop request.
    QCOMPARE(other.module.control() & 0xFFFF, control | StopRequest);
    QCOMPARE(other.module.channelVoltageSet(5), 100.0f);

    // Closing the window takes the request back: the channel stays on, the module out of Stop.
    dialog->close();
    QCOMPARE(other.module.control() & 0xFFFF, control);
    // Channel control bit 0x0008 is still set, as setChannelOn left it.
    QCOMPARE(other.module.channelControl(5) & 0x0008, 0x0008u);
}

void MaintenanceTest::failedResets_data()
{
    QTest::addColumn<int>("moduleIndex");
    // A crate command given as a list. An empty list sends none, and the single entry delayed-trip
    // is handled by the test itself instead of the crate.
    QTest::addColumn<QStringList>("fault");
    QTest::addColumn<QString>("message");

    QTest::newRow("control word refused") << 0
            << QStringList{ QStringLiteral("refuse-control"), QStringLiteral("0x4000"), QStringLiteral("0"),
                            QStringLiteral("on") }
            << QStringLiteral("Error resetting Channel 0 Control word. Giving up.");
    QTest::newRow("voltage nominal refused") << 0
            << QStringList{ QStringLiteral("refuse-set"), QStringLiteral("0x4000"), QStringLiteral("1"),
                            QStringLiteral("on") }
            << QStringLiteral("Error resetting Channel 1 voltage nominal. Giving up.");
    QTest::newRow("save never completes") << 0
            << QStringList{ QStringLiteral("save-fault"), QStringLiteral("0x4000"), QStringLiteral("no-completion") }
            << QStringLiteral("The module did not complete storing the factory settings (DoSaveSetValues). "
                              "They are set but may not be stored. Giving up.");
    // The module at index 2 without a fault reads 0 for its hardware nominals, so the reset is
    // refused before any write.
    QTest::newRow("fresh 24-channel module") << 2 << QStringList()
            << QStringLiteral("The module reports no plausible hardware nominal values (channel 0: 0 V, 0 A).\n\n"
                              "Nothing was reset. Giving up.");
    // With a delayed-trip action on channel 0, the nominals read differ but are still refused; the
    // message prints them as they were read.
    QTest::newRow("24-channel module with a delayed trip") << 2
            << QStringList{ QStringLiteral("delayed-trip") }
            << QStringLiteral("The module reports no plausible hardware nominal values (channel 0: 1.4013e-45 V, 7.46163e-41 A).\n\n"
                              "Nothing was reset. Giving up.");
}

void MaintenanceTest::failedResets()
{
    QFETCH(int, moduleIndex);
    QFETCH(QStringList, fault);
    QFETCH(QString, message);
    QVERIFY(openWindow(moduleIndex));
    const quint16 base = m_window->currentModule()->baseAddress();
    SecondMaster other(base);
    // A nominal below the hardware's, so that a refused write shows.
    QVERIFY(other.inStop([&] { other.module.setChannelVoltageNominal(1, 100); }));
    // A nonzero set voltage on channel 0, so a refused reset leaves it visible.
    other.module.setChannelVoltageSet(0, 50);
    other.module.setChannelControl(0, 0x0800);     // asymmetric voltage bounds, so that 0 must be written
    if (fault == QStringList{ QStringLiteral("delayed-trip") })
        other.module.setChannelDelayedTripAction(0, BaseModule::RampDownChannel, 0);
    else if (!fault.isEmpty())
        QVERIFY(m_crate->control(fault));
    // Control word before the reset, compared again for the module refused before any write.
    const quint32 control = other.module.control() & 0xFFFF;

    DialogFactory *dialog = openFactoryDialog();
    QVERIFY(dialog);
    button("btnFactoryReset")->click();
    QVERIFY(runDialog(dialog, 40));
    // Exactly one message box, carrying the expected text.
    QCOMPARE(messages(), QStringList{ message });
    // The log repeats the message after a blank line and ends with the failure line.
    QVERIFY2(dialog->log().endsWith(QStringLiteral("\n\n") + message + QStringLiteral("\nReset to Factory Settings failed!")),
             qPrintable(dialog->log()));
    QVERIFY(!dialog->log().contains(QStringLiteral("done")));
    QVERIFY(m_window->refreshTimerActive());

    QString dump;
    // The base is written as 0x and four lower-case hex digits, for example 0x4000, or 0xc000 for
    // index 2.
    QVERIFY(m_crate->control({ QStringLiteral("dump"), QStringLiteral("0x%1").arg(base, 4, 16, QLatin1Char('0')) },
                             &dump));
    // Every failure case leaves the module without saved values.
    QVERIFY2(dump.contains(QStringLiteral("saved values: no")), qPrintable(dump));
    if (moduleIndex == 2) {
        // Refused before any write: the module is as it was, out of Stop again.
        QCOMPARE(other.module.channelVoltageSet(0), 50.0f);
        QCOMPARE(other.module.control() & 0xFFFF, control);
    }
}

// ---------------------------------------------------------------------------
// Base address

void MaintenanceTest::baseAddressCandidates_data()
{
    QTest::addColumn<int>("moduleIndex");
    // Steps of 0x400 give 64 addresses; 0x8000, 0xC000 and 0xC400 are taken by the other modules,
    // which leaves 61 including the module's own.
    QTest::addColumn<int>("count");
    // Addresses occupied by other modules, or off the step grid, that must not be offered.
    QTest::addColumn<QStringList>("absent");

    // The 24-channel module at 0xC000 spans 0xC000 to 0xC7FF.
    QTest::newRow("0x4000") << 0 << 61
            << QStringList{ QStringLiteral("0x8000"), QStringLiteral("0xC000"), QStringLiteral("0xC400") };
    // Steps of 0x800 give 32 addresses; 0x4000 and 0x8000 are taken, which leaves 30 including
    // 0xC000 itself. 0x0400 lies off this grid.
    QTest::newRow("0xC000, steps of 0x800") << 2 << 30
            << QStringList{ QStringLiteral("0x4000"), QStringLiteral("0x8000"), QStringLiteral("0x0400") };
}

void MaintenanceTest::baseAddressCandidates()
{
    QFETCH(int, moduleIndex);
    QFETCH(int, count);
    QFETCH(QStringList, absent);
    QVERIFY(openWindow(moduleIndex));
    // The module's own address in the chooser's format, 0x and four upper-case hex digits, for
    // example 0x4000.
    const QString own = QString::asprintf("0x%04X", m_window->currentModule()->baseAddress());

    // Cancelling at the chooser programs nothing, so the chooser can be examined on its own.
    m_prompts->answerCancel();
    action("actionProgramNewBaseAddress")->trigger();
    // value(0) gives a default Prompt when nothing was asked, so the kind check fails instead of
    // the test crashing.
    const Prompt chooser = m_prompts->asked().value(0);
    QCOMPARE(chooser.kind, Prompt::Item);
    QCOMPARE(chooser.title, Title);
    QCOMPARE(chooser.text, QStringLiteral("Please choose a new VME Base Address for the module with serial number %1.\n\n"
                                          "This new address is programmed in the EEPROM of the module and used after a reset.\n\n"
                                          "Please make sure that the address jumper is not set!")
             .arg(m_window->currentModule()->serialNumber()));
    QVERIFY(!chooser.editable);
    QCOMPARE(chooser.items.size(), count);
    // The chooser preselects the module's own address.
    QCOMPARE(chooser.items.value(chooser.current), own);
    QCOMPARE(chooser.items.first(), QStringLiteral("0x0000"));
    for (const QString &address : absent)
        QVERIFY2(!chooser.items.contains(address), qPrintable(address));
    // Cancel ends the procedure without a further prompt.
    QCOMPARE(m_prompts->asked().size(), 1);
    QVERIFY(m_window->refreshTimerActive());
}

void MaintenanceTest::newAddressUsedAfterPowerCycle()
{
    QVERIFY(openWindow(0));
    // One answer for the chooser and one for the restart question; No keeps the module at its old
    // address until the next hardware reset.
    m_prompts->answerValue(QStringLiteral("0x8400"));
    m_prompts->answerButton(QMessageBox::No);
    action("actionProgramNewBaseAddress")->trigger();

    // First the restart question, then the information about the old address.
    QCOMPARE(messages(), (QStringList{
        QStringLiteral("Module returned new address = 0x8400, which seems to be ok.\n\n"
                       "Do you want to reset the module to use this new address?"),
        QStringLiteral("The Module still uses the old address 0x4000.\n\n"
                       "You can communicate with it till the next hardware reset.\n\n"
                       "Please note the new address 0x8400 and use this addressfor communication after the reset.") }));
    BaseModule *module = m_window->currentModule();
    QCOMPARE(module->baseAddress(), quint16(0x4000));
    QVERIFY(module->connected());
    // The crate still lists the module as answering at 0x4000.
    QVERIFY(simulatorList().contains(QStringLiteral("0x4000 class 20 serial 480112 answering")));

    QVERIFY(m_crate->control({ QStringLiteral("power"), QStringLiteral("off") }));
    QVERIFY(m_crate->control({ QStringLiteral("power"), QStringLiteral("on") }));
    // After the power cycle the module answers at 0x8400, and the window's module at 0x4000 loses
    // contact.
    QVERIFY(simulatorList().contains(QStringLiteral("0x8400 class 20 serial 480112 answering")));
    QVERIFY(!module->connected());
}

void MaintenanceTest::newAddressUsedAfterRestart()
{
    QVERIFY(openWindow(0));
    m_prompts->answerValue(QStringLiteral("0x8400"));
    m_prompts->answerButton(QMessageBox::Yes);
    action("actionProgramNewBaseAddress")->trigger();

    QCOMPARE(messages().size(), 1);     // the question only
    // Answering Yes restarts the module at once, without a power cycle.
    QVERIFY(simulatorList().contains(QStringLiteral("0x8400 class 20 serial 480112 answering")));
    // Found again by the scan, in address order, and still the current module.
    QCOMPARE(m_window->modules().size(), 3);
    QCOMPARE(m_window->modules().at(1)->baseAddress(), quint16(0x8400));
    QCOMPARE(m_window->currentModule(), m_window->modules().at(1));
    // The same serial number, so the module was found again at its new address rather than some
    // other module.
    QCOMPARE(m_window->currentModule()->serialNumber(), 480112);
    auto *list = m_window->findChild<QListWidget *>(QStringLiteral("lstModules"));
    QCOMPARE(list->currentRow(), 1);
    // The list entry shows the new address.
    QVERIFY(list->item(1)->text().startsWith(QStringLiteral("VME BA 0x8400")));
    QVERIFY(m_window->refreshTimerActive());
    QVERIFY(action("actionProgramNewBaseAddress")->isEnabled());
}

void MaintenanceTest::refusedAddress()
{
    QVERIFY(openWindow(0));
    // From now on the module at 0x4000 refuses a new address.
    QVERIFY(m_crate->control({ QStringLiteral("refuse-address"), QStringLiteral("0x4000"), QStringLiteral("on") }));
    m_prompts->answerValue(QStringLiteral("0x8400"));
    action("actionProgramNewBaseAddress")->trigger();
    // The refusal is reported together with the value read back, here 0xffff.
    QCOMPARE(messages(), QStringList{ QStringLiteral("It seems the module did not accept our new address 0x8400.\n\n"
                                                     "The module returned 0xffff instead. Giving up.") });
    QCOMPARE(m_window->currentModule()->baseAddress(), quint16(0x4000));
    QVERIFY(m_window->refreshTimerActive());
    // After a power cycle the module is still reachable at 0x4000, so no address was stored.
    QVERIFY(m_crate->control({ QStringLiteral("power"), QStringLiteral("off") }));
    QVERIFY(m_crate->control({ QStringLiteral("power"), QStringLiteral("on") }));
    QVERIFY(m_window->currentModule()->connected());
}

void MaintenanceTest::noRestartWhileAChannelIsOn()
{
    QVERIFY(openWindow(0));
    SecondMaster other(0x4000);
    // Channel 0 is switched on with kill enabled, from the second master.
    other.module.setChannelVoltageSet(0, 100);
    other.module.setChannelOn(0);
    other.module.setKillEnable(true);
    const quint32 control = other.module.control() & 0xFFFF;

    m_prompts->answerValue(QStringLiteral("0x8400"));
    m_prompts->answerButton(QMessageBox::Yes);
    action("actionProgramNewBaseAddress")->trigger();
    const QStringList texts = messages();
    // Two messages: the restart question answered Yes, and then the warning.
    QCOMPARE(texts.size(), 2);
    QCOMPARE(m_prompts->last().kind, Prompt::Warning);
    QCOMPARE(texts.last(), QStringLiteral("Can not set Module to special mode - reset is not possible!\n\n"
                                          "Please try a hardware reset by powering the crate off/on!\n\n"
                                          "Until then the module answers at its old address 0x4000, where the program "
                                          "keeps reaching it; after the reset it answers at 0x8400."));
    BaseModule *module = m_window->currentModule();
    QCOMPARE(module->baseAddress(), quint16(0x4000));
    QVERIFY(module->connected());
    // Neither the Stop nor the Special request stays set, and the whole control word is as it was
    // before.
    QCOMPARE(other.module.control() & 0xFFFF & (StopRequest | SpecialRequest), 0u);
    QCOMPARE(other.module.control() & 0xFFFF, control);
    // Channel 0 is still on.
    QCOMPARE(other.module.channelControl(0) & 0x0008, 0x0008u);
    QVERIFY(m_window->refreshTimerActive());
}

QTEST_MAIN(MaintenanceTest)

#include "tst_maintenance_sim.moc"
