/*
 * Drives a module with voltage and current channels through a VmeController, reaching each
 * register by A16 user cycles at the base address plus an offset. The layouts of device classes 20
 * and 29 are constant tables; detectDevice reads the class word, picks one and fills the module's
 * offset tables, and layout() gives it to an access only while the stored class still matches.
 * Reads count failed cycles and note their value in the write log, where writes record their
 * outcome. Control bits change by read-modify-write, dropped when the read failed. Float values
 * convert between register volts and amperes and the display units.
 */
#include "vmemodule.h"

#include "modulebits.h"
#include "vmecontroller.h"
#include "moduleslogging.h"

#include <QDebug>
#include <QStringList>

#include <array>
#include <cstring>

namespace {

// Width of a register: one D16 cycle, two D16 cycles (high word at the lower
// address), or an IEEE-754 single moved like a 32-bit word. Absent registers
// read 0 and ignore writes.
enum class Width : quint8 { Absent, D16, D32, Float };

// One register of a layout: its byte offset from the base address (or from a channel block, for
// channel registers) and how many cycles reach it.
struct Register
{
    quint16 offset;
    Width width;
};

// Module-level registers, relative to the base address.
enum ModuleRegister {
    ModuleStatus,
    ModuleControl,
    ModuleEventStatus,
    ModuleEventMask,
    EventChannelStatus,
    EventChannelMask,
    EventGroupStatus,
    EventGroupMask,
    VoltageRampSpeed,
    CurrentRampSpeed,
    VoltageLimit,
    CurrentLimit,
    SupplyP5,
    SupplyP12,
    SupplyN12,
    Temperature,
    SerialNumber,
    FirmwareRelease,
    IlkOutStatus,
    IlkOutControl,
    IlkOutCount,
    IlkOutLastTrigger,
    IlkOutChnActualActive,
    IlkOutChnEverTriggered,
    RestartTime,
    AdcSamplesPerSecond,
    DigitalFilter,
    DecoderRelease,
    NewBaseAddress,
    NewBaseAddressComplement,
    BaseAddressInUse,
    SpecialControlStatus,
    SpecialControlCommand,
    AllChannelsVoltageSet,
    AllChannelsCurrentSet,
    AllChannelsEmergencyOff,
    AllChannelsOnOff,
    // ModuleRegisterCount must stay last: it sizes ModuleRegisters and moduleQuantities, whose
    // names follow the order of this enumeration, so a new register needs its name at the same
    // position.
    ModuleRegisterCount
};

// Registers of one channel, relative to the start of its block.
enum ChannelRegister {
    ChannelStatus,
    ChannelControl,
    ChannelEventStatus,
    ChannelEventMask,
    VoltageSet,
    CurrentSet,
    VoltageMeasure,
    CurrentMeasure,
    VoltageInterlockMax,
    CurrentInterlockMax,
    VoltageNominal,
    CurrentNominal,
    VoltageInterlockMin,
    CurrentInterlockMin,
    // ChannelRegisterCount must stay last in the same way: it sizes ChannelRegisters and
    // channelQuantities.
    ChannelRegisterCount
};

using ModuleRegisters = std::array<Register, ModuleRegisterCount>;
using ChannelRegisters = std::array<Register, ChannelRegisterCount>;

constexpr Width D16 = Width::D16;
constexpr Width D32 = Width::D32;
constexpr Width F = Width::Float;

// Same place in both layouts: the class register (high word: channel mask
// on class 20, channel count on class 29; low word: device class) and the
// vendor code, the ASCII text "orvo" with the first character highest.
constexpr quint16 ChannelWordAndDeviceClass = 0x3C;
// Read by connected() before any layout is known; it sits at this offset in both layouts, so it
// answers the same on either class.
constexpr quint16 VendorCode = 0x5C;
constexpr quint32 VendorCodeOrvo = 0x6F72766F;

// ---- Class 20, "TXJ01": 16-bit registers ---------------------------------

constexpr ModuleRegisters txj01ModuleRegisters()
{
    // r{} value-initialises every entry, so an id left unassigned reads as offset 0 with
    // Width::Absent, the first enumerator, and readModuleRegister and writeModuleRegister then
    // skip it.
    ModuleRegisters r{};
    r[ModuleStatus]             = { 0x000, D16 };
    r[ModuleControl]            = { 0x002, D16 };
    r[ModuleEventStatus]        = { 0x004, D16 };
    r[ModuleEventMask]          = { 0x006, D16 };
    r[EventChannelStatus]       = { 0x008, D16 };
    r[EventChannelMask]         = { 0x00A, D16 };
    // A D32 register takes four bytes, so the group status at 0x00C spans up to 0x00F and the
    // group mask follows at 0x010.
    r[EventGroupStatus]         = { 0x00C, D32 };
    r[EventGroupMask]           = { 0x010, D32 };
    r[VoltageRampSpeed]         = { 0x014, F };
    r[CurrentRampSpeed]         = { 0x018, F };
    r[VoltageLimit]             = { 0x01C, F };
    r[CurrentLimit]             = { 0x020, F };
    r[SupplyP5]                 = { 0x024, F };
    r[SupplyP12]                = { 0x028, F };
    r[SupplyN12]                = { 0x02C, F };
    r[Temperature]              = { 0x030, F };
    r[SerialNumber]             = { 0x034, D32 };
    r[FirmwareRelease]          = { 0x038, D32 };
    r[IlkOutStatus]             = { 0x040, D16 };
    r[IlkOutControl]            = { 0x042, D16 };
    r[IlkOutCount]              = { 0x044, D16 };
    r[IlkOutLastTrigger]        = { 0x046, D16 };
    r[IlkOutChnActualActive]    = { 0x048, D16 };
    r[IlkOutChnEverTriggered]   = { 0x04A, D16 };
    r[RestartTime]              = { 0x050, D16 };
    r[AdcSamplesPerSecond]      = { 0x058, D16 };
    r[DigitalFilter]            = { 0x05A, D16 };
    // Class 20 has no decoder release register, so decoderRelease() answers 0 there without a bus
    // cycle.
    r[DecoderRelease]           = { 0x000, Width::Absent };
    r[AllChannelsVoltageSet]    = { 0x2A0, F };
    r[AllChannelsCurrentSet]    = { 0x2A4, F };
    r[AllChannelsEmergencyOff]  = { 0x2B0, D32 };
    r[AllChannelsOnOff]         = { 0x2B4, D32 };
    // programBaseAddress and verifyBaseAddress reach these by offset alone, always as 16-bit
    // cycles.
    r[NewBaseAddress]           = { 0x3A0, D16 };
    r[NewBaseAddressComplement] = { 0x3A2, D16 };
    r[BaseAddressInUse]         = { 0x3A6, D16 };
    r[SpecialControlStatus]     = { 0x3B0, D16 };
    r[SpecialControlCommand]    = { 0x3B2, D16 };
    return r;
}

constexpr ChannelRegisters txj01ChannelRegisters()
{
    ChannelRegisters r{};
    // The fourteen registers of a class 20 block fill 0x00 to 0x2F, exactly the channel stride
    // 0x30 of the class 20 layout.
    r[ChannelStatus]            = { 0x00, D16 };
    r[ChannelControl]           = { 0x02, D16 };
    r[ChannelEventStatus]       = { 0x04, D16 };
    r[ChannelEventMask]         = { 0x06, D16 };
    r[VoltageSet]               = { 0x08, F };
    r[CurrentSet]               = { 0x0C, F };
    r[VoltageMeasure]           = { 0x10, F };
    r[CurrentMeasure]           = { 0x14, F };
    r[VoltageInterlockMax]      = { 0x18, F };
    r[CurrentInterlockMax]      = { 0x1C, F };
    r[VoltageNominal]           = { 0x20, F };
    r[CurrentNominal]           = { 0x24, F };
    r[VoltageInterlockMin]      = { 0x28, F };
    r[CurrentInterlockMin]      = { 0x2C, F };
    return r;
}

// ---- Class 29, "TXJ02": 32-bit registers ---------------------------------

constexpr ModuleRegisters txj02ModuleRegisters()
{
    ModuleRegisters r{};
    // Class 29 orders the words differently, control after the event mask; since each id looks up
    // its own offset, callers naming registers by id need no change.
    r[ModuleStatus]             = { 0x000, D32 };
    r[ModuleEventStatus]        = { 0x004, D32 };
    r[ModuleEventMask]          = { 0x008, D32 };
    r[ModuleControl]            = { 0x00C, D32 };
    r[EventChannelStatus]       = { 0x010, D32 };
    r[EventChannelMask]         = { 0x014, D32 };
    r[EventGroupStatus]         = { 0x018, D32 };
    r[EventGroupMask]           = { 0x01C, D32 };
    r[VoltageRampSpeed]         = { 0x020, F };
    r[CurrentRampSpeed]         = { 0x024, F };
    r[VoltageLimit]             = { 0x028, F };
    r[CurrentLimit]             = { 0x02C, F };
    r[SerialNumber]             = { 0x030, D32 };
    r[FirmwareRelease]          = { 0x034, D32 };
    r[SupplyP5]                 = { 0x040, F };
    r[SupplyP12]                = { 0x044, F };
    r[SupplyN12]                = { 0x048, F };
    r[Temperature]              = { 0x04C, F };
    r[RestartTime]              = { 0x050, D32 };
    r[AdcSamplesPerSecond]      = { 0x054, D32 };
    r[DigitalFilter]            = { 0x058, D32 };
    r[DecoderRelease]           = { 0x07C, D32 };
    r[NewBaseAddress]           = { 0x0A0, D16 };
    r[NewBaseAddressComplement] = { 0x0A2, D16 };
    r[BaseAddressInUse]         = { 0x0A8, D16 };
    r[SpecialControlStatus]     = { 0x0AC, D32 };
    r[SpecialControlCommand]    = { 0x0B0, D32 };
    r[AllChannelsVoltageSet]    = { 0x0D0, F };
    r[AllChannelsCurrentSet]    = { 0x0D4, F };
    r[AllChannelsEmergencyOff]  = { 0x0E0, D32 };
    r[AllChannelsOnOff]         = { 0x0E4, D32 };
    // No interlock output on this family.
    r[IlkOutStatus]             = { 0x000, Width::Absent };
    r[IlkOutControl]            = { 0x000, Width::Absent };
    r[IlkOutCount]              = { 0x000, Width::Absent };
    r[IlkOutLastTrigger]        = { 0x000, Width::Absent };
    r[IlkOutChnActualActive]    = { 0x000, Width::Absent };
    r[IlkOutChnEverTriggered]   = { 0x000, Width::Absent };
    return r;
}

constexpr ChannelRegisters txj02ChannelRegisters()
{
    ChannelRegisters r{};
    // The class 29 channel registers end at 0x37, inside the 0x40 stride of its layout.
    r[ChannelStatus]            = { 0x00, D32 };
    r[ChannelEventStatus]       = { 0x04, D32 };
    r[ChannelEventMask]         = { 0x08, D32 };
    r[ChannelControl]           = { 0x0C, D32 };
    r[VoltageSet]               = { 0x10, F };
    r[CurrentSet]               = { 0x14, F };
    r[VoltageMeasure]           = { 0x18, F };
    r[CurrentMeasure]           = { 0x1C, F };
    r[VoltageInterlockMax]      = { 0x20, F };
    r[VoltageInterlockMin]      = { 0x24, F };
    r[CurrentInterlockMax]      = { 0x28, F };
    r[CurrentInterlockMin]      = { 0x2C, F };
    r[VoltageNominal]           = { 0x30, F };
    r[CurrentNominal]           = { 0x34, F };
    return r;
}

} // namespace

// Everything that differs between the two module families.
struct VmeModuleLayout
{
    // Compared by layout() and the capability checks with the class detectDevice stored last, so a
    // layout serves only the class it was picked for.
    int deviceClass;
    const char *firmwareName;
    // Upper bound for the channel count taken from the class word and for the channel and
    // hardware-nominal offsets filled.
    int maximumChannels;
    quint16 firstChannel;           // start of channel block 0
    quint16 channelStride;          // size of one channel block
    quint16 flexGroupFirst;         // member mask of flex group 0
    quint16 flexGroupStride;
    quint16 flexGroupTypeOffset;    // type word, relative to the member mask
    // Width of the flex group member and type words; setFlexGroup and the flex group readers take
    // anything but D16 as 32-bit.
    Width flexGroupWidth;
    int timeoutShift;               // a timeout group's delay (ms) in its type word
    // Keeps the delay field after the shift; it is also the largest delay
    // setChannelDelayedTripAction accepts and what delayedTripTimeMaximum answers.
    quint32 timeoutMask;
    // The hardware nominal registers of channel n lie at these starts plus n times the stride.
    quint16 hardwareVoltageNominalFirst;
    quint16 hardwareCurrentNominalFirst;
    quint16 hardwareNominalStride;
    ModuleRegisters module;
    ChannelRegisters channel;
};

namespace {

// On class 29 the hardware nominal registers share their offsets with the
// flex groups; the module answers them as floats all the same.
constexpr VmeModuleLayout txj01Layout = {
    20, "TXJ01", 12,
    0x060, 0x30,
    0x2C0, 4, 2, D16,
    0, 0x0FFF,
    0x340, 0x344, 8,
    txj01ModuleRegisters(), txj01ChannelRegisters()
};

// The channel blocks end where other registers start: class 20 at 0x060 + 12 * 0x30 = 0x2A0, the
// all-channels voltage register, and class 29 at 0x100 + 24 * 0x40 = 0x700, the first flex group.
constexpr VmeModuleLayout txj02Layout = {
    29, "TXJ02", 24,
    0x100, 0x40,
    0x700, 8, 4, D32,
    16, 0xFFFF,
    0x700, 0x704, 8,
    txj02ModuleRegisters(), txj02ChannelRegisters()
};

// detectDevice fills VmeModule's offset tables up to a layout's maximumChannels, so each layout
// must fit in them.
static_assert(txj01Layout.maximumChannels <= VmeModule::MaximumChannels, "channel table too small");
static_assert(txj02Layout.maximumChannels <= VmeModule::MaximumChannels, "channel table too small");

// Maps the low word of the class register to its layout; any other class answers null, which
// leaves the module undetected.
const VmeModuleLayout *layoutOfClass(int deviceClass)
{
    switch (deviceClass) {
    case 20:
        return &txj01Layout;
    case 29:
        return &txj02Layout;
    default:
        return nullptr;
    }
}

// Scale factors between the registers' volts and amperes and the display units,
// single precision as the module computes them.
constexpr float Kilo = 1000.0f;
constexpr float Milli = 0.001f;
constexpr float Mega = 1e6f;
constexpr float Micro = 1e-6f;
constexpr float Giga = 1e9f;
constexpr float Nano = 1e-9f;

// Control bits used by the read-modify-write operations.
constexpr quint32 ModuleControlDoClear = quint32(ModuleControlBit::DoClear);
// Bit masks for changeModuleControl and changeChannelControl, taken from the shared bit
// enumerations.
constexpr quint32 ModuleControlKillEnable = quint32(ModuleControlBit::SetKillEnable);
constexpr quint32 ChannelControlOn = quint32(ChannelControlBit::On);
constexpr quint32 ChannelControlEmergencyOff = quint32(ChannelControlBit::EmergencyOff);

// Delayed-trip type word of a flex group: kind (3 = timeout group), action, and
// the timeout where the layout keeps it (bits 0-11, or 16-31 on the 32-bit layout).
constexpr quint32 FlexGroupKindMask = 0xC000;
// The kind is the top two bits of the type word; a timeout group has both set, so it is enabled
// when (type & 0xC000) == 0xC000.
constexpr quint32 FlexGroupKindTimeout = 0xC000;
// The action sits in bits 12 and 13, read back with a shift of 12 and a mask of 3.
constexpr int FlexGroupActionShift = 12;

// Special control command the module expects after each HEX record (class 20).
constexpr quint32 SpecialCommandRecordSent = 2;

// Only a mask with all 32 bits set uses the all-channels registers; a mask covering just the
// existing channels goes channel by channel.
constexpr quint32 AllChannels = 0xFFFFFFFF;

// The quantity each register holds, as the journal names a write to it.
const char *const moduleQuantities[ModuleRegisterCount] = {
    "status", "control", "event status", "event mask", "event channel status", "event channel mask",
    "event group status", "event group mask", "voltage ramp speed", "current ramp speed", "voltage limit",
    "current limit", "supply +5 V", "supply +12 V", "supply -12 V", "temperature", "serial number",
    "firmware release", "interlock out status", "interlock out control", "interlock out count",
    "interlock out last trigger", "interlock out channels active", "interlock out channels triggered",
    "restart time", "ADC samples per second", "digital filter", "decoder release", "new base address",
    "new base address complement", "base address in use", "special control status",
    "special control command", "all channels voltage set", "all channels current set",
    "all channels emergency off", "all channels on",
};
// Names in the order of ChannelRegister; they label journal entries and key the last-read values
// that writeLog() keeps per channel.
const char *const channelQuantities[ChannelRegisterCount] = {
    "status", "control", "event status", "event mask", "voltage set", "current set", "voltage measure",
    "current measure", "voltage interlock max", "current interlock max", "voltage nominal", "current nominal",
    "voltage interlock min", "current interlock min",
};

// Made once: a read notes its value on every refresh tick.
template<size_t Count>
std::array<QString, Count> quantityTexts(const char *const (&names)[Count])
{
    // Converts each Latin-1 name once, so later lookups hand out references instead of building
    // strings.
    std::array<QString, Count> texts;
    for (size_t i = 0; i < Count; ++i)
        texts[i] = QString::fromLatin1(names[i]);
    return texts;
}

const QString &moduleQuantity(int id)
{
    // A function-local static, built on the first call and kept; the id must lie in 0 ..
    // ModuleRegisterCount - 1.
    static const auto texts = quantityTexts(moduleQuantities);
    return texts[size_t(id)];
}

const QString &channelQuantity(int id)
{
    static const auto texts = quantityTexts(channelQuantities);
    return texts[size_t(id)];
}

// What a change of a channel's control word does, in the operator's words.
QString controlChangeText(quint32 word, bool previousKnown, quint32 previous)
{
    // A bit counts as changed when it differs from the last noted control word, or when no word
    // was noted; with none known, a word of 0 gives "Emergency Off cleared, Off".
    const auto changed = [&](quint32 bit) { return !previousKnown || ((word ^ previous) & bit) != 0; };
    QStringList parts;
    if (changed(ChannelControlEmergencyOff))
        parts.append((word & ChannelControlEmergencyOff) ? QStringLiteral("Emergency Off")
                                                         : QStringLiteral("Emergency Off cleared"));
    if (changed(ChannelControlOn))
        parts.append((word & ChannelControlOn) ? QStringLiteral("On") : QStringLiteral("Off"));
    return parts.join(QStringLiteral(", "));
}

QString controlRequestText(quint32 set, quint32 clear)
{
    // Describes the requested change rather than a result, for a change that was not made because
    // its control word could not be read.
    QStringList parts;
    if (set & ChannelControlEmergencyOff)
        parts.append(QStringLiteral("Emergency Off"));
    if (clear & ChannelControlEmergencyOff)
        parts.append(QStringLiteral("Emergency Off cleared"));
    if (set & ChannelControlOn)
        parts.append(QStringLiteral("On"));
    if (clear & ChannelControlOn)
        parts.append(QStringLiteral("Off"));
    return parts.join(QStringLiteral(", "));
}

} // namespace

// The module gets no QObject parent, and construction touches no register.
VmeModule::VmeModule(VmeController *controller, quint16 baseAddress)
    : BaseModule(nullptr)
    , m_baseAddress(baseAddress)
    , m_controller(controller)
{
}

VmeModule::~VmeModule() = default;

// ---- Bus access ----------------------------------------------------------

quint64 VmeModule::failedReads() const
{
    return m_failedReads;
}

// Both bridges complete a cycle with a negative code when it failed: a bus
// error (no module answered) or a bridge that does not answer.
quint16 VmeModule::read16(quint32 offset)
{
    // Without a controller nothing is counted and 0 is answered. A failed cycle still returns the
    // datum the bridge gave; only m_failedReads tells it apart.
    if (!m_controller)
        return 0;
    int status = 0;
    const quint16 datum = m_controller->read16(quint32(m_baseAddress) + offset, VME_AM_A16_USER, &status);
    if (status < 0)
        ++m_failedReads;
    return datum;
}

// A failed write counts through countFailedWrite and returns false, which the writers pass to the
// journal as the outcome.
bool VmeModule::write16(quint32 offset, quint16 data)
{
    if (!m_controller)
        return false;
    int status = 0;
    m_controller->write16(quint32(m_baseAddress) + offset, VME_AM_A16_USER, data, &status);
    if (status < 0) {
        countFailedWrite();
        return false;
    }
    return true;
}

// Two separate D16 cycles, high word first; each failing half counts once, so one 32-bit read can
// add 2. High 0x0001 and low 0x2345 give 0x00012345.
quint32 VmeModule::read32(quint32 offset)
{
    const quint32 high = read16(offset);
    const quint32 low = read16(offset + 2);
    return (high << 16) | low;
}

// When the high half did not reach the module, the low half is not sent: the
// register keeps its old value rather than half of a new one.
bool VmeModule::write32(quint32 offset, quint32 value)
{
    return write16(offset, quint16(value >> 16)) && write16(offset + 2, quint16(value & 0xFFFF));
}

// The 32 bits are copied, not converted: 0x3F800000 reads as 1.0f.
float VmeModule::readFloat(quint32 offset)
{
    const quint32 bits = read32(offset);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The same bit copy in reverse, sent high half first through write32.
bool VmeModule::writeFloat(quint32 offset, float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return write32(offset, bits);
}

// ---- Detection and dispatch ----------------------------------------------

int VmeModule::detectDevice()
{
    // Reads 32 bits at 0x3C: the low word is the device class, the high word the channel mask or
    // count.
    const quint32 word = read32(ChannelWordAndDeviceClass);
    m_deviceClass = int(word & 0xFFFF);

    const VmeModuleLayout *detected = layoutOfClass(m_deviceClass);
    // For an unknown class the stored class is updated but m_layout and the tables are left as
    // they were; layout() stops using them because the classes differ.
    if (!detected)
        return m_deviceClass;

    m_firmwareName = QString::fromLatin1(detected->firmwareName);
    // Class 20 with high word 0x0FFF has 12 channels; class 29 with high word 30 is clamped below
    // to 24.
    const quint32 channelWord = word >> 16;
    // Class 20 reports a channel-present mask, class 29 the channel count.
    int count = detected->deviceClass == 20 ? qPopulationCount(channelWord) : int(channelWord);
    // A count beyond the layout would address registers that are not channels.
    channelCount = qMin(count, detected->maximumChannels);

    // Offsets are filled for every channel the layout allows, not just the detected count; class
    // 29 channel 2 starts at 0x100 + 2 * 0x40 = 0x180, its hardware voltage nominal at 0x700 + 2 *
    // 8 = 0x710.
    for (int n = 0; n < detected->maximumChannels; ++n) {
        channelOffset[n] = quint16(detected->firstChannel + detected->channelStride * n);
        hardwareVoltageNominalOffset[n] =
            quint16(detected->hardwareVoltageNominalFirst + detected->hardwareNominalStride * n);
        hardwareCurrentNominalOffset[n] =
            quint16(detected->hardwareCurrentNominalFirst + detected->hardwareNominalStride * n);
    }
    // Class 20 group 3 sits at 0x2C0 + 3 * 4 = 0x2CC, its type word at 0x2CE.
    for (int g = 0; g < FlexGroups; ++g)
        flexGroupOffset[g] = quint16(detected->flexGroupFirst + detected->flexGroupStride * g);
    // Set only after the tables are filled, so a layout that layout() accepts has its offsets
    // already in place.
    m_layout = detected;
    return m_deviceClass;
}

BaseModule::Capabilities VmeModule::capabilities() const
{
    // Interlock output is offered only when the matched layout has an interlock status register,
    // which of the two tables is class 20.
    Capabilities capabilities = BaseModule::capabilities() | ChannelBounds | VariableGroups | SpecialMode;
    if (m_layout && m_layout->deviceClass == m_deviceClass && m_layout->module[IlkOutStatus].width != Width::Absent)
        capabilities |= InterlockOutput;
    return capabilities;
}

int VmeModule::hexRecordWindow() const
{
    // Size of the channel register area that takes a firmware record: 12 * 0x30 = 576 bytes on
    // class 20, 24 * 0x40 = 1536 on class 29; 0 while undetected.
    if (!m_layout || m_layout->deviceClass != m_deviceClass)
        return 0;
    return m_layout->maximumChannels * m_layout->channelStride;
}

const VmeModuleLayout *VmeModule::layout()
{
    // The stored class decides; the tables must have been filled for that class.
    if (m_layout && m_layout->deviceClass == m_deviceClass)
        return m_layout;
    // After a fresh detection this call still answers null and the access is skipped; the next
    // access finds the matched layout. Until detection succeeds each access costs a class read.
    detectDevice();
    return nullptr;
}

// Bounded by the detected count, not the layout maximum, so channels beyond what the module
// reports are not addressed.
bool VmeModule::validChannel(int channel) const
{
    return channel >= 0 && channel < channelCount;
}

// Answers 0 with no bus cycle when undetected or when the register is absent.
quint32 VmeModule::readModuleRegister(int id)
{
    const VmeModuleLayout *l = layout();
    if (!l)
        return 0;
    const Register &r = l->module[id];
    // The failure count before the cycles lets noteRead tell whether this read failed.
    const quint64 failedBefore = m_failedReads;
    quint32 value = 0;
    switch (r.width) {
    case Width::D16:
        value = read16(r.offset);
        break;
    case Width::D32:
    // Float registers come back here as raw bits; readModuleFloat is the reader that converts
    // them.
    case Width::Float:
        value = read32(r.offset);
        break;
    case Width::Absent:
        return 0;
    }
    noteRead(-1, moduleQuantity(id), value, failedBefore);
    return value;
}

void VmeModule::writeModuleRegister(int id, quint32 value)
{
    const VmeModuleLayout *l = layout();
    if (!l)
        return;
    const Register &r = l->module[id];
    bool done = false;
    switch (r.width) {
    case Width::D16:
        // A D16 register takes only the low 16 bits, so 0xFFFFFFFF is written as 0xFFFF.
        done = write16(r.offset, quint16(value));
        break;
    case Width::D32:
    case Width::Float:
        done = write32(r.offset, value);
        break;
    case Width::Absent:
        return;
    }
    QString text;
    // The broadcast registers take 0 or non-zero, recorded in the journal as the switch they make.
    if (id == AllChannelsOnOff)
        text = value ? QStringLiteral("On") : QStringLiteral("Off");
    else if (id == AllChannelsEmergencyOff)
        text = value ? QStringLiteral("Emergency Off") : QStringLiteral("Emergency Off cleared");
    writeLog().written(address(), -1, moduleQuantity(id), value, done, text);
}

// Reads the offset as a float without checking the width; the ids passed here are Float in both
// tables.
float VmeModule::readModuleFloat(int id)
{
    const VmeModuleLayout *l = layout();
    if (!l)
        return 0.0f;
    const quint64 failedBefore = m_failedReads;
    const float value = readFloat(l->module[id].offset);
    noteRead(-1, moduleQuantity(id), value, failedBefore);
    return value;
}

void VmeModule::writeModuleFloat(int id, float value)
{
    const VmeModuleLayout *l = layout();
    if (!l)
        return;
    const bool done = writeFloat(l->module[id].offset, value);
    writeLog().written(address(), -1, moduleQuantity(id), value, done);
}

quint32 VmeModule::readChannelRegister(int channel, int id)
{
    const VmeModuleLayout *l = layout();
    if (!l || !validChannel(channel))
        return 0;
    const Register &r = l->channel[id];
    // Class 29 channel 3, VoltageSet: 0x100 + 3 * 0x40 + 0x10 = 0x1D0.
    const quint32 offset = quint32(channelOffset[channel]) + r.offset;
    const quint64 failedBefore = m_failedReads;
    // Float channel registers take the 32-bit path and come back as raw bits.
    const quint32 value = r.width == Width::D16 ? read16(offset) : read32(offset);
    noteRead(channel, channelQuantity(id), value, failedBefore);
    return value;
}

void VmeModule::writeChannelRegister(int channel, int id, quint32 value)
{
    const VmeModuleLayout *l = layout();
    if (!l || !validChannel(channel))
        return;
    const Register &r = l->channel[id];
    const quint32 offset = quint32(channelOffset[channel]) + r.offset;
    const bool done = r.width == Width::D16 ? write16(offset, quint16(value)) : write32(offset, value);
    QString text;
    if (id == ChannelControl) {
        double previous = 0;
        // The last noted read of this channel's control word, if any, lets the journal name only
        // the bits that changed.
        const bool previousKnown = writeLog().lastRead(channel, channelQuantity(id), &previous);
        text = controlChangeText(value, previousKnown, quint32(previous));
    }
    writeLog().written(address(), channel, channelQuantity(id), value, done, text);
}

float VmeModule::readChannelFloat(int channel, int id)
{
    const VmeModuleLayout *l = layout();
    if (!l || !validChannel(channel))
        return 0.0f;
    const quint64 failedBefore = m_failedReads;
    // Unlike readChannelRegister, the width is not checked; every channel register is present in
    // both tables.
    const float value = readFloat(quint32(channelOffset[channel]) + l->channel[id].offset);
    noteRead(channel, channelQuantity(id), value, failedBefore);
    return value;
}

void VmeModule::writeChannelFloat(int channel, int id, float value)
{
    const VmeModuleLayout *l = layout();
    if (!l || !validChannel(channel))
        return;
    const bool done = writeFloat(quint32(channelOffset[channel]) + l->channel[id].offset, value);
    writeLog().written(address(), channel, channelQuantity(id), value, done);
}

// What a write's record gives as the value before it: a read that failed
// answered 0, which is no reading, so the value is then not known.
void VmeModule::noteRead(int channel, const QString &quantity, double value, quint64 failedBefore)
{
    if (m_failedReads == failedBefore)
        writeLog().noteRead(channel, quantity, value);
    else
        writeLog().forget(channel, quantity);
}

// ---- Units ---------------------------------------------------------------

float VmeModule::scaleVoltageIn(float value) const
{
    // Registers hold volts; in kilovolt display 1500 V reads as 1.5.
    return m_voltageUnit == UnitKilovolt ? value * Milli : value;
}

float VmeModule::scaleVoltageOut(float value) const
{
    // 1.5 kV becomes 1500 V for the register.
    return m_voltageUnit == UnitKilovolt ? value * Kilo : value;
}

float VmeModule::scaleCurrentIn(float value) const
{
    // Registers hold amperes: 2e-6 A shows as 2 in microamperes; a unit not listed passes the
    // value unchanged.
    switch (m_currentUnit) {
    case UnitNanoampere:
        return value * Giga;
    case UnitMicroampere:
        return value * Mega;
    case UnitMilliampere:
        return value * Kilo;
    default:
        return value;
    }
}

float VmeModule::scaleCurrentOut(float value) const
{
    // Inverse of scaleCurrentIn: 2 µA goes out as 2e-6 A.
    switch (m_currentUnit) {
    case UnitNanoampere:
        return value * Nano;
    case UnitMicroampere:
        return value * Micro;
    case UnitMilliampere:
        return value * Milli;
    default:
        return value;
    }
}

// ---- Identity and connection ---------------------------------------------

bool VmeModule::connected()
{
    // Needs no detected layout; a read that answers anything but the vendor word, 0 included,
    // gives false.
    return read32(VendorCode) == VendorCodeOrvo;
}

QString VmeModule::alarmMessage()
{
    // This module keeps no alarm text.
    return QString();
}

int VmeModule::deviceClass()
{
    // Each call reads the class register again and refreshes the tables when the class is known.
    return detectDevice();
}

bool VmeModule::currentControl()
{
    // Decided from the stored class without a bus cycle: only class 20 answers true.
    return m_deviceClass == 20;
}

int VmeModule::serialNumber()
{
    // The raw register word as an int; an undetected module gives 0.
    return int(readModuleRegister(SerialNumber));
}

QString VmeModule::firmwareRelease()
{
    if (!layout())
        return QString();
    const quint32 release = readModuleRegister(FirmwareRelease);
    // Bytes b3 b2 b1 b0 read as "b3b2.b1b0": 1.2.0.5 is release 12.05.
    return QStringLiteral("%1%2.%3%4").arg(QString::number(release >> 24),
                                           QString::number((release >> 16) & 0xFF),
                                           QString::number((release >> 8) & 0xFF),
                                           QString::number(release & 0xFF));
}

quint32 VmeModule::decoderRelease()
{
    // Class 20 marks this register absent, so it answers 0 there.
    return readModuleRegister(DecoderRelease);
}

QString VmeModule::address()
{
    // The base address as four hex digits: base 0x4000 gives "VME BA 0x4000".
    return tr("VME BA 0x%1").arg(m_baseAddress, 4, 16, QLatin1Char('0'));
}

quint16 VmeModule::baseAddress()
{
    return m_baseAddress;
}

void VmeModule::setBaseAddress(quint16 baseAddress)
{
    // Later cycles go to the new address; the detected layout and offsets are kept.
    m_baseAddress = baseAddress;
}

int VmeModule::channelNumber()
{
    return channelCount;
}

// ---- Module values and settings ------------------------------------------

float VmeModule::temperature(int index)
{
    // A single sensor is addressed: any other index answers 0 without a bus cycle.
    if (index != 0)
        return 0.0f;
    return readModuleFloat(Temperature);
}

float VmeModule::temperature()
{
    return temperature(0);
}

float VmeModule::supplyP5()
{
    return readModuleFloat(SupplyP5);
}

float VmeModule::supplyP12()
{
    return readModuleFloat(SupplyP12);
}

float VmeModule::supplyN12()
{
    return readModuleFloat(SupplyN12);
}

quint32 VmeModule::adcSamplesPerSecond()
{
    return readModuleRegister(AdcSamplesPerSecond);
}

void VmeModule::setAdcSamplesPerSecond(quint32 sps)
{
    // On class 20 the register is D16, so only the low 16 bits are written.
    writeModuleRegister(AdcSamplesPerSecond, sps);
}

quint32 VmeModule::digitalFilter()
{
    return readModuleRegister(DigitalFilter);
}

void VmeModule::setDigitalFilter(quint32 filter)
{
    writeModuleRegister(DigitalFilter, filter);
}

float VmeModule::voltageLimit()
{
    return readModuleFloat(VoltageLimit);
}

float VmeModule::currentLimit()
{
    return readModuleFloat(CurrentLimit);
}

float VmeModule::voltageRampSpeed()
{
    return readModuleFloat(VoltageRampSpeed);
}

void VmeModule::setVoltageRampSpeed(float vramp)
{
    writeModuleFloat(VoltageRampSpeed, vramp);
}

float VmeModule::currentRampSpeed()
{
    return readModuleFloat(CurrentRampSpeed);
}

void VmeModule::setCurrentRampSpeed(float iramp)
{
    writeModuleFloat(CurrentRampSpeed, iramp);
}

quint32 VmeModule::restartTime()
{
    return readModuleRegister(RestartTime);
}

void VmeModule::setRestartTime(quint32 restartTime)
{
    writeModuleRegister(RestartTime, restartTime);
}

// ---- Module status, events and control -----------------------------------

quint32 VmeModule::status()
{
    return readModuleRegister(ModuleStatus);
}

quint32 VmeModule::eventStatus()
{
    return readModuleRegister(ModuleEventStatus);
}

void VmeModule::setEventStatus(quint32 status)
{
    writeModuleRegister(ModuleEventStatus, status);
}

// On class 20 the register is D16, so the all-ones word goes out as 0xFFFF.
void VmeModule::clearEventStatus()
{
    // A one bit resets its event.
    setEventStatus(0xFFFFFFFF);
}

quint32 VmeModule::eventChannelStatus()
{
    return readModuleRegister(EventChannelStatus);
}

void VmeModule::clearEventChannelStatus()
{
    // Writes all ones, cut to 0xFFFF on class 20 where the register is D16.
    writeModuleRegister(EventChannelStatus, 0xFFFFFFFF);
}

quint32 VmeModule::eventChannelMask()
{
    return readModuleRegister(EventChannelMask);
}

void VmeModule::setEventChannelMask(quint32 mask)
{
    writeModuleRegister(EventChannelMask, mask);
}

quint32 VmeModule::eventGroupStatus()
{
    return readModuleRegister(EventGroupStatus);
}

quint32 VmeModule::eventGroupMask()
{
    return readModuleRegister(EventGroupMask);
}

void VmeModule::setEventGroupMask(quint32 mask)
{
    writeModuleRegister(EventGroupMask, mask);
}

void VmeModule::clearEventGroupStatus()
{
    // The group status is D32 on both classes, so all 32 bits go out.
    writeModuleRegister(EventGroupStatus, 0xFFFFFFFF);
}

quint32 VmeModule::eventMask()
{
    return readModuleRegister(ModuleEventMask);
}

void VmeModule::setEventMask(quint32 mask)
{
    writeModuleRegister(ModuleEventMask, mask);
}

quint32 VmeModule::control()
{
    return readModuleRegister(ModuleControl);
}

void VmeModule::setControl(quint32 control)
{
    writeModuleRegister(ModuleControl, control);
}

// The read-modify-write operations go through the virtual get and set, and
// only on a detected module and a word that was read: a control word made up
// from the 0 an undetected module (or a failed read) answers would clear
// every other bit, an Emergency Off among them.
void VmeModule::changeModuleControl(quint32 set, quint32 clear)
{
    // Undetected: nothing is read, written or journaled.
    if (!layout())
        return;
    quint32 word = 0;
    // When readToModify reports false, the request is journaled as failed and no word is written.
    if (!readToModify([&] { word = control(); })) {
        writeLog().notMade(address(), -1, moduleQuantity(ModuleControl), 0, ModuleWrite::Result::Failed);
        return;
    }
    // Only the low 16 bits are kept, so on the 32-bit layout the high half is written as 0. Word
    // 0x0003 with set 0x0004 and clear 0x0001 gives 0x0006.
    setControl(((word & ~clear) | set) & 0xFFFF);
}

void VmeModule::changeChannelControl(int channel, quint32 set, quint32 clear)
{
    if (!layout() || !validChannel(channel))
        return;
    quint32 word = 0;
    if (!readToModify([&] { word = channelControl(channel); })) {
        writeLog().notMade(address(), channel, channelQuantity(ChannelControl), 0, ModuleWrite::Result::Failed,
                           controlRequestText(set, clear));
        return;
    }
    // The journal entry of this write names the changed bits from the word just read, since
    // channelControl noted it.
    setChannelControl(channel, ((word & ~clear) | set) & 0xFFFF);
}

void VmeModule::doClear()
{
    // Sets DoClear on top of the control word as read, keeping its other bits.
    changeModuleControl(ModuleControlDoClear, 0);
}

bool VmeModule::killEnable()
{
    // An undetected module answers 0 here, which shows kill enable as off.
    return (control() & ModuleControlKillEnable) != 0;
}

void VmeModule::setKillEnable(bool enable)
{
    if (enable)
        changeModuleControl(ModuleControlKillEnable, 0);
    else
        changeModuleControl(0, ModuleControlKillEnable);
}

// ---- Many channels at once -----------------------------------------------

void VmeModule::setSelectedChannels(quint32 mask, int allChannelsRegister, quint32 allChannelsValue,
                                    void (VmeModule::*perChannel)(int))
{
    // Undetected: nothing is written, neither broadcast nor per channel.
    if (!layout())
        return;
    if (mask == AllChannels) {
        writeModuleRegister(allChannelsRegister, allChannelsValue);
        return;
    }
    // Bits at or above the detected count are ignored: mask 0x5 on a 12-channel module switches
    // channels 0 and 2, each by its own read-modify-write.
    for (int n = 0; n < 32 && n < channelCount; ++n) {
        if (mask & (quint32(1) << n))
            (this->*perChannel)(n);
    }
}

void VmeModule::setSelectedChannelsOn(quint32 mask)
{
    // The all-channels register takes 1 or 0; a partial mask falls back to one control change per
    // channel.
    setSelectedChannels(mask, AllChannelsOnOff, 1, &VmeModule::setChannelOn);
}

void VmeModule::setSelectedChannelsOff(quint32 mask)
{
    setSelectedChannels(mask, AllChannelsOnOff, 0, &VmeModule::setChannelOff);
}

void VmeModule::setSelectedChannelsEmergencyOff(quint32 mask)
{
    setSelectedChannels(mask, AllChannelsEmergencyOff, 1, &VmeModule::setChannelEmergencyOff);
}

void VmeModule::clearSelectedChannelsEmergencyOff(quint32 mask)
{
    setSelectedChannels(mask, AllChannelsEmergencyOff, 0, &VmeModule::clearChannelEmergencyOff);
}

void VmeModule::setAllChannelsVoltageSet(float vset)
{
    // Converted to register units before the broadcast, as a single channel's set value is.
    writeModuleFloat(AllChannelsVoltageSet, scaleVoltageOut(vset));
}

void VmeModule::setAllChannelsCurrentSet(float iset)
{
    writeModuleFloat(AllChannelsCurrentSet, scaleCurrentOut(iset));
}

// ---- Channel status and control ------------------------------------------

quint32 VmeModule::channelStatus(int channel)
{
    return readChannelRegister(channel, ChannelStatus);
}

quint32 VmeModule::channelEventStatus(int channel)
{
    return readChannelRegister(channel, ChannelEventStatus);
}

void VmeModule::setChannelEventStatus(int channel, quint32 status)
{
    writeChannelRegister(channel, ChannelEventStatus, status);
}

void VmeModule::clearChannelEventStatus(int channel)
{
    // All ones; D16 on class 20 cuts it to 0xFFFF.
    setChannelEventStatus(channel, 0xFFFFFFFF);
}

quint32 VmeModule::channelEventMask(int channel)
{
    return readChannelRegister(channel, ChannelEventMask);
}

void VmeModule::setChannelEventMask(int channel, quint32 mask)
{
    writeChannelRegister(channel, ChannelEventMask, mask);
}

quint32 VmeModule::channelControl(int channel)
{
    return readChannelRegister(channel, ChannelControl);
}

void VmeModule::setChannelControl(int channel, quint32 control)
{
    writeChannelRegister(channel, ChannelControl, control);
}

void VmeModule::setChannelOn(int channel)
{
    // On and Off change only the On bit, so an Emergency Off that is set stays set.
    changeChannelControl(channel, ChannelControlOn, 0);
}

void VmeModule::setChannelOff(int channel)
{
    changeChannelControl(channel, 0, ChannelControlOn);
}

void VmeModule::setChannelEmergencyOff(int channel)
{
    changeChannelControl(channel, ChannelControlEmergencyOff, 0);
}

void VmeModule::clearChannelEmergencyOff(int channel)
{
    changeChannelControl(channel, 0, ChannelControlEmergencyOff);
}

// ---- Channel values ------------------------------------------------------

float VmeModule::channelVoltageNominal(int channel)
{
    // Nominal values come from the channel block and are scaled like measured values.
    return scaleVoltageIn(readChannelFloat(channel, VoltageNominal));
}

float VmeModule::channelCurrentNominal(int channel)
{
    return scaleCurrentIn(readChannelFloat(channel, CurrentNominal));
}

float VmeModule::channelVoltageSet(int channel)
{
    return scaleVoltageIn(readChannelFloat(channel, VoltageSet));
}

void VmeModule::setChannelVoltageSet(int channel, float vset)
{
    // The display value is turned into register units before it is sent.
    writeChannelFloat(channel, VoltageSet, scaleVoltageOut(vset));
}

float VmeModule::channelVoltageMeasure(int channel)
{
    return scaleVoltageIn(readChannelFloat(channel, VoltageMeasure));
}

float VmeModule::channelCurrentSet(int channel)
{
    return scaleCurrentIn(readChannelFloat(channel, CurrentSet));
}

void VmeModule::setChannelCurrentSet(int channel, float iset)
{
    writeChannelFloat(channel, CurrentSet, scaleCurrentOut(iset));
}

float VmeModule::channelCurrentMeasure(int channel)
{
    return scaleCurrentIn(readChannelFloat(channel, CurrentMeasure));
}

float VmeModule::channelVoltageInterlockMaxSet(int channel)
{
    return scaleVoltageIn(readChannelFloat(channel, VoltageInterlockMax));
}

void VmeModule::setChannelVoltageInterlockMaxSet(int channel, float ilkmax)
{
    writeChannelFloat(channel, VoltageInterlockMax, scaleVoltageOut(ilkmax));
}

float VmeModule::channelVoltageInterlockMinSet(int channel)
{
    return scaleVoltageIn(readChannelFloat(channel, VoltageInterlockMin));
}

void VmeModule::setChannelVoltageInterlockMinSet(int channel, float ilkmin)
{
    writeChannelFloat(channel, VoltageInterlockMin, scaleVoltageOut(ilkmin));
}

float VmeModule::channelCurrentInterlockMaxSet(int channel)
{
    return scaleCurrentIn(readChannelFloat(channel, CurrentInterlockMax));
}

void VmeModule::setChannelCurrentInterlockMaxSet(int channel, float ilkmax)
{
    writeChannelFloat(channel, CurrentInterlockMax, scaleCurrentOut(ilkmax));
}

float VmeModule::channelCurrentInterlockMinSet(int channel)
{
    return scaleCurrentIn(readChannelFloat(channel, CurrentInterlockMin));
}

void VmeModule::setChannelCurrentInterlockMinSet(int channel, float ilkmin)
{
    writeChannelFloat(channel, CurrentInterlockMin, scaleCurrentOut(ilkmin));
}

// The factory nominal voltage is answered in volts, the current in display units.
float VmeModule::channelVoltageHardwareNominal(int channel)
{
    if (!layout() || !validChannel(channel))
        return 0.0f;
    // Read directly, without a journal note; a failed cycle is only counted.
    return readFloat(hardwareVoltageNominalOffset[channel]);
}

// Written in volts, whatever the display unit: callers pass the factory value.
void VmeModule::setChannelVoltageNominal(int channel, float maxset)
{
    writeChannelFloat(channel, VoltageNominal, maxset);
}

float VmeModule::channelCurrentHardwareNominal(int channel)
{
    if (!layout() || !validChannel(channel))
        return 0.0f;
    // Also read directly, without a journal note.
    return scaleCurrentIn(readFloat(hardwareCurrentNominalOffset[channel]));
}

void VmeModule::setChannelCurrentNominal(int channel, float maxset)
{
    writeChannelFloat(channel, CurrentNominal, scaleCurrentOut(maxset));
}

// ---- Delayed trip --------------------------------------------------------

bool VmeModule::channelDelayedTripEnabled(int channel)
{
    if (!layout() || !validChannel(channel))
        return false;
    // The channel's own flex group, with the same index as the channel, holds its delayed trip.
    return (flexGroupType(channel) & FlexGroupKindMask) == FlexGroupKindTimeout;
}

bool VmeModule::channelDelayedTripRampDown(int channel)
{
    if (!layout() || !validChannel(channel))
        return false;
    // Compares the two action bits with RampDownChannel's value in OutputSupervisionAction.
    return ((flexGroupType(channel) >> FlexGroupActionShift) & 0x3) == RampDownChannel;
}

int VmeModule::channelDelayedTripTime(int channel)
{
    const VmeModuleLayout *l = layout();
    if (!l || !validChannel(channel))
        return -1;
    const quint32 type = flexGroupType(channel);
    if ((type & FlexGroupKindMask) != FlexGroupKindTimeout)
        return -1;
    // Class 20 type 0xC1F4 gives 0xC1F4 & 0x0FFF = 500 ms; class 29 type 0x01F4C000 gives (>> 16)
    // & 0xFFFF = 500. A group that is not a timeout answers -1.
    return int((type >> l->timeoutShift) & l->timeoutMask);
}

int VmeModule::delayedTripTimeMaximum()
{
    const VmeModuleLayout *l = layout();
    // 4095 ms on class 20, 65535 on class 29; undetected falls back to BaseModule.
    return l ? int(l->timeoutMask) : BaseModule::delayedTripTimeMaximum();
}

void VmeModule::setChannelDelayedTripAction(int channel, OutputSupervisionAction action, int delay)
{
    const VmeModuleLayout *l = layout();
    // Channels at or beyond FlexGroups have no group and are left alone.
    if (!l || !validChannel(channel) || channel >= FlexGroups)
        return;
    if (action == IgnoreFailure) {
        // Ignoring the failure empties the group: no members and a type word of 0.
        setFlexGroup(channel, 0, 0);
        return;
    }
    // A delay the field cannot hold would arm the trip with another time: refuse it.
    if (delay < 0 || quint32(delay) > l->timeoutMask) {
        qCWarning(lcModules, "Delayed trip of channel %d: a delay of %d ms is outside 0...%u ms; nothing written",
                 channel, delay, l->timeoutMask);
        return;
    }
    // A delay of 500 ms gives 0xC000 | 500 = 0xC1F4 on class 20 and 0xC000 | (500 << 16) =
    // 0x01F4C000 on class 29; the action bits are added below.
    quint32 type = FlexGroupKindTimeout | (quint32(delay) << l->timeoutShift);
    // An action value outside the enumeration leaves the action field 0.
    if (action == RampDownChannel || action == ShutDownChannel || action == ShutDownModule)
        type |= quint32(action) << FlexGroupActionShift;
    // The group's only member is the channel itself: channel 5 gives member mask 0x20.
    setFlexGroup(channel, quint32(1) << channel, type);
}

// ---- Interlock output and flex groups ------------------------------------

quint32 VmeModule::GetModuleIlkOutStatus()
{
    // Class 29 marks the interlock output registers absent, so these readers answer 0 and the
    // writer does nothing there.
    return readModuleRegister(IlkOutStatus);
}

quint32 VmeModule::GetModuleIlkOutControl()
{
    return readModuleRegister(IlkOutControl);
}

void VmeModule::SetModuleIlkOutControl(quint32 control)
{
    writeModuleRegister(IlkOutControl, control);
}

quint32 VmeModule::GetModuleIlkOutCount()
{
    return readModuleRegister(IlkOutCount);
}

quint32 VmeModule::GetModuleIlkOutLastTrigger()
{
    return readModuleRegister(IlkOutLastTrigger);
}

quint32 VmeModule::GetModuleIlkOutChnActualActive()
{
    return readModuleRegister(IlkOutChnActualActive);
}

quint32 VmeModule::GetModuleIlkOutChnEverTriggered()
{
    return readModuleRegister(IlkOutChnEverTriggered);
}

void VmeModule::setFlexGroup(int group, quint32 member, quint32 type)
{
    const VmeModuleLayout *l = layout();
    if (!l || group < 0 || group >= FlexGroups)
        return;
    // flexGroupOffset was filled by detectDevice for this layout.
    const quint32 offset = flexGroupOffset[group];
    // The type word goes only to a group whose members were taken.
    bool done = false;
    // Class 20 type words are cut to 16 bits; the kind, action and 12-bit delay fields all fit.
    if (l->flexGroupWidth == Width::D16) {
        if (write16(offset, quint16(member)))
            done = write16(offset + l->flexGroupTypeOffset, quint16(type));
    } else {
        if (write32(offset, member))
            done = write32(offset + l->flexGroupTypeOffset, type);
    }
    // Both entries share one outcome: a failed member write also marks the type as not written.
    writeLog().written(address(), -1, QStringLiteral("flex group %1 members").arg(group), member, done);
    writeLog().written(address(), -1, QStringLiteral("flex group %1 type").arg(group), type, done);
}

quint32 VmeModule::flexGroupMemberList(int group)
{
    const VmeModuleLayout *l = layout();
    if (!l || group < 0 || group >= FlexGroups)
        return 0;
    const quint32 offset = flexGroupOffset[group];
    // Read without a journal note; a failed cycle is only counted.
    return l->flexGroupWidth == Width::D16 ? read16(offset) : read32(offset);
}

quint32 VmeModule::flexGroupType(int group)
{
    const VmeModuleLayout *l = layout();
    if (!l || group < 0 || group >= FlexGroups)
        return 0;
    // The type word follows the member mask at +2 on class 20 and +4 on class 29.
    const quint32 offset = quint32(flexGroupOffset[group]) + l->flexGroupTypeOffset;
    return l->flexGroupWidth == Width::D16 ? read16(offset) : read32(offset);
}

// ---- Maintenance ---------------------------------------------------------

void VmeModule::setSpecialControlCommand(quint32 command)
{
    writeModuleRegister(SpecialControlCommand, command);
}

quint32 VmeModule::specialControlCommand()
{
    return readModuleRegister(SpecialControlCommand);
}

quint32 VmeModule::specialControlStatus()
{
    return readModuleRegister(SpecialControlStatus);
}

// One line of the firmware file is copied into the registers that start at the
// first channel block: four characters per 32-bit word on class 29, two per
// 16-bit word on class 20, which then expects command 2.
void VmeModule::sendHexLine(QByteArray record)
{
    const VmeModuleLayout *l = layout();
    if (!l)
        return;
    // The journal gets the record length as value and its first nine characters as text.
    const bool done = sendHexRecord(*l, record);
    writeLog().written(address(), -1, QStringLiteral("firmware record"), double(record.size()), done,
                       QString::fromLatin1(record.left(9)));
}

bool VmeModule::sendHexRecord(const VmeModuleLayout &layoutOfModule, QByteArray record)
{
    const VmeModuleLayout *l = &layoutOfModule;
    // Records are written from the start of channel block 0: 0x060 on class 20, 0x100 on class 29.
    const quint32 first = channelOffset[0];
    // The record limit in bytes, such as 1536 on class 29.
    const int window = hexRecordWindow();

    if (l->deviceClass == 29) {
        // Padded with '0' characters: a 13-character record goes out as 16.
        while (record.size() % 4 != 0)
            record.append('0');
        if (record.size() > window) {
            qCWarning(lcModules, "VmeModule: HEX record of %d characters does not fit the transfer window; not sent",
                     int(record.size()));
            return false;
        }
        const auto *data = reinterpret_cast<const uchar *>(record.constData());
        for (int i = 0; i < record.size(); i += 4) {
            // The first character of each group of four lands in the high byte.
            const quint32 word = (quint32(data[i]) << 24) | (quint32(data[i + 1]) << 16)
                               | (quint32(data[i + 2]) << 8) | quint32(data[i + 3]);
            // Each word lands at byte offset i from block 0; a failed write ends the record there.
            if (!write32(first + i, word))
                return false;
        }
        return true;
    }

    if (record.size() > window) {
        qCWarning(lcModules, "VmeModule: HEX record of %d characters does not fit the transfer window; not sent",
                 int(record.size()));
        return false;
    }
    const auto *data = reinterpret_cast<const uchar *>(record.constData());
    for (int i = 0; i < record.size(); i += 2) {
        // An odd last character goes out with a low byte of 0.
        const quint16 low = i + 1 < record.size() ? data[i + 1] : 0;
        if (!write16(first + i, quint16((data[i] << 8) | low)))
            return false;   // a record with a hole is not announced as sent
    }
    // Command 2 follows only once every word was written; its outcome is the record's.
    return write16(l->module[SpecialControlCommand].offset, SpecialCommandRecordSent);
}

void VmeModule::programBaseAddress(quint16 address)
{
    const VmeModuleLayout *l = layout();
    if (!l)
        return;
    // The module accepts the address only when the complement follows at once.
    bool done = false;
    // The complement of 0x4000 is 0xBFFF; it is written only after the address write succeeded,
    // and done needs both.
    if (write16(l->module[NewBaseAddress].offset, address))
        done = write16(l->module[NewBaseAddressComplement].offset, quint16(~address));
    // this->address() is the module's text, since the parameter hides address().
    writeLog().written(this->address(), -1, moduleQuantity(NewBaseAddress), address, done);
}

quint16 VmeModule::verifyBaseAddress()
{
    const VmeModuleLayout *l = layout();
    if (!l)
        return 0xFFFF;
    // Both reads are 16-bit and not journaled; a failed one is only counted.
    const quint16 inUse = read16(l->module[BaseAddressInUse].offset);
    const quint16 programmed = read16(l->module[NewBaseAddress].offset);
    // 0xFFFF means no match (or no layout): the address in use differs from the one programmed.
    return inUse == programmed ? inUse : 0xFFFF;
}
