/*
 * Takes a snapshot of a module's operator configuration into a ModuleProfile, turning its voltage
 * and current settings from the module's display units into volts and amperes. The factors come
 * from the set-value rule for channel 0's units and apply to every channel. The module-level
 * words, the restart time, the filter settings and the ramp speeds are copied unconverted.
 */
#include "moduleprofile.h"
#include "setvaluerule.h"

#include "basemodule.h"

#include <QString>

namespace {

// A value in the module's display unit as a float in volts or amperes.
float toBaseUnit(float value, double unitSize)
{
    // The product is computed in double and narrowed once: a value of 1.5 with a factor of 1000
    // gives 1500.
    return float(double(value) * unitSize);
}

} // namespace

// One table of units for the whole program (the set-value rule's); a unit it
// does not know is taken as the base unit, as a profile always was.
double ModuleProfile::voltsPerUnit(BaseModule *module)
{
    const double factor = SetValueRule::unitFactor(SetQuantity::Voltage, module->voltageUnit(0));
    // A factor of zero or below falls back to 1, which leaves the values as the module shows them.
    return factor > 0 ? factor : 1.0;
}

double ModuleProfile::amperesPerUnit(BaseModule *module)
{
    const double factor = SetValueRule::unitFactor(SetQuantity::Current, module->currentUnit(0));
    return factor > 0 ? factor : 1.0;
}

int ModuleProfile::boundedChannelCount(int channelNumber)
{
    // For example, 70 becomes 64 and a negative count becomes 0, so loops over the count never
    // index past the channels array.
    return qBound(0, channelNumber, MaxChannels);
}

ModuleProfile ModuleProfile::fromModule(BaseModule *module)
{
    ModuleProfile profile;
    profile.control = module->control();
    profile.eventMask = module->eventMask();
    profile.eventChannelMask = module->eventChannelMask();
    profile.eventGroupMask = module->eventGroupMask();
    profile.restartTime = module->restartTime();
    profile.adcSamples = module->adcSamplesPerSecond();
    profile.digitalFilter = module->digitalFilter();
    profile.voltageRampSpeed = module->voltageRampSpeed();
    profile.currentRampSpeed = module->currentRampSpeed();

    const double volts = voltsPerUnit(module);
    const double amperes = amperesPerUnit(module);
    profile.channelCount = boundedChannelCount(module->channelNumber());
    for (int ch = 0; ch < profile.channelCount; ++ch) {
        ChannelProfile &channel = profile.channels[size_t(ch)];
        channel.control = module->channelControl(ch);
        channel.eventMask = module->channelEventMask(ch);
        channel.voltageSet = toBaseUnit(module->channelVoltageSet(ch), volts);
        channel.currentSet = toBaseUnit(module->channelCurrentSet(ch), amperes);
        channel.voltageInterlockMinSet = toBaseUnit(module->channelVoltageInterlockMinSet(ch), volts);
        channel.voltageInterlockMaxSet = toBaseUnit(module->channelVoltageInterlockMaxSet(ch), volts);
        channel.currentInterlockMinSet = toBaseUnit(module->channelCurrentInterlockMinSet(ch), amperes);
        channel.currentInterlockMaxSet = toBaseUnit(module->channelCurrentInterlockMaxSet(ch), amperes);
        // The maximum settings are taken from the channel's nominal values.
        channel.voltageMaxSet = toBaseUnit(module->channelVoltageNominal(ch), volts);
        channel.currentMaxSet = toBaseUnit(module->channelCurrentNominal(ch), amperes);
    }
    return profile;
}
