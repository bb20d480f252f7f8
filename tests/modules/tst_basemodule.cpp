/*
 * Tests the hardware-independent part of BaseModule: turning device classes into firmware names
 * and back, the capability flags a firmware name carries, choosing current and voltage units, and
 * formatting a value with its unit. Each data function fills the columns that its test slot of the
 * same name reads with QFETCH. Every test builds its own IdleModule, so no state passes from one
 * row or test to the next.
 */
#include "basemodule.h"

#include <QtTest>

// BaseModule with every hardware operation answering nothing: only the
// identity, unit and formatting logic of the base class is under test. The
// optional calls are BaseModule's own.
class IdleModule : public BaseModule
{
public:
    bool connected() override { return false; }
    int serialNumber() override { return 0; }
    QString firmwareRelease() override { return {}; }
    QString address() override { return {}; }
    int channelNumber() override { return 0; }
    float temperature(int) override { return 0; }
    float temperature() override { return 0; }
    float supplyP5() override { return 0; }
    float supplyP12() override { return 0; }
    quint32 adcSamplesPerSecond() override { return 0; }
    float voltageLimit() override { return 0; }
    float currentLimit() override { return 0; }
    float voltageRampSpeed() override { return 0; }
    void setVoltageRampSpeed(float) override {}
    float currentRampSpeed() override { return 0; }
    void setCurrentRampSpeed(float) override {}
    quint32 status() override { return 0; }
    quint32 eventStatus() override { return 0; }
    void setControl(quint32) override {}
    void doClear() override {}
    void setKillEnable(bool) override {}
    void setSelectedChannelsOn(quint32) override {}
    void setSelectedChannelsOff(quint32) override {}
    void setSelectedChannelsEmergencyOff(quint32) override {}
    void clearSelectedChannelsEmergencyOff(quint32) override {}
    void setAllChannelsVoltageSet(float) override {}
    void setAllChannelsCurrentSet(float) override {}
    quint32 channelStatus(int) override { return 0; }
    quint32 channelEventStatus(int) override { return 0; }
    void clearChannelEventStatus(int) override {}
    quint32 channelControl(int) override { return 0; }
    void setChannelOn(int) override {}
    void setChannelOff(int) override {}
    void setChannelEmergencyOff(int) override {}
    void clearChannelEmergencyOff(int) override {}
    float channelVoltageNominal(int) override { return 0; }
    float channelCurrentNominal(int) override { return 0; }
    float channelVoltageSet(int) override { return 0; }
    void setChannelVoltageSet(int, float) override {}
    float channelVoltageMeasure(int) override { return 0; }
    float channelCurrentSet(int) override { return 0; }
    void setChannelCurrentSet(int, float) override {}
    float channelCurrentMeasure(int) override { return 0; }
    float channelVoltageHardwareNominal(int) override { return 0; }
    float channelCurrentHardwareNominal(int) override { return 0; }

    // Writes m_deviceClass directly, without going through setDeviceClass, so a row can preset the
    // class that setFirmwareName falls back on.
    void storeDeviceClass(int deviceClass) { m_deviceClass = deviceClass; }
};

class TestBaseModule : public QObject
{
    Q_OBJECT

private slots:
    void firmwareNameFromDeviceClass_data();
    void firmwareNameFromDeviceClass();
    void firmwareNameIsSetOnce();
    void capabilitiesOfTheType_data();
    void capabilitiesOfTheType();
    void deviceClassFromFirmwareName_data();
    void deviceClassFromFirmwareName();
    void currentUnits_data();
    void currentUnits();
    void voltageUnits();
    void formatWithUnit_data();
    void formatWithUnit();
};

// The last two rows show where an unknown class's name comes from: with 7 stored and 99 passed,
// the name is "Device Class 7". So the text is built from the stored class, not from the argument.
// A zero argument with nothing stored leaves the name empty.
void TestBaseModule::firmwareNameFromDeviceClass_data()
{
    QTest::addColumn<int>("storedClass");
    QTest::addColumn<int>("argument");
    QTest::addColumn<QString>("name");
    QTest::newRow("TXJ01") << 0 << 20 << "TXJ01";
    QTest::newRow("TXJ02") << 0 << 29 << "TXJ02";
    QTest::newRow("TXH01") << 0 << 90 << "TXH01";
    QTest::newRow("TXG2") << 0 << 41 << "TXG2";
    QTest::newRow("zero leaves the name empty") << 0 << 0 << "";
    QTest::newRow("unknown class names the stored class") << 33 << 33 << "Device Class 33";
    QTest::newRow("stored class, not the argument") << 7 << 99 << "Device Class 7";
}

void TestBaseModule::firmwareNameFromDeviceClass()
{
    QFETCH(int, storedClass);
    QFETCH(int, argument);
    QFETCH(QString, name);
    IdleModule module;
    module.storeDeviceClass(storedClass);
    module.setFirmwareName(argument);
    QCOMPARE(module.firmwareName(), name);
}

// Once a name is set, a second call does not replace it: 20 gives "TXJ01", and the later 29, which
// alone would give "TXJ02", is ignored.
void TestBaseModule::firmwareNameIsSetOnce()
{
    IdleModule module;
    module.setFirmwareName(20);
    module.setFirmwareName(29);
    QCOMPARE(module.firmwareName(), QStringLiteral("TXJ01"));
}

// Capabilities follow from the firmware name given to setDeviceClass. TXJ02 carries two flags at
// once. TXJ01 and TXC02 are known names that carry none, and an unknown or empty name also carries
// none.
void TestBaseModule::capabilitiesOfTheType_data()
{
    QTest::addColumn<QString>("firmwareName");
    QTest::addColumn<BaseModule::Capabilities>("capabilities");
    QTest::newRow("TXH01, the load module") << "TXH01" << BaseModule::Capabilities(BaseModule::MeasurementSwitches);
    QTest::newRow("TXA05, bipolar") << "TXA05" << BaseModule::Capabilities(BaseModule::BipolarVoltage);
    QTest::newRow("TXJ02, 32-bit VME") << "TXJ02" << (BaseModule::VmeDecoder | BaseModule::WideAddressWindow);
    QTest::newRow("TXJ01") << "TXJ01" << BaseModule::Capabilities();
    QTest::newRow("TXC02") << "TXC02" << BaseModule::Capabilities();
    QTest::newRow("unknown type") << "XYZ" << BaseModule::Capabilities();
    QTest::newRow("not identified") << "" << BaseModule::Capabilities();
}

void TestBaseModule::capabilitiesOfTheType()
{
    QFETCH(QString, firmwareName);
    QFETCH(BaseModule::Capabilities, capabilities);
    IdleModule module;
    module.setDeviceClass(firmwareName);
    QCOMPARE(module.capabilities(), capabilities);
    // Checks has() against each single flag, so has() must agree with capabilities() bit by bit,
    // not only for the whole set.
    for (BaseModule::Capability capability : { BaseModule::MeasurementSwitches, BaseModule::BipolarVoltage,
                                               BaseModule::VmeDecoder, BaseModule::WideAddressWindow })
        QCOMPARE(module.has(capability), capabilities.testFlag(capability));
    // The base class reaches no record window.
    QCOMPARE(module.hexRecordWindow(), 0);
}

// Matching is exact: "txj01" differs only in case and still gives -1, as do unknown and empty
// names. Two names can share a class, as TXD02 and TXD03 both give 21.
void TestBaseModule::deviceClassFromFirmwareName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("deviceClass");
    QTest::newRow("TXJ01") << "TXJ01" << 20;
    QTest::newRow("TXJ02") << "TXJ02" << 29;
    QTest::newRow("TXD02") << "TXD02" << 21;
    QTest::newRow("TXD03 is an alias of class 21") << "TXD03" << 21;
    QTest::newRow("TXE003") << "TXE003" << 60;
    QTest::newRow("case matters") << "txj01" << -1;
    QTest::newRow("unknown") << "TXZ99" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestBaseModule::deviceClassFromFirmwareName()
{
    QFETCH(QString, name);
    QFETCH(int, deviceClass);
    IdleModule module;
    module.setDeviceClass(name);
    QCOMPARE(module.deviceClass(), deviceClass);
}

// The ASCII spelling "uA" and the micro-sign spelling both show as micro sign plus "A". Any unit
// not in the list, including an empty one, falls back to "A".
void TestBaseModule::currentUnits_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("shown");
    QTest::newRow("nA") << "nA" << "nA";
    QTest::newRow("uA") << "uA" << QString(QChar(0x00B5)) + "A";
    QTest::newRow("micro sign") << QString(QChar(0x00B5)) + "A" << QString(QChar(0x00B5)) + "A";
    QTest::newRow("mA") << "mA" << "mA";
    QTest::newRow("A") << "A" << "A";
    QTest::newRow("empty selects A") << "" << "A";
    QTest::newRow("unknown selects A") << "kA" << "A";
}

void TestBaseModule::currentUnits()
{
    QFETCH(QString, unit);
    QFETCH(QString, shown);
    IdleModule module;
    module.setCurrentUnit(unit);
    // The channel index does not change the answer: channels 0 and 5 get the same unit, so the
    // unit is held per module.
    QCOMPARE(module.currentUnit(0), shown);
    QCOMPARE(module.currentUnit(5), shown);
}

// Before any unit is set, the voltage unit is "V". "kV" is accepted, but "KV" differs in case, is
// not recognised and falls back to "V".
void TestBaseModule::voltageUnits()
{
    IdleModule module;
    QCOMPARE(module.voltageUnit(0), QStringLiteral("V"));
    module.setVoltageUnit("kV");
    QCOMPARE(module.voltageUnit(3), QStringLiteral("kV"));
    module.setVoltageUnit("KV");
    QCOMPARE(module.voltageUnit(0), QStringLiteral("V"));
}

// Precision is the count of decimals, and trailing zeros are kept: 12.34 becomes "12 kV" at 0,
// "12.3 kV" at 1 and "12.340 kV" at 3.
void TestBaseModule::formatWithUnit_data()
{
    QTest::addColumn<int>("precision");
    QTest::addColumn<QString>("text");
    QTest::newRow("one decimal") << 1 << "12.3 kV";
    QTest::newRow("no decimals") << 0 << "12 kV";
    QTest::newRow("three decimals") << 3 << "12.340 kV";
}

void TestBaseModule::formatWithUnit()
{
    QFETCH(int, precision);
    QFETCH(QString, text);
    // The expected texts use a point as decimal separator. Making the C locale the default keeps
    // that result the same on machines with another locale.
    QLocale::setDefault(QLocale::c());
    IdleModule module;
    module.setVoltageUnit("kV");
    module.setVoltagePrecision(precision);
    QCOMPARE(module.formatVoltageUnit(12.34), text);
}

QTEST_GUILESS_MAIN(TestBaseModule)
#include "tst_basemodule.moc"
