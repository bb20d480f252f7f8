#ifndef MODULELISTDELEGATE_H
#define MODULELISTDELEGATE_H

#include <QStyledItemDelegate>

// Draws the module list: a module marked for a fault keeps its mark while it
// is the selected one.
class ModuleListDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit ModuleListDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

#endif // MODULELISTDELEGATE_H
