/*
 * Tests the channel bounds dialog without a main window, calling its update slots directly and
 * watching its setChannelControl and setChannelBounds signals with QSignalSpy. The open helper
 * sets the units, picks the channel and supplies nominal values; feedChannel then plays one
 * refresh of a channel's control word and four interlock bounds. The tests check that refreshes
 * emit nothing and that only the shown channel's values are displayed. They also cover how a
 * toggle changes one control bit, how the maxima follow the nominal values, and when a field being
 * edited keeps the operator's value. Widgets are found by their object names.
 */
#include "dialogchannelbounds.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

// The channel bounds dialog on its own. The main window feeds values of
// every channel of the module; only the shown channel's count, and nothing
// the refresh shows turns into a request.
class TestDialogChannelBounds : public QObject
{
    Q_OBJECT

private slots:
    void refreshOfEveryChannelSendsNothing();
    void operatorTogglesChangeOnlyTheirBit();
    void maximaFollowTheShownChannelsNominalValues();
    void fieldsBeingEditedKeepTheOperatorsValue();
    void focusedFieldTakesItsFirstValue();
    void boundsGoOutAsShown();
    void nothingIsWrittenWithoutAChannel();

private:
    // Opens the dialog on a channel of a 3000 V / 3 mA module as the main window does.
    static void open(DialogChannelBounds *dialog, int channel);
    // Plays one module refresh for a channel from a single number. Example: bound 400 gives
    // voltage maximum 400 and minimum 200, and current maximum 0.4 and minimum 0.2.
    static void feedChannel(DialogChannelBounds *dialog, int channel, quint32 control, float bound);
};

namespace {

// Finds a child widget by object name; returns null if no widget of that name and type exists.
template <typename T>
T *child(QWidget *dialog, const char *name)
{
    return dialog->findChild<T *>(QLatin1String(name));
}

} // namespace

// The order matters: units first, then the channel, then nominal values for that same module and
// channel. The second argument to each unit call sets the spin box decimals (1 for volts, 3 for
// mA, as checked later).
void TestDialogChannelBounds::open(DialogChannelBounds *dialog, int channel)
{
    dialog->setVoltageUnit(QStringLiteral("V"), 1);
    dialog->setCurrentUnit(QStringLiteral("mA"), 3);
    dialog->currentChannelChanged(480112, channel);
    dialog->updateChannelVoltageNominal(480112, channel, 3000, QStringLiteral("V"));
    dialog->updateChannelCurrentNominal(480112, channel, 3, QStringLiteral("mA"));
}

void TestDialogChannelBounds::feedChannel(DialogChannelBounds *dialog, int channel, quint32 control, float bound)
{
    dialog->updateChannelControl(480112, channel, control);
    dialog->updateChannelVoltageInterlockMaxSet(480112, channel, bound, QStringLiteral("V"));
    dialog->updateChannelVoltageInterlockMinSet(480112, channel, bound / 2, QStringLiteral("V"));
    dialog->updateChannelCurrentInterlockMaxSet(480112, channel, bound / 1000, QStringLiteral("mA"));
    dialog->updateChannelCurrentInterlockMinSet(480112, channel, bound / 2000, QStringLiteral("mA"));
}

void TestDialogChannelBounds::refreshOfEveryChannelSendsNothing()
{
    DialogChannelBounds dialog;
    open(&dialog, 3);
    QSignalSpy control(&dialog, &DialogChannelBounds::setChannelControl);
    QSignalSpy bounds(&dialog, &DialogChannelBounds::setChannelBounds);

    // Channels switched on, in emergency off, with either bound mode: many ticks of them.
    const quint32 words[] = { 0x0400, 0x0C28, 0x0000, 0x0808, 0x0008, 0x0C00 };
    for (int tick = 0; tick < 3; ++tick)
        for (int channel = 0; channel < 6; ++channel)
            feedChannel(&dialog, channel, words[channel], 100.0f * (channel + 1));

    // Hundreds of updates, yet no signal fires: a refresh never turns into a write request.
    QCOMPARE(control.size(), 0);
    QCOMPARE(bounds.size(), 0);
    // Only channel 3's values are shown.
    QVERIFY(child<QCheckBox>(&dialog, "chkAVBND")->isChecked());
    QVERIFY(!child<QCheckBox>(&dialog, "chkACBND")->isChecked());
    // 400 = 100 × (3 + 1); the current minimum 0.2 is 400 / 2000.
    QCOMPARE(child<QDoubleSpinBox>(&dialog, "spbVoltageIlkMax")->value(), 400.0);
    QCOMPARE(child<QDoubleSpinBox>(&dialog, "spbCurrentIlkMin")->value(), 0.2);
    QVERIFY(child<QDoubleSpinBox>(&dialog, "spbVoltageIlkMin")->isEnabled());
    QVERIFY(!child<QDoubleSpinBox>(&dialog, "spbCurrentIlkMin")->isEnabled());
    // With the asymmetric box checked the label names the maximum field; with it unchecked the
    // label speaks of symmetric bounds.
    QCOMPARE(child<QLabel>(&dialog, "lblVoltageIlkMax")->text(), QStringLiteral("Voltage Interlock Max Set (V)"));
    QCOMPARE(child<QLabel>(&dialog, "lblCurrentIlkMax")->text(), QStringLiteral("Current Bounds (mA)"));
}

void TestDialogChannelBounds::operatorTogglesChangeOnlyTheirBit()
{
    DialogChannelBounds dialog;
    open(&dialog, 2);
    // Fed before the spy is created, so only the clicks below are counted.
    feedChannel(&dialog, 2, 0x0828, 10);    // on request, emergency off and asymmetric voltage bounds
    QSignalSpy control(&dialog, &DialogChannelBounds::setChannelControl);
    auto *voltage = child<QCheckBox>(&dialog, "chkAVBND");
    auto *current = child<QCheckBox>(&dialog, "chkACBND");
    auto *minimum = child<QDoubleSpinBox>(&dialog, "spbVoltageIlkMin");

    QVERIFY(minimum->isEnabled());
    // Unchecking clears bit 0x0800: 0x0828 becomes 0x0028 and the minimum field is disabled.
    voltage->click();
    QVERIFY(!minimum->isEnabled());
    QCOMPARE(child<QLabel>(&dialog, "lblVoltageIlkMax")->text(), QStringLiteral("Voltage Bounds (V)"));
    // The current toggle starts from the word the voltage toggle left and sets 0x0400: 0x0028
    // becomes 0x0428.
    current->click();
    QCOMPARE(control.size(), 2);
    // The signal carries the module, the channel and the new control word.
    QCOMPARE(control.at(0).at(0).toInt(), 480112);
    QCOMPARE(control.at(0).at(1).toInt(), 2);
    QCOMPARE(control.at(0).at(2).value<quint32>(), 0x0028u);
    QCOMPARE(control.at(1).at(2).value<quint32>(), 0x0428u);
}

void TestDialogChannelBounds::maximaFollowTheShownChannelsNominalValues()
{
    DialogChannelBounds dialog;
    auto *voltageMax = child<QDoubleSpinBox>(&dialog, "spbVoltageIlkMax");
    auto *voltageMin = child<QDoubleSpinBox>(&dialog, "spbVoltageIlkMin");
    auto *currentMax = child<QDoubleSpinBox>(&dialog, "spbCurrentIlkMax");

    // Before the nominal values arrive no bound can be taken, not even Qt's default 99.99.
    dialog.currentChannelChanged(1, 0);
    feedChannel(&dialog, 0, 0, 2000);
    // A maximum of 0 keeps the spin box from accepting any value while the nominal value is
    // unknown.
    QCOMPARE(voltageMax->maximum(), 0.0);
    QVERIFY(!child<QPushButton>(&dialog, "btnSetBounds")->isEnabled());

    open(&dialog, 1);
    // Ignored, because channel 0 is not the shown channel 1.
    dialog.updateChannelVoltageNominal(480112, 0, 500, QStringLiteral("V"));   // another channel's nominal
    // The voltage maximum is 1.01 × 3000 = 3030; the minimum is capped at the nominal 3000; the
    // current maximum is 1.01 × 3 = 3.03.
    QCOMPARE(voltageMax->maximum(), 3030.0);
    QCOMPARE(voltageMin->maximum(), 3000.0);
    QCOMPARE(currentMax->maximum(), 3.03);
    feedChannel(&dialog, 1, 0, 3000);
    QCOMPARE(voltageMax->value(), 3000.0);
    QCOMPARE(voltageMax->decimals(), 1);
    QCOMPARE(currentMax->decimals(), 3);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Channel 1 Voltage and Current Bounds"));
    QCOMPARE(child<QLabel>(&dialog, "lblChannel")->text(), QStringLiteral("Voltage and Current Bounds for Channel 1"));
}

void TestDialogChannelBounds::fieldsBeingEditedKeepTheOperatorsValue()
{
    DialogChannelBounds dialog;
    open(&dialog, 4);
    feedChannel(&dialog, 4, 0x0C00, 100);
    auto *voltageMax = child<QDoubleSpinBox>(&dialog, "spbVoltageIlkMax");
    auto *currentMin = child<QDoubleSpinBox>(&dialog, "spbCurrentIlkMin");

    // A value set here counts as an operator edit, so later refreshes leave this field alone.
    voltageMax->setValue(250);              // as typed by the operator
    feedChannel(&dialog, 4, 0x0C00, 100);   // the next module refresh
    QCOMPARE(voltageMax->value(), 250.0);
    // 0.05 = 100 / 2000 from feedChannel.
    QCOMPARE(currentMin->value(), 0.05);    // fields not touched follow the module

    QSignalSpy bounds(&dialog, &DialogChannelBounds::setChannelBounds);
    child<QPushButton>(&dialog, "btnSetBounds")->click();
    QCOMPARE(bounds.size(), 1);
    // The third argument is the voltage maximum, and it carries the operator's 250.
    QCOMPARE(bounds.at(0).at(2).toFloat(), 250.0f);
    // Clicking Set ends the edit, so this refresh overwrites the field again.
    feedChannel(&dialog, 4, 0x0C00, 260);   // after the write the field shows the module again
    QCOMPARE(voltageMax->value(), 260.0);

    // A new channel drops the edit.
    voltageMax->setValue(7);
    // Changing to another channel discards the pending edit of 7.
    open(&dialog, 5);
    feedChannel(&dialog, 5, 0, 80);
    QCOMPARE(voltageMax->value(), 80.0);
}

// The dialog opens with the focus in a field; the first reading still fills
// it (or Set would never be offered), later readings leave it to the operator.
void TestDialogChannelBounds::focusedFieldTakesItsFirstValue()
{
    DialogChannelBounds dialog;
    // The window must be shown and active, or the field could not actually hold the focus.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto *voltageMax = child<QDoubleSpinBox>(&dialog, "spbVoltageIlkMax");
    voltageMax->setFocus();
    QTRY_VERIFY(voltageMax->hasFocus());

    open(&dialog, 4);
    feedChannel(&dialog, 4, 0x0C00, 100);
    // The focused field still takes the first reading, which enables the Set button.
    QCOMPARE(voltageMax->value(), 100.0);
    QVERIFY(child<QPushButton>(&dialog, "btnSetBounds")->isEnabled());
    feedChannel(&dialog, 4, 0x0C00, 120);
    // Once filled, the focused field keeps 100 while the unfocused minimum follows the new
    // reading: 120 / 2 = 60.
    QCOMPARE(voltageMax->value(), 100.0);
    QCOMPARE(child<QDoubleSpinBox>(&dialog, "spbVoltageIlkMin")->value(), 60.0);
}

void TestDialogChannelBounds::boundsGoOutAsShown()
{
    DialogChannelBounds dialog;
    open(&dialog, 3);
    // Word 0x0400: symmetric voltage bounds and asymmetric current bounds. Bound 0 starts every
    // field at zero.
    feedChannel(&dialog, 3, 0x0400, 0);
    child<QDoubleSpinBox>(&dialog, "spbVoltageIlkMax")->setValue(50);
    // This minimum field is disabled, since 0x0800 is clear, but a value set in code still reaches
    // the signal.
    child<QDoubleSpinBox>(&dialog, "spbVoltageIlkMin")->setValue(20);
    child<QDoubleSpinBox>(&dialog, "spbCurrentIlkMax")->setValue(0.5);
    child<QDoubleSpinBox>(&dialog, "spbCurrentIlkMin")->setValue(0.1);
    // The spin box maximum of 3030 caps the value.
    child<QDoubleSpinBox>(&dialog, "spbVoltageIlkMax")->setValue(5000);    // clamped to 1.01 x nominal

    QSignalSpy bounds(&dialog, &DialogChannelBounds::setChannelBounds);
    child<QPushButton>(&dialog, "btnSetBounds")->click();
    QCOMPARE(bounds.size(), 1);
    const QList<QVariant> arguments = bounds.at(0);
    // Arguments in order: channel, asymmetric-voltage flag, voltage maximum and minimum,
    // asymmetric-current flag, current maximum and minimum.
    QCOMPARE(arguments.at(0).toInt(), 3);
    QCOMPARE(arguments.at(1).toBool(), false);
    QCOMPARE(arguments.at(2).toFloat(), 3030.0f);
    QCOMPARE(arguments.at(3).toFloat(), 20.0f);
    QCOMPARE(arguments.at(4).toBool(), true);
    QCOMPARE(arguments.at(5).toFloat(), 0.5f);
    QCOMPARE(arguments.at(6).toFloat(), 0.1f);
}

void TestDialogChannelBounds::nothingIsWrittenWithoutAChannel()
{
    DialogChannelBounds dialog;
    QSignalSpy control(&dialog, &DialogChannelBounds::setChannelControl);
    QSignalSpy bounds(&dialog, &DialogChannelBounds::setChannelBounds);
    // Both boxes start unchecked, so both minimum fields start disabled.
    QVERIFY(!child<QDoubleSpinBox>(&dialog, "spbVoltageIlkMin")->isEnabled());
    QVERIFY(!child<QDoubleSpinBox>(&dialog, "spbCurrentIlkMin")->isEnabled());

    // Channel -1 means no channel is shown.
    open(&dialog, -1);
    feedChannel(&dialog, -1, 0x0800, 10);
    // Clicking a disabled check box does nothing in Qt, so no control word can be emitted.
    for (const char *name : { "chkAVBND", "chkACBND" }) {
        QVERIFY2(!child<QCheckBox>(&dialog, name)->isEnabled(), name);
        child<QCheckBox>(&dialog, name)->click();
    }
    QVERIFY(!child<QPushButton>(&dialog, "btnSetBounds")->isEnabled());
    // A click on the disabled Set button has no effect either, so no signal fires.
    child<QPushButton>(&dialog, "btnSetBounds")->click();
    QCOMPARE(control.size() + bounds.size(), 0);
}

QTEST_MAIN(TestDialogChannelBounds)
#include "tst_dialogchannelbounds.moc"
