#ifndef ORVO_SIM_MODULEDESCRIPTION_H
#define ORVO_SIM_MODULEDESCRIPTION_H

#include <QVector>
#include <QtGlobal>

// What a crate file says about one channel: its hardware nominal values and
// the load resistance connected to its output.
struct ChannelDescription
{
    double voltageNominal = 0;  // V
    double currentNominal = 0;  // A
    double load = 0;            // ohm
};

// What a crate file says about one module: the hardware as it left the factory.
struct ModuleDescription
{
    quint16 baseAddress = 0;
    int deviceClass = 0;            // 20: 16-bit layout, 29: 32-bit layout
    quint16 channelMask = 0;        // class 20: channel-present mask
    int channelCount = 0;
    quint32 serialNumber = 0;
    quint32 firmwareRelease = 0;    // four bytes, most significant first
    quint32 decoderRelease = 0;     // class 29 only
    bool positive = true;
    double voltageLimit = 100;      // hardware limits, percent of the nominal values
    double currentLimit = 100;
    double voltageRampSpeed = 1;    // power-on ramp speeds, percent of nominal per second
    double currentRampSpeed = 50;
    QVector<ChannelDescription> channels;
};

#endif // ORVO_SIM_MODULEDESCRIPTION_H
