// The journal and the alarm list in the main window, end to end against a
// private simulated crate: a table edit is journaled with the value it
// replaced, a trip shows in the dock "Alarms" in red and in the status bar's
// count until it is acknowledged, and View -> Journal... finds and exports
// the rows. The journal lies in the test's temporary data folder.

#include "alarmlist.h"
#include "channeltable.h"
#include "dialogjournal.h"
#include "journal.h"
#include "journalpanel.h"
#include "orvocontrol.h"
#include "scriptedprompts.h"
#include "simulatorfixture.h"
#include "windowtestenvironment.h"

#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <memory>

class JournalWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tableEditTripAndJournalWindow();

private:
    WindowTestEnvironment m_environment;
};

void JournalWindowTest::initTestCase()
{
    QVERIFY(m_environment.isValid());
    WindowTestEnvironment::resetSettings();
}

void JournalWindowTest::tableEditTripAndJournalWindow()
{
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);
    window.resize(1100, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *table = window.findChild<ChannelTable *>(QStringLiteral("table"));
    QTRY_VERIFY_WITH_TIMEOUT(table->rowCount() == 12 && table->item(11, ChannelTable::ColumnStatus), 5000);
    JournalPanel *panel = window.journalPanel();
    Journal *journal = panel->journal();
    QVERIFY(journal->settings().local.path.startsWith(m_environment.path()));

    // The View menu, between the others and Help.
    QMenu *view = window.findChild<QMenu *>(QStringLiteral("menuView"));
    QVERIFY(view);
    QCOMPARE(view->title(), QStringLiteral("&View"));
    QCOMPARE(panel->alarmsDock()->windowTitle(), QStringLiteral("Alarms"));
    QCOMPARE(view->actions().size(), 2);
    QCOMPARE(view->actions().at(0)->text(), QStringLiteral("Alarms"));

    // A table edit: what the operator typed, and the value the table showed before.
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    table->setCurrentCell(2, ChannelTable::ColumnVoltageSet);
    const QRect rect = table->visualRect(table->model()->index(2, ChannelTable::ColumnVoltageSet));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    auto *editor = qobject_cast<QLineEdit *>(table->indexWidget(table->model()->index(2, ChannelTable::ColumnVoltageSet)));
    QVERIFY(editor);
    editor->setText(QStringLiteral("321"));
    QTest::keyClick(editor, Qt::Key_Return);
    const auto writes = [&] {
        journal->flush();
        JournalDatabase::Filter filter;
        filter.fromMs = start;
        filter.source = QStringLiteral("operator");
        QString error;
        QList<JournalEntry> rows = journal->query(filter, &error);
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [](const JournalEntry &row) { return row.kind != JournalEntry::Kind::Write; }),
                   rows.end());
        return rows;
    };
    QTRY_COMPARE(writes().size(), 1);
    const JournalEntry edit = writes().first();
    QCOMPARE(edit.serialNumber, 480112);
    QCOMPARE(edit.channel, 2);
    QCOMPARE(edit.quantity, QStringLiteral("voltage set"));
    QCOMPARE(edit.value.toDouble(), 321.0);
    QCOMPARE(edit.previous.toDouble(), 0.0);
    QCOMPARE(edit.result, QStringLiteral("done"));
    QCOMPARE(edit.user, Journal::loginName());

    // A trip: an active, red alarm and a count in the status bar.
    QTableWidget *alarms = panel->alarmsTable();
    QLabel *count = window.findChild<QLabel *>(QStringLiteral("alarmsLabel"));
    QVERIFY(count);
    QVERIFY(count->text().endsWith(QStringLiteral("Unacknowledged alarms: 0")));
    QVERIFY(crate.control({ QStringLiteral("trip"), QStringLiteral("0x4000"), QStringLiteral("5") }));
    QTRY_COMPARE_WITH_TIMEOUT(alarms->rowCount(), 1, 5000);
    QCOMPARE(alarms->item(0, 2)->text(), QStringLiteral("5"));
    QCOMPARE(alarms->item(0, 3)->text(), QStringLiteral("Current trip: channel 5"));
    QCOMPARE(alarms->item(0, 4)->text(), QStringLiteral("active"));
    QCOMPARE(alarms->item(0, 0)->foreground().color(), QColor(Qt::red));
    QVERIFY(count->text().endsWith(QStringLiteral("Unacknowledged alarms: 1")));

    // Cleared by the crate: still listed, no longer active, until acknowledged.
    QVERIFY(crate.control({ QStringLiteral("write"), QStringLiteral("0x4000"),
                            QString::number(0x060 + 5 * 0x30 + 0x04), QStringLiteral("0x2000") }));
    QTRY_VERIFY_WITH_TIMEOUT(alarms->item(0, 4)->text() != QLatin1String("active"), 5000);
    QCOMPARE(alarms->rowCount(), 1);
    QVERIFY(alarms->item(0, 0)->foreground().color() != QColor(Qt::red));
    QVERIFY(count->text().endsWith(QStringLiteral("Unacknowledged alarms: 1")));
    alarms->selectRow(0);
    panel->alarmsDock()->findChild<QPushButton *>(QStringLiteral("btnAcknowledge"))->click();
    QCOMPARE(alarms->rowCount(), 0);
    QVERIFY(count->text().endsWith(QStringLiteral("Unacknowledged alarms: 0")));

    // View -> Journal...: supervision's three rows, newest first, exported to CSV.
    view->actions().at(1)->trigger();
    DialogJournal *dialog = panel->journalDialog();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    dialog->findChild<QComboBox *>(QStringLiteral("comboSource"))->setCurrentText(QStringLiteral("supervision"));
    dialog->findChild<QPushButton *>(QStringLiteral("btnShow"))->click();
    QCOMPARE(dialog->table()->rowCount(), 3);
    QCOMPARE(dialog->table()->item(0, 1)->text(), QStringLiteral("alarm acknowledged"));
    QCOMPARE(dialog->table()->item(2, 1)->text(), QStringLiteral("alarm raised"));
    const QString csv = m_environment.path() + QStringLiteral("/alarms.csv");
    prompts->answerValue(csv);
    dialog->findChild<QPushButton *>(QStringLiteral("btnExport"))->click();
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 5);   // header, three rows, and the end of the last line
    QVERIFY(lines.at(1).startsWith('"'));
    QVERIFY(lines.at(1).contains("\"alarm acknowledged\",\"supervision\""));
    QCOMPARE(prompts->last().kind, Prompt::Information);
    QCOMPARE(prompts->last().text, QStringLiteral("3 entries written to %1.").arg(csv));
}

QTEST_MAIN(JournalWindowTest)
#include "tst_journalwindow_sim.moc"
