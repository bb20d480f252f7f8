#ifndef SELECTIONFRAME_H
#define SELECTIONFRAME_H

#include <QBrush>
#include <QModelIndex>
#include <QPainter>
#include <QPen>
#include <QStyleOptionViewItem>

// A cell or list entry whose background tells a state (a channel in emergency
// off, a module with a fault) keeps that colour while it is selected: it is
// painted as if not selected, and the selection shows as a frame around it.
namespace SelectionFrame {

inline bool keepsStateColour(const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (!(option.state & QStyle::State_Selected))
        return false;
    const QVariant background = index.data(Qt::BackgroundRole);
    return background.canConvert<QBrush>() && background.value<QBrush>().style() != Qt::NoBrush;
}

inline QStyleOptionViewItem unselected(const QStyleOptionViewItem &option)
{
    QStyleOptionViewItem plain(option);
    plain.state &= ~QStyle::State_Selected;
    return plain;
}

constexpr int Width = 3;

inline void draw(QPainter *painter, const QStyleOptionViewItem &option)
{
    painter->save();
    QPen pen(option.palette.color(QPalette::Active, QPalette::Highlight), Width);
    pen.setJoinStyle(Qt::MiterJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    const qreal inset = Width / 2.0;
    painter->drawRect(QRectF(option.rect).adjusted(inset, inset, -inset, -inset));
    painter->restore();
}

} // namespace SelectionFrame

#endif // SELECTIONFRAME_H
