// The script engine's thread against a simulated module in process: what a
// script sees and what it is told, stopping it, and its module calls
// serialised with calls from the test's own thread. Also built with
// ThreadSanitizer (see tests/CMakeLists.txt).

#include "inprocesscrate.h"
#include "moduleaccess.h"
#include "scriptthread.h"
#include "vmemodule.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The base address of the one module every test here uses.
constexpr quint16 Base = 0x4000;
// The channel control bit that setChannelOn sets; the tests read it to see whether a switch-on
// reached the module.
constexpr quint32 ChannelOn = 0x0008;
// The prefix of the last message of a script that ran to its end, followed by its result.
const QString Exited = QStringLiteral("Script exited with result ");

// One module of the simulated crate, reached through its own ModuleAccess.
struct Bench
{
    // crate is declared before module, so it exists when module is handed its pointer.
    Bench() : module(&crate, Base)
    {
        // Exact measured values, and the module's layout detected before use.
        crate.control({ QStringLiteral("noise"), QStringLiteral("off") });
        // Layout detection runs through ModuleAccess like every other module call.
        access.runOnController([this] { module.deviceClass(); });
    }

    // Runs a lambda on the module through the shared access and returns its result, taking its
    // turn with the script thread's calls.
    template<typename Call>
    auto call(Call &&call) { return access.run(module, std::forward<Call>(call)); }

    InProcessCrate crate;
    VmeModule module;
    ModuleAccess access;
};

} // namespace

class TestScriptThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void outcomes_data();
    void outcomes();
    void syntaxErrorRunsNothing();
    void failedWriteIsAnError();
    void setValueReadsBackAndStays();
    void delayHoldsNoLockAndPrintsAtOnce();
    void stopEndsLoopsAndDelays_data();
    void stopEndsLoopsAndDelays();
    void printLoopIsBatchedBoundedAndStops();
    void noModuleCallAfterStop();
    void withoutModuleAnErrorLine();
    void scriptFiles();
    void hammeringNeverTearsAValue();

private:
    // Runs the text to its end (or until the limit) and returns its messages.
    QStringList run(ScriptThread &thread, const QString &text, int limit = 30000,
                    const std::function<void()> &whileRunning = {});
};

// Polls wait(5) while processing events so that queued scriptOutput signals are delivered.
// whileRunning is called once, at the first poll that finds the thread still running. Past the
// limit, stop() is called and "(timed out)" is appended; the loop then ends once the thread has
// finished.
QStringList TestScriptThread::run(ScriptThread &thread, const QString &text, int limit,
                                  const std::function<void()> &whileRunning)
{
    QStringList messages;
    const QMetaObject::Connection connection =
            connect(&thread, &ScriptThread::scriptOutput, this, [&](const QStringList &lines) { messages << lines; });
    thread.setScript(text);
    // A script that could not be started gives this single marker instead of output.
    if (!thread.startScript())
        return { QStringLiteral("(not started)") };
    QElapsedTimer elapsed;
    elapsed.start();
    bool calledMeanwhile = false;
    while (!thread.wait(5)) {
        QCoreApplication::processEvents();
        if (whileRunning && !calledMeanwhile) {
            calledMeanwhile = true;
            whileRunning();
        }
        if (elapsed.elapsed() > limit) {
            thread.stop();
            messages << QStringLiteral("(timed out)");
        }
    }
    // Delivers output queued just before the thread finished.
    QCoreApplication::processEvents();
    // The lambda holds a reference to the local list, so it must not fire after return, when the
    // thread runs again.
    disconnect(connection);
    return messages;
}

void TestScriptThread::initTestCase()
{
    // No test.js of anybody's in the way: the tests run in a folder of their own.
    static QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(QDir::setCurrent(folder.path()));
}

void TestScriptThread::outcomes_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("last");

    QTest::newRow("result") << "42" << Exited + "42";
    QTest::newRow("no value") << "var a = 1;" << Exited + "undefined";
    QTest::newRow("unbalanced brace") << "if (true) { var a = 1;" << "Error: Script has syntax errors!";
    QTest::newRow("thrown text") << "throw 'x'" << "Error: Script threw an uncaught exception: x";
    // The text after the prefix is the engine's own error message.
    QTest::newRow("thrown error") << "null.x" << "Error: Script threw an uncaught exception: TypeError: Cannot read property 'x' of null";
    QTest::newRow("module reading") << "mod.channelNumber()" << Exited + "12";
    QTest::newRow("module text") << "mod.firmwareName()" << Exited + "TXJ01";
    QTest::newRow("module flag") << "typeof mod.killEnable()" << Exited + "boolean";
    // With no argument and with argument 0 the call must return the same value; otherwise the
    // script yields 'differ'.
    QTest::newRow("overload by count") << "mod.temperature() === mod.temperature(0) || 'differ'" << Exited + "true";
    QTest::newRow("wrong argument count") << "mod.channelVoltageSet()"
            << "Error: Script threw an uncaught exception: TypeError: mod.channelVoltageSet does not take 0 argument(s).";
    QTest::newRow("text for a voltage") << "mod.setChannelVoltageSet(2, 'abc')"
            << "Error: Script threw an uncaught exception: TypeError: Argument 2 of mod.setChannelVoltageSet (vset) must be a finite number.";
    // The range is checked against the channel's 3000 V nominal before anything is written.
    QTest::newRow("voltage above the nominal") << "mod.setChannelVoltageSet(2, 5000)"
            << "Error: Script threw an uncaught exception: RangeError: mod.setChannelVoltageSet: "
               "Channel 2: 5000 V is outside 0...3000 V. Nothing was written.";
    QTest::newRow("negative current for all channels") << "mod.setAllChannelsCurrentSet(-1)"
            << "Error: Script threw an uncaught exception: RangeError: mod.setAllChannelsCurrentSet: "
               "All channels: -1 mA is outside 0...3 mA. Nothing was written.";
    // Masks must fit an unsigned 32-bit whole number; channel numbers must fit a signed 32-bit
    // one.
    QTest::newRow("negative mask") << "mod.setSelectedChannelsOn(-1)"
            << "Error: Script threw an uncaught exception: TypeError: Argument 1 of mod.setSelectedChannelsOn (mask) must be a whole number from 0 to 4294967295.";
    QTest::newRow("fraction for a channel") << "mod.setChannelOn(1.5)"
            << "Error: Script threw an uncaught exception: TypeError: Argument 1 of mod.setChannelOn (channel) must be a whole number from -2147483648 to 2147483647.";
    // QObject members such as deleteLater and destroyed are not offered to scripts.
    QTest::newRow("not a module call") << "typeof mod.deleteLater + ' ' + typeof mod.destroyed" << Exited + "undefined undefined";
    QTest::newRow("script offers delay and print only") << "Object.keys(script).sort().join()" << Exited + "delay,print";
    QTest::newRow("no thread control") << "typeof script.terminate + typeof script.start" << Exited + "undefinedundefined";
}

void TestScriptThread::outcomes()
{
    QFETCH(QString, script);
    QFETCH(QString, last);
    Bench bench;
    ScriptThread thread(&bench.module, &bench.access);
    const QStringList messages = run(thread, script);
    QVERIFY(!messages.isEmpty());
    QCOMPARE(messages.last(), last);
    // The engine gave back nothing it was handed: the thread runs again.
    QCOMPARE(run(thread, QStringLiteral("6 * 7")).value(0), Exited + "42");
}

// A write the bus failed, and a read-modify-write whose read failed (so
// nothing was written), end the call with an error the script can catch.
void TestScriptThread::failedWriteIsAnError()
{
    Bench bench;
    ScriptThread thread(&bench.module, &bench.access);
    const QString notTaken = QStringLiteral("did not go through: the module did not take a write.");

    // The channel's range is read first: a failed read there refuses the value.
    QVERIFY(bench.crate.control({ QStringLiteral("fail"), QStringLiteral("1") }));
    QCOMPARE(run(thread, QStringLiteral("mod.setChannelVoltageSet(2, 100); 'written'")).value(0),
             QStringLiteral("Error: Script threw an uncaught exception: RangeError: mod.setChannelVoltageSet: "
                            "Channel 2: the range could not be read from the module. Nothing was written."));
    // A write the bus fails.
    QVERIFY(bench.crate.control({ QStringLiteral("fail"), QStringLiteral("1") }));
    QCOMPARE(run(thread, QStringLiteral("mod.setChannelEventMask(2, 0); 'written'")).value(0),
             QStringLiteral("Error: Script threw an uncaught exception: Error: mod.setChannelEventMask ") + notTaken);

    QVERIFY(bench.crate.control({ QStringLiteral("fail"), QStringLiteral("1") }));
    // The caught error's message is the script's result, and channel 3 is still off afterwards.
    QCOMPARE(run(thread, QStringLiteral("try { mod.setChannelOn(3); 'no error' } catch (e) { e.message }")).value(0),
             Exited + QStringLiteral("mod.setChannelOn ") + notTaken);
    QCOMPARE(bench.call([](BaseModule &module) { return module.channelControl(3); }) & ChannelOn, 0u);

    // With no failure armed, the same call switches channel 3 on.
    QCOMPARE(run(thread, QStringLiteral("mod.setChannelOn(3); 'written'")).value(0), Exited + QStringLiteral("written"));
    QCOMPARE(bench.call([](BaseModule &module) { return module.channelControl(3); }) & ChannelOn, ChannelOn);
}

void TestScriptThread::syntaxErrorRunsNothing()
{
    Bench bench;
    ScriptThread thread(&bench.module, &bench.access);
    // The first two statements are valid and only the stray brace at the end is wrong. The whole
    // script is parsed before any statement runs, so no voltage is set and no channel is switched
    // on.
    const QStringList messages = run(thread, QStringLiteral("mod.setChannelVoltageSet(2, 100);\nmod.setChannelOn(2);\n}"));
    QCOMPARE(messages, QStringList { QStringLiteral("Error: Script has syntax errors!") });
    QCOMPARE(bench.call([](BaseModule &module) { return module.channelVoltageSet(2); }), 0.0f);
    QCOMPARE(bench.call([](BaseModule &module) { return module.channelControl(2); }) & ChannelOn, 0u);
}

void TestScriptThread::setValueReadsBackAndStays()
{
    Bench bench;
    ScriptThread thread(&bench.module, &bench.access);
    // 123.5 is exact in single precision, so it reads back unchanged.
    const QStringList messages = run(thread, QStringLiteral("mod.setChannelVoltageSet(2, 123.5); mod.channelVoltageSet(2)"));
    QCOMPARE(messages.value(0), Exited + "123.5");
    QCOMPARE(bench.call([](BaseModule &module) { return module.channelVoltageSet(2); }), 123.5f);

    // Refused values are not clamped into the range: nothing is written.
    run(thread, QStringLiteral("mod.setChannelVoltageSet(2, 3001)"));
    // −0.5 is refused for every channel, so channel 2 keeps 123.5.
    run(thread, QStringLiteral("mod.setAllChannelsVoltageSet(-0.5)"));
    QCOMPARE(bench.call([](BaseModule &module) { return module.channelVoltageSet(2); }), 123.5f);
}

void TestScriptThread::delayHoldsNoLockAndPrintsAtOnce()
{
    Bench bench;
    ScriptThread thread(&bench.module, &bench.access);
    QElapsedTimer elapsed;
    qint64 printedAt = -1;
    qint64 resultAt = -1;
    // A line reading "hi" sets printedAt; any other line is the result and sets resultAt.
    connect(&thread, &ScriptThread::scriptOutput, this, [&](const QStringList &lines) {
        for (const QString &message : lines)
            (message == QLatin1String("hi") ? printedAt : resultAt) = elapsed.elapsed();
    });
    qint64 callDoneAt = -1;
    elapsed.start();
    const QStringList messages = run(thread, QStringLiteral("script.print('hi'); script.delay(1000); 7"), 30000, [&] {
        // While the script sleeps, a call from this thread goes through.
        QTRY_VERIFY(printedAt >= 0);
        bench.call([](BaseModule &module) { return module.channelVoltageSet(0); });
        callDoneAt = elapsed.elapsed();
    });
    QCOMPARE(messages, (QStringList { QStringLiteral("hi"), Exited + "7" }));
    // 50 ms of margin under the 1000 ms delay.
    QVERIFY2(resultAt - printedAt >= 950, qPrintable(QString::number(resultAt - printedAt)));
    QVERIFY(callDoneAt >= 0 && callDoneAt < resultAt);
}

void TestScriptThread::stopEndsLoopsAndDelays_data()
{
    QTest::addColumn<QString>("script");
    QTest::newRow("endless loop") << "while (true) {}";
    QTest::newRow("long delay") << "script.delay(600000); 1";
    QTest::newRow("loop catching everything") << "for (;;) { try { while (true) {} } catch (e) {} }";
    QTest::newRow("module calls in a loop") << "while (true) { mod.channelVoltageMeasure(0); }";
}

void TestScriptThread::stopEndsLoopsAndDelays()
{
    QFETCH(QString, script);
    Bench bench;
    ScriptThread thread(&bench.module, &bench.access);
    QStringList messages;
    connect(&thread, &ScriptThread::scriptOutput, this, [&](const QStringList &lines) { messages << lines; });
    thread.setScript(script);
    QVERIFY(thread.startScript());
    // Still running after 300 ms, so stop() meets a script that is actually busy.
    QVERIFY(!thread.wait(300));
    QElapsedTimer elapsed;
    elapsed.start();
    thread.stop();
    // stop() returns within 5 s, and the thread has finished by then.
    QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY(thread.isFinished());
    // The only message is the stop notice: no result and no error.
    QTRY_COMPARE(messages, QStringList { QStringLiteral("Script stopped.") });
}

// A script printing as fast as it can: the lines arrive in batches at a
// bounded rate, never more than the pending bound at once, the dropped count
// accounts for every line that never arrived (the oldest go), and Stop ends
// the loop within a second.
void TestScriptThread::printLoopIsBatchedBoundedAndStops()
{
    Bench bench;
    ScriptThread thread(&bench.module, &bench.access);
    QStringList last;
    int batches = 0;
    qint64 expected = 0;            // the number of the next line, counting dropped ones
    bool inOrder = true;
    int largest = 0;
    // The two-argument form also receives the count of lines dropped before this batch.
    connect(&thread, &ScriptThread::scriptOutput, this, [&](const QStringList &lines, qint64 dropped) {
        ++batches;
        largest = qMax(largest, int(lines.size()));
        // Dropped lines are the oldest, so the count advances before this batch's lines are
        // checked.
        expected += dropped;
        for (const QString &line : lines) {
            if (line.startsWith(QLatin1String("line "))) {
                inOrder = inOrder && line.mid(5).toLongLong() == expected;
                ++expected;
            }
        }
        last = lines;
    });
    thread.setScript(QStringLiteral("var i = 0; for (;;) script.print('line ' + i++);"));
    QVERIFY(thread.startScript());
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 1500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const int batchesWhileRunning = batches;
    QVERIFY(thread.isRunning());
    // At least three batches arrive in 1.5 s.
    QVERIFY2(batchesWhileRunning >= 3, qPrintable(QString::number(batchesWhileRunning)));
    // One batch per hand-over interval at most (and one at the start).
    QVERIFY2(batchesWhileRunning <= 1500 / ScriptThread::HandOverIntervalMs + 2,
             qPrintable(QString::number(batchesWhileRunning)));
    QVERIFY(largest <= ScriptThread::MaximumPendingLines);
    QVERIFY(inOrder);

    elapsed.restart();
    // Unlike stop(), requestStop does not wait, so the wait here times the stop itself.
    thread.requestStop();
    QVERIFY(thread.wait(1000));
    QVERIFY2(elapsed.elapsed() < 1000, qPrintable(QString::number(elapsed.elapsed())));
    QTRY_COMPARE(last.value(last.size() - 1), QStringLiteral("Script stopped."));
    QVERIFY(inOrder);
    // The script produced more lines than the pending bound, so the bound was actually exercised.
    QVERIFY(expected > ScriptThread::MaximumPendingLines);
}

// A script that catches the interruption makes no module call after it.
void TestScriptThread::noModuleCallAfterStop()
{
    Bench bench;
    ScriptThread thread(&bench.module, &bench.access);
    // The script catches the interruption and then tries to switch channel 4 on.
    thread.setScript(QStringLiteral("try { while (true) {} } catch (e) {} mod.setChannelOn(4); 5"));
    QVERIFY(thread.startScript());
    QVERIFY(!thread.wait(200));
    thread.stop();
    // Channel 4 is still off, so the call after the interruption never reached the module.
    QCOMPARE(bench.call([](BaseModule &module) { return module.channelControl(4); }) & ChannelOn, 0u);
}

void TestScriptThread::withoutModuleAnErrorLine()
{
    ModuleAccess access;
    // With no module, a script gives one error line instead of running.
    ScriptThread thread(nullptr, &access);
    QCOMPARE(run(thread, QStringLiteral("mod.setChannelOn(0)")),
             QStringList { QStringLiteral("Error: No module to run the script on! Open the console again once modules are found.") });
    // A module that goes away leaves the thread without one.
    auto bench = std::make_unique<Bench>();
    thread.setModule(&bench->module);
    QCOMPARE(run(thread, QStringLiteral("mod.channelNumber()")).value(0), Exited + "12");
    // Destroying the module leaves the thread with a null module.
    bench.reset();
    QCOMPARE(thread.module(), nullptr);
}

void TestScriptThread::scriptFiles()
{
    QFile file(QStringLiteral("test.js"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file holds UTF-8 bytes. The expected result decodes the same bytes with fromUtf8, so the
    // file must be read as UTF-8.
    file.write("// first script\n\"\xc2\xb5\" + (1 + 1)\n");
    file.close();

    Bench bench;
    ScriptThread thread(&bench.module, &bench.access);
    // The thread picks up test.js from the current folder when it is constructed.
    QCOMPARE(thread.fileName(), QStringLiteral("test.js"));
    QCOMPARE(run(thread, thread.script()).value(0), Exited + QString::fromUtf8("\xc2\xb5") + "2");

    QStringList messages;
    connect(&thread, &ScriptThread::scriptOutput, this, [&](const QStringList &lines) { messages << lines; });
    thread.loadFile(QStringLiteral("missing.js"));
    QVERIFY(QDir().mkpath(QStringLiteral("folder.js")));
    // A folder named folder.js exists but cannot be opened as a file.
    thread.loadFile(QStringLiteral("folder.js"));
    QCOMPARE(messages, (QStringList { QStringLiteral("Error: Can not find script file missing.js!"),
                                      QStringLiteral("Error: Can not open script file folder.js!") }));
    // Failed loads keep the script loaded before them.
    QVERIFY(thread.script().contains(QLatin1String("first script")));
    QFile::remove(QStringLiteral("test.js"));
}

// The script alternates a float set value as fast as it can while this
// thread reads it back: every value read is one of the two, the simulated
// module saw no torn access, and the last value stays.
void TestScriptThread::hammeringNeverTearsAValue()
{
    Bench bench;
    ScriptThread thread(&bench.module, &bench.access);
    // Resets the crate's access counters so the statistics cover only this test.
    QVERIFY(bench.crate.control({ QStringLiteral("stats"), QStringLiteral("reset") }));
    const quint32 controlBefore = bench.call([](BaseModule &module) { return module.channelControl(2); });
    // The loop alternates between 250.25 and 1000.5, both exact in single precision. i = 3000 is
    // even, so the last value written is 1000.5.
    thread.setScript(QStringLiteral("for (var i = 1; i <= 3000; ++i) mod.setChannelVoltageSet(2, i % 2 ? 250.25 : 1000.5);"
                                    "mod.channelVoltageSet(2)"));
    QStringList messages;
    connect(&thread, &ScriptThread::scriptOutput, this, [&](const QStringList &lines) { messages << lines; });
    QVERIFY(thread.startScript());
    int strays = 0;
    int reads = 0;
    while (!thread.isFinished()) {
        const float value = bench.call([](BaseModule &module) { return module.channelVoltageSet(2); });
        // 0 is allowed as the value read before the script's first write.
        if (value != 0.0f && value != 250.25f && value != 1000.5f)
            ++strays;
        ++reads;
    }
    QVERIFY(thread.wait(60000));
    QCOMPARE(strays, 0);
    QVERIFY(reads > 0);
    QTRY_COMPARE(messages, QStringList { Exited + "1000.5" });
    QString stats;
    QVERIFY(bench.crate.control({ QStringLiteral("stats") }, &stats));
    // The first line of the statistics, for module 0x4000, must end with " split 0".
    QVERIFY2(stats.startsWith(QLatin1String("0x4000 serial 480112 cycles ")) && stats.section(QLatin1Char('\n'), 0, 0).endsWith(QLatin1String(" split 0")),
             qPrintable(stats));
    // Writing set values left channel 2's control word as it was.
    QCOMPARE(bench.call([](BaseModule &module) { return module.channelControl(2); }), controlBefore);
}

QTEST_GUILESS_MAIN(TestScriptThread)
#include "tst_scriptthread.moc"
