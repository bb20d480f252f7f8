/*
 * Shows one row per channel in a table whose set-voltage and set-current cells the operator edits
 * in place. The owner fills cells through setCellText and the two status painters. The delegate
 * reports a committed entry, which goes out as cellDataChanged, and every closing editor, which
 * ends the edit through dataDiscarded. The edit position in m_editRow and m_editColumn is shared
 * by edit, setCellText, commitEdit and discardEdit: from edit until dataDiscarded, a refresh skips
 * that one cell. A refused entry is marked red by flashRefusedCell until the single-shot timer
 * calls endFlash.
 */
#include "channeltable.h"

#include "channeltableitemdelegate.h"
#include "modulebits.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QTimer>

namespace {

// Height in pixels of each channel row: the default section size here and the explicit row height
// in setChannelCount.
constexpr int RowHeight = 20;
constexpr int RefusedFlashTime = 1500;   // ms a refused entry's cell stays marked

} // namespace

ChannelTable::ChannelTable(QWidget *parent)
    : QTableWidget(parent)
    , m_delegate(new ChannelTableItemDelegate(this))
    , m_flashTimer(new QTimer(this))
{
    m_flashTimer->setSingleShot(true);
    m_flashTimer->setInterval(RefusedFlashTime);
    // Single-shot, so one refusal keeps its cell red for 1500 ms and then endFlash clears it; a
    // new refusal restarts the interval.
    connect(m_flashTimer, &QTimer::timeout, this, &ChannelTable::endFlash);
    setColumnCount(ColumnCount);
    setItemDelegate(m_delegate);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    verticalHeader()->setDefaultSectionSize(RowHeight);
    // Called here so the headers read "Vset (V)", "Iset (mA)" and so on until the owner sets other
    // units.
    setVoltageUnit(QStringLiteral("V"));
    setCurrentUnit(QStringLiteral("mA"));
    setHeader(ColumnStatus, tr("Status"));

    connect(m_delegate, &ChannelTableItemDelegate::dataEntered, this, &ChannelTable::dataEntered);
    connect(m_delegate, &ChannelTableItemDelegate::dataDiscarded, this, &ChannelTable::dataDiscarded);
    // Every editor that closes, committed or cancelled, ends the edit.
    connect(m_delegate, &QAbstractItemDelegate::closeEditor, this, &ChannelTable::dataDiscarded);
}

ChannelTable::~ChannelTable()
{
    // The base class closes an open editor while it is destroyed; this part is gone by then.
    disconnect(m_delegate, nullptr, this, nullptr);
}

// Each header text is right-aligned like the cell texts and replaces the item already in that
// column.
void ChannelTable::setHeader(int column, const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setHorizontalHeaderItem(column, item);
}

// Row headers count from zero: three channels give "Channel 0", "Channel 1" and "Channel 2".
void ChannelTable::setChannelCount(int count)
{
    setRowCount(count);
    for (int row = 0; row < count; ++row) {
        setVerticalHeaderItem(row, new QTableWidgetItem(tr("Channel %1").arg(row)));
        setRowHeight(row, RowHeight);
    }
    setHeader(ColumnStatus, tr("Status"));
}

void ChannelTable::setVoltageUnit(const QString &unit)
{
    setHeader(ColumnVoltageSet, tr("Vset (%1)").arg(unit));
    setHeader(ColumnVoltageMeasure, tr("Vmeas (%1)").arg(unit));
    setHeader(ColumnVoltageNominal, tr("Vnominal (%1)").arg(unit));
}

void ChannelTable::setCurrentUnit(const QString &unit)
{
    setHeader(ColumnCurrentSet, tr("Iset (%1)").arg(unit));
    setHeader(ColumnCurrentMeasure, tr("Imeas (%1)").arg(unit));
    setHeader(ColumnCurrentNominal, tr("Inominal (%1)").arg(unit));
}

void ChannelTable::setCellText(int row, int column, const QString &text, const QColor &color)
{
    // The cell being edited is left alone, so a refresh does not replace the item under the open
    // editor.
    if (row == m_editRow && column == m_editColumn)
        return;
    auto *item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // During a flash the cell stays red whatever colour is passed; white, the default, means no
    // background is set at all.
    if (isFlashing(row, column))
        item->setBackground(QColor(Qt::red));
    else if (color != QColor(Qt::white))
        item->setBackground(color);
    setItem(row, column, item);
}

void ChannelTable::flashRefusedCell(int row, int column)
{
    // Any earlier flash is cleared first, so at most one cell is marked at a time.
    endFlash();
    m_flashRow = row;
    m_flashColumn = column;
    // With no item in the cell nothing is coloured now, but setCellText paints it red if it is
    // filled while the flash lasts.
    if (QTableWidgetItem *cell = item(row, column))
        cell->setBackground(QColor(Qt::red));
    m_flashTimer->start();
}

bool ChannelTable::isFlashing(int row, int column) const
{
    return row == m_flashRow && column == m_flashColumn;
}

void ChannelTable::endFlash()
{
    // Runs from the timer and from flashRefusedCell; with no flash recorded, item(-1, -1) is null
    // and only the position is reset.
    m_flashTimer->stop();
    if (QTableWidgetItem *cell = item(m_flashRow, m_flashColumn))
        cell->setBackground(QBrush());
    m_flashRow = -1;
    m_flashColumn = -1;
}

// The first bit found in this order sets text and colour: the seven limit and fault bits all give
// red, then Ramping, ConstantCurrent, ConstantVoltage and On follow. Ramping is green when a
// constant mode bit is also set, for example Ramping with ConstantVoltage, and yellow alone. With
// no status bit matched, the On bit of control gives a yellow "On", otherwise the cell reads "Off"
// in light grey.
void ChannelTable::drawStatusCell(int row, quint32 control, quint32 status)
{
    using Bit = ChannelStatusBit;
    const ChannelStatusFlags bits = ChannelStatusFlags::fromInt(status);
    QString text;
    QColor color;
    if (bits.testFlag(Bit::VoltageLimit)) {
        text = tr("Voltage Limit");
        color = Qt::red;
    } else if (bits.testFlag(Bit::CurrentLimit)) {
        text = tr("Current Limit");
        color = Qt::red;
    } else if (bits.testFlag(Bit::Trip)) {
        text = tr("Current Trip");
        color = Qt::red;
    } else if (bits.testFlag(Bit::EmergencyOff)) {
        text = tr("Emergency");
        color = Qt::red;
    } else if (bits.testFlag(Bit::ExternalInhibit)) {
        text = tr("Inhibit");
        color = Qt::red;
    } else if (bits.testFlag(Bit::VoltageBounds)) {
        text = tr("Voltage Bounds");
        color = Qt::red;
    } else if (bits.testFlag(Bit::CurrentBounds)) {
        text = tr("Current Bounds");
        color = Qt::red;
    } else if (bits.testFlag(Bit::Ramping)) {
        text = tr("Ramping");
        color = bits.testAnyFlags(Bit::ConstantCurrent | Bit::ConstantVoltage) ? Qt::green : Qt::yellow;
    } else if (bits.testFlag(Bit::ConstantCurrent)) {
        text = tr("Constant Current");
        color = Qt::green;
    } else if (bits.testFlag(Bit::ConstantVoltage)) {
        text = tr("Constant Voltage");
        color = Qt::green;
    } else if (bits.testFlag(Bit::On)) {
        text = tr("On");
        color = Qt::green;
    } else if (ChannelControlFlags::fromInt(control).testFlag(ChannelControlBit::On)) {
        text = tr("On");
        color = Qt::yellow;
    } else {
        text = tr("Off");
        color = Qt::lightGray;
    }
    setCellText(row, ColumnStatus, text, color);
}

// A load module row shows which of its two measurement bits are set, in green; neither gives a
// yellow "Off".
void ChannelTable::drawLoadModuleStatusCell(int row, quint32 control)
{
    const ChannelControlFlags bits = ChannelControlFlags::fromInt(control);
    const bool external = bits.testFlag(ChannelControlBit::ExternalMeasurement);
    const bool ripple = bits.testFlag(ChannelControlBit::RippleMeasurement);
    if (external && ripple)
        setCellText(row, ColumnStatus, tr("Both Measurements"), Qt::green);
    else if (external)
        setCellText(row, ColumnStatus, tr("External Measurement"), Qt::green);
    else if (ripple)
        setCellText(row, ColumnStatus, tr("Ripple Measurement"), Qt::green);
    else
        setCellText(row, ColumnStatus, tr("Off"), Qt::yellow);
}

bool ChannelTable::hasMultipleSelection() const
{
    // Counts selected cells, not rows, so two cells of one row already make a multiple selection.
    return selectionModel() && selectionModel()->selectedIndexes().size() > 1;
}

QList<int> ChannelTable::selectedRows() const
{
    // One entry per selected cell, in the selection model's order: a row with three selected cells
    // appears three times.
    QList<int> rows;
    if (!selectionModel())
        return rows;
    const QModelIndexList indexes = selectionModel()->selectedIndexes();
    for (const QModelIndex &index : indexes)
        rows.append(index.row());
    return rows;
}

void ChannelTable::dataEntered(int row, int column, QString text)
{
    emit cellDataChanged(row, column, text);
}

void ChannelTable::dataDiscarded()
{
    // The state is read before it is cleared, so editEnded goes out only on the first call for an
    // edit; the Escape report and the closing editor both arrive here.
    const bool wasEditing = isEditing();
    m_editRow = -1;
    m_editColumn = -1;
    if (wasEditing)
        emit editEnded();
}

QWidget *ChannelTable::openEditor() const
{
    if (!isEditing())
        return nullptr;
    // The view's widget at the edited index is the open editor; the result is null when no edit is
    // recorded.
    return indexWidget(model()->index(m_editRow, m_editColumn));
}

void ChannelTable::commitEdit()
{
    if (QWidget *editor = openEditor()) {
        // commitData runs the delegate's setModelData, which reports the text through dataEntered
        // and cellDataChanged. Calling the view's closeEditor directly bypasses the delegate's
        // closeEditor signal, so the edit stays recorded until dataDiscarded below.
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
    dataDiscarded();
}

void ChannelTable::discardEdit()
{
    // Closing without commitData drops the typed text; dataDiscarded then clears the position and
    // emits editEnded.
    if (QWidget *editor = openEditor())
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    dataDiscarded();
}

bool ChannelTable::edit(const QModelIndex &index, QAbstractItemView::EditTrigger trigger, QEvent *event)
{
    // Only double click, F2 and AllEditTriggers count as operator edits; any other trigger goes to
    // the base class without recording an edit position.
    const bool operatorEdit = trigger == QAbstractItemView::DoubleClicked
            || trigger == QAbstractItemView::EditKeyPressed
            || trigger == QAbstractItemView::AllEditTriggers;
    if (!operatorEdit)
        return QTableWidget::edit(index, trigger, event);
    if (!index.isValid())
        return false;
    // Only the set voltage and set current columns open an editor; every other column refuses.
    if (index.column() != ColumnVoltageSet && index.column() != ColumnCurrentSet)
        return false;

    // Recorded before the editor opens, so that setCellText already skips this cell.
    m_editRow = index.row();
    m_editColumn = index.column();
    // The editor gets the number without thousands separators, so that it
    // reads back as a number.
    if (QTableWidgetItem *cell = item(index.row(), index.column())) {
        QString text = cell->text();
        // For example, with "," as group separator, "1,250.5" becomes "1250.5".
        text.remove(locale().groupSeparator());
        cell->setText(text);
    }
    const bool editing = QTableWidget::edit(index, trigger, event);
    // When the view opens no editor, the recorded position is cleared again.
    if (editing)
        emit editStarted(m_editRow, m_editColumn);
    else
        dataDiscarded();
    return editing;
}

void ChannelTable::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The recorded edit position is cleared before the base class handles the key.
        dataDiscarded();
        QTableWidget::keyPressEvent(event);
        break;
    case Qt::Key_F2:
        // F2 goes through the edit override, so it gets the column check and editStarted; the
        // event is accepted either way, also when an editor is already open.
        if (state() != QAbstractItemView::EditingState)
            edit(currentIndex(), QAbstractItemView::EditKeyPressed, event);
        event->accept();
        break;
    default:
        QTableWidget::keyPressEvent(event);
    }
}
