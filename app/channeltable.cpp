#include "channeltable.h"

#include "channeltableitemdelegate.h"

#include <QHeaderView>
#include <QKeyEvent>

namespace {

// Channel status bits (low word of the channel status register).
constexpr quint32 StatusIsOn = 1u << 3;
constexpr quint32 StatusIsRamp = 1u << 4;
constexpr quint32 StatusIsEmergency = 1u << 5;
constexpr quint32 StatusIsConstantCurrent = 1u << 6;
constexpr quint32 StatusIsConstantVoltage = 1u << 7;
constexpr quint32 StatusIsCurrentBounds = 1u << 10;
constexpr quint32 StatusIsVoltageBounds = 1u << 11;
constexpr quint32 StatusIsExternalInhibit = 1u << 12;
constexpr quint32 StatusIsTrip = 1u << 13;
constexpr quint32 StatusIsCurrentLimit = 1u << 14;
constexpr quint32 StatusIsVoltageLimit = 1u << 15;

// Channel control bits.
constexpr quint32 ControlSetOn = 1u << 3;
// Load module (TXH01): measurement switches in the channel control word.
constexpr quint32 ControlExternalMeasurement = 1u << 1;
constexpr quint32 ControlRippleMeasurement = 1u << 2;

constexpr int RowHeight = 20;

} // namespace

ChannelTable::ChannelTable(QWidget *parent)
    : QTableWidget(parent)
    , m_delegate(new ChannelTableItemDelegate(this))
{
    setColumnCount(ColumnCount);
    setItemDelegate(m_delegate);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    verticalHeader()->setDefaultSectionSize(RowHeight);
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

void ChannelTable::setHeader(int column, const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setHorizontalHeaderItem(column, item);
}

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
    if (row == m_editRow && column == m_editColumn)
        return;
    auto *item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (color != QColor(Qt::white))
        item->setBackground(color);
    setItem(row, column, item);
}

void ChannelTable::drawStatusCell(int row, quint32 control, quint32 status)
{
    QString text;
    QColor color;
    if (status & StatusIsVoltageLimit) {
        text = tr("Voltage Limit");
        color = Qt::red;
    } else if (status & StatusIsCurrentLimit) {
        text = tr("Current Limit");
        color = Qt::red;
    } else if (status & StatusIsTrip) {
        text = tr("Current Trip");
        color = Qt::red;
    } else if (status & StatusIsEmergency) {
        text = tr("Emergency");
        color = Qt::red;
    } else if (status & StatusIsExternalInhibit) {
        text = tr("Inhibit");
        color = Qt::red;
    } else if (status & StatusIsVoltageBounds) {
        text = tr("Voltage Bounds");
        color = Qt::red;
    } else if (status & StatusIsCurrentBounds) {
        text = tr("Current Bounds");
        color = Qt::red;
    } else if (status & StatusIsRamp) {
        text = tr("Ramping");
        color = (status & (StatusIsConstantCurrent | StatusIsConstantVoltage)) ? Qt::green : Qt::yellow;
    } else if (status & StatusIsConstantCurrent) {
        text = tr("Constant Current");
        color = Qt::green;
    } else if (status & StatusIsConstantVoltage) {
        text = tr("Constant Voltage");
        color = Qt::green;
    } else if (status & StatusIsOn) {
        text = tr("On");
        color = Qt::green;
    } else if (control & ControlSetOn) {
        text = tr("On");
        color = Qt::yellow;
    } else {
        text = tr("Off");
        color = Qt::lightGray;
    }
    setCellText(row, ColumnStatus, text, color);
}

void ChannelTable::drawLoadModuleStatusCell(int row, quint32 control)
{
    const bool external = control & ControlExternalMeasurement;
    const bool ripple = control & ControlRippleMeasurement;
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
    return selectionModel() && selectionModel()->selectedIndexes().size() > 1;
}

QList<int> ChannelTable::selectedRows() const
{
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
    m_editRow = -1;
    m_editColumn = -1;
}

bool ChannelTable::edit(const QModelIndex &index, QAbstractItemView::EditTrigger trigger, QEvent *event)
{
    const bool operatorEdit = trigger == QAbstractItemView::DoubleClicked
            || trigger == QAbstractItemView::EditKeyPressed
            || trigger == QAbstractItemView::AllEditTriggers;
    if (!operatorEdit)
        return QTableWidget::edit(index, trigger, event);
    if (!index.isValid())
        return false;
    if (index.column() != ColumnVoltageSet && index.column() != ColumnCurrentSet)
        return false;

    m_editRow = index.row();
    m_editColumn = index.column();
    // The editor gets the number without thousands separators, so that it
    // reads back as a number.
    if (QTableWidgetItem *cell = item(index.row(), index.column())) {
        QString text = cell->text();
        text.remove(locale().groupSeparator());
        cell->setText(text);
    }
    const bool editing = QTableWidget::edit(index, trigger, event);
    if (!editing)
        dataDiscarded();
    return editing;
}

void ChannelTable::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        dataDiscarded();
        QTableWidget::keyPressEvent(event);
        break;
    case Qt::Key_F2:
        if (state() != QAbstractItemView::EditingState)
            edit(currentIndex(), QAbstractItemView::EditKeyPressed, event);
        event->accept();
        break;
    default:
        QTableWidget::keyPressEvent(event);
    }
}
