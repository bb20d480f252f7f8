// What the main window does with the operator's keys and with a module that
// stops answering, end to end: the window, the VM-USB back-end, the stand-in
// bridge library and a private simulated crate (sim/crates/default.json).

#include "basemodule.h"
#include "channeltable.h"
#include "displayunits.h"
#include "orvocontrol.h"
#include "scriptedprompts.h"
#include "simulatorfixture.h"
#include "windowtestenvironment.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QStatusBar>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr quint32 ControlOn = 0x8;   // channel control word, "setON"

// The set voltage of a channel of the 12-channel module at 0x4000, in volts,
// as the module holds it (read by the control tool, not the program).
float simVoltageSet(SimulatedCrate &crate, int channel)
{
    quint32 bits = 0;
    for (quint32 half = 0; half < 2; ++half) {
        QString output;
        const quint32 offset = 0x60 + 0x30 * quint32(channel) + 0x08 + 2 * half;
        if (!crate.control({ QStringLiteral("read"), QStringLiteral("0x4000"),
                             QStringLiteral("0x%1").arg(offset, 0, 16) }, &output))
            return -12345.0f;
        bits = (bits << 16) | (output.trimmed().mid(2).toUInt(nullptr, 16) & 0xFFFF);
    }
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

class WindowSafetySimulatorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void freshStartKeyOSwitchesNothingOn();
    void editBelongsToTheModuleItWasTypedOn();
    void valuesOutsideTheRangeAreRefused();
    void pulledModuleKeepsItsLastValuesGreyed();
    void failedCyclesAreNeverShown();
    void statusBarSaysWhenTheBridgeDoesNotAnswer();

private:
    bool openWindow(int moduleIndex);
    bool waitForRows(int rows);
    QLineEdit *startEdit(int row, int column);
    QString cell(int row, int column) const;
    ChannelTable *table() const { return m_window->findChild<ChannelTable *>(QStringLiteral("table")); }
    QAction *action(const char *name) const { return m_window->findChild<QAction *>(QLatin1String(name)); }
    QLabel *label(const char *name) const { return m_window->findChild<QLabel *>(QLatin1String(name)); }

    WindowTestEnvironment m_environment;
    std::unique_ptr<SimulatedCrate> m_crate;
    OrvoControl *m_window = nullptr;
    ScriptedPrompts *m_prompts = nullptr;
};

void WindowSafetySimulatorTest::initTestCase()
{
    QVERIFY(m_environment.isValid());
}

void WindowSafetySimulatorTest::init()
{
    WindowTestEnvironment::resetSettings();
    m_crate = std::make_unique<SimulatedCrate>();
    QVERIFY2(m_crate->isRunning(), qPrintable(m_crate->errorString()));
}

void WindowSafetySimulatorTest::cleanup()
{
    delete m_window;
    m_window = nullptr;
    m_prompts = nullptr;
    m_crate.reset();
}

bool WindowSafetySimulatorTest::openWindow(int moduleIndex)
{
    m_prompts = new ScriptedPrompts;
    m_window = new OrvoControl(nullptr, m_prompts);
    m_window->resize(1000, 600);
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window) || m_window->modules().size() <= moduleIndex)
        return false;
    m_window->findChild<QListWidget *>(QStringLiteral("lstModules"))->setCurrentRow(moduleIndex);
    // Asked first: the lock is not held while the rows are waited for.
    const int channels = lockedModuleAt(m_window, moduleIndex)->channelNumber();
    return waitForRows(channels);
}

bool WindowSafetySimulatorTest::waitForRows(int rows)
{
    QDeadlineTimer deadline(5000);
    while ((table()->rowCount() != rows || !table()->item(rows - 1, ChannelTable::ColumnStatus))
           && !deadline.hasExpired())
        QTest::qWait(20);
    return table()->rowCount() == rows && table()->item(rows - 1, ChannelTable::ColumnStatus);
}

// An operator's double click on the cell.
QLineEdit *WindowSafetySimulatorTest::startEdit(int row, int column)
{
    ChannelTable *channelTable = table();
    channelTable->setCurrentCell(row, column);
    const QRect rect = channelTable->visualRect(channelTable->model()->index(row, column));
    QTest::mouseClick(channelTable->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QTest::mouseDClick(channelTable->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    return qobject_cast<QLineEdit *>(channelTable->indexWidget(channelTable->model()->index(row, column)));
}

QString WindowSafetySimulatorTest::cell(int row, int column) const
{
    const QTableWidgetItem *item = table()->item(row, column);
    return item ? item->text() : QString();
}

// Qt gives the focused table a current cell at (0,0) and selects nothing; the
// key O must not take that for the operator's choice of channel 0.
void WindowSafetySimulatorTest::freshStartKeyOSwitchesNothingOn()
{
    QVERIFY(openWindow(0));
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    ChannelTable *channelTable = table();
    channelTable->setFocus();
    if (channelTable->currentRow() < 0)
        channelTable->setCurrentCell(0, 0, QItemSelectionModel::NoUpdate);
    QCOMPARE(channelTable->currentRow(), 0);
    QVERIFY(channelTable->selectedRows().isEmpty());

    const LockedModule module(m_window, m_window->currentModule());
    QTest::keyClick(channelTable, Qt::Key_O);
    QTest::keyClick(channelTable, Qt::Key_M);    // clear emergency off
    QTest::keyClick(channelTable, Qt::Key_F9);   // clear events
    for (int channel = 0; channel < module->channelNumber(); ++channel)
        QCOMPARE(module->channelControl(channel) & ControlOn, 0u);

    // The same key with a row selected does reach the channel.
    channelTable->selectRow(2);
    QTest::keyClick(channelTable, Qt::Key_O);
    QCOMPARE(module->channelControl(2) & ControlOn, ControlOn);
    QCOMPARE(module->channelControl(0) & ControlOn, 0u);
}

// PgDown while an entry is being typed shows the next module; the entry is
// still the first module's.
void WindowSafetySimulatorTest::editBelongsToTheModuleItWasTypedOn()
{
    QVERIFY(openWindow(0));
    const LockedModule first(m_window, m_window->modules().at(0));
    const LockedModule second(m_window, m_window->modules().at(1));
    const float secondBefore = second->channelVoltageSet(1);

    QLineEdit *editor = startEdit(1, ChannelTable::ColumnVoltageSet);
    QVERIFY(editor);
    editor->setText(QStringLiteral("77"));
    action("actionNextModule")->trigger();
    QCOMPARE(m_window->currentModule(), second.get());
    QTRY_COMPARE(first->channelVoltageSet(1), 77.0f);
    const int secondChannels = second->channelNumber();
    QVERIFY(waitForRows(secondChannels));
    QTest::qWait(3 * 200);   // a few refresh ticks: the editor is gone, nothing else is written
    QVERIFY(!table()->isEditing());
    QCOMPARE(second->channelVoltageSet(1), secondBefore);
    QCOMPARE(cell(1, ChannelTable::ColumnVoltageSet), second->formatVoltage(secondBefore));

    // A module list rebuilt under an open editor: its module is gone, the
    // entry goes nowhere.
    editor = startEdit(2, ChannelTable::ColumnVoltageSet);
    QVERIFY(editor);
    editor->setText(QStringLiteral("88"));
    m_window->initModuleAccess();
    QVERIFY(!table()->isEditing());
    const int firstChannels = lockedModuleAt(m_window, 0)->channelNumber();
    QVERIFY(waitForRows(firstChannels));
    QTest::qWait(3 * 200);
    for (BaseModule *module : m_window->modules())
        QVERIFY(LockedModule(m_window, module)->channelVoltageSet(2) != 88.0f);
}

// A number typed in the wrong unit is refused, not cut to the channel's
// maximum: nothing reaches the module, and the status bar (or, for an input
// box, a message) names the channel, the value and the allowed range.
void WindowSafetySimulatorTest::valuesOutsideTheRangeAreRefused()
{
    QVERIFY(openWindow(0));   // 3000 V channels
    const auto showsUnit = [this](const QString &unit) {
        return table()->horizontalHeaderItem(ChannelTable::ColumnVoltageSet)->text()
                == QStringLiteral("Vset (%1)").arg(unit) && table()->isEnabled();
    };
    answerDisplayUnits(m_prompts, QStringLiteral("kV"), 3);
    action("actionSettings")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(showsUnit(QStringLiteral("kV")), 5000);

    // (The message is watched as it is shown: the mouse over the window may
    // replace a status-bar message with a status tip at once.)
    QSignalSpy messages(m_window->statusBar(), &QStatusBar::messageChanged);
    const char *typed[] = { "900", "9", "-1", "3.5" };
    for (const char *text : typed) {
        QLineEdit *editor = startEdit(3, ChannelTable::ColumnVoltageSet);
        QVERIFY(editor);
        editor->setText(QLatin1String(text));
        messages.clear();
        QTest::keyClick(editor, Qt::Key_Return);
        const QString expected =
                QStringLiteral("Channel 3: %1 kV is outside 0...3 kV. Nothing was written.").arg(QLatin1String(text));
        QTRY_VERIFY2(std::any_of(messages.cbegin(), messages.cend(),
                                 [&](const QList<QVariant> &shown) { return shown.value(0).toString() == expected; }),
                     qPrintable(expected));
        QCOMPARE(simVoltageSet(*m_crate, 3), 0.0f);
    }
    QLineEdit *editor = startEdit(3, ChannelTable::ColumnVoltageSet);
    QVERIFY(editor);
    editor->setText(QStringLiteral("1.5"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(simVoltageSet(*m_crate, 3), 1500.0f);

    // The input box in volts: 5000 is refused as typed, not taken as 500.
    answerDisplayUnits(m_prompts, QStringLiteral("V"), 1);
    action("actionSettings")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(showsUnit(QStringLiteral("V")), 5000);
    table()->setCurrentCell(3, ChannelTable::ColumnVoltageSet);
    m_prompts->answerValue(5000.0);
    action("actionSetChannelVoltage")->trigger();
    QCOMPARE(m_prompts->last().kind, Prompt::Warning);
    QCOMPARE(m_prompts->last().text, QStringLiteral("Channel 3: 5000 V is outside 0...3000 V. Nothing was written."));
    QCOMPARE(simVoltageSet(*m_crate, 3), 1500.0f);
    m_prompts->answerValue(2000.0);
    action("actionSetChannelVoltage")->trigger();
    QCOMPARE(m_prompts->last().kind, Prompt::Double);
    QCOMPARE(simVoltageSet(*m_crate, 3), 2000.0f);
}

void WindowSafetySimulatorTest::pulledModuleKeepsItsLastValuesGreyed()
{
    QVERIFY(openWindow(0));
    const LockedModule module(m_window, m_window->currentModule());
    m_window->tableCellDataChanged(3, ChannelTable::ColumnVoltageSet, QStringLiteral("555"));
    module->setChannelOn(3);
    QTRY_COMPARE(cell(3, ChannelTable::ColumnVoltageSet), module->formatVoltage(555));
    QTRY_VERIFY(cell(3, ChannelTable::ColumnStatus) != QStringLiteral("Off"));
    QTRY_VERIFY(label("lblVRampSpeed")->text().endsWith(QStringLiteral("%/s")));

    QVERIFY(m_crate->control({ QStringLiteral("pull"), QStringLiteral("0x4000") }));
    QStringList shown;
    for (int column = 0; column < ChannelTable::ColumnCount; ++column)
        shown.append(cell(3, column));
    const QString rampSpeed = label("lblVRampSpeed")->text();
    QSignalSpy measured(m_window, &OrvoControl::updateChannelVoltageMeasure);

    QTRY_VERIFY_WITH_TIMEOUT(!table()->isEnabled(), 1000);
    QTRY_COMPARE_WITH_TIMEOUT(label("lblConnect")->text(),
                              QStringLiteral("<font color=\"red\">Can not connect to Module!"), 1500);
    // Past a tick and a module refresh of the pulled module (one under way ends first).
    const auto idle = [this] { return !m_window->refreshPending(); };
    QVERIFY(QTest::qWaitFor(idle, 10000));
    m_window->refreshChannelTable();
    m_window->refreshModule();
    QVERIFY(QTest::qWaitFor(idle, 10000));
    QVERIFY(!table()->isEnabled());
    QVERIFY(!label("lblVRampSpeed")->isEnabled());
    QCOMPARE(label("lblVRampSpeed")->text(), rampSpeed);
    for (int column = 0; column < ChannelTable::ColumnCount; ++column)
        QCOMPARE(cell(3, column), shown.at(column));
    QCOMPARE(measured.size(), 0);

    QVERIFY(m_crate->control({ QStringLiteral("insert"), QStringLiteral("0x4000") }));
    QTRY_VERIFY_WITH_TIMEOUT(table()->isEnabled(), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(label("lblVRampSpeed")->isEnabled(), 3000);
    QTRY_VERIFY(!measured.isEmpty());
}

// A few failed cycles in the middle of a tick: the module still answers, but
// what those cycles read (0) never reaches the table or a dialog.
void WindowSafetySimulatorTest::failedCyclesAreNeverShown()
{
    QVERIFY(openWindow(0));
    const LockedModule module(m_window, m_window->currentModule());
    module->setAllChannelsVoltageSet(555);
    QTRY_COMPARE(cell(11, ChannelTable::ColumnVoltageSet), module->formatVoltage(555));

    QSignalSpy voltages(m_window, &OrvoControl::updateChannelVoltage);
    for (int round = 0; round < 5; ++round) {
        QVERIFY(m_crate->control({ QStringLiteral("fail"), QStringLiteral("7") }));
        QTest::qWait(250);
    }
    QTRY_VERIFY(table()->isEnabled());
    QTRY_VERIFY(voltages.size() >= 24);
    for (const QList<QVariant> &update : std::as_const(voltages))
        QCOMPARE(update.at(2).toFloat(), 555.0f);
    for (int row = 0; row < table()->rowCount(); ++row)
        QCOMPARE(cell(row, ChannelTable::ColumnVoltageSet), module->formatVoltage(555));
    QCOMPARE(module->connectionState(), BaseModule::ConnectionActive);
}

void WindowSafetySimulatorTest::statusBarSaysWhenTheBridgeDoesNotAnswer()
{
    QVERIFY(openWindow(0));
    QLabel *connection = label("connectionLabel");
    const QString connectedText = connection->text();
    QVERIFY(connectedText.contains(QStringLiteral("VM0347")));
    const QString setValue = cell(0, ChannelTable::ColumnVoltageSet);

    m_crate->stop();
    QTRY_COMPARE_WITH_TIMEOUT(connection->text(),
                              QStringLiteral("<font color=\"red\">No answer from VME controller Wiener VM-USB!"),
                              2500);
    QVERIFY(!table()->isEnabled());
    QCOMPARE(cell(0, ChannelTable::ColumnVoltageSet), setValue);

    QVERIFY2(m_crate->restart(), qPrintable(m_crate->errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(connection->text(), connectedText, 2500);
    QTRY_VERIFY_WITH_TIMEOUT(table()->isEnabled(), 2500);
}

QTEST_MAIN(WindowSafetySimulatorTest)
#include "tst_windowsafety_sim.moc"
