/*
 * Tests SnmpModule and SnmpCrate against a simulated crate loaded from a JSON description. Each
 * test gets a fresh simulator and controller from init, and cleanup tears them down. The tests
 * steer the simulator through control commands that rewrite descriptions and status words, inject
 * faults and limit bulk answers. They read the simulator's journal of set calls, cleared
 * beforehand, to see exactly what the classes sent. Several per-channel getters answer from a
 * module cache that a read of channel 0 refills, so tests read channel 0 before checking another
 * channel. The resolution INI in a temporary user-scope folder is emptied at each init, so unit
 * scaling starts from the built-in units.
 */
#include "simulatorfixture.h"
#include "snmpcontroller.h"
#include "snmpcrate.h"
#include "snmpmodule.h"
#include "treepaths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>

// The MPOD module and crate classes against the simulated MPOD crate of
// sim/crates/mpod.json (slot 0: TXA03, 8 channels; slot 3: TXC02, 16 channels;
// slot 5: TXH01, 4 channels), through the stand-in library.
class TestSnmpModule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void statusTranslations_data();
    void statusTranslations();
    void descriptionGivesIdentity();
    void descriptionVariants_data();
    void descriptionVariants();
    void channelWordsFromTheCrate();
    void unitsScaleBothWays();
    void switchCommands_data();
    void switchCommands();
    void channelRangeIsChecked();
    void bulkAnswersAreCappedAtTheChannelCount();
    void unansweredReadsCountAsFailed_data();
    void unansweredReadsCountAsFailed();
    void actionSettersKeepTheOtherAction();
    void delayedTripAfterTripTime();
    void measurementSwitchesOfClass90();
    void crateValuesAndMainSwitch();
    void crateDescriptionVariants_data();
    void crateDescriptionVariants();

private:
    bool control(const QStringList &arguments);
    QStringList journal();
    void clearJournal();
    void writeResolution(const QString &text);

    QTemporaryDir m_settings;
    std::unique_ptr<SimulatedCrate> m_crate;
    std::unique_ptr<SnmpController> m_controller;
};

void TestSnmpModule::initTestCase()
{
    // SnmpModule takes its display units from the user-scope resolution INI, so the INI is
    // redirected here once for all tests.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settings.path());
}

void TestSnmpModule::init()
{
    // Emptying the file makes each test start from the built-in units. unitsScaleBothWays writes
    // its own contents afterwards.
    writeResolution(QString());
    QFile file(TreePaths::sourceFile(QStringLiteral("sim/crates/mpod.json")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A new simulator per test means no status word, fault or journal entry carries over from an
    // earlier test.
    m_crate = std::make_unique<SimulatedCrate>(file.readAll());
    QVERIFY2(m_crate->isRunning(), qPrintable(m_crate->errorString()));
    m_controller = std::make_unique<SnmpController>();
    QVERIFY(m_controller->connectToHost(QStringLiteral("192.168.1.50")));
}

void TestSnmpModule::cleanup()
{
    // The controller is released first, while the simulated crate it talks to still runs.
    m_controller.reset();
    m_crate.reset();
}

bool TestSnmpModule::control(const QStringList &arguments)
{
    QString output;
    // On failure the simulator's message is printed, so a failing QVERIFY(control(...)) shows the
    // reason.
    const bool done = m_crate->control(arguments, &output);
    if (!done)
        qWarning("%s", qPrintable(output));
    return done;
}

QStringList TestSnmpModule::journal()
{
    QString output;
    if (!m_crate->control({ QStringLiteral("mpod-journal") }, &output))
        return { QStringLiteral("journal not readable: ") + output };
    // SkipEmptyParts drops the empty entry that a trailing newline would leave.
    return output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestSnmpModule::clearJournal()
{
    QVERIFY(control({ QStringLiteral("mpod-clear-journal") }));
}

void TestSnmpModule::writeResolution(const QString &text)
{
    QDir().mkpath(m_settings.filePath(QStringLiteral("Orvotronik")));
    QFile file(m_settings.filePath(QStringLiteral("Orvotronik/resolution.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

void TestSnmpModule::statusTranslations_data()
{
    // kind picks which of the three static translators the row checks.
    QTest::addColumn<int>("kind");  // 0 module status, 1 module events, 2 channel status
    QTest::addColumn<quint32>("mpod");
    QTest::addColumn<quint32>("expected");
    QTest::newRow("no sum error") << 0 << 0x8000u << 0x0100u;
    QTest::newRow("module bits") << 0 << 0x3E80u << 0x7C01u;
    // Every bit set here is one the translation drops, so the result is zero.
    QTest::newRow("module unmapped bits") << 0 << 0xFFFF0055u << 0x0000u;
    QTest::newRow("module events") << 1 << 0x262Au << 0x6434u;
    // Raw bits 9 and 2 give 0x2020, the same pair channelWordsFromTheCrate reads back for channel
    // 5.
    QTest::newRow("emergency and trip") << 2 << ((1u << 9) | (1u << 2)) << 0x2020u;
    QTest::newRow("on, ramping both ways") << 2 << ((1u << 7) | (1u << 11) | (1u << 12)) << 0x0018u;
    QTest::newRow("channel bits") << 2 << 0x00F02048u << 0xDCC0u;
}

void TestSnmpModule::statusTranslations()
{
    QFETCH(int, kind);
    QFETCH(quint32, mpod);
    QFETCH(quint32, expected);
    const quint32 translated = kind == 0 ? SnmpModule::translateModuleStatus(mpod)
            : kind == 1                  ? SnmpModule::translateModuleEventStatus(mpod)
                                         : SnmpModule::translateChannelStatus(mpod);
    QCOMPARE(translated, expected);
}

void TestSnmpModule::descriptionGivesIdentity()
{
    // Slot 3 holds the 16-channel module. Identity, channel count and address all come from the
    // description that the constructor reads.
    SnmpModule module(m_controller.get(), 3);
    QVERIFY(module.connected());
    QCOMPARE(module.vendor(), QStringLiteral("orvo"));
    QCOMPARE(module.firmwareName(), QStringLiteral("TXC02"));
    QCOMPARE(module.deviceClass(), 36);
    QCOMPARE(module.channelNumber(), 16);
    QCOMPARE(module.serialNumber(), 5100321);
    QCOMPARE(module.firmwareRelease(), QStringLiteral("1.23"));
    QCOMPARE(module.address(), QStringLiteral("Slot 3"));
    QCOMPARE(module.decoderRelease(), 0u);
    QVERIFY(module.currentControl());
    // Class 36 has no extra capabilities, unlike class 90 in measurementSwitchesOfClass90.
    QCOMPARE(module.capabilities(), BaseModule::Capabilities());

    // What SNMP does not reach is not sent.
    clearJournal();
    module.setEventMask(0xFF);
    module.setChannelVoltageInterlockMaxSet(1, 10.0f);
    module.setFlexGroup(1, 0x3, 0x1000);
    module.SetModuleIlkOutControl(1);
    module.sendHexLine(":00000001FF");
    module.programBaseAddress(0x4000);
    // These calls are accepted without error but leave no journal line.
    QCOMPARE(journal(), QStringList());

    // Channel 5 of slot 3 is index 305.
    clearJournal();
    // The crate index is slot times 100 plus channel: 3 × 100 + 5 = 305. Slot 0 gives plain 0 to
    // 7, as switchCommands shows.
    module.setChannelOn(5);
    QCOMPARE(journal(), QStringList { QStringLiteral("setChannelSwitch 305 1") });

    // The simulator has nothing in slot 1, so the module reports not connected and zero channels.
    SnmpModule empty(m_controller.get(), 1);
    QVERIFY(!empty.connected());
    QCOMPARE(empty.channelNumber(), 0);
}

void TestSnmpModule::descriptionVariants_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("deviceClass");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("serialNumber");
    QTest::addColumn<QString>("release");
    // Only two fields means no channel count. The module gets class -1 and zero channels, and so
    // is not connected.
    QTest::newRow("two fields") << QStringLiteral("orvo, TXC02") << -1 << 0 << 0 << QString();
    QTest::newRow("three fields") << QStringLiteral("orvo, TXD03, 12") << 21 << 12 << 0 << QString();
    // The empty serial field reads as 0, but the release is still taken from the fifth position,
    // so empty fields keep their place.
    QTest::newRow("empty fields kept") << QStringLiteral("orvo, TXA05, 4, , 2.0") << 28 << 4 << 0
                                       << QStringLiteral("2.0");
    // The lowercase firmware name is not recognised, giving class -1, yet channel count, serial
    // and release are still read.
    QTest::newRow("unknown type") << QStringLiteral("orvo, txc02, 16, 7, 1.0") << -1 << 16 << 7 << QStringLiteral("1.0");
    // A channel count of 64 or a negative one is rejected as 0 channels, while class and serial
    // are still taken.
    QTest::newRow("too many channels") << QStringLiteral("orvo, TXC02, 64, 7, 1.0") << 36 << 0 << 7
                                       << QStringLiteral("1.0");
    QTest::newRow("negative channels") << QStringLiteral("orvo, TXC02, -3, 7, 1.0") << 36 << 0 << 7
                                       << QStringLiteral("1.0");
}

void TestSnmpModule::descriptionVariants()
{
    QFETCH(QString, description);
    QFETCH(int, deviceClass);
    QFETCH(int, channels);
    QFETCH(int, serialNumber);
    QFETCH(QString, release);
    // The description is rewritten before the module is built, because the constructor is what
    // parses it.
    QVERIFY(control({ QStringLiteral("mpod-describe"), QStringLiteral("3"), description }));
    SnmpModule module(m_controller.get(), 3);
    QCOMPARE(module.deviceClass(), deviceClass);
    QCOMPARE(module.channelNumber(), channels);
    QCOMPARE(module.connected(), channels > 0);
    QCOMPARE(module.serialNumber(), serialNumber);
    QCOMPARE(module.firmwareRelease(), release);
    // A module without channels reads nothing and sends nothing.
    clearJournal();
    module.setAllChannelsVoltageSet(100);
    module.setSelectedChannelsOn(0xFFFFFFFF);
    // One of the two calls leaves one journal line and the other one line per channel, so 12
    // channels give 13 lines. With zero channels neither call sends anything.
    QCOMPARE(journal().size(), channels > 0 ? channels + 1 : 0);
}

void TestSnmpModule::channelWordsFromTheCrate()
{
    SnmpModule module(m_controller.get(), 3);
    // 0x204 sets raw bits 9 and 2, as in the "emergency and trip" row of statusTranslations.
    QVERIFY(control({ QStringLiteral("mpod-status"), QStringLiteral("3"), QStringLiteral("5"), QStringLiteral("0x204") }));
    QVERIFY(control({ QStringLiteral("mpod-module-status"), QStringLiteral("3"), QStringLiteral("0x8000") }));
    QVERIFY(control({ QStringLiteral("mpod-module-events"), QStringLiteral("3"), QStringLiteral("0x2000") }));

    // Other channels answer from the cache that a read of channel 0 fills.
    QCOMPARE(module.channelStatus(5), 0u);
    QCOMPARE(module.channelStatus(0), 0u);
    QCOMPARE(module.channelStatus(5), 0x2020u);                 // isEMCY, isTRIP
    QCOMPARE(module.channelEventStatus(5), 0x0020u);            // the trip bit is not an event here
    // 0x8000 translates to 0x0100, as in the "no sum error" row.
    QCOMPARE(module.status(), 0x0100u);
    QCOMPARE(module.eventStatus(), 0x0400u);

    // A switched-on channel: isON, then isCV once the ramp has arrived.
    module.setChannelVoltageSet(2, 30);
    module.setChannelOn(2);
    // Reading channel 0 refreshes the control cache. Channel 2 then shows the on bit that
    // setChannelOn wrote.
    QCOMPARE(module.channelControl(0), 0u);
    QCOMPARE(module.channelControl(2), quint32(1u << 3));
    // The simulator ramps in real time, so the loop polls for up to 10 s and refreshes the cache
    // through channel 0 on each pass.
    QDeadlineTimer deadline(10000);
    quint32 status = 0;
    while (!deadline.hasExpired()) {
        module.channelStatus(0);
        status = module.channelStatus(2);
        if (status == 0x0088u)
            break;
        QThread::msleep(50);
    }
    QCOMPARE(status, 0x0088u);                                  // isON, isCV
    module.channelVoltageMeasure(0);
    QCOMPARE(module.channelVoltageMeasure(2), 30.0f);
    module.setChannelEmergencyOff(2);
    module.channelControl(0);
    QCOMPARE(module.channelControl(2), quint32(1u << 5));
}

void TestSnmpModule::unitsScaleBothWays()
{
    // With kV and uA as display units, values given to setters are in those units and are
    // converted before sending.
    writeResolution(QStringLiteral("[default]\nvoltageUnit=kV\ncurrentUnit=uA\nvoltagePrecision=3\n"));
    SnmpModule module(m_controller.get(), 3);
    QCOMPARE(module.voltageUnit(0), QStringLiteral("kV"));
    QCOMPARE(module.voltagePrecision(), 3);
    clearJournal();
    module.setChannelVoltageSet(4, 1.5f);
    module.setChannelCurrentSet(4, 250.0f);
    const QStringList sent = journal();
    QCOMPARE(sent.size(), 2);
    // 1.5 kV is sent as 1500 V, the crate's unit.
    QCOMPARE(sent.at(0), QStringLiteral("setOutputVoltage 304 1500"));
    QVERIFY2(sent.at(1).startsWith(QLatin1String("setOutputCurrent 304 ")), qPrintable(sent.at(1)));
    // 250 uA goes out as 250e-6 A. The text of a small floating value may vary, so it is compared
    // fuzzily.
    QVERIFY(qFuzzyCompare(sent.at(1).section(QLatin1Char(' '), 2).toDouble(), 250e-6));
    module.channelVoltageSet(0);
    QCOMPARE(module.channelVoltageSet(4), 1.5f);
    module.channelCurrentSet(0);
    QCOMPARE(module.channelCurrentSet(4), 250.0f);
    module.channelVoltageNominal(0);
    // The 3000 V nominal is shown as 3 kV. The hardware nominal current of 1 mA is shown as 1000
    // uA.
    QCOMPARE(module.channelVoltageNominal(4), 3.0f);
    module.channelCurrentHardwareNominal(0);
    QCOMPARE(module.channelCurrentHardwareNominal(4), 1000.0f);
}

void TestSnmpModule::switchCommands_data()
{
    QTest::addColumn<int>("slot");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<quint32>("argument");
    QTest::addColumn<QStringList>("expected");
    // Both helpers build journal lines in the simulator's format, so the rows can list expected
    // commands by index and value.
    const auto channel = [](int index, int command) {
        return QStringLiteral("setChannelSwitch %1 %2").arg(index).arg(command);
    };
    const auto groups = [](int command) { return QStringLiteral("setHighVoltageGroupsSwitch %1").arg(command); };
    // Control word 0x08 (on) gives command 1, and adding 0x20 (emergency) gives 3.
    QTest::newRow("control emergency and on") << 3 << "control" << 0x28u << QStringList { channel(301, 3) };
    QTest::newRow("control on") << 3 << "control" << 0x08u << QStringList { channel(301, 1) };
    QTest::newRow("control none") << 3 << "control" << 0u << QStringList { channel(301, 0) };
    // For class 90 the command is 20, plus 1 if bit 1 is set, plus 2 if bit 2 is set: 0x06 gives
    // 23 and 0x02 gives 21.
    QTest::newRow("class 90 both") << 5 << "control" << 0x06u << QStringList { channel(501, 23) };
    QTest::newRow("class 90 external") << 5 << "control" << 0x02u << QStringList { channel(501, 21) };
    QTest::newRow("class 90 none") << 5 << "control" << 0u << QStringList { channel(501, 20) };
    // Mask 0x5 selects channels 0 and 2, which are indices 300 and 302 in slot 3.
    QTest::newRow("selected on") << 3 << "selectedOn" << 0x5u << QStringList { channel(300, 1), channel(302, 1) };
    // Slot 0 has 8 channels, so bits 8 and 9 select none and nothing is sent.
    QTest::newRow("selected emergency") << 0 << "selectedEmergency" << 0x300u << QStringList();
    // 0x81 selects the first and last channel of slot 0, and clearing emergency off uses command
    // 2.
    QTest::newRow("clear emergency") << 0 << "clearEmergency" << 0x81u << QStringList { channel(0, 2), channel(7, 2) };
    QTest::newRow("clear channel events") << 3 << "clearEvents" << 1u << QStringList { channel(301, 10) };
    QTest::newRow("module control") << 3 << "moduleControl" << 0x5040u << QStringList { groups(10), groups(5) };
    // A zero module control word sends no group command at all.
    QTest::newRow("module control 0") << 3 << "moduleControl" << 0u << QStringList();
    QTest::newRow("kill disable") << 3 << "kill" << 0u << QStringList { groups(4) };
    QTest::newRow("fine adjustment") << 3 << "fine" << 1u << QStringList { groups(7) };
}

void TestSnmpModule::switchCommands()
{
    QFETCH(int, slot);
    QFETCH(QString, operation);
    QFETCH(quint32, argument);
    QFETCH(QStringList, expected);
    SnmpModule module(m_controller.get(), slot);
    QVERIFY(module.connected());
    clearJournal();
    // Any operation name not matched below sends nothing, so such a row passes only if it expects
    // an empty journal.
    if (operation == QLatin1String("control"))
        module.setChannelControl(1, argument);
    else if (operation == QLatin1String("selectedOn"))
        module.setSelectedChannelsOn(argument);
    else if (operation == QLatin1String("selectedEmergency"))
        module.setSelectedChannelsEmergencyOff(argument);
    else if (operation == QLatin1String("clearEmergency"))
        module.clearSelectedChannelsEmergencyOff(argument);
    else if (operation == QLatin1String("clearEvents"))
        module.clearChannelEventStatus(int(argument));
    else if (operation == QLatin1String("moduleControl"))
        module.setControl(argument);
    else if (operation == QLatin1String("kill"))
        module.setKillEnable(argument != 0);
    else if (operation == QLatin1String("fine"))
        module.setFineAdjustmentOn(argument != 0);
    QCOMPARE(journal(), expected);
}

void TestSnmpModule::channelRangeIsChecked()
{
    SnmpModule module(m_controller.get(), 3);
    clearJournal();
    // -1 and 16 lie just outside the 16 channels of slot 3, and 103 lies further out. Each must be
    // dropped before anything is sent or cached.
    for (int channel : { -1, 16, 103 }) {
        module.setChannelOn(channel);
        module.setChannelVoltageSet(channel, 10);
        module.setChannelControl(channel, 0x08);
        module.setChannelDelayedTripAction(channel, BaseModule::ShutDownChannel, 10);
        module.setChannelInhibitAction(channel, BaseModule::ShutDownModule);
        QCOMPARE(module.channelVoltageSet(channel), 0.0f);
        QCOMPARE(module.channelStatus(channel), 0u);
    }
    QCOMPARE(journal(), QStringList());
}

void TestSnmpModule::bulkAnswersAreCappedAtTheChannelCount()
{
    SnmpModule module(m_controller.get(), 3);
    module.setChannelVoltageSet(15, 700);
    // From here the simulator answers every bulk read with 64 values.
    QVERIFY(control({ QStringLiteral("mpod-bulk-count"), QStringLiteral("64") }));
    // 64 values for 16 channels: the first 16 are taken, nothing is written past the caches.
    QCOMPARE(module.channelVoltageSet(0), 0.0f);
    // Channel 15 still reads the 700 written before, so the answer was cut to the first 16 values.
    QCOMPARE(module.channelVoltageSet(15), 700.0f);
    QCOMPARE(module.channelVoltageSet(16), 0.0f);
    QCOMPARE(module.channelStatus(0), 0u);
    QCOMPARE(module.channelDelayedTripTime(0), 0);
    // The controller's own bulk read also returns exactly the 16 values requested.
    QCOMPARE(m_controller->multipleReals(SnmpController::RealQuantity::OutputVoltages, 300, 16).size(), 16);

    // An answer without values leaves the cache as it was.
    QVERIFY(control({ QStringLiteral("mpod-bulk-count"), QStringLiteral("0") }));
    module.setChannelVoltageSet(15, 800);
    QCOMPARE(module.channelVoltageSet(0), 0.0f);
    QCOMPARE(module.channelVoltageSet(15), 700.0f);
}

// The library answers 0 or nothing for a call the crate did not answer: such a
// read counts as failed, so that no one shows it as a measurement, and the
// module reports itself not connected. Values resume when the crate answers.
void TestSnmpModule::unansweredReadsCountAsFailed_data()
{
    QTest::addColumn<QStringList>("fault");
    QTest::addColumn<QStringList>("mend");
    // Fault and mend are simulator commands. The "connected" column says whether the module still
    // counts as connected while the fault lasts.
    QTest::addColumn<bool>("connected");   // while the fault lasts
    QTest::newRow("unreachable") << QStringList { "mpod-unreachable", "on" } << QStringList { "mpod-unreachable", "off" }
                                 << false;
    QTest::newRow("main switch off") << QStringList { "mpod-main", "off" } << QStringList { "mpod-main", "on" } << false;
    // Eight values for sixteen channels: channels 8 to 15 have no reading.
    QTest::newRow("short bulk answer") << QStringList { "mpod-bulk-count", "8" } << QStringList { "mpod-bulk-count", "off" }
                                       << true;
}

void TestSnmpModule::unansweredReadsCountAsFailed()
{
    QFETCH(QStringList, fault);
    QFETCH(QStringList, mend);
    QFETCH(bool, connected);
    SnmpModule module(m_controller.get(), 3);
    module.setChannelVoltageSet(12, 700);
    // A read fails when the module's failedReads counter moves across it. The getter's returned
    // value does not decide this.
    const auto fails = [&module](const std::function<void()> &read) {
        const quint64 before = module.failedReads();
        read();
        return module.failedReads() != before;
    };
    // This reads every channel's set voltage and status, which exercises both bulk caches.
    const auto table = [&module] {
        for (int channel = 0; channel < module.channelNumber(); ++channel) {
            module.channelVoltageSet(channel);
            module.channelStatus(channel);
        }
    };
    QVERIFY(module.connected());
    QVERIFY(!fails(table));
    QVERIFY(!fails([&module] { module.status(); module.eventStatus(); module.voltageRampSpeed(); }));
    QCOMPARE(module.channelVoltageSet(12), 700.0f);

    QVERIFY(control(fault));
    QCOMPARE(module.connected(), connected);
    // Channel 0 starts a bulk read, and that read fails under every fault.
    QVERIFY(fails([&module] { module.channelVoltageSet(0); }));
    // The channel the bulk read left out reads its last value, counted as failed.
    QVERIFY(fails([&module] { QCOMPARE(module.channelVoltageSet(12), 700.0f); }));
    // Module-level reads are single answers, so with only a short bulk answer they still succeed.
    QCOMPARE(fails([&module] { module.status(); }), !connected);
    QCOMPARE(fails([&module] { module.voltageRampSpeed(); }), !connected);
    // A behaviour change builds on the word the crate holds: unread, nothing is sent and the write counts as failed.
    const quint64 writesBefore = module.failedWrites();
    clearJournal();
    // The inhibit action must build on the crate's current supervision word. When that word cannot
    // be read, failedWrites rises and the journal stays empty.
    module.setChannelInhibitAction(1, BaseModule::ShutDownChannel);
    QCOMPARE(module.failedWrites() != writesBefore, !connected);
    QCOMPARE(journal().isEmpty(), !connected);

    QVERIFY(control(mend));
    QVERIFY(module.connected());
    QVERIFY(!fails(table));
    module.setChannelVoltageSet(12, 800);
    // The read of channel 0 refills the cache, so channel 12 shows the 800 written after the mend.
    module.channelVoltageSet(0);
    QCOMPARE(module.channelVoltageSet(12), 800.0f);
}

void TestSnmpModule::actionSettersKeepTheOtherAction()
{
    SnmpModule module(m_controller.get(), 3);
    clearJournal();
    // No read of channel 0 in between: the setters read the crate's word themselves.
    module.setChannelDelayedTripAction(2, BaseModule::ShutDownChannel, 150);
    module.setChannelInhibitAction(2, BaseModule::RampDownChannel);
    module.setChannelDelayedTripAction(2, BaseModule::RampDownChannel, 200);
    QCOMPARE(journal(), (QStringList { QStringLiteral("setOutputTripTimeMaxCurrent 302 150"),
                                       QStringLiteral("setOutputSupervisionBehavior 302 128"),
                                       QStringLiteral("setOutputSupervisionBehavior 302 4224"),
                                       QStringLiteral("setOutputTripTimeMaxCurrent 302 200"),
                                       QStringLiteral("setOutputSupervisionBehavior 302 4160") }));
    module.channelDelayedTripEnabled(0);
    QVERIFY(module.channelDelayedTripEnabled(2));
    QVERIFY(module.channelDelayedTripRampDown(2));
    QCOMPARE(module.channelInhibitAction(2), BaseModule::RampDownChannel);
    module.channelDelayedTripTime(0);
    QCOMPARE(module.channelDelayedTripTime(2), 200);

    // All channels at once keep each channel's inhibit action as well.
    module.setAllChannelsDelayedTripAction(BaseModule::ShutDownModule, 50);
    module.channelInhibitAction(0);
    QCOMPARE(module.channelInhibitAction(2), BaseModule::RampDownChannel);
    QCOMPARE(module.channelInhibitAction(3), BaseModule::IgnoreFailure);
    QVERIFY(module.channelDelayedTripEnabled(3));
    // Changing the inhibit action on all channels keeps the delayed trip enabled on channel 2, but
    // its ramp-down flag is now off.
    module.setAllChannelsInhibitAction(BaseModule::ShutDownChannel);
    module.channelInhibitAction(0);
    QCOMPARE(module.channelInhibitAction(2), BaseModule::ShutDownChannel);
    QVERIFY(module.channelDelayedTripEnabled(2));
    QVERIFY(!module.channelDelayedTripRampDown(2));

    // Without an answer from the crate no word is built from a guess.
    QVERIFY(control({ QStringLiteral("mpod-unreachable"), QStringLiteral("on") }));
    QVERIFY(control({ QStringLiteral("mpod-clear-journal") }));
    // Both setters need the crate's current word, and the crate is unreachable, so neither sends
    // anything.
    module.setChannelInhibitAction(2, BaseModule::IgnoreFailure);
    module.setAllChannelsDelayedTripAction(BaseModule::IgnoreFailure, 0);
    QVERIFY(control({ QStringLiteral("mpod-unreachable"), QStringLiteral("off") }));
    QCOMPARE(journal(), QStringList());
}

void TestSnmpModule::delayedTripAfterTripTime()
{
    SnmpModule module(m_controller.get(), 3);
    // 3000 V nominal, 10 %/s: 300 V/s. 10 kOhm at 200 V asks for 20 mA, far above the 1 mA set.
    QVERIFY(control({ QStringLiteral("mpod-load"), QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("1e4") }));
    // The current is set in mA, the built-in display unit, since init emptied the resolution file.
    module.setChannelCurrentSet(1, 0.5f);      // mA
    module.setChannelVoltageSet(1, 200);
    module.setChannelDelayedTripAction(1, BaseModule::ShutDownChannel, 1000);
    module.setChannelOn(1);

    bool regulated = false;
    QDeadlineTimer deadline(10000);
    quint32 status = 0;
    while (!deadline.hasExpired()) {
        module.channelStatus(0);
        status = module.channelStatus(1);
        // Current regulation has to be seen at some poll before the trip, or the trip would not be
        // the delayed one.
        regulated = regulated || (status & (1u << 6));      // isCC before the trip
        if (status & (1u << 13))
            break;
        QThread::msleep(50);
    }
    QVERIFY(regulated);
    // The status must be exactly the trip bit: the on bit has gone and no other flag remains.
    QCOMPARE(status, quint32(1u << 13));                   // isTRIP, off
    module.channelVoltageMeasure(0);
    QCOMPARE(module.channelVoltageMeasure(1), 0.0f);

    // A tripped channel stays off until its events are cleared.
    module.setChannelOn(1);
    module.channelControl(0);
    QCOMPARE(module.channelControl(1), 0u);
    // Clearing the channel's events is what lets the next on command take effect.
    module.clearChannelEventStatus(1);
    module.setChannelOn(1);
    module.channelControl(0);
    QCOMPARE(module.channelControl(1), quint32(1u << 3));
}

void TestSnmpModule::measurementSwitchesOfClass90()
{
    SnmpModule module(m_controller.get(), 5);
    QCOMPARE(module.deviceClass(), 90);
    // Class 90 is the only class here that reports measurement switches. Slot 3's class 36 reports
    // none.
    QCOMPARE(module.capabilities(), BaseModule::Capabilities(BaseModule::MeasurementSwitches));
    clearJournal();
    module.setChannelBothMeasurementsEnabled(2, true);
    // Trace with the formula from switchCommands: both on gives 20 + 1 + 2 = 23. External off
    // leaves 22. Ripple off leaves 20. Ripple on for channel 3 gives 22.
    module.setChannelExternalMeasurementEnabled(2, false);   // ripple stays on
    module.setChannelRippleMeasurementEnabled(2, false);
    module.setChannelRippleMeasurementEnabled(3, true);
    // The voltage set and the ramp speed leave no journal line for this class.
    module.setChannelVoltageSet(2, 10);                       // no voltage on these channels
    module.setVoltageRampSpeed(5);
    QCOMPARE(journal(), (QStringList { QStringLiteral("setChannelSwitch 502 23"),
                                       QStringLiteral("setChannelSwitch 502 22"),
                                       QStringLiteral("setChannelSwitch 502 20"),
                                       QStringLiteral("setChannelSwitch 503 22") }));
    module.channelControl(0);
    QCOMPARE(module.channelControl(3), quint32(1u << 2));
    QCOMPARE(module.channelStatus(0), 0u);
    // This class reports no status and no delayed trip.
    QVERIFY(!module.channelDelayedTripEnabled(0));

    // One switch value holds both measurements: without the crate's answer
    // the other one would be a guess, so nothing is sent and the write failed.
    clearJournal();
    QVERIFY(control({ QStringLiteral("mpod-unreachable"), QStringLiteral("on") }));
    const quint64 failedBefore = module.failedWrites();
    module.setChannelExternalMeasurementEnabled(3, true);
    module.setChannelRippleMeasurementEnabled(3, false);
    QVERIFY(control({ QStringLiteral("mpod-unreachable"), QStringLiteral("off") }));
    QCOMPARE(journal(), QStringList());
    // Each of the two refused writes counts once in failedWrites.
    QCOMPARE(module.failedWrites(), failedBefore + 2);
    module.channelControl(0);
    // The crate's word still shows only ripple on, since neither change reached it.
    QCOMPARE(module.channelControl(3), quint32(1u << 2));   // ripple still on, external still off

    // Other classes send no measurement switch.
    SnmpModule other(m_controller.get(), 3);
    clearJournal();
    other.setChannelBothMeasurementsEnabled(2, true);
    QCOMPARE(journal(), QStringList());
}

void TestSnmpModule::crateValuesAndMainSwitch()
{
    SnmpCrate crate(m_controller.get());
    QCOMPARE(crate.firmwareRelease(), QStringLiteral("MPOD 2.1.3.4"));
    QCOMPARE(crate.serialNumber(), 4711);
    QVERIFY(crate.powerOn());
    QCOMPARE(crate.supply24V(), 24.0f);
    QCOMPARE(crate.fanSpeed(), 1800);
    QCOMPARE(crate.bitRate(), 125);
    QVERIFY(crate.alive() && crate.acLinePower() && !crate.alarmFlag());
    crate.setFanSpeed(2400);
    QCOMPARE(crate.fanSpeed(), 2400);

    SnmpModule module(m_controller.get(), 3);
    module.setChannelVoltageSet(0, 100);
    module.setChannelOn(0);
    clearJournal();
    // Turning the main switch off is a single journal line, with no per-channel commands.
    crate.setPowerOn(false);
    QVERIFY(!crate.powerOn());
    QCOMPARE(journal(), QStringList { QStringLiteral("setMainSwitch 0") });
    // Without main power the slots are empty.
    QVERIFY(!SnmpModule(m_controller.get(), 3).connected());
    crate.setPowerOn(true);
    SnmpModule after(m_controller.get(), 3);
    QVERIFY(after.connected());
    after.channelControl(0);
    // Channel 0 was switched on before the power cycle. The first read fills the cache, and the
    // second shows that the channel is off.
    QCOMPARE(after.channelControl(0), 0u);     // outputs stay off after a power cycle
}

void TestSnmpModule::crateDescriptionVariants_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("release");
    QTest::addColumn<int>("number");
    // The release is the product name with its four-part number, and the serial number is the
    // first number inside the parentheses.
    QTest::newRow("both") << QStringLiteral("orvo MPOD 2.1.3.4 (4711, sim)") << QStringLiteral("MPOD 2.1.3.4") << 4711;
    // A two-part number gives no release, while the serial number is still read.
    QTest::newRow("no release") << QStringLiteral("orvo MPOD 2.1 (12, sim)") << QString() << 12;
    QTest::newRow("no number") << QStringLiteral("MPOD 1.0.0.7 (sim)") << QStringLiteral("MPOD 1.0.0.7") << 0;
    // An empty description leaves both values empty, with the serial number at 0.
    QTest::newRow("empty") << QString() << QString() << 0;
}

void TestSnmpModule::crateDescriptionVariants()
{
    QFETCH(QString, description);
    QFETCH(QString, release);
    QFETCH(int, number);
    // The description is set before the crate object is built, since the constructor reads it.
    QVERIFY(control({ QStringLiteral("mpod-sysdescr"), description }));
    SnmpCrate crate(m_controller.get());
    QCOMPARE(crate.firmwareRelease(), release);
    QCOMPARE(crate.serialNumber(), number);
}

QTEST_GUILESS_MAIN(TestSnmpModule)

#include "tst_snmpmodule.moc"
