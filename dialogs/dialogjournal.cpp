/*
 * Builds its form in code. The time range, module, channel and source fields feed filter();
 * showEntries runs the injected query with that filter and fills the table from each entry's CSV
 * fields; exportCsv writes the entries last shown through JournalCsv. Reading, asking for a file
 * name and informing the operator all go through the three callbacks given to the constructor, so
 * the dialog itself holds only the last result, in m_entries.
 */
#include "dialogjournal.h"

#include "journalcsv.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The lowest channel value, which the spin box shows as "any".
constexpr int AnyChannel = -2;
constexpr int ModuleItself = -1;
// Times are shown to the second, which is why filter() widens the end of the range by 999 ms.
constexpr char TimeFormat[] = "yyyy-MM-dd HH:mm:ss";

} // namespace

DialogJournal::DialogJournal(Query query, AskFileName askFileName, Inform inform, QWidget *parent)
    : QDialog(parent)
    , m_query(std::move(query))
    , m_askFileName(std::move(askFileName))
    , m_inform(std::move(inform))
{
    setObjectName(QStringLiteral("DialogJournal"));
    setWindowTitle(tr("Journal"));

    m_from = new QDateTimeEdit(this);
    m_from->setObjectName(QStringLiteral("dateFrom"));
    m_to = new QDateTimeEdit(this);
    m_to->setObjectName(QStringLiteral("dateTo"));
    for (QDateTimeEdit *edit : { m_from, m_to }) {
        // Both edits hold UTC, so the epoch milliseconds taken in filter() need no zone
        // conversion.
        edit->setTimeSpec(Qt::UTC);
        edit->setDisplayFormat(QLatin1String(TimeFormat));
        edit->setCalendarPopup(true);
    }
    m_module = new QLineEdit(this);
    m_module->setObjectName(QStringLiteral("editModule"));
    m_module->setPlaceholderText(tr("any serial number"));
    // Digits only, from 0 to 99999999; an empty field is still accepted.
    m_module->setValidator(new QIntValidator(0, 99999999, m_module));
    m_channel = new QSpinBox(this);
    m_channel->setObjectName(QStringLiteral("spinChannel"));
    // -2 is shown as "any"; -1 and 0-63 are passed on as channel numbers.
    m_channel->setRange(AnyChannel, 63);
    m_channel->setSpecialValueText(tr("any"));
    m_channel->setValue(AnyChannel);
    m_source = new QComboBox(this);
    m_source->setObjectName(QStringLiteral("comboSource"));
    m_source->setEditable(true);
    // Editable, with an empty first item; filter() passes the trimmed text, whether it was typed
    // or picked.
    m_source->addItems({ QString(), QStringLiteral("operator"), QStringLiteral("script"), QStringLiteral("profile"),
                         QStringLiteral("stepping"), QStringLiteral("factory reset"),
                         QStringLiteral("firmware update"), QStringLiteral("base address programming"),
                         QStringLiteral("remote client"), QStringLiteral("supervision") });

    auto *fields = new QFormLayout;
    fields->addRow(tr("From (UTC):"), m_from);
    fields->addRow(tr("To (UTC):"), m_to);
    fields->addRow(tr("Module:"), m_module);
    fields->addRow(tr("Channel (-1: the module):"), m_channel);
    fields->addRow(tr("Source:"), m_source);

    m_show = new QPushButton(tr("Show"), this);
    m_show->setObjectName(QStringLiteral("btnShow"));
    m_show->setDefault(true);
    m_export = new QPushButton(tr("Export CSV..."), this);
    m_export->setObjectName(QStringLiteral("btnExport"));
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("labelCount"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_show);
    buttons->addWidget(m_export);
    buttons->addStretch();
    buttons->addWidget(m_count);

    m_table = new QTableWidget(this);
    m_table->setObjectName(QStringLiteral("tableJournal"));
    const QStringList headers = { tr("Time (UTC)"), tr("Kind"), tr("Source"), tr("User"), tr("Host"), tr("Module"),
                                  tr("Address"), tr("Channel"), tr("Quantity"), tr("Value"), tr("Before"),
                                  tr("Result"), tr("Text") };
    // Thirteen columns; showEntries fills only these from each entry's fields.
    m_table->setColumnCount(int(headers.size()));
    m_table->setHorizontalHeaderLabels(headers);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setWordWrap(false);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    layout->addWidget(m_table, 1);
    resize(1000, 600);

    connect(m_show, &QPushButton::clicked, this, &DialogJournal::showEntries);
    connect(m_export, &QPushButton::clicked, this, &DialogJournal::exportCsv);
    // Default range: from one day ago to one hour ahead.
    resetTimeRange();
}

void DialogJournal::resetTimeRange()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_from->setDateTime(now.addDays(-1));
    m_to->setDateTime(now.addSecs(3600));
}

JournalDatabase::Filter DialogJournal::filter() const
{
    JournalDatabase::Filter filter;
    // The start is taken to the millisecond; the end gets 999 ms added, e.g. 12:00:00 becomes
    // 12:00:00.999.
    filter.fromMs = m_from->dateTime().toMSecsSinceEpoch();
    // The whole last second shown counts.
    filter.toMs = m_to->dateTime().toMSecsSinceEpoch() + 999;
    bool valid = false;
    // An empty or non-numeric module field gives -1; e.g. " 42 " gives 42.
    const int serial = m_module->text().trimmed().toInt(&valid);
    filter.serialNumber = valid ? serial : -1;
    filter.channel = m_channel->value();
    filter.source = m_source->currentText().trimmed();
    return filter;
}

void DialogJournal::showEntries()
{
    QString error;
    m_entries = m_query(filter(), &error);
    // A non-empty error string marks failure; whatever the query returned is dropped and the table
    // is left empty.
    if (!error.isEmpty()) {
        m_entries.clear();
        m_inform(tr("The journal cannot be read: %1").arg(error));
    }
    // Rows are replaced, not appended; the table frees the items it no longer holds.
    m_table->setRowCount(int(m_entries.size()));
    for (int row = 0; row < m_entries.size(); ++row) {
        const QStringList fields = JournalCsv::fields(m_entries.at(row));
        // The CSV's columns up to the text; ids are for the file only.
        for (int column = 0; column < m_table->columnCount(); ++column)
            m_table->setItem(row, column, new QTableWidgetItem(fields.value(column)));
    }
    m_table->resizeColumnsToContents();
    // Uses the plural form that matches the count.
    m_count->setText(tr("%n entries", nullptr, int(m_entries.size())));
}

void DialogJournal::exportCsv()
{
    const QString fileName = m_askFileName();
    // An empty name ends the export with no file and no message.
    if (fileName.isEmpty())
        return;
    // Written whole or not at all: a half file never replaces an older one.
    QSaveFile file(fileName);
    // The chain stops at the first failure; only commit replaces the target file, once everything
    // has been written.
    if (!file.open(QIODevice::WriteOnly) || !JournalCsv::write(file, m_entries) || !file.commit()) {
        m_inform(tr("The journal could not be written to %1: %2").arg(fileName, file.errorString()));
        return;
    }
    // Exports exactly the entries last shown, not a new query made with the current fields.
    m_inform(tr("%n entries written to %1.", nullptr, int(m_entries.size())).arg(fileName));
}
