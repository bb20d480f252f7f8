// The main window on a slow bus: the refresh reads away from the GUI thread,
// commands are never overtaken by an older reading, and every module is
// supervised. Against the real VM-USB back-end and a private crate simulator
// with latency added to every bus cycle.

#include "channeltable.h"
#include "orvocontrol.h"
#include "scriptedprompts.h"
#include "simulatorfixture.h"
#include "windowtestenvironment.h"

#include <QAction>
#include <QElapsedTimer>
#include <QListWidget>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

namespace {

constexpr int LargeModuleRow = 2;   // the 24-channel module at 0xC000 of the default crate

template<typename T>
T *child(QWidget *window, const char *name)
{
    return window->findChild<T *>(QLatin1String(name));
}

QListWidget *moduleList(QWidget *window)
{
    return child<QListWidget>(window, "lstModules");
}

} // namespace

class ResponsivenessTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void firstTickFollowsDiscoveryAtOnce();
    void commandsAreNeverOvertakenByOlderReadings();
    void eventLoopAnswersWhileTheBusIsSlow();
    void everyModuleIsSupervised();

private:
    WindowTestEnvironment m_environment;
};

void ResponsivenessTest::init()
{
    WindowTestEnvironment::resetSettings();
}

void ResponsivenessTest::firstTickFollowsDiscoveryAtOnce()
{
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    OrvoControl window(nullptr, new ScriptedPrompts);
    // The tick is under way before the refresh timer's first period.
    QVERIFY(window.refreshPending());
    QTRY_COMPARE(child<ChannelTable>(&window, "table")->rowCount(), 12);
}

// The operator sets a voltage while the refresh reads the module: once the
// command has returned, neither the table nor any signal shows the value
// before it again.
void ResponsivenessTest::commandsAreNeverOvertakenByOlderReadings()
{
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    QVERIFY(crate.control({ QStringLiteral("latency"), QStringLiteral("300") }));
    OrvoControl window(nullptr, new ScriptedPrompts);
    moduleList(&window)->setCurrentRow(LargeModuleRow);
    auto *table = child<ChannelTable>(&window, "table");
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 24, 10000);
    child<QAction>(&window, "actionModuleOverview")->trigger();
    const int serial = lockedCurrentModule(&window)->serialNumber();
    constexpr int Channel = 17;

    // Set values as the tick and the overview show them, and the ticks shown.
    QList<float> shown;
    int ticksShown = 0;
    connect(&window, &OrvoControl::updateChannelVoltage, this,
            [&](int serialNumber, int channel, float voltage, const QString &) {
                if (serialNumber == serial && channel == Channel)
                    shown.append(voltage);
            });
    connect(&window, &OrvoControl::updateChannelEventMask, this, [&](int serialNumber, int channel, quint32) {
        if (serialNumber == serial && channel == Channel)
            ++ticksShown;
    });
    // The pauses vary but are the same on every run: a failure can be replayed.
    QRandomGenerator pauses(20261213);
    for (int step = 1; step <= 12; ++step) {
        const float value = 100.0f * step;
        emit table->cellDataChanged(Channel, ChannelTable::ColumnVoltageSet, QString::number(value));
        shown.clear();
        ticksShown = 0;
        // Let ticks and overview passes run into the next command at varying points.
        QTest::qWait(40 + pauses.bounded(200));
        for (float voltage : std::as_const(shown))
            QCOMPARE(voltage, value);
        // A tick shown since the command wrote the new value into the table.
        const QString cell = table->item(Channel, ChannelTable::ColumnVoltageSet)->text();
        QVERIFY2(ticksShown == 0 || cell == lockedCurrentModule(&window)->formatVoltage(value), qPrintable(cell));
    }
    // And the refresh still shows the last value.
    shown.clear();
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 5000);
    QCOMPARE(shown.last(), 1200.0f);
    crate.control({ QStringLiteral("latency"), QStringLiteral("0") });
}

// At 1 ms per bus cycle one tick of the 24-channel module takes about 0.4 s of
// bus time; the GUI thread's event loop still answers a short timer at once
// (a tick on the GUI thread would hold it for the whole 0.4 s), and the table
// keeps being updated.
void ResponsivenessTest::eventLoopAnswersWhileTheBusIsSlow()
{
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    OrvoControl window(nullptr, new ScriptedPrompts);
    moduleList(&window)->setCurrentRow(LargeModuleRow);
    QTRY_COMPARE(child<ChannelTable>(&window, "table")->rowCount(), 24);
    child<QAction>(&window, "actionModuleOverview")->trigger();
    QVERIFY(crate.control({ QStringLiteral("latency"), QStringLiteral("1000") }));

    const int serial = lockedCurrentModule(&window)->serialNumber();
    int tableUpdates = 0;
    connect(&window, &OrvoControl::updateChannelEventMask, this, [&](int serialNumber, int channel, quint32) {
        if (serialNumber == serial && channel == 23)
            ++tableUpdates;
    });
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(5);
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
    connect(&probe, &QTimer::timeout, this, [&]() {
        const qint64 now = clock.elapsed();
        worst = qMax(worst, now - last);
        last = now;
    });
    clock.start();
    probe.start();
    // At least 3 s, and until the table has been updated twice: on a loaded
    // machine (or under ThreadSanitizer) the refresh thread gets less of the
    // cores, which slows the updates, never the event loop.
    QTest::qWait(3000);
    (void)QTest::qWaitFor([&]() { return tableUpdates >= 2; }, 12000);     // asserted below
    const qint64 measured = clock.elapsed();
    probe.stop();
    crate.control({ QStringLiteral("latency"), QStringLiteral("0") });

    // Wide margin for a busy machine: the refresh on the GUI thread stalled 400 ms and more.
    QVERIFY2(worst < 250, qPrintable(QStringLiteral("the event loop stalled %1 ms").arg(worst)));
    QVERIFY2(tableUpdates >= 2, qPrintable(QStringLiteral("%1 table updates in %2 ms").arg(tableUpdates).arg(measured)));
}

// Once a second every module's status is looked at, not only the shown
// module's: a fault marks the module's list entry and its tool tip names it;
// the mark goes with the fault.
void ResponsivenessTest::everyModuleIsSupervised()
{
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    OrvoControl window(nullptr, new ScriptedPrompts);
    QListWidget *list = moduleList(&window);
    QTRY_COMPARE(child<ChannelTable>(&window, "table")->rowCount(), 12);
    QCOMPARE(list->currentRow(), 0);
    for (int row = 0; row < list->count(); ++row)
        QVERIFY(list->item(row)->toolTip().isEmpty());
    const QBrush normalText = list->item(0)->foreground();
    const QBrush normalGround = list->item(0)->background();

    struct Step
    {
        QStringList command;
        int row;
        QString toolTip;   // empty: the mark is gone
    };
    const QList<Step> steps = {
        { { "inhibit", "0x8000", "5", "on" }, 1, "External inhibit: channel 5" },
        { { "inhibit", "0x8000", "5", "off" }, 1, "" },
        { { "pull", "0xC000" }, 2, "Not connected" },
        { { "insert", "0xC000" }, 2, "" },
        { { "inhibit", "0xC000", "3", "on" }, 2, "External inhibit: channel 3" },
        { { "inhibit", "0xC000", "20", "on" }, 2, "External inhibit: channels 3, 20" },
        { { "supply", "0xC000", "p12", "10" }, 2, "External inhibit: channels 3, 20\nSupply event" },
    };
    for (const Step &step : steps) {
        QVERIFY2(crate.control(step.command), qPrintable(step.command.join(QLatin1Char(' '))));
        QListWidgetItem *item = list->item(step.row);
        QTRY_COMPARE_WITH_TIMEOUT(item->toolTip(), step.toolTip, 5000);
        if (step.toolTip.isEmpty()) {
            QCOMPARE(item->foreground(), normalText);
            QCOMPARE(item->background(), normalGround);
        } else {
            QCOMPARE(item->foreground().color(), QColor(Qt::red));
            QVERIFY(item->background() != normalGround);
        }
    }
    // The list text stays what it was: address and serial number.
    QCOMPARE(list->item(2)->text(), QStringLiteral("VME BA 0xc000\n490031"));
    // The shown module was not disturbed.
    QVERIFY(list->item(0)->toolTip().isEmpty());
}

QTEST_MAIN(ResponsivenessTest)
#include "tst_responsiveness_sim.moc"
