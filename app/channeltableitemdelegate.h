#ifndef CHANNELTABLEITEMDELEGATE_H
#define CHANNELTABLEITEMDELEGATE_H

#include <QItemDelegate>

// Editor delegate of the channel table: reports a committed entry with its
// cell position, and an entry cancelled with Escape.
class ChannelTableItemDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    explicit ChannelTableItemDelegate(QObject *parent = nullptr);

    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    // A selected cell keeps its state colour; the selection shows as a frame.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

signals:
    void dataEntered(int row, int column, QString data);
    void dataDiscarded();

protected:
    bool eventFilter(QObject *object, QEvent *event) override;
};

#endif // CHANNELTABLEITEMDELEGATE_H
