/*
 * Fills a fixed table of module columns and status, units and channel rows from per-module update
 * slots, giving each serial number the next free column on its first update. Cells are made on
 * demand by cell() and hold the voltage text as display data and the current text under the
 * delegate's current role, so the delegate can paint either or both. A module that stops answering
 * has its cells' flags cleared, and moduleAnswers reads that state back from the status cell.
 * clearModules resets the column order and hides every column until modules report again.
 */
#include "dialogoverview.h"
#include "ui_dialogoverview.h"

#include "dialogslogging.h"
#include "overviewitemdelegate.h"

#include <QDebug>
#include <QHeaderView>

namespace {
// Default width in pixels of every module column.
constexpr int ColumnWidth = 100;
// Fixed height of a one-line row, and the least height of a two-line row.
constexpr int RowHeight = 20;
constexpr int LinePadding = 2;   // above and below each text of a two-line cell
}

DialogOverview::DialogOverview(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DialogOverview)
{
    ui->setupUi(this);
    // Parented to the dialog, so Qt deletes it; it must exist before setDisplayMode runs at the
    // end of the constructor.
    m_delegate = new OverviewItemDelegate(this);

    QTableWidget *table = ui->table;
    table->setColumnCount(ModuleColumns);
    // Two fixed rows plus one per channel: 2 + 32 = 34 rows.
    table->setRowCount(FirstChannelRow + ChannelRows);
    table->setItemDelegate(m_delegate);
    table->horizontalHeader()->setDefaultSectionSize(ColumnWidth);
    table->verticalHeader()->setDefaultSectionSize(RowHeight);
    // Fixed so the operator cannot resize rows; setDisplayMode sets their heights.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);

    // The label order must match StatusRow 0, UnitsRow 1 and the channel rows from FirstChannelRow
    // on.
    QStringList rows = { tr("Module Status"), tr("Units") };
    for (int channel = 0; channel < ChannelRows; ++channel)
        rows << tr("Channel %1").arg(channel);
    table->setVerticalHeaderLabels(rows);
    // Hides every column and sets the default headers before any module reports.
    clearModules();
    // Starts with voltage and current both shown, which also makes the value rows two lines high.
    setDisplayMode(OverviewItemDelegate::ShowBoth);
}

DialogOverview::~DialogOverview()
{
    delete ui;
}

void DialogOverview::clearModules()
{
    m_serialNumbers.clear();
    // Removes every cell but keeps the headers, which are replaced with fresh items just below.
    ui->table->clearContents();
    for (int column = 0; column < ModuleColumns; ++column) {
        ui->table->setHorizontalHeaderItem(column, new QTableWidgetItem(tr("Module %1").arg(column)));
        // Columns show up as their modules do.
        ui->table->setColumnHidden(column, true);
    }
}

void DialogOverview::setModule(int serialNumber, const QString &header, const QString &firmwareName,
                               const QString &firmwareRelease)
{
    // Goes through columnFor, so it can claim a column for a module not seen yet; once all 16
    // columns are taken it returns without a change.
    const int column = columnFor(serialNumber);
    if (column < 0)
        return;
    QTableWidgetItem *item = ui->table->horizontalHeaderItem(column);
    item->setText(header);
    // The two-argument arg fills %2 and %3 in one pass, so a firmware name that contains "%3" is
    // not substituted again.
    item->setToolTip(tr("Serial number\t%1\nFirmware\t\t%2\nVersion\t\t%3")
                         .arg(serialNumber).arg(firmwareName, firmwareRelease));
}

int DialogOverview::column(int serialNumber) const
{
    // Never adds a module, unlike columnFor; an unknown serial number gives -1.
    return int(m_serialNumbers.indexOf(serialNumber));
}

// A module not seen before gets the next free column while there is one.
int DialogOverview::columnFor(int serialNumber)
{
    int column = int(m_serialNumbers.indexOf(serialNumber));
    if (column >= 0)
        return column;
    // A seventeenth module gets -1, and every caller then drops its update.
    if (m_serialNumbers.size() >= ModuleColumns)
        return -1;
    qCDebug(lcDialogs) << "new Module with sn." << serialNumber;
    m_serialNumbers.append(serialNumber);
    // The column is the module's position in the list, so columns fill left to right from 0 to 15.
    column = int(m_serialNumbers.size()) - 1;
    ui->table->setColumnHidden(column, false);
    return column;
}

QTableWidgetItem *DialogOverview::cell(int row, int column)
{
    QTableWidgetItem *item = ui->table->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        // Enabled only, neither selectable nor editable; updateModuleAnswers toggles this same
        // flag.
        item->setFlags(Qt::ItemIsEnabled);
        ui->table->setItem(row, column, item);
    }
    return item;
}

void DialogOverview::updateModuleRunningState(int serialNumber, QString runningState, QColor color)
{
    const int column = columnFor(serialNumber);
    if (column < 0)
        return;
    QTableWidgetItem *item = cell(StatusRow, column);
    item->setText(runningState);
    item->setForeground(color);
}

void DialogOverview::updateChannelVoltageMeasure(int serialNumber, int channel, QString value)
{
    // An out-of-range channel is dropped before columnFor, so it never claims a column for its
    // module.
    if (channel < 0 || channel >= ChannelRows)
        return;
    const int column = columnFor(serialNumber);
    if (column < 0)
        return;
    QTableWidgetItem *item = cell(FirstChannelRow + channel, column);
    item->setData(Qt::DisplayRole, value);
    // An empty current text is stored once, so the current role is valid from the first voltage
    // on, while a current already stored is kept.
    if (!item->data(OverviewItemDelegate::CurrentRole).isValid())
        item->setData(OverviewItemDelegate::CurrentRole, QString());
}

void DialogOverview::updateChannelCurrentMeasure(int serialNumber, int channel, QString value)
{
    if (channel < 0 || channel >= ChannelRows)
        return;
    const int column = columnFor(serialNumber);
    if (column < 0)
        return;
    cell(FirstChannelRow + channel, column)->setData(OverviewItemDelegate::CurrentRole, value);
}

void DialogOverview::updateModuleAnswers(int serialNumber, bool answers)
{
    // Uses column rather than columnFor, so a silent module that has no column yet does not get
    // one.
    const int column = this->column(serialNumber);
    if (column < 0)
        return;
    // Only existing cells change; a cell that cell() creates later starts enabled whatever this
    // last set.
    for (int row = 0; row < ui->table->rowCount(); ++row) {
        if (QTableWidgetItem *item = ui->table->item(row, column))
            item->setFlags(answers ? Qt::ItemIsEnabled : Qt::NoItemFlags);
    }
}

bool DialogOverview::moduleAnswers(int serialNumber) const
{
    const int column = this->column(serialNumber);
    const QTableWidgetItem *item = column < 0 ? nullptr : ui->table->item(StatusRow, column);
    // A module without a column or without a status cell counts as answering; otherwise the status
    // cell's enabled flag decides.
    return !item || (item->flags() & Qt::ItemIsEnabled);
}

// Ignores its arguments; the table shows only the measured texts.
void DialogOverview::updateChannelVoltage(int, int, float, QString)
{
}

// The channel is ignored: there is one units row per module, so the unit last reported for any
// channel stands for the whole column.
void DialogOverview::updateChannelVoltageUnit(int serialNumber, int, QString unit)
{
    const int column = columnFor(serialNumber);
    if (column < 0)
        return;
    QTableWidgetItem *item = cell(UnitsRow, column);
    item->setData(Qt::DisplayRole, unit);
    if (!item->data(OverviewItemDelegate::CurrentRole).isValid())
        item->setData(OverviewItemDelegate::CurrentRole, QString());
}

void DialogOverview::updateChannelCurrentUnit(int serialNumber, int, QString unit)
{
    const int column = columnFor(serialNumber);
    if (column < 0)
        return;
    cell(UnitsRow, column)->setData(OverviewItemDelegate::CurrentRole, unit);
}

int DialogOverview::displayMode() const
{
    return m_delegate->displayMode();
}

// The rows that hold a voltage and a current are two lines high while both show.
void DialogOverview::setDisplayMode(int mode)
{
    m_delegate->setDisplayMode(mode);
    // Example: a font height of 14 gives lines of 18, two of them 36, above 20, so rows are 36
    // high; a font height of 6 gives 10 and 20, and qMax keeps 20.
    const int lineHeight = ui->table->fontMetrics().height() + 2 * LinePadding;
    const int height = mode == OverviewItemDelegate::ShowBoth ? qMax(RowHeight, 2 * lineHeight) : RowHeight;
    // Starts at UnitsRow, so the status row keeps RowHeight; only the units and channel rows hold
    // two values.
    for (int row = UnitsRow; row < ui->table->rowCount(); ++row)
        ui->table->setRowHeight(row, height);
    // The data is unchanged, so the viewport is repainted for the delegate to draw in the new
    // mode.
    ui->table->viewport()->update();
}

void DialogOverview::on_showVoltages_clicked()
{
    setDisplayMode(OverviewItemDelegate::ShowVoltages);
}

void DialogOverview::on_showCurrents_clicked()
{
    setDisplayMode(OverviewItemDelegate::ShowCurrents);
}

void DialogOverview::on_showBoth_clicked()
{
    setDisplayMode(OverviewItemDelegate::ShowBoth);
}
