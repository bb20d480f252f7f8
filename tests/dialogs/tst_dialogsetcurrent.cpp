/*
 * Checks DialogSetCurrent, the form for a current trip value, its delay and the action taken on
 * tripping. A fresh dialog is built before each slot and deleted after it, and the default locale
 * is reset to C first so that numbers in the prompt format predictably. Setters are called
 * directly and the widgets, found by object name, are read back, so the prompt and note must
 * follow every setter, not only the last one. The two action tables cover both directions: from
 * the widgets to BaseModule::OutputSupervisionAction, and back.
 */
#include "dialogsetcurrent.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QtTest>

class TestDialogSetCurrent : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void formDefaults();
    void promptFollowsEverySetter();
    void promptUsesLocale();
    void actionRead_data();
    void actionRead();
    void actionWritten_data();
    void actionWritten();
    void delayedTripAvailability();

private:
    // Aborts the whole run with qFatal when a widget is missing, so the checks never dereference
    // null.
    template<typename T>
    T *widget(const char *name) const
    {
        T *child = m_dialog->findChild<T *>(QLatin1String(name));
        if (!child)
            qFatal("missing widget %s", name);
        return child;
    }
    QString text() const { return widget<QLabel>("labelText")->text(); }
    QString note() const { return widget<QLabel>("labelNote")->text(); }

    // Owned here: created in init and deleted in cleanup around every slot.
    DialogSetCurrent *m_dialog = nullptr;
};

void TestDialogSetCurrent::init()
{
    // Undoes the German locale that promptUsesLocale sets, so later slots expect 3 or 0.25 rather
    // than a decimal comma.
    QLocale::setDefault(QLocale::c());
    m_dialog = new DialogSetCurrent;
}

void TestDialogSetCurrent::cleanup()
{
    delete m_dialog;
    m_dialog = nullptr;
}

void TestDialogSetCurrent::formDefaults()
{
    QCOMPARE(m_dialog->windowTitle(), QStringLiteral("Set Current Trip"));
    QCOMPARE(widget<QDoubleSpinBox>("sbValue")->decimals(), 6);
    auto *delay = widget<QSpinBox>("sbDelay");
    QCOMPARE(delay->minimum(), 0);
    QCOMPARE(delay->maximum(), 4095);
    QCOMPARE(delay->singleStep(), 100);
    QCOMPARE(widget<QCheckBox>("chkDelayedTrip")->text(),
             QStringLiteral("Turn the channel off when reaching this current."));
    QCOMPARE(widget<QGroupBox>("grpDelayedTrip")->title(), QStringLiteral("Channel configuration"));
    QCOMPARE(widget<QRadioButton>("chkRampDown")->text(), QStringLiteral("Turn channel off with ramp"));
    QCOMPARE(widget<QRadioButton>("chkShutDown")->text(), QStringLiteral("Turn channel off without ramp"));

    // The value is rounded to the decimals set; one above the maximum (or
    // below zero) stays as given, for the window to refuse, not cut to fit.
    m_dialog->setMaximum(2.5);
    m_dialog->setDecimals(3);
    m_dialog->setValue(1.23456);
    // 1.23456 rounded to 3 decimals gives 1.235.
    QCOMPARE(m_dialog->value(), 1.235);
    m_dialog->setValue(9.0);
    // 9.0 is above the 2.5 maximum, yet it is read back unchanged.
    QCOMPARE(m_dialog->value(), 9.0);
    m_dialog->setValue(-1.0);
    QCOMPARE(m_dialog->value(), -1.0);
    m_dialog->setDelay(-1);   // "no delayed trip programmed" reads as -1
    // A negative delay is stored as 0, the spin box minimum.
    QCOMPARE(m_dialog->delay(), 0);
}

void TestDialogSetCurrent::promptFollowsEverySetter()
{
    m_dialog->setUnit(QStringLiteral("mA"));
    m_dialog->setMaximum(3.0);
    m_dialog->setChannel(5);
    QCOMPARE(text(), QStringLiteral("Input a Set current (0...3 mA) for channel 5:"));
    QCOMPARE(widget<QLabel>("lblUnit")->text(), QStringLiteral("mA"));

    // A limit below the maximum only shows a note for all channels.
    m_dialog->setLimit(1.5);
    // With a single channel selected no note appears, even though the 1.5 limit is below the
    // maximum of 3.
    QCOMPARE(note(), QString());
    m_dialog->setChannel(-1);
    QCOMPARE(text(), QStringLiteral("Input a Set current (0...3 mA) for all channels:"));
    QCOMPARE(note(), QStringLiteral("Note: some channels will only allow 1.5 mA."));

    m_dialog->setUnit(QStringLiteral("µA"));
    QCOMPARE(text(), QStringLiteral("Input a Set current (0...3 µA) for all channels:"));
    QCOMPARE(note(), QStringLiteral("Note: some channels will only allow 1.5 µA."));

    // Lowering the maximum to 0.25, under the 1.5 limit, removes the note; the note shows only
    // while the limit is below the maximum.
    m_dialog->setMaximum(0.25);
    QCOMPARE(text(), QStringLiteral("Input a Set current (0...0.25 µA) for all channels:"));
    QCOMPARE(note(), QString());   // maximum no longer exceeds the limit

    // A limit equal to the maximum gives no note, while 0.125, below 0.25, brings the note back.
    m_dialog->setLimit(0.25);
    QCOMPARE(note(), QString());
    m_dialog->setLimit(0.125);
    QCOMPARE(note(), QStringLiteral("Note: some channels will only allow 0.125 µA."));

    // Any channel index of 0 or more counts as a single channel, so the note goes away again.
    m_dialog->setChannel(0);
    QCOMPARE(text(), QStringLiteral("Input a Set current (0...0.25 µA) for channel 0:"));
    QCOMPARE(note(), QString());
}

void TestDialogSetCurrent::promptUsesLocale()
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    m_dialog->setUnit(QStringLiteral("mA"));
    m_dialog->setChannel(-1);
    // German grouping and the decimal comma turn 1500.5 into 1.500,5 and 0.75 into 0,75.
    m_dialog->setMaximum(1500.5);
    m_dialog->setLimit(0.75);
    QCOMPARE(text(), QStringLiteral("Input a Set current (0...1.500,5 mA) for all channels:"));
    QCOMPARE(note(), QStringLiteral("Note: some channels will only allow 0,75 mA."));
}

void TestDialogSetCurrent::actionRead_data()
{
    QTest::addColumn<bool>("delayed");
    QTest::addColumn<bool>("rampDown");
    QTest::addColumn<int>("action");
    // Without the tick the action is IgnoreFailure, whichever radio button is chosen.
    QTest::newRow("unchecked, ramp") << false << true << int(BaseModule::IgnoreFailure);
    QTest::newRow("unchecked, no ramp") << false << false << int(BaseModule::IgnoreFailure);
    QTest::newRow("checked, ramp") << true << true << int(BaseModule::RampDownChannel);
    QTest::newRow("checked, no ramp") << true << false << int(BaseModule::ShutDownChannel);
}

void TestDialogSetCurrent::actionRead()
{
    QFETCH(bool, delayed);
    QFETCH(bool, rampDown);
    QFETCH(int, action);
    m_dialog->setDelayedTripEnabled(delayed);
    m_dialog->setRampDown(rampDown);
    QCOMPARE(int(m_dialog->action()), action);
}

void TestDialogSetCurrent::actionWritten_data()
{
    QTest::addColumn<bool>("startRampDown");
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("delayed");
    QTest::addColumn<bool>("rampDown");
    // Each row's start radio is chosen so that the final check shows what setAction changed.
    QTest::newRow("ramp down") << false << int(BaseModule::RampDownChannel) << true << true;
    QTest::newRow("shut down") << true << int(BaseModule::ShutDownChannel) << true << false;
    // ShutDownModule ticks the box but leaves the radio as it was, with or without ramp.
    QTest::newRow("module keeps ramp") << true << int(BaseModule::ShutDownModule) << true << true;
    QTest::newRow("module keeps no ramp") << false << int(BaseModule::ShutDownModule) << true << false;
    // IgnoreFailure clears the tick and leaves the radio alone.
    QTest::newRow("ignore") << true << int(BaseModule::IgnoreFailure) << false << true;
    // A value outside the enum ends like IgnoreFailure: the tick is cleared and the radio is still
    // on shut-down, as set before.
    QTest::newRow("unknown value") << false << 7 << false << false;
}

void TestDialogSetCurrent::actionWritten()
{
    QFETCH(bool, startRampDown);
    QFETCH(int, action);
    QFETCH(bool, delayed);
    QFETCH(bool, rampDown);
    // The box is ticked first, so in rows that expect no tick it was setAction that cleared it.
    m_dialog->setDelayedTripEnabled(true);
    m_dialog->setRampDown(startRampDown);
    m_dialog->setAction(BaseModule::OutputSupervisionAction(action));
    QCOMPARE(m_dialog->isDelayedTripEnabled(), delayed);
    QCOMPARE(widget<QRadioButton>("chkRampDown")->isChecked(), rampDown);
    // The two radio buttons are exclusive, so exactly one of them is checked.
    QCOMPARE(widget<QRadioButton>("chkShutDown")->isChecked(), !rampDown);
}

void TestDialogSetCurrent::delayedTripAvailability()
{
    auto *check = widget<QCheckBox>("chkDelayedTrip");
    auto *delay = widget<QSpinBox>("sbDelay");
    auto *group = widget<QGroupBox>("grpDelayedTrip");

    m_dialog->setDelayedTripAvailable(true);
    // Available but unticked: only the checkbox itself is usable.
    m_dialog->setDelayedTripEnabled(false);
    QVERIFY(check->isEnabled());
    QVERIFY(check->toolTip().isEmpty());
    QVERIFY(!delay->isEnabled());
    QVERIFY(!group->isEnabled());

    check->click();   // the operator ticks it
    // Ticking enables both the delay and the action group.
    QVERIFY(delay->isEnabled());
    QVERIFY(group->isEnabled());

    // Unavailability overrides the tick and gives its reason in the tooltip.
    m_dialog->setDelayedTripAvailable(false);
    QVERIFY(!check->isEnabled());
    QCOMPARE(check->toolTip(), QStringLiteral("Delayed Trip is not available for this channel!"));
    QVERIFY(!delay->isEnabled());
    QVERIFY(!group->isEnabled());

    m_dialog->setDelayedTripAvailable(true);
    // The earlier tick is still set, so the delay becomes usable again as soon as the trip is
    // available.
    QVERIFY(delay->isEnabled());
    QVERIFY(check->toolTip().isEmpty());
}

QTEST_MAIN(TestDialogSetCurrent)
#include "tst_dialogsetcurrent.moc"
