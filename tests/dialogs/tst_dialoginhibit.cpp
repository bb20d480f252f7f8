/*
 * Checks the external inhibit dialog's description text for one channel or for any channel. It
 * also checks that each radio button maps to one supervision action both ways: setAction checks
 * the button, and clicking the button makes action() return that action.
 */
#include "dialoginhibit.h"

#include <QLabel>
#include <QRadioButton>
#include <QtTest>

class TestDialogInhibit : public QObject
{
    Q_OBJECT

private slots:
    void texts();
    void buttonsMapToActions_data();
    void buttonsMapToActions();
};

void TestDialogInhibit::texts()
{
    DialogInhibit dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("External Inhibit Settings"));
    auto *description = dialog.findChild<QLabel *>(QStringLiteral("description"));
    QVERIFY(description);
    dialog.setChannel(3);
    QCOMPARE(description->text(),
             QStringLiteral("When an External Inhibit on channel 3 occurs, perform the following action."));
    // -1 stands for any channel and is kept as the channel, while 0 is an ordinary channel number.
    dialog.setChannel(-1);
    QCOMPARE(dialog.channel(), -1);
    QCOMPARE(description->text(),
             QStringLiteral("When an External Inhibit on any channel occurs, perform the following action."));
    dialog.setChannel(0);
    QCOMPARE(description->text(),
             QStringLiteral("When an External Inhibit on channel 0 occurs, perform the following action."));
}

void TestDialogInhibit::buttonsMapToActions_data()
{
    // The columns are object name, label with its mnemonic ampersand, and the integer value of the
    // BaseModule::OutputSupervisionAction.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("action");
    QTest::newRow("ignore") << "ignoreFailure" << "&Ignore the External Inhibit" << 0;
    QTest::newRow("ramp") << "rampDownChannel" << "&Ramp down this channel" << 1;
    QTest::newRow("channel") << "shutDownChannel" << "&Shut down this channel (without ramp)" << 2;
    QTest::newRow("module") << "shutDownModule" << "Shut down the whole &module (without ramp)" << 3;
}

void TestDialogInhibit::buttonsMapToActions()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(int, action);

    DialogInhibit dialog;
    auto *button = dialog.findChild<QRadioButton *>(name);
    QVERIFY(button);
    QCOMPARE(button->text(), text);

    // Preselection from the module's action, read back after the operator's click.
    dialog.setAction(BaseModule::OutputSupervisionAction(action));
    QVERIFY(button->isChecked());
    QCOMPARE(int(dialog.action()), action);

    dialog.setAction(BaseModule::OutputSupervisionAction(9));   // unknown values select "ignore"
    QCOMPARE(int(dialog.action()), 0);
    // In the ignore row the fallback has already checked this button. A click on a checked
    // exclusive radio button keeps it checked, so action() stays 0.
    button->click();
    QCOMPARE(int(dialog.action()), action);
}

QTEST_MAIN(TestDialogInhibit)
#include "tst_dialoginhibit.moc"
