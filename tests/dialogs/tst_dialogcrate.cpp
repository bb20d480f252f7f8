/*
 * Tests DialogCrate through its per-crate update slots, its buttons and its signals. The first
 * crate reported becomes the current one, and only that crate's values fill the read-only fields,
 * while every crate number appears in the list. Prompts go to a ScriptedPrompts object bound
 * through setPrompts, so the fan-speed test can script answers and inspect what was asked. Each
 * button is checked both with and without a current crate.
 */
#include "dialogcrate.h"
#include "scriptedprompts.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

class TestDialogCrate : public QObject
{
    Q_OBJECT

private slots:
    void cratesAreListedInOrder();
    void onlyTheCurrentCrateIsShown();
    void supplyColours_data();
    void supplyColours();
    void powerButton();
    void fanSpeedPrompt_data();
    void fanSpeedPrompt();
    void buttonsDoNothingWithoutCrate();
};

// Binds the scripted getInt (eight arguments) and warning (three arguments) in place of real
// message boxes; the bound prompts object must remain valid for as long as the dialog may ask.
static void usePrompts(DialogCrate &dialog, ScriptedPrompts &prompts)
{
    using namespace std::placeholders;
    dialog.setPrompts(std::bind(&ScriptedPrompts::getInt, &prompts, _1, _2, _3, _4, _5, _6, _7, _8),
                      std::bind(&ScriptedPrompts::warning, &prompts, _1, _2, _3));
}

static QLineEdit *field(DialogCrate &dialog, const char *name)
{
    return dialog.findChild<QLineEdit *>(QLatin1String(name));
}

// Reads the list texts in their shown order; it assumes the crateList widget exists.
static QStringList listed(DialogCrate &dialog)
{
    QStringList numbers;
    auto *list = dialog.findChild<QListWidget *>(QStringLiteral("crateList"));
    for (int row = 0; row < list->count(); ++row)
        numbers << list->item(row)->text();
    return numbers;
}

void TestDialogCrate::cratesAreListedInOrder()
{
    DialogCrate dialog;
    // Crate 0 is never listed, the repeated 5 appears once, and the order is numeric, so 12
    // follows 7; the first crate reported, 7, becomes current.
    for (int crate : { 7, 3, 5, 0, 5, 12 })
        dialog.updateStatus(crate, 1);
    QCOMPARE(listed(dialog), QStringList({ "3", "5", "7", "12" }));
    QCOMPARE(dialog.currentCrate(), 7);
    // Clearing the list also resets the current crate to 0.
    dialog.clearCrateList();
    QCOMPARE(listed(dialog), QStringList());
    QCOMPARE(dialog.currentCrate(), 0);
}

void TestDialogCrate::onlyTheCurrentCrateIsShown()
{
    DialogCrate dialog;
    dialog.updateFirmwareRelease(7, QStringLiteral("3.1.2"));
    dialog.updateFirmwareRelease(3, QStringLiteral("3.0.9"));
    dialog.updateSupply5V(7, 5.05f);
    // Crate 3's values never appear, because crate 7 was reported first and remains current.
    dialog.updateSupply5V(3, 4.1f);
    dialog.updateSupply24V(7, 24.2f);
    dialog.updateBattery24V(7, 24.4f);
    dialog.updateTemperatureBackPlane(7, 28.5f);
    dialog.updateTemperaturePowerSupply(7, 1.0f / 3.0f);
    dialog.updateCrateFanSpeed(7, 2400);
    dialog.updateStatus(7, 3);
    dialog.updateStatus(3, 2);
    QCOMPARE(field(dialog, "txtFirmware")->text(), QStringLiteral("3.1.2"));
    QCOMPARE(field(dialog, "txtSupply5")->text(), QStringLiteral("5.05"));
    QCOMPARE(field(dialog, "txtSupply24")->text(), QStringLiteral("24.2"));
    QCOMPARE(field(dialog, "txtBattery24")->text(), QStringLiteral("24.4"));
    QCOMPARE(field(dialog, "txtTempBackPlane")->text(), QStringLiteral("28.5"));
    // One third is shown as 0.333333, six significant digits.
    QCOMPARE(field(dialog, "txtTempPowerSupply")->text(), QStringLiteral("0.333333"));
    QCOMPARE(field(dialog, "txtFan1")->text(), QStringLiteral("2400"));
    // The second fan field stays empty when only one speed is reported.
    QCOMPARE(field(dialog, "txtFan2")->text(), QString());
    QCOMPARE(field(dialog, "txtStatus")->text(), QStringLiteral("3"));
    QVERIFY(field(dialog, "txtSupply5")->isReadOnly());
}

void TestDialogCrate::supplyColours_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<float>("supply5");
    QTest::addColumn<float>("supply24");
    QTest::addColumn<bool>("red5");
    QTest::addColumn<bool>("red24");
    QTest::newRow("off, rails gone") << false << 0.4f << 2.0f << false << false;
    // Off with 0.6 V and 2.1 V still present turns both fields red, while 0.4 V and 2.0 V do not.
    QTest::newRow("off, rails still up") << false << 0.6f << 2.1f << true << true;
    QTest::newRow("on") << true << 5.0f << 24.0f << false << false;
}

void TestDialogCrate::supplyColours()
{
    QFETCH(bool, on);
    QFETCH(float, supply5);
    QFETCH(float, supply24);
    QFETCH(bool, red5);
    QFETCH(bool, red24);
    DialogCrate dialog;
    // Crate 4 becomes current through its first update, which here is its power state.
    dialog.updatePowerOn(4, on);
    dialog.updateSupply5V(4, supply5);
    dialog.updateSupply24V(4, supply24);
    // All three palette groups are checked, so the colour holds even when the window is inactive
    // or the field is disabled.
    for (auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        QCOMPARE(field(dialog, "txtSupply5")->palette().color(group, QPalette::Base),
                 QColor(red5 ? Qt::red : Qt::white));
        QCOMPARE(field(dialog, "txtSupply24")->palette().color(group, QPalette::Base),
                 QColor(red24 ? Qt::red : Qt::white));
    }
}

void TestDialogCrate::powerButton()
{
    DialogCrate dialog;
    auto *button = dialog.findChild<QPushButton *>(QStringLiteral("btnPowerOn"));
    QSignalSpy requests(&dialog, &DialogCrate::setPowerOn);
    // With no crate the button offers switching on.
    QCOMPARE(button->text(), QStringLiteral("&On"));
    dialog.updatePowerOn(5, true);
    dialog.updatePowerOn(3, false);      // another crate, not current: only listed
    QCOMPARE(button->text(), QStringLiteral("O&ff"));
    // Each click requests the opposite state for the current crate, and the button text flips
    // without waiting for a report back.
    button->click();
    QCOMPARE(button->text(), QStringLiteral("&On"));
    button->click();
    QCOMPARE(button->text(), QStringLiteral("O&ff"));
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0), QVariantList({ 5, false }));
    QCOMPARE(requests.at(1), QVariantList({ 5, true }));
}

void TestDialogCrate::fanSpeedPrompt_data()
{
    QTest::addColumn<QVariant>("answer");
    // The warned column says whether a warning prompt must follow the speed prompt.
    QTest::addColumn<int>("sent");    // -1: nothing sent
    QTest::addColumn<bool>("warned");
    QTest::newRow("stop") << QVariant(0) << 0 << false;
    QTest::newRow("lowest running") << QVariant(1200) << 1200 << false;
    // 1100 falls in the forbidden range 1...1199, so it draws a warning and nothing is sent.
    QTest::newRow("not allowed") << QVariant(1100) << -1 << true;
    // An invalid QVariant scripts a cancelled prompt.
    QTest::newRow("cancelled") << QVariant() << -1 << false;
}

void TestDialogCrate::fanSpeedPrompt()
{
    QFETCH(QVariant, answer);
    QFETCH(int, sent);
    QFETCH(bool, warned);
    ScriptedPrompts prompts;
    if (answer.isValid())
        prompts.answerValue(answer);
    else
        prompts.answerCancel();
    DialogCrate dialog;
    usePrompts(dialog, prompts);
    auto *button = dialog.findChild<QPushButton *>(QStringLiteral("setFanSpeed"));
    QVERIFY(!button->isEnabled());        // until the access code is given
    // Enabled by hand here, since the access code is not part of this test.
    button->setEnabled(true);
    // Makes crate 9 current; its reported 2400 RPM becomes the prompt's starting value.
    dialog.updateCrateFanSpeed(9, 2400);
    QSignalSpy requests(&dialog, &DialogCrate::setFanSpeed);
    button->click();

    // value(0) gives a default Prompt when nothing was asked, so the checks fail rather than
    // crash.
    const Prompt asked = prompts.asked().value(0);
    QCOMPARE(asked.kind, Prompt::Int);
    QCOMPARE(asked.title, QStringLiteral("orvo VME Control"));
    QCOMPARE(asked.text, QStringLiteral("Input a new fan rotation speed (0...3200 RPM):\n\n"
                                        "Note: the values 1...1199 are not allowed."));
    QCOMPARE(asked.value, QVariant(2400));
    QCOMPARE(asked.minimum, 0.0);
    QCOMPARE(asked.maximum, 3200.0);
    QCOMPARE(asked.step, 100);
    QCOMPARE(prompts.asked().size(), warned ? 2 : 1);
    if (warned)
        QCOMPARE(prompts.last().kind, Prompt::Warning);
    QCOMPARE(requests.size(), sent < 0 ? 0 : 1);
    if (sent >= 0)
        QCOMPARE(requests.at(0), QVariantList({ 9, sent }));
}

void TestDialogCrate::buttonsDoNothingWithoutCrate()
{
    ScriptedPrompts prompts;
    DialogCrate dialog;
    usePrompts(dialog, prompts);
    QSignalSpy power(&dialog, &DialogCrate::setPowerOn);
    QSignalSpy fan(&dialog, &DialogCrate::setFanSpeed);
    dialog.findChild<QPushButton *>(QStringLiteral("btnPowerOn"))->click();
    auto *fanButton = dialog.findChild<QPushButton *>(QStringLiteral("setFanSpeed"));
    fanButton->setEnabled(true);
    fanButton->click();
    QCOMPARE(power.size(), 0);
    QCOMPARE(fan.size(), 0);
    QCOMPARE(prompts.asked().size(), 0);
    // With no current crate, powerOn stays false and neither button asks anything or sends a
    // signal.
    QVERIFY(!dialog.powerOn());
}

QTEST_MAIN(TestDialogCrate)
#include "tst_dialogcrate.moc"
