/*
 * Builds, for one module, a table holding one RegisterSlot per 16-bit bus word of its window, so
 * slotAt turns a bus offset into a register with one index. The constructor fills the table from
 * the per-layout lists below, repeating the channel list once per channel and the member and type
 * pair for each flex group. map writes one or two slots per register, and slotAt filters out the
 * words no list reached.
 */
#include "registermap.h"

namespace {

// One register of a layout list. offset is in bytes from the start of its block and must be even;
// a two-word entry also occupies offset + 2.
struct RegisterEntry
{
    quint16 offset;
    RegWidth width;
    Reg reg;
};

using W = RegWidth;

// Module registers of the 16-bit layout (device class 20), offsets from the base address.
const RegisterEntry moduleRegisters16[] = {
    { 0x000, W::Bits16, Reg::Status },
    { 0x002, W::Bits16, Reg::Control },
    { 0x004, W::Bits16, Reg::EventStatus },
    { 0x006, W::Bits16, Reg::EventMask },
    { 0x008, W::Bits16, Reg::EventChannelStatus },
    { 0x00A, W::Bits16, Reg::EventChannelMask },
    { 0x00C, W::Bits32, Reg::EventGroupStatus },
    { 0x010, W::Bits32, Reg::EventGroupMask },
    { 0x014, W::Float, Reg::VoltageRampSpeed },
    { 0x018, W::Float, Reg::CurrentRampSpeed },
    { 0x01C, W::Float, Reg::VoltageLimit },
    { 0x020, W::Float, Reg::CurrentLimit },
    { 0x024, W::Float, Reg::SupplyP5 },
    { 0x028, W::Float, Reg::SupplyP12 },
    { 0x02C, W::Float, Reg::SupplyN12 },
    { 0x030, W::Float, Reg::Temperature },
    { 0x034, W::Bits32, Reg::SerialNumber },
    { 0x038, W::Bits32, Reg::FirmwareRelease },
    { 0x03C, W::Bits32, Reg::ChannelWord },
    { 0x040, W::Bits16, Reg::InterlockStatus },
    { 0x042, W::Bits16, Reg::InterlockControl },
    { 0x044, W::Bits16, Reg::InterlockCount },
    { 0x046, W::Bits16, Reg::InterlockLastTrigger },
    { 0x048, W::Bits16, Reg::InterlockActualActive },
    { 0x04A, W::Bits16, Reg::InterlockEverTriggered },
    { 0x050, W::Bits16, Reg::RestartTime },
    { 0x058, W::Bits16, Reg::AdcSamples },
    { 0x05A, W::Bits16, Reg::DigitalFilter },
    { 0x05C, W::Bits32, Reg::VendorCode },
    { 0x2A0, W::Float, Reg::VoltageSetAll },
    { 0x2A4, W::Float, Reg::CurrentSetAll },
    { 0x2B0, W::Bits32, Reg::EmergencyAll },
    { 0x2B4, W::Bits32, Reg::OnOffAll },
    { 0x3A0, W::Bits16, Reg::NewBaseAddress },
    { 0x3A2, W::Bits16, Reg::NewBaseAddressComplement },
    { 0x3A6, W::Bits16, Reg::BaseAddressInUse },
    { 0x3B0, W::Bits16, Reg::SpecialStatus },
    { 0x3B2, W::Bits16, Reg::SpecialCommand },
};

// Channel registers of the 16-bit layout, offsets within a channel block.
const RegisterEntry channelRegisters16[] = {
    { 0x00, W::Bits16, Reg::ChannelStatus },
    { 0x02, W::Bits16, Reg::ChannelControl },
    { 0x04, W::Bits16, Reg::ChannelEventStatus },
    { 0x06, W::Bits16, Reg::ChannelEventMask },
    { 0x08, W::Float, Reg::ChannelVoltageSet },
    { 0x0C, W::Float, Reg::ChannelCurrentSet },
    { 0x10, W::Float, Reg::ChannelVoltageMeasure },
    { 0x14, W::Float, Reg::ChannelCurrentMeasure },
    { 0x18, W::Float, Reg::ChannelVoltageInterlockMax },
    { 0x1C, W::Float, Reg::ChannelCurrentInterlockMax },
    { 0x20, W::Float, Reg::ChannelVoltageNominal },
    { 0x24, W::Float, Reg::ChannelCurrentNominal },
    { 0x28, W::Float, Reg::ChannelVoltageInterlockMin },
    { 0x2C, W::Float, Reg::ChannelCurrentInterlockMin },
};

// Blocks of the 16-bit layout that repeat.
constexpr quint32 FirstChannel16 = 0x060;
// Channel n's block starts at 0x060 + 0x30 * n, and the channel list fills all 0x30 bytes. For
// example, channel 2's voltage set sits at 0x060 + 0x60 + 0x08 = 0x0C8, which is word 100.
constexpr quint32 ChannelStride16 = 0x30;
// 32 groups of 4 bytes run from 0x2C0 to 0x340, where the hardware nominals begin.
constexpr quint32 FlexGroups16 = 0x2C0;        // member at +0, type at +2, 4 bytes per group
constexpr quint32 HardwareNominals16 = 0x340;  // voltage at +0, current at +4, 8 bytes per channel
// 0x240 bytes from 0x060 end at 0x2A0, the first module register past the channel blocks: exactly
// 12 channel blocks.
constexpr quint32 RecordWindow16 = 0x240;      // special mode: record window at the first channel block
constexpr quint32 Window16 = 0x400;

// Module registers of the 32-bit layout (device class 29).
const RegisterEntry moduleRegisters32[] = {
    { 0x000, W::Bits32, Reg::Status },
    { 0x004, W::Bits32, Reg::EventStatus },
    { 0x008, W::Bits32, Reg::EventMask },
    { 0x00C, W::Bits32, Reg::Control },
    { 0x010, W::Bits32, Reg::EventChannelStatus },
    { 0x014, W::Bits32, Reg::EventChannelMask },
    { 0x018, W::Bits32, Reg::EventGroupStatus },
    { 0x01C, W::Bits32, Reg::EventGroupMask },
    { 0x020, W::Float, Reg::VoltageRampSpeed },
    { 0x024, W::Float, Reg::CurrentRampSpeed },
    { 0x028, W::Float, Reg::VoltageLimit },
    { 0x02C, W::Float, Reg::CurrentLimit },
    { 0x030, W::Bits32, Reg::SerialNumber },
    { 0x034, W::Bits32, Reg::FirmwareRelease },
    { 0x03C, W::Bits32, Reg::ChannelWord },
    { 0x040, W::Float, Reg::SupplyP5 },
    { 0x044, W::Float, Reg::SupplyP12 },
    { 0x048, W::Float, Reg::SupplyN12 },
    { 0x04C, W::Float, Reg::Temperature },
    { 0x050, W::Bits32, Reg::RestartTime },
    { 0x054, W::Bits32, Reg::AdcSamples },
    { 0x058, W::Bits32, Reg::DigitalFilter },
    { 0x05C, W::Bits32, Reg::VendorCode },
    { 0x07C, W::Bits32, Reg::DecoderRelease },
    { 0x0A0, W::Bits16, Reg::NewBaseAddress },
    { 0x0A2, W::Bits16, Reg::NewBaseAddressComplement },
    { 0x0A8, W::Bits16, Reg::BaseAddressInUse },
    { 0x0AC, W::Bits32, Reg::SpecialStatus },
    { 0x0B0, W::Bits32, Reg::SpecialCommand },
    { 0x0D0, W::Float, Reg::VoltageSetAll },
    { 0x0D4, W::Float, Reg::CurrentSetAll },
    { 0x0E0, W::Bits32, Reg::EmergencyAll },
    { 0x0E4, W::Bits32, Reg::OnOffAll },
};

// Channel registers of the 32-bit layout, offsets within a channel block.
const RegisterEntry channelRegisters32[] = {
    { 0x00, W::Bits32, Reg::ChannelStatus },
    { 0x04, W::Bits32, Reg::ChannelEventStatus },
    { 0x08, W::Bits32, Reg::ChannelEventMask },
    { 0x0C, W::Bits32, Reg::ChannelControl },
    { 0x10, W::Float, Reg::ChannelVoltageSet },
    { 0x14, W::Float, Reg::ChannelCurrentSet },
    { 0x18, W::Float, Reg::ChannelVoltageMeasure },
    { 0x1C, W::Float, Reg::ChannelCurrentMeasure },
    { 0x20, W::Float, Reg::ChannelVoltageInterlockMax },
    { 0x24, W::Float, Reg::ChannelVoltageInterlockMin },
    { 0x28, W::Float, Reg::ChannelCurrentInterlockMax },
    { 0x2C, W::Float, Reg::ChannelCurrentInterlockMin },
    { 0x30, W::Float, Reg::ChannelVoltageNominal },
    { 0x34, W::Float, Reg::ChannelCurrentNominal },
};

// Blocks of the 32-bit layout that repeat.
constexpr quint32 FirstChannel32 = 0x100;
// Channel n starts at 0x100 + 0x40 * n. The channel list ends at 0x38, so the last 8 bytes of each
// block stay unmapped.
constexpr quint32 ChannelStride32 = 0x40;
// 32 groups of 8 bytes fill 0x700 to 0x800, the end of the window.
constexpr quint32 FlexGroups32 = 0x700;        // member at +0, type at +4, 8 bytes per group
// 0x600 bytes from 0x100 end at 0x700, where the flex groups start: 24 channel blocks.
constexpr quint32 RecordWindow32 = 0x600;
constexpr quint32 Window32 = 0x800;

} // namespace

// m_layout is set in the initializer list because windowSize, called in the body, reads it.
// Registers are mapped over the unused words, and a later map call replaces an earlier one at the
// same word.
RegisterMap::RegisterMap(Layout layout, int channelCount)
    : m_layout(layout)
{
    // Unused words carry an index below -1 and read as 0.
    m_slots = QVector<RegisterSlot>(int(windowSize() / 2), RegisterSlot { Reg::Status, qint8(-2), false, W::Bits16 });
    if (layout == Layout::Bits32) {
        for (const RegisterEntry &entry : moduleRegisters32)
            map(entry.offset, entry.width, entry.reg);
        for (int n = 0; n < channelCount; ++n)
            for (const RegisterEntry &entry : channelRegisters32)
                map(FirstChannel32 + ChannelStride32 * n + entry.offset, entry.width, entry.reg, n);
        // The hardware-nominal reads of this layout land on the same words.
        for (int g = 0; g < FlexGroupCount; ++g) {
            // Group 3, for example, has its member at 0x718 and its type at 0x71C, each taking two
            // words.
            map(FlexGroups32 + 8 * g, W::Bits32, Reg::FlexMember, g);
            map(FlexGroups32 + 8 * g + 4, W::Bits32, Reg::FlexType, g);
        }
    } else {
        for (const RegisterEntry &entry : moduleRegisters16)
            map(entry.offset, entry.width, entry.reg);
        for (int n = 0; n < channelCount; ++n) {
            for (const RegisterEntry &entry : channelRegisters16)
                map(FirstChannel16 + ChannelStride16 * n + entry.offset, entry.width, entry.reg, n);
            // Channel n's hardware nominals sit at 0x340 + 8 * n (voltage) and 4 bytes on
            // (current), both floats.
            map(HardwareNominals16 + 8 * n, W::Float, Reg::HardwareVoltageNominal, n);
            map(HardwareNominals16 + 8 * n + 4, W::Float, Reg::HardwareCurrentNominal, n);
        }
        for (int g = 0; g < FlexGroupCount; ++g) {
            // Each group here takes one word for its member and one for its type: group 3 at 0x2CC
            // and 0x2CE.
            map(FlexGroups16 + 4 * g, W::Bits16, Reg::FlexMember, g);
            map(FlexGroups16 + 4 * g + 2, W::Bits16, Reg::FlexType, g);
        }
    }
}

quint32 RegisterMap::windowSize() const
{
    return m_layout == Layout::Bits32 ? Window32 : Window16;
}

quint32 RegisterMap::recordWindowOffset() const
{
    return m_layout == Layout::Bits32 ? FirstChannel32 : FirstChannel16;
}

quint32 RegisterMap::recordWindowSize() const
{
    return m_layout == Layout::Bits32 ? RecordWindow32 : RecordWindow16;
}

void RegisterMap::map(quint32 offset, RegWidth width, Reg reg, int index)
{
    // The slot is the byte offset halved. A two-word register fills slot and slot + 1, marking the
    // second lowHalf; for example, VoltageRampSpeed at 0x014 fills slots 10 and 11.
    const int slot = int(offset / 2);
    m_slots[slot] = RegisterSlot { reg, qint8(index), false, width };
    if (width != W::Bits16)
        m_slots[slot + 1] = RegisterSlot { reg, qint8(index), true, width };
}

const RegisterSlot *RegisterMap::slotAt(quint32 offset) const
{
    const quint32 slot = offset / 2;
    // Halving drops bit 0, so an odd offset lands on the word below it. An offset past the window,
    // or a word still holding the constructor's index of -2, gives null; the decoder reads null as
    // 0 and does not write it.
    if (slot >= quint32(m_slots.size()) || m_slots.at(int(slot)).index < -1)
        return nullptr;
    return &m_slots.at(int(slot));
}
