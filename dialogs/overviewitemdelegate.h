#ifndef OVERVIEWITEMDELEGATE_H
#define OVERVIEWITEMDELEGATE_H

#include <QStyledItemDelegate>

// Draws a cell of the system overview: the voltage text (display role) and
// the current text (user role + 1), one of them or both, one above the other.
// A cell without a current text (the module status row) shows its display
// text over the whole cell, in its own text colour.
class OverviewItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    enum DisplayMode { ShowVoltages = 0, ShowCurrents = 1, ShowBoth = 2 };
    static constexpr int CurrentRole = Qt::UserRole + 1;

    explicit OverviewItemDelegate(QObject *parent = nullptr);

    void setDisplayMode(int mode) { m_mode = mode; }
    int displayMode() const { return m_mode; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    int m_mode = ShowBoth;
};

#endif // OVERVIEWITEMDELEGATE_H
