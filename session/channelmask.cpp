/*
 * Names the channels of a mask for reports: every bit set reads "all channels", one bit "channel
 * N", anything else the set channel numbers in rising order, so 0x5 gives "channels 0, 2".
 */
#include "channelmask.h"

#include <QCoreApplication>
#include <QStringList>

QString ChannelMask::text(quint32 mask)
{
    if (mask == AllChannels)
        return QCoreApplication::translate("ChannelMask", "all channels");
    QStringList numbers;
    for (int n = 0; n < 32; ++n) {
        if (mask & of(n))
            numbers.append(QString::number(n));
    }
    if (numbers.size() == 1)
        return QCoreApplication::translate("ChannelMask", "channel %1").arg(numbers.first());
    return QCoreApplication::translate("ChannelMask", "channels %1").arg(numbers.join(QStringLiteral(", ")));
}
