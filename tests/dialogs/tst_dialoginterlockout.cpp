/*
 * Checks every check box of the interlock output dialog against one bit of one of its five words,
 * and the control word written back through setInterlockControl. The feed lambda routes a word to
 * the update slot of the box's group. Status, trigger and channel boxes are only shown, while
 * control boxes are also clicked and sent. The second test shows that the set button stays
 * disabled until a control word is read, that an equal update keeps the operator's ticks, and that
 * bits without a box go back as read.
 */
#include "dialoginterlockout.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

// The interlock output dialog on its own.
class TestDialogInterlockOut : public QObject
{
    Q_OBJECT

private slots:
    void everyBoxShowsItsBit_data();
    void everyBoxShowsItsBit();
    void controlWordKeepsOperatorTicksAndUnboxedBits();
};

namespace {

// findChild returns null when no child has the name. Only the box under test is checked for that.
QCheckBox *box(QWidget *dialog, const QString &name)
{
    return dialog->findChild<QCheckBox *>(name);
}

QPushButton *setButton(QWidget *dialog)
{
    return dialog->findChild<QPushButton *>(QStringLiteral("btnSetInterlockControl"));
}

} // namespace

// group: 0 status, 1 last trigger, 2 control, 3 actual active, 4 ever triggered.
void TestDialogInterlockOut::everyBoxShowsItsBit_data()
{
    QTest::addColumn<int>("group");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("bit");
    QTest::addColumn<QString>("text");

    const struct { int group; int bit; const char *name; const char *text; } rows[] = {
        { 0, 15, "chkIsIlkEna", "Is Interlock Enabled" }, { 0, 14, "chkIsIlkAct", "Is Interlock Active" },
        { 0, 13, "chkIsIlkStby", "Is Interlock Standby" },
        { 1, 14, "chkIsIlkTest", "Is Interlock Test" }, { 1, 9, "chkIsIlkIBnds", "Is Interlock Cbnds" },
        { 1, 8, "chkIsIlkVlim", "Is Interlock Vlim" }, { 1, 7, "chkIsIlkVBnds", "Is Interlock Vbnds" },
        { 1, 6, "chkIsIlkIlim", "Is Interlock Clim" }, { 1, 5, "chkIsIlkIset", "Is Interlock CC / TRIP" },
        { 2, 15, "chkSetIlkEna", "Set Interlock Enable" }, { 2, 14, "chkClrIlkRegs", "Clear Interlock Registers" },
        { 2, 9, "chkSetIlkIbnds", "Set Interlock Cbnds (Test)" }, { 2, 8, "chkSetlIlkVlim", "Set Interlock Vlim (Test)" },
        { 2, 7, "chkSetIlkVbnds", "Set Interlock Vbnds (Test)" }, { 2, 6, "chkSetIlkIlim", "Set Interlock Clim (Test)" },
        { 2, 5, "chkSetIlkIset", "Set Interlock CC / TRIP (Test)" },
    };
    for (const auto &row : rows)
        QTest::addRow("%s", row.name) << row.group << QString::fromLatin1(row.name) << row.bit << QString::fromLatin1(row.text);
    // The four test-loop bits sit at 0 to 3 in both the status and the control word.
    for (int bit = 0; bit < 4; ++bit) {
        QTest::addRow("test loops %d", bit) << 0 << QStringLiteral("chkIsIlkTestLoops%1").arg(bit) << bit
                                            << QStringLiteral("Is Interlock Test Loops %1").arg(bit);
        QTest::addRow("do test loops %d", bit) << 2 << QStringLiteral("chkDoIlkTestLoops%1").arg(bit) << bit
                                               << QStringLiteral("Do Interlock Test Loops %1").arg(bit);
    }
    // Channel boxes 0 to 4 follow bits 0 to 4 of the last trigger word.
    for (int bit = 0; bit < 5; ++bit)
        QTest::addRow("channel %d", bit) << 1 << QStringLiteral("chkChannel%1").arg(bit) << bit
                                         << QStringLiteral("Channel %1").arg(bit);
    // The actual active and ever triggered words each give one box per bit, 0 to 15, labelled C0
    // to C15.
    for (int bit = 0; bit < 16; ++bit) {
        QTest::addRow("active %d", bit) << 3 << QStringLiteral("chk_ICAA%1").arg(bit) << bit << QStringLiteral("C%1").arg(bit);
        QTest::addRow("ever %d", bit) << 4 << QStringLiteral("chk_ICET%1").arg(bit) << bit << QStringLiteral("C%1").arg(bit);
    }
}

void TestDialogInterlockOut::everyBoxShowsItsBit()
{
    QFETCH(int, group);
    QFETCH(QString, name);
    QFETCH(int, bit);
    QFETCH(QString, text);

    DialogInterlockOut dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Module InterlockOut"));
    QCheckBox *target = box(&dialog, name);
    QVERIFY2(target, qPrintable(name));
    QCOMPARE(target->text(), text);
    auto feed = [&](quint32 word) {
        switch (group) {
        case 0: dialog.updateInterlockStatus(21, word); break;
        case 1: dialog.updateInterlockLastTrigger(21, word); break;
        case 2: dialog.updateInterlockControl(21, word); break;
        case 3: dialog.updateInterlockChannelActualActive(21, word); break;
        default: dialog.updateInterlockChannelEverTriggered(21, word); break;
        }
    };
    feed(1u << bit);
    QVERIFY(target->isChecked());
    // The complement within 16 bits sets every other bit, so the box must follow only its own bit.
    feed(~(1u << bit) & 0xFFFF);
    QVERIFY(!target->isChecked());
    if (group != 2)
        return;

    // This zero read both clears the boxes and enables the set button, so the click below sends
    // exactly this box's bit.
    feed(0);
    QSignalSpy sent(&dialog, &DialogInterlockOut::setInterlockControl);
    target->click();
    setButton(&dialog)->click();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).at(0).toInt(), 21);
    // The module number sent is the one from the last read, 21.
    QCOMPARE(sent.at(0).at(1).value<quint32>(), 1u << bit);
}

void TestDialogInterlockOut::controlWordKeepsOperatorTicksAndUnboxedBits()
{
    DialogInterlockOut dialog;
    QSignalSpy sent(&dialog, &DialogInterlockOut::setInterlockControl);
    QVERIFY(!setButton(&dialog)->isEnabled());      // the whole word is written: read it first
    setButton(&dialog)->click();
    QCOMPARE(sent.size(), 0);

    dialog.updateInterlockControl(33, 0);
    box(&dialog, QStringLiteral("chkSetIlkEna"))->click();
    box(&dialog, QStringLiteral("chkDoIlkTestLoops0"))->click();
    dialog.updateInterlockControl(33, 0);           // an equal update leaves the ticks
    QVERIFY(box(&dialog, QStringLiteral("chkSetIlkEna"))->isChecked());
    setButton(&dialog)->click();
    // 0x8001 combines bit 15 from chkSetIlkEna and bit 0 from chkDoIlkTestLoops0.
    QCOMPARE(sent.last().at(1).value<quint32>(), 0x8001u);

    dialog.updateInterlockControl(34, 0x1C10);      // bits 12, 11, 10 and 4 have no box
    // No box was touched after this read, so the word goes back as read, addressed to module 34.
    setButton(&dialog)->click();
    QCOMPARE(sent.last().at(0).toInt(), 34);
    QCOMPARE(sent.last().at(1).value<quint32>(), 0x1C10u);

    auto *count = dialog.findChild<QLineEdit *>(QStringLiteral("txtInterlockCount"));
    dialog.updateInterlockCount(34, 12);
    QCOMPARE(count->text(), QStringLiteral("12"));
    QVERIFY(count->isReadOnly());
}

QTEST_MAIN(TestDialogInterlockOut)
#include "tst_dialoginterlockout.moc"
