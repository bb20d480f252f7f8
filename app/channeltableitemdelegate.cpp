/*
 * Reports the channel table's edits: a committed entry with its row, column and the text the model
 * holds after the write, and an Escape typed in the editor. A selected cell is painted unselected
 * and framed wherever SelectionFrame keeps its state colour.
 */
#include "channeltableitemdelegate.h"

#include "selectionframe.h"

#include <QKeyEvent>

ChannelTableItemDelegate::ChannelTableItemDelegate(QObject *parent)
    : QItemDelegate(parent)
{
}

void ChannelTableItemDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                            const QModelIndex &index) const
{
    QItemDelegate::setModelData(editor, model, index);
    // Read back from the model, so the signal carries the text as stored rather than the editor's
    // own value.
    const QString text = model->data(index, Qt::EditRole).toString();
    // The signal is not const, the delegate's state is untouched by emitting it.
    emit const_cast<ChannelTableItemDelegate *>(this)->dataEntered(index.row(), index.column(), text);
}

bool ChannelTableItemDelegate::eventFilter(QObject *object, QEvent *event)
{
    // Escape is reported before the base filter acts on it; that filter's result is returned, so
    // Escape still cancels the editor.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
        emit dataDiscarded();
    return QItemDelegate::eventFilter(object, event);
}

void ChannelTableItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    if (!SelectionFrame::keepsStateColour(option, index)) {
        QItemDelegate::paint(painter, option, index);
        return;
    }
    QItemDelegate::paint(painter, SelectionFrame::unselected(option), index);
    SelectionFrame::draw(painter, option);
}
