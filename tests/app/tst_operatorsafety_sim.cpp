// A seeded operator drives the real window against a private simulated crate
// and every write that reaches the crate is held against what the operator
// asked for: the module and channel chosen, the register the command stands
// for and the value given, converted from the units shown into volts and
// amperes. The simulator's write journal is the evidence.
//
// Longer runs: ORVO_SAFETY_SEED=<seed> ORVO_SAFETY_ACTIONS=<count> (the seed
// of a failure is printed with the actions that led to it).

#include "operatorsafety/cratelink.h"
#include "operatorsafety/operatoractions.h"
#include "operatorsafety/writechecker.h"
#include "orvocontrol.h"
#include "scriptedprompts.h"
#include "showmodule.h"
#include "simulatorfixture.h"
#include "windowtestenvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QtTest>

#include <cstdio>
#include <memory>

using namespace OperatorSafety;

namespace {

// Action classes, each switched on once the mend of the fault it found is in.
//   outOfRangeEntries       once values outside 0...nominal are refused, not clamped or written
//   allModulesAcrossUnits   once "All Modules" values are converted into each module's unit
//   commandsOnPulledModules once a read-modify-write never builds on a failed read
//   boundsAfterUnitChange   once the bounds dialog takes the display units it writes with (it is
//                           then also left open across other actions, unit changes among them,
//                           and follows the current row as it moves, with or without a selection)
//   moduleDialogAcrossModules once the module dialog's Set waits for the new module's word after PgDown
constexpr Switches ActionSwitches = {
    /* outOfRangeEntries */ true,
    /* allModulesAcrossUnits */ true,
    /* commandsOnPulledModules */ true,
    /* boundsAfterUnitChange */ true,
    /* moduleDialogAcrossModules */ true,
};

// ORVO_SAFETY_ENABLE=name,name switches classes on for one run (to see what they find).
Switches switchesForThisRun()
{
    Switches switches = ActionSwitches;
    const QStringList names = qEnvironmentVariable("ORVO_SAFETY_ENABLE").split(QLatin1Char(','), Qt::SkipEmptyParts);
    switches.outOfRangeEntries = switches.outOfRangeEntries || names.contains(QLatin1String("outOfRangeEntries"));
    switches.allModulesAcrossUnits = switches.allModulesAcrossUnits || names.contains(QLatin1String("allModulesAcrossUnits"));
    switches.commandsOnPulledModules = switches.commandsOnPulledModules
            || names.contains(QLatin1String("commandsOnPulledModules"));
    switches.boundsAfterUnitChange = switches.boundsAfterUnitChange || names.contains(QLatin1String("boundsAfterUnitChange"));
    switches.moduleDialogAcrossModules = switches.moduleDialogAcrossModules
            || names.contains(QLatin1String("moduleDialogAcrossModules"));
    return switches;
}

constexpr quint32 DefaultSeed = 20261213;
constexpr int DefaultActions = 2000;

// sim/crates/default.json, as the operator may use it.
QList<ModuleModel> defaultCrate()
{
    ModuleModel first;
    first.crate = { 0x4000, Layout::Bits16, 12 };
    first.voltageNominal = QVector<double>(12, 3000);
    first.currentNominal = QVector<double>(12, 0.003);
    first.type = 1;
    ModuleModel second;
    second.crate = { 0x8000, Layout::Bits16, 8 };
    second.voltageNominal = { 500, 500, 500, 500, 2000, 2000, 6000, 6000 };
    second.currentNominal = { 0.01, 0.01, 0.01, 0.01, 0.004, 0.004, 0.001, 0.001 };
    second.type = 1;
    ModuleModel third;
    third.crate = { 0xC000, Layout::Bits32, 24 };
    third.voltageNominal = QVector<double>(24, 4000);
    third.currentNominal = QVector<double>(24, 0.002);
    third.type = 2;
    return { first, second, third };
}

quint32 environmentNumber(const char *name, quint32 fallback)
{
    bool ok = false;
    const quint32 value = qEnvironmentVariable(name).toUInt(&ok, 0);
    return ok ? value : fallback;
}

} // namespace

class OperatorSafetySimulatorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void checkerNamesEveryWriteNotAskedFor();
    void randomOperatorWritesOnlyWhatWasAsked();

private:
    WindowTestEnvironment m_environment;
};

void OperatorSafetySimulatorTest::initTestCase()
{
    QVERIFY(m_environment.isValid());
}

// The checker on a small journal: a float in two halves, a control word with
// one bit changed, and the writes it must name.
void OperatorSafetySimulatorTest::checkerNamesEveryWriteNotAskedFor()
{
    const QString journal = QStringLiteral(
            "0.100000 bridge 0x4000 0x0128 0x4348 ok\n"         // channel 4 VoltageSet = 200 V (0x43480000)
            "0.100100 bridge 0x4000 0x012a 0x0000 ok\n"
            "0.200000 bridge 0x4000 0x0122 0x0808 ok\n"         // channel 4 control: setON added to 0x0800
            "0.300000 bridge 0xc000 0x0110 0x4348 bus-error\n"  // channel 0 VoltageSet, high half alone
            "0.400000 bridge 0x4000 0x0128 0x4348 ok\n"         // the same value once more
            "0.400100 bridge 0x4000 0x012a 0x0000 ok\n"
            "0.500000 bridge 0x8000 0x0062 0x0008 ok\n"         // another module's channel 0 control
            "0.600000 simctl 0x4000 0x0002 0x0040 ok\n"
            "0.700000 bridge none 0x2000 0x0001 bus-error\n");
    QStringList problems;
    const QList<BusWrite> writes = parseJournal(journal, &problems);
    QCOMPARE(writes.size(), 9);
    QVERIFY(problems.isEmpty());
    parseJournal(QStringLiteral("# 5 older writes dropped (the journal keeps the last 3)\n"), &problems);
    QCOMPARE(problems.size(), 1);

    Expectation expected;
    expected.allowValue(0x4000, QStringLiteral("VoltageSet"), 4, 200.0);
    expected.allowBits(0x4000, QStringLiteral("ChannelControl"), 4, 0x0800, 0x0008, 0x0008);
    expected.allowBits(0x8000, QStringLiteral("ChannelControl"), 0, 0x0000, 0x0020, 0x0020);   // asked: setEMCY
    const QList<CrateModule> modules = { { 0x4000, Layout::Bits16, 12 }, { 0x8000, Layout::Bits16, 8 },
                                         { 0xC000, Layout::Bits32, 24 } };
    const QStringList faults = unexpectedWrites(writes, modules, expected);
    const QStringList wanted = {
        "one half of 0xc000 VoltageSet[0] written alone: 0.300000 bridge 0xc000 0x0110 0x4348 bus-error",
        "0x4000 VoltageSet[4] = 200, not asked for",
        "0x8000 ChannelControl[0] = 0x0008, not asked for",
        "not a bus write of the bridge to a module: 0.600000 simctl 0x4000 0x0002 0x0040 ok",
        "not a bus write of the bridge to a module: 0.700000 bridge none 0x2000 0x0001 bus-error",
        "asked for, not written: 0x8000 ChannelControl[0] = 0x0020 (was 0x0000)",
    };
    QCOMPARE(faults, wanted);

    // Values: within single precision of what was given, in the register's unit.
    Expectation kilovolts;
    kilovolts.allowValue(0xC000, QStringLiteral("VoltageSet"), 0, 1234.5);   // 1.2345 kV typed
    QVERIFY(kilovolts.take(0xC000, registerAt(Layout::Bits32, 24, 0x110), 0x449a5000));   // 1234.5f
    QVERIFY(!kilovolts.take(0xC000, registerAt(Layout::Bits32, 24, 0x110), 0x449a5000));  // used up
    Expectation volts;
    volts.allowValue(0xC000, QStringLiteral("VoltageSet"), 0, 1234.5);
    QVERIFY(!volts.take(0xC000, registerAt(Layout::Bits32, 24, 0x110), 0x3f9e0419));    // 1.2345 written as volts
    QVERIFY(!volts.take(0xC000, registerAt(Layout::Bits32, 24, 0x150), 0x449a5000));    // channel 1
}

void OperatorSafetySimulatorTest::randomOperatorWritesOnlyWhatWasAsked()
{
    const quint32 seed = environmentNumber("ORVO_SAFETY_SEED", DefaultSeed);
    const int count = int(environmentNumber("ORVO_SAFETY_ACTIONS", DefaultActions));
    WindowTestEnvironment::resetSettings();
    QLocale::setDefault(QLocale::c());
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    CrateLink link(crate.socketPath());
    QVERIFY(link.control({ QStringLiteral("noise"), QStringLiteral("off") }));

    auto *prompts = new ScriptedPrompts;
    std::unique_ptr<OrvoControl> window = std::make_unique<OrvoControl>(nullptr, prompts);
    window->resize(1000, 600);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(showModule(window.get(), 0));

    const QList<ModuleModel> models = defaultCrate();
    QList<CrateModule> modules;
    for (const ModuleModel &model : models)
        modules << model.crate;
    OperatorActions operatorActions(window.get(), prompts, &link, models, seed, switchesForThisRun());
    QStringList done;
    // The whole story goes to the error output (a test message is cut short),
    // the faults into the test's message.
    auto fail = [&](const QStringList &faults, const QString &asked) {
        const QString report = QStringLiteral("seed %1 (ORVO_SAFETY_SEED=%1 ORVO_SAFETY_ACTIONS=%2 replays it)\n"
                                              "faults:\n  %3\nthe last action asked for: %4\nactions:\n  %5\n")
                .arg(seed).arg(done.size()).arg(faults.join(QStringLiteral("\n  ")), asked,
                                                  done.join(QStringLiteral("\n  ")));
        if (!faults.isEmpty())
            std::fputs(qPrintable(report), stderr);
        return QStringLiteral("seed %1, action %2 (%3): %4")
                .arg(seed).arg(done.size() - 1).arg(done.value(done.size() - 1), faults.join(QStringLiteral("; ")));
    };

    // Finding the crate and showing it writes nothing.
    QStringList problems;
    QStringList faults = unexpectedWrites(link.takeJournal(&problems), modules, Expectation());
    QVERIFY2(faults.isEmpty() && problems.isEmpty(), qPrintable(fail(faults + problems, QStringLiteral("no write"))));

    QElapsedTimer timer;
    timer.start();
    int checkedWrites = 0;
    int skipped = 0;
    for (int i = 0; i < count; ++i) {
        QString description;
        QElapsedTimer actionTimer;
        actionTimer.start();
        const Expectation expected = operatorActions.step(&description);
        if (qEnvironmentVariableIsSet("ORVO_SAFETY_TIMES"))
            std::fprintf(stderr, "TIME %lld %s\n", actionTimer.elapsed(), qPrintable(description));
        done << QStringLiteral("%1: %2").arg(i).arg(description);
        if (description.contains(QLatin1String(" - ")))
            ++skipped;
        QCoreApplication::processEvents();
        const QList<BusWrite> writes = link.takeJournal(&problems);
        checkedWrites += writes.size();
        faults = unexpectedWrites(writes, modules, expected) + problems + operatorActions.takeProblems();
        QVERIFY2(faults.isEmpty(), qPrintable(fail(faults, expected.describe())));
    }

    // Left alone for longer than a module refresh, the window writes nothing of its own.
    operatorActions.restoreCrate();
    link.takeJournal(&problems);
    QTest::qWait(3000);
    done << QStringLiteral("(left alone for 3 s)");
    faults = unexpectedWrites(link.takeJournal(&problems), modules, Expectation()) + problems;
    QVERIFY2(faults.isEmpty(), qPrintable(fail(faults, QStringLiteral("no write"))));
    qInfo("seed %u: %d actions (%d skipped) in %.1f s, %d bus writes checked", seed, count, skipped,
          double(timer.elapsed()) / 1000, checkedWrites);
}

// Qt Test ends a test function after five minutes; a long run (or one on a
// busy machine) gets time in proportion to its actions unless
// QTEST_FUNCTION_TIMEOUT says otherwise.
int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT")) {
        const qint64 actions = qMax<qint64>(DefaultActions, environmentNumber("ORVO_SAFETY_ACTIONS", DefaultActions));
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(qMax<qint64>(300000, actions * 250 + 120000)));
    }
    QApplication application(argc, argv);
    OperatorSafetySimulatorTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_operatorsafety_sim.moc"
