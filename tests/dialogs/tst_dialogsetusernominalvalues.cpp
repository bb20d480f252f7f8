/*
 * Fills DialogSetUserNominalValues with a maximum, a value, a number of decimals and a unit for
 * each quantity, reads them back through the getters, and checks that the spin boxes, found by
 * object name, bound what the operator types.
 */
#include "dialogsetusernominalvalues.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QtTest>

class TestDialogSetUserNominalValues : public QObject
{
    Q_OBJECT

private slots:
    void fillAndReadBack();
};

void TestDialogSetUserNominalValues::fillAndReadBack()
{
    DialogSetUserNominalValues dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Set User Nominal Values"));
    const QList<QLabel *> labels = dialog.findChildren<QLabel *>();
    const auto hasText = [&labels](const QString &text) {
        // Matches whole label texts only, so each string must equal a label's text exactly.
        return std::any_of(labels.cbegin(), labels.cend(), [&text](QLabel *l) { return l->text() == text; });
    };
    QVERIFY(hasText(QStringLiteral("Enter new values for voltage nominal and current nominal.\n\n"
                                   "This is only possible if the module is in Mode STOP.")));
    QVERIFY(hasText(QStringLiteral("User Voltage Nominal:")));
    QVERIFY(hasText(QStringLiteral("User Current Nominal:")));

    auto *voltage = dialog.findChild<QDoubleSpinBox *>(QStringLiteral("userVoltageNominal"));
    auto *current = dialog.findChild<QDoubleSpinBox *>(QStringLiteral("userCurrentNominal"));
    auto *voltageUnit = dialog.findChild<QLabel *>(QStringLiteral("voltageUnit"));
    auto *currentUnit = dialog.findChild<QLabel *>(QStringLiteral("currentUnit"));
    // Each pointer is null if its object name is missing, which stops the slot here.
    QVERIFY(voltage && current && voltageUnit && currentUnit);

    // A value with more decimals than the spin box had before is kept.
    dialog.setVoltageNominal(4000.0, 3500.25, 2, QStringLiteral("V"));
    dialog.setCurrentNominal(3.0, 2.125, 3, QStringLiteral("mA"));
    QCOMPARE(dialog.voltageNominal(), 3500.25);
    QCOMPARE(dialog.voltageMaximum(), 4000.0);
    // The third argument of each setter sets the decimals the spin box shows.
    QCOMPARE(voltage->decimals(), 2);
    QCOMPARE(voltageUnit->text(), QStringLiteral("V"));
    QCOMPARE(dialog.currentNominal(), 2.125);
    QCOMPARE(dialog.currentMaximum(), 3.0);
    QCOMPARE(currentUnit->text(), QStringLiteral("mA"));

    // The hardware nominal caps what the operator can enter.
    voltage->setValue(5000.0);
    // The spin box clamps 5000 to the 4000 maximum, and below it -1 to the 0 minimum.
    QCOMPARE(dialog.voltageNominal(), 4000.0);
    current->setValue(-1.0);
    QCOMPARE(dialog.currentNominal(), 0.0);
}

QTEST_MAIN(TestDialogSetUserNominalValues)
#include "tst_dialogsetusernominalvalues.moc"
