#ifndef ORVO_SIM_MODULESETTINGS_H
#define ORVO_SIM_MODULESETTINGS_H

#include <QVector>
#include <QtGlobal>

// The settings of one channel that "save set values" keeps.
struct ChannelSettings
{
    float voltageSet = 0;
    float currentSet = 0;
    float voltageNominal = 0;
    float currentNominal = 0;
    float voltageInterlockMax = 0;
    float voltageInterlockMin = 0;
    float currentInterlockMax = 0;
    float currentInterlockMin = 0;
    quint32 control = 0;
    quint32 eventMask = 0;
};

// Everything "save set values" keeps across a power cycle.
struct ModuleSettings
{
    static constexpr int FlexGroupCount = 32;

    quint32 control = 0;
    quint32 eventMask = 0;
    quint32 eventChannelMask = 0;
    quint32 eventGroupMask = 0;
    quint32 restartTime = 0;
    quint32 adcSamplesPerSecond = 500;
    quint32 digitalFilter = 64;
    float voltageRampSpeed = 1;
    float currentRampSpeed = 50;
    quint32 interlockControl = 0;
    quint32 flexMember[FlexGroupCount] = {};
    quint32 flexType[FlexGroupCount] = {};
    QVector<ChannelSettings> channels;
};

#endif // ORVO_SIM_MODULESETTINGS_H
