#include "automaticstepper.h"

#include <QtTest>

// The stepping rules of the automatic control, without modules: the next
// demand and the turn at each limit, when the check comes, and what counts
// as a deviation. The steps on modules are tested on the simulated crate
// (app/tst_measurementtools_sim).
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

QTEST_GUILESS_MAIN(AutomaticStepperTest)
#include "tst_automaticstepper.moc"
