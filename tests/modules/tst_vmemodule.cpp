/*
 * Exercises VmeModule against RecordingVmeController, a fake bus that keeps an image of 16-bit
 * words and logs every cycle with its kind, full address, address modifier and data. A test
 * presets registers relative to Base, makes one module call, and compares the logged reads and
 * writes with expected strings; readsText and writesText render them as hex offsets. Two layouts
 * are covered: class 20 has 16-bit registers and 12 channel blocks of 0x30 from 0x60, while class
 * 29 has 32-bit registers and 24 blocks of 0x40 from 0x100. Every 32-bit or float value travels as
 * two 16-bit cycles, high half first. Detection reads the word at 0x3C, with the class in the low
 * half and the channel word in the high half; Fixture runs it once and clears the log, so only the
 * cycles of the call under test remain. Register access is table driven through RegisterCase lists
 * whose rows carry an index, while the other slots cover detection, unit scaling,
 * read-modify-write, failures, flex groups and addressing.
 */
#include "recordingvmecontroller.h"
#include "vmemodule.h"

#include <QtTest>

#include <cstring>
#include <functional>

namespace {

using Cycle = RecordingVmeController::Cycle;

// Module base in A16 space; every expected offset in this file is relative to it unless a test
// passes another base to the text helpers.
constexpr quint16 Base = 0x4400;

// Reinterprets the float's bytes as a 32-bit integer through memcpy, so register images and float
// results are compared bit for bit rather than as nearly equal values.
quint32 floatBits(float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Write cycles as "offset=data" relative to the module base, e.g. "2b4=0000 2b6=0001".
QString writesText(const RecordingVmeController &controller, quint32 base = Base)
{
    QStringList parts;
    // Only Write cycles count. The offset is address minus base, so a test that moved the module
    // passes its own base, and base 0 shows the full address.
    for (const Cycle &cycle : controller.log()) {
        if (cycle.kind == Cycle::Write)
            parts << QStringLiteral("%1=%2").arg(cycle.address - base, 0, 16).arg(cycle.data, 4, 16, QLatin1Char('0'));
    }
    return parts.join(QLatin1Char(' '));
}

// Read cycles as offsets relative to the module base, e.g. "3c 3e".
QString readsText(const RecordingVmeController &controller, quint32 base = Base)
{
    QStringList parts;
    for (const Cycle &cycle : controller.log()) {
        if (cycle.kind == Cycle::Read)
            parts << QString::number(cycle.address - base, 16);
    }
    return parts.join(QLatin1Char(' '));
}

// Expected text for a value written at its width: "off=hi off+2=lo" or "off=word".
QString wordsText(quint32 offset, int width, quint32 value)
{
    // A 32-bit value splits into the high half at offset and the low half at offset + 2, so
    // wordsText(0x0C, 32, 0x4800) gives "c=0000 e=4800". Width 16 keeps only the low half, so
    // SetWord 0xABCD1234 at 0x02 expects "2=1234".
    if (width == 16)
        return QStringLiteral("%1=%2").arg(offset, 0, 16).arg(value & 0xFFFF, 4, 16, QLatin1Char('0'));
    return QStringLiteral("%1=%2 %3=%4")
        .arg(offset, 0, 16).arg(value >> 16, 4, 16, QLatin1Char('0'))
        .arg(offset + 2, 0, 16).arg(value & 0xFFFF, 4, 16, QLatin1Char('0'));
}

// Read offsets that a register of that width costs: one cycle for 16 bits, two for 32-bit and
// float registers, e.g. offsetsText(0x38, 32) gives "38 3a".
QString offsetsText(quint32 offset, int width)
{
    if (width == 16)
        return QString::number(offset, 16);
    return QStringLiteral("%1 %2").arg(offset, 0, 16).arg(offset + 2, 0, 16);
}

// A controller with one module of the given class at Base, already detected.
struct Fixture
{
    RecordingVmeController controller;
    VmeModule module;

    // Presets the identity word at 0x3C as channel word << 16 | class, e.g. class 20 with 0x0FFF
    // gives 0x0FFF0014. It then calls deviceClass() so detection (reads 3c 3e) happens here;
    // clearing the log afterwards means later checks see only the cycles the test caused.
    Fixture(int deviceClass, quint16 channelWord)
        : module(&controller, Base)
    {
        controller.preset32(Base + 0x3C, (quint32(channelWord) << 16) | quint32(deviceClass));
        module.deviceClass();
        controller.clearLog();
    }
};

// Class 20 reads the channel word as a bit mask and class 29 as a count, so 0x0FFF yields 12
// channels and 24 yields 24, the full layout of each.
quint16 fullChannelWord(int deviceClass)
{
    return deviceClass == 20 ? 0x0FFF : 24;
}

// Width of a float register is 32 for the bus; 'F' marks that the value is a float.
enum Kind { Word16 = 16, Word32 = 32, Float = 'F' };

// One register of the map: its class, offset and width, plus accessors wrapped as functions. The
// getter returns double so that 16-bit, 32-bit and float results share one type; a 32-bit word
// such as PresetWord is exact in a double.
struct RegisterCase
{
    const char *name;
    int deviceClass;
    quint32 offset;
    Kind kind;
    // Empty for read-only registers, so addRegisterRows adds no setter row for them; an empty get
    // likewise marks a write-only register.
    std::function<double(VmeModule &)> get;
    std::function<void(VmeModule &)> set;  // writes SetWord or SetFloat; may be empty
};

// Distinct halves make a swapped or truncated access visible: a 16-bit register holds only the low
// half 0xBEEF, a 32-bit one all of 0xCAFEBEEF.
constexpr quint32 PresetWord = 0xCAFEBEEF;
// Float presets and set values are exactly representable, so getters and setters are compared
// without tolerance.
constexpr float PresetFloat = 12.5f;
// Setters on 16-bit registers are expected to send only the low half 0x1234.
constexpr quint32 SetWord = 0xABCD1234;
constexpr float SetFloat = 7.25f;

// Wraps an expression over the module m in a captureless lambda, so the tables below can list
// accessors inline.
#define GETTER(expr) [](VmeModule &m) { return double(expr); }
#define SETTER(expr) [](VmeModule &m) { expr; }

// The module-level register map of both families, as the hardware defines it.
const QList<RegisterCase> &moduleRegisterCases()
{
    // Function-local static, so the row indices handed to QTest stay valid for the whole run.
    // Class 20 offsets step by 2 for 16-bit words and by 4 for 32-bit words and floats, while
    // class 29 uses 32-bit words throughout. The two temperature rows at 0x30 require
    // temperature() and temperature(0) to reach the same register, and the ilk-out rows exist only
    // for class 20.
    static const QList<RegisterCase> cases = {
        { "status", 20, 0x00, Word16, GETTER(m.status()), {} },
        { "control", 20, 0x02, Word16, GETTER(m.control()), SETTER(m.setControl(SetWord)) },
        { "event status", 20, 0x04, Word16, GETTER(m.eventStatus()), SETTER(m.setEventStatus(SetWord)) },
        { "event mask", 20, 0x06, Word16, GETTER(m.eventMask()), SETTER(m.setEventMask(SetWord)) },
        { "event channel status", 20, 0x08, Word16, GETTER(m.eventChannelStatus()), {} },
        { "event channel mask", 20, 0x0A, Word16, GETTER(m.eventChannelMask()), SETTER(m.setEventChannelMask(SetWord)) },
        { "event group status", 20, 0x0C, Word32, GETTER(m.eventGroupStatus()), {} },
        { "event group mask", 20, 0x10, Word32, GETTER(m.eventGroupMask()), SETTER(m.setEventGroupMask(SetWord)) },
        { "voltage ramp speed", 20, 0x14, Float, GETTER(m.voltageRampSpeed()), SETTER(m.setVoltageRampSpeed(SetFloat)) },
        { "current ramp speed", 20, 0x18, Float, GETTER(m.currentRampSpeed()), SETTER(m.setCurrentRampSpeed(SetFloat)) },
        { "voltage limit", 20, 0x1C, Float, GETTER(m.voltageLimit()), {} },
        { "current limit", 20, 0x20, Float, GETTER(m.currentLimit()), {} },
        { "supply +5", 20, 0x24, Float, GETTER(m.supplyP5()), {} },
        { "supply +12", 20, 0x28, Float, GETTER(m.supplyP12()), {} },
        { "supply -12", 20, 0x2C, Float, GETTER(m.supplyN12()), {} },
        { "temperature", 20, 0x30, Float, GETTER(m.temperature()), {} },
        { "temperature 0", 20, 0x30, Float, GETTER(m.temperature(0)), {} },
        { "serial number", 20, 0x34, Word32, GETTER(quint32(m.serialNumber())), {} },
        { "ilk-out status", 20, 0x40, Word16, GETTER(m.GetModuleIlkOutStatus()), {} },
        { "ilk-out control", 20, 0x42, Word16, GETTER(m.GetModuleIlkOutControl()), SETTER(m.SetModuleIlkOutControl(SetWord)) },
        { "ilk-out count", 20, 0x44, Word16, GETTER(m.GetModuleIlkOutCount()), {} },
        { "ilk-out last trigger", 20, 0x46, Word16, GETTER(m.GetModuleIlkOutLastTrigger()), {} },
        { "ilk-out actual active", 20, 0x48, Word16, GETTER(m.GetModuleIlkOutChnActualActive()), {} },
        { "ilk-out ever triggered", 20, 0x4A, Word16, GETTER(m.GetModuleIlkOutChnEverTriggered()), {} },
        { "restart time", 20, 0x50, Word16, GETTER(m.restartTime()), SETTER(m.setRestartTime(SetWord)) },
        { "adc samples", 20, 0x58, Word16, GETTER(m.adcSamplesPerSecond()), SETTER(m.setAdcSamplesPerSecond(SetWord)) },
        { "digital filter", 20, 0x5A, Word16, GETTER(m.digitalFilter()), SETTER(m.setDigitalFilter(SetWord)) },
        { "special status", 20, 0x3B0, Word16, GETTER(m.specialControlStatus()), {} },
        { "special command", 20, 0x3B2, Word16, GETTER(m.specialControlCommand()), SETTER(m.setSpecialControlCommand(SetWord)) },
        { "all channels voltage", 20, 0x2A0, Float, {}, SETTER(m.setAllChannelsVoltageSet(SetFloat)) },
        { "all channels current", 20, 0x2A4, Float, {}, SETTER(m.setAllChannelsCurrentSet(SetFloat)) },

        { "status", 29, 0x00, Word32, GETTER(m.status()), {} },
        { "event status", 29, 0x04, Word32, GETTER(m.eventStatus()), SETTER(m.setEventStatus(SetWord)) },
        { "event mask", 29, 0x08, Word32, GETTER(m.eventMask()), SETTER(m.setEventMask(SetWord)) },
        { "control", 29, 0x0C, Word32, GETTER(m.control()), SETTER(m.setControl(SetWord)) },
        { "event channel status", 29, 0x10, Word32, GETTER(m.eventChannelStatus()), {} },
        { "event channel mask", 29, 0x14, Word32, GETTER(m.eventChannelMask()), SETTER(m.setEventChannelMask(SetWord)) },
        { "event group status", 29, 0x18, Word32, GETTER(m.eventGroupStatus()), {} },
        { "event group mask", 29, 0x1C, Word32, GETTER(m.eventGroupMask()), SETTER(m.setEventGroupMask(SetWord)) },
        { "voltage ramp speed", 29, 0x20, Float, GETTER(m.voltageRampSpeed()), SETTER(m.setVoltageRampSpeed(SetFloat)) },
        { "current ramp speed", 29, 0x24, Float, GETTER(m.currentRampSpeed()), SETTER(m.setCurrentRampSpeed(SetFloat)) },
        { "voltage limit", 29, 0x28, Float, GETTER(m.voltageLimit()), {} },
        { "current limit", 29, 0x2C, Float, GETTER(m.currentLimit()), {} },
        { "serial number", 29, 0x30, Word32, GETTER(quint32(m.serialNumber())), {} },
        { "supply +5", 29, 0x40, Float, GETTER(m.supplyP5()), {} },
        { "supply +12", 29, 0x44, Float, GETTER(m.supplyP12()), {} },
        { "supply -12", 29, 0x48, Float, GETTER(m.supplyN12()), {} },
        { "temperature", 29, 0x4C, Float, GETTER(m.temperature(0)), {} },
        { "restart time", 29, 0x50, Word32, GETTER(m.restartTime()), SETTER(m.setRestartTime(SetWord)) },
        { "adc samples", 29, 0x54, Word32, GETTER(m.adcSamplesPerSecond()), SETTER(m.setAdcSamplesPerSecond(SetWord)) },
        { "digital filter", 29, 0x58, Word32, GETTER(m.digitalFilter()), SETTER(m.setDigitalFilter(SetWord)) },
        { "decoder release", 29, 0x7C, Word32, GETTER(m.decoderRelease()), {} },
        { "special status", 29, 0xAC, Word32, GETTER(m.specialControlStatus()), {} },
        { "special command", 29, 0xB0, Word32, GETTER(m.specialControlCommand()), SETTER(m.setSpecialControlCommand(SetWord)) },
        { "all channels voltage", 29, 0xD0, Float, {}, SETTER(m.setAllChannelsVoltageSet(SetFloat)) },
        { "all channels current", 29, 0xD4, Float, {}, SETTER(m.setAllChannelsCurrentSet(SetFloat)) },
    };
    return cases;
}

// The channel register blocks, tested on the last channel so that the block
// stride is checked too. Units are V and A: values pass unscaled.
const QList<RegisterCase> &channelRegisterCases()
{
    // Offsets here are relative to a channel block; the tests add the block of channel 11 or 23
    // before checking. Class 29 puts control after event mask and each interlock min right after
    // its max, unlike class 20.
    static const QList<RegisterCase> cases = {
        { "status", 20, 0x00, Word16, GETTER(m.channelStatus(11)), {} },
        { "control", 20, 0x02, Word16, GETTER(m.channelControl(11)), SETTER(m.setChannelControl(11, SetWord)) },
        { "event status", 20, 0x04, Word16, GETTER(m.channelEventStatus(11)), SETTER(m.setChannelEventStatus(11, SetWord)) },
        { "event mask", 20, 0x06, Word16, GETTER(m.channelEventMask(11)), SETTER(m.setChannelEventMask(11, SetWord)) },
        { "voltage set", 20, 0x08, Float, GETTER(m.channelVoltageSet(11)), SETTER(m.setChannelVoltageSet(11, SetFloat)) },
        { "current set", 20, 0x0C, Float, GETTER(m.channelCurrentSet(11)), SETTER(m.setChannelCurrentSet(11, SetFloat)) },
        { "voltage measure", 20, 0x10, Float, GETTER(m.channelVoltageMeasure(11)), {} },
        { "current measure", 20, 0x14, Float, GETTER(m.channelCurrentMeasure(11)), {} },
        { "voltage ilk max", 20, 0x18, Float, GETTER(m.channelVoltageInterlockMaxSet(11)), SETTER(m.setChannelVoltageInterlockMaxSet(11, SetFloat)) },
        { "current ilk max", 20, 0x1C, Float, GETTER(m.channelCurrentInterlockMaxSet(11)), SETTER(m.setChannelCurrentInterlockMaxSet(11, SetFloat)) },
        { "voltage nominal", 20, 0x20, Float, GETTER(m.channelVoltageNominal(11)), SETTER(m.setChannelVoltageNominal(11, SetFloat)) },
        { "current nominal", 20, 0x24, Float, GETTER(m.channelCurrentNominal(11)), SETTER(m.setChannelCurrentNominal(11, SetFloat)) },
        { "voltage ilk min", 20, 0x28, Float, GETTER(m.channelVoltageInterlockMinSet(11)), SETTER(m.setChannelVoltageInterlockMinSet(11, SetFloat)) },
        { "current ilk min", 20, 0x2C, Float, GETTER(m.channelCurrentInterlockMinSet(11)), SETTER(m.setChannelCurrentInterlockMinSet(11, SetFloat)) },

        { "status", 29, 0x00, Word32, GETTER(m.channelStatus(23)), {} },
        { "event status", 29, 0x04, Word32, GETTER(m.channelEventStatus(23)), SETTER(m.setChannelEventStatus(23, SetWord)) },
        { "event mask", 29, 0x08, Word32, GETTER(m.channelEventMask(23)), SETTER(m.setChannelEventMask(23, SetWord)) },
        { "control", 29, 0x0C, Word32, GETTER(m.channelControl(23)), SETTER(m.setChannelControl(23, SetWord)) },
        { "voltage set", 29, 0x10, Float, GETTER(m.channelVoltageSet(23)), SETTER(m.setChannelVoltageSet(23, SetFloat)) },
        { "current set", 29, 0x14, Float, GETTER(m.channelCurrentSet(23)), SETTER(m.setChannelCurrentSet(23, SetFloat)) },
        { "voltage measure", 29, 0x18, Float, GETTER(m.channelVoltageMeasure(23)), {} },
        { "current measure", 29, 0x1C, Float, GETTER(m.channelCurrentMeasure(23)), {} },
        { "voltage ilk max", 29, 0x20, Float, GETTER(m.channelVoltageInterlockMaxSet(23)), SETTER(m.setChannelVoltageInterlockMaxSet(23, SetFloat)) },
        { "voltage ilk min", 29, 0x24, Float, GETTER(m.channelVoltageInterlockMinSet(23)), SETTER(m.setChannelVoltageInterlockMinSet(23, SetFloat)) },
        { "current ilk max", 29, 0x28, Float, GETTER(m.channelCurrentInterlockMaxSet(23)), SETTER(m.setChannelCurrentInterlockMaxSet(23, SetFloat)) },
        { "current ilk min", 29, 0x2C, Float, GETTER(m.channelCurrentInterlockMinSet(23)), SETTER(m.setChannelCurrentInterlockMinSet(23, SetFloat)) },
        { "voltage nominal", 29, 0x30, Float, GETTER(m.channelVoltageNominal(23)), SETTER(m.setChannelVoltageNominal(23, SetFloat)) },
        { "current nominal", 29, 0x34, Float, GETTER(m.channelCurrentNominal(23)), SETTER(m.setChannelCurrentNominal(23, SetFloat)) },
    };
    return cases;
}

// Adds one row per case that has the accessor the test needs. The row carries only the index into
// the list, because the std::function members cannot travel through a QTest column. The same case
// name appears under both classes, so the class number is part of the row name.
void addRegisterRows(const QList<RegisterCase> &cases, bool setters)
{
    QTest::addColumn<int>("row");
    for (int i = 0; i < cases.size(); ++i) {
        const RegisterCase &c = cases.at(i);
        // Setter rows skip cases without set; getter rows skip cases without get.
        if (setters ? !c.set : !c.get)
            continue;
        QTest::addRow("class %d %s", c.deviceClass, c.name) << i;
    }
}

// Presets the register, calls the getter and checks value, addresses and order.
void checkGetter(const RegisterCase &c, quint32 offset)
{
    // Current unit A makes current registers pass unscaled, since the default unit is mA; voltages
    // already default to V.
    Fixture f(c.deviceClass, fullChannelWord(c.deviceClass));
    f.module.setCurrentUnit("A");
    if (c.kind == Word16)
        f.controller.preset16(Base + offset, quint16(PresetWord));
    else if (c.kind == Word32)
        f.controller.preset32(Base + offset, PresetWord);
    else
        f.controller.presetFloat(Base + offset, PresetFloat);

    // A float read through double converts back exactly, so PresetFloat compares equal.
    const double value = c.get(f.module);
    if (c.kind == Word16)
        QCOMPARE(quint32(value), PresetWord & 0xFFFF);
    else if (c.kind == Word32)
        QCOMPARE(quint32(value), PresetWord);
    else
        QCOMPARE(float(value), PresetFloat);
    // Reads must cover exactly the register's own offsets in order, with no writes, and every
    // logged cycle must use A16 user space.
    QCOMPARE(readsText(f.controller), offsetsText(offset, c.kind == Word16 ? 16 : 32));
    QCOMPARE(f.controller.writes().size(), 0);
    for (const Cycle &cycle : f.controller.log())
        QCOMPARE(cycle.addressModifier, VME_AM_A16_USER);
}

void checkSetter(const RegisterCase &c, quint32 offset)
{
    Fixture f(c.deviceClass, fullChannelWord(c.deviceClass));
    f.module.setCurrentUnit("A");
    // A setter must write its register directly: the expected text holds exactly its own words,
    // and any read would reveal a read-modify-write.
    c.set(f.module);
    // Float setters are checked by the IEEE bits of 7.25, split into high and low halves like any
    // 32-bit word.
    const quint32 value = c.kind == Float ? floatBits(SetFloat) : SetWord;
    QCOMPARE(writesText(f.controller), wordsText(offset, c.kind == Word16 ? 16 : 32, value));
    QCOMPARE(f.controller.reads().size(), 0);
}

// Filters the control words, as a derived module type may.
class ShadowedModule : public VmeModule
{
public:
    using VmeModule::VmeModule;
    // Answers the module control from memory, so read-modify-write helpers that go through this
    // virtual build on 0x1000 instead of a bus read.
    quint32 control() override { return 0x1000; }
    // Records the word instead of writing it, so setControl causes no bus write.
    void setControl(quint32 control) override { moduleControls << control; }
    // Every channel answers 0x0400 without bus access.
    quint32 channelControl(int) override { return 0x0400; }
    // Keeps channel and word in call order for readModifyWriteHonoursOverrides.
    void setChannelControl(int channel, quint32 control) override { channelControls << qMakePair(channel, control); }

    QList<quint32> moduleControls;
    QList<QPair<int, quint32>> channelControls;
};

} // namespace

// Slots are grouped by concern: detection, the register map, unit scaling, read-modify-write and
// failure handling, channel selection and flex groups, index bounds, firmware and address
// programming, and identity.
class TestVmeModule : public QObject
{
    Q_OBJECT

private slots:
    void recordingControllerImage();

    void firstCallOnlyDetects_data();
    void firstCallOnlyDetects();
    void undetectedModuleWritesNothing_data();
    void undetectedModuleWritesNothing();
    void channelCountFromChannelWord_data();
    void channelCountFromChannelWord();
    void nullControllerIsInert();
    void deviceClassDetectsOnlyOnVmeModule();

    void moduleRegisterGetters_data();
    void moduleRegisterGetters();
    void moduleRegisterSetters_data();
    void moduleRegisterSetters();
    void channelRegisterGetters_data();
    void channelRegisterGetters();
    void channelRegisterSetters_data();
    void channelRegisterSetters();
    void clearOperations_data();
    void clearOperations();

    void voltageScaling();
    void currentScaling_data();
    void currentScaling();
    void hardwareNominals_data();
    void hardwareNominals();

    void controlWordReadModifyWrite_data();
    void controlWordReadModifyWrite();
    void readModifyWriteHonoursOverrides();
    void readModifyWriteNeverBuildsOnAFailedRead_data();
    void readModifyWriteNeverBuildsOnAFailedRead();
    void failedWritesAreCounted_data();
    void failedWritesAreCounted();
    void selectedChannels_data();
    void selectedChannels();
    void flexGroups_data();
    void flexGroups();
    void delayedTrip_data();
    void delayedTrip();

    void interlockOutOnlyOnClass20();
    void outOfRangeIndices_data();
    void outOfRangeIndices();

    void sendHexLine_data();
    void sendHexLine();
    void programBaseAddress_data();
    void programBaseAddress();
    void verifyBaseAddress_data();
    void verifyBaseAddress();

    void connectedByVendorCode_data();
    void connectedByVendorCode();
    void addressText_data();
    void addressText();
    void firmwareRelease_data();
    void firmwareRelease();
    void identityWithoutBusAccess();
    void baseAddressMovesAllAccesses();
};

// Checks the fake itself: preset32 puts the high half at the lower address, a float preset stores
// its IEEE bits, and a read with a null status pointer is accepted.
void TestVmeModule::recordingControllerImage()
{
    RecordingVmeController controller;
    controller.preset32(0x100, 0x12345678);
    QCOMPARE(controller.value16(0x100), quint16(0x1234));
    QCOMPARE(controller.value16(0x102), quint16(0x5678));
    controller.presetFloat(0x200, 1500.0f);
    QCOMPARE(controller.value32(0x200), floatBits(1500.0f));
    QCOMPARE(controller.read16(0x102, VME_AM_A16_USER, nullptr), quint16(0x5678));
    int status = -1;
    // The write returns 0 and reports status 0; the custom modifier 0x2D is logged unchanged.
    QCOMPARE(controller.write16(0x10102, 0x2D, 0xBEEF, &status), 0);
    QCOMPARE(status, 0);
    // A16: the address wraps at 64 KiB, the log keeps the full address.
    QCOMPARE(controller.value16(0x0102), quint16(0xBEEF));
    const QList<Cycle> expected = { { Cycle::Read, 0x102, VME_AM_A16_USER, 0x5678 },
                                    { Cycle::Write, 0x10102, 0x2D, 0xBEEF } };
    QVERIFY(controller.log() == expected);

    // With logging off the read is not logged but is still counted, so readCount reaches 2 against
    // one logged read; clearLog resets both.
    controller.setLogEnabled(false);
    controller.read16(0x0, VME_AM_A16_USER, nullptr);
    QCOMPARE(controller.log().size(), 2);
    QCOMPARE(controller.readCount(), 2);
    controller.clearLog();
    QCOMPARE(controller.log().size(), 0);
    QCOMPARE(controller.readCount(), 0);
}

void TestVmeModule::firstCallOnlyDetects_data()
{
    QTest::addColumn<int>("deviceClass");
    QTest::addColumn<QString>("secondReads");
    QTest::newRow("class 20: one 16-bit cycle") << 20 << "0";
    QTest::newRow("class 29: two 16-bit cycles") << 29 << "0 2";
}

// A first call on an undetected module performs only detection and returns 0. The status register
// is read from the second call on: one cycle for class 20, two for class 29.
void TestVmeModule::firstCallOnlyDetects()
{
    QFETCH(int, deviceClass);
    QFETCH(QString, secondReads);
    RecordingVmeController controller;
    controller.preset32(Base + 0x3C, (quint32(fullChannelWord(deviceClass)) << 16) | quint32(deviceClass));
    if (deviceClass == 20)
        controller.preset16(Base + 0x00, 0x8400);
    else
        controller.preset32(Base + 0x00, 0x00008400);
    VmeModule module(&controller, Base);
    // -1 channels marks a module not yet detected; the constructor itself issues no cycle.
    QCOMPARE(module.channelNumber(), -1);

    QCOMPARE(module.status(), 0u);
    QCOMPARE(readsText(controller), QStringLiteral("3c 3e"));
    QCOMPARE(controller.writes().size(), 0);
    // The qualified BaseModule call returns the stored class without another detection.
    QCOMPARE(module.BaseModule::deviceClass(), deviceClass);

    controller.clearLog();
    QCOMPARE(module.status(), 0x8400u);
    QCOMPARE(readsText(controller), secondReads);
}

void TestVmeModule::undetectedModuleWritesNothing_data()
{
    QTest::addColumn<int>("deviceClass");
    QTest::addColumn<int>("operation");
    // Names are indexed by the same numbers as the switch in the test, so their order must follow
    // its cases.
    const char *names[] = { "setControl", "setKillEnable", "doClear", "setChannelOn", "setChannelOff",
                            "setSelectedChannelsOn mask", "setSelectedChannelsOn all",
                            "setChannelVoltageSet", "setFlexGroup", "setChannelDelayedTripAction",
                            "sendHexLine", "programBaseAddress", "clearEventStatus" };
    // Classes 20 and 29 are detected by the first call, while class 33 is read but given no
    // layout; either way the call must stop after the two detection reads.
    for (int deviceClass : { 20, 29, 33 }) {
        for (int op = 0; op < int(sizeof names / sizeof *names); ++op)
            QTest::addRow("class %d %s", deviceClass, names[op]) << deviceClass << op;
    }
}

// Before detection a setter must not reach the bus: a read-modify-write built
// on the 0 an undetected module answers would clear the other control bits.
void TestVmeModule::undetectedModuleWritesNothing()
{
    QFETCH(int, deviceClass);
    QFETCH(int, operation);
    RecordingVmeController controller;
    // Channel word 0x0FFF for every class; only the class varies.
    controller.preset32(Base + 0x3C, 0x0FFF0000u | quint32(deviceClass));
    controller.preset16(Base + 0x62, 0x0020);   // channel 0 in emergency off (class 20)
    VmeModule module(&controller, Base);
    switch (operation) {
    case 0: module.setControl(0x4000); break;
    case 1: module.setKillEnable(true); break;
    case 2: module.doClear(); break;
    case 3: module.setChannelOn(0); break;
    case 4: module.setChannelOff(0); break;
    case 5: module.setSelectedChannelsOn(0x3); break;
    case 6: module.setSelectedChannelsOn(0xFFFFFFFF); break;
    case 7: module.setChannelVoltageSet(0, 100.0f); break;
    case 8: module.setFlexGroup(0, 1, 0xC000); break;
    case 9: module.setChannelDelayedTripAction(0, BaseModule::RampDownChannel, 10); break;
    case 10: module.sendHexLine("S00600004844521B"); break;
    case 11: module.programBaseAddress(0x1000); break;
    case 12: module.clearEventStatus(); break;
    }
    QCOMPARE(writesText(controller), QString());
    QCOMPARE(readsText(controller), QStringLiteral("3c 3e"));
    QCOMPARE(module.BaseModule::deviceClass(), deviceClass);
}

void TestVmeModule::channelCountFromChannelWord_data()
{
    QTest::addColumn<int>("deviceClass");
    QTest::addColumn<int>("channelWord");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("firmwareName");
    QTest::addColumn<BaseModule::Capabilities>("capabilities");
    // What every VME module's register map reaches.
    const BaseModule::Capabilities map = BaseModule::ChannelBounds | BaseModule::VariableGroups | BaseModule::SpecialMode;
    // Only the 16-bit family has the interlock output.
    const BaseModule::Capabilities txj01 = map | BaseModule::InterlockOutput;
    // The 32-bit family adds the decoder and the wide address window but not the interlock output.
    const BaseModule::Capabilities txj02 = map | BaseModule::VmeDecoder | BaseModule::WideAddressWindow;
    QTest::newRow("class 20, 12 channels") << 20 << 0x0FFF << 12 << "TXJ01" << txj01;
    QTest::newRow("class 20, bits counted not positions") << 20 << 0x0F0F << 8 << "TXJ01" << txj01;
    QTest::newRow("class 20, one channel") << 20 << 0x0800 << 1 << "TXJ01" << txj01;
    QTest::newRow("class 20, mask beyond 12 channels") << 20 << 0xFFFF << 12 << "TXJ01" << txj01;
    QTest::newRow("class 29, 24 channels") << 29 << 24 << 24 << "TXJ02" << txj02;
    QTest::newRow("class 29, 8 channels") << 29 << 8 << 8 << "TXJ02" << txj02;
    QTest::newRow("class 29, count beyond 24") << 29 << 200 << 24 << "TXJ02" << txj02;
    QTest::newRow("class 0: nothing there") << 0 << 0 << -1 << "" << map;
    QTest::newRow("class 33: not driven") << 33 << 0x0FFF << -1 << "" << map;
}

void TestVmeModule::channelCountFromChannelWord()
{
    QFETCH(int, deviceClass);
    QFETCH(int, channelWord);
    QFETCH(int, channels);
    QFETCH(QString, firmwareName);
    QFETCH(BaseModule::Capabilities, capabilities);
    RecordingVmeController controller;
    controller.preset32(Base + 0x3C, (quint32(channelWord) << 16) | quint32(deviceClass));
    VmeModule module(&controller, Base);
    QCOMPARE(module.deviceClass(), deviceClass);
    QCOMPARE(module.channelNumber(), channels);
    QCOMPARE(module.firmwareName(), firmwareName);
    // Current control is reported only for class 20.
    QCOMPARE(module.currentControl(), deviceClass == 20);
    const BaseModule &asBase = module;
    QCOMPARE(asBase.capabilities(), capabilities);
    // The firmware record window is the channel blocks of the detected layout.
    QCOMPARE(asBase.hexRecordWindow(), deviceClass == 20 ? 12 * 0x30 : deviceClass == 29 ? 24 * 0x40 : 0);
}

void TestVmeModule::nullControllerIsInert()
{
    // Without a controller every getter returns zero, verifyBaseAddress returns the 0xFFFF
    // mismatch value and setters do nothing; address() still formats the base.
    VmeModule module(nullptr, Base);
    QCOMPARE(module.deviceClass(), 0);
    QCOMPARE(module.connected(), false);
    QCOMPARE(module.status(), 0u);
    QCOMPARE(module.channelVoltageSet(0), 0.0f);
    QCOMPARE(module.verifyBaseAddress(), quint16(0xFFFF));
    module.setControl(1);
    module.setSelectedChannelsOn(0xFFFFFFFF);
    module.sendHexLine("S1");
    QCOMPARE(module.channelNumber(), -1);
    QCOMPARE(module.address(), QStringLiteral("VME BA 0x4400"));
}

// Through a BaseModule reference the stored class is answered without bus
// access; a VmeModule and a script (by slot name) get the detecting version.
void TestVmeModule::deviceClassDetectsOnlyOnVmeModule()
{
    RecordingVmeController controller;
    controller.preset32(Base + 0x3C, 0x0FFF0014);
    VmeModule module(&controller, Base);
    BaseModule &base = module;
    // Before detection the stored class is 0, and asking through BaseModule reads nothing.
    QCOMPARE(base.deviceClass(), 0);
    QCOMPARE(controller.log().size(), 0);

    int byName = -1;
    // Invoked by name, the detecting slot runs: 0x0FFF0014 gives class 0x14, which is 20.
    QVERIFY(QMetaObject::invokeMethod(&module, "deviceClass", Q_RETURN_ARG(int, byName)));
    QCOMPARE(byName, 20);
    QCOMPARE(readsText(controller), QStringLiteral("3c 3e"));
    QCOMPARE(base.deviceClass(), 20);

    // A module that changed its class is followed by the next detection.
    controller.preset32(Base + 0x3C, 0x0018001D);
    // The new word 0x0018001D gives class 29 and 24 channels, so each detecting call reads 0x3C
    // again and replaces the layout.
    QCOMPARE(module.deviceClass(), 29);
    QCOMPARE(module.channelNumber(), 24);
    QCOMPARE(module.firmwareName(), QStringLiteral("TXJ02"));
}

void TestVmeModule::moduleRegisterGetters_data()
{
    addRegisterRows(moduleRegisterCases(), false);
}

void TestVmeModule::moduleRegisterGetters()
{
    QFETCH(int, row);
    const RegisterCase &c = moduleRegisterCases().at(row);
    checkGetter(c, c.offset);
}

void TestVmeModule::moduleRegisterSetters_data()
{
    addRegisterRows(moduleRegisterCases(), true);
}

void TestVmeModule::moduleRegisterSetters()
{
    QFETCH(int, row);
    const RegisterCase &c = moduleRegisterCases().at(row);
    checkSetter(c, c.offset);
}

void TestVmeModule::channelRegisterGetters_data()
{
    addRegisterRows(channelRegisterCases(), false);
}

void TestVmeModule::channelRegisterGetters()
{
    QFETCH(int, row);
    const RegisterCase &c = channelRegisterCases().at(row);
    // Channel 11 of class 20 starts at 0x60 + 0x30 * 11 = 0x270, and channel 23 of class 29 at
    // 0x100 + 0x40 * 23 = 0x6C0. Using the last channel checks the stride as well as the start.
    const quint32 block = c.deviceClass == 20 ? 0x60 + 0x30 * 11 : 0x100 + 0x40 * 23;
    checkGetter(c, block + c.offset);
}

void TestVmeModule::channelRegisterSetters_data()
{
    addRegisterRows(channelRegisterCases(), true);
}

void TestVmeModule::channelRegisterSetters()
{
    QFETCH(int, row);
    const RegisterCase &c = channelRegisterCases().at(row);
    const quint32 block = c.deviceClass == 20 ? 0x60 + 0x30 * 11 : 0x100 + 0x40 * 23;
    checkSetter(c, block + c.offset);
}

void TestVmeModule::clearOperations_data()
{
    QTest::addColumn<int>("deviceClass");
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("writes");
    // Clearing writes all ones without reading first. Class 20 event status is one 16-bit word,
    // but its group status at 0x0C is 32 bits and gets both halves. Channel 1 events are at 0x60 +
    // 0x30 + 0x04 = 0x94 for class 20 and at 0x100 + 0x40 + 0x04 = 0x144 for class 29.
    QTest::newRow("class 20 events") << 20 << 0 << "4=ffff";
    QTest::newRow("class 20 channel events") << 20 << 1 << "8=ffff";
    QTest::newRow("class 20 group events") << 20 << 2 << "c=ffff e=ffff";
    QTest::newRow("class 20 events of channel 1") << 20 << 3 << "94=ffff";
    QTest::newRow("class 29 events") << 29 << 0 << "4=ffff 6=ffff";
    QTest::newRow("class 29 channel events") << 29 << 1 << "10=ffff 12=ffff";
    QTest::newRow("class 29 group events") << 29 << 2 << "18=ffff 1a=ffff";
    QTest::newRow("class 29 events of channel 1") << 29 << 3 << "144=ffff 146=ffff";
}

void TestVmeModule::clearOperations()
{
    QFETCH(int, deviceClass);
    QFETCH(int, operation);
    QFETCH(QString, writes);
    Fixture f(deviceClass, fullChannelWord(deviceClass));
    switch (operation) {
    case 0: f.module.clearEventStatus(); break;
    case 1: f.module.clearEventChannelStatus(); break;
    case 2: f.module.clearEventGroupStatus(); break;
    case 3: f.module.clearChannelEventStatus(1); break;
    }
    QCOMPARE(writesText(f.controller), writes);
    QCOMPARE(f.controller.reads().size(), 0);
}

void TestVmeModule::voltageScaling()
{
    // Channel 0 voltage set of class 20 is at 0x60 + 0x08 = 0x68; with kV selected, 1.5 is written
    // as 1500.
    Fixture f(20, 0x0FFF);
    f.module.setVoltageUnit("kV");
    f.module.setChannelVoltageSet(0, 1.5f);
    QCOMPARE(f.controller.value32(Base + 0x68), floatBits(1500.0f));
    // volatile keeps the product from being folded at compile time, so the expected value is the
    // single-precision 1500 * 0.001 and compares bit for bit.
    const volatile float milli = 0.001f;
    QCOMPARE(floatBits(f.module.channelVoltageSet(0)), floatBits(1500.0f * milli));
    // The rounded product still equals 1.5 under QCOMPARE's fuzzy float comparison.
    QCOMPARE(f.module.channelVoltageSet(0), 1.5f);

    f.module.setAllChannelsVoltageSet(2.0f);
    QCOMPARE(f.controller.value32(Base + 0x2A0), floatBits(2000.0f));
    f.module.setChannelVoltageInterlockMaxSet(1, 0.25f);
    // Interlock max of channel 1 is at its block 0x90 plus 0x18.
    QCOMPARE(f.controller.value32(Base + 0x90 + 0x18), floatBits(250.0f));

    // The nominal voltage is written in volts whatever the unit, read scaled.
    f.module.setChannelVoltageNominal(0, 3000.0f);
    QCOMPARE(f.controller.value32(Base + 0x60 + 0x20), floatBits(3000.0f));
    QCOMPARE(f.module.channelVoltageNominal(0), 3.0f);

    f.module.setVoltageUnit("V");
    f.module.setChannelVoltageSet(0, 1.5f);
    QCOMPARE(f.controller.value32(Base + 0x68), floatBits(1.5f));
}

void TestVmeModule::currentScaling_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<float>("outFactor");
    QTest::addColumn<float>("inFactor");
    QTest::newRow("nA") << "nA" << 1e-9f << 1e9f;
    QTest::newRow("uA") << "uA" << 1e-6f << 1e6f;
    // The micro sign is accepted as well as u.
    QTest::newRow("micro sign A") << QString(QChar(0x00B5)) + "A" << 1e-6f << 1e6f;
    QTest::newRow("mA") << "mA" << 0.001f << 1000.0f;
    QTest::newRow("A") << "A" << 1.0f << 1.0f;
}

// Both directions multiply in single precision with single-precision factors.
void TestVmeModule::currentScaling()
{
    QFETCH(QString, unit);
    QFETCH(float, outFactor);
    QFETCH(float, inFactor);
    Fixture f(29, 24);
    f.module.setCurrentUnit(unit);

    // outFactor turns the unit into amperes on write, and inFactor turns amperes back on read. The
    // volatile operands keep the expected products in single precision.
    const volatile float hundred = 100.0f;
    f.module.setChannelCurrentSet(0, 100.0f);
    QCOMPARE(f.controller.value32(Base + 0x114), floatBits(hundred * outFactor));
    // The round trip 100 * outFactor * inFactor is not exact in float, hence the tolerance.
    QVERIFY(qAbs(f.module.channelCurrentSet(0) - 100.0f) < 1e-3f);

    // Channel 0 of class 29 has current set at 0x100 + 0x14 = 0x114 and current measure at 0x11C.
    f.controller.presetFloat(Base + 0x11C, 2.5e-6f);
    const volatile float measured = 2.5e-6f;
    QCOMPARE(floatBits(f.module.channelCurrentMeasure(0)), floatBits(measured * inFactor));

    f.module.setAllChannelsCurrentSet(3.0f);
    // The all-channels current at 0xD4 is scaled like a channel setting.
    QCOMPARE(f.controller.value32(Base + 0xD4), floatBits(3.0f * outFactor));
}

void TestVmeModule::hardwareNominals_data()
{
    QTest::addColumn<int>("deviceClass");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("voltageOffset");
    QTest::addColumn<int>("currentOffset");
    // Nominals sit in 8-byte pairs, voltage then current. Class 20 starts at 0x340, so channel 11
    // is at 0x340 + 8 * 11 = 0x398; class 29 starts at 0x700, so channel 23 is at 0x7B8.
    QTest::newRow("class 20 channel 0") << 20 << 0 << 0x340 << 0x344;
    QTest::newRow("class 20 channel 11") << 20 << 11 << 0x398 << 0x39C;
    QTest::newRow("class 29 channel 0") << 29 << 0 << 0x700 << 0x704;
    QTest::newRow("class 29 channel 23") << 29 << 23 << 0x7B8 << 0x7BC;
}

// The factory voltage comes in volts even with kV selected; the current is scaled.
void TestVmeModule::hardwareNominals()
{
    QFETCH(int, deviceClass);
    QFETCH(int, channel);
    QFETCH(int, voltageOffset);
    QFETCH(int, currentOffset);
    Fixture f(deviceClass, fullChannelWord(deviceClass));
    f.module.setVoltageUnit("kV");
    f.module.setCurrentUnit("mA");
    f.controller.presetFloat(Base + voltageOffset, 3000.0f);
    f.controller.presetFloat(Base + currentOffset, 0.004f);
    QCOMPARE(f.module.channelVoltageHardwareNominal(channel), 3000.0f);
    const volatile float current = 0.004f;
    QCOMPARE(floatBits(f.module.channelCurrentHardwareNominal(channel)), floatBits(current * 1000.0f));
    // Both floats are read as two cycles each, voltage first, in either class.
    QCOMPARE(readsText(f.controller), QStringLiteral("%1 %2 %3 %4")
             .arg(voltageOffset, 0, 16).arg(voltageOffset + 2, 0, 16)
             .arg(currentOffset, 0, 16).arg(currentOffset + 2, 0, 16));
}

void TestVmeModule::controlWordReadModifyWrite_data()
{
    QTest::addColumn<int>("deviceClass");
    QTest::addColumn<int>("operation");
    QTest::addColumn<int>("offset");
    QTest::addColumn<quint32>("before");
    QTest::addColumn<quint32>("after");
    // Kill enable is bit 14 (0x4000) of the module control. Turning it on makes 0x0800 into
    // 0x4800, turning it off makes 0x5840 into 0x1840, and doClear sets 0x0040.
    QTest::newRow("class 20 kill enable on") << 20 << 0 << 0x02 << 0x0800u << 0x4800u;
    QTest::newRow("class 20 kill enable off") << 20 << 1 << 0x02 << 0x5840u << 0x1840u;
    QTest::newRow("class 20 doClear") << 20 << 2 << 0x02 << 0x0800u << 0x0840u;
    // For class 29, bits 16-31 of the word read are dropped before writing back, so 0x00010800
    // becomes 0x4800.
    QTest::newRow("class 29 kill enable on, upper half dropped") << 29 << 0 << 0x0C << 0x00010800u << 0x4800u;
    QTest::newRow("class 29 doClear") << 29 << 2 << 0x0C << 0x0800u << 0x0840u;
    // Channel on sets 0x0008 and keeps the emergency bit 0x0020; emergency off sets 0x0020, and
    // its clear removes only that bit.
    QTest::newRow("class 20 channel on keeps emergency bit") << 20 << 3 << 0x62 << 0x0020u << 0x0028u;
    QTest::newRow("class 20 channel off") << 20 << 4 << 0x62 << 0x0C28u << 0x0C20u;
    QTest::newRow("class 20 emergency off") << 20 << 5 << 0x62 << 0x0008u << 0x0028u;
    QTest::newRow("class 20 clear emergency off") << 20 << 6 << 0x62 << 0x0028u << 0x0008u;
    QTest::newRow("class 29 channel on") << 29 << 3 << 0x10C << 0x00000400u << 0x0408u;
    // Channel off drops the upper half too, so 0x80000008 becomes 0.
    QTest::newRow("class 29 channel off drops upper half") << 29 << 4 << 0x10C << 0x80000008u << 0x0000u;
}

void TestVmeModule::controlWordReadModifyWrite()
{
    QFETCH(int, deviceClass);
    QFETCH(int, operation);
    QFETCH(int, offset);
    QFETCH(quint32, before);
    QFETCH(quint32, after);
    Fixture f(deviceClass, fullChannelWord(deviceClass));
    const int width = deviceClass == 20 ? 16 : 32;
    if (width == 16)
        f.controller.preset16(Base + offset, quint16(before));
    else
        f.controller.preset32(Base + offset, before);
    switch (operation) {
    case 0: f.module.setKillEnable(true); break;
    case 1: f.module.setKillEnable(false); break;
    case 2: f.module.doClear(); break;
    case 3: f.module.setChannelOn(0); break;
    case 4: f.module.setChannelOff(0); break;
    case 5: f.module.setChannelEmergencyOff(0); break;
    case 6: f.module.clearChannelEmergencyOff(0); break;
    }
    // One get followed by one set of the same register.
    QCOMPARE(readsText(f.controller), offsetsText(offset, width));
    QCOMPARE(writesText(f.controller), wordsText(offset, width, after));
    // killEnable must agree with bit 14 of the word written; the doClear rows leave it clear.
    if (operation <= 2)
        QCOMPARE(f.module.killEnable(), (after & 0x4000) != 0);
}

// One bus error while the word is read: the 0 it answers is no word to build
// on (0 | setON would clear an Emergency Off), so nothing is written and the
// command counts as a failed write.
void TestVmeModule::readModifyWriteNeverBuildsOnAFailedRead_data()
{
    QTest::addColumn<int>("deviceClass");
    QTest::addColumn<int>("operation");
    QTest::addColumn<int>("failingCycle");   // of the read, 0: the first
    QTest::newRow("class 20 channel on") << 20 << 3 << 0;
    QTest::newRow("class 20 channel off") << 20 << 4 << 0;
    QTest::newRow("class 20 emergency off") << 20 << 5 << 0;
    QTest::newRow("class 20 clear emergency off") << 20 << 6 << 0;
    QTest::newRow("class 20 kill enable") << 20 << 0 << 0;
    QTest::newRow("class 20 doClear") << 20 << 2 << 0;
    QTest::newRow("class 20 selected channels on") << 20 << 7 << 0;
    QTest::newRow("class 29 channel on, high half fails") << 29 << 3 << 0;
    QTest::newRow("class 29 channel on, low half fails") << 29 << 3 << 1;
    QTest::newRow("class 29 kill disable, low half fails") << 29 << 1 << 1;
}

void TestVmeModule::readModifyWriteNeverBuildsOnAFailedRead()
{
    QFETCH(int, deviceClass);
    QFETCH(int, operation);
    QFETCH(int, failingCycle);
    Fixture f(deviceClass, fullChannelWord(deviceClass));
    const quint32 channelControl = deviceClass == 20 ? 0x62 : 0x10C;
    // The Emergency Off bit 0x0020 sits in the low half: at 0x62 for class 20, and at 0x10E for
    // class 29, the second word of the 32-bit control at 0x10C.
    f.controller.preset16(Base + channelControl + (deviceClass == 20 ? 0 : 2), 0x0020);   // Emergency Off
    // The second argument picks which cycle of the read fails, so 1 hits the low half of a class
    // 29 word.
    f.controller.failNextCycles(1, failingCycle);
    switch (operation) {
    case 0: f.module.setKillEnable(true); break;
    case 1: f.module.setKillEnable(false); break;
    case 2: f.module.doClear(); break;
    case 3: f.module.setChannelOn(0); break;
    case 4: f.module.setChannelOff(0); break;
    case 5: f.module.setChannelEmergencyOff(0); break;
    case 6: f.module.clearChannelEmergencyOff(0); break;
    case 7: f.module.setSelectedChannelsOn(0x1); break;
    }
    QCOMPARE(writesText(f.controller), QString());
    // Exactly one failed write and one failed read are counted, whichever cycle failed.
    QCOMPARE(f.module.failedWrites(), quint64(1));
    QCOMPARE(f.module.failedReads(), quint64(1));
}

void TestVmeModule::failedWritesAreCounted_data()
{
    QTest::addColumn<int>("failingCycles");
    QTest::addColumn<int>("writeCycles");
    QTest::addColumn<quint64>("failedWrites");
    QTest::newRow("every cycle goes through") << 0 << 2 << quint64(0);
    // The low half alone would give the register a value nobody asked for.
    QTest::newRow("high half fails: low half not sent") << 1 << 1 << quint64(1);
}

void TestVmeModule::failedWritesAreCounted()
{
    QFETCH(int, failingCycles);
    QFETCH(int, writeCycles);
    QFETCH(quint64, failedWrites);
    Fixture f(20, fullChannelWord(20));
    // Channel 0 voltage set of class 20 holds 100 before the call.
    f.controller.presetFloat(Base + 0x68, 100.0f);   // channel 0 voltage set
    // With one failing cycle the high half fails and nothing more is sent. The log then holds that
    // single failed write, and the register keeps 100.
    f.controller.failNextCycles(failingCycles);
    f.module.setChannelVoltageSet(0, 250.0f);
    QCOMPARE(int(f.controller.writes().size()), writeCycles);
    QCOMPARE(f.module.failedWrites(), failedWrites);
    QCOMPARE(f.controller.valueFloat(Base + 0x68), failedWrites ? 100.0f : 250.0f);
}

void TestVmeModule::readModifyWriteHonoursOverrides()
{
    RecordingVmeController controller;
    controller.preset32(Base + 0x3C, 0x0FFF0014);
    ShadowedModule module(&controller, Base);
    module.deviceClass();
    module.setSelectedChannelsOn(0x3);
    module.setChannelEmergencyOff(5);
    module.setKillEnable(true);
    module.doClear();
    // Channels 0 and 1 build on the overridden 0x0400, giving 0x0408, and emergency off of channel
    // 5 gives 0x0420. Kill enable and doClear build on 0x1000, giving 0x5000 and 0x1040, and
    // nothing reaches the bus.
    const QList<QPair<int, quint32>> channels = { { 0, 0x0408 }, { 1, 0x0408 }, { 5, 0x0420 } };
    QCOMPARE(module.channelControls, channels);
    QCOMPARE(module.moduleControls, QList<quint32>({ 0x5000, 0x1040 }));
    QCOMPARE(controller.writes().size(), 0);
}

void TestVmeModule::selectedChannels_data()
{
    QTest::addColumn<int>("deviceClass");
    QTest::addColumn<int>("operation");
    QTest::addColumn<quint32>("mask");
    QTest::addColumn<QString>("reads");
    QTest::addColumn<QString>("writes");
    // Class 20 channel controls are at 0x62 + 0x30 * n, so mask 0x5 selects channels 0 and 2 at
    // 0x62 and 0xC2; each is read and written back with 0x0008 set.
    QTest::newRow("on 0x5") << 20 << 0 << 0x5u << "62 c2" << "62=0808 c2=0808";
    // A mask with all 32 bits set is a broadcast: one 32-bit write at 0x2B4 (1 for on, 0 for off),
    // or at 0x2B0 for emergency off, with no reads.
    QTest::newRow("on all") << 20 << 0 << 0xFFFFFFFFu << "" << "2b4=0000 2b6=0001";
    QTest::newRow("off all") << 20 << 1 << 0xFFFFFFFFu << "" << "2b4=0000 2b6=0000";
    QTest::newRow("off channel 1") << 20 << 1 << 0x2u << "92" << "92=0800";
    QTest::newRow("emergency all") << 20 << 2 << 0xFFFFFFFFu << "" << "2b0=0000 2b2=0001";
    QTest::newRow("emergency channel 11") << 20 << 2 << 0x800u << "272" << "272=0820";
    QTest::newRow("clear emergency all") << 20 << 3 << 0xFFFFFFFFu << "" << "2b0=0000 2b2=0000";
    // 0xFFFFF000 is not a broadcast and names only channels that do not exist, so nothing happens.
    QTest::newRow("bits beyond 12 channels skipped") << 20 << 0 << 0xFFFFF000u << "" << "";
    QTest::newRow("on 0x5 beyond skipped") << 20 << 0 << 0x80000005u << "62 c2" << "62=0808 c2=0808";
    QTest::newRow("no bits") << 20 << 0 << 0u << "" << "";
    // Class 29 channel 1 control is at 0x100 + 0x40 + 0x0C = 0x14C, read and written as two
    // halves; its broadcasts are at 0xE4 and 0xE0.
    QTest::newRow("class 29 on channel 1") << 29 << 0 << 0x2u << "14c 14e" << "14c=0000 14e=0808";
    QTest::newRow("class 29 on all") << 29 << 0 << 0xFFFFFFFFu << "" << "e4=0000 e6=0001";
    QTest::newRow("class 29 emergency all") << 29 << 2 << 0xFFFFFFFFu << "" << "e0=0000 e2=0001";
    QTest::newRow("class 29 bits beyond 24 skipped") << 29 << 0 << 0xFF000000u << "" << "";
}

void TestVmeModule::selectedChannels()
{
    QFETCH(int, deviceClass);
    QFETCH(int, operation);
    QFETCH(quint32, mask);
    QFETCH(QString, reads);
    QFETCH(QString, writes);
    Fixture f(deviceClass, fullChannelWord(deviceClass));
    // Every channel control word holds bit 11 and the on bit clear.
    for (int n = 0; n < 24; ++n) {
        // Class 20 has only 12 blocks, so later indices get no preset.
        if (deviceClass == 20 && n < 12)
            f.controller.preset16(Base + 0x62 + 0x30 * n, 0x0800);
        else if (deviceClass == 29)
            f.controller.preset32(Base + 0x10C + 0x40 * n, 0x0800);
    }
    switch (operation) {
    case 0: f.module.setSelectedChannelsOn(mask); break;
    case 1: f.module.setSelectedChannelsOff(mask); break;
    case 2: f.module.setSelectedChannelsEmergencyOff(mask); break;
    case 3: f.module.clearSelectedChannelsEmergencyOff(mask); break;
    }
    QCOMPARE(readsText(f.controller), reads);
    QCOMPARE(writesText(f.controller), writes);
}

void TestVmeModule::flexGroups_data()
{
    QTest::addColumn<int>("deviceClass");
    QTest::addColumn<int>("group");
    QTest::addColumn<QString>("writes");
    // Class 20 group g uses two 16-bit words at 0x2C0 + 4 * g, member list then type, so only
    // 0x5678 of the member list is kept and group 31 lands at 0x33C. Class 29 uses two 32-bit
    // words at 0x700 + 8 * g, which puts group 31 at 0x7F8.
    QTest::newRow("class 20 group 0") << 20 << 0 << "2c0=5678 2c2=c123";
    QTest::newRow("class 20 group 31") << 20 << 31 << "33c=5678 33e=c123";
    QTest::newRow("class 29 group 0") << 29 << 0 << "700=1234 702=5678 704=0000 706=c123";
    QTest::newRow("class 29 group 31") << 29 << 31 << "7f8=1234 7fa=5678 7fc=0000 7fe=c123";
}

void TestVmeModule::flexGroups()
{
    QFETCH(int, deviceClass);
    QFETCH(int, group);
    QFETCH(QString, writes);
    Fixture f(deviceClass, fullChannelWord(deviceClass));
    f.module.setFlexGroup(group, 0x12345678, 0xC123);
    QCOMPARE(writesText(f.controller), writes);
    // Read back, class 20 returns only the 16 bits it stored.
    const quint32 member = deviceClass == 20 ? 0x5678 : 0x12345678;
    QCOMPARE(f.module.flexGroupMemberList(group), member);
    QCOMPARE(f.module.flexGroupType(group), 0xC123u);
}

void TestVmeModule::delayedTrip_data()
{
    QTest::addColumn<int>("deviceClass");
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("delay");
    QTest::addColumn<QString>("writes");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("rampDown");
    QTest::addColumn<int>("time");
    // Channel 3 gets group 3, at 0x2CC on class 20, with member bit 0x0008. The type word is
    // 0xC000 plus the action in bits 12-13 plus a 12-bit delay, so ramp down (1) after 100 gives
    // 0xC000 | 0x1000 | 0x064 = 0xD064.
    QTest::newRow("ramp down after 100") << 20 << 1 << 100 << "2cc=0008 2ce=d064" << true << true << 100;
    QTest::newRow("shut down channel") << 20 << 2 << 100 << "2cc=0008 2ce=e064" << true << false << 100;
    QTest::newRow("shut down module") << 20 << 3 << 5 << "2cc=0008 2ce=f005" << true << false << 5;
    // Ignore writes zeros to both words and reads back as disabled with time -1.
    QTest::newRow("ignore clears the group") << 20 << 0 << 100 << "2cc=0000 2ce=0000" << false << false << -1;
    // An unknown action still enables the group, with the action bits left at 0.
    QTest::newRow("unknown action leaves action 0") << 20 << 7 << 100 << "2cc=0008 2ce=c064" << true << false << 100;
    QTest::newRow("longest 12-bit delay") << 20 << 2 << 4095 << "2cc=0008 2ce=efff" << true << false << 4095;
    // A delay the type word cannot hold is refused, not cut to another time.
    QTest::newRow("delay beyond 12 bits refused") << 20 << 1 << 0x1234 << "" << false << false << -1;
    QTest::newRow("negative delay refused") << 20 << 1 << -1 << "" << false << false << -1;
    // The 32-bit layout keeps the delay in bits 16-31.
    QTest::newRow("class 29 ramp down") << 29 << 1 << 100
        << "718=0000 71a=0008 71c=0064 71e=d000" << true << true << 100;
    // Class 29 group 3 is at 0x700 + 8 * 3 = 0x718. Its 32-bit type word 0x0064D000 carries the
    // delay 100 in the high half, so 60000 (0xEA60) still fits while 65536 is refused.
    QTest::newRow("class 29 delay beyond 12 bits") << 29 << 2 << 60000
        << "718=0000 71a=0008 71c=ea60 71e=e000" << true << false << 60000;
    QTest::newRow("class 29 ignore clears the group") << 29 << 0 << 100
        << "718=0000 71a=0000 71c=0000 71e=0000" << false << false << -1;
    QTest::newRow("class 29 delay beyond 16 bits refused") << 29 << 1 << 65536 << "" << false << false << -1;
}

void TestVmeModule::delayedTrip()
{
    QFETCH(int, deviceClass);
    QFETCH(int, action);
    QFETCH(int, delay);
    QFETCH(QString, writes);
    QFETCH(bool, enabled);
    QFETCH(bool, rampDown);
    QFETCH(int, time);
    Fixture f(deviceClass, fullChannelWord(deviceClass));
    // The row's int is cast straight to OutputSupervisionAction, so 7 reaches the module as a
    // value outside the named actions.
    f.module.setChannelDelayedTripAction(3, BaseModule::OutputSupervisionAction(action), delay);
    QCOMPARE(writesText(f.controller), writes);
    QCOMPARE(f.module.channelDelayedTripEnabled(3), enabled);
    QCOMPARE(f.module.channelDelayedTripRampDown(3), rampDown);
    // Read back, the group words are decoded again: rampDown holds only for action 1, and time is
    // -1 when disabled or refused.
    QCOMPARE(f.module.channelDelayedTripTime(3), time);
}

void TestVmeModule::interlockOutOnlyOnClass20()
{
    Fixture f(29, 24);
    // The nonzero presets show that the class 29 zeros come from skipping the bus, not from
    // reading empty registers.
    for (quint32 offset = 0x40; offset < 0x50; offset += 2)
        f.controller.preset16(Base + offset, 0x1111);
    QCOMPARE(f.module.GetModuleIlkOutStatus(), 0u);
    QCOMPARE(f.module.GetModuleIlkOutControl(), 0u);
    QCOMPARE(f.module.GetModuleIlkOutCount(), 0u);
    QCOMPARE(f.module.GetModuleIlkOutLastTrigger(), 0u);
    QCOMPARE(f.module.GetModuleIlkOutChnActualActive(), 0u);
    QCOMPARE(f.module.GetModuleIlkOutChnEverTriggered(), 0u);
    f.module.SetModuleIlkOutControl(0x3);
    QCOMPARE(f.controller.log().size(), 0);

    Fixture twenty(20, 0x0FFF);
    // decoderRelease likewise answers 0 on class 20 without a cycle.
    QCOMPARE(twenty.module.decoderRelease(), 0u);
    QCOMPARE(twenty.controller.log().size(), 0);
}

void TestVmeModule::outOfRangeIndices_data()
{
    QTest::addColumn<int>("deviceClass");
    QTest::addColumn<int>("channelWord");
    QTest::addColumn<int>("index");
    QTest::newRow("class 20 channel -1") << 20 << 0x0FFF << -1;
    QTest::newRow("class 20 channel 12") << 20 << 0x0FFF << 12;
    // Indices are judged against the detected count: mask 0x00FF gives 8 channels, so channel 8 is
    // rejected although its block exists in the layout.
    QTest::newRow("class 20 with 8 channels, channel 8") << 20 << 0x00FF << 8;
    QTest::newRow("class 20 channel 63") << 20 << 0x0FFF << 63;
    QTest::newRow("class 20 channel 64") << 20 << 0x0FFF << 64;
    QTest::newRow("class 29 channel 24") << 29 << 24 << 24;
    QTest::newRow("class 29 channel 1000") << 29 << 24 << 1000;
    QTest::newRow("class 29 channel min int") << 29 << 24 << int(0x80000000);
}

// An index outside the detected layout reads nothing and writes nothing;
// flex groups accept 0..31 whatever the channel count.
void TestVmeModule::outOfRangeIndices()
{
    QFETCH(int, deviceClass);
    QFETCH(int, channelWord);
    QFETCH(int, index);
    Fixture f(deviceClass, quint16(channelWord));
    VmeModule &m = f.module;

    QCOMPARE(m.channelStatus(index), 0u);
    QCOMPARE(m.channelControl(index), 0u);
    QCOMPARE(m.channelEventStatus(index), 0u);
    QCOMPARE(m.channelEventMask(index), 0u);
    QCOMPARE(m.channelVoltageSet(index), 0.0f);
    QCOMPARE(m.channelCurrentMeasure(index), 0.0f);
    QCOMPARE(m.channelVoltageHardwareNominal(index), 0.0f);
    QCOMPARE(m.channelCurrentHardwareNominal(index), 0.0f);
    QCOMPARE(m.channelDelayedTripEnabled(index), false);
    QCOMPARE(m.channelDelayedTripRampDown(index), false);
    QCOMPARE(m.channelDelayedTripTime(index), -1);
    m.setChannelControl(index, 0x8);
    m.setChannelOn(index);
    m.setChannelOff(index);
    m.setChannelEmergencyOff(index);
    m.clearChannelEmergencyOff(index);
    m.clearChannelEventStatus(index);
    m.setChannelEventMask(index, 1);
    m.setChannelVoltageSet(index, 10.0f);
    m.setChannelCurrentSet(index, 1.0f);
    m.setChannelVoltageNominal(index, 10.0f);
    m.setChannelCurrentNominal(index, 1.0f);
    m.setChannelVoltageInterlockMaxSet(index, 1.0f);
    m.setChannelCurrentInterlockMinSet(index, 1.0f);
    m.setChannelDelayedTripAction(index, BaseModule::ShutDownChannel, 10);

    // Groups are checked 32 past the channel index, so 12 becomes 44 and every group tested lies
    // outside 0..31; negative indices stay as they are.
    const int group = index < 0 ? index : index + 32;
    QCOMPARE(m.flexGroupMemberList(group), 0u);
    QCOMPARE(m.flexGroupType(group), 0u);
    m.setFlexGroup(group, 1, 0xC000);

    // describeLog turns any unexpected cycle into the failure message.
    QVERIFY2(f.controller.log().isEmpty(), qPrintable(f.controller.describeLog()));
}

void TestVmeModule::sendHexLine_data()
{
    QTest::addColumn<int>("deviceClass");
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("writes");
    // Class 29 copies the record into the channel area from 0x100, two characters per 16-bit word
    // with the first in the high byte. It pads with '0' characters to a multiple of four, and an
    // empty record sends nothing.
    QTest::newRow("class 29 pads to four characters") << 29 << QByteArray("S1234")
        << "100=5331 102=3233 104=3430 106=3030";
    QTest::newRow("class 29 exact words") << 29 << QByteArray("S9030000")
        << "100=5339 102=3033 104=3030 106=3030";
    QTest::newRow("class 29 empty record") << 29 << QByteArray() << "";
    // Class 20 copies from 0x60 and pads an odd length with a zero byte. It always ends with
    // command 0x0002 at the special command register 0x3B2, even for an empty record.
    QTest::newRow("class 20 odd length") << 20 << QByteArray("S12") << "60=5331 62=3200 3b2=0002";
    QTest::newRow("class 20 even length") << 20 << QByteArray("S1") << "60=5331 3b2=0002";
    QTest::newRow("class 20 empty record still ends the line") << 20 << QByteArray() << "3b2=0002";
    // Bytes 0xFF and 0x80 are packed as unsigned values into 0xFF80, with no sign extension into
    // the high byte.
    QTest::newRow("class 20 high characters are not sign-extended") << 20 << QByteArray("\xff\x80")
        << "60=ff80 3b2=0002";
    // Longer than the channel blocks the record is copied into: nothing is sent.
    QTest::newRow("class 20 record beyond the window") << 20 << QByteArray(577, 'A') << "";
    // The windows are 12 * 0x30 = 576 and 24 * 0x40 = 1536 bytes, so a record one byte longer is
    // refused with a warning.
    QTest::newRow("class 29 record beyond the window") << 29 << QByteArray(1537, 'A') << "";
}

void TestVmeModule::sendHexLine()
{
    QFETCH(int, deviceClass);
    QFETCH(QByteArray, record);
    QFETCH(QString, writes);
    Fixture f(deviceClass, fullChannelWord(deviceClass));
    // Only the oversized rows expect the warning; the class 29 empty row also writes nothing but
    // has no record to refuse.
    if (writes.isEmpty() && record.size() > 500)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("does not fit"));
    f.module.sendHexLine(record);
    QCOMPARE(writesText(f.controller), writes);
    QCOMPARE(f.controller.reads().size(), 0);
}

void TestVmeModule::programBaseAddress_data()
{
    QTest::addColumn<int>("deviceClass");
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("writes");
    // The address is written followed by its 16-bit complement: 0x4400 pairs with 0xBBFF, 0 with
    // 0xFFFF and 0xFC00 with 0x03FF. Class 20 uses 0x3A0 and class 29 uses 0xA0.
    QTest::newRow("class 20") << 20 << 0x4400 << "3a0=4400 3a2=bbff";
    QTest::newRow("class 20 zero") << 20 << 0x0000 << "3a0=0000 3a2=ffff";
    QTest::newRow("class 29") << 29 << 0xFC00 << "a0=fc00 a2=03ff";
}

void TestVmeModule::programBaseAddress()
{
    QFETCH(int, deviceClass);
    QFETCH(int, address);
    QFETCH(QString, writes);
    Fixture f(deviceClass, fullChannelWord(deviceClass));
    f.module.programBaseAddress(quint16(address));
    QCOMPARE(writesText(f.controller), writes);
    // The object keeps talking to the old address until told otherwise.
    QCOMPARE(f.module.baseAddress(), Base);
}

void TestVmeModule::verifyBaseAddress_data()
{
    QTest::addColumn<int>("deviceClass");
    QTest::addColumn<int>("inUse");
    QTest::addColumn<int>("programmed");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("reads");
    // The register in use (0x3A6 or 0xA8) is read first, then the programmed one (0x3A0 or 0xA0);
    // equal values return the address, and any difference returns 0xFFFF.
    QTest::newRow("class 20 equal") << 20 << 0x4400 << 0x4400 << 0x4400 << "3a6 3a0";
    QTest::newRow("class 20 different") << 20 << 0x4400 << 0x8000 << 0xFFFF << "3a6 3a0";
    QTest::newRow("class 29 equal") << 29 << 0x0C00 << 0x0C00 << 0x0C00 << "a8 a0";
    QTest::newRow("class 29 different") << 29 << 0x0C00 << 0x0000 << 0xFFFF << "a8 a0";
    // Class 33 is never detected, so only the identity word is read and the answer is 0xFFFF.
    QTest::newRow("undetected") << 33 << 0x4400 << 0x4400 << 0xFFFF << "3c 3e";
}

void TestVmeModule::verifyBaseAddress()
{
    QFETCH(int, deviceClass);
    QFETCH(int, inUse);
    QFETCH(int, programmed);
    QFETCH(int, result);
    QFETCH(QString, reads);
    Fixture f(deviceClass, fullChannelWord(deviceClass));
    // Class 33 takes the class 20 offsets, though its presets are never read.
    const bool twenty = deviceClass != 29;
    f.controller.preset16(Base + (twenty ? 0x3A6 : 0xA8), quint16(inUse));
    f.controller.preset16(Base + (twenty ? 0x3A0 : 0xA0), quint16(programmed));
    QCOMPARE(f.module.verifyBaseAddress(), quint16(result));
    QCOMPARE(readsText(f.controller), reads);
}

void TestVmeModule::connectedByVendorCode_data()
{
    QTest::addColumn<int>("deviceClass");
    QTest::addColumn<quint32>("vendorCode");
    QTest::addColumn<bool>("connected");
    // The 32-bit word at 0x5C must equal this exact value, and swapping two bytes fails. Detection
    // plays no part, since class 0 still counts as connected.
    QTest::newRow("class 20 orvo") << 20 << 0x6F72766Fu << true;
    QTest::newRow("class 29 orvo") << 29 << 0x6F72766Fu << true;
    QTest::newRow("undetected orvo") << 0 << 0x6F72766Fu << true;
    QTest::newRow("byte order matters") << 20 << 0x6F76726Fu << false;
    QTest::newRow("nothing there") << 0 << 0u << false;
}

void TestVmeModule::connectedByVendorCode()
{
    QFETCH(int, deviceClass);
    QFETCH(quint32, vendorCode);
    QFETCH(bool, connected);
    Fixture f(deviceClass, fullChannelWord(deviceClass));
    f.controller.preset32(Base + 0x5C, vendorCode);
    QCOMPARE(f.module.connected(), connected);
    // connected reads only 5c and 5e, without detecting again.
    QCOMPARE(readsText(f.controller), QStringLiteral("5c 5e"));
}

void TestVmeModule::addressText_data()
{
    QTest::addColumn<int>("base");
    QTest::addColumn<QString>("text");
    // The base is printed as four lower-case hex digits with zero padding, taken from the stored
    // value alone.
    QTest::newRow("0x0000") << 0x0000 << "VME BA 0x0000";
    QTest::newRow("0x0c00") << 0x0C00 << "VME BA 0x0c00";
    QTest::newRow("0x4400") << 0x4400 << "VME BA 0x4400";
    QTest::newRow("0xfc00") << 0xFC00 << "VME BA 0xfc00";
}

void TestVmeModule::addressText()
{
    QFETCH(int, base);
    QFETCH(QString, text);
    RecordingVmeController controller;
    VmeModule module(&controller, quint16(base));
    QCOMPARE(module.address(), text);
    QCOMPARE(module.baseAddress(), quint16(base));
    QCOMPARE(controller.log().size(), 0);
}

void TestVmeModule::firmwareRelease_data()
{
    QTest::addColumn<int>("deviceClass");
    QTest::addColumn<quint32>("release");
    QTest::addColumn<QString>("text");
    // Each byte of the release word prints in decimal without padding, as first and second, a dot,
    // then third and fourth. So 0x01020005 is 1, 2, 0, 5 giving "12.05", and 0x02000A03 gives
    // "20.103".
    QTest::newRow("1.2.0.5") << 20 << 0x01020005u << "12.05";
    QTest::newRow("2.0.10.3") << 20 << 0x02000A03u << "20.103";
    QTest::newRow("255.255.255.255") << 20 << 0xFFFFFFFFu << "255255.255255";
    QTest::newRow("class 29 at 0x34") << 29 << 0x03010200u << "31.20";
}

void TestVmeModule::firmwareRelease()
{
    QFETCH(int, deviceClass);
    QFETCH(quint32, release);
    QFETCH(QString, text);
    Fixture f(deviceClass, fullChannelWord(deviceClass));
    // Class 20 keeps the release at 0x38 and class 29 at 0x34, read as two cycles.
    const quint32 offset = deviceClass == 20 ? 0x38 : 0x34;
    f.controller.preset32(Base + offset, release);
    QCOMPARE(f.module.firmwareRelease(), text);
    QCOMPARE(readsText(f.controller), offsetsText(offset, 32));
}

void TestVmeModule::identityWithoutBusAccess()
{
    Fixture f(20, 0x0FFF);
    // Only temperature index 0 has a register; other indices return 0 without a cycle.
    QCOMPARE(f.module.temperature(1), 0.0f);
    QCOMPARE(f.module.temperature(-1), 0.0f);
    QCOMPARE(f.module.alarmMessage(), QString());
    QCOMPARE(f.module.currentControl(), true);
    QCOMPARE(f.module.channelNumber(), 12);
    // These defaults come from the object: V with one decimal, mA with three, and connection state
    // unknown, all with an empty log.
    QCOMPARE(f.module.connectionState(), BaseModule::ConnectionUnknown);
    QCOMPARE(f.module.voltageUnit(0), QStringLiteral("V"));
    QCOMPARE(f.module.voltagePrecision(), 1);
    QCOMPARE(f.module.currentUnit(0), QStringLiteral("mA"));
    QCOMPARE(f.module.currentPrecision(), 3);
    QCOMPARE(f.controller.log().size(), 0);
}

// setBaseAddress moves every access but keeps the detected layout.
void TestVmeModule::baseAddressMovesAllAccesses()
{
    Fixture f(20, 0x0FFF);
    f.module.setBaseAddress(0x8000);
    // Channel 1 control of class 20 is at 0x60 + 0x30 + 0x02 = 0x92 from the new base, and the
    // read-modify-write sets 0x0008.
    f.controller.preset16(0x8000 + 0x92, 0x0800);
    f.module.setChannelOn(1);
    QCOMPARE(readsText(f.controller, 0x8000), QStringLiteral("92"));
    QCOMPARE(writesText(f.controller, 0x8000), QStringLiteral("92=0808"));
    QCOMPARE(f.module.channelNumber(), 12);

    // The last base address with the 32-bit layout: base + offset reaches the
    // controller as the full sum, not cut to 16 bits.
    Fixture top(29, 24);
    top.module.setBaseAddress(0xFC00);
    // Group 31 type of class 29 is at 0x7F8 + 4 = 0x7FC, and 0xFC00 + 0x7FC = 0x103FC; readsText
    // with base 0 shows the full address the log keeps.
    top.module.flexGroupType(31);
    QCOMPARE(readsText(top.controller, 0), QStringLiteral("103fc 103fe"));
}

QTEST_GUILESS_MAIN(TestVmeModule)
#include "tst_vmemodule.moc"
