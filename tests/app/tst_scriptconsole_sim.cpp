#include "basemodule.h"
#include "channeltable.h"
#include "dialogscriptconsole.h"
#include "orvocontrol.h"
#include "scriptedprompts.h"
#include "simulatorfixture.h"
#include "vmemodule.h"
#include "vmusb.h"
#include "windowtestenvironment.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

// The script console as the operator uses it: shown by the settings key,
// opened from its menu entry in the main window on a private simulated crate,
// with the window polling the same module meanwhile.
class ScriptConsoleSimulatorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void hiddenWithoutTheSetting();
    void runsScriptsAgainstTheFirstModule();
    void stopButtonEndsAScript();
    void printLoopKeepsTheWindowAlive();
    void hammeringWhileTheWindowPolls();
    void rebuiltModuleListStopsTheScript();
    void closingSwitchesOffAfterTheScriptEnded();

private:
    bool openWindow();
    DialogScriptConsole *openConsole();
    // Types the text, presses "Run Script" and waits for the last line.
    QString runInConsole(const QString &text, int limit = 30000);
    QString lastLine() const;
    QAction *action(const char *name) const { return m_window->findChild<QAction *>(QLatin1String(name)); }
    quint32 channelControl(quint16 base, int channel);

    WindowTestEnvironment m_environment;
    std::unique_ptr<SimulatedCrate> m_crate;
    OrvoControl *m_window = nullptr;
    ScriptedPrompts *m_prompts = nullptr;
    DialogScriptConsole *m_console = nullptr;
};

void ScriptConsoleSimulatorTest::initTestCase()
{
    QVERIFY(m_environment.isValid());
    // The console's first script comes from the working folder.
    QVERIFY(QDir::setCurrent(m_environment.path()));
}

void ScriptConsoleSimulatorTest::cleanup()
{
    delete m_window;
    m_window = nullptr;
    m_prompts = nullptr;
    m_console = nullptr;
    m_crate.reset();
    WindowTestEnvironment::resetSettings();
}

bool ScriptConsoleSimulatorTest::openWindow()
{
    if (!m_crate) {
        m_crate = std::make_unique<SimulatedCrate>();
        if (!m_crate->isRunning())
            return false;
    }
    m_prompts = new ScriptedPrompts;
    m_window = new OrvoControl(nullptr, m_prompts);
    m_window->show();
    auto *table = m_window->findChild<ChannelTable *>(QStringLiteral("table"));
    QDeadlineTimer deadline(10000);
    while ((table->rowCount() == 0 || !table->isEnabled()) && !deadline.hasExpired())
        QTest::qWait(20);
    return table->rowCount() > 0;
}

DialogScriptConsole *ScriptConsoleSimulatorTest::openConsole()
{
    action("actionScript")->trigger();
    m_console = m_window->findChild<DialogScriptConsole *>();
    return m_console && m_console->isVisible() ? m_console : nullptr;
}

QString ScriptConsoleSimulatorTest::lastLine() const
{
    return m_console->messages().section(QLatin1Char('\n'), -1);
}

QString ScriptConsoleSimulatorTest::runInConsole(const QString &text, int limit)
{
    m_console->findChild<QPlainTextEdit *>(QStringLiteral("txtScript"))->setPlainText(text);
    m_console->findChild<QPushButton *>(QStringLiteral("btnRun"))->click();
    QElapsedTimer elapsed;
    elapsed.start();
    // Running starts at once, and ends with the result line.
    do {
        QTest::qWait(20);
    } while ((m_console->running() || m_console->messages().isEmpty()) && elapsed.elapsed() < limit);
    return lastLine();
}

quint32 ScriptConsoleSimulatorTest::channelControl(quint16 base, int channel)
{
    // A look from outside the window, as a second program on the bridge would.
    VmUsb controller;
    VmeModule module(&controller, base);
    module.deviceClass();
    return module.channelControl(channel);
}

void ScriptConsoleSimulatorTest::hiddenWithoutTheSetting()
{
    QVERIFY(openWindow());
    QVERIFY(!action("actionScript")->isVisible());
    delete m_window;
    WindowTestEnvironment::settings().setValue(QStringLiteral("ScriptConsole"), true);
    QVERIFY(openWindow());
    QVERIFY(action("actionScript")->isVisible());
}

void ScriptConsoleSimulatorTest::runsScriptsAgainstTheFirstModule()
{
    QVERIFY(openWindow());
    // The action hidden or not, triggering it opens the console.
    QVERIFY(openConsole());
    QCOMPARE(m_console->windowTitle(), QStringLiteral("Script Console"));

    QCOMPARE(runInConsole(QStringLiteral("42")), QStringLiteral("Script exited with result 42"));
    QCOMPARE(runInConsole(QStringLiteral("var a = 1;")), QStringLiteral("Script exited with result undefined"));
    QCOMPARE(runInConsole(QStringLiteral("mod.setChannelVoltageSet(2, 10); {")),
             QStringLiteral("Error: Script has syntax errors!"));
    QCOMPARE(runInConsole(QStringLiteral("throw 'x'")), QStringLiteral("Error: Script threw an uncaught exception: x"));
    // Set and read back a set value of channel 2: the simulator holds it.
    QCOMPARE(runInConsole(QStringLiteral("mod.setChannelVoltageSet(2, 345.5); mod.channelVoltageSet(2)")),
             QStringLiteral("Script exited with result 345.5"));
    QString dump;
    QVERIFY(m_crate->control({ QStringLiteral("dump"), QStringLiteral("0x4000") }, &dump));
    QVERIFY2(dump.contains(QRegularExpression(QStringLiteral("\\n\\s*2 .*345\\.5"))), qPrintable(dump));
    // An empty field runs the previous script again; each run clears the messages.
    QCOMPARE(runInConsole(QString()), QStringLiteral("Script exited with result 345.5"));
    QCOMPARE(m_console->messages().count(QLatin1Char('\n')), 0);

    // Printing at once, the result a second later, while the table refreshes.
    auto *table = m_window->findChild<ChannelTable *>(QStringLiteral("table"));
    QSignalSpy ticks(m_window, &OrvoControl::updateChannelVoltage);
    m_console->findChild<QPlainTextEdit *>(QStringLiteral("txtScript"))
            ->setPlainText(QStringLiteral("script.print('hi'); script.delay(1000); 7"));
    QElapsedTimer elapsed;
    elapsed.start();
    m_console->findChild<QPushButton *>(QStringLiteral("btnRun"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_console->messages(), QStringLiteral("hi"), 900);
    QVERIFY(m_console->running());
    QVERIFY(!m_console->findChild<QLabel *>(QStringLiteral("lblState"))->text().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(lastLine(), QStringLiteral("Script exited with result 7"), 10000);
    QVERIFY(elapsed.elapsed() >= 950);
    QVERIFY2(ticks.count() >= 2 * table->rowCount(), qPrintable(QString::number(ticks.count())));
    QTRY_VERIFY(!m_console->running());
}

void ScriptConsoleSimulatorTest::stopButtonEndsAScript()
{
    QVERIFY(openWindow());
    QVERIFY(openConsole());
    auto *stop = m_console->findChild<QPushButton *>(QStringLiteral("btnStop"));
    QVERIFY(!stop->isEnabled());
    m_console->findChild<QPlainTextEdit *>(QStringLiteral("txtScript"))
            ->setPlainText(QStringLiteral("script.print('waiting'); script.delay(600000)"));
    m_console->findChild<QPushButton *>(QStringLiteral("btnRun"))->click();
    QTRY_VERIFY(stop->isEnabled());
    QTRY_COMPARE(m_console->messages(), QStringLiteral("waiting"));
    // "Run Script" while it runs only keeps the text for the next run.
    m_console->findChild<QPlainTextEdit *>(QStringLiteral("txtScript"))->setPlainText(QStringLiteral("'next'"));
    m_console->findChild<QPushButton *>(QStringLiteral("btnRun"))->click();
    QTest::qWait(200);
    QVERIFY(m_console->running());
    stop->click();
    QTRY_COMPARE_WITH_TIMEOUT(lastLine(), QStringLiteral("Script stopped."), 5000);
    QTRY_VERIFY(!stop->isEnabled());
    QCOMPARE(runInConsole(QString()), QStringLiteral("Script exited with result next"));
}

// The resident memory of this process in kB (0 where it cannot be read).
static qint64 residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// An endless print loop: the console keeps the last lines and says so, the
// program's memory stays bounded, the table keeps refreshing, and Stop ends
// the script within a second with the window answering at once.
void ScriptConsoleSimulatorTest::printLoopKeepsTheWindowAlive()
{
    QVERIFY(openWindow());
    QVERIFY(openConsole());
    auto *table = m_window->findChild<ChannelTable *>(QStringLiteral("table"));
    m_console->findChild<QPlainTextEdit *>(QStringLiteral("txtScript"))
            ->setPlainText(QStringLiteral("var i = 0; for (;;) script.print('line ' + i++ + ' of an endless loop');"));
    const qint64 memoryBefore = residentKilobytes();
    m_console->findChild<QPushButton *>(QStringLiteral("btnRun"))->click();
    QTRY_VERIFY(m_console->droppedLines() > 0);
    QSignalSpy ticks(m_window, &OrvoControl::updateChannelVoltage);
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 memoryPeak = memoryBefore;
    while (elapsed.elapsed() < 5000) {
        QTest::qWait(100);
        memoryPeak = qMax(memoryPeak, residentKilobytes());
    }
    QVERIFY(m_console->running());
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in quarantine (256 MB) to catch a
    // late use: the program's own bound is for the normal build to check.
    Q_UNUSED(memoryPeak)
#else
    QVERIFY2(memoryPeak - memoryBefore < 50 * 1024,
             qPrintable(QStringLiteral("%1 kB more").arg(memoryPeak - memoryBefore)));
#endif
    // The table refreshed all along: at least one row update per second.
    QVERIFY2(ticks.count() >= 5 * table->rowCount(), qPrintable(QString::number(ticks.count())));
    const QString shown = m_console->messages();
    QCOMPARE(shown.count(QLatin1Char('\n')) + 1, DialogScriptConsole::MaximumLines);
    QVERIFY(shown.section(QLatin1Char('\n'), -1).endsWith(QLatin1String(" of an endless loop")));
    const QString dropped = m_console->findChild<QLabel *>(QStringLiteral("lblDropped"))->text();
    QVERIFY2(dropped.contains(QLatin1String("earlier lines were dropped")), qPrintable(dropped));

    elapsed.restart();
    m_console->findChild<QPushButton *>(QStringLiteral("btnStop"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(lastLine(), QStringLiteral("Script stopped."), 1000);
    QVERIFY2(elapsed.elapsed() < 1000, qPrintable(QString::number(elapsed.elapsed())));
    QTRY_VERIFY_WITH_TIMEOUT(!m_console->running(), 1000);
    // The event loop answers at once: a queued call runs within 200 ms.
    bool answered = false;
    elapsed.restart();
    QMetaObject::invokeMethod(m_window, [&answered] { answered = true; }, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(answered, 200);
}

// A script alternates a float set value 3000 times at an added bus latency
// while the window refreshes the same module and the overview reads them all.
void ScriptConsoleSimulatorTest::hammeringWhileTheWindowPolls()
{
    QVERIFY(openWindow());
    QVERIFY(openConsole());
    action("actionModuleOverview")->trigger();
    const quint32 controlBefore = channelControl(0x4000, 2);
    QVERIFY(m_crate->control({ QStringLiteral("latency"), QStringLiteral("200") }));
    QVERIFY(m_crate->control({ QStringLiteral("stats"), QStringLiteral("reset") }));
    QSignalSpy ticks(m_window, &OrvoControl::updateChannelVoltage);
    const QString last = runInConsole(
            QStringLiteral("for (var i = 1; i <= 3000; ++i) mod.setChannelVoltageSet(2, i % 2 ? 111.25 : 222.5);"
                           "mod.channelVoltageSet(2)"),
            240000);
    QVERIFY(m_crate->control({ QStringLiteral("latency"), QStringLiteral("0") }));
    QCOMPARE(last, QStringLiteral("Script exited with result 222.5"));
    QVERIFY2(ticks.count() > 0, "the window did not refresh while the script ran");

    QString stats;
    QVERIFY(m_crate->control({ QStringLiteral("stats") }, &stats));
    const QStringList lines = stats.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    for (const QString &line : lines)
        QVERIFY2(line.endsWith(QLatin1String(" split 0")), qPrintable(stats));
    QCOMPARE(channelControl(0x4000, 2), controlBefore);
}

void ScriptConsoleSimulatorTest::rebuiltModuleListStopsTheScript()
{
    QVERIFY(openWindow());
    QVERIFY(openConsole());
    m_console->findChild<QPlainTextEdit *>(QStringLiteral("txtScript"))
            ->setPlainText(QStringLiteral("script.print('looping'); while (true) { mod.channelVoltageMeasure(0); }"));
    m_console->findChild<QPushButton *>(QStringLiteral("btnRun"))->click();
    QTRY_COMPARE(m_console->messages(), QStringLiteral("looping"));
    QElapsedTimer elapsed;
    elapsed.start();
    m_window->initModuleAccess();
    QVERIFY(elapsed.elapsed() < 10000);
    QTRY_COMPARE(lastLine(), QStringLiteral("Script stopped."));
    // Opening the console again takes the first module of the new list.
    QVERIFY(openConsole());
    QCOMPARE(runInConsole(QStringLiteral("mod.serialNumber()")), QStringLiteral("Script exited with result 480112"));
}

// The close switches every channel off only after the script has ended, so
// a script switching a channel on over and over cannot undo it.
void ScriptConsoleSimulatorTest::closingSwitchesOffAfterTheScriptEnded()
{
    WindowTestEnvironment::settings().setValue(QStringLiteral("CloseBehavior"), 1);
    QVERIFY(openWindow());
    QVERIFY(openConsole());
    m_console->findChild<QPlainTextEdit *>(QStringLiteral("txtScript"))
            ->setPlainText(QStringLiteral("script.print('on'); while (true) { mod.setChannelOn(4); }"));
    m_console->findChild<QPushButton *>(QStringLiteral("btnRun"))->click();
    QTRY_COMPARE(m_console->messages(), QStringLiteral("on"));
    QTRY_VERIFY(channelControl(0x4000, 4) & 0x0008);
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(m_window->close());
    QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
    QTest::qWait(300);
    QCOMPARE(channelControl(0x4000, 4) & 0x0008, 0u);
}

QTEST_MAIN(ScriptConsoleSimulatorTest)
#include "tst_scriptconsole_sim.moc"
