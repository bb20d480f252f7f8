/*
 * Builds a WriteTarget from a module's current address and display units; the units are asked for
 * channel 0 when the channel is -1.
 */
#include "writetarget.h"

#include "basemodule.h"

WriteTarget WriteTarget::of(BaseModule &module, int channel)
{
    return of(module, module.serialNumber(), channel);
}

WriteTarget WriteTarget::of(BaseModule &module, int serialNumber, int channel)
{
    WriteTarget target;
    target.serialNumber = serialNumber;
    target.address = module.address();
    target.channel = channel;
    target.voltageUnit = module.voltageUnit(qMax(0, channel));
    target.currentUnit = module.currentUnit(qMax(0, channel));
    return target;
}
