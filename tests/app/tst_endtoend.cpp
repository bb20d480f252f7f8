// The main window against the real VM-USB back-end, the stand-in bridge
// library and a private crate simulator.

#include "channeltable.h"
#include "orvocontrol.h"
#include "scriptedprompts.h"
#include "basemodule.h"
#include "simulatorfixture.h"
#include "windowtestenvironment.h"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Drives the main window against a simulated crate described in JSON, checking discovery, refresh
// ticks, fault recovery, cell edits, module navigation, the controller choice and closing. Each
// test starts its own SimulatedCrate from one of the two descriptions here. It builds the window
// with a ScriptedPrompts object and keeps that pointer to read back or pre-answer the prompts the
// window raises. Module state is read through lockedModuleAt, lockedCurrentModule or LockedModule,
// and widgets and actions by object name through child and action. Most waits use QTRY macros
// because refreshes arrive on the window's timer, not inside the calls made here.
const QByteArray ThreeModules = R"({
    "name": "edges",
    "bridgeSerial": "VM0001",
    "modules": [
        { "baseAddress": "0x0000", "deviceClass": 20, "channelMask": "0x000F", "serialNumber": 480001,
          "firmwareRelease": [1, 2, 0, 5], "voltageNominal": 3000, "currentNominal": 0.003, "load": 10e6 },
        { "baseAddress": "0x4400", "deviceClass": 29, "channels": 8, "serialNumber": 490002,
          "firmwareRelease": [2, 0, 10, 3], "decoderRelease": [1, 0, 0, 4],
          "voltageNominal": 4000, "currentNominal": 0.002, "load": 20e6 },
        { "baseAddress": "0xFC00", "deviceClass": 20, "channelMask": "0x0003", "serialNumber": 480003,
          "firmwareRelease": [1, 2, 0, 7], "voltageNominal": 500, "currentNominal": 0.01, "load": 1e6 }
    ]
})";

// A crate with a bridge but no modules, used to check that the window still runs its timer and
// closes without prompting.
const QByteArray EmptyCrate = R"({ "name": "empty", "bridgeSerial": "VM0002", "modules": [] })";

// Looks a widget up by object name anywhere below window; a wrong name or type yields a null
// pointer rather than a test failure of its own.
template<typename T>
T *child(QWidget *window, const char *name)
{
    return window->findChild<T *>(QLatin1String(name));
}

// Finds an action only if it sits in the window's object tree under that object name.
QAction *action(QWidget *window, const char *name)
{
    return window->findChild<QAction *>(QLatin1String(name));
}

} // namespace

class EndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test and clears stored settings, so a controller choice saved by one test
    // cannot change how the next window connects.
    void init();
    void discoveryAndFirstTick();
    void pulledModuleFailsAndRecovers();
    void tableEditsWriteTheVoltageAndMeasurementsRamp();
    void navigationWrapsAround();
    void controllerChooserCancelResumesPolling();
    void emptyCrateClosesWithoutAsking();

private:
    WindowTestEnvironment m_environment;
};

void EndToEndTest::init()
{
    WindowTestEnvironment::resetSettings();
}

void EndToEndTest::discoveryAndFirstTick()
{
    SimulatedCrate crate(ThreeModules);
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));

    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);
    // The window already holds its three modules after construction, and building it must not
    // raise any prompt.
    QCOMPARE(prompts->asked().size(), 0);

    QCOMPARE(window.modules().size(), 3);
    QCOMPARE(lockedModuleAt(&window, 0)->baseAddress(), quint16(0x0000));
    QCOMPARE(lockedModuleAt(&window, 1)->baseAddress(), quint16(0x4400));
    QCOMPARE(lockedModuleAt(&window, 2)->baseAddress(), quint16(0xFC00));
    QCOMPARE(child<QLabel>(&window, "connectedModules")->text(), QStringLiteral("3 Modules found."));
    auto *list = child<QListWidget>(&window, "lstModules");
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->item(0)->text(), QStringLiteral("VME BA 0x0000\n480001"));
    // Each entry shows the base address and serial on two lines; the address is printed in
    // lower-case hex, so 0xFC00 appears as 0xfc00.
    QCOMPARE(list->item(2)->text(), QStringLiteral("VME BA 0xfc00\n480003"));
    QCOMPARE(list->currentRow(), 0);
    // Polling is already active straight after construction, before any event loop has run.
    QVERIFY(window.refreshTimerActive());
    QVERIFY(action(&window, "actionSetChannelOn")->isEnabled());
    QVERIFY(action(&window, "actionModuleOverview")->isEnabled());
    QVERIFY(child<QLabel>(&window, "connectionLabel")->text().contains(QStringLiteral("VM0001")));

    // The first tick initialises the current module; its module refresh follows.
    QSignalSpy moduleStatus(&window, &OrvoControl::updateModuleStatus);
    auto *table = child<ChannelTable>(&window, "table");
    // QTRY keeps polling until a timer tick has filled the module labels.
    QTRY_COMPARE(child<QLabel>(&window, "lblSerial")->text(), QStringLiteral("480001"));
    QCOMPARE(child<QLabel>(&window, "lblModuleType")->text(), QStringLiteral("TXJ01"));
    // The expected texts pair the release numbers: firmware [1,2,0,5] is expected as 12.05, and
    // module 1's decoder [1,0,0,4] further down as 1.0 / 0.4.
    QCOMPARE(child<QLabel>(&window, "lblFirmware")->text(), QStringLiteral("12.05"));
    QCOMPARE(child<QLabel>(&window, "lblConnect")->text(),
             QStringLiteral("Connected to TXJ01 sn. 480001 at VME BA 0x0000"));
    QVERIFY(table->isEnabled());
    // Four rows because channelMask 0x000F sets four bits; module 1 later gets eight rows from its
    // channels count.
    QCOMPARE(table->rowCount(), 4);
    const LockedModule module(&window, window.modules().at(0));
    QCOMPARE(table->item(3, ChannelTable::ColumnVoltageNominal)->text(), module->formatVoltage(3000.0));
    // The description's currentNominal of 0.003 is expected as formatCurrent(3.0), a factor of
    // 1000; row 3 is the last of the four channels.
    QCOMPARE(table->item(3, ChannelTable::ColumnCurrentNominal)->text(), module->formatCurrent(3.0));
    // The module refresh follows the channel refresh, so the spy can still be empty when the
    // serial appears; one second bounds that wait.
    QTRY_VERIFY_WITH_TIMEOUT(!moduleStatus.isEmpty(), 1000);
    QVERIFY(child<QLabel>(&window, "lblModuleStatus")->text().contains(QStringLiteral("isMODgd")));
    // Module 0 has no decoder release, so its decoder label stays empty.
    QVERIFY(child<QLabel>(&window, "vmeDecoderVersion")->text().isEmpty());

    // The 32-bit module shows its decoder.
    list->setCurrentRow(1);
    QTRY_COMPARE(child<QLabel>(&window, "lblSerial")->text(), QStringLiteral("490002"));
    QCOMPARE(child<QLabel>(&window, "vmeDecoderVersion")->text(), QStringLiteral("1.0 / 0.4"));
    QCOMPARE(table->rowCount(), 8);

    // A 16-bit module after it shows no decoder, not the previous module's.
    list->setCurrentRow(2);
    QTRY_COMPARE(child<QLabel>(&window, "lblSerial")->text(), QStringLiteral("480003"));
    QVERIFY(child<QLabel>(&window, "vmeDecoderDescription")->text().isEmpty());
    QVERIFY(child<QLabel>(&window, "vmeDecoderVersion")->text().isEmpty());
}

void EndToEndTest::pulledModuleFailsAndRecovers()
{
    SimulatedCrate crate(ThreeModules);
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    OrvoControl window(nullptr, new ScriptedPrompts);
    auto *list = child<QListWidget>(&window, "lstModules");
    auto *table = child<ChannelTable>(&window, "table");
    auto *connect = child<QLabel>(&window, "lblConnect");
    // Waits for an active connection first, so the later failure is a real change of state.
    QTRY_COMPARE(lockedModuleAt(&window, 0)->connectionState(), BaseModule::ConnectionActive);
    QVERIFY(table->isEnabled());

    // The crate's control command removes module 0x0000; the window notices only on a later
    // access, hence the timeouts.
    QVERIFY(crate.control({ QStringLiteral("pull"), QStringLiteral("0x0000") }));
    QTRY_COMPARE_WITH_TIMEOUT(list->item(0)->text(), QStringLiteral("VME BA 0x0000\nNot connected"), 1500);
    // The list entry changes first and the connection label within a further 500 ms; the label
    // text carries HTML for the red colour.
    QTRY_COMPARE_WITH_TIMEOUT(connect->text(), QStringLiteral("<font color=\"red\">Can not connect to Module!"), 500);
    QVERIFY(!table->isEnabled());
    QCOMPARE(lockedModuleAt(&window, 0)->connectionState(), BaseModule::ConnectionFailed);
    // The other modules stay connected.
    QCOMPARE(list->item(2)->text(), QStringLiteral("VME BA 0xfc00\n480003"));

    // After reinsertion a later tick reconnects; the table is re-enabled only once the list shows
    // the serial again.
    QVERIFY(crate.control({ QStringLiteral("insert"), QStringLiteral("0x0000") }));
    QTRY_COMPARE_WITH_TIMEOUT(list->item(0)->text(), QStringLiteral("VME BA 0x0000\n480001"), 1500);
    QTRY_VERIFY_WITH_TIMEOUT(table->isEnabled(), 500);
    QCOMPARE(connect->text(), QStringLiteral("Connected to TXJ01 sn. 480001 at VME BA 0x0000"));
    QCOMPARE(lockedModuleAt(&window, 0)->connectionState(), BaseModule::ConnectionActive);
}

void EndToEndTest::tableEditsWriteTheVoltageAndMeasurementsRamp()
{
    SimulatedCrate crate(ThreeModules);
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    OrvoControl window(nullptr, new ScriptedPrompts);
    // The window must be shown and exposed so that the mouse clicks land on real cell geometry.
    window.resize(1000, 500);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *table = child<ChannelTable>(&window, "table");
    QTRY_COMPARE(table->rowCount(), 4);
    const LockedModule module(&window, window.modules().at(0));

    // An operator's entry in the set-voltage cell of channel 1.
    const QRect cell = table->visualRect(table->model()->index(1, 0));
    // A single click selects the cell and the double click opens its editor, a QLineEdit inside
    // the viewport.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    auto *editor = table->viewport()->findChild<QLineEdit *>();
    QVERIFY(editor);
    editor->setText(QStringLiteral("600"));
    QTest::keyClick(editor, Qt::Key_Return);
    // Return commits the text; the value reaches the module asynchronously, so both checks poll.
    QTRY_COMPARE(module->channelVoltageSet(1), 600.0f);
    QTRY_COMPARE(table->item(1, ChannelTable::ColumnVoltageSet)->text(), module->formatVoltage(600.0));

    // A text that is no number writes nothing.
    emit table->cellDataChanged(1, 0, QStringLiteral("six hundred"));
    // The set current is read before and after, so a write triggered by the malformed exponent in
    // column 3 would show.
    emit table->cellDataChanged(1, 3, QStringLiteral("1e"));
    QCOMPARE(module->channelVoltageSet(1), 600.0f);
    const float current = module->channelCurrentSet(1);
    // 300 ms lets ticks pass, so a deferred write from either text would appear before the second
    // read.
    QTest::qWait(300);
    QCOMPARE(module->channelCurrentSet(1), current);

    // Switched on, the measured voltage ramps up towards the set value, tick by tick.
    module->setChannelOn(1);
    auto measured = [&] { return table->item(1, ChannelTable::ColumnVoltageMeasure)->text().remove(',').toDouble(); };
    QTRY_VERIFY_WITH_TIMEOUT(measured() > 0.0, 2000);
    const double first = measured();
    // A second, higher reading shows a ramp over several ticks rather than one jump; the reading
    // must never pass the set 600.
    QTRY_VERIFY_WITH_TIMEOUT(measured() > first, 2000);
    QVERIFY(measured() <= 600.0);
    QTRY_VERIFY_WITH_TIMEOUT(table->item(1, ChannelTable::ColumnStatus)->text() == QStringLiteral("Ramping"), 1000);
}

void EndToEndTest::navigationWrapsAround()
{
    SimulatedCrate crate(ThreeModules);
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);
    auto *list = child<QListWidget>(&window, "lstModules");
    QSignalSpy changed(&window, &OrvoControl::currentModuleChanged);

    // Going back from row 0 wraps to the last row; the signal carries the new module's serial,
    // 480003.
    action(&window, "actionPreviousModule")->trigger();
    QCOMPARE(list->currentRow(), 2);
    QCOMPARE(window.currentModule(), window.modules().at(2));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.last().at(0).toInt(), 480003);
    // Next from the last row wraps to row 0, then moves to row 1: three moves, three signals.
    action(&window, "actionNextModule")->trigger();
    QCOMPARE(list->currentRow(), 0);
    action(&window, "actionNextModule")->trigger();
    QCOMPARE(list->currentRow(), 1);
    QCOMPARE(changed.size(), 3);

    prompts->answerValue(7);   // clamped to the last module
    action(&window, "actionSelectModule")->trigger();
    QCOMPARE(prompts->last().kind, Prompt::Int);
    QCOMPARE(prompts->last().text, QStringLiteral("Select Module (0...2):"));
    // The prompt offers the current row 1 as its default and a range of 0 to 2, one less than the
    // module count.
    QCOMPARE(prompts->last().value.toInt(), 1);
    QCOMPARE(prompts->last().minimum, 0.0);
    QCOMPARE(prompts->last().maximum, 2.0);
    QCOMPARE(prompts->last().step, 1);
    QCOMPARE(list->currentRow(), 2);

    // Selecting the current module again emits nothing but rebuilds its view.
    QTRY_COMPARE(lockedCurrentModule(&window)->connectionState(), BaseModule::ConnectionActive);
    // Counting starts here, so only the repeated selection of row 2 is measured.
    const int before = changed.size();
    prompts->answerValue(2);
    action(&window, "actionSelectModule")->trigger();
    QCOMPARE(changed.size(), before);
}

void EndToEndTest::controllerChooserCancelResumesPolling()
{
    SimulatedCrate crate(ThreeModules);
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);
    QVERIFY(window.refreshTimerActive());

    // With no answer queued the prompt counts as cancelled; the timer must still be active and no
    // controller may be stored.
    action(&window, "actionController")->trigger();   // unanswered: cancelled
    QCOMPARE(prompts->last().kind, Prompt::Item);
    QVERIFY(window.refreshTimerActive());
    QVERIFY(!WindowTestEnvironment::settings().contains(QStringLiteral("VmeController")));

    // Confirming the VM-USB again reconnects: a fresh scan with new module objects.
    const BaseModule *before = window.modules().first();
    // The offered choice text differs from the stored settings value, which is the short
    // controller name.
    prompts->answerValue(QStringLiteral("Wiener VM-USB"));
    action(&window, "actionController")->trigger();
    QCOMPARE(WindowTestEnvironment::settings().value(QStringLiteral("VmeController")).toString(),
             QStringLiteral("VM-USB"));
    // The rescan finds the same three modules, but as new objects.
    QCOMPARE(window.modules().size(), 3);
    QVERIFY(window.modules().first() != before);
    QVERIFY(window.refreshTimerActive());
}

void EndToEndTest::emptyCrateClosesWithoutAsking()
{
    SimulatedCrate crate(EmptyCrate);
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);
    window.show();

    QCOMPARE(window.modules().size(), 0);
    QCOMPARE(child<QLabel>(&window, "connectedModules")->text(), QStringLiteral("0 Modules found."));
    QVERIFY(window.refreshTimerActive());   // polls nothing, but runs
    QVERIFY(!action(&window, "actionSetChannelOn")->isEnabled());
    QTest::qWait(250);                      // a tick with no module only checks the connection

    // close must return true, and the prompt log confirms that nothing was asked on the way.
    QVERIFY(window.close());
    QCOMPARE(prompts->asked().size(), 0);
}

// QTEST_MAIN generates a main that creates the application object and runs each private slot,
// calling init before each one.
QTEST_MAIN(EndToEndTest)
#include "tst_endtoend.moc"
