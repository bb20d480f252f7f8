/*
 * Tests OpcModule and OpcCrate against a SimulatedCrate built once for the whole test case from
 * sim/crates/opc.json. Before each test, init makes a new OpcController and clears the simulator's
 * write journal, so journal() lists only the items that test wrote, as "item = value" lines.
 * tool() drives the simulator: it pins or releases item values, makes items fail, and clears the
 * journal. Because one simulator serves every test, several tests undo the values they pin before
 * returning. serverCurrentUnit instead starts a crate of its own from an inline description.
 */
#include "opccontroller.h"
#include "opccrate.h"
#include "opcmodule.h"
#include "simulatorfixture.h"
#include "treepaths.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// A file that cannot be opened gives an empty array instead of an error here; initTestCase then
// checks only that the simulator is running.
QByteArray opcCrateFile()
{
    QFile file(TreePaths::sourceFile(QStringLiteral("sim/crates/opc.json")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A crate file with one module whose current unit is given in this encoding.
QByteArray oneModule(const char *encoding, const QString &currentUnit)
{
    // One arg call fills %1 with the encoding and %2 with the unit. The module sits under
    // opc.crates, with class 20, two channels, 3000 V nominal and current nominal 0.003. That
    // current nominal is the same in every row, and serverCurrentUnit expects 3 mA from it
    // whatever currentUnit says.
    return QStringLiteral(R"({ "modules": [], "opc": { "textEncoding": "%1", "crates": [
        { "address": "can2.cr01", "serialNumber": 1, "modules": [
          { "address": "can2.m01", "deviceClass": 20, "channels": 2, "serialNumber": 77,
            "voltageUnit": "V", "currentUnit": "%2", "voltageNominal": 3000, "currentNominal": 0.003,
            "load": 1e7 } ] } ] } })").arg(QLatin1String(encoding), currentUnit).toUtf8();
}

// The micro sign followed by A, the form the module shows for microampere, whether the server
// spells it "uA" or sends the sign.
const QString micro = QString(QChar(0x00B5)) + QLatin1Char('A');

} // namespace

class TestOpcModule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void identityAndChannels();
    void unitConversions();
    void serverCurrentUnit_data();
    void serverCurrentUnit();
    void alarmMessage_data();
    void alarmMessage();
    void maskItemsAreReadModifyWritten();
    void loadModuleSwitchesByMaskAndMeasures();
    void delayedTrip_data();
    void delayedTrip();
    void resistor_data();
    void resistor();
    void channelsOutsideTheModule();
    void channelsRampAndCratePower();
    void moduleMetWhileItsCrateIsOff();
    void crateItems();

private:
    QStringList journal();
    bool tool(const QStringList &arguments);
    SimulatedCrate *m_crate = nullptr;
    std::unique_ptr<OpcController> m_controller;
};

// Every test depends on this one simulator. When it fails to start, the simulator's own error text
// is reported here.
void TestOpcModule::initTestCase()
{
    m_crate = new SimulatedCrate(opcCrateFile());
    QVERIFY2(m_crate->isRunning(), qPrintable(m_crate->errorString()));
}

void TestOpcModule::cleanupTestCase()
{
    delete m_crate;
}

void TestOpcModule::init()
{
    // Each test gets a controller of its own, and the journal starts empty, so journal comparisons
    // see only that test's writes.
    m_controller = std::make_unique<OpcController>(100);
    QVERIFY(tool({ "opc-clear-journal" }));
}

void TestOpcModule::cleanup()
{
    m_controller.reset();
}

// Logs the command and its output when the simulator refuses it, so a failing QVERIFY(tool(...))
// shows the reason.
bool TestOpcModule::tool(const QStringList &arguments)
{
    QString output;
    const bool done = m_crate->control(arguments, &output);
    if (!done)
        qWarning() << arguments << output;
    return done;
}

// Empty parts are dropped, so an empty journal compares equal to an empty QStringList. A failing
// journal command is not reported here.
QStringList TestOpcModule::journal()
{
    QString output;
    m_crate->control({ QStringLiteral("opc-journal") }, &output);
    return output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// can0.m05 is a 16-channel class-20 TXJ01 module. Over OPC it reports VariableGroups, a flag the
// bare base class gives TXJ01 no flag at all.
void TestOpcModule::identityAndChannels()
{
    OpcModule module(m_controller.get(), QStringLiteral("can0.m05"));
    QCOMPARE(module.address(), QStringLiteral("can0.m05"));
    QCOMPARE(module.channelNumber(), 16);
    QCOMPARE(module.deviceClass(), 20);
    QCOMPARE(module.firmwareName(), QStringLiteral("TXJ01"));
    QCOMPARE(module.serialNumber(), 510005);
    QCOMPARE(module.firmwareRelease(), QStringLiteral("2.1.4"));
    QVERIFY(module.connected());
    QVERIFY(module.currentControl());
    QCOMPARE(module.supplyN12(), 0.0f);
    QCOMPARE(module.capabilities(), BaseModule::Capabilities(BaseModule::VariableGroups));

    // What the server has no items for is not sent: no item is written.
    QVERIFY(tool({ "opc-clear-journal" }));
    module.setChannelVoltageInterlockMaxSet(1, 10.0f);
    module.setChannelCurrentNominal(1, 1.0f);
    module.SetModuleIlkOutControl(1);
    module.setRestartTime(5);
    module.setSpecialControlCommand(2);
    module.sendHexLine(":00000001FF");
    module.programBaseAddress(0x4000);
    QCOMPARE(journal(), QStringList());
    // An address given with its dot is taken as it is.
    OpcModule dotted(m_controller.get(), QStringLiteral("can0.m05."));
    QCOMPARE(dotted.address(), QStringLiteral("can0.m05"));
    QCOMPARE(dotted.channelNumber(), 16);
}

void TestOpcModule::unitConversions()
{
    OpcModule module(m_controller.get(), QStringLiteral("can0.m05"));
    // Server units until the operator chooses others: kV and microampere.
    QVERIFY(module.useControllerUnits());
    QCOMPARE(module.voltageUnit(0), QStringLiteral("kV"));
    QCOMPARE(module.currentUnit(0), micro);
    QVERIFY(tool({ "opc-set", "can0.m05.ch07.VMeas", "1.5" }));
    QVERIFY(tool({ "opc-set", "can0.m05.ch12.IMeas", "250" }));
    QCOMPARE(module.channelVoltageMeasure(7), 1.5f);
    QCOMPARE(module.channelCurrentMeasure(12), 250.0f);
    QCOMPARE(module.formatVoltageUnit(1.5), QStringLiteral("1.5 kV"));

    module.setVoltageUnit(QStringLiteral("V"));
    module.setCurrentUnit(QStringLiteral("mA"));
    QVERIFY(!module.useControllerUnits());
    QCOMPARE(module.voltageUnit(0), QStringLiteral("V"));
    QCOMPARE(module.channelVoltageMeasure(7), 1500.0f);
    QCOMPARE(module.channelCurrentMeasure(12), 0.25f);
    // The nominals are converted too: 3 kV reads 3000 V and 3000 µA reads 3 mA.
    QCOMPARE(module.channelVoltageNominal(0), 3000.0f);
    QCOMPARE(module.channelCurrentNominal(0), 3.0f);

    module.setChannelCurrentSet(7, 0.25f);
    module.setChannelVoltageSet(12, 1200.0f);
    QCOMPARE(journal(), QStringList({ "can0.m05.ch07.ISet = 250", "can0.m05.ch12.VSet = 1.2" }));
    QCOMPARE(module.channelCurrentSet(7), 0.25f);
    QCOMPARE(module.channelVoltageSet(12), 1200.0f);
    module.setAllChannelsVoltageSet(600.0f);
    QCOMPARE(journal().last(), QStringLiteral("can0.m05.VSetAllChannels = 0.6"));

    // Clearing only the voltage unit makes useControllerUnits true again, and voltage reads return
    // in kV.
    module.setVoltageUnit(QString());
    QVERIFY(module.useControllerUnits());
    QCOMPARE(module.channelVoltageMeasure(7), 1.5f);
    // Releases the pinned measurements so later tests see the simulator's own values again.
    QVERIFY(tool({ "opc-release", "can0.m05.ch07.VMeas" }));
    QVERIFY(tool({ "opc-release", "can0.m05.ch12.IMeas" }));
}

void TestOpcModule::serverCurrentUnit_data()
{
    QTest::addColumn<QByteArray>("crateFile");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<float>("nominalInMilliampere");
    QTest::addColumn<int>("precision");
    QTest::newRow("micro sign, Latin-1") << oneModule("latin1", micro) << micro << 3.0f << 3;
    QTest::newRow("micro sign, UTF-8") << oneModule("utf8", micro) << micro << 3.0f << 3;
    QTest::newRow("uA") << oneModule("latin1", QStringLiteral("uA")) << micro << 3.0f << 3;
    QTest::newRow("nA") << oneModule("latin1", QStringLiteral("nA")) << QStringLiteral("nA") << 3.0f << 3;
    QTest::newRow("A") << oneModule("latin1", QStringLiteral("A")) << QStringLiteral("A") << 3.0f << 6;
}

// Drops the shared controller and reads a one-module crate started for this row alone. The micro
// sign arrives intact whether the server encodes it as Latin-1 or UTF-8. Ampere gets precision 6,
// while the smaller units get 3.
void TestOpcModule::serverCurrentUnit()
{
    QFETCH(QByteArray, crateFile);
    QFETCH(QString, shown);
    QFETCH(float, nominalInMilliampere);
    QFETCH(int, precision);
    m_controller.reset();
    SimulatedCrate crate(crateFile);
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    OpcController controller(100);
    OpcModule module(&controller, QStringLiteral("can2.m01"));
    QCOMPARE(module.currentUnit(0), shown);
    QCOMPARE(module.currentPrecision(), precision);
    module.setCurrentUnit(QStringLiteral("mA"));
    QCOMPARE(module.channelCurrentNominal(1), nominalInMilliampere);
}

// Alarm values are decimal, and when several bits are set one message wins. 33 (0x21) gives Supply
// rather than Current Trip (1). 144 (0x90) gives Safety Loop rather than Inhibit. 129 (0x81) gives
// Inhibit rather than Current Trip. 12 (0xC) gives Current Limit rather than Voltage Limit (8).
// Bit 1 alone, zero, and a failed read each give no text.
void TestOpcModule::alarmMessage_data()
{
    QTest::addColumn<QString>("alarm");
    QTest::addColumn<QString>("text");
    QTest::newRow("supply before trip") << QStringLiteral("33") << QStringLiteral("Supply");       // 0x21
    QTest::newRow("temperature") << QStringLiteral("64") << QStringLiteral("Overtemperature");
    QTest::newRow("safety loop before inhibit") << QStringLiteral("144") << QStringLiteral("Safety Loop");
    QTest::newRow("inhibit before trip") << QStringLiteral("129") << QStringLiteral("Inhibit");
    QTest::newRow("trip") << QStringLiteral("1") << QStringLiteral("Current Trip");
    QTest::newRow("current limit") << QStringLiteral("12") << QStringLiteral("Current Limit");
    QTest::newRow("voltage limit") << QStringLiteral("8") << QStringLiteral("Voltage Limit");
    QTest::newRow("bit 1 alone") << QStringLiteral("2") << QString();
    QTest::newRow("none") << QStringLiteral("0") << QString();
    QTest::newRow("item fails") << QString() << QString();
}

void TestOpcModule::alarmMessage()
{
    QFETCH(QString, alarm);
    QFETCH(QString, text);
    OpcModule module(m_controller.get(), QStringLiteral("can0.m05"));
    const QString item = QStringLiteral("can0.m05.AlarmInformation");
    // An empty alarm column means "make the item fail" rather than "set a value".
    if (alarm.isEmpty())
        QVERIFY(tool({ "opc-fail", item, "on" }));
    else
        QVERIFY(tool({ "opc-set", item, alarm }));
    const QString message = module.alarmMessage();
    // The item is restored before the comparison, so a failing QCOMPARE cannot leave it pinned or
    // failing in the shared simulator.
    if (alarm.isEmpty())
        QVERIFY(tool({ "opc-fail", item, "off" }));
    else
        QVERIFY(tool({ "opc-release", item }));
    QCOMPARE(message, text);
}

// Emcy starts at 1, so channel 0 is already in emergency off. setChannelEmergencyOff(2) reads the
// mask and ORs in bit 2, making one write of 1|4 = 5. Each channel's control word shows its own
// Emcy bit as 0x20.
void TestOpcModule::maskItemsAreReadModifyWritten()
{
    OpcModule module(m_controller.get(), QStringLiteral("can0.m05"));
    QVERIFY(tool({ "opc-set", "can0.m05.Emcy", "1" }));
    QVERIFY(tool({ "opc-clear-journal" }));
    module.setChannelEmergencyOff(2);
    QCOMPARE(journal(), QStringList({ "can0.m05.Emcy = 5" }));
    QCOMPARE(module.channelControl(2) & 0x20, 0x20u);
    QCOMPARE(module.channelControl(0) & 0x20, 0x20u);
    QCOMPARE(module.channelControl(1) & 0x20, 0u);
    module.clearChannelEmergencyOff(0);
    module.clearSelectedChannelsEmergencyOff(0xFFFFFFFF);
    QCOMPARE(m_controller->getUnsignedLong(QStringLiteral("can0.m05.Emcy")), 0u);

    // On masks add up: channel 3 (0x8) plus 0x0101 gives 0x0109. Switching off channel 8 (0x100)
    // and mask 0x0001 leaves 0x0008. Channel 3's control word then shows its On bit as 0x08.
    module.setChannelOn(3);
    module.setSelectedChannelsOn(0x0101);
    QCOMPARE(m_controller->getUnsignedLong(QStringLiteral("can0.m05.On")), 0x0109u);
    QCOMPARE(module.channelControl(3), 0x08u);
    module.setChannelOff(8);
    module.setSelectedChannelsOff(0x0001);
    QCOMPARE(m_controller->getUnsignedLong(QStringLiteral("can0.m05.On")), 0x0008u);
    module.setSelectedChannelsOff(0xFFFFFFFF);
    QCOMPARE(module.channelControl(3), 0u);
}

// can0.m06 is the TXH01 load module. Its masks work the same way: on 0x03 then off 0x01 leaves
// 0x02, and emergency off 0x06 then clearing 0x02 leaves 0x04.
void TestOpcModule::loadModuleSwitchesByMaskAndMeasures()
{
    OpcModule module(m_controller.get(), QStringLiteral("can0.m06"));
    QCOMPARE(module.deviceClass(), int(OpcModule::DeviceClassLoad));
    QCOMPARE(module.firmwareName(), QStringLiteral("TXH01"));
    QCOMPARE(module.capabilities(), BaseModule::MeasurementSwitches | BaseModule::VariableGroups);
    module.setSelectedChannelsOn(0x03);
    module.setSelectedChannelsOff(0x01);
    QCOMPARE(m_controller->getUnsignedLong(QStringLiteral("can0.m06.On")), 0x02u);
    module.setSelectedChannelsOff(0xFFFFFFFF);
    QCOMPARE(m_controller->getUnsignedLong(QStringLiteral("can0.m06.On")), 0u);
    module.setSelectedChannelsEmergencyOff(0x06);
    module.clearSelectedChannelsEmergencyOff(0x02);
    QCOMPARE(m_controller->getUnsignedLong(QStringLiteral("can0.m06.Emcy")), 0x04u);
    module.clearSelectedChannelsEmergencyOff(0xFFFFFFFF);

    // Of these calls, only enabling both measurements on channel 3 writes anything, and it writes
    // two items. Channel 8, set values and doClear write nothing on this module. Channel 3's
    // control word then reads 0x06.
    QVERIFY(tool({ "opc-clear-journal" }));
    module.setChannelBothMeasurementsEnabled(3, true);
    module.setChannelExternalMeasurementEnabled(8, true);    // no channel 8
    module.setChannelVoltageSet(3, 100.0f);                  // a load module has no set values
    module.setAllChannelsVoltageSet(100.0f);
    module.doClear();
    QCOMPARE(journal(), QStringList({ "can0.m06.ch03.setExternalMeas = 1", "can0.m06.ch03.setRipple = 1" }));
    QCOMPARE(module.channelControl(3), 0x06u);
    QCOMPARE(module.channelVoltageSet(3), 0.0f);
    QCOMPARE(module.eventChannelStatus(), 0u);

    // Other classes leave the measurement switches alone.
    OpcModule ordinary(m_controller.get(), QStringLiteral("can0.m05"));
    QVERIFY(tool({ "opc-clear-journal" }));
    ordinary.setChannelBothMeasurementsEnabled(3, true);
    QCOMPARE(journal(), QStringList());
}

// A channel is written to GroupNumber, then GroupVariable is written. Its upper 16 bits are the
// channel's bit (channel 3 gives 0x8). Its low 12 bits hold the delay: 100 is 0x064, 4095 is
// 0xFFF, and 0x1005 is masked to 0x005. The nibble above the delay depends on the action and is
// zero, together with the delay, for Ignore.
void TestOpcModule::delayedTrip_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("delay");
    QTest::addColumn<quint32>("variable");
    QTest::addColumn<int>("time");
    QTest::addColumn<bool>("rampDown");
    QTest::newRow("ramp down") << 3 << 1 << 100 << ((0x8u << 16) | 0xD064u) << 100 << true;
    QTest::newRow("switch off") << 0 << 2 << 4095 << ((0x1u << 16) | 0xEFFFu) << 4095 << false;
    QTest::newRow("module off, delay masked") << 5 << 3 << 0x1005 << ((0x20u << 16) | 0xF005u) << 5 << false;
    QTest::newRow("ignore") << 2 << 0 << 100 << (0x4u << 16) << -1 << false;
}

void TestOpcModule::delayedTrip()
{
    QFETCH(int, channel);
    QFETCH(int, action);
    QFETCH(int, delay);
    QFETCH(quint32, variable);
    QFETCH(int, time);
    QFETCH(bool, rampDown);
    OpcModule module(m_controller.get(), QStringLiteral("can0.m05"));
    module.setChannelDelayedTripAction(channel, BaseModule::OutputSupervisionAction(action), delay);
    QCOMPARE(journal(), QStringList({ QStringLiteral("can0.m05.GroupNumber = %1").arg(channel),
                                      QStringLiteral("can0.m05.GroupVariable = %1").arg(variable) }));
    // The written word is read back: the delay, or -1 when the action is Ignore; ramp down only
    // for action 1; and the member list as the upper half.
    QCOMPARE(module.channelDelayedTripTime(channel), time);
    QCOMPARE(module.channelDelayedTripEnabled(channel), time >= 0);
    QCOMPARE(module.channelDelayedTripRampDown(channel), rampDown);
    QCOMPARE(module.flexGroupMemberList(channel), variable >> 16);
}

// Bit 0 of the argument drives setR1 and bit 1 drives setR2. Both items are written every time, R1
// first. 4 has neither low bit set, so both are written as 0.
void TestOpcModule::resistor_data()
{
    QTest::addColumn<int>("resistor");
    QTest::addColumn<QStringList>("written");
    QTest::newRow("0") << 0 << QStringList({ "can0.m06.setR1 = 0", "can0.m06.setR2 = 0" });
    QTest::newRow("1") << 1 << QStringList({ "can0.m06.setR1 = 1", "can0.m06.setR2 = 0" });
    QTest::newRow("2") << 2 << QStringList({ "can0.m06.setR1 = 0", "can0.m06.setR2 = 1" });
    QTest::newRow("3") << 3 << QStringList({ "can0.m06.setR1 = 1", "can0.m06.setR2 = 1" });
    QTest::newRow("4") << 4 << QStringList({ "can0.m06.setR1 = 0", "can0.m06.setR2 = 0" });
}

void TestOpcModule::resistor()
{
    QFETCH(int, resistor);
    QFETCH(QStringList, written);
    OpcModule module(m_controller.get(), QStringLiteral("can0.m06"));
    module.setResistor(resistor);
    QCOMPARE(journal(), written);
}

// -1, 16, 32 and 40 all lie outside the 16 channels. On is pinned to 1 first, so a mask write
// caused by an out-of-range setChannelOff would change it; checking that it is still 1 catches
// that.
void TestOpcModule::channelsOutsideTheModule()
{
    OpcModule module(m_controller.get(), QStringLiteral("can0.m05"));
    QVERIFY(tool({ "opc-set", "can0.m05.On", "1" }));
    QVERIFY(tool({ "opc-clear-journal" }));
    for (int channel : { -1, 16, 32, 40 }) {
        module.setChannelOn(channel);
        module.setChannelOff(channel);
        module.setChannelEmergencyOff(channel);
        module.setChannelVoltageSet(channel, 1.0f);
        module.setChannelCurrentSet(channel, 1.0f);
        module.setChannelEventMask(channel, 0xFFFF);
        module.setChannelDelayedTripAction(channel, BaseModule::ShutDownChannel, 10);
        QCOMPARE(module.channelControl(channel), 0u);
        QCOMPARE(module.channelStatus(channel), 0u);
        QCOMPARE(module.channelVoltageMeasure(channel), 0.0f);
        QCOMPARE(module.channelDelayedTripTime(channel), -1);
    }
    QCOMPARE(journal(), QStringList());
    QCOMPARE(m_controller->getUnsignedLong(QStringLiteral("can0.m05.On")), 1u);
    // Restores On for later tests.
    QVERIFY(tool({ "opc-set", "can0.m05.On", "0" }));
}

// Sets 0.3 kV (300 V), switches the channel on, then polls every 50 ms for up to 10 s until the
// reading is within 1 V. At 20 % of 3 kV, which is 600 V/s, the ramp takes about half a second.
void TestOpcModule::channelsRampAndCratePower()
{
    OpcModule module(m_controller.get(), QStringLiteral("can0.m05"));
    OpcCrate crate(m_controller.get(), QStringLiteral("can0.cr07"));
    module.setVoltageRampSpeed(20.0f);   // % of 3 kV per second
    module.setChannelVoltageSet(4, 0.3f);
    module.setChannelOn(4);
    QCOMPARE(module.channelStatus(4) & 0x08, 0x08u);
    const QDeadlineTimer deadline(10000);
    float measured = 0;
    while (!deadline.hasExpired()) {
        measured = module.channelVoltageMeasure(4);
        if (qAbs(measured - 0.3f) < 0.001f)
            break;
        QThread::msleep(50);
    }
    QVERIFY2(qAbs(measured - 0.3f) < 0.001f, qPrintable(QString::number(measured)));
    // 300 V over the 10 MOhm load: 30 microampere.
    QVERIFY(qAbs(module.channelCurrentMeasure(4) - 30.0f) < 0.1f);

    // With the crate off, the module reads as disconnected, with zero values, while the crate
    // itself stays alive.
    crate.setPowerOn(false);
    QVERIFY(!crate.powerOn());
    QVERIFY(!module.connected());
    QCOMPARE(module.channelVoltageMeasure(4), 0.0f);
    QCOMPARE(module.serialNumber(), 0);
    QVERIFY(crate.alive());             // the crate controller stays reachable

    // After power returns, channel 4 is off again, and the journal shows that switching the crate
    // was done by writing can0.cr07.On.
    crate.setPowerOn(true);
    QVERIFY(crate.powerOn());
    QVERIFY(module.connected());
    // The module restarts with its channels off.
    QCOMPARE(module.channelControl(4) & 0x08, 0u);
    QVERIFY(journal().contains(QStringLiteral("can0.cr07.On = 0")));
}

// A module whose crate is off when the object is made answers neither its
// units nor its class: they are not guessed, and are read when it answers.
// Its reads (texts too) count as failed; a module of another crate reads on.
void TestOpcModule::moduleMetWhileItsCrateIsOff()
{
    OpcCrate crate(m_controller.get(), QStringLiteral("can0.cr07"));
    crate.setPowerOn(false);
    OpcModule module(m_controller.get(), QStringLiteral("can0.m05"));
    OpcModule loadModule(m_controller.get(), QStringLiteral("can0.m06"));
    OpcModule other(m_controller.get(), QStringLiteral("can1.m01"));
    // Compares the module's failed-read count before and after one read. The count is kept per
    // module object.
    const auto fails = [](OpcModule &target, const std::function<void()> &read) {
        const quint64 before = target.failedReads();
        read();
        return target.failedReads() != before;
    };
    QVERIFY(!module.connected());
    // The channel count is still known while the crate is off.
    QCOMPARE(module.channelNumber(), 16);
    QVERIFY(fails(module, [&module] { module.serialNumber(); }));
    QVERIFY(fails(module, [&module] { module.firmwareName(); }));
    QVERIFY(fails(module, [&module] { module.channelVoltageMeasure(3); }));
    QVERIFY(!fails(other, [&other] { other.serialNumber(); other.channelVoltageMeasure(3); }));
    QCOMPARE(other.serialNumber(), 510101);

    crate.setPowerOn(true);
    // QTRY_VERIFY keeps retrying, since the module may not answer at once after power returns.
    // Units and class are read then.
    QTRY_VERIFY(module.connected());
    QCOMPARE(module.voltageUnit(0), QStringLiteral("kV"));
    QCOMPARE(module.currentUnit(0), micro);
    QCOMPARE(module.deviceClass(), 20);
    // The load module, also made while its crate was off, now reads class 90.
    QVERIFY(loadModule.connected());
    QCOMPARE(loadModule.deviceClass(), 90);
    QVERIFY(!fails(module, [&module] { module.serialNumber(); module.channelVoltageMeasure(3); }));
}

// The crate list item is one semicolon-separated string. A crate address given with a trailing dot
// is accepted, as module addresses are.
void TestOpcModule::crateItems()
{
    bool ok = false;
    QCOMPARE(m_controller->getString(QLatin1String(OpcCrate::CrateListItem), &ok),
             QByteArray("can0.cr07;can1.cr03;can1.cr05"));
    QVERIFY(ok);
    OpcCrate crate(m_controller.get(), QStringLiteral("can1.cr03."));
    QCOMPARE(crate.serialNumber(), 3);
    QCOMPARE(crate.firmwareRelease(), QStringLiteral("3.0.9"));
    QVERIFY(crate.powerOn());
    QVERIFY(crate.supply5V() > 4.9f);
    QVERIFY(crate.supply24V() > 23.0f);
    QCOMPARE(crate.bitRate(), 125);
    QCOMPARE(crate.fanSpeed(), 0);
    QVERIFY(crate.acLinePower());
    crate.setFanSpeed(1500);            // the server has no fan speed
    QCOMPARE(journal(), QStringList());
}

QTEST_GUILESS_MAIN(TestOpcModule)
#include "tst_opcmodule.moc"
