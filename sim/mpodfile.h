#ifndef ORVO_SIM_MPODFILE_H
#define ORVO_SIM_MPODFILE_H

#include "mpoddescription.h"

#include <QJsonValue>

// Reads the "mpod" section of a crate file. On failure *place names the key
// (relative to the section) and *reason says what is wrong.
class MpodFile
{
public:
    static bool read(const QJsonValue &section, MpodDescription *mpod, QString *place, QString *reason);
};

#endif // ORVO_SIM_MPODFILE_H
