#ifndef MODULEBITS_H
#define MODULEBITS_H

#include <QFlags>
#include <QtGlobal>

// The bits of the modules' status and control words, the one definition the
// program uses (the short names the hardware documentation gives are in the
// comments and in the status-bit name lists). Both register layouts use the
// same bit positions; the 32-bit layout leaves the upper half zero.

// Channel status word.
enum class ChannelStatusBit : quint32 {
    Positive = 0x0001,          // isPOS: positive polarity
    InputError = 0x0004,        // isIERR
    On = 0x0008,                // isON
    Ramping = 0x0010,           // isRAMP
    EmergencyOff = 0x0020,      // isEMCY
    ConstantCurrent = 0x0040,   // isCC
    ConstantVoltage = 0x0080,   // isCV
    CurrentBounds = 0x0400,     // isCBNDs: current outside its bounds
    VoltageBounds = 0x0800,     // isVBNDs: voltage outside its bounds
    ExternalInhibit = 0x1000,   // isEINH
    Trip = 0x2000,              // isTRIP: current trip
    CurrentLimit = 0x4000,      // isCLIM: hardware current limit exceeded
    VoltageLimit = 0x8000       // isVLIM: hardware voltage limit exceeded
};
Q_DECLARE_FLAGS(ChannelStatusFlags, ChannelStatusBit)
Q_DECLARE_OPERATORS_FOR_FLAGS(ChannelStatusFlags)

// Channel control word.
enum class ChannelControlBit : quint32 {
    ExternalMeasurement = 0x0002,       // load module: external measurement
    RippleMeasurement = 0x0004,         // load module: ripple measurement
    On = 0x0008,                        // setON
    EmergencyOff = 0x0020,              // setEMCY
    AsymmetricCurrentBounds = 0x0400,   // setACBND: the minimum current bound is its own
    AsymmetricVoltageBounds = 0x0800    // setAVBND: the minimum voltage bound is its own
};
Q_DECLARE_FLAGS(ChannelControlFlags, ChannelControlBit)
Q_DECLARE_OPERATORS_FOR_FLAGS(ChannelControlFlags)

// Module status word.
enum class ModuleStatusBit : quint32 {
    Adjustment = 0x0001,         // isADJ: fine adjustment on
    Stopped = 0x0004,            // the module is in Stop: nominal values are accessible
    Service = 0x0010,            // isSrvc
    SpecialMode = 0x0040,        // the module is in its special (service) mode
    NoSumError = 0x0100,         // isnoSERR
    NoRamp = 0x0200,             // isnoRAMP: no channel is ramping
    SafetyLoopGood = 0x0400,     // isSFLPgd
    EventActive = 0x0800,        // isEVNTact
    ModuleGood = 0x1000,         // isMODgd
    SupplyGood = 0x2000,         // isSPLYgd
    TemperatureGood = 0x4000,    // isTMPgd
    KillEnabled = 0x8000         // isKILena
};
Q_DECLARE_FLAGS(ModuleStatusFlags, ModuleStatusBit)
Q_DECLARE_OPERATORS_FOR_FLAGS(ModuleStatusFlags)

// Module event status word: latched module events (a 1 written clears one),
// each at the position of the status bit whose condition raises it.
enum class ModuleEventBit : quint32 {
    ServiceNeeded = 0x0010,        // ESrvc
    SafetyLoopNotGood = 0x0400,    // ESFLPngd
    SupplyNotGood = 0x2000,        // ESPLYngd
    TemperatureNotGood = 0x4000    // ETMPngd
};
Q_DECLARE_FLAGS(ModuleEventFlags, ModuleEventBit)
Q_DECLARE_OPERATORS_FOR_FLAGS(ModuleEventFlags)

// Module control word.
enum class ModuleControlBit : quint32 {
    SpecialRequest = 0x0001,   // requests the special (service) mode, with StopRequest
    StopRequest = 0x0004,      // requests Stop, in which nominal values can be written
    DoClear = 0x0040,          // doCLEAR: clears the events, once
    SetAdjustment = 0x1000,    // setADJ: fine adjustment
    SetKillEnable = 0x4000,    // setKILena
    SaveSetValues = 0x8000     // DoSaveSetValues: stores the set values, reads back set until done
};
Q_DECLARE_FLAGS(ModuleControlFlags, ModuleControlBit)
Q_DECLARE_OPERATORS_FOR_FLAGS(ModuleControlFlags)

#endif // MODULEBITS_H
