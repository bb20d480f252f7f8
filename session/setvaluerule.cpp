/*
 * Checks a channel's voltage or current set value against the range its nominal values allow,
 * writes the refusal sentence for the operator, and records each refusal in the module's write
 * journal. A range is built in three steps: emptyRange sets the unit and the bipolar flag,
 * addNominal widens the maximum and narrows the limit for each channel's nominal, and finish caps
 * the limit and sets the minimum. The check functions read the range through checkAgainst, which
 * counts the module's failed reads around that read, so a failed read refuses the value.
 * unitFactor and convert translate between unit texts, and sameValue compares a read-back value
 * with the written one.
 */
#include "setvaluerule.h"

#include "basemodule.h"
#include "decimalvalue.h"

#include <QCoreApplication>
#include <QLocale>

#include <cmath>
#include <limits>

namespace {

// Nominal values come as floats: a value typed as the nominal value itself
// is within, whatever the last bit of the float says.
constexpr double RelativeTolerance = 1e-6;

float channelNominal(BaseModule &module, SetQuantity quantity, int channel)
{
    return quantity == SetQuantity::Voltage ? module.channelVoltageNominal(channel)
                                            : module.channelCurrentNominal(channel);
}

SetValueRange emptyRange(BaseModule &module, SetQuantity quantity, int channel)
{
    SetValueRange range;
    const bool voltage = quantity == SetQuantity::Voltage;
    // A negative channel, as the module-wide checks pass, takes its unit from channel 0.
    range.unit = voltage ? module.voltageUnit(qMax(0, channel)) : module.currentUnit(qMax(0, channel));
    range.bipolar = voltage && module.has(BaseModule::BipolarVoltage);
    // Starts at the largest double so that the first addNominal's qMin takes that nominal.
    range.limit = std::numeric_limits<double>::max();
    return range;
}

void addNominal(SetValueRange &range, float nominal)
{
    // A negative nominal counts by its magnitude; nominals 3 and 5 give maximum 5 and limit 3.
    const double value = std::fabs(decimalValue(nominal));
    range.maximum = qMax(range.maximum, value);
    range.limit = qMin(range.limit, value);
}

void finish(SetValueRange &range)
{
    // This only changes anything when no nominal was added: the limit then drops from the largest
    // double to 0.
    range.limit = qMin(range.limit, range.maximum);
    // A bipolar voltage with nominal 5 gives -5...5; any other range gives 0...5.
    range.minimum = range.bipolar ? -range.maximum : 0.0;
}

// The locale's decimal sign, no group separators: "5000 V", never "5,000 V"
// (which reads as 5 V where the comma is the decimal sign). Six significant
// digits: a nominal value scaled into kV as a float reads 3, not 3.0000002.
QString number(double value)
{
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(value, 'g', 6);
}

} // namespace

bool SetValueRange::contains(double value) const
{
    // The slack grows with the larger bound: for 0...5 it is 5e-6, so 5.000004 passes and 5.00001
    // is refused. NaN and infinities always fail, and a 0...0 range admits only 0.
    const double slack = RelativeTolerance * qMax(std::fabs(minimum), std::fabs(maximum));
    return std::isfinite(value) && value >= minimum - slack && value <= maximum + slack;
}

SetValueRange SetValueRule::channelRange(BaseModule &module, SetQuantity quantity, int channel)
{
    SetValueRange range = emptyRange(module, quantity, channel);
    // An out-of-range channel adds no nominal, so its range ends as 0...0 and every value but 0 is
    // refused.
    if (channel >= 0 && channel < module.channelNumber())
        addNominal(range, channelNominal(module, quantity, channel));
    finish(range);
    return range;
}

SetValueRange SetValueRule::moduleRange(BaseModule &module, SetQuantity quantity)
{
    SetValueRange range = emptyRange(module, quantity, 0);
    const int channels = module.channelNumber();
    // With no channels the range stays 0...0; otherwise it spans the largest nominal, so a value
    // may pass here that a single channel's nominal would refuse.
    for (int channel = 0; channel < channels; ++channel)
        addNominal(range, channelNominal(module, quantity, channel));
    finish(range);
    return range;
}

QString SetValueRule::refusal(const SetValueRange &range, double value, const QString &channels)
{
    if (range.contains(value))
        return QString();
    // A range of 0...5 kV and a value of 900 give "Channel 3: 900 kV is outside 0...5 kV. Nothing
    // was written."
    const QString allowed = QStringLiteral("%1...%2 %3").arg(number(range.minimum), number(range.maximum), range.unit);
    const QString given = QStringLiteral("%1 %2").arg(number(value), range.unit);
    return QCoreApplication::translate("SetValueRule", "%1: %2 is outside %3. Nothing was written.")
            .arg(channels, given, allowed);
}

namespace {

// A range read while a read failed is no range: the value is refused, never
// held against a guessed nominal.
template<typename ReadRange>
QString checkAgainst(BaseModule &module, SetQuantity quantity, int channel, ReadRange &&readRange, double value,
                     const QString &channels)
{
    // A rise in the failed-read count during readRange means the range came from a failed read.
    const quint64 failedBefore = module.failedReads();
    const SetValueRange range = readRange();
    QString refused;
    if (module.failedReads() != failedBefore)
        refused = QCoreApplication::translate("SetValueRule", "%1: the range could not be read from the module. "
                                                              "Nothing was written.").arg(channels);
    else
        refused = SetValueRule::refusal(range, value, channels);
    // Both kinds of refusal go to the journal, each with the unit of the range that was read.
    if (!refused.isEmpty())
        SetValueRule::noteRefusal(module, quantity, channel, value, range.unit, refused);
    return refused;
}

} // namespace

QString SetValueRule::checkChannel(BaseModule &module, SetQuantity quantity, int channel, double value)
{
    return checkAgainst(module, quantity, channel, [&] { return channelRange(module, quantity, channel); }, value,
                        QCoreApplication::translate("SetValueRule", "Channel %1").arg(channel));
}

QString SetValueRule::checkSelectedChannels(BaseModule &module, SetQuantity quantity, double value)
{
    // Channel -1 marks the journal entry as a check covering several channels.
    return checkAgainst(module, quantity, -1, [&] { return moduleRange(module, quantity); }, value,
                        QCoreApplication::translate("SetValueRule", "The selected channels"));
}

QString SetValueRule::checkAllChannels(BaseModule &module, SetQuantity quantity, double value)
{
    // Differs from checkSelectedChannels only in the name the message gives the channels.
    return checkAgainst(module, quantity, -1, [&] { return moduleRange(module, quantity); }, value,
                        QCoreApplication::translate("SetValueRule", "All channels"));
}

bool SetValueRule::sameValue(double written, double readBack)
{
    if (!std::isfinite(readBack))
        return false;
    // A written 3 and a read-back 3.0000002 differ by 2e-7, which is below 3e-6, so they match; a
    // NaN or infinite read-back never matches.
    return std::fabs(written - readBack) <= RelativeTolerance * qMax(std::fabs(written), std::fabs(readBack));
}

void SetValueRule::noteRefusal(BaseModule &module, SetQuantity quantity, int channel, double value,
                               const QString &unit, const QString &reason)
{
    // A factor of 0 means an unknown unit, and then the value is journaled without conversion.
    const double factor = unitFactor(quantity, unit);
    const QString name = quantity == SetQuantity::Voltage ? QStringLiteral("voltage set") : QStringLiteral("current set");
    // A value whose unit is not known is kept as given; the reason names it.
    module.writeLog().notMade(module.address(), channel, name, factor != 0.0 ? value * factor : value,
                              ModuleWrite::Result::Refused, reason);
}

double SetValueRule::unitFactor(SetQuantity quantity, const QString &unit)
{
    if (quantity == SetQuantity::Voltage) {
        if (unit == QLatin1String("V"))
            return 1.0;
        if (unit == QLatin1String("kV"))
            return 1e3;
        // 0 is the marker that noteRefusal and convert test for an unknown unit.
        return 0.0;
    }
    if (unit == QLatin1String("A"))
        return 1.0;
    if (unit == QLatin1String("mA"))
        return 1e-3;
    // The ASCII spelling "uA" and the micro sign followed by A both mean microamperes.
    if (unit == QLatin1String("uA") || unit == QString(QChar(0x00B5)) + QLatin1Char('A'))
        return 1e-6;
    if (unit == QLatin1String("nA"))
        return 1e-9;
    return 0.0;
}

bool SetValueRule::convert(SetQuantity quantity, double value, const QString &from, const QString &to,
                           double *converted)
{
    const double fromFactor = unitFactor(quantity, from);
    const double toFactor = unitFactor(quantity, to);
    if (fromFactor == 0.0 || toFactor == 0.0)
        return false;
    *converted = from == to ? value : value * fromFactor / toFactor;
    return true;
}
