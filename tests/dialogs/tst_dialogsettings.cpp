/*
 * Checks DialogSettings, which stores display units and precisions for one of three scopes: all
 * modules, one firmware type or one serial number. User-scope INI settings are redirected into a
 * temporary folder once, and that store is emptied before each slot, so childGroups() shows only
 * what that slot's dialog wrote. Values go in through setters or button clicks and come out
 * through the dialog's getters or, after accept(), from the settings store.
 */
#include "dialogsettings.h"
#include "resolution.h"

#include <QComboBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

class TestDialogSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void formFollowsTheChoice();
    void savedAtTheChosenScope_data();
    void savedAtTheChosenScope();
    void cancelStoresNothing();

private:
    // Opens the same INI file the dialog writes to; it lies in the temporary folder only after
    // initTestCase has set the path.
    static QSettings store()
    {
        return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Orvotronik"),
                         QStringLiteral("resolution"));
    }
    // Lives as long as the test object, so the redirected folder exists for all slots.
    QTemporaryDir m_folder;
};

void TestDialogSettings::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // Must run before any user-scope QSettings is created, or the user's real settings would be
    // read and cleared.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_folder.path());
}

void TestDialogSettings::init()
{
    QSettings settings = store();
    settings.clear();
    // Writes the empty state to disk before the dialog opens its own QSettings.
    settings.sync();
}

void TestDialogSettings::formFollowsTheChoice()
{
    DialogSettings dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Resolution Settings"));
    dialog.setFirmwareName(QStringLiteral("TXJ02"));
    dialog.setSerialNumber(490031);
    QCOMPARE(dialog.findChild<QRadioButton *>(QStringLiteral("modulesWithFirmwareName"))->text(),
             QStringLiteral("All modules of type TXJ02"));
    QCOMPARE(dialog.findChild<QRadioButton *>(QStringLiteral("moduleWithSerialNumber"))->text(),
             QStringLiteral("Selected module (serial number 490031)"));

    const QStringList groups = { "grpVoltageFormat", "grpCurrentFormat", "grpModuleSettings" };
    // Controller units disable all three groups; choosing userSettings enables them and turns the
    // flag off.
    dialog.setUseControllerUnits(true);
    for (const QString &name : groups)
        QVERIFY(!dialog.findChild<QGroupBox *>(name)->isEnabled());
    dialog.findChild<QRadioButton *>(QStringLiteral("userSettings"))->click();
    for (const QString &name : groups)
        QVERIFY(dialog.findChild<QGroupBox *>(name)->isEnabled());
    QVERIFY(!dialog.useControllerUnits());

    // The module's units come back as the module names them.
    dialog.setVoltageUnit(QStringLiteral("kV"));
    dialog.setCurrentUnit(QString(QChar(0x00B5)) + QLatin1Char('A'));
    QCOMPARE(dialog.voltageUnit(), QStringLiteral("kV"));
    QCOMPARE(dialog.currentUnit(), QString(QChar(0x00B5)) + QLatin1Char('A'));
    // The ASCII "uA" is accepted and shown in its micro-sign form, one of the four combo entries.
    dialog.setCurrentUnit(QStringLiteral("uA"));
    QCOMPARE(dialog.currentUnit(), QString(QChar(0x00B5)) + QLatin1Char('A'));
    QCOMPARE(dialog.findChild<QComboBox *>(QStringLiteral("currentUnit"))->count(), 4);
    QCOMPARE(dialog.findChild<QSpinBox *>(QStringLiteral("voltagePrecision"))->maximum(), 9);
    QCOMPARE(dialog.findChild<QSpinBox *>(QStringLiteral("currentPrecision"))->minimum(), 0);
}

void TestDialogSettings::savedAtTheChosenScope_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("group");
    QTest::addColumn<int>("scope");
    // Scope 0 writes to "default", scope 1 to a group named after the firmware, and scope 2 to one
    // named after the serial number.
    QTest::newRow("all") << "allModules" << "default" << 0;
    QTest::newRow("type") << "modulesWithFirmwareName" << "TXJ01" << 1;
    QTest::newRow("module") << "moduleWithSerialNumber" << "480112" << 2;
}

void TestDialogSettings::savedAtTheChosenScope()
{
    QFETCH(QString, button);
    QFETCH(QString, group);
    QFETCH(int, scope);

    DialogSettings dialog;
    dialog.setFirmwareName(QStringLiteral("TXJ01"));
    dialog.setSerialNumber(480112);
    dialog.setUseControllerUnits(false);
    dialog.setVoltageUnit(QStringLiteral("kV"));
    dialog.setVoltagePrecision(3);
    dialog.setCurrentUnit(QString(QChar(0x00B5)) + QLatin1Char('A'));
    dialog.setCurrentPrecision(1);
    dialog.findChild<QRadioButton *>(button)->click();
    QCOMPARE(dialog.scope(), scope);
    // Only accept() writes the store; the button clicked before it decides the group.
    dialog.accept();
    QVERIFY(dialog.saved());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    QSettings settings = store();
    // Exactly one group exists, so nothing was written for the other scopes.
    QCOMPARE(settings.childGroups(), QStringList { group });
    settings.beginGroup(group);
    QCOMPARE(settings.value("useControllerUnits").toInt(), 0);
    QCOMPARE(settings.value("voltageUnit").toString(), QStringLiteral("kV"));
    QCOMPARE(settings.value("voltagePrecision").toInt(), 3);
    // The micro-sign unit is stored in its ASCII spelling "uA".
    QCOMPARE(settings.value("currentUnit").toString(), QStringLiteral("uA"));
    QCOMPARE(settings.value("currentPrecision").toInt(), 1);
}

void TestDialogSettings::cancelStoresNothing()
{
    DialogSettings dialog;
    dialog.setSerialNumber(1);
    // Rejecting leaves saved() false and the store empty.
    dialog.reject();
    QVERIFY(!dialog.saved());
    QVERIFY(store().childGroups().isEmpty());
}

QTEST_MAIN(TestDialogSettings)
#include "tst_dialogsettings.moc"
