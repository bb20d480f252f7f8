/*
 * Drives the supplies, overview, variable-groups and display-settings dialogs of the main window
 * against a simulated crate, then checks the results in the widgets, in the module objects and in
 * the simulator's register dump. Each test opens a fresh window with openWindow, which creates the
 * crate only if the test has not already built its own, and selects a module through selectModule.
 * cleanup deletes the window, drops the crate and clears the stored display resolution, so every
 * test starts from the same crate and settings. Scripted prompts answer any modal dialog the
 * window opens.
 */
#include "basemodule.h"
#include "channeltable.h"
#include "dialogflexgroups.h"
#include "dialogoverview.h"
#include "dialogsettings.h"
#include "dialogsetcurrent.h"
#include "dialogsuppliestemplimits.h"
#include "orvocontrol.h"
#include "scriptedprompts.h"
#include "showmodule.h"
#include "simulatorfixture.h"
#include "windowtestenvironment.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QImage>
#include <QLCDNumber>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include <memory>

// The supplies, overview, variable-groups and display-settings dialogs as the
// operator uses them: opened from their menu entries in the main window on a
// private simulated crate, the hardware seen through the simulator's dump.
class ToolDialogsSimulatorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void variableGroupsReachTheModule();
    void suppliesShowTheCurrentModuleOnly();
    void overviewFollowsTheCrate();
    void overviewShowsSixteenModulesAtMost();
    void displaySettingsAtEachScope_data();
    void displaySettingsAtEachScope();
    void selectionKeepsTheStateColour();

private:
    bool openWindow(int moduleIndex);
    bool selectModule(int moduleIndex);
    // Looked up by object name on every call, so it finds the table of whichever window is current
    // after a window is deleted and reopened; m_window must not be null.
    ChannelTable *table() const { return m_window->findChild<ChannelTable *>(QStringLiteral("table")); }
    QAction *action(const char *name) const { return m_window->findChild<QAction *>(QLatin1String(name)); }
    QString dump(const QString &base);
    template<typename T>
    T *child(QObject *parent, const QString &name) const
    {
        // qFatal ends the whole test run, not just the current test, so a renamed widget stops
        // everything at the first lookup.
        T *found = parent->findChild<T *>(name);
        if (!found)
            qFatal("missing %s", qPrintable(name));
        return found;
    }

    WindowTestEnvironment m_environment;
    // Built lazily by openWindow or ahead of it by a test that needs a custom crate; a window
    // reopened inside one test shares it.
    std::unique_ptr<SimulatedCrate> m_crate;
    OrvoControl *m_window = nullptr;
    // Handed to the window's constructor; cleanup only nulls it and never deletes it here.
    ScriptedPrompts *m_prompts = nullptr;
};

void ToolDialogsSimulatorTest::initTestCase()
{
    QVERIFY(m_environment.isValid());
}

void ToolDialogsSimulatorTest::cleanup()
{
    // The window goes before the crate, so it stops talking to the simulator before the simulator
    // goes away.
    delete m_window;
    m_window = nullptr;
    m_prompts = nullptr;
    m_crate.reset();
    // The display-settings rows expect exactly one stored group, so the previous row's resolution
    // file must be emptied here.
    QSettings resolution(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Orvotronik"),
                         QStringLiteral("resolution"));
    resolution.clear();
}

bool ToolDialogsSimulatorTest::openWindow(int moduleIndex)
{
    // An existing crate is kept, so commands a test sent before calling openWindow are in effect
    // when the window first reads the modules.
    if (!m_crate) {
        m_crate = std::make_unique<SimulatedCrate>();
        if (!m_crate->isRunning())
            return false;
    }
    m_prompts = new ScriptedPrompts;
    m_window = new OrvoControl(nullptr, m_prompts);
    return selectModule(moduleIndex);
}

// The module at that index of the list becomes the current one and its
// channels appear in the table.
bool ToolDialogsSimulatorTest::selectModule(int moduleIndex)
{
    return showModule(m_window, moduleIndex);
}

QString ToolDialogsSimulatorTest::dump(const QString &base)
{
    QString text;
    // A failed control call gives an empty string, so the contains() checks that follow fail
    // instead of matching stale text.
    if (!m_crate->control({ QStringLiteral("dump"), base }, &text))
        return QString();
    return text;
}

void ToolDialogsSimulatorTest::variableGroupsReachTheModule()
{
    QVERIFY(openWindow(0));
    const LockedModule module(m_window, m_window->currentModule());
    action("actionVariableGroups")->trigger();
    auto *dialog = m_window->findChild<DialogFlexGroups *>();
    QVERIFY(dialog && dialog->isVisible());
    // Index 0 is the narrow module: a 4095 timeout limit and no checkbox for channel 12.
    QCOMPARE(child<QSpinBox>(dialog, "spbTimeout")->maximum(), 4095);
    QVERIFY(!child<QCheckBox>(dialog, "chkChannel12")->isEnabled());
    auto *group = child<QSpinBox>(dialog, "spbGroupNumber");
    auto *tabs = child<QTabWidget>(dialog, "tabWidget");
    auto *set = child<QPushButton>(dialog, "btnSet");
    // Each click toggles its box, so calling this on boxes that are already checked clears them;
    // checkbox names are zero-padded to two digits, e.g. channel 3 gives "chkChannel03".
    const auto members = [&](const QList<int> &channels) {
        for (int n : channels)
            child<QCheckBox>(dialog, QStringLiteral("chkChannel%1").arg(n, 2, 10, QLatin1Char('0')))->click();
    };

    // A timeout group: channels 0-3, 500 ms, ramp down.
    group->setValue(5);
    members({ 0, 1, 2, 3 });
    tabs->setCurrentIndex(3);
    child<QSpinBox>(dialog, "spbTimeout")->setValue(500);
    child<QCheckBox>(dialog, "chkRampDown")->click();
    set->click();
    // The member word has one bit per channel, so channels 0 to 3 give 0x0000000f.
    QVERIFY(dump("0x4000").contains(QStringLiteral("flex group 5: member 0x0000000f type 0x0000d1f4")));
    child<QPushButton>(dialog, "btnErase")->click();
    QVERIFY(!dump("0x4000").contains(QStringLiteral("flex group 5:")));

    // A permanent set group copying Vset from channel 2: a set value written
    // to channel 2 appears on the members.
    group->setValue(2);
    // The clicks toggle, so the test waits until the dialog has loaded group 2 with no members
    // before it picks any.
    QTRY_COMPARE(dialog->memberWord(), quint32(0));
    members({ 0, 1, 2, 3 });
    tabs->setCurrentIndex(0);
    child<QSpinBox>(dialog, "spbMasterChannel")->setValue(2);
    child<QCheckBox>(dialog, "chkCopyVset")->click();
    child<QCheckBox>(dialog, "chkSetPermanent")->click();
    set->click();
    QVERIFY(dump("0x4000").contains(QStringLiteral("flex group 2: member 0x0000000f type 0x00000112")));
    // Feeds "1000" into row 2, column 0 as an edit would; the members copy it, and channel 4,
    // outside the group, keeps 0.
    m_window->tableCellDataChanged(2, 0, QStringLiteral("1000"));
    for (int n : { 0, 1, 3 })
        QCOMPARE(module->channelVoltageSet(n), 1000.0f);
    QCOMPARE(module->channelVoltageSet(4), 0.0f);

    // A status group on isTRIP raises its event when a member trips.
    group->setValue(3);
    members({ 0, 1 });
    tabs->setCurrentIndex(1);
    child<QCheckBox>(dialog, "chk_StatIsTRIP")->click();
    set->click();
    // Read back from the module object rather than the dump, so the dialog's write is seen through
    // the module's own calls.
    QCOMPARE(module->flexGroupType(3), quint32(0x40D0));
    // The simulator trips channel 1 of the module at 0x4000, a member of group 3, and the module's
    // event status must then show bit 3.
    QVERIFY(m_crate->control({ "trip", "0x4000", "1" }));
    QTRY_COMPARE(module->eventGroupStatus() & (1u << 3), 1u << 3);

    // The dialog follows the module's group words through its poll.
    m_window->setFlexGroup(3, 0x3, 0x40C0);
    QTRY_VERIFY_WITH_TIMEOUT(child<QCheckBox>(dialog, "chk_StatIsEINH")->isChecked(), 3000);

    // The 32-bit module: wider timeout, all its 24 channels.
    QVERIFY(selectModule(2));
    QCOMPARE(child<QSpinBox>(dialog, "spbTimeout")->maximum(), 65535);
    QVERIFY(child<QCheckBox>(dialog, "chkChannel23")->isEnabled());
    QVERIFY(!child<QCheckBox>(dialog, "chkChannel24")->isEnabled());
    // Triggering the menu entry again reuses the open dialog and keeps the wide module's limit.
    action("actionVariableGroups")->trigger();
    QCOMPARE(child<QSpinBox>(dialog, "spbTimeout")->maximum(), 65535);

    // Its delayed trip of channel 3 is timeout group 3 with the delay in bits
    // 16-31, the same layout for the dialog, the module calls and the module.
    const LockedModule wide(m_window, m_window->currentModule());
    group->setValue(3);
    QTRY_COMPARE(dialog->memberWord(), quint32(0));
    members({ 3 });
    tabs->setCurrentIndex(3);
    child<QSpinBox>(dialog, "spbTimeout")->setValue(10000);
    child<QCheckBox>(dialog, "chkRampDown")->click();
    set->click();
    // Member 0x00000008 is channel 3, and by the layout above the upper half 0x2710 holds the
    // delay of 10000.
    QVERIFY(dump("0xC000").contains(QStringLiteral("flex group 3: member 0x00000008 type 0x2710d000")));
    QVERIFY(wide->channelDelayedTripEnabled(3));
    QVERIFY(wide->channelDelayedTripRampDown(3));
    QCOMPARE(wide->channelDelayedTripTime(3), 10000);
    // The reverse direction: a change made through the module call must show in the dialog's
    // timeout and switch-off box.
    wide->setChannelDelayedTripAction(3, BaseModule::ShutDownChannel, 40000);
    QTRY_COMPARE(child<QSpinBox>(dialog, "spbTimeout")->value(), 40000);
    QVERIFY(child<QCheckBox>(dialog, "chkSwitchOffGroup")->isChecked());

    // The current-trip box shows that delay as it is; the module has no delayed
    // trip of its own (no current control), so the box leaves the group alone.
    wide->setFlexGroup(3, 0x18, 0x9C40E000);
    int shownDelay = -1;
    // Accepts only the current-trip box and records its delay; any other dialog is rejected, so it
    // cannot change the module.
    m_prompts->answerDialog([&shownDelay](QDialog *box) {
        auto *trip = qobject_cast<DialogSetCurrent *>(box);
        if (trip)
            shownDelay = trip->delay();
        return int(trip ? QDialog::Accepted : QDialog::Rejected);
    });
    table()->setCurrentCell(3, 0);
    action("actionSetChannelCurrentTrip")->trigger();
    QCOMPARE(shownDelay, 40000);
    QCOMPARE(wide->flexGroupType(3), quint32(0x9C40E000));
    QCOMPARE(wide->flexGroupMemberList(3), quint32(0x18));
    // No dialog was left without an answer, so the trip box did open and was handled by the
    // handler above.
    QCOMPARE(m_prompts->unanswered(), 0);
}

// While the overview is open, every module's temperature arrives through the
// signal the supplies dialog listens to; it keeps the current module's.
void ToolDialogsSimulatorTest::suppliesShowTheCurrentModuleOnly()
{
    // The crate comes before openWindow so the values set below are what the window reads first.
    m_crate = std::make_unique<SimulatedCrate>();
    QVERIFY2(m_crate->isRunning(), qPrintable(m_crate->errorString()));
    // With noise off, the displays can be compared with exact numbers.
    for (const QStringList &command : { QStringList { "noise", "off" }, { "temperature", "0x4000", "22.5" },
                                        { "supply", "0x4000", "p5", "5.1" }, { "supply", "0x4000", "n12", "-11.75" },
                                        { "temperature", "0xC000", "44" }, { "temperature", "0x8000", "40" } })
        QVERIFY(m_crate->control(command));
    QVERIFY(openWindow(0));
    const LockedModule module(m_window, m_window->currentModule());

    action("actionSuppliesAndTemperature")->trigger();
    auto *dialog = m_window->findChild<DialogSuppliesTempLimits *>();
    QVERIFY(dialog && dialog->isVisible());
    const auto lcd = [&](const char *name) { return child<QLCDNumber>(dialog, QLatin1String(name))->value(); };
    QTRY_COMPARE_WITH_TIMEOUT(lcd("lcdP5"), 5.1, 5000);
    QCOMPARE(lcd("lcdN12"), -11.75);
    // The displays hold two decimals, so the expected values are the module's readings rounded the
    // same way.
    QCOMPARE(lcd("lcdP12"), std::round(double(module->supplyP12()) * 100) / 100);
    QCOMPARE(lcd("lcdTemp0"), 22.5);
    QCOMPARE(lcd("lcdVmax"), std::round(double(module->voltageLimit()) * 100) / 100);
    QCOMPARE(lcd("lcdImax"), std::round(double(module->currentLimit()) * 100) / 100);

    QSignalSpy temperatures(m_window, &OrvoControl::updateModuleTemperature);
    action("actionModuleOverview")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(temperatures.cbegin(), temperatures.cend(),
                                         [](const QList<QVariant> &arguments) {
                                             // 490031 is the serial that the overview test finds
                                             // in the header of column 2, the module at index 2,
                                             // so this proves another module's temperature went
                                             // through the signal.
                                             return arguments.at(0).toInt() == 490031;
                                         }), 5000);
    // Gives the dialog time to handle any late signals before the current module's 22.5 is checked
    // again.
    QTest::qWait(300);
    QCOMPARE(lcd("lcdTemp0"), 22.5);

    // Another current module: its own values, none of the old one's.
    QVERIFY(selectModule(2));
    // After the switch the display must pick up the new module's 44 degrees.
    QTRY_COMPARE_WITH_TIMEOUT(lcd("lcdTemp0"), 44.0, 5000);
}

void ToolDialogsSimulatorTest::overviewFollowsTheCrate()
{
    QVERIFY(openWindow(0));
    const LockedModule module(m_window, m_window->currentModule());
    // Slow enough that the ramp spans several overview passes.
    module->setVoltageRampSpeed(2);
    QSignalSpy passes(m_window, &OrvoControl::updateAllModulesStarted);
    QTest::qWait(500);
    // Without an open overview, no pass over all modules starts.
    QCOMPARE(passes.count(), 0);        // no overview, no pass over all modules

    action("actionModuleOverview")->trigger();
    auto *dialog = m_window->findChild<DialogOverview *>();
    QVERIFY(dialog && dialog->isVisible());
    auto *overview = child<QTableWidget>(dialog, "table");
    // The table always has 16 columns; with three modules in the crate, only three are visible.
    QCOMPARE(overview->columnCount(), 16);
    int shown = 0;
    for (int column = 0; column < 16; ++column)
        shown += overview->isColumnHidden(column) ? 0 : 1;
    QCOMPARE(shown, 3);
    const LockedModule wide(m_window, m_window->modules().at(2));
    QCOMPARE(overview->model()->headerData(2, Qt::Horizontal, Qt::ToolTipRole).toString(),
             QStringLiteral("Serial number\t490031\nFirmware\t\tTXJ02\nVersion\t\t") + wide->firmwareRelease());
    QCOMPARE(overview->horizontalHeaderItem(2)->text(), wide->address());

    // Empty until the overview fills its first cell, so QTRY_COMPARE keeps polling instead of
    // crashing on a null item.
    const auto state = [&] { return overview->item(0, 0) ? overview->item(0, 0)->text() : QString(); };
    QTRY_COMPARE(state(), QStringLiteral("HV Off"));
    QCOMPARE(overview->item(1, 2)->text(), QStringLiteral("V"));
    QCOMPARE(overview->item(1, 2)->data(Qt::UserRole + 1).toString(), QStringLiteral("mA"));

    // Sets 300 on channel 0 as an edit would; with the slow ramp, the "Ramping" state lasts long
    // enough for the overview to show it.
    m_window->tableCellDataChanged(0, 0, QStringLiteral("300"));
    module->setChannelOn(0);
    QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("Ramping"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("HV On"), 25000);
    QTRY_COMPARE(overview->item(2, 0)->text(), module->formatVoltage(300));
    QVERIFY(!overview->item(2, 0)->data(Qt::UserRole + 1).toString().isEmpty());
    // Tripping channel 0 in the simulator must turn its overview state to "Error".
    QVERIFY(m_crate->control({ "trip", "0x4000", "0" }));
    QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("Error"), 5000);

    // A pulled module's column keeps its last values, greyed; the others live on.
    QVERIFY(dialog->moduleAnswers(480245));
    // Column 1 is taken here as the module at 0x8000, the one pulled next; its last state text
    // must survive the pull.
    const QString lastState = overview->item(0, 1)->text();
    QVERIFY(m_crate->control({ "pull", "0x8000" }));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->moduleAnswers(480245), 5000);
    QVERIFY(!(overview->item(2, 1)->flags() & Qt::ItemIsEnabled));
    QCOMPARE(overview->item(0, 1)->text(), lastState);
    QVERIFY(dialog->moduleAnswers(480112));
    QVERIFY(overview->item(2, 0)->flags() & Qt::ItemIsEnabled);
    QVERIFY(m_crate->control({ "insert", "0x8000" }));
    QTRY_VERIFY_WITH_TIMEOUT(dialog->moduleAnswers(480245), 10000);
    QVERIFY(overview->item(2, 1)->flags() & Qt::ItemIsEnabled);

    // Closed, the overview costs no more reads.
    dialog->hide();
    QTest::qWait(300);
    const int count = int(passes.count());
    QVERIFY(count > 0);
    QTest::qWait(1000);
    QCOMPARE(int(passes.count()), count);
}

void ToolDialogsSimulatorTest::overviewShowsSixteenModulesAtMost()
{
    QByteArray modules;
    // Builds 17 module entries with a comma before every entry but the first; addresses step by
    // 0x400 in four hex digits, e.g. n = 1 gives "0x0400", and serials run from 700000 to 700016.
    for (int n = 0; n < 17; ++n) {
        modules += QStringLiteral("%1{ \"baseAddress\": \"0x%2\", \"deviceClass\": 20, \"channelMask\": \"0x0003\","
                                  " \"serialNumber\": %3, \"voltageNominal\": 1000, \"currentNominal\": 0.001, \"load\": 1e7 }")
                       .arg(n ? "," : "").arg(n * 0x400, 4, 16, QLatin1Char('0')).arg(700000 + n).toUtf8();
    }
    m_crate = std::make_unique<SimulatedCrate>("{ \"name\": \"full\", \"modules\": [" + modules + "] }");
    QVERIFY2(m_crate->isRunning(), qPrintable(m_crate->errorString()));
    QVERIFY(openWindow(0));
    QCOMPARE(m_window->modules().size(), 17);

    action("actionModuleOverview")->trigger();
    auto *dialog = m_window->findChild<DialogOverview *>();
    QVERIFY(dialog);
    auto *overview = child<QTableWidget>(dialog, "table");
    // Waits until the sixteenth column holds text, then waits a little longer so a seventeenth
    // column would have had time to appear.
    QTRY_VERIFY(overview->item(0, 15) && !overview->item(0, 15)->text().isEmpty());
    QTest::qWait(400);
    QCOMPARE(overview->columnCount(), 16);
    QCOMPARE(dialog->serialNumbers().size(), 16);
    // The seventeenth module, serial 700016, gets no column at all.
    QCOMPARE(dialog->column(700016), -1);
    for (int column = 0; column < 16; ++column)
        QVERIFY(!overview->isColumnHidden(column));
}

void ToolDialogsSimulatorTest::displaySettingsAtEachScope_data()
{
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("changed");       // modules in list order: k for kV, - unchanged
    QTest::newRow("this module") << "moduleWithSerialNumber" << "480112" << "k--";
    QTest::newRow("its type") << "modulesWithFirmwareName" << "TXJ01" << "kk-";
    QTest::newRow("every module") << "allModules" << "default" << "kkk";
}

void ToolDialogsSimulatorTest::displaySettingsAtEachScope()
{
    QFETCH(QString, scope);
    QFETCH(QString, group);
    QFETCH(QString, changed);
    QVERIFY(openWindow(0));
    // "3000.0" is module 0's value in volts with one decimal, the state before any setting is
    // stored.
    QTRY_COMPARE(table()->item(0, 2)->text(), QStringLiteral("3000.0"));

    // Refuses a dialog that does not open at volts with one decimal, so a setting left over from
    // an earlier row makes the row fail.
    m_prompts->answerDialog([&](QDialog *dialog) {
        auto *settings = qobject_cast<DialogSettings *>(dialog);
        if (!settings || settings->voltageUnit() != QLatin1String("V") || settings->voltagePrecision() != 1)
            return int(QDialog::Rejected);
        child<QRadioButton>(dialog, "userSettings")->click();
        child<QComboBox>(dialog, "voltageUnit")->setCurrentText(QStringLiteral("kV"));
        child<QSpinBox>(dialog, "voltagePrecision")->setValue(3);
        child<QRadioButton>(dialog, scope)->click();
        child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
        // Clicking OK has already closed the dialog, so its result is what the window sees.
        return dialog->result();
    });
    action("actionSettings")->trigger();
    QCOMPARE(m_prompts->pendingAnswers(), 0);
    QCOMPARE(m_prompts->last().dialogClass, QStringLiteral("DialogSettings"));

    QSettings resolution(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Orvotronik"),
                         QStringLiteral("resolution"));
    // Only the group of the chosen scope may be written: the serial of module 0, its firmware
    // name, or "default".
    QCOMPARE(resolution.childGroups(), QStringList { group });
    QCOMPARE(resolution.value(group + "/voltageUnit").toString(), QStringLiteral("kV"));
    QCOMPARE(resolution.value(group + "/voltagePrecision").toInt(), 3);
    // The current unit was not touched and is stored with its existing value.
    QCOMPARE(resolution.value(group + "/currentUnit").toString(), QStringLiteral("mA"));

    // Module 0 is changed in every row, so its table always reads "3.000"; the loop then checks
    // the first three modules against the row's pattern.
    const auto unitsAsChosen = [&]() {
        QTRY_COMPARE_WITH_TIMEOUT(table()->item(0, 2)->text(), QStringLiteral("3.000"), 5000);
        for (int n = 0; n < 3; ++n) {
            const LockedModule module(m_window, m_window->modules().at(n));
            const bool kilovolt = changed.at(n) == QLatin1Char('k');
            QCOMPARE(module->voltageUnit(0), kilovolt ? QStringLiteral("kV") : QStringLiteral("V"));
            QCOMPARE(module->voltagePrecision(), kilovolt ? 3 : 1);
        }
    };
    unitsAsChosen();

    // The next start shows every module in the units stored for it.
    delete m_window;
    m_window = nullptr;
    QVERIFY(openWindow(0));
    unitsAsChosen();
}

// A selected channel in emergency off and the selected module marked for it
// keep their red: the selection shows as a frame, not as a fill over the state.
void ToolDialogsSimulatorTest::selectionKeepsTheStateColour()
{
    QVERIFY(openWindow(0));
    // The widgets must be on screen for the pixel grabs below.
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    const LockedModule module(m_window, m_window->currentModule());
    module->setChannelEmergencyOff(1);
    auto *list = m_window->findChild<QListWidget *>(QStringLiteral("lstModules"));
    // Waits for the module entry's tooltip and then for the channel's "Emergency" status before
    // anything is selected.
    QTRY_VERIFY_WITH_TIMEOUT(!list->item(0)->toolTip().isEmpty(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(table()->item(1, ChannelTable::ColumnStatus)->text(), QStringLiteral("Emergency"), 5000);
    QCOMPARE(list->currentRow(), 0);
    table()->selectRow(1);
    QVERIFY(table()->item(1, ChannelTable::ColumnStatus)->isSelected());

    const QColor highlight = m_window->palette().color(QPalette::Active, QPalette::Highlight);
    // The fraction of an image's pixels that match, e.g. 50 of 100 gives 0.5.
    const auto share = [](const QImage &image, const std::function<bool(const QColor &)> &match) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                count += match(image.pixelColor(x, y)) ? 1 : 0;
        }
        return double(count) / (image.width() * image.height());
    };
    // Colours count as alike when the summed red, green and blue differences stay below 30.
    const auto near = [](const QColor &a, const QColor &b) {
        return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue()) < 30;
    };

    ChannelTable *channels = table();
    const QRect statusRect = channels->visualRect(channels->model()->index(1, ChannelTable::ColumnStatus));
    const QImage status = channels->viewport()->grab(statusRect).toImage();
    QVERIFY2(share(status, [&](const QColor &c) { return near(c, Qt::red); }) > 0.4, "the state's red shows");
    // A pixel one column in from the left edge, halfway down, lies on the selection frame and must
    // show the highlight colour.
    QVERIFY(near(status.pixelColor(1, status.height() / 2), highlight));   // the selection frame
    // A selected cell without a state colour is filled as usual.
    const QRect voltageRect = channels->visualRect(channels->model()->index(1, ChannelTable::ColumnVoltageSet));
    const QImage voltage = channels->viewport()->grab(voltageRect).toImage();
    QVERIFY(share(voltage, [&](const QColor &c) { return near(c, highlight); }) > 0.4);

    const QImage entry = list->viewport()->grab(list->visualItemRect(list->item(0))).toImage();
    // Light red is the module's fault mark in the list; the entry must also hold some pure red and
    // the frame pixel.
    QVERIFY2(share(entry, [&](const QColor &c) { return near(c, QColor(255, 224, 224)); }) > 0.4,
             "the module's fault mark shows");
    QVERIFY(share(entry, [&](const QColor &c) { return near(c, Qt::red); }) > 0.0);
    QVERIFY(near(entry.pixelColor(1, entry.height() / 2), highlight));
    // Takes channel 1 out of emergency off before cleanup tears the window down.
    module->clearChannelEmergencyOff(1);
}

// Creates the application object that the widget tests need and runs every slot in declaration
// order.
QTEST_MAIN(ToolDialogsSimulatorTest)
#include "tst_tooldialogs_sim.moc"
