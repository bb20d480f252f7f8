/*
 * Builds the text of measurement-file lines and reads such a file back into traces per serial
 * number and channel. A writer composes a record from recordStart, one valueField pair per channel
 * and temperatureField. read takes each header line to learn the layout and channel count of the
 * records after it. It checks every record against that before turning its value texts into
 * numbers with parseValue, and a later header replaces the earlier one for the records that
 * follow.
 */
#include "measurementfile.h"

#include <QFile>
#include <QLocale>
#include <QTextStream>

#include <cmath>
#include <limits>

namespace {

const QLatin1String HeaderStart("Date;Time;Serial no.;");
const QLatin1String SingleChannelField("Channel no.");
constexpr int LeadingFields = 3;   // date, time, serial number

} // namespace

QString MeasurementFile::allChannelsHeader(int channels)
{
    QString header = QStringLiteral("Date;Time;Serial no.");
    // There are two fields per channel. For 2 channels the header has 3 + 4 + 1 = 8 fields, which
    // read uses to work the channel count back out.
    for (int i = 0; i < channels; ++i)
        header += QStringLiteral(";Vmeasure%1;Imeasure%1").arg(i);
    header += QStringLiteral(";Temperature");
    return header;
}

QString MeasurementFile::singleChannelHeader()
{
    return QStringLiteral("Date;Time;Serial no.;Channel no.;Vmeasure;Imeasure;Temperature");
}

QString MeasurementFile::recordStart(const QDateTime &time, int serialNumber)
{
    // TimeFormat holds a semicolon, so date and time come out as two separate fields.
    return time.toString(QLatin1String(TimeFormat)) + QLatin1Char(';') + QString::number(serialNumber);
}

QString MeasurementFile::valueField(const QString &text)
{
    QString field = text;
    // With a comma as the locale's group separator, "1,000.0" becomes "1000.0".
    return field.remove(QLocale().groupSeparator());
}

QString MeasurementFile::temperatureField(bool known, float temperature)
{
    // One decimal, so 25.04 is written as "25.0"; an unknown temperature leaves the field empty.
    return known ? QString::number(double(temperature), 'f', 1) : QString();
}

double MeasurementFile::parseValue(const QString &text)
{
    const QString trimmed = text.trimmed();
    bool ok = false;
    double value = QLocale().toDouble(trimmed, &ok);
    // The C locale is tried second, so a value written with a point as decimal sign still reads
    // under a locale that uses another sign.
    if (!ok)
        value = QLocale::c().toDouble(trimmed, &ok);
    // An empty or non-numeric field fails in both locales and becomes NaN, which marks the missing
    // value in the trace.
    return ok ? value : std::numeric_limits<double>::quiet_NaN();
}

bool MeasurementFile::read(const QString &fileName, Content *content, QString *error)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    *content = Content();

    enum class Layout { None, AllChannels, SingleChannel };
    Layout layout = Layout::None;
    int channels = 0;

    const auto addSample = [content](int serial, int channel, qint64 time, const QString &voltage,
                                     const QString &current) {
        // operator[] creates the trace on its first sample, so a trace exists only for a serial
        // number and channel with at least one value.
        MeasurementFile::Trace &trace = content->traces[serial][channel];
        trace.serialNumber = serial;
        trace.channel = channel;
        trace.times.append(time);
        trace.voltages.append(parseValue(voltage));
        trace.currents.append(parseValue(current));
    };

    QTextStream stream(&file);
    QString line;
    while (stream.readLineInto(&line)) {
        if (line.isEmpty())
            continue;
        if (line.startsWith(HeaderStart)) {
            const QStringList fields = line.split(QLatin1Char(';'));
            if (fields.value(LeadingFields) == SingleChannelField) {
                layout = Layout::SingleChannel;
            } else {
                layout = Layout::AllChannels;
                // A header holds 3 leading fields, two per channel and the temperature. For
                // example, 8 fields give (8 - 3 - 1) / 2 = 2 channels.
                channels = (int(fields.size()) - LeadingFields - 1) / 2;
            }
            continue;
        }
        const QStringList fields = line.split(QLatin1Char(';'));
        const QDateTime time = QDateTime::fromString(fields.value(0) + QLatin1Char(';') + fields.value(1),
                                                     QLatin1String(TimeFormat));
        bool serialOk = false;
        const int serial = fields.value(2).toInt(&serialOk);
        bool fits = time.isValid() && serialOk;
        // Records before the first header have no layout, so every one of them is counted as
        // skipped.
        if (layout == Layout::AllChannels)
            fits = fits && fields.size() == LeadingFields + 2 * channels + 1;
        else if (layout == Layout::SingleChannel)
            fits = fits && fields.size() == 7;
        else
            fits = false;
        if (!fits) {
            ++content->skippedLines;
            continue;
        }
        const qint64 msecs = time.toMSecsSinceEpoch();
        if (layout == Layout::AllChannels) {
            for (int ch = 0; ch < channels; ++ch) {
                const QString &voltage = fields.at(LeadingFields + 2 * ch);
                const QString &current = fields.at(LeadingFields + 2 * ch + 1);
                // A module with fewer channels than the header leaves them empty.
                if (voltage.isEmpty() && current.isEmpty())
                    continue;
                addSample(serial, ch, msecs, voltage, current);
            }
        } else {
            bool channelOk = false;
            // The channel number is the record's own field, so one single-channel file can hold
            // samples of several channels.
            const int channel = fields.at(3).toInt(&channelOk);
            if (!channelOk) {
                ++content->skippedLines;
                continue;
            }
            addSample(serial, channel, msecs, fields.at(4), fields.at(5));
        }
        // A record counts once, however many channel samples it added.
        ++content->records;
    }
    return true;
}
