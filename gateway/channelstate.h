#ifndef CHANNELSTATE_H
#define CHANNELSTATE_H

#include <QJsonObject>
#include <QtGlobal>

// One channel's values in volts and amperes, as the gateway publishes them.
struct ChannelState
{
    double voltageSet = 0;
    double voltageMeasured = 0;
    double currentSet = 0;
    double currentMeasured = 0;
    double voltageNominal = 0;
    double currentNominal = 0;
    quint32 status = 0;
    quint32 control = 0;
    bool on = false;

    // A measured value moves less than this part of its nominal value
    // without a message: the noise of the last digits is not news.
    static constexpr double MeasuredDeadband = 2e-4;

    // True when a subscriber should hear of the difference: a set or nominal
    // value, the status or the switch changed, or a measured value moved by
    // more than its deadband.
    bool differsFrom(const ChannelState &published) const;

    QJsonObject toJson() const;
};

// When a topic's next message goes out: on a change, at most rate times a
// second, and at least every HeartbeatInterval.
class PublishPacing
{
public:
    static constexpr qint64 HeartbeatInterval = 10000;   // ms

    explicit PublishPacing(double rate = 5.0) : m_minimumInterval(qint64(1000.0 / rate)) {}

    // Whether a message is due at now (ms), given whether the value changed.
    bool due(qint64 now, bool changed) const
    {
        if (!m_published)
            return true;
        const qint64 since = now - m_lastPublished;
        return since >= HeartbeatInterval || (changed && since >= m_minimumInterval);
    }
    void published(qint64 now)
    {
        m_published = true;
        m_lastPublished = now;
    }
    // The next message goes out at once (the topic was published otherwise meanwhile).
    void reset() { m_published = false; }

private:
    qint64 m_minimumInterval;
    qint64 m_lastPublished = 0;
    bool m_published = false;
};

#endif // CHANNELSTATE_H
