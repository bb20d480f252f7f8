/*
 * Builds the main window's journal and alarm parts and links them. The journal records the
 * session's module writes as its write observer, and the alarm list works on the journal and is
 * fed by supervise. Each changed signal of the list rebuilds the Alarms dock table and the status
 * bar count. The dock's buttons acknowledge through the list, and View -> Journal... opens one
 * journal dialog that queries the journal after a flush. The destructor detaches the journal from
 * the session while that session still exists.
 */
#include "journalpanel.h"

#include "alarmlist.h"
#include "applogging.h"
#include "bringtofront.h"
#include "dialogjournal.h"
#include "journal.h"
#include "operatorprompts.h"

#include <QAction>
#include <QDateTime>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Milliseconds since the epoch as UTC text; 0 gives "1970-01-01 00:00:00".
QString utc(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

JournalPanel::JournalPanel(QMainWindow *window, Session *session, OperatorPrompts *prompts, QAction *before)
    : QObject(window)
    , m_window(window)
    , m_session(session)
    , m_prompts(prompts)
{
    QString warning;
    // A problem with the stored settings comes back in warning and is only logged; the journal is
    // built either way.
    const Journal::Settings settings = Journal::fromApplicationSettings(&warning);
    m_journal = new Journal(settings, this);
    m_alarms = new AlarmList(m_journal, this);
    // From here on, each module write of the session is passed to the journal.
    session->setWriteObserver(m_journal);
    if (!warning.isEmpty())
        qCWarning(lcApp) << "Journal:" << warning;
    // The journal never holds up the window: what it cannot write it says here, and tries again.
    connect(m_journal, &Journal::errorOccurred, window, [window](const QString &message) {
        // Each message stays 15000 ms in the status bar.
        window->statusBar()->showMessage(message, 15000);
    });

    m_dock = new QDockWidget(tr("Alarms"), window);
    m_dock->setObjectName(QStringLiteral("dockAlarms"));
    auto *content = new QWidget(m_dock);
    m_table = new QTableWidget(content);
    m_table->setObjectName(QStringLiteral("tableAlarms"));
    const QStringList headers = { tr("Raised (UTC)"), tr("Module"), tr("Channel"), tr("Alarm"), tr("Cleared (UTC)"),
                                  tr("Acknowledged") };
    m_table->setColumnCount(int(headers.size()));
    m_table->setHorizontalHeaderLabels(headers);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setWordWrap(false);
    m_acknowledge = new QPushButton(tr("Acknowledge"), content);
    m_acknowledge->setObjectName(QStringLiteral("btnAcknowledge"));
    m_acknowledgeAll = new QPushButton(tr("Acknowledge All"), content);
    m_acknowledgeAll->setObjectName(QStringLiteral("btnAcknowledgeAll"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_acknowledge);
    buttons->addWidget(m_acknowledgeAll);
    buttons->addStretch();
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(m_table);
    layout->addLayout(buttons);
    m_dock->setWidget(content);
    window->addDockWidget(Qt::BottomDockWidgetArea, m_dock);
    // A few rows to begin with: the channel table keeps most of the window.
    window->resizeDocks({ m_dock }, { 4 * m_table->verticalHeader()->defaultSectionSize()
                                       + m_table->horizontalHeader()->sizeHint().height() + 40 },
                        Qt::Vertical);

    m_viewMenu = new QMenu(tr("&View"), window->menuBar());
    m_viewMenu->setObjectName(QStringLiteral("menuView"));
    // The dock's own toggle action, so its check mark follows the dock also when the dock is
    // closed from its title bar.
    QAction *alarmsAction = m_dock->toggleViewAction();
    alarmsAction->setObjectName(QStringLiteral("actionAlarms"));
    m_viewMenu->addAction(alarmsAction);
    QAction *journalAction = m_viewMenu->addAction(tr("&Journal..."));
    journalAction->setObjectName(QStringLiteral("actionJournal"));
    // QMenuBar::insertMenu appends the menu when before is null.
    window->menuBar()->insertMenu(before, m_viewMenu);

    m_label = new QLabel(window->statusBar());
    m_label->setObjectName(QStringLiteral("alarmsLabel"));
    window->statusBar()->addPermanentWidget(m_label);

    connect(m_alarms, &AlarmList::changed, this, &JournalPanel::showAlarms);
    connect(m_acknowledge, &QPushButton::clicked, this, &JournalPanel::acknowledgeSelected);
    connect(m_acknowledgeAll, &QPushButton::clicked, this, &JournalPanel::acknowledgeAll);
    connect(journalAction, &QAction::triggered, this, &JournalPanel::showJournal);

    // Restored alarms are shown at once, without waiting for the list's first change.
    m_alarms->restore();
    showAlarms();
}

JournalPanel::~JournalPanel()
{
    // The modules must not report to a journal that is gone.
    if (m_session)
        m_session->setWriteObserver(nullptr);
}

void JournalPanel::supervise(const QList<Session::ModuleFaults> &modules)
{
    m_alarms->supervise(modules);
}

void JournalPanel::showAlarms()
{
    const QList<Alarm> &alarms = m_alarms->alarms();
    m_table->setRowCount(int(alarms.size()));
    for (int row = 0; row < alarms.size(); ++row) {
        const Alarm &alarm = alarms.at(row);
        // A nonzero serial number gives "serial (address)", for example 4711 and "A3" give "4711
        // (A3)"; with none, the address stands alone.
        const QString module = alarm.serialNumber ? QStringLiteral("%1 (%2)").arg(alarm.serialNumber).arg(alarm.address)
                                                  : alarm.address;
        // A negative channel leaves its cell empty; Cleared reads "active" while the alarm lasts,
        // and Acknowledged names who acknowledged it and when.
        const QStringList fields = {
            utc(alarm.raisedMs), module, alarm.channel >= 0 ? QString::number(alarm.channel) : QString(), alarm.text,
            alarm.active() ? tr("active") : utc(alarm.clearedMs),
            alarm.acknowledged() ? tr("%1, %2").arg(alarm.acknowledgedBy, utc(alarm.acknowledgedMs)) : QString()
        };
        // Only active and unacknowledged alarms are written in red; cleared or acknowledged ones
        // keep the default colour.
        const bool alarming = alarm.active() && !alarm.acknowledged();
        for (int column = 0; column < fields.size(); ++column) {
            auto *item = new QTableWidgetItem(fields.at(column));
            // Each cell carries the alarm's id, which acknowledgeSelected reads back from column
            // 0.
            item->setData(Qt::UserRole, alarm.id);
            if (alarming)
                item->setForeground(QColor(Qt::red));
            m_table->setItem(row, column, item);
        }
    }
    m_table->resizeColumnsToContents();
    const int unacknowledged = m_alarms->unacknowledgedCount();
    // For example, three unacknowledged alarms give a red "Unacknowledged alarms: 3"; zero gives
    // plain text and disables Acknowledge All.
    m_label->setText(unacknowledged ? QStringLiteral("<font color=\"red\">") + tr("Unacknowledged alarms: %1").arg(unacknowledged)
                                   : tr("Unacknowledged alarms: 0"));
    m_acknowledgeAll->setEnabled(unacknowledged > 0);
}

void JournalPanel::acknowledgeSelected()
{
    QStringList ids;
    // One index per fully selected row. All ids are gathered before any is acknowledged, so if an
    // acknowledgement leads to changed and a rebuild, no item still to be read has been replaced.
    for (const QModelIndex &index : m_table->selectionModel()->selectedRows())
        ids.append(m_table->item(index.row(), 0)->data(Qt::UserRole).toString());
    for (const QString &id : std::as_const(ids))
        m_alarms->acknowledge(id);
}

void JournalPanel::acknowledgeAll()
{
    m_alarms->acknowledgeAll();
}

void JournalPanel::showJournal()
{
    // m_dialog is a guarded pointer; with WA_DeleteOnClose it turns null once the dialog is
    // closed, so the next call builds a new dialog.
    if (!m_dialog) {
        m_dialog = new DialogJournal(
                [this](const JournalDatabase::Filter &filter, QString *error) {
                    // What was recorded a moment ago is in the file before it is read.
                    m_journal->flush(2000);
                    // The query's result and error are passed through unchanged.
                    return m_journal->query(filter, error);
                },
                [this] {
                    // These prompts open over the journal dialog, not over the main window.
                    return m_prompts->getSaveFileName(m_dialog, tr("Export Journal"), QString(),
                                                      tr("CSV files (*.csv)"));
                },
                [this](const QString &text) { m_prompts->information(m_dialog, tr("Journal"), text); }, m_window);
        m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    }
    // Each call resets the time range and reloads the entries, also for a dialog that is already
    // open.
    m_dialog->resetTimeRange();
    m_dialog->showEntries();
    bringToFront(m_dialog);
}
