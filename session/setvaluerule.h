#ifndef SETVALUERULE_H
#define SETVALUERULE_H

#include <QString>

class BaseModule;

// The two quantities a channel is set in.
enum class SetQuantity { Voltage, Current };

// What a set value of a channel may be, in the unit the module shows it in:
// 0 ... |nominal|; a voltage of the bipolar module class goes from -|nominal|
// to +|nominal|. A value outside is refused, never clamped: a number typed
// in the wrong unit (900 meant as volts in a kV table) must not reach the
// channel as its maximum.
struct SetValueRange
{
    double minimum = 0;
    double maximum = 0;   // largest absolute nominal of the channels
    double limit = 0;     // smallest absolute nominal of the channels
    QString unit;
    bool bipolar = false;

    bool contains(double value) const;
};

namespace SetValueRule {

// One channel, and every channel of the module (the largest nominal: the
// module holds each channel to its own nominal value, as the prompt for
// several channels notes).
SetValueRange channelRange(BaseModule &module, SetQuantity quantity, int channel);
SetValueRange moduleRange(BaseModule &module, SetQuantity quantity);

// Empty when the value lies within the range; otherwise the sentence that
// tells the operator what was refused: the channels (their name in the
// message), the value and the range. Check and write under one module call,
// so that the range is the one of the value's unit.
QString refusal(const SetValueRange &range, double value, const QString &channels);
QString checkChannel(BaseModule &module, SetQuantity quantity, int channel, double value);
// Several channels of the module at once: the module's range (the largest nominal).
QString checkSelectedChannels(BaseModule &module, SetQuantity quantity, double value);
QString checkAllChannels(BaseModule &module, SetQuantity quantity, double value);

// A value read back after a write against the one written: floats cross
// units and the bus in single precision, so they compare relatively.
bool sameValue(double written, double readBack);

// Records a set value the program refused, for the module's write journal:
// the value in the given unit (the module's display unit), and why.
void noteRefusal(BaseModule &module, SetQuantity quantity, int channel, double value, const QString &unit,
                 const QString &reason);

// A unit text in volts or amperes ("kV" 1000, "µA" 1e-6); 0 for a text that
// is no unit of the quantity.
double unitFactor(SetQuantity quantity, const QString &unit);
// A value from one unit into another of the same quantity; false when either
// unit is unknown.
bool convert(SetQuantity quantity, double value, const QString &from, const QString &to, double *converted);

} // namespace SetValueRule

#endif // SETVALUERULE_H
