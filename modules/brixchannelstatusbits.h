#ifndef BRIXCHANNELSTATUSBITS_H
#define BRIXCHANNELSTATUSBITS_H

#include <QObject>
#include <QStringList>

// Bit names of the channel status, event status (and event mask) and control
// words, position n naming bit n ("res" = reserved).
extern const char *const channelStatusBitNames;
extern const char *const channelEventStatusBitNames;
extern const char *const channelControlBitNames;

// Turns channel words into the short names of their set bits.
class BrixChannelStatusBits : public QObject
{
    Q_OBJECT

public:
    explicit BrixChannelStatusBits(QObject *parent = nullptr);

    QStringList statusNames(quint32 status) const;
    QString statusText(quint32 status) const;
    QStringList eventStatusNames(quint32 eventStatus) const;
    QString eventStatusText(quint32 eventStatus) const;
    QStringList controlNames(quint32 control) const;
    QString controlText(quint32 control) const;

private:
    QStringList m_statusNames;
    QStringList m_eventStatusNames;
    QStringList m_controlNames;
};

#endif // BRIXCHANNELSTATUSBITS_H
