#ifndef ORVO_SIM_CRATEDESCRIPTION_H
#define ORVO_SIM_CRATEDESCRIPTION_H

#include "moduledescription.h"
#include "opcdescription.h"
#include "mpoddescription.h"

#include <QString>
#include <QVector>

// A crate file: which modules sit in the crate and at which base address.
struct CrateDescription
{
    QString name;           // names the default state folder
    QString bridgeSerial;   // serial string the simulated bridge reports
    QVector<ModuleDescription> modules;
    OpcDescription opc;     // the OPC server's crates and modules, if any
    MpodDescription mpod;   // an MPOD crate on the network, when the file has an "mpod" section
};

#endif // ORVO_SIM_CRATEDESCRIPTION_H
