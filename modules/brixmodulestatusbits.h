#ifndef BRIXMODULESTATUSBITS_H
#define BRIXMODULESTATUSBITS_H

#include <QObject>
#include <QStringList>

// Bit names of the module status, event status, event mask and control words,
// position n naming bit n ("res" = reserved, "0"/"1" = bits that always read so).
extern const char *const moduleStatusBitNames;
extern const char *const moduleEventStatusBitNames;
extern const char *const moduleEventMaskBitNames;
extern const char *const moduleControlBitNames;

// Turns module words into the short names of their set bits.
class BrixModuleStatusBits : public QObject
{
    Q_OBJECT

public:
    explicit BrixModuleStatusBits(QObject *parent = nullptr);

    QStringList statusNames(quint32 status) const;
    QString statusText(quint32 status) const;
    QStringList eventStatusNames(quint32 eventStatus) const;
    QString eventStatusText(quint32 eventStatus) const;
    QStringList eventMaskNames(quint32 eventMask) const;
    QString eventMaskText(quint32 eventMask) const;
    QStringList controlNames(quint32 control) const;
    QString controlText(quint32 control) const;

private:
    QStringList m_statusNames;
    QStringList m_eventStatusNames;
    QStringList m_eventMaskNames;
    QStringList m_controlNames;
};

#endif // BRIXMODULESTATUSBITS_H
