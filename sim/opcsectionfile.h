#ifndef ORVO_SIM_OPCSECTIONFILE_H
#define ORVO_SIM_OPCSECTIONFILE_H

#include "opcdescription.h"

#include <QJsonValue>

// Reads the "opc" section of a crate file. On a fault *place names where in
// the section (relative to "opc") and *reason says why.
class OpcSectionFile
{
public:
    static bool read(const QJsonValue &section, OpcDescription *opc, QString *place, QString *reason);
};

#endif // ORVO_SIM_OPCSECTIONFILE_H
