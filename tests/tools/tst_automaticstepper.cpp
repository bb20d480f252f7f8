#include "automaticstepper.h"
#include "session.h"
#include "testmodule.h"
#include "../app/windowtestenvironment.h"

#include <QtTest>

// The stepping rules of the automatic control: the next demand and the turn
// at each limit, when the check comes, what counts as a deviation, and the
// unit a module is written in. The steps on the simulated crate are tested
// in app/tst_measurementtools_sim.
class AutomaticStepperTest : public QObject
{
    Q_OBJECT

private slots:
    void sequenceTurnsAtTheLimits_data();
    void sequenceTurnsAtTheLimits();
    void checkComesBeforeTheNextStep_data();
    void checkComesBeforeTheNextStep();
    void deviation_data();
    void deviation();
    void demandInTheModulesUnit();
    void logRecordsCarryNoGroupSeparator();
};

void AutomaticStepperTest::sequenceTurnsAtTheLimits_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<bool>("up");
    QTest::addColumn<QList<double>>("expected");

    QTest::newRow("350 between 300 and 500") << 350.0 << true << QList<double>{ 450, 500, 400, 300, 400, 500 };
    // Above the upper limit while going up: clamped to it, then down.
    QTest::newRow("above the upper limit") << 800.0 << true << QList<double>{ 500, 400, 300, 400 };
    QTest::newRow("below the lower limit going down") << 100.0 << false << QList<double>{ 300, 400, 500, 400 };
    QTest::newRow("landing exactly on a limit turns") << 400.0 << true << QList<double>{ 500, 400, 300, 400 };
    // Below the lower limit while going up: taken at the limit, never below it.
    QTest::newRow("below the lower limit going up") << 100.0 << true << QList<double>{ 400, 500, 400, 300 };
    QTest::newRow("above the upper limit going down") << 900.0 << false << QList<double>{ 400, 300, 400, 500 };
}

void AutomaticStepperTest::sequenceTurnsAtTheLimits()
{
    QFETCH(double, start);
    QFETCH(bool, up);
    QFETCH(QList<double>, expected);
    AutomaticStepper::Settings settings;
    settings.upperLimit = 500;
    settings.lowerLimit = 300;
    settings.increment = 100;
    double value = start;
    QList<double> sequence;
    for (int i = 0; i < expected.size(); ++i) {
        const AutomaticStepper::Next next = AutomaticStepper::nextDemand(value, up, settings);
        value = next.demand;
        up = next.directionUp;
        sequence.append(value);
    }
    QCOMPARE(sequence, expected);
}

void AutomaticStepperTest::checkComesBeforeTheNextStep_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("delay");
    QTest::newRow("4 s: the 2 s minimum") << 4000 << 2000;
    QTest::newRow("6 s") << 6000 << 2000;
    QTest::newRow("30 s: 4 s before the next step") << 30000 << 26000;
}

void AutomaticStepperTest::checkComesBeforeTheNextStep()
{
    QFETCH(int, interval);
    QFETCH(int, delay);
    QCOMPARE(AutomaticStepper::checkDelay(interval), delay);
}

void AutomaticStepperTest::deviation_data()
{
    QTest::addColumn<double>("setValue");
    QTest::addColumn<double>("demand");
    QTest::addColumn<bool>("deviates");
    QTest::newRow("equal") << 450.0 << 450.0 << false;
    QTest::newRow("exactly 0.001 V") << 0.001 << 0.0 << false;
    QTest::newRow("0.002 V") << 0.002 << 0.0 << true;
    QTest::newRow("below") << 350.0 << 450.0 << true;
    // 10 kV through single precision and a kV display: one part in a million is no deviation.
    QTest::newRow("single precision at 10 kV") << 10000.005 << 10000.0 << false;
    QTest::newRow("0.1 V at 10 kV") << 10000.1 << 10000.0 << true;
}

void AutomaticStepperTest::deviation()
{
    QFETCH(double, setValue);
    QFETCH(double, demand);
    QFETCH(bool, deviates);
    QCOMPARE(AutomaticStepper::deviates(setValue, demand), deviates);
}

// The limits and the demand are volts; a module shown in kilovolts takes
// the demand in kilovolts, and its set values read back in kilovolts are no
// deviation.
void AutomaticStepperTest::demandInTheModulesUnit()
{
    WindowTestEnvironment environment;   // no crate: the session keeps one module object
    QVERIFY(environment.isValid());
    Session session;
    TestModule *module = nullptr;
    session.setModuleFactory([&module](VmeController *, quint16) {
        module = new TestModule(QStringLiteral("TXJ01"), 4711, 4, 3.0f, 0.003f);
        return module;
    });
    session.open();
    QVERIFY(module && session.currentModule() == module);
    module->setVoltageUnit(QStringLiteral("kV"));
    for (TestModule::Channel &channel : module->channels)
        channel.voltageSet = 0.35f;

    AutomaticStepper stepper(&session);
    stepper.setLogFileName(environment.path() + QStringLiteral("/autologfile.csv"));
    QStringList log;
    connect(&stepper, &AutomaticStepper::logLine, this, [&log](const QString &line) { log.append(line); });
    AutomaticStepper::Settings settings;
    settings.upperLimit = 500;
    settings.lowerLimit = 300;
    settings.increment = 100;
    settings.scope = AutomaticStepper::SelectedModule;
    QCOMPARE(stepper.step(settings, 1), AutomaticStepper::StepResult::Stepped);
    QCOMPARE(stepper.demand(), 450.0);
    QCOMPARE(module->callsOf(QStringLiteral("setAllChannelsVoltageSet(")),
             QStringList{ QStringLiteral("setAllChannelsVoltageSet(0.45)") });
    QCOMPARE(stepper.check(), 0);

    module->calls.clear();
    settings.scope = AutomaticStepper::SelectedChannel;
    QCOMPARE(stepper.step(settings, 2), AutomaticStepper::StepResult::Stepped);
    QCOMPARE(module->calls, QStringList{ QStringLiteral("setChannelVoltageSet(2,0.5)") });
    QCOMPARE(stepper.check(), 0);
    QVERIFY2(log.filter(QStringLiteral("VSet =")).isEmpty(), qPrintable(log.join(QLatin1Char('\n'))));
}

// The log file is read field by field at its semicolons; a group separator
// ("1,270") would be read as a decimal one by half of its readers.
void AutomaticStepperTest::logRecordsCarryNoGroupSeparator()
{
    WindowTestEnvironment environment;
    QVERIFY(environment.isValid());
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Session session;
    TestModule *module = nullptr;
    session.setModuleFactory([&module](VmeController *, quint16) {
        module = new TestModule(QStringLiteral("TXJ01"), 4711, 2, 3000.0f, 0.003f);
        return module;
    });
    session.open();
    QVERIFY(module);
    for (TestModule::Channel &channel : module->channels)
        channel.voltageSet = 1170.0f;
    AutomaticStepper stepper(&session);
    const QString logFile = environment.path() + QStringLiteral("/autologfile.csv");
    stepper.setLogFileName(logFile);
    AutomaticStepper::Settings settings;
    settings.upperLimit = 2000;
    settings.lowerLimit = 1000;
    settings.increment = 100;
    settings.scope = AutomaticStepper::SelectedModule;
    QCOMPARE(stepper.step(settings, 0), AutomaticStepper::StepResult::Stepped);
    for (TestModule::Channel &channel : module->channels)
        channel.voltageSet = 1270.0f;   // the module took the demand (it measures its set value)
    QCOMPARE(stepper.check(), 0);
    QLocale::setDefault(before);

    QFile file(logFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> fields = file.readAll().trimmed().split(';');
    // date;time;demand; then set value, measured value, difference per channel
    QCOMPARE(fields.mid(2), (QList<QByteArray>{ "1270", "1270", "1270", "0", "1270", "1270", "0", "" }));
}

QTEST_GUILESS_MAIN(AutomaticStepperTest)
#include "tst_automaticstepper.moc"
