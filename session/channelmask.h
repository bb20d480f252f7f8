#ifndef CHANNELMASK_H
#define CHANNELMASK_H

#include <QString>
#include <QtGlobal>

// Channel masks as commands and their reports name channels: bit n for
// channel n, every bit set for all channels of a module.
namespace ChannelMask {

constexpr quint32 AllChannels = 0xFFFFFFFF;

// The bit of one channel; 0 for no channel (-1) or one a mask cannot hold.
constexpr quint32 of(int channel)
{
    return channel >= 0 && channel < 32 ? quint32(1) << channel : 0;
}

// "channel 3", "channels 0, 2", "all channels" (every bit set).
QString text(quint32 mask);

} // namespace ChannelMask

#endif // CHANNELMASK_H
