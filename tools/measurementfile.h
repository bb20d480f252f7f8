#ifndef MEASUREMENTFILE_H
#define MEASUREMENTFILE_H

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// The measurement file: semicolon-separated text, one header line at the
// start of each recording and one record per module and delivery after it.
//
//   all channels:   Date;Time;Serial no.;Vmeasure0;Imeasure0;...;Temperature
//                   2026-12-12;20:15:03.214;480112;1000.0;0.100000;...;25.0
//   single channel: Date;Time;Serial no.;Channel no.;Vmeasure;Imeasure;Temperature
//
// The measured values are the texts the refresh shows (numbers in the
// display unit and the locale's format); an empty field is a value that did
// not arrive. This class writes the lines and reads a file back for plotting.
class MeasurementFile
{
public:
    static constexpr char TimeFormat[] = "yyyy-MM-dd;HH:mm:ss.zzz";

    static QString allChannelsHeader(int channels);
    static QString singleChannelHeader();
    // A record's leading fields: date, time and serial number.
    static QString recordStart(const QDateTime &time, int serialNumber);
    // A measured-value text as a field: the refresh's text without group
    // separators, which a reader would take for decimal or field separators.
    static QString valueField(const QString &text);
    // The temperature field: one decimal, empty while none is known.
    static QString temperatureField(bool known, float temperature);

    // One channel's samples read from a file.
    struct Trace
    {
        int serialNumber = 0;
        int channel = 0;
        QList<qint64> times;        // milliseconds since the epoch, local time of the file
        QList<double> voltages;     // NaN where the field was empty
        QList<double> currents;
    };

    // Every trace of a file, by serial number and channel. Header lines may
    // repeat (each recording appends one); a line that fits no header is
    // skipped and counted.
    struct Content
    {
        QMap<int, QMap<int, Trace>> traces;
        int records = 0;
        int skippedLines = 0;
    };
    static bool read(const QString &fileName, Content *content, QString *error);

    // A measured-value text as the refresh shows it, in the locale it was
    // written in or in the C locale; NaN when it is no number.
    static double parseValue(const QString &text);
};

#endif // MEASUREMENTFILE_H
