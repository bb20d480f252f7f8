#ifndef ORVO_SIM_CRATEFILE_H
#define ORVO_SIM_CRATEFILE_H

#include "cratedescription.h"

// Reads a crate file (JSON). A file that is not valid is refused as a whole,
// with a message naming the file, the place in it and the reason.
class CrateFile
{
public:
    static bool read(const QString &path, CrateDescription *crate, QString *error);
};

#endif // ORVO_SIM_CRATEFILE_H
