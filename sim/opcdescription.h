#ifndef ORVO_SIM_OPCDESCRIPTION_H
#define ORVO_SIM_OPCDESCRIPTION_H

#include "moduledescription.h"

#include <QString>
#include <QVector>

// What the crate file's "opc" section says about one module on the OPC
// server: its address in the server's namespace, what the server reports
// about it, and the hardware behind it.
struct OpcModuleDescription
{
    QString address;            // "can0.m05"
    int deviceClass = 0;        // as the server reports it
    QString firmwareName;       // type code, e.g. "TXJ01"
    QString firmwareRelease;    // text, e.g. "2.1.4"
    QString voltageUnit;        // "V" or "kV": the unit of every voltage item
    QString currentUnit;        // "nA", "uA", "µA", "mA" or "A"
    ModuleDescription hardware; // channels, serial number, nominal values (V, A), loads
};

struct OpcCrateDescription
{
    QString address;            // "can0.cr07"
    int serialNumber = 0;
    QString firmwareRelease;
    QVector<OpcModuleDescription> modules;
};

struct OpcDescription
{
    bool present = false;
    bool utf8Text = false;      // texts in UTF-8 instead of Latin-1
    QVector<OpcCrateDescription> crates;
};

#endif // ORVO_SIM_OPCDESCRIPTION_H
