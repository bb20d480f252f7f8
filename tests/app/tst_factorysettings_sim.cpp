// The factory settings window end to end: the VME test and the factory reset
// on the simulated crate, clocked by the window's module refresh.

#include "maintenancewindow.h"

using namespace MaintenanceWindow;

// Exercises the factory settings dialog of the maintenance window on a simulated crate: the VME
// test, which walks single bits through the event masks, and the factory reset with its Stop
// request, nominal checks, writes and save. Each test gets a fresh MaintenanceWindowFixture from
// init, which gives access to the crate, window, prompts and shown messages. The dialog is clocked
// by the window's module refresh, through runDialog or refreshModule. A SecondMaster on the same
// base address sets up and inspects module registers beside the window, crate control commands
// inject faults, and the crate's dump shows whether values were saved.
class FactorySettingsTest : public QObject
{
    Q_OBJECT

private slots:
    // Checks the environment and builds a fresh fixture whose crate must be running before the
    // test may use it.
    void init();
    // Destroys the fixture so that its crate is gone before the next init builds another.
    void cleanup();

    void vmeTestOnEveryModule_data();
    void vmeTestOnEveryModule();
    void vmeTestStopsAtAStuckDataLine();
    void moduleChangeGivesBackWhatTheProcedureChanged();

    void resetStoresFactorySettings_data();
    void resetStoresFactorySettings();
    void resetWaitsWhileAChannelIsOn();
    void failedResets_data();
    void failedResets();
    void resetRefusesAVoltageNominalBelowTheMinimum_data();
    void resetRefusesAVoltageNominalBelowTheMinimum();

private:
    // Valid only between init and cleanup; a test that resets m_fixture must build a new one
    // before calling f again.
    MaintenanceWindowFixture &f() { return *m_fixture; }

    WindowTestEnvironment m_environment;
    std::unique_ptr<MaintenanceWindowFixture> m_fixture;
};

void FactorySettingsTest::init()
{
    QVERIFY(m_environment.isValid());
    // Without the reset, make_unique would build the new fixture and its crate while the old one
    // still exists, because the assignment releases the old one only afterwards.
    m_fixture.reset();      // its crate first: one simulator at a time
    m_fixture = std::make_unique<MaintenanceWindowFixture>();
    QVERIFY2(f().crateRunning(), qPrintable(f().crateError()));
}

void FactorySettingsTest::cleanup()
{
    m_fixture.reset();
}

// ---------------------------------------------------------------------------
// VME test

void FactorySettingsTest::vmeTestOnEveryModule_data()
{
    QTest::addColumn<int>("moduleIndex");
    QTest::addColumn<int>("channels");
    QTest::addColumn<quint32>("eventMask");
    // The rows pick modules 0, 1 and 2 of the fixture's crate; the walk covers 16 event-mask bits
    // plus one bit per channel.
    QTest::newRow("0x4000, 12 channels") << 0 << 12 << 0x0410u;
    QTest::newRow("0x8000, 8 channels") << 1 << 8 << 0x0410u;
    // The 32-bit layout's event mask has bits above 15: they survive the test.
    QTest::newRow("0xC000, 24 channels") << 2 << 24 << 0x10410u;
}

void FactorySettingsTest::vmeTestOnEveryModule()
{
    QFETCH(int, moduleIndex);
    QFETCH(int, channels);
    QFETCH(quint32, eventMask);
    QVERIFY(f().openWindow(moduleIndex));
    const quint16 base = lockedModuleAt(f().window(), moduleIndex)->baseAddress();
    // other reaches the same module as the window; the masks set through it are the values the
    // test must find again afterwards.
    SecondMaster other(base);
    other.module.setEventMask(eventMask);
    QCOMPARE(other.module.eventMask(), eventMask);
    // A nonzero channel mask whose value is checked again after the walk.
    other.module.setEventChannelMask(0x0003);

    DialogFactory *dialog = f().openFactoryDialog();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QVERIFY(f().button("btnVmeTest")->isEnabled());
    f().button("btnVmeTest")->click();
    QVERIFY(f().runDialog(dialog));

    const QStringList lines = dialog->log().split(QLatin1Char('\n'));
    // One start line, 16 event-mask lines, one line per channel and the end line: 30 lines for 12
    // channels, 42 for 24.
    QCOMPARE(lines.size(), 1 + 16 + channels + 1);
    QCOMPARE(lines.first(), QStringLiteral("Starting Test..."));
    // Each line names the walked bit in four hex digits: bit 4 gives 0x0010 and bit 10 gives
    // 0x0400.
    for (int bit = 0; bit < 16; ++bit)
        QCOMPARE(lines.at(1 + bit), QStringLiteral("Module EventMask 0x%1 passed").arg(1u << bit, 4, 16, QLatin1Char('0')));
    for (int bit = 0; bit < channels; ++bit)
        QCOMPARE(lines.at(17 + bit),
                 QStringLiteral("Module EventChannelMask 0x%1 passed").arg(1u << bit, 4, 16, QLatin1Char('0')));
    QCOMPARE(lines.last(), QStringLiteral("Test finished!"));
    // Both masks must equal what was set before the click, and polling must still be running.
    QCOMPARE(other.module.eventMask(), eventMask);
    QCOMPARE(other.module.eventChannelMask(), 0x0003u);
    QVERIFY(f().window()->refreshTimerActive());
}

// Another module becomes current while a procedure of the dialog runs: the
// module it started on gets back what the procedure changed (the Stop request
// of a reset still waiting for Stop, the masks of a VME test).
void FactorySettingsTest::moduleChangeGivesBackWhatTheProcedureChanged()
{
    QVERIFY(f().openWindow(0));
    SecondMaster other(0x4000);
    other.module.setChannelVoltageSet(5, 100);
    other.module.setChannelOn(5);     // keeps the module out of Stop
    other.module.setEventMask(0x0410);
    // Only the low 16 bits of the control word are compared, here and below.
    const quint32 control = other.module.control() & 0xFFFF;
    DialogFactory *dialog = f().openFactoryDialog();
    QVERIFY(dialog);

    // One refresh lets the reset write its Stop request, which stays pending while channel 5 is
    // on.
    f().button("btnFactoryReset")->click();
    QVERIFY(f().refreshModule());
    QCOMPARE(other.module.control() & 0xFFFF, control | StopRequest);
    // Switching modules must end the procedure and withdraw the Stop request, leaving bit 0x0008
    // of channel 5's control set.
    f().action("actionNextModule")->trigger();
    QTRY_COMPARE(dialog->state(), DialogFactory::Idle);
    QCOMPARE(other.module.control() & 0xFFFF, control);
    QCOMPARE(other.module.channelControl(5) & 0x0008, 0x0008u);

    f().action("actionPreviousModule")->trigger();
    QTRY_COMPARE(lockedCurrentModule(f().window())->baseAddress(), quint16(0x4000));
    // Up to 20 refreshes let the window reload module 0x4000 until the VME test button is enabled
    // again.
    for (int i = 0; i < 20 && !f().button("btnVmeTest")->isEnabled(); ++i)
        QVERIFY(f().refreshModule());
    QVERIFY(f().button("btnVmeTest")->isEnabled());
    f().button("btnVmeTest")->click();
    // Three refreshes are enough for the walk to start and overwrite the event mask.
    for (int i = 0; i < 3; ++i)
        QVERIFY(f().refreshModule());
    QVERIFY(dialog->state() == DialogFactory::EventMaskWalk);
    QVERIFY(other.module.eventMask() != 0x0410u);
    // A switch in the middle of the walk restores the mask and records that in the log.
    f().action("actionNextModule")->trigger();
    QTRY_COMPARE(dialog->state(), DialogFactory::Idle);
    QCOMPARE(other.module.eventMask(), 0x0410u);
    QVERIFY(dialog->log().contains(QLatin1String("its event masks were given back")));
}

void FactorySettingsTest::vmeTestStopsAtAStuckDataLine()
{
    QVERIFY(f().openWindow(0));
    DialogFactory *dialog = f().openFactoryDialog();
    QVERIFY(dialog);
    QString reply;
    QVERIFY2(f().crate()->control({ QStringLiteral("data-line"), QStringLiteral("2"), QStringLiteral("write-low") },
                              &reply), qPrintable(reply));
    f().button("btnVmeTest")->click();
    QVERIFY(f().runDialog(dialog, 20));
    QCOMPARE(dialog->log().split(QLatin1Char('\n')),
             (QStringList{ QStringLiteral("Starting Test..."),
                           QStringLiteral("Module EventMask 0x0001 passed"),
                           QStringLiteral("Module EventMask 0x0002 passed"),
                           QStringLiteral("Module EventMask 0x0004 failed: the module returned 0x0000."),
                           QStringLiteral("Test failed!") }));
}

// ---------------------------------------------------------------------------
// Factory reset

void FactorySettingsTest::resetStoresFactorySettings_data()
{
    QTest::addColumn<int>("moduleIndex");
    QTest::addColumn<QString>("voltageUnit");
    QTest::addColumn<QString>("currentUnit");
    QTest::addColumn<QString>("firstChannelLines");

    QTest::newRow("0x4000 in V and mA") << 0 << QStringLiteral("V") << QStringLiteral("mA")
            << QStringLiteral("Channel 0: Voltage Hardware Nominal 3000 V\nChannel 0: Current Hardware Nominal 3 mA");
    // 3000 V shown in kV becomes 3 kV, while the current stays in mA.
    QTest::newRow("0x4000 in kV") << 0 << QStringLiteral("kV") << QStringLiteral("mA")
            << QStringLiteral("Channel 0: Voltage Hardware Nominal 3 kV\nChannel 0: Current Hardware Nominal 3 mA");
    // 10 mA scaled back to amperes in single precision lies above the hardware's 0.01 A.
    QTest::newRow("0x8000, 10 mA nominals") << 1 << QStringLiteral("V") << QStringLiteral("mA")
            << QStringLiteral("Channel 0: Voltage Hardware Nominal 500 V\nChannel 0: Current Hardware Nominal 10 mA");
    // In microamperes the 0.01 A nominal reads 10000, written with the micro sign U+00B5.
    QTest::newRow("0x8000 in uA") << 1 << QStringLiteral("V") << QString(QChar(0x00B5)) + QLatin1Char('A')
            << QStringLiteral("Channel 0: Voltage Hardware Nominal 500 V\nChannel 0: Current Hardware Nominal 10000 ")
               + QChar(0x00B5) + QLatin1Char('A');
}

void FactorySettingsTest::resetStoresFactorySettings()
{
    QFETCH(int, moduleIndex);
    QFETCH(QString, voltageUnit);
    QFETCH(QString, currentUnit);
    QFETCH(QString, firstChannelLines);
    QVERIFY(f().openWindow(moduleIndex));
    // The units are set on the window's module before the dialog opens, so the log lines use them.
    const LockedModule windowModule(f().window(), f().window()->currentModule());
    const quint16 base = windowModule->baseAddress();
    const int channels = windowModule->channelNumber();
    windowModule->setVoltageUnit(voltageUnit);
    windowModule->setCurrentUnit(currentUnit);

    // Settings far from the factory's, some of them stored.
    SecondMaster other(base);
    // Only this nominal write goes through inStop, and its success is checked; the other writes
    // are made without it.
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

    DialogFactory *dialog = f().openFactoryDialog();
    QVERIFY(dialog);
    // The button comes alive once the refresh has shown the module's status and control.
    QTRY_VERIFY(f().button("btnFactoryReset")->isEnabled());
    f().button("btnFactoryReset")->click();
    QVERIFY(f().runDialog(dialog, 80));
    // A successful reset raises no prompt.
    QCOMPARE(f().prompts()->asked().size(), 0);

    const QString log = dialog->log();
    // The log begins with the Stop phase, a blank line, the reset line and then channel 0's two
    // nominal lines in the chosen units.
    QVERIFY2(log.startsWith(QStringLiteral("Setting Module to Mode STOP...\n\nModule is now in Mode STOP.\n"
                                           "Resetting Module to Factory settings ...\n") + firstChannelLines),
             qPrintable(log));
    // Each channel reports both of its nominals exactly once.
    QCOMPARE(log.count(QStringLiteral("Voltage Hardware Nominal")), channels);
    QCOMPARE(log.count(QStringLiteral("Current Hardware Nominal")), channels);
    QVERIFY2(log.endsWith(QStringLiteral("\n\nReset to Factory Settings done!")), qPrintable(log));
    QVERIFY(f().window()->refreshTimerActive());

    // What the module holds, and holds again after a power cycle.
    for (int cycle = 0; cycle < 2; ++cycle) {
        // The second pass runs after the crate has been powered off and on, so it checks what the
        // save kept, not just what the registers held.
        const QString when = cycle == 0 ? QStringLiteral("after the reset") : QStringLiteral("after a power cycle");
        VmeModule &module = other.module;
        for (int ch = 0; ch < channels; ++ch) {
            const float voltage = module.channelVoltageHardwareNominal(ch);
            const float current = module.channelCurrentHardwareNominal(ch);
            QVERIFY2(nearlyEqual(voltage, module.channelVoltageNominal(ch)), qPrintable(when));
            QVERIFY2(nearlyEqual(current, module.channelCurrentNominal(ch)), qPrintable(when));
            // The stored current nominal may equal the hardware's but must not lie above it.
            QVERIFY2(module.channelCurrentNominal(ch) <= current, qPrintable(when));
            QCOMPARE(module.channelVoltageSet(ch), 0.0f);
            // The set current is expected at the nominal, while the set voltage was checked at
            // zero.
            QVERIFY2(nearlyEqual(current, module.channelCurrentSet(ch)), qPrintable(when));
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
        // The mask leaves out bit 0x0800 and the high half; bit 0x0004 is expected right after the
        // reset and gone after the power cycle.
        QCOMPARE(module.control() & 0xF7FF, cycle == 0 ? 0x1004u : 0x1000u);
        if (cycle == 0) {
            // The power cycle happens only once, between the two passes.
            QVERIFY(f().crate()->control({ QStringLiteral("power"), QStringLiteral("off") }));
            QVERIFY(f().crate()->control({ QStringLiteral("power"), QStringLiteral("on") }));
        }
    }
}

void FactorySettingsTest::resetWaitsWhileAChannelIsOn()
{
    QVERIFY(f().openWindow(0));
    SecondMaster other(0x4000);
    other.module.setChannelVoltageSet(5, 100);
    other.module.setChannelOn(5);
    // control is read after setKillEnable, so the restored word must keep the kill setting too.
    other.module.setKillEnable(true);
    const quint32 control = other.module.control() & 0xFFFF;

    DialogFactory *dialog = f().openFactoryDialog();
    QVERIFY(dialog);
    f().button("btnFactoryReset")->click();
    // Five refreshes over about half a second: the reset keeps waiting for Stop while channel 5 is
    // on.
    for (int refresh = 0; refresh < 5; ++refresh) {
        f().refreshModule();
        QTest::qWait(100);
    }
    // Nothing past the first log line has been written, and the set voltage of channel 5 is
    // untouched.
    QCOMPARE(dialog->state(), DialogFactory::ResetRequested);
    QCOMPARE(dialog->log(), QStringLiteral("Setting Module to Mode STOP..."));
    QCOMPARE(other.module.control() & 0xFFFF, control | StopRequest);
    QCOMPARE(other.module.channelVoltageSet(5), 100.0f);

    // Closing the window takes the request back: the channel stays on, the module out of Stop.
    dialog->close();
    // Closing the dialog restores the control word at once, without a further refresh.
    QCOMPARE(other.module.control() & 0xFFFF, control);
    QCOMPARE(other.module.channelControl(5) & 0x0008, 0x0008u);
}

void FactorySettingsTest::failedResets_data()
{
    QTest::addColumn<int>("moduleIndex");
    QTest::addColumn<QStringList>("fault");
    QTest::addColumn<QString>("message");

    // Each fault is a crate control command split into words; refuse-control and refuse-set name
    // module 0x4000 and a channel, and the expected message names that same channel.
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
    // Module 2 is refused before any write: this row injects no fault, the next sets a delayed
    // trip on channel 0, and both messages quote the nominals read from channel 0.
    QTest::newRow("fresh 24-channel module") << 2 << QStringList()
            << QStringLiteral("The module reports no plausible hardware nominal values (channel 0: 0 V, 0 A).\n\n"
                              "Nothing was reset. Giving up.");
    QTest::newRow("24-channel module with a delayed trip") << 2
            << QStringList{ QStringLiteral("delayed-trip") }
            << QStringLiteral("The module reports no plausible hardware nominal values (channel 0: 1.4013e-45 V, 7.46163e-41 A).\n\n"
                              "Nothing was reset. Giving up.");
}

void FactorySettingsTest::failedResets()
{
    QFETCH(int, moduleIndex);
    QFETCH(QStringList, fault);
    QFETCH(QString, message);
    QVERIFY(f().openWindow(moduleIndex));
    const quint16 base = lockedCurrentModule(f().window())->baseAddress();
    SecondMaster other(base);
    // A nominal below the hardware's, so that a refused write shows.
    QVERIFY(other.inStop([&] { other.module.setChannelVoltageNominal(1, 100); }));
    other.module.setChannelVoltageSet(0, 50);
    other.module.setChannelControl(0, 0x0800);     // asymmetric voltage bounds, so that 0 must be written
    // The delayed-trip row is set on the module itself; any other non-empty row is sent to the
    // crate as a control command.
    if (fault == QStringList{ QStringLiteral("delayed-trip") })
        other.module.setChannelDelayedTripAction(0, BaseModule::RampDownChannel, 0);
    else if (!fault.isEmpty())
        QVERIFY(f().crate()->control(fault));
    // Captured after all setup writes, as the baseline that a refused reset must restore.
    const quint32 control = other.module.control() & 0xFFFF;

    DialogFactory *dialog = f().openFactoryDialog();
    QVERIFY(dialog);
    f().button("btnFactoryReset")->click();
    QVERIFY(f().runDialog(dialog, 80));
    // Exactly one message is shown, and the log ends with it followed by the failure line.
    QCOMPARE(f().messages(), QStringList{ message });
    QVERIFY2(dialog->log().endsWith(QStringLiteral("\n\n") + message + QStringLiteral("\nReset to Factory Settings failed!")),
             qPrintable(dialog->log()));
    // No success text may appear anywhere in the log, not even before the failure.
    QVERIFY(!dialog->log().contains(QStringLiteral("done")));
    QVERIFY(f().window()->refreshTimerActive());

    QString dump;
    // The base address goes to the dump command as four lower-case hex digits with leading zeros,
    // for example 0x4000.
    QVERIFY(f().crate()->control({ QStringLiteral("dump"), QStringLiteral("0x%1").arg(base, 4, 16, QLatin1Char('0')) },
                             &dump));
    // Every failed reset leaves the crate reporting that no values were saved.
    QVERIFY2(dump.contains(QStringLiteral("saved values: no")), qPrintable(dump));
    if (moduleIndex == 2) {
        // Refused before any write: the module is as it was, out of Stop again.
        QCOMPARE(other.module.channelVoltageSet(0), 50.0f);
        QCOMPARE(other.module.control() & 0xFFFF, control);
    }
}

void FactorySettingsTest::resetRefusesAVoltageNominalBelowTheMinimum_data()
{
    QTest::addColumn<QString>("nominal");
    QTest::addColumn<QString>("shown");
    QTest::newRow("0.5 V") << "0.5" << "0.5";
    // 1e-9 comes back in the message as 1e-09, the two-digit exponent that the number formatting
    // produces.
    QTest::newRow("practically 0 V") << "1e-9" << "1e-09";
}

// A module whose hardware reports a voltage nominal below 1 V on one channel,
// with a normal current nominal, is refused before anything is written.
void FactorySettingsTest::resetRefusesAVoltageNominalBelowTheMinimum()
{
    QFETCH(QString, nominal);
    QFETCH(QString, shown);
    // A one-module crate whose channel 2 voltage nominal is the row's value, with 3000 on the
    // other channels, given as a per-channel list.
    const QByteArray crate = QStringLiteral(R"({ "name": "low-nominal", "bridgeSerial": "VM0349", "modules": [ {
        "baseAddress": "0x4000", "deviceClass": 20, "channelMask": "0x000F", "serialNumber": 480401,
        "firmwareRelease": [1, 2, 0, 5], "voltageNominal": [3000, 3000, %1, 3000], "currentNominal": 0.003,
        "load": 10e6 } ] })").arg(nominal).toUtf8();
    // Replaces the fixture built by init, because this test needs a crate description of its own.
    m_fixture.reset();      // its crate first: one simulator at a time
    m_fixture = std::make_unique<MaintenanceWindowFixture>(crate);
    QVERIFY2(f().crateRunning(), qPrintable(f().crateError()));
    QVERIFY(f().openWindow(0));
    SecondMaster other(0x4000);
    // The set voltage and event mask are changed first, so that a stray write would show in the
    // checks below.
    other.module.setChannelVoltageSet(0, 50);
    other.module.setEventMask(0x0410);
    const quint32 control = other.module.control() & 0xFFFF;

    DialogFactory *dialog = f().openFactoryDialog();
    QVERIFY(dialog);
    f().button("btnFactoryReset")->click();
    QVERIFY(f().runDialog(dialog, 80));
    QCOMPARE(f().messages().size(), 1);
    // The message names the offending channel with its low voltage and the normal 0.003 A current
    // nominal.
    QVERIFY2(f().messages().first().startsWith(
                     QStringLiteral("The module reports no plausible hardware nominal values (channel 2: %1 V, 0.003 A)")
                             .arg(shown)),
             qPrintable(f().messages().first()));
    QVERIFY(dialog->log().endsWith(QLatin1String("Reset to Factory Settings failed!")));
    // Nothing was written: set values, masks and nominals as they were, out of Stop again.
    QCOMPARE(other.module.channelVoltageSet(0), 50.0f);
    QCOMPARE(other.module.eventMask(), 0x0410u);
    QCOMPARE(other.module.control() & 0xFFFF, control);
    // Every channel's voltage nominal still equals its hardware nominal, including channel 2's low
    // value.
    for (int ch = 0; ch < 4; ++ch)
        QCOMPARE(other.module.channelVoltageNominal(ch), other.module.channelVoltageHardwareNominal(ch));
    QString after;
    QVERIFY(f().crate()->control({ QStringLiteral("dump"), QStringLiteral("0x4000") }, &after));
    QVERIFY2(after.contains(QStringLiteral("saved values: no")), qPrintable(after));
}

// Generates a main that runs each slot, once per row for slots with a _data function, between init
// and cleanup.
QTEST_MAIN(FactorySettingsTest)

#include "tst_factorysettings_sim.moc"
