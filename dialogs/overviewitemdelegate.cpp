/*
 * Paints each overview cell itself: a three-stop gradient with a frame when the cell is selected,
 * and otherwise white or light grey alternating by row. Whether the cell holds a value in
 * CurrentRole decides the layout. A status cell shows its text over the whole cell. Otherwise
 * m_mode chooses the voltage, the current, or both in two halves. Every cell ends with grey lines
 * on its bottom and right edges, so the cells together draw the grid.
 */
#include "overviewitemdelegate.h"

#include <QLinearGradient>
#include <QPainter>

namespace {

const QColor AlternateBackground(243, 243, 243);
const QColor Background(255, 255, 255);
const QColor SelectedTop(119, 213, 247);
const QColor SelectedMiddle(27, 134, 183);
const QColor SelectedBottom(0, 120, 174);
const QColor VoltagePen(40, 40, 40);
const QColor CurrentPen(80, 80, 80);
const QColor LinePen(196, 196, 196);
const QColor FramePen(0, 90, 131);

} // namespace

OverviewItemDelegate::OverviewItemDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

void OverviewItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const
{
    // The painter is shared with the view; save here and restore at the end keep this cell's pen
    // and font out of the next cell.
    painter->save();
    const QRect cell = option.rect;
    const bool selected = option.state & QStyle::State_Selected;

    if (selected) {
        QLinearGradient gradient(cell.topLeft(), cell.bottomLeft());
        gradient.setColorAt(0, SelectedTop);
        gradient.setColorAt(0.5, SelectedMiddle);
        gradient.setColorAt(1, SelectedBottom);
        painter->fillRect(cell, gradient);
        painter->setPen(FramePen);
        // Shrunk by one pixel because drawRect with a one-pixel pen covers one pixel past the
        // right and bottom of the rectangle it is given.
        painter->drawRect(cell.adjusted(0, 0, -1, -1));
    } else {
        painter->fillRect(cell, index.row() % 2 ? AlternateBackground : Background);
    }

    const QString voltage = index.data(Qt::DisplayRole).toString();
    const QVariant currentData = index.data(CurrentRole);
    const QString current = currentData.toString();
    painter->setFont(option.font);
    // A module that does not answer: its last values, greyed as a disabled table shows them.
    const bool enabled = (option.state & QStyle::State_Enabled) && (index.flags() & Qt::ItemIsEnabled);
    const QColor greyed = option.palette.color(QPalette::Disabled, QPalette::Text);
    // Selection wins: selected text is white. Otherwise a disabled view or item gets the palette's
    // disabled text colour, and any other cell gets the colour asked for.
    const auto pen = [&](const QColor &colour) { return selected ? QColor(Qt::white) : enabled ? colour : greyed; };

    if (!currentData.isValid()) {
        // A whole-cell text: the module status row.
        const QVariant foreground = index.data(Qt::ForegroundRole);
        // The status row's own colour comes from its ForegroundRole brush; a missing or non-brush
        // value gives the voltage pen.
        QColor colour = foreground.canConvert<QBrush>() ? foreground.value<QBrush>().color() : VoltagePen;
        if (!foreground.isValid())
            colour = VoltagePen;
        painter->setPen(pen(colour));
        painter->drawText(cell, Qt::AlignCenter, voltage);
    } else if (m_mode == ShowBoth) {
        QRect upper = cell;
        // For a 21-pixel cell the upper half is 10 rows (0 to 9) and the lower half starts at row
        // 10 and takes the remaining 11; the divider lies on row 9, inset 4 pixels each side.
        upper.setHeight(cell.height() / 2);
        QRect lower = cell;
        lower.setTop(upper.bottom() + 1);
        painter->setPen(pen(VoltagePen));
        painter->drawText(upper, Qt::AlignCenter, voltage);
        painter->setPen(pen(CurrentPen));
        painter->drawText(lower, Qt::AlignCenter, current);
        // The divider bypasses pen, so it stays grey on selected and greyed cells alike.
        painter->setPen(LinePen);
        painter->drawLine(cell.left() + 4, upper.bottom(), cell.right() - 4, upper.bottom());
    } else {
        const bool showCurrent = m_mode == ShowCurrents;
        painter->setPen(pen(showCurrent ? CurrentPen : VoltagePen));
        painter->drawText(cell, Qt::AlignCenter, showCurrent ? current : voltage);
    }

    painter->setPen(LinePen);
    painter->drawLine(cell.bottomLeft(), cell.bottomRight());
    painter->drawLine(cell.topRight(), cell.bottomRight());
    painter->restore();
}
