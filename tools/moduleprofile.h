#ifndef MODULEPROFILE_H
#define MODULEPROFILE_H

#include <QtGlobal>

#include <array>

class BaseModule;

// The operator configuration of one channel as a profile holds it. Voltages
// are in volts and currents in amperes, whatever unit the module shows.
struct ChannelProfile
{
    quint32 control = 0;
    quint32 eventMask = 0;
    float voltageSet = 0;
    float currentSet = 0;
    float voltageInterlockMinSet = 0;
    float voltageInterlockMaxSet = 0;
    float currentInterlockMinSet = 0;
    float currentInterlockMaxSet = 0;
    float voltageMaxSet = 0;
    float currentMaxSet = 0;
};

// The complete operator configuration of one high-voltage module: the
// module-level words and settings and one record per channel.
class ModuleProfile
{
public:
    static constexpr int MaxChannels = 64;

    // What a file without these keys gives.
    static constexpr quint32 DefaultAdcSamples = 500;
    static constexpr quint32 DefaultDigitalFilter = 64;
    static constexpr float DefaultVoltageRampSpeed = 1.0f;
    static constexpr float DefaultCurrentRampSpeed = 50.0f;

    quint32 control = 0;            // 16 bits used
    quint32 eventMask = 0;
    quint32 eventChannelMask = 0;
    quint32 eventGroupMask = 0;
    quint32 restartTime = 0;        // ms
    quint32 adcSamples = DefaultAdcSamples;
    quint32 digitalFilter = DefaultDigitalFilter;
    float voltageRampSpeed = DefaultVoltageRampSpeed;   // percent of nominal per second
    float currentRampSpeed = DefaultCurrentRampSpeed;
    int channelCount = 0;           // 0 to MaxChannels
    std::array<ChannelProfile, MaxChannels> channels {};

    // Reads the configuration live from the module; the module's values in
    // its display units become volts and amperes. Channels beyond
    // MaxChannels are not kept. It calls the module directly: run it as one
    // call through the session's ModuleAccess (the window does), so that the
    // profile is one consistent reading.
    static ModuleProfile fromModule(BaseModule *module);

    // How many volts and amperes one unit of the module's display units is
    // (1000 for kV, 0.001 for mA, ...).
    static double voltsPerUnit(BaseModule *module);
    static double amperesPerUnit(BaseModule *module);

    // A module's channel count as the record can hold it.
    static int boundedChannelCount(int channelNumber);
};

#endif // MODULEPROFILE_H
