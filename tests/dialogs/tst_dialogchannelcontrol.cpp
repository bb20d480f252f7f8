/*
 * Drives one DialogChannelControl through its public slots and watches its signals. Each test
 * first picks a module serial and channel with currentChannelChanged, then feeds words for that
 * pair through the update slots. It finds boxes and buttons by object name and checks their state,
 * their position, or the words the dialog emits when a button is clicked. Only words whose serial
 * and channel the dialog accepts change what it shows, so every test keeps them consistent.
 */
#include "dialogchannelcontrol.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

// The channel status and control dialog on its own: words in, boxes shown;
// boxes ticked, words out.
class TestDialogChannelControl : public QObject
{
    Q_OBJECT

private slots:
    void everyBoxShowsItsBit_data();
    void everyBoxShowsItsBit();
    void writtenWordsKeepTheBitsWithoutBoxes();
    void updatesForOtherChannelsAndEqualWordsChangeNothing();
    void buttonsThatWriteWaitForAChannelAndItsWords();
    void measurementBoxesOnlyOnTheLoadModule();
    void everyColumnKeepsItsBitsInRows_data();
    void everyColumnKeepsItsBitsInRows();
};

namespace {

// Returns nullptr when no QCheckBox child has this name, so callers check the result before using
// it.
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
void TestDialogChannelControl::everyBoxShowsItsBit_data()
{
    QTest::addColumn<int>("group");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("bit");

    // Each row lists a bit and its box in up to four columns, with nullptr where that column has
    // no box for the bit; for example, bit 11 yields chk_isVBNDs, chk_EVBNDs, chk_MEVBNDs and
    // chk_setAVBND.
    const struct { int bit; const char *status; const char *event; const char *mask; const char *control; } rows[] = {
        { 15, "isVLIM", "EVLIM", "MEVLIM", nullptr }, { 14, "isILIM", "EILIM", "MEILIM", nullptr },
        { 13, "isTRIP", "ETRIP", "METRIP", nullptr }, { 12, "isEINH", "EEINH", "MEEINH", nullptr },
        { 11, "isVBNDs", "EVBNDs", "MEVBNDs", "chk_setAVBND" }, { 10, "isIBNDs", "EIBNDs", "MEIBNDs", "chk_setAIBND" },
        { 7, "isCV", "ECV", "MECV", nullptr }, { 6, "isCC", "ECC", "MECC", nullptr },
        { 5, "isEMCY", "EEMCY", "MEEMCY", "chk_setEMCY" }, { 4, "isRAMP", "EEOR", "MEEOR", nullptr },
        { 3, "isON", "EON2OFF", "MEON2OFF", "chk_setON" }, { 2, "isIERR", "EIERR", "MEIERR", "setRippleMeasurementOn" },
        { 1, nullptr, nullptr, nullptr, "setExternalMeasurementOn" },
    };
    for (const auto &row : rows) {
        const char *names[] = { row.status, row.event, row.mask, row.control };
        for (int group = 0; group < 4; ++group) {
            if (!names[group])
                continue;
            // Only the first three columns get the "chk_" prefix; control names are used as
            // written, since two of them have no prefix.
            const QString name = group == 3 ? QLatin1String(names[group]) : QStringLiteral("chk_") + QLatin1String(names[group]);
            // Each data row is named after its box, so a failure names the box it concerns.
            QTest::addRow("%s", qPrintable(name)) << group << name << row.bit;
        }
    }
}

void TestDialogChannelControl::everyBoxShowsItsBit()
{
    QFETCH(int, group);
    QFETCH(QString, name);
    QFETCH(int, bit);

    DialogChannelControl dialog;
    // The TXH01 firmware name enables the two measurement boxes; a disabled box would ignore the
    // click below.
    dialog.updateModuleFirmwareName(1, QStringLiteral("TXH01"));
    // Every update below must name this same serial and channel to reach the boxes.
    dialog.currentChannelChanged(480112, 2);
    QCheckBox *target = box(&dialog, name);
    QVERIFY2(target, qPrintable(name));

    auto feed = [&](quint32 word) {
        switch (group) {
        case 0: dialog.updateChannelStatus(480112, 2, word); break;
        case 1: dialog.updateChannelEventStatus(480112, 2, word); break;
        case 2: dialog.updateChannelEventMask(480112, 2, word); break;
        default: dialog.updateChannelControl(480112, 2, word); break;
        }
    };
    // Only this bit set ticks the box, and every other low bit set unticks it, so the box reads
    // its own bit alone; for bit 15, the two words are 0x8000 and then 0x7FFF.
    feed(1u << bit);
    QVERIFY(target->isChecked());
    feed(~(1u << bit) & 0xFFFF);
    QVERIFY(!target->isChecked());
    // Status and event-status boxes are only shown, never written back, so the send check applies
    // to the mask and control groups only.
    if (group < 2)
        return;

    // The operator's tick goes out as exactly this bit.
    feed(0);
    QSignalSpy control(&dialog, &DialogChannelControl::setChannelControl);
    QSignalSpy mask(&dialog, &DialogChannelControl::setChannelEventMask);
    target->click();
    button(&dialog, group == 2 ? "btnSetMask" : "btnSetControl")->click();
    // The spy that is checked is chosen by group, so the other signal's spy simply goes unchecked.
    QSignalSpy &sent = group == 2 ? mask : control;
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).at(0).toInt(), 480112);
    QCOMPARE(sent.at(0).at(1).toInt(), 2);
    QCOMPARE(sent.at(0).at(2).value<quint32>(), 1u << bit);
}

void TestDialogChannelControl::writtenWordsKeepTheBitsWithoutBoxes()
{
    DialogChannelControl dialog;
    dialog.currentChannelChanged(7, 0);
    QSignalSpy control(&dialog, &DialogChannelControl::setChannelControl);
    QSignalSpy mask(&dialog, &DialogChannelControl::setChannelEventMask);

    // setAIBND stored and shown: ticking setON sends both, unticking setAIBND only setON.
    dialog.updateChannelControl(7, 0, 0x0400);
    QVERIFY(box(&dialog, QStringLiteral("chk_setAIBND"))->isChecked());
    box(&dialog, QStringLiteral("chk_setON"))->click();
    button(&dialog, "btnSetControl")->click();
    box(&dialog, QStringLiteral("chk_setAIBND"))->click();
    button(&dialog, "btnSetControl")->click();
    QCOMPARE(control.size(), 2);
    // 0x0408 is the stored bit 10 plus setON's bit 3; after setAIBND is unticked only 0x0008 is
    // left.
    QCOMPARE(control.at(0).at(2).value<quint32>(), 0x0408u);
    QCOMPARE(control.at(1).at(2).value<quint32>(), 0x0008u);

    // Reserved bits of the stored words go back as they came.
    dialog.updateChannelControl(7, 0, 0xC001);
    button(&dialog, "btnSetControl")->click();
    QCOMPARE(control.last().at(2).value<quint32>(), 0xC001u);
    dialog.updateChannelEventMask(7, 0, 0x0303);
    box(&dialog, QStringLiteral("chk_METRIP"))->click();
    box(&dialog, QStringLiteral("chk_MEON2OFF"))->click();
    button(&dialog, "btnSetMask")->click();
    // 0x0303 keeps its boxless bits 9, 8, 1 and 0, and the two ticks add METRIP's 0x2000 and
    // MEON2OFF's 0x0008, giving 0x230B.
    QCOMPARE(mask.last().at(2).value<quint32>(), 0x230Bu);

    QSignalSpy clear(&dialog, &DialogChannelControl::clearChannelEvents);
    button(&dialog, "btnClearEvents")->click();
    QCOMPARE(clear.size(), 1);
    // The second argument of clearChannelEvents is the current channel, here 0.
    QCOMPARE(clear.at(0).at(1).toInt(), 0);
}

void TestDialogChannelControl::updatesForOtherChannelsAndEqualWordsChangeNothing()
{
    DialogChannelControl dialog;
    dialog.currentChannelChanged(100, 3);
    // The title is built from the serial and the channel number.
    QCOMPARE(dialog.windowTitle(), QStringLiteral("100: Channel 3 Status / Control"));
    QCheckBox *on = box(&dialog, QStringLiteral("chk_setON"));
    QCheckBox *trip = box(&dialog, QStringLiteral("chk_isTRIP"));

    dialog.updateChannelControl(100, 3, 0x0000);
    // A word for channel 2 is ignored while channel 3 is current.
    dialog.updateChannelStatus(100, 2, 0x2000);
    QVERIFY(!trip->isChecked());
    // For status words only the channel number is matched, not the serial.
    dialog.updateChannelStatus(200, 3, 0x2000);    // same channel of another module: shown
    QVERIFY(trip->isChecked());

    on->click();                                    // the operator's unsent tick
    // An equal word does not redraw the boxes, so an unsent tick survives it.
    dialog.updateChannelControl(100, 3, 0x0000);    // the same word again
    QVERIFY(on->isChecked());
    dialog.updateChannelControl(100, 4, 0x0020);    // another channel
    QVERIFY(on->isChecked());
    // 0x0020 is bit 5, setEMCY; the changed word redraws every box, which drops the unsent setON
    // tick.
    dialog.updateChannelControl(100, 3, 0x0020);    // the channel's word changed
    QVERIFY(!on->isChecked());
    QVERIFY(box(&dialog, QStringLiteral("chk_setEMCY"))->isChecked());

    // A tick does not carry over to the next channel, even when its word is the same.
    on->click();
    dialog.currentChannelChanged(100, 5);
    dialog.updateChannelControl(100, 5, 0x0020);
    // After a channel change the first word is always applied, even if it equals the last one
    // shown.
    QVERIFY(!on->isChecked());
}

void TestDialogChannelControl::buttonsThatWriteWaitForAChannelAndItsWords()
{
    DialogChannelControl dialog;
    QSignalSpy control(&dialog, &DialogChannelControl::setChannelControl);
    QSignalSpy mask(&dialog, &DialogChannelControl::setChannelEventMask);
    QSignalSpy clear(&dialog, &DialogChannelControl::clearChannelEvents);
    const char *buttons[] = { "btnSetControl", "btnSetMask", "btnClearEvents" };

    // -1 means no channel is selected.
    QCOMPARE(dialog.channel(), -1);
    dialog.updateChannelControl(1, -1, 0x0008);
    dialog.updateChannelEventMask(1, -1, 0x0008);
    for (const char *name : buttons) {
        QVERIFY2(!button(&dialog, name)->isEnabled(), name);
        // A disabled QPushButton ignores click(), so these clicks must emit nothing.
        button(&dialog, name)->click();
    }

    dialog.currentChannelChanged(1, 0);
    // Clearing events needs only a channel; the two write buttons also need the words they would
    // start from.
    QVERIFY(button(&dialog, "btnClearEvents")->isEnabled());
    QVERIFY(!button(&dialog, "btnSetControl")->isEnabled());   // the channel's word is not read yet
    QVERIFY(!button(&dialog, "btnSetMask")->isEnabled());
    dialog.updateChannelControl(1, 0, 0);
    dialog.updateChannelEventMask(1, 0, 0);
    QVERIFY(button(&dialog, "btnSetControl")->isEnabled());
    QVERIFY(button(&dialog, "btnSetMask")->isEnabled());

    // Selecting channel -1 disables all three buttons again.
    dialog.currentChannelChanged(1, -1);
    for (const char *name : buttons)
        QVERIFY2(!button(&dialog, name)->isEnabled(), name);
    QCOMPARE(control.size() + mask.size() + clear.size(), 0);
}

void TestDialogChannelControl::measurementBoxesOnlyOnTheLoadModule()
{
    DialogChannelControl dialog;
    QCheckBox *external = box(&dialog, QStringLiteral("setExternalMeasurementOn"));
    QCheckBox *ripple = box(&dialog, QStringLiteral("setRippleMeasurementOn"));
    QVERIFY(!external->isEnabled() && !ripple->isEnabled());
    // Only the TXH01 firmware name enables the measurement boxes; another name such as TXJ01
    // disables them again.
    dialog.updateModuleFirmwareName(1, QStringLiteral("TXH01"));
    QVERIFY(external->isEnabled() && ripple->isEnabled());
    dialog.updateModuleFirmwareName(1, QStringLiteral("TXJ01"));
    QVERIFY(!external->isEnabled() && !ripple->isEnabled());

    // Status boxes show; the operator cannot tick them.
    QVERIFY(box(&dialog, QStringLiteral("chk_isON"))->testAttribute(Qt::WA_TransparentForMouseEvents));
    QVERIFY(!box(&dialog, QStringLiteral("chk_MEON2OFF"))->testAttribute(Qt::WA_TransparentForMouseEvents));
}

void TestDialogChannelControl::everyColumnKeepsItsBitsInRows_data()
{
    QTest::addColumn<int>("height");   // of the dialog; 0: as it opens
    QTest::newRow("as it opens") << 0;
    QTest::newRow("taller") << 900;
    // A height of 1 asks for the smallest size the layout allows.
    QTest::newRow("smallest") << 1;
}

// A box of any column is level with the status box of the same bit.
void TestDialogChannelControl::everyColumnKeepsItsBitsInRows()
{
    QFETCH(int, height);
    DialogChannelControl dialog;
    dialog.updateModuleFirmwareName(1, QStringLiteral("TXH01"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    if (height)
        dialog.resize(dialog.width(), height);
    // Pending layout events are processed so that the positions are read after the resize.
    QApplication::processEvents();

    const auto middle = [&dialog](const char *name) {
        QWidget *widget = dialog.findChild<QWidget *>(QLatin1String(name));
        // A missing widget gives -1000, so the comparison fails with a message instead of
        // dereferencing null.
        return widget ? widget->mapTo(&dialog, widget->rect().center()).y() : -1000;
    };
    // The pairs cover both reserved status boxes and a column's bit label, as well as ordinary
    // boxes.
    const struct { const char *status; const char *other; } rows[] = {
        { "chk_isVBNDs", "chk_setAVBND" }, { "chk_isIBNDs", "chk_setAIBND" }, { "chk_isEMCY", "chk_setEMCY" },
        { "chk_isON", "chk_setON" }, { "chk_isIERR", "setRippleMeasurementOn" },
        { "chk_StatusRes1", "setExternalMeasurementOn" }, { "chk_isVLIM", "chk_EVLIM" },
        { "chk_StatusRes0", "chk_EventMaskRes0" }, { "chk_isVBNDs", "lblBit_chk_setAVBND" },
    };
    for (const auto &row : rows) {
        const int status = middle(row.status);
        const int other = middle(row.other);
        // Centres may differ by one pixel to allow for rounding.
        QVERIFY2(qAbs(status - other) <= 1,
                 qPrintable(QStringLiteral("%1 at %2, %3 at %4").arg(row.status).arg(status).arg(row.other).arg(other)));
    }
}

QTEST_MAIN(TestDialogChannelControl)
#include "tst_dialogchannelcontrol.moc"
