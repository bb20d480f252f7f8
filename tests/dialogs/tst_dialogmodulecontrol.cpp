/*
 * Checks the module status and control dialog box by box against its four 16-bit words. Each bit's
 * name is cross-checked with BrixModuleStatusBits, the naming the module panel uses. Event mask
 * and control boxes are also clicked and written back through setModuleEventMask and
 * setModuleControl. Further tests cover the 32-bit channel and group mask grids, whose select
 * state is shared between dialog instances. They also cover the restart time write, which is
 * allowed only while the status shows STOP, and refreshes that keep the operator's edits until the
 * module's value or the current module changes.
 */
#include "brixmodulestatusbits.h"
#include "dialogmodulecontrol.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

// The module status and control dialog on its own.
class TestDialogModuleControl : public QObject
{
    Q_OBJECT

private slots:
    void everyBoxShowsItsBit_data();
    void everyBoxShowsItsBit();
    void channelMaskBoxesInBlocks_data();
    void channelMaskBoxesInBlocks();
    void selectAllSendsEveryBit();
    void restartTimeOnlyInStop();
    void refreshKeepsWhatTheOperatorEdits();
};

namespace {

QCheckBox *box(QWidget *dialog, const QString &name)
{
    return dialog->findChild<QCheckBox *>(name);
}

QPushButton *button(QWidget *dialog, const char *name)
{
    return dialog->findChild<QPushButton *>(QLatin1String(name));
}

} // namespace

// group: 0 status, 1 event status, 2 event mask, 3 control.
void TestDialogModuleControl::everyBoxShowsItsBit_data()
{
    QTest::addColumn<int>("group");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("bit");

    QTest::addColumn<QString>("panelName");

    // panel: the name the main window's module panel gives the same bit.
    const struct { int group; int bit; const char *name; const char *panel; } rows[] = {
        { 0, 15, "isKILLena", "isKILena" }, { 0, 14, "isTEMPgd", "isTMPgd" }, { 0, 13, "isSPLYgd", "isSPLYgd" },
        { 0, 12, "isMODgd", "isMODgd" }, { 0, 11, "isEVNTact", "isEVNTact" }, { 0, 10, "isSFLPgd", "isSFLPgd" },
        { 0, 9, "isnoRAMP", "isnoRAMP" }, { 0, 8, "isnoSERR", "isnoSERR" }, { 0, 7, "isCCMPL", "isCCMPL" },
        { 0, 6, "isSPMD", "isSPMD" }, { 0, 5, "isIERR", "isIERR" }, { 0, 4, "isSRVC", "isSrvc" },
        { 0, 2, "isSTOP", "isSTOP" }, { 0, 1, "isILKO", "isILKO" }, { 0, 0, "isADJ", "isADJ" },
        { 1, 14, "ETEMPngd", "ETMPngd" }, { 1, 13, "ESPLYngd", "ESPLYngd" }, { 1, 10, "ESFLPngd", "ESFLPngd" },
        { 1, 5, "EIERR", "EIERR" }, { 1, 4, "ESRVC", "ESrvc" }, { 1, 1, "ERSTA", "ERSTA" }, { 1, 0, "EPF", "EPF" },
        { 2, 14, "METEMPngd", "METMPngd" }, { 2, 13, "MESPLYngd", "MESPLYngd" }, { 2, 10, "MESFLPngd", "MESFLPngd" },
        { 2, 5, "MEIERR", "MEIERR" }, { 2, 4, "MESRVC", "MESrvc" }, { 2, 1, "MERSTA", "MERSTA" },
        { 3, 15, "doSVSV", "doSVSV" }, { 3, 14, "setKILLena", "setKILena" }, { 3, 12, "setADJ", "setADJ" },
        { 3, 10, "setILVL2", "setILVL2" }, { 3, 9, "setILVL1", "setILVL1" }, { 3, 8, "setILVL0", "setILVL0" },
        { 3, 6, "doCLEAR", "doCLEAR" }, { 3, 3, "setAON", "setAON" }, { 3, 2, "setSTOP", "setSTOP" },
        { 3, 1, "doRCSV", "doRCSV" }, { 3, 0, "setSPMD", "setSPMD" },
    };
    // Row names get the chk_ prefix so they match the dialog's object names.
    for (const auto &row : rows)
        QTest::addRow("chk_%s", row.name) << row.group << QStringLiteral("chk_") + QLatin1String(row.name) << row.bit
                                          << QString::fromLatin1(row.panel);
}

void TestDialogModuleControl::everyBoxShowsItsBit()
{
    QFETCH(int, group);
    QFETCH(QString, name);
    QFETCH(int, bit);
    QFETCH(QString, panelName);

    // The module panel names every bit the dialog has a box for, at the same position.
    const BrixModuleStatusBits panel;
    const quint32 single = 1u << bit;
    // Each name list is asked for a word with only this bit set, so it must hold exactly one name.
    const QStringList named = group == 0 ? panel.statusNames(single)
                              : group == 1 ? panel.eventStatusNames(single)
                              : group == 2 ? panel.eventMaskNames(single)
                                           : panel.controlNames(single);
    QCOMPARE(named, QStringList { panelName });

    DialogModuleControl dialog;
    QCheckBox *target = box(&dialog, name);
    QVERIFY2(target, qPrintable(name));
    auto feed = [&](quint32 word) {
        switch (group) {
        case 0: dialog.updateModuleStatus(9, word); break;
        case 1: dialog.updateModuleEventStatus(9, word); break;
        case 2: dialog.updateModuleEventMask(9, word); break;
        default: dialog.updateModuleControl(9, word); break;
        }
    };
    feed(1u << bit);
    QVERIFY(target->isChecked());
    feed(~(1u << bit) & 0xFFFF);
    QVERIFY(!target->isChecked());
    // Status and event status boxes are only shown; mask and control boxes are also sent.
    if (group < 2)
        return;

    // Bit 11 of the control word always reads 1 and goes back unchanged.
    const quint32 stored = group == 3 ? 0x0800 : 0;
    feed(stored);
    QSignalSpy control(&dialog, &DialogModuleControl::setModuleControl);
    QSignalSpy mask(&dialog, &DialogModuleControl::setModuleEventMask);
    target->click();
    button(&dialog, group == 2 ? "btnSetMask" : "btnSetControl")->click();
    // Picks the spy for the signal that the pressed button must emit.
    QSignalSpy &sent = group == 2 ? mask : control;
    QCOMPARE(sent.size(), 1);
    // For example, METEMPngd at bit 14 must send 0x4000. setSPMD at bit 0 of the control word must
    // send 0x0801.
    QCOMPARE(sent.at(0).at(1).value<quint32>(), stored | (1u << bit));
}

void TestDialogModuleControl::channelMaskBoxesInBlocks_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("enabled");   // boxes 0 ... enabled-1
    QTest::newRow("3") << 3 << 0;
    QTest::newRow("8") << 8 << 8;
    QTest::newRow("12") << 12 << 12;
    QTest::newRow("16") << 16 << 16;
    QTest::newRow("24") << 24 << 24;
    QTest::newRow("31") << 31 << 24;
    QTest::newRow("32") << 32 << 32;
}

void TestDialogModuleControl::channelMaskBoxesInBlocks()
{
    QFETCH(int, channels);
    QFETCH(int, enabled);
    DialogModuleControl dialog;
    dialog.setChannelNumber(channels);
    for (int n = 0; n < 32; ++n) {
        // Channel mask boxes follow the channel count, while all 32 group mask boxes stay enabled.
        QCOMPARE(box(&dialog, QStringLiteral("chk_ECM%1").arg(n))->isEnabled(), n < enabled);
        QVERIFY(box(&dialog, QStringLiteral("chk_EGM%1").arg(n))->isEnabled());
    }
}

void TestDialogModuleControl::selectAllSendsEveryBit()
{
    DialogModuleControl dialog;
    dialog.setChannelNumber(12);
    QSignalSpy channelMask(&dialog, &DialogModuleControl::setModuleEventChannelMask);
    QSignalSpy groupMask(&dialog, &DialogModuleControl::setModuleEventGroupMask);
    QPushButton *select = button(&dialog, "btnSelectECM");
    QCOMPARE(select->text(), QStringLiteral("Select All"));

    // The grids are written whole: not before the module's words were shown.
    QVERIFY(!button(&dialog, "btnSetECM")->isEnabled());
    QVERIFY(!button(&dialog, "btnSetEGM")->isEnabled());
    button(&dialog, "btnSetECM")->click();
    button(&dialog, "btnSetEGM")->click();
    QCOMPARE(channelMask.size() + groupMask.size(), 0);
    // Reading both grids enables their set buttons.
    dialog.updateModuleEventChannelMask(1, 0);
    dialog.updateModuleEventGroupMask(1, 0);

    select->click();
    QCOMPARE(select->text(), QStringLiteral("Unselect All"));
    button(&dialog, "btnSetECM")->click();
    QCOMPARE(channelMask.last().at(1).value<quint32>(), 0xFFFFFFFFu);   // disabled channels included

    {
        // The state is shared: a second dialog offers to unselect.
        DialogModuleControl other;
        QCOMPARE(button(&other, "btnSelectECM")->text(), QStringLiteral("Unselect All"));
        QCOMPARE(button(&other, "btnSelectEGM")->text(), QStringLiteral("Select All"));
    }
    // Unselect clears the grid, so ticking chk_ECM5 alone sends bit 5, 0x20.
    select->click();
    QCOMPARE(select->text(), QStringLiteral("Select All"));
    box(&dialog, QStringLiteral("chk_ECM5"))->click();
    button(&dialog, "btnSetECM")->click();
    QCOMPARE(channelMask.last().at(1).value<quint32>(), 0x20u);

    button(&dialog, "btnSelectEGM")->click();
    box(&dialog, QStringLiteral("chk_EGM31"))->click();
    button(&dialog, "btnSetEGM")->click();
    // All 32 groups selected, with group 31 then unticked, leaves 0x7FFFFFFF.
    QCOMPARE(groupMask.last().at(1).value<quint32>(), 0x7FFFFFFFu);
    // Unselects again, so both shared selections end at Select All for dialogs made later.
    button(&dialog, "btnSelectEGM")->click();

    // The word has bits 0 and 31 set and bit 1 clear.
    dialog.updateModuleEventChannelStatus(1, 0x80000001u);
    QVERIFY(box(&dialog, QStringLiteral("chk_ECS0"))->isChecked());
    QVERIFY(box(&dialog, QStringLiteral("chk_ECS31"))->isChecked());
    QVERIFY(!box(&dialog, QStringLiteral("chk_ECS1"))->isChecked());
    QSignalSpy clearChannels(&dialog, &DialogModuleControl::clearModuleEventChannelStatus);
    QSignalSpy clearGroups(&dialog, &DialogModuleControl::clearModuleEventGroupStatus);
    // Each clear button emits its own signal once.
    button(&dialog, "btnClearECS")->click();
    button(&dialog, "btnClearEGS")->click();
    QCOMPARE(clearChannels.size(), 1);
    QCOMPARE(clearGroups.size(), 1);
}

void TestDialogModuleControl::restartTimeOnlyInStop()
{
    DialogModuleControl dialog;
    auto *spinBox = dialog.findChild<QSpinBox *>(QStringLiteral("spbRestartTime"));
    QPushButton *set = button(&dialog, "btnSetRestartTime");
    QCOMPARE(spinBox->maximum(), 65535);
    QCOMPARE(spinBox->singleStep(), 100);
    QSignalSpy sent(&dialog, &DialogModuleControl::setRestartTime);

    dialog.updateModuleStatus(5, 0x0000);
    spinBox->setValue(1500);
    QVERIFY(!set->isEnabled());
    set->click();
    QCOMPARE(sent.size(), 0);

    // 0x0004 is bit 2, which the status table names isSTOP. Only then is the restart time sent.
    dialog.updateModuleStatus(5, 0x0004);
    QVERIFY(set->isEnabled());
    set->click();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).at(1).value<quint32>(), 1500u);

    dialog.updateModuleStatus(5, 0x0000);
    QVERIFY(!set->isEnabled());
}

void TestDialogModuleControl::refreshKeepsWhatTheOperatorEdits()
{
    DialogModuleControl dialog;
    dialog.setChannelNumber(12);
    auto *spinBox = dialog.findChild<QSpinBox *>(QStringLiteral("spbRestartTime"));
    dialog.updateModuleRestartTime(3, 200);
    QCOMPARE(spinBox->value(), 200);
    spinBox->setValue(1500);
    dialog.updateModuleRestartTime(3, 200);     // the 2.2 s refresh, nothing changed in the module
    QCOMPARE(spinBox->value(), 1500);
    dialog.updateModuleRestartTime(3, 300);     // the module's value changed
    QCOMPARE(spinBox->value(), 300);

    dialog.updateModuleEventChannelMask(3, 0x1);
    box(&dialog, QStringLiteral("chk_ECM2"))->click();
    dialog.updateModuleEventChannelMask(3, 0x1);
    QVERIFY(box(&dialog, QStringLiteral("chk_ECM2"))->isChecked());
    dialog.updateModuleEventGroupMask(3, 0x0);
    box(&dialog, QStringLiteral("chk_EGM7"))->click();
    dialog.updateModuleEventGroupMask(3, 0x0);
    QVERIFY(box(&dialog, QStringLiteral("chk_EGM7"))->isChecked());

    // Another module: its words are shown whatever they are.
    dialog.currentModuleChanged(4);
    // After the module change, the same zero group mask clears the operator's tick on chk_EGM7.
    dialog.updateModuleEventGroupMask(4, 0x0);
    QVERIFY(!box(&dialog, QStringLiteral("chk_EGM7"))->isChecked());
    dialog.updateModuleRestartTime(4, 300);
    QCOMPARE(spinBox->value(), 300);

    // Whole-word writes wait for the word they start from.
    QVERIFY(!button(&dialog, "btnSetControl")->isEnabled());
    QVERIFY(!button(&dialog, "btnSetMask")->isEnabled());
    // The control read and the mask read of module 4 each enable their own button.
    dialog.updateModuleControl(4, 0x0800);
    dialog.updateModuleEventMask(4, 0);
    QVERIFY(button(&dialog, "btnSetControl")->isEnabled());
    QVERIFY(button(&dialog, "btnSetMask")->isEnabled());
}

QTEST_MAIN(TestDialogModuleControl)
#include "tst_dialogmodulecontrol.moc"
