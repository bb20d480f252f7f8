/*
 * Paints the module list like the channel table's delegate: where SelectionFrame keeps the state
 * colour, the row is painted unselected, then framed.
 */
#include "modulelistdelegate.h"

#include "selectionframe.h"

ModuleListDelegate::ModuleListDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

void ModuleListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (!SelectionFrame::keepsStateColour(option, index)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyledItemDelegate::paint(painter, SelectionFrame::unselected(option), index);
    SelectionFrame::draw(painter, option);
}
