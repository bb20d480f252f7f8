#include "dialogsuppliestemplimits.h"

#include <QLCDNumber>
#include <QLabel>
#include <QtTest>

class TestDialogSuppliesTempLimits : public QObject
{
    Q_OBJECT

private slots:
    void valuesReachTheirDisplays();
    void otherModulesAreDropped();
};

namespace {
double shown(const QDialog &dialog, const char *name)
{
    auto *lcd = dialog.findChild<QLCDNumber *>(QLatin1String(name));
    if (!lcd)
        qFatal("missing %s", name);
    return lcd->value();
}
}

void TestDialogSuppliesTempLimits::valuesReachTheirDisplays()
{
    DialogSuppliesTempLimits dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Supplies, Temperature and Limits"));
    dialog.setSerialNumber(480112);
    dialog.updateModuleSupplyP5(480112, 5.02f);
    dialog.updateModuleSupplyP12(480112, 12.05f);
    dialog.updateModuleSupplyN12(480112, -11.97f);
    dialog.updateModuleVoltageHardwareLimit(480112, 100.0f);
    dialog.updateModuleCurrentHardwareLimit(480112, 55.5f);
    dialog.updateModuleTemperature(480112, 1, 31.5f);
    dialog.updateModuleTemperature(480112, 2, 32.25f);
    dialog.updateModuleTemperature(480112, 3, 33.0f);
    dialog.updateModuleTemperature(480112, 0, 30.0f);
    QCOMPARE(shown(dialog, "lcdP5"), 5.02);
    QCOMPARE(shown(dialog, "lcdP12"), 12.05);
    QCOMPARE(shown(dialog, "lcdN12"), -11.97);
    QCOMPARE(shown(dialog, "lcdVmax"), 100.0);
    QCOMPARE(shown(dialog, "lcdImax"), 55.5);
    QCOMPARE(shown(dialog, "lcdTemp1"), 31.5);
    QCOMPARE(shown(dialog, "lcdTemp2"), 32.25);
    QCOMPARE(shown(dialog, "lcdTemp3"), 33.0);
    QCOMPARE(shown(dialog, "lcdTemp0"), 30.0);
    // Any index but 1 to 3 is the main temperature.
    dialog.updateModuleTemperature(480112, 7, 40.0f);
    QCOMPARE(shown(dialog, "lcdTemp0"), 40.0);
    dialog.updateModuleTemperature(480112, -1, 41.0f);
    QCOMPARE(shown(dialog, "lcdTemp0"), 41.0);

    // Every display is wide enough for the widest value it shows.
    for (QLCDNumber *lcd : dialog.findChildren<QLCDNumber *>()) {
        lcd->display(QStringLiteral("-100.00"));
        QVERIFY2(!lcd->checkOverflow(-100.00), qPrintable(lcd->objectName()));
    }
}

// While the overview is open, every module's temperature arrives through the
// same signal; only the current module's reach the displays, and a new
// current module starts blank rather than showing the old one's values.
void TestDialogSuppliesTempLimits::otherModulesAreDropped()
{
    DialogSuppliesTempLimits dialog;
    dialog.setSerialNumber(480112);
    dialog.updateModuleTemperature(480112, 0, 31.5f);
    dialog.updateModuleTemperature(490031, 0, 45.0f);
    dialog.updateModuleSupplyP5(490031, 4.0f);
    QCOMPARE(shown(dialog, "lcdTemp0"), 31.5);
    QCOMPARE(shown(dialog, "lcdP5"), 0.0);

    dialog.setSerialNumber(490031);
    QCOMPARE(shown(dialog, "lcdTemp0"), 0.0);
    dialog.updateModuleTemperature(490031, 0, 45.0f);
    QCOMPARE(shown(dialog, "lcdTemp0"), 45.0);
}

QTEST_MAIN(TestDialogSuppliesTempLimits)
#include "tst_dialogsuppliestemplimits.moc"
