#ifndef WRITETARGET_H
#define WRITETARGET_H

#include <QString>

class BaseModule;

// What the values of a window were read for: the module (serial number and
// address), the channel (-1: the module as a whole) and the display units.
// A write made from those values goes to the module only while its target
// still describes the current module; a window whose target changed shows a
// fresh reading before it writes again. Compared in one place (Session).
struct WriteTarget
{
    int serialNumber = 0;
    QString address;
    int channel = -1;
    QString voltageUnit;
    QString currentUnit;

    // A target names a module (an empty one is what a window has before it
    // was shown any module).
    bool isValid() const { return !address.isEmpty(); }

    // The module's target now, for one of its channels (or -1).
    static WriteTarget of(BaseModule &module, int channel);
    // The same with a serial number the refresh has read (no bus cycle).
    static WriteTarget of(BaseModule &module, int serialNumber, int channel);

    // The same module and units, for another channel (or -1).
    WriteTarget forChannel(int otherChannel) const
    {
        WriteTarget target = *this;
        target.channel = otherChannel;
        return target;
    }

    friend bool operator==(const WriteTarget &a, const WriteTarget &b)
    {
        return a.serialNumber == b.serialNumber && a.address == b.address && a.channel == b.channel
                && a.voltageUnit == b.voltageUnit && a.currentUnit == b.currentUnit;
    }
    friend bool operator!=(const WriteTarget &a, const WriteTarget &b) { return !(a == b); }
};

#endif // WRITETARGET_H
