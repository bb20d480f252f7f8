#ifndef TRENDBUFFER_H
#define TRENDBUFFER_H

#include "measurementfile.h"

#include <QList>
#include <QPointF>
#include <QString>
#include <QVector>

// The measured voltages and currents of one module's channels over time, as
// the trend window plots them: samples in arrival order, kept for an hour,
// and handed out per channel for a time span, thinned to a number of points
// a chart draws quickly (the lowest and highest value of each stretch stay,
// so a spike is not thinned away).
class TrendBuffer
{
public:
    enum Quantity { Voltage = 0, Current = 1 };
    static constexpr qint64 Retention = 60 * 60 * 1000;   // ms
    static constexpr int MaxChannels = 32;

    void clear();
    // A sample at a time in milliseconds since the epoch; NaN values are skipped.
    void add(int channel, Quantity quantity, qint64 time, double value);
    // Drops what is older than the retention before this time.
    void prune(qint64 now);

    // The channels that have samples: 0 up to the highest channel seen.
    int channelCount() const { return m_channelCount; }
    bool isEmpty() const;
    qint64 firstTime() const;
    qint64 lastTime() const;

    // x: time in ms since the epoch, y: value; from the time on, at most
    // maxPoints points (maxPoints >= 4).
    QList<QPointF> points(int channel, Quantity quantity, qint64 from, int maxPoints) const;

    // The traces of one module of a recording file.
    void load(const QMap<int, MeasurementFile::Trace> &traces);

private:
    struct Series
    {
        QVector<qint64> times;
        QVector<double> values;
    };

    Series m_series[MaxChannels][2];
    int m_channelCount = 0;
};

#endif // TRENDBUFFER_H
