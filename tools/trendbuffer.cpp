/*
 * Keeps timestamped voltage and current samples per channel, in the order they are added, and
 * serves them for plotting. add() appends and prune() drops samples older than Retention in
 * chunks. points() reduces a time range to a bounded number of points by keeping each stretch's
 * extremes. The binary searches require each series' times to be added in ascending order.
 * m_channelCount bounds the scans in firstTime() and lastTime() to channels that have had a sample
 * since the last clear().
 */
#include "trendbuffer.h"

#include <algorithm>
#include <cmath>
#include <limits>

void TrendBuffer::clear()
{
    for (auto &channel : m_series) {
        for (Series &series : channel) {
            series.times.clear();
            series.values.clear();
        }
    }
    // Resetting the count makes firstTime and lastTime scan nothing until the next add.
    m_channelCount = 0;
}

void TrendBuffer::add(int channel, Quantity quantity, qint64 time, double value)
{
    // NaN samples and channels outside 0 to MaxChannels-1 are dropped without notice.
    if (channel < 0 || channel >= MaxChannels || std::isnan(value))
        return;
    Series &series = m_series[channel][quantity];
    series.times.append(time);
    series.values.append(value);
    m_channelCount = qMax(m_channelCount, channel + 1);
}

void TrendBuffer::prune(qint64 now)
{
    const qint64 oldest = now - Retention;
    for (auto &channel : m_series) {
        for (Series &series : channel) {
            const auto keep = std::lower_bound(series.times.cbegin(), series.times.cend(), oldest);
            const qsizetype drop = keep - series.times.cbegin();
            // Dropping in chunks keeps the cost of a sample constant.
            if (drop > 256 || (drop > 0 && drop == series.times.size())) {
                series.times.remove(0, drop);
                series.values.remove(0, drop);
            }
        }
    }
}

bool TrendBuffer::isEmpty() const
{
    // Emptiness is judged by the sentinel that firstTime returns when no counted series has a
    // sample.
    return firstTime() == std::numeric_limits<qint64>::max();
}

qint64 TrendBuffer::firstTime() const
{
    qint64 first = std::numeric_limits<qint64>::max();
    for (int ch = 0; ch < m_channelCount; ++ch) {
        for (const Series &series : m_series[ch]) {
            if (!series.times.isEmpty())
                first = qMin(first, series.times.first());
        }
    }
    return first;
}

qint64 TrendBuffer::lastTime() const
{
    qint64 last = std::numeric_limits<qint64>::min();
    for (int ch = 0; ch < m_channelCount; ++ch) {
        for (const Series &series : m_series[ch]) {
            if (!series.times.isEmpty())
                last = qMax(last, series.times.last());
        }
    }
    return last;
}

QList<QPointF> TrendBuffer::points(int channel, Quantity quantity, qint64 from, int maxPoints) const
{
    QList<QPointF> result;
    if (channel < 0 || channel >= MaxChannels)
        return result;
    const Series &series = m_series[channel][quantity];
    const auto begin = std::lower_bound(series.times.cbegin(), series.times.cend(), from);
    const qsizetype first = begin - series.times.cbegin();
    const qsizetype count = series.times.size() - first;
    if (count <= 0)
        return result;

    // Samples from the given time on are returned unchanged when they fit in maxPoints, which is
    // raised to at least 4.
    maxPoints = qMax(4, maxPoints);
    if (count <= maxPoints) {
        result.reserve(count);
        for (qsizetype i = first; i < series.times.size(); ++i)
            result.append(QPointF(double(series.times.at(i)), series.values.at(i)));
        return result;
    }
    // Each stretch gives its lowest and highest sample, in time order.
    const qsizetype stretches = maxPoints / 2;
    result.reserve(stretches * 2);
    for (qsizetype s = 0; s < stretches; ++s) {
        const qsizetype start = first + count * s / stretches;
        const qsizetype end = first + count * (s + 1) / stretches;
        if (start >= end)
            continue;
        qsizetype low = start;
        qsizetype high = start;
        for (qsizetype i = start + 1; i < end; ++i) {
            if (series.values.at(i) < series.values.at(low))
                low = i;
            if (series.values.at(i) > series.values.at(high))
                high = i;
        }
        const qsizetype a = qMin(low, high);
        const qsizetype b = qMax(low, high);
        result.append(QPointF(double(series.times.at(a)), series.values.at(a)));
        if (b != a)
            result.append(QPointF(double(series.times.at(b)), series.values.at(b)));
    }
    return result;
}

void TrendBuffer::load(const QMap<int, MeasurementFile::Trace> &traces)
{
    // Replaces the content with a saved measurement. Each trace's voltages and currents are
    // indexed by the same times, and add() drops a NaN in either one on its own.
    clear();
    for (const MeasurementFile::Trace &trace : traces) {
        for (int i = 0; i < trace.times.size(); ++i) {
            add(trace.channel, Voltage, trace.times.at(i), trace.voltages.at(i));
            add(trace.channel, Current, trace.times.at(i), trace.currents.at(i));
        }
    }
}
