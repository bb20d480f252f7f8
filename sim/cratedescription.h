#ifndef ORVO_SIM_CRATEDESCRIPTION_H
#define ORVO_SIM_CRATEDESCRIPTION_H

#include "moduledescription.h"
#include "mpoddescription.h"

#include <QString>
#include <QVector>

// A crate file: which modules sit in the crate and at which base address.
struct CrateDescription
{
    QString name;           // names the default state folder
    QString bridgeSerial;   // serial string the simulated bridge reports
    QVector<ModuleDescription> modules;
    MpodDescription mpod;   // an MPOD crate on the network, when the file has an "mpod" section
};

#endif // ORVO_SIM_CRATEDESCRIPTION_H
