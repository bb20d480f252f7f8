#ifndef ORVO_SIM_REGISTERMAP_H
#define ORVO_SIM_REGISTERMAP_H

#include <QVector>
#include <QtGlobal>

// The registers a simulated module answers, independent of where a layout
// puts them.
enum class Reg : quint8 {
    Status, Control, EventStatus, EventMask, EventChannelStatus, EventChannelMask,
    EventGroupStatus, EventGroupMask, VoltageRampSpeed, CurrentRampSpeed, VoltageLimit, CurrentLimit,
    SupplyP5, SupplyP12, SupplyN12, Temperature, SerialNumber, FirmwareRelease, ChannelWord,
    InterlockStatus, InterlockControl, InterlockCount, InterlockLastTrigger, InterlockActualActive,
    InterlockEverTriggered, RestartTime, AdcSamples, DigitalFilter, VendorCode, DecoderRelease,
    NewBaseAddress, NewBaseAddressComplement, BaseAddressInUse, SpecialStatus, SpecialCommand,
    VoltageSetAll, CurrentSetAll, EmergencyAll, OnOffAll, FlexMember, FlexType,
    HardwareVoltageNominal, HardwareCurrentNominal,
    ChannelStatus, ChannelControl, ChannelEventStatus, ChannelEventMask, ChannelVoltageSet,
    ChannelCurrentSet, ChannelVoltageMeasure, ChannelCurrentMeasure, ChannelVoltageInterlockMax,
    ChannelCurrentInterlockMax, ChannelVoltageNominal, ChannelCurrentNominal,
    ChannelVoltageInterlockMin, ChannelCurrentInterlockMin
};

// 16-bit registers take one bus word; 32-bit and float registers two, the
// high word at the lower address.
enum class RegWidth : quint8 { Bits16, Bits32, Float };

// The word at one offset of a module's window.
struct RegisterSlot
{
    Reg reg;
    qint8 index;        // channel or group; -1 for module registers
    bool lowHalf;       // second word of a 32-bit register
    RegWidth width;
};

// Where each register of a module sits in its window: one table per layout,
// expanded for the module's channels and flex groups.
class RegisterMap
{
public:
    enum class Layout { Bits16, Bits32 };    // device class 20 and 29

    static constexpr int FlexGroupCount = 32;

    RegisterMap(Layout layout, int channelCount);

    Layout layout() const { return m_layout; }
    quint32 windowSize() const;
    // Special mode: the window that takes one firmware record lies over the
    // first channel blocks.
    quint32 recordWindowOffset() const;
    quint32 recordWindowSize() const;

    // The register at this even offset, or null for an unused word (reads 0).
    const RegisterSlot *slotAt(quint32 offset) const;

private:
    void map(quint32 offset, RegWidth width, Reg reg, int index = -1);

    Layout m_layout;
    QVector<RegisterSlot> m_slots;
};

#endif // ORVO_SIM_REGISTERMAP_H
