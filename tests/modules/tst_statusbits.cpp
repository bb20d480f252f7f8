/*
 * Checks that BrixModuleStatusBits and BrixChannelStatusBits turn a register value into the names
 * of its set bits, joined by commas with the lowest bit first. It also checks that each name list
 * behind them holds exactly 16 entries. Each data-driven row pairs a register word, a value and
 * the expected text. The module test also requires the list form to equal that text split at
 * commas, with an empty text meaning an empty list. Rows with only bits 16 to 31 set expect empty
 * text.
 */
#include "brixchannelstatusbits.h"
#include "brixmodulestatusbits.h"

#include <QtTest>

class TestStatusBits : public QObject
{
    Q_OBJECT

private slots:
    void moduleTexts_data();
    void moduleTexts();
    void channelTexts_data();
    void channelTexts();
    void everyListNamesSixteenBits();
};

namespace {
// Selects which decoder of the bits object a row exercises; rows store it as int because QTest
// columns are typed. The channel test has no event mask row.
enum Word { Status, EventStatus, EventMask, Control };
}

void TestStatusBits::moduleTexts_data()
{
    QTest::addColumn<int>("word");
    QTest::addColumn<quint32>("value");
    QTest::addColumn<QString>("text");
    // 0x8400 sets bits 10 and 15, the eleventh and sixteenth names of the full list in the "status
    // all" row.
    QTest::newRow("status 0x8400") << int(Status) << 0x8400u << "isSFLPgd,isKILena";
    QTest::newRow("status 0") << int(Status) << 0u << "";
    // Bit 3 carries the placeholder name res and is still reported: 0x0009 is bits 0 and 3.
    QTest::newRow("status reserved bit") << int(Status) << 0x0009u << "isADJ,res";
    QTest::newRow("status stop") << int(Status) << 0x0004u << "isSTOP";
    QTest::newRow("status upper half has no names") << int(Status) << 0xFFFF0000u << "";
    QTest::newRow("status all") << int(Status) << 0xFFFFFFFFu
        << "isADJ,isILKO,isSTOP,res,isSrvc,isIERR,isSPMD,isCCMPL,isnoSERR,isnoRAMP,isSFLPgd,isEVNTact,isMODgd,"
           "isSPLYgd,isTMPgd,isKILena";
    // The service-needed event sits at bit 4, where isSrvc is; bit 3 is reserved.
    QTest::newRow("event status") << int(EventStatus) << 0x6418u << "res,ESrvc,ESFLPngd,ESPLYngd,ETMPngd";
    QTest::newRow("event mask") << int(EventMask) << 0x6418u << "res,MESrvc,MESFLPngd,MESPLYngd,METMPngd";
    // Bit 11 of the control word is named 1 and is printed like any other name, after doCLEAR at
    // bit 6.
    QTest::newRow("control 0x0840") << int(Control) << 0x0840u << "doCLEAR,1";
    QTest::newRow("control kill and adjust") << int(Control) << 0x5000u << "setADJ,setKILena";
    QTest::newRow("control stop") << int(Control) << 0x0804u << "setSTOP,1";
}

void TestStatusBits::moduleTexts()
{
    QFETCH(int, word);
    QFETCH(quint32, value);
    QFETCH(QString, text);
    BrixModuleStatusBits bits;
    QString actual;
    QStringList names;
    // Each branch fills both the joined text and the list from the same value, so the two forms
    // are checked against each other.
    switch (word) {
    case Status: actual = bits.statusText(value); names = bits.statusNames(value); break;
    case EventStatus: actual = bits.eventStatusText(value); names = bits.eventStatusNames(value); break;
    case EventMask: actual = bits.eventMaskText(value); names = bits.eventMaskNames(value); break;
    case Control: actual = bits.controlText(value); names = bits.controlNames(value); break;
    }
    QCOMPARE(actual, text);
    // QString::split on an empty string yields one empty element, so an empty expected text has to
    // map to an empty list explicitly.
    QCOMPARE(names, text.isEmpty() ? QStringList() : text.split(','));
}

void TestStatusBits::channelTexts_data()
{
    QTest::addColumn<int>("word");
    QTest::addColumn<quint32>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("status reserved bit 1") << int(Status) << 0x0002u << "res";
    QTest::newRow("status on and ramping") << int(Status) << 0x0018u << "isON,isRAMP";
    QTest::newRow("status trip and limits") << int(Status) << 0xE001u << "isPOS,isTRIP,isCLIM,isVLIM";
    QTest::newRow("status bits 16-31") << int(Status) << 0xFFFF0000u << "";
    QTest::newRow("event trip") << int(EventStatus) << 0x2000u << "ETRIP";
    QTest::newRow("event on to off and end of ramp") << int(EventStatus) << 0x0018u << "EON2OFF,EEOR";
    QTest::newRow("control") << int(Control) << 0x0C28u << "setON,setEMCY,setACBND,setAVBND";
    QTest::newRow("control 0") << int(Control) << 0u << "";
}

// Only the joined text is compared here; the list form of the channel decoder is reached through
// eventStatusNames in everyListNamesSixteenBits.
void TestStatusBits::channelTexts()
{
    QFETCH(int, word);
    QFETCH(quint32, value);
    QFETCH(QString, text);
    BrixChannelStatusBits bits;
    QString actual;
    switch (word) {
    case Status: actual = bits.statusText(value); break;
    case EventStatus: actual = bits.eventStatusText(value); break;
    case Control: actual = bits.controlText(value); break;
    }
    QCOMPARE(actual, text);
}

void TestStatusBits::everyListNamesSixteenBits()
{
    for (const char *list : { moduleStatusBitNames, moduleEventStatusBitNames, moduleEventMaskBitNames,
                              moduleControlBitNames, channelStatusBitNames, channelEventStatusBitNames,
                              channelControlBitNames }) {
        const QStringList names = QString::fromLatin1(list).split(',');
        QCOMPARE(names.size(), 16);
        // A space inside a list would end up inside a name, since splitting is on commas alone.
        QVERIFY2(!QString::fromLatin1(list).contains(' '), list);
    }
    BrixModuleStatusBits module;
    // With all 32 bits set the decoder still returns 16 names, one per list entry, so the upper
    // bits add nothing.
    QCOMPARE(module.controlNames(0xFFFFFFFF).size(), 16);
    BrixChannelStatusBits channel;
    QCOMPARE(channel.eventStatusNames(0xFFFFFFFF).size(), 16);
}

QTEST_GUILESS_MAIN(TestStatusBits)
#include "tst_statusbits.moc"
