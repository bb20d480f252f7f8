/*
 * Maps a byte offset within a module's A16 window to the register that holds it, using fixed
 * tables for the 16-bit and 32-bit layouts. registerAt tests the offset against the repeated
 * blocks first: channel blocks, then the 32 flex groups, then, for the 16-bit layout only, the
 * per-channel hardware nominals. Only after those does it search the module table, and find scans
 * one table relative to a block's origin. Either word of a two-word register maps to the same
 * Register, whose offset is the register's first word, so callers can join the two halves.
 */
#include "registernames.h"

namespace OperatorSafety {

namespace {

// One table row: byte offset from the block's origin (0 for module registers, the channel block's
// start for channel ones), width and name.
struct Entry
{
    quint16 offset;
    Width width;
    const char *name;
};

// Module registers of the 16-bit layout; offsets are bytes from the window's start.
const Entry module16[] = {
    { 0x000, Width::Word, "Status" }, { 0x002, Width::Word, "Control" }, { 0x004, Width::Word, "EventStatus" },
    { 0x006, Width::Word, "EventMask" }, { 0x008, Width::Word, "EventChannelStatus" },
    { 0x00A, Width::Word, "EventChannelMask" }, { 0x00C, Width::Long, "EventGroupStatus" },
    { 0x010, Width::Long, "EventGroupMask" }, { 0x014, Width::Float, "VoltageRampSpeed" },
    { 0x018, Width::Float, "CurrentRampSpeed" }, { 0x01C, Width::Float, "VoltageLimit" },
    { 0x020, Width::Float, "CurrentLimit" }, { 0x024, Width::Float, "SupplyP5" },
    { 0x028, Width::Float, "SupplyP12" }, { 0x02C, Width::Float, "SupplyN12" },
    { 0x030, Width::Float, "Temperature" }, { 0x034, Width::Long, "SerialNumber" },
    { 0x038, Width::Long, "FirmwareRelease" }, { 0x03C, Width::Long, "ChannelWord" },
    { 0x040, Width::Word, "InterlockStatus" }, { 0x042, Width::Word, "InterlockControl" },
    { 0x044, Width::Word, "InterlockCount" }, { 0x046, Width::Word, "InterlockLastTrigger" },
    { 0x048, Width::Word, "InterlockActualActive" }, { 0x04A, Width::Word, "InterlockEverTriggered" },
    { 0x050, Width::Word, "RestartTime" }, { 0x058, Width::Word, "AdcSamples" },
    { 0x05A, Width::Word, "DigitalFilter" }, { 0x05C, Width::Long, "VendorCode" },
    { 0x2A0, Width::Float, "VoltageSetAll" }, { 0x2A4, Width::Float, "CurrentSetAll" },
    { 0x2B0, Width::Long, "EmergencyAll" }, { 0x2B4, Width::Long, "OnOffAll" },
    { 0x3A0, Width::Word, "NewBaseAddress" }, { 0x3A2, Width::Word, "NewBaseAddressComplement" },
    { 0x3A6, Width::Word, "BaseAddressInUse" }, { 0x3B0, Width::Word, "SpecialStatus" },
    { 0x3B2, Width::Word, "SpecialCommand" },
};

// One 16-bit channel block, offsets from its start; the entries together cover all 0x30 bytes of
// the stride.
const Entry channel16[] = {
    { 0x00, Width::Word, "ChannelStatus" }, { 0x02, Width::Word, "ChannelControl" },
    { 0x04, Width::Word, "ChannelEventStatus" }, { 0x06, Width::Word, "ChannelEventMask" },
    { 0x08, Width::Float, "VoltageSet" }, { 0x0C, Width::Float, "CurrentSet" },
    { 0x10, Width::Float, "VoltageMeasure" }, { 0x14, Width::Float, "CurrentMeasure" },
    { 0x18, Width::Float, "VoltageBoundMax" }, { 0x1C, Width::Float, "CurrentBoundMax" },
    { 0x20, Width::Float, "VoltageNominal" }, { 0x24, Width::Float, "CurrentNominal" },
    { 0x28, Width::Float, "VoltageBoundMin" }, { 0x2C, Width::Float, "CurrentBoundMin" },
};

const Entry module32[] = {
    { 0x000, Width::Long, "Status" }, { 0x004, Width::Long, "EventStatus" }, { 0x008, Width::Long, "EventMask" },
    { 0x00C, Width::Long, "Control" }, { 0x010, Width::Long, "EventChannelStatus" },
    { 0x014, Width::Long, "EventChannelMask" }, { 0x018, Width::Long, "EventGroupStatus" },
    { 0x01C, Width::Long, "EventGroupMask" }, { 0x020, Width::Float, "VoltageRampSpeed" },
    { 0x024, Width::Float, "CurrentRampSpeed" }, { 0x028, Width::Float, "VoltageLimit" },
    { 0x02C, Width::Float, "CurrentLimit" }, { 0x030, Width::Long, "SerialNumber" },
    { 0x034, Width::Long, "FirmwareRelease" }, { 0x03C, Width::Long, "ChannelWord" },
    { 0x040, Width::Float, "SupplyP5" }, { 0x044, Width::Float, "SupplyP12" }, { 0x048, Width::Float, "SupplyN12" },
    { 0x04C, Width::Float, "Temperature" }, { 0x050, Width::Long, "RestartTime" },
    { 0x054, Width::Long, "AdcSamples" }, { 0x058, Width::Long, "DigitalFilter" }, { 0x05C, Width::Long, "VendorCode" },
    { 0x07C, Width::Long, "DecoderRelease" }, { 0x0A0, Width::Word, "NewBaseAddress" },
    { 0x0A2, Width::Word, "NewBaseAddressComplement" }, { 0x0A8, Width::Word, "BaseAddressInUse" },
    { 0x0AC, Width::Long, "SpecialStatus" }, { 0x0B0, Width::Long, "SpecialCommand" },
    { 0x0D0, Width::Float, "VoltageSetAll" }, { 0x0D4, Width::Float, "CurrentSetAll" },
    { 0x0E0, Width::Long, "EmergencyAll" }, { 0x0E4, Width::Long, "OnOffAll" },
};

// One 32-bit channel block; the entries end at 0x38, so the last eight bytes of the 0x40 stride
// name nothing.
const Entry channel32[] = {
    { 0x00, Width::Long, "ChannelStatus" }, { 0x04, Width::Long, "ChannelEventStatus" },
    { 0x08, Width::Long, "ChannelEventMask" }, { 0x0C, Width::Long, "ChannelControl" },
    { 0x10, Width::Float, "VoltageSet" }, { 0x14, Width::Float, "CurrentSet" },
    { 0x18, Width::Float, "VoltageMeasure" }, { 0x1C, Width::Float, "CurrentMeasure" },
    { 0x20, Width::Float, "VoltageBoundMax" }, { 0x24, Width::Float, "VoltageBoundMin" },
    { 0x28, Width::Float, "CurrentBoundMax" }, { 0x2C, Width::Float, "CurrentBoundMin" },
    { 0x30, Width::Float, "VoltageNominal" }, { 0x34, Width::Float, "CurrentNominal" },
};

// Bytes a register occupies: a word is two, Long and Float are two words.
quint32 span(Width width)
{
    return width == Width::Word ? 2 : 4;
}

// Linear scan for the entry whose byte range, shifted by origin, contains offset; the result
// carries the entry's start, so 0x06A with origin 0x060 finds VoltageSet at 0x068, its second
// word.
template <size_t N>
bool find(const Entry (&table)[N], quint32 offset, quint32 origin, int channel, Register *found)
{
    for (const Entry &entry : table) {
        if (offset >= origin + entry.offset && offset < origin + entry.offset + span(entry.width)) {
            *found = Register { QLatin1String(entry.name), channel, entry.width, origin + entry.offset, true };
            return true;
        }
    }
    return false;
}

} // namespace

Register registerAt(Layout layout, int channelCount, quint32 offset)
{
    Register found;
    const bool wide = layout == Layout::Bits32;
    // With 24 wide channels the channel blocks end at 0x100 + 24 * 0x40 = 0x700, exactly where the
    // flex groups begin.
    const quint32 firstChannel = wide ? 0x100 : 0x060;
    const quint32 stride = wide ? 0x40 : 0x30;
    const quint32 flexGroups = wide ? 0x700 : 0x2C0;
    const quint32 groupStride = wide ? 8 : 4;
    // Example, 16-bit: 0x09A gives channel (0x09A - 0x060) / 0x30 = 1 and origin 0x090, so
    // relative offset 0x0A finds VoltageSet. A word inside a channel block that no entry covers
    // returns an invalid Register instead of falling through to the module table.
    if (offset >= firstChannel && offset < firstChannel + stride * quint32(channelCount)) {
        const int channel = int((offset - firstChannel) / stride);
        const quint32 origin = firstChannel + stride * quint32(channel);
        if (wide ? find(channel32, offset, origin, channel, &found) : find(channel16, offset, origin, channel, &found))
            return found;
        return Register();
    }
    // Each of the 32 flex groups has a member in its first half and a type in its second, with the
    // group number in the channel field. Example, 32-bit: 0x70C gives group 1, origin 0x708, and
    // 0x70C >= origin + 4, so FlexType at 0x70C.
    if (offset >= flexGroups && offset < flexGroups + 32 * groupStride) {
        const int group = int((offset - flexGroups) / groupStride);
        const quint32 origin = flexGroups + groupStride * quint32(group);
        const Width width = wide ? Width::Long : Width::Word;
        const bool type = offset >= origin + groupStride / 2;
        return Register { type ? QStringLiteral("FlexType") : QStringLiteral("FlexMember"), group, width,
                          origin + (type ? groupStride / 2 : 0), true };
    }
    // Eight bytes per channel from 0x340, voltage then current. Example: 0x34C is channel 1, byte
    // 4, so CurrentHardwareNominal at 0x34C.
    if (!wide && offset >= 0x340 && offset < 0x340 + 8 * quint32(channelCount)) {
        const int channel = int((offset - 0x340) / 8);
        const bool current = (offset - 0x340) % 8 >= 4;
        return Register { current ? QStringLiteral("CurrentHardwareNominal") : QStringLiteral("VoltageHardwareNominal"),
                          channel, Width::Float, 0x340 + 8 * quint32(channel) + (current ? 4 : 0), true };
    }
    // Module registers are searched last, with origin 0 and channel -1; anything unmatched gives
    // the default, invalid Register.
    if (wide ? find(module32, offset, 0, -1, &found) : find(module16, offset, 0, -1, &found))
        return found;
    return Register();
}

} // namespace OperatorSafety
