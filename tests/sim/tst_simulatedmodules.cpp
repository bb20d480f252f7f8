// The simulated modules driven cycle by cycle through the program's
// VmeModule, in process, on a clock the tests step: the physics that takes
// seconds on the wall clock takes no real time here.

#include "inprocesscrate.h"
#include "vmemodule.h"

#include <QtTest>

#include <cmath>

namespace {

// Channel status bits.
constexpr quint32 IsOn = 0x0008;
constexpr quint32 IsRamp = 0x0010;
constexpr quint32 IsEmergency = 0x0020;
constexpr quint32 IsConstantCurrent = 0x0040;
constexpr quint32 IsConstantVoltage = 0x0080;
constexpr quint32 IsInhibit = 0x1000;
constexpr quint32 IsTrip = 0x2000;
// Channel events.
constexpr quint32 EventOnToOff = 0x0008;
constexpr quint32 EventEndOfRamp = 0x0010;
constexpr quint32 EventEmergency = 0x0020;
constexpr quint32 EventInhibit = 0x1000;
constexpr quint32 EventTrip = 0x2000;
// Module status and control bits.
constexpr quint32 ModuleInStop = 0x0004;
constexpr quint32 ModuleNoSumError = 0x0100;
constexpr quint32 ModuleNoRamp = 0x0200;
constexpr quint32 ModuleEventActive = 0x0800;
constexpr quint32 ModuleKillEnable = 0x8000;
constexpr quint32 ControlStop = 0x0004;
constexpr quint32 ControlSaveSetValues = 0x8000;

// An S1 record with a correct checksum.
QByteArray record(quint16 address, const QByteArray &data)
{
    QByteArray bytes;
    bytes.append(char(data.size() + 3));
    bytes.append(char(address >> 8));
    bytes.append(char(address & 0xFF));
    bytes.append(data);
    unsigned sum = 0;
    for (char byte : bytes)
        sum += quint8(byte);
    bytes.append(char(0xFF - (sum & 0xFF)));
    return "S1" + bytes.toHex().toUpper();
}

// Stores the module's set values as the profile writer does and waits until it is done.
bool saveSetValues(InProcessCrate &crate, VmeModule &module)
{
    module.setControl(module.control() | ControlSaveSetValues);
    if (!(module.control() & ControlSaveSetValues))
        return false;
    return crate.stepUntil([&] { return !(module.control() & ControlSaveSetValues); }, 3) >= 0;
}

} // namespace

class TestSimulatedModules : public QObject
{
    Q_OBJECT

private slots:
    void channelRampsToItsSetVoltage_data();
    void channelRampsToItsSetVoltage();
    void currentTripWithKillEnable();
    void delayedTripActsAfterItsDelay_data();
    void delayedTripActsAfterItsDelay();
    void settingsRoundTripAtTheModulesOffsets_data();
    void settingsRoundTripAtTheModulesOffsets();
    void limitsAndBounds();
    void nominalValuesChangeOnlyInStop();
    void savedSetValuesSurvivePowerCycles();
    void faultsOfSetValuesStopAndSave();
    void allChannelRegistersActOnEveryChannel();
    void externalInhibitSwitchesOff();
    void newBaseAddressTakesEffectAtRestart();
    void firmwareRecordsInSpecialMode_data();
    void firmwareRecordsInSpecialMode();
};

void TestSimulatedModules::channelRampsToItsSetVoltage_data()
{
    QTest::addColumn<int>("base");
    QTest::addColumn<int>("channel");
    QTest::addColumn<float>("voltage");
    QTest::addColumn<double>("load");
    // 25 %/s of the nominal voltage: half a second for an eighth of it.
    QTest::newRow("16-bit layout") << 0x4000 << 3 << 375.0f << 10e6;
    QTest::newRow("32-bit layout") << 0xC000 << 17 << 500.0f << 20e6;
}

void TestSimulatedModules::channelRampsToItsSetVoltage()
{
    QFETCH(int, base);
    QFETCH(int, channel);
    QFETCH(float, voltage);
    QFETCH(double, load);
    InProcessCrate crate;
    QVERIFY2(crate.isValid(), qPrintable(crate.errorString()));
    VmeModule module(&crate, quint16(base));
    module.deviceClass();

    module.setVoltageRampSpeed(25);
    QCOMPARE(module.voltageRampSpeed(), 25.0f);
    module.setChannelVoltageSet(channel, voltage);
    QCOMPARE(module.channelVoltageSet(channel), voltage);
    module.setChannelOn(channel);
    const double rampStart = crate.now();
    QCOMPARE(module.channelControl(channel) & 0x8, 0x8u);
    QCOMPARE(module.channelStatus(channel) & (IsOn | IsRamp), IsOn | IsRamp);
    QCOMPARE(module.status() & ModuleNoRamp, 0u);

    QVERIFY(crate.stepUntil([&] { return !(module.channelStatus(channel) & IsRamp); }, 3) >= 0);
    const qint64 took = qRound64((crate.now() - rampStart) * 1000);
    QVERIFY2(took >= 400 && took <= 1500, qPrintable(QString::number(took)));
    QCOMPARE(module.channelStatus(channel) & (IsOn | IsConstantVoltage), IsOn | IsConstantVoltage);
    QVERIFY(std::fabs(module.channelVoltageMeasure(channel) - voltage) < 0.5f);
    const double milliamperes = voltage / load * 1000;
    QVERIFY(std::fabs(module.channelCurrentMeasure(channel) - milliamperes) < 0.01 * milliamperes);
    QVERIFY(module.channelEventStatus(channel) & EventEndOfRamp);
    QVERIFY(module.status() & ModuleNoRamp);
    // The other channels stayed where they were.
    QCOMPARE(module.channelStatus(channel + 1) & IsOn, 0u);
    QCOMPARE(module.channelVoltageMeasure(channel + 1), 0.0f);

    // Switching off raises the on-to-off event and ramps down.
    module.clearChannelEventStatus(channel);
    QCOMPARE(module.channelEventStatus(channel), 0u);
    module.setChannelOff(channel);
    QCOMPARE(module.channelStatus(channel) & (IsOn | IsRamp), IsRamp);
    QVERIFY(module.channelEventStatus(channel) & EventOnToOff);
    QVERIFY(crate.stepUntil([&] { return module.channelVoltageMeasure(channel) == 0.0f; }, 3) >= 0);
}

void TestSimulatedModules::currentTripWithKillEnable()
{
    InProcessCrate crate;
    QVERIFY2(crate.isValid(), qPrintable(crate.errorString()));
    VmeModule module(&crate, 0x4000);
    module.deviceClass();
    module.setVoltageRampSpeed(50);
    // 10 MOhm at 0.01 mA: the current set value is reached at 100 V.
    for (int channel : { 0, 1 }) {
        module.setChannelCurrentSet(channel, 0.01f);
        module.setChannelVoltageSet(channel, 300);
    }

    // Without kill enable the channel regulates the current and stays on.
    QVERIFY(!module.killEnable());
    module.setChannelOn(1);
    QVERIFY(crate.stepUntil([&] { return bool(module.channelStatus(1) & IsConstantCurrent); }, 2) >= 0);
    QVERIFY(module.channelStatus(1) & IsOn);
    QVERIFY(std::fabs(module.channelVoltageMeasure(1) - 100) < 1);
    module.setChannelOff(1);

    module.setKillEnable(true);
    QVERIFY(module.killEnable());
    QVERIFY(module.status() & ModuleKillEnable);
    module.setChannelOn(0);
    QVERIFY(crate.stepUntil([&] { return bool(module.channelStatus(0) & IsTrip); }, 2) >= 0);
    QCOMPARE(module.channelStatus(0) & (IsOn | IsRamp), 0u);
    QCOMPARE(module.channelVoltageMeasure(0), 0.0f);
    QVERIFY(module.channelEventStatus(0) & EventTrip);
    QCOMPARE(module.channelControl(0) & 0x8, 0u);
    QCOMPARE(module.status() & ModuleNoSumError, 0u);

    // Clearing all events clears the trip; doCLEAR itself reads back clear.
    module.doClear();
    QCOMPARE(module.channelEventStatus(0), 0u);
    QCOMPARE(module.channelStatus(0) & IsTrip, 0u);
    QCOMPARE(module.control() & 0x0040, 0u);
    QCOMPARE(module.control() & 0x0800, 0x0800u);
}

void TestSimulatedModules::delayedTripActsAfterItsDelay_data()
{
    QTest::addColumn<int>("base");
    QTest::addColumn<int>("channel");
    QTest::addColumn<float>("milliamperes");
    QTest::addColumn<quint32>("wideType");
    // Over-current from 100 V on: 500 V channel with 1 MOhm, 4000 V channel with 20 MOhm.
    // The 16-bit layout is programmed as the delayed trip; the 32-bit layout
    // keeps a timeout group's delay in bits 16-31.
    QTest::newRow("16-bit layout") << 0x8000 << 2 << 0.1f << quint32(0);
    QTest::newRow("32-bit layout") << 0xC000 << 5 << 0.005f << quint32(0x0190E000);
}

void TestSimulatedModules::delayedTripActsAfterItsDelay()
{
    QFETCH(int, base);
    QFETCH(int, channel);
    QFETCH(float, milliamperes);
    QFETCH(quint32, wideType);
    InProcessCrate crate;
    QVERIFY2(crate.isValid(), qPrintable(crate.errorString()));
    VmeModule module(&crate, quint16(base));
    module.deviceClass();
    module.setVoltageRampSpeed(100);
    module.setChannelCurrentSet(channel, milliamperes);
    module.setChannelVoltageSet(channel, 200);
    if (wideType) {
        module.setFlexGroup(channel, 1u << channel, wideType);
    } else {
        module.setChannelDelayedTripAction(channel, BaseModule::ShutDownChannel, 400);
        QVERIFY(module.channelDelayedTripEnabled(channel));
        QCOMPARE(module.channelDelayedTripTime(channel), 400);
    }
    module.setEventGroupMask(0xFFFFFFFF);

    module.setChannelOn(channel);
    QVERIFY(crate.stepUntil([&] { return bool(module.channelStatus(channel) & IsConstantCurrent); }, 2) >= 0);
    const double overCurrentStart = crate.now();
    QVERIFY(crate.stepUntil([&] { return bool(module.channelStatus(channel) & IsTrip); }, 2) >= 0);
    const qint64 after = qRound64((crate.now() - overCurrentStart) * 1000);
    QVERIFY2(after >= 300, qPrintable(QString::number(after)));
    // Shut down the channel: off at once, without a ramp.
    QCOMPARE(module.channelStatus(channel) & (IsOn | IsRamp), 0u);
    QCOMPARE(module.channelVoltageMeasure(channel), 0.0f);
    QCOMPARE(module.eventGroupStatus(), 1u << channel);
    QVERIFY(module.status() & ModuleEventActive);
    module.clearEventGroupStatus();
    QCOMPARE(module.eventGroupStatus(), 0u);
}

void TestSimulatedModules::settingsRoundTripAtTheModulesOffsets_data()
{
    QTest::addColumn<int>("base");
    QTest::addColumn<float>("voltageNominal");
    QTest::addColumn<float>("currentNominal");     // mA
    QTest::newRow("16-bit layout") << 0x4000 << 3000.0f << 3.0f;
    QTest::newRow("32-bit layout") << 0xC000 << 4000.0f << 2.0f;
}

// Every setting goes out and comes back through the program's module class: a
// register the simulator answers at another offset or width than the module
// uses shows up as a value that does not come back (the two layouts order the
// channel bounds differently, so distinct values catch a swap).
void TestSimulatedModules::settingsRoundTripAtTheModulesOffsets()
{
    QFETCH(int, base);
    QFETCH(float, voltageNominal);
    QFETCH(float, currentNominal);
    InProcessCrate crate;
    QVERIFY2(crate.isValid(), qPrintable(crate.errorString()));
    VmeModule module(&crate, quint16(base));
    module.deviceClass();

    module.setRestartTime(1234);
    module.setAdcSamplesPerSecond(50);
    module.setDigitalFilter(16);
    module.setVoltageRampSpeed(12.5f);
    module.setCurrentRampSpeed(25.0f);
    module.setEventMask(0x6000);
    module.setEventChannelMask(0x5);
    module.setEventGroupMask(0x30003);
    module.setFlexGroup(2, 0x4, 0xC00A);
    module.setChannelEventMask(1, 0x2000);
    module.setChannelVoltageInterlockMaxSet(1, 100);
    module.setChannelVoltageInterlockMinSet(1, 50);
    module.setChannelCurrentInterlockMaxSet(1, 0.5f);
    module.setChannelCurrentInterlockMinSet(1, 0.25f);

    QCOMPARE(module.restartTime(), 1234u);
    QCOMPARE(module.adcSamplesPerSecond(), 50u);
    QCOMPARE(module.digitalFilter(), 16u);
    QCOMPARE(module.voltageRampSpeed(), 12.5f);
    QCOMPARE(module.currentRampSpeed(), 25.0f);
    QCOMPARE(module.eventMask(), 0x6000u);
    QCOMPARE(module.eventChannelMask(), 0x5u);
    QCOMPARE(module.eventGroupMask(), 0x30003u);
    QCOMPARE(module.flexGroupMemberList(2), 0x4u);
    QCOMPARE(module.flexGroupType(2), 0xC00Au);
    QCOMPARE(module.channelEventMask(1), 0x2000u);
    QCOMPARE(module.channelVoltageInterlockMaxSet(1), 100.0f);
    QCOMPARE(module.channelVoltageInterlockMinSet(1), 50.0f);
    QVERIFY(std::fabs(module.channelCurrentInterlockMaxSet(1) - 0.5f) < 1e-5f);
    QVERIFY(std::fabs(module.channelCurrentInterlockMinSet(1) - 0.25f) < 1e-5f);
    // Neighbouring channels keep theirs.
    QCOMPARE(module.channelVoltageInterlockMaxSet(0), 0.0f);
    QCOMPARE(module.channelEventMask(2), 0u);

    QCOMPARE(module.channelVoltageNominal(1), voltageNominal);
    QVERIFY(std::fabs(module.channelCurrentNominal(1) - currentNominal) < 1e-5f);
    QCOMPARE(module.voltageLimit(), 100.0f);
    QCOMPARE(module.currentLimit(), 100.0f);
    // The supplies and the temperature are where the module reads them.
    QVERIFY(std::fabs(module.supplyP5() - 5) < 0.1f);
    QVERIFY(std::fabs(module.supplyP12() - 12) < 0.2f);
    QVERIFY(std::fabs(module.supplyN12() + 12) < 0.2f);
    QVERIFY(module.temperature() > 20 && module.temperature() < 50);
}

void TestSimulatedModules::limitsAndBounds()
{
    // A module whose hardware voltage limit stands at half the nominal voltage.
    InProcessCrate crate(R"({ "modules": [ { "baseAddress": "0x2000", "deviceClass": 20, "channelMask": "0x0003",
        "serialNumber": 7, "voltageNominal": 1000, "currentNominal": 0.001, "load": 1e6, "voltageLimit": 50,
        "voltageRampSpeed": 100 } ] })");
    QVERIFY2(crate.isValid(), qPrintable(crate.errorString()));
    VmeModule module(&crate, 0x2000);
    QCOMPARE(module.deviceClass(), 20);
    QCOMPARE(module.channelNumber(), 2);
    QCOMPARE(module.voltageLimit(), 50.0f);
    QCOMPARE(module.channelVoltageHardwareNominal(1), 1000.0f);
    QVERIFY(std::fabs(module.channelCurrentHardwareNominal(1) - 1) < 1e-5);   // mA

    module.setChannelVoltageSet(0, 600);
    QVERIFY(module.channelStatus(0) & 0x8000);          // isVLIM
    module.setChannelOn(0);
    QVERIFY(crate.stepUntil([&] { return !(module.channelStatus(0) & IsRamp); }, 3) >= 0);
    QVERIFY(std::fabs(module.channelVoltageMeasure(0) - 500) < 0.5f);
    QVERIFY(module.channelEventStatus(0) & 0x8000);     // EVLIM

    // The interlock output, enabled for voltage limits, fires for channel 0.
    module.SetModuleIlkOutControl(0x8000 | 0x0100);
    crate.step(0.02);
    QCOMPARE(module.GetModuleIlkOutStatus() & 0xC000, 0xC000u);
    QCOMPARE(module.GetModuleIlkOutCount(), 1u);
    QCOMPARE(module.GetModuleIlkOutLastTrigger(), 0x0100u);
    QCOMPARE(module.GetModuleIlkOutChnActualActive(), 0x1u);
    module.SetModuleIlkOutControl(0x4000);              // clear the registers, disable
    QCOMPARE(module.GetModuleIlkOutCount(), 0u);
    QCOMPARE(module.GetModuleIlkOutControl(), 0u);
    QCOMPARE(module.GetModuleIlkOutStatus() & 0xC000, 0u);

    // Symmetric voltage bounds lie around the set value; asymmetric ones are levels.
    module.setChannelVoltageSet(1, 100);
    module.setChannelVoltageInterlockMaxSet(1, 5);
    module.setChannelOn(1);
    QVERIFY(crate.stepUntil([&] { return !(module.channelStatus(1) & IsRamp); }, 3) >= 0);
    QCOMPARE(module.channelStatus(1) & 0x0800, 0u);     // isVBNDs
    module.setChannelControl(1, module.channelControl(1) | 0x0800);   // setAVBND
    module.setChannelVoltageInterlockMaxSet(1, 90);
    QVERIFY(module.channelStatus(1) & 0x0800);
    QVERIFY(module.channelEventStatus(1) & 0x0800);     // EVBNDs
    QCOMPARE(module.status() & ModuleNoSumError, 0u);
}

void TestSimulatedModules::nominalValuesChangeOnlyInStop()
{
    InProcessCrate crate;
    QVERIFY2(crate.isValid(), qPrintable(crate.errorString()));
    VmeModule module(&crate, 0x4000);
    module.deviceClass();

    // Outside Stop the write is ignored.
    module.setChannelVoltageNominal(0, 2500);
    QCOMPARE(module.channelVoltageNominal(0), 3000.0f);

    // A channel that is on keeps the module out of Stop.
    module.setVoltageRampSpeed(50);
    module.setChannelVoltageSet(5, 100);
    module.setChannelOn(5);
    QVERIFY(crate.stepUntil([&] { return !(module.channelStatus(5) & IsRamp); }, 2) >= 0);
    module.setControl(module.control() | ControlStop);
    crate.step(0.7);
    QCOMPARE(module.status() & ModuleInStop, 0u);
    module.setChannelOff(5);

    // Stop is reached a moment after the request once all channels are off.
    QVERIFY(crate.stepUntil([&] { return bool(module.status() & ModuleInStop); }, 3) >= 0);
    module.setChannelVoltageNominal(0, 2500);
    module.setChannelCurrentNominal(0, 2);      // mA
    QCOMPARE(module.channelVoltageNominal(0), 2500.0f);
    QVERIFY(std::fabs(module.channelCurrentNominal(0) - 2) < 1e-4);
    // Beyond the hardware's nominal value nothing changes.
    module.setChannelVoltageNominal(0, 3500);
    QCOMPARE(module.channelVoltageNominal(0), 2500.0f);

    module.setControl(module.control() & ~ControlStop);
    QCOMPARE(module.status() & ModuleInStop, 0u);
    module.setChannelVoltageNominal(0, 2000);
    QCOMPARE(module.channelVoltageNominal(0), 2500.0f);
}

void TestSimulatedModules::faultsOfSetValuesStopAndSave()
{
    InProcessCrate crate;
    QVERIFY2(crate.isValid(), qPrintable(crate.errorString()));
    VmeModule module(&crate, 0x4000);
    module.deviceClass();
    auto savedValues = [&crate] {
        QString dump;
        crate.control({ QStringLiteral("dump"), QStringLiteral("0x4000") }, &dump);
        return dump.contains(QStringLiteral("saved values: yes"));
    };

    // A channel that ignores its set values, bounds and nominal values.
    QVERIFY(crate.control({ QStringLiteral("refuse-set"), QStringLiteral("0x4000"), QStringLiteral("2"),
                            QStringLiteral("on") }));
    module.setChannelVoltageSet(2, 100);
    module.setChannelVoltageSet(3, 100);
    module.setChannelVoltageInterlockMaxSet(2, 50);
    QCOMPARE(module.channelVoltageSet(2), 0.0f);
    QCOMPARE(module.channelVoltageSet(3), 100.0f);
    QCOMPARE(module.channelVoltageInterlockMaxSet(2), 0.0f);

    // A module slower to reach Stop.
    QVERIFY(crate.control({ QStringLiteral("stop-delay"), QStringLiteral("0x4000"), QStringLiteral("2") }));
    module.setControl(module.control() | ControlStop);
    const double took = crate.stepUntil([&] { return bool(module.status() & ModuleInStop); }, 5);
    QVERIFY2(took >= 2.0 && took < 2.1, qPrintable(QString::number(took)));
    module.setChannelVoltageNominal(2, 2000);
    module.setChannelVoltageNominal(3, 2000);
    QCOMPARE(module.channelVoltageNominal(2), 3000.0f);
    QCOMPARE(module.channelVoltageNominal(3), 2000.0f);

    // DoSaveSetValues never taken: the bit does not read back, nothing is stored.
    QVERIFY(crate.control({ QStringLiteral("save-fault"), QStringLiteral("0x4000"), QStringLiteral("no-acknowledge") }));
    module.setControl(module.control() | ControlSaveSetValues);
    QCOMPARE(module.control() & ControlSaveSetValues, 0u);
    crate.step(1);
    QVERIFY(!savedValues());

    // Never done: the bit stays set until the fault is cleared, then the store completes.
    QVERIFY(crate.control({ QStringLiteral("save-fault"), QStringLiteral("0x4000"), QStringLiteral("no-completion") }));
    module.setControl(module.control() | ControlSaveSetValues);
    crate.step(10);
    QVERIFY(module.control() & ControlSaveSetValues);
    QVERIFY(!savedValues());
    QVERIFY(crate.control({ QStringLiteral("save-fault"), QStringLiteral("0x4000"), QStringLiteral("none") }));
    QVERIFY(crate.stepUntil([&] { return !(module.control() & ControlSaveSetValues); }, 1) >= 0);
    QVERIFY(savedValues());

    QVERIFY(crate.control({ QStringLiteral("power"), QStringLiteral("off") }));
    QVERIFY(crate.control({ QStringLiteral("power"), QStringLiteral("on") }));
    QCOMPARE(module.channelVoltageNominal(3), 2000.0f);
    QCOMPARE(module.channelVoltageSet(3), 100.0f);

    // Wrong arguments are refused.
    QVERIFY(!crate.control({ QStringLiteral("save-fault"), QStringLiteral("0x4000"), QStringLiteral("sometimes") }));
    QVERIFY(!crate.control({ QStringLiteral("stop-delay"), QStringLiteral("0x4000"), QStringLiteral("-1") }));
    QVERIFY(!crate.control({ QStringLiteral("refuse-set"), QStringLiteral("0x4000"), QStringLiteral("12"),
                             QStringLiteral("on") }));
}

void TestSimulatedModules::savedSetValuesSurvivePowerCycles()
{
    InProcessCrate crate;
    QVERIFY2(crate.isValid(), qPrintable(crate.errorString()));
    {
        VmeModule module(&crate, 0xC000);
        module.deviceClass();
        module.setChannelVoltageSet(4, 123);
        module.setEventMask(0x6000);
        module.setKillEnable(true);
        QVERIFY(saveSetValues(crate, module));
        module.setChannelVoltageSet(4, 456);
        module.setEventMask(0x0008);
        QCOMPARE(module.channelVoltageSet(4), 456.0f);

        QVERIFY(crate.control({ QStringLiteral("power"), QStringLiteral("off") }));
        QVERIFY(!module.connected());
        QVERIFY(crate.control({ QStringLiteral("power"), QStringLiteral("on") }));
        QVERIFY(module.connected());
        QCOMPARE(module.channelVoltageSet(4), 123.0f);
        QCOMPARE(module.eventMask(), 0x6000u);
        QVERIFY(module.killEnable());
        QCOMPARE(module.channelStatus(4) & IsOn, 0u);
    }
    // The memory is kept in the state folder: a new simulator finds it.
    crate.restart();
    VmeModule module(&crate, 0xC000);
    module.deviceClass();
    QCOMPARE(module.channelVoltageSet(4), 123.0f);
    VmeModule untouched(&crate, 0x4000);
    untouched.deviceClass();
    QCOMPARE(untouched.eventMask(), 0u);
}

void TestSimulatedModules::allChannelRegistersActOnEveryChannel()
{
    InProcessCrate crate;
    QVERIFY2(crate.isValid(), qPrintable(crate.errorString()));
    VmeModule module(&crate, 0xC000);
    module.deviceClass();
    module.setVoltageRampSpeed(100);
    module.setAllChannelsVoltageSet(40);
    module.setSelectedChannelsOn(0xFFFFFFFF);
    for (int channel = 0; channel < 24; ++channel) {
        QCOMPARE(module.channelVoltageSet(channel), 40.0f);
        QVERIFY(module.channelStatus(channel) & IsOn);
    }
    module.setSelectedChannelsEmergencyOff(0xFFFFFFFF);
    for (int channel = 0; channel < 24; ++channel) {
        QCOMPARE(module.channelStatus(channel) & (IsOn | IsEmergency), IsEmergency);
        QVERIFY(module.channelEventStatus(channel) & EventEmergency);
        QCOMPARE(module.channelVoltageMeasure(channel), 0.0f);
    }
    // Events of channels whose bits are in both masks make the module's event active.
    QCOMPARE(module.status() & ModuleEventActive, 0u);
    module.setChannelEventMask(7, EventEmergency);
    module.setEventChannelMask(1u << 7);
    QCOMPARE(module.eventChannelStatus(), 1u << 7);
    QVERIFY(module.status() & ModuleEventActive);

    // Ending the emergency off leaves the channels off.
    module.clearSelectedChannelsEmergencyOff(0xFFFFFFFF);
    crate.step(0.05);
    for (int channel = 0; channel < 24; ++channel)
        QCOMPARE(module.channelStatus(channel) & (IsOn | IsEmergency), 0u);
}

void TestSimulatedModules::externalInhibitSwitchesOff()
{
    InProcessCrate crate;
    QVERIFY2(crate.isValid(), qPrintable(crate.errorString()));
    VmeModule module(&crate, 0x4000);
    module.deviceClass();
    module.setVoltageRampSpeed(100);
    module.setChannelVoltageSet(4, 200);
    module.setChannelOn(4);
    QVERIFY(crate.stepUntil([&] { return !(module.channelStatus(4) & IsRamp); }, 2) >= 0);

    QVERIFY(crate.control({ QStringLiteral("inhibit"), QStringLiteral("0x4000"), QStringLiteral("4"), QStringLiteral("on") }));
    QCOMPARE(module.channelStatus(4) & (IsOn | IsInhibit), IsInhibit);
    QCOMPARE(module.channelVoltageMeasure(4), 0.0f);
    QVERIFY(module.channelEventStatus(4) & EventInhibit);
    // Switching on has no effect while the inhibit is there.
    module.setChannelOn(4);
    crate.step(0.05);
    QCOMPARE(module.channelStatus(4) & IsOn, 0u);
    QVERIFY(crate.control({ QStringLiteral("inhibit"), QStringLiteral("0x4000"), QStringLiteral("4"), QStringLiteral("off") }));
    QCOMPARE(module.channelStatus(4) & IsInhibit, 0u);

    // The trip command of the control tool trips a channel that is on.
    module.setChannelOn(4);
    QVERIFY(crate.stepUntil([&] { return bool(module.channelStatus(4) & IsOn); }, 2) >= 0);
    QVERIFY(crate.control({ QStringLiteral("trip"), QStringLiteral("0x4000"), QStringLiteral("4") }));
    QCOMPARE(module.channelStatus(4) & (IsOn | IsTrip), IsTrip);
}

void TestSimulatedModules::newBaseAddressTakesEffectAtRestart()
{
    InProcessCrate crate;
    QVERIFY2(crate.isValid(), qPrintable(crate.errorString()));
    VmeModule module(&crate, 0x8000);
    module.deviceClass();
    module.programBaseAddress(0x9000);
    QCOMPARE(module.verifyBaseAddress(), quint16(0x9000));
    QVERIFY(module.connected());     // still at its old address until it restarts

    QVERIFY(crate.control({ QStringLiteral("power"), QStringLiteral("off") }));
    QVERIFY(crate.control({ QStringLiteral("power"), QStringLiteral("on") }));
    QVERIFY(!module.connected());
    VmeModule moved(&crate, 0x9000);
    QCOMPARE(moved.deviceClass(), 20);
    QCOMPARE(moved.serialNumber(), 480245);
}

void TestSimulatedModules::firmwareRecordsInSpecialMode_data()
{
    QTest::addColumn<int>("base");
    QTest::newRow("16-bit layout") << 0x4000;
    QTest::newRow("32-bit layout") << 0xC000;
}

void TestSimulatedModules::firmwareRecordsInSpecialMode()
{
    QFETCH(int, base);
    InProcessCrate crate;
    QVERIFY2(crate.isValid(), qPrintable(crate.errorString()));
    VmeModule module(&crate, quint16(base));
    module.deviceClass();
    module.setChannelVoltageSet(0, 77);

    // A command written outside special mode is not kept for it.
    module.setSpecialControlCommand(6);
    module.setControl(0x0005);
    QVERIFY(crate.stepUntil([&] { return bool(module.status() & 0x0040); }, 2) >= 0);
    QCOMPARE(module.specialControlStatus(), 0x84u);
    QCOMPARE(module.specialControlCommand(), 0u);

    const QByteArray first = record(0x1000, QByteArray::fromHex("0102030405060708090A"));
    const QByteArray second = record(0x100A, QByteArray::fromHex("A1A2A3"));
    auto send = [&module](const QByteArray &line) {
        module.setSpecialControlCommand(1);
        if (module.specialControlStatus() != 0x81)
            return quint32(0);
        module.sendHexLine(line);
        return module.specialControlStatus();
    };

    // Write pass: the module waits for the first line at once; each good
    // record is taken, a damaged one and a record of an unknown type refused.
    module.setSpecialControlCommand(3);
    QCOMPARE(module.specialControlCommand(), 3u);
    QCOMPARE(module.specialControlStatus(), 0x81u);
    QCOMPARE(send(first), 0x84u);
    QByteArray damaged = second;
    damaged[damaged.size() - 1] = damaged.endsWith('0') ? '1' : '0';
    QCOMPARE(send(damaged), 0x92u);
    QByteArray unknownType = second;
    unknownType[1] = '4';
    QCOMPARE(send(unknownType), 0x92u);
    QCOMPARE(send(second), 0x84u);

    // Compare pass over what was written, by address and content.
    module.setSpecialControlCommand(5);
    QCOMPARE(module.specialControlStatus(), 0x81u);
    QCOMPARE(send(second), 0x84u);
    QCOMPARE(send(first), 0x84u);
    QCOMPARE(send(record(0x1000, QByteArray::fromHex("0102030405060708090B"))), 0x96u);
    QCOMPARE(send(record(0x100B, QByteArray::fromHex("A2A3A4"))), 0x96u);     // one byte was never written

    // Post flash burns the image under a status of its own; a command
    // written meanwhile is carried out when it is done.
    module.setSpecialControlCommand(6);
    QCOMPARE(module.specialControlStatus(), 0x88u);
    module.setSpecialControlCommand(4);
    QCOMPARE(module.specialControlCommand(), 4u);
    QVERIFY(crate.stepUntil([&] { return module.specialControlStatus() == 0x81; }, 10) >= 0);
    QCOMPARE(send(first), 0x84u);
    QCOMPARE(send(second), 0x84u);

    // The flash is kept over a power cycle; the data of other records is no part of it.
    QVERIFY(crate.control({ QStringLiteral("power"), QStringLiteral("off") }));
    QVERIFY(crate.control({ QStringLiteral("power"), QStringLiteral("on") }));
    QString shown;
    QVERIFY(crate.control({ QStringLiteral("flash-show"), QString::number(base) }, &shown));
    QVERIFY2(shown.contains(QLatin1String("13 bytes in 1 runs")), qPrintable(shown));
    QVERIFY2(shown.contains(QLatin1String("00001000: 01 02 03 04 05 06 07 08 09 0a a1 a2 a3")), qPrintable(shown));
    module.deviceClass();
    module.setChannelVoltageSet(0, 77);
    module.setControl(0x0005);
    QVERIFY(crate.stepUntil([&] { return bool(module.status() & 0x0040); }, 2) >= 0);
    module.setSpecialControlCommand(4);
    QCOMPARE(send(second), 0x84u);

    module.setSpecialControlCommand(7);
    module.setControl(0);
    QVERIFY(crate.stepUntil([&] { return !(module.status() & 0x0040); }, 2) >= 0);
    // The record window lay over channel 0, whose registers kept their values.
    QCOMPARE(module.channelVoltageSet(0), 77.0f);
}

QTEST_GUILESS_MAIN(TestSimulatedModules)

#include "tst_simulatedmodules.moc"
