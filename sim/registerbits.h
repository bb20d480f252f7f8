#ifndef ORVO_SIM_REGISTERBITS_H
#define ORVO_SIM_REGISTERBITS_H

#include <QtGlobal>

// The bits of the simulated module's status, control and event registers, as
// the module's firmware defines them. The simulator keeps its own definitions:
// it is the hardware, not a client of the program's headers.
namespace ModuleBits {

// Module control register.
constexpr quint32 ControlSpecialRequest = 0x0001;
constexpr quint32 ControlStopRequest = 0x0004;
constexpr quint32 ControlDoClear = 0x0040;
constexpr quint32 ControlAlwaysOne = 0x0800;
constexpr quint32 ControlSetAdjust = 0x1000;
constexpr quint32 ControlKillEnable = 0x4000;
constexpr quint32 ControlSaveSetValues = 0x8000;

// Module status register.
constexpr quint32 StatusAdjusting = 0x0001;
constexpr quint32 StatusStop = 0x0004;
constexpr quint32 StatusSpecialMode = 0x0040;
constexpr quint32 StatusNoSumError = 0x0100;
constexpr quint32 StatusNoRamp = 0x0200;
constexpr quint32 StatusSafetyLoopGood = 0x0400;
constexpr quint32 StatusEventActive = 0x0800;
constexpr quint32 StatusModuleGood = 0x1000;
constexpr quint32 StatusSupplyGood = 0x2000;
constexpr quint32 StatusTemperatureGood = 0x4000;
constexpr quint32 StatusKillEnable = 0x8000;
constexpr quint32 StatusServiceNeeded = 0x0010;

// Module event status and event mask registers: an event is raised when the
// condition of the status bit at the same position turns bad.
constexpr quint32 EventServiceNeeded = 0x0010;
constexpr quint32 EventSafetyLoopNotGood = 0x0400;
constexpr quint32 EventSupplyNotGood = 0x2000;
constexpr quint32 EventTemperatureNotGood = 0x4000;

// Channel control register.
constexpr quint32 ChannelSetOn = 0x0008;
constexpr quint32 ChannelSetEmergency = 0x0020;
constexpr quint32 ChannelAsymmetricCurrentBounds = 0x0400;
constexpr quint32 ChannelAsymmetricVoltageBounds = 0x0800;

// Channel status register; the channel event register has the same layout.
constexpr quint32 IsPositive = 0x0001;
constexpr quint32 IsInputError = 0x0004;
constexpr quint32 IsOn = 0x0008;
constexpr quint32 IsRamping = 0x0010;
constexpr quint32 IsEmergency = 0x0020;
constexpr quint32 IsConstantCurrent = 0x0040;
constexpr quint32 IsConstantVoltage = 0x0080;
constexpr quint32 IsCurrentBounds = 0x0400;
constexpr quint32 IsVoltageBounds = 0x0800;
constexpr quint32 IsExternalInhibit = 0x1000;
constexpr quint32 IsTrip = 0x2000;
constexpr quint32 IsCurrentLimit = 0x4000;
constexpr quint32 IsVoltageLimit = 0x8000;

constexpr quint32 EventInputError = IsInputError;
constexpr quint32 EventTrip = IsTrip;
// Events raised when a status bit comes on, and those raised when it goes off
// (on-to-off at bit 3, end of ramp at bit 4).
constexpr quint32 RisingEvents = 0xFCE4;
constexpr quint32 FallingEvents = 0x0018;
constexpr quint32 SumErrorBits = IsInputError | IsEmergency | IsCurrentBounds | IsVoltageBounds
        | IsExternalInhibit | IsTrip | IsCurrentLimit | IsVoltageLimit;

// Interlock output (16-bit layout): control and status bits.
constexpr quint32 InterlockEnable = 0x8000;
constexpr quint32 InterlockClearRegisters = 0x4000;
constexpr quint32 InterlockActive = 0x4000;
constexpr quint32 InterlockStandby = 0x2000;
constexpr quint32 InterlockOnCurrentBounds = 0x0200;
constexpr quint32 InterlockOnVoltageLimit = 0x0100;
constexpr quint32 InterlockOnVoltageBounds = 0x0080;
constexpr quint32 InterlockOnCurrentLimit = 0x0040;
constexpr quint32 InterlockOnConstantCurrentOrTrip = 0x0020;
constexpr quint32 InterlockSources = InterlockOnCurrentBounds | InterlockOnVoltageLimit | InterlockOnVoltageBounds
        | InterlockOnCurrentLimit | InterlockOnConstantCurrentOrTrip;
constexpr quint32 InterlockTestLoops = 0x000F;
constexpr quint32 InterlockTriggerTest = 0x4000;    // last trigger: a test loop fired the output

// Flex-group type word: the kind in bits 14-15; monitor and timeout groups
// hold their action in bits 12-13. Bit 8 makes a set group permanent and a
// monitor group react to a falling bit (MOD0). Bits 4-7 are a set group's copy
// selector or the status bit a status or monitor group watches. A set group's
// master channel is in bits 0-3 (32-bit layout: bits 16-20), a timeout
// group's delay in milliseconds in bits 0-11 (32-bit layout: bits 16-31).
constexpr quint32 GroupKindMask = 0xC000;
constexpr quint32 GroupKindSet = 0x0000;
constexpr quint32 GroupKindStatus = 0x4000;
constexpr quint32 GroupKindMonitor = 0x8000;
constexpr quint32 GroupKindTimeout = 0xC000;
constexpr int GroupActionShift = 12;
constexpr quint32 GroupActionMask = 0x3;
constexpr quint32 GroupMode = 0x0100;
constexpr int GroupSelectorShift = 4;
constexpr quint32 GroupSelectorMask = 0xF;
constexpr quint32 GroupMasterMask = 0xF;
constexpr quint32 GroupDelayMask = 0x0FFF;
constexpr int GroupWideShift = 16;
constexpr quint32 GroupWideMasterMask = 0x1F;
constexpr quint32 GroupWideDelayMask = 0xFFFF;
enum GroupAction : quint32 {
    GroupActionNone = 0,
    GroupActionRampDown = 1,
    GroupActionSwitchOffChannel = 2,    // a timeout or monitor group: its members
    GroupActionSwitchOffModule = 3
};
// What a set group copies from its master channel.
enum GroupCopy : quint32 {
    GroupCopyVoltageSet = 1,
    GroupCopyCurrentSet = 2,
    GroupCopyVoltageInterlockMax = 4,
    GroupCopyCurrentInterlockMax = 5,
    GroupCopyVoltageInterlockMin = 6,
    GroupCopyCurrentInterlockMin = 7,
    GroupCopySetOn = 10,
    GroupCopySetEmergency = 11,
    GroupCopyAll = 15
};

// Special-mode status codes.
constexpr quint32 SpecialReady = 0x84;
constexpr quint32 SpecialWaitingForLine = 0x81;
constexpr quint32 SpecialChecksumError = 0x92;
constexpr quint32 SpecialCompareError = 0x96;
constexpr quint32 SpecialFlashing = 0x88;      // post flash: the new image is being burnt

// Special-mode commands.
enum SpecialCommand : quint32 {
    SpecialReceiveLine = 1,
    SpecialLineComplete = 2,    // 16-bit layout
    SpecialStartWrite = 3,
    SpecialCompareWithFlash = 4,
    SpecialCompareWithWritten = 5,
    SpecialPostFlash = 6,
    SpecialRestart = 9
};

constexpr quint32 VendorCodeOrvo = 0x6F72766F;  // "orvo"

} // namespace ModuleBits

#endif // ORVO_SIM_REGISTERBITS_H
