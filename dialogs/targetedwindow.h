#ifndef TARGETEDWINDOW_H
#define TARGETEDWINDOW_H

#include "writetarget.h"

// A dialog whose requests are made from values it shows: the main window
// tells it the target those values are for (module, channel, display units)
// whenever that changes, and the dialog forgets what it read for another
// target and keeps its write buttons disabled until a fresh reading arrives.
// The main window checks the target of the dialog that asked before it
// writes anything.
class TargetedWindow
{
public:
    virtual ~TargetedWindow() = default;

    virtual void setWriteTarget(const WriteTarget &target) = 0;
    virtual WriteTarget writeTarget() const = 0;
};

#endif // TARGETEDWINDOW_H
