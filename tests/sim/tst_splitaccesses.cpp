// The simulator's bus statistics: cycles served per module, and the 32-bit
// accesses whose two halves had another cycle between them.

#include "inprocesscrate.h"
#include "registermap.h"
#include "vmemodule.h"

#include <QRegularExpression>
#include <QTest>

namespace {

constexpr quint32 Base = 0x4000;
constexpr int Channels = 12;

// The offset of a 32-bit register's high word in the 16-bit layout.
quint32 highWordOf(Reg reg, int index)
{
    const RegisterMap map(RegisterMap::Layout::Bits16, Channels);
    for (quint32 offset = 0; offset < map.windowSize(); offset += 2) {
        const RegisterSlot *slot = map.slotAt(offset);
        if (slot && slot->reg == reg && slot->index == index && !slot->lowHalf && slot->width != RegWidth::Bits16)
            return offset;
    }
    return 0xFFFF;
}

quint32 sixteenBitRegister(Reg reg)
{
    const RegisterMap map(RegisterMap::Layout::Bits16, Channels);
    for (quint32 offset = 0; offset < map.windowSize(); offset += 2) {
        const RegisterSlot *slot = map.slotAt(offset);
        if (slot && slot->reg == reg && slot->width == RegWidth::Bits16)
            return offset;
    }
    return 0xFFFF;
}

// "cycles N split M" of the module at Base, from the control tool's stats.
bool statistics(InProcessCrate &crate, qint64 *cycles, qint64 *split, const QString &argument = QString())
{
    QStringList command = { QStringLiteral("stats") };
    if (!argument.isEmpty())
        command << argument;
    QString reply;
    if (!crate.control(command, &reply))
        return false;
    const QRegularExpression line(QStringLiteral("^0x4000 serial \\d+ cycles (\\d+) split (\\d+)$"),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(reply);
    if (!match.hasMatch())
        return false;
    *cycles = match.captured(1).toLongLong();
    *split = match.captured(2).toLongLong();
    return true;
}

} // namespace

class TestSplitAccesses : public QObject
{
    Q_OBJECT

private slots:
    void countsTornAccesses_data();
    void countsTornAccesses();
    void resetShowsThenClears();
    void refusesOtherArguments();
};

// Each row: cycles on the module at Base, as (r|w, offset) pairs, where H is
// the voltage-set high word of channel 0, L its low word, h the high word of
// channel 1 and S the 16-bit module event mask.
void TestSplitAccesses::countsTornAccesses_data()
{
    QTest::addColumn<QString>("cycles");
    QTest::addColumn<int>("split");

    QTest::newRow("whole write") << "wH wL" << 0;
    QTest::newRow("whole read") << "rH rL" << 0;
    QTest::newRow("two whole values back to back") << "wH wL rh rh" << 1;
    QTest::newRow("write torn by a read of another register") << "wH rS wL" << 1;
    QTest::newRow("read torn by a write of another register") << "rH wS rL" << 1;
    QTest::newRow("high write followed by the low read") << "wH rL" << 1;
    QTest::newRow("high word of another register between") << "wH wh wL" << 2;
    QTest::newRow("lone low word") << "rL wL" << 0;
    QTest::newRow("16-bit cycles only") << "rS rS wS" << 0;
}

void TestSplitAccesses::countsTornAccesses()
{
    QFETCH(QString, cycles);
    QFETCH(int, split);

    InProcessCrate crate;
    QVERIFY2(crate.isValid(), qPrintable(crate.errorString()));
    const quint32 high = highWordOf(Reg::ChannelVoltageSet, 0);
    const quint32 otherHigh = highWordOf(Reg::ChannelVoltageSet, 1);
    const quint32 status = sixteenBitRegister(Reg::EventMask);
    QVERIFY(high != 0xFFFF && otherHigh != 0xFFFF && status != 0xFFFF);

    QVERIFY(crate.control({ QStringLiteral("stats"), QStringLiteral("reset") }));
    const QStringList steps = cycles.split(QLatin1Char(' '));
    for (const QString &step : steps) {
        const QChar where = step.at(1);
        const quint32 offset = where == QLatin1Char('H') ? high
                : where == QLatin1Char('L') ? high + 2
                : where == QLatin1Char('h') ? otherHigh : status;
        int result = 0;
        if (step.at(0) == QLatin1Char('w')) {
            crate.write16(Base + offset, VME_AM_A16_USER, 0x4248, &result);
        } else {
            crate.read16(Base + offset, VME_AM_A16_USER, &result);
        }
        QCOMPARE(result, 0);
    }
    // Any cycle after a pending high word decides it: the counts are read
    // from the control tool, which is not a bus cycle.
    qint64 served = -1;
    qint64 torn = -1;
    QVERIFY(statistics(crate, &served, &torn));
    QCOMPARE(served, qint64(steps.size()));
    // A high word still waiting at the end is not yet split.
    QCOMPARE(torn, qint64(split));
}

void TestSplitAccesses::resetShowsThenClears()
{
    InProcessCrate crate;
    QVERIFY2(crate.isValid(), qPrintable(crate.errorString()));
    VmeModule module(&crate, Base);
    QCOMPARE(module.deviceClass(), 20);
    module.setChannelVoltageSet(3, 125.5f);
    QCOMPARE(module.channelVoltageSet(3), 125.5f);

    // A second bus master's cycle between the halves of a read.
    const quint32 high = highWordOf(Reg::ChannelVoltageSet, 3);
    int result = 0;
    crate.read16(Base + high, VME_AM_A16_USER, &result);
    QVERIFY(crate.control({ QStringLiteral("read"), QStringLiteral("0x4000"), QStringLiteral("0x0000") }));

    qint64 cycles = 0;
    qint64 split = 0;
    QVERIFY(statistics(crate, &cycles, &split, QStringLiteral("reset")));
    QVERIFY(cycles >= 6);
    QCOMPARE(split, qint64(1));
    QVERIFY(statistics(crate, &cycles, &split));
    QCOMPARE(cycles, qint64(0));
    QCOMPARE(split, qint64(0));

    // Every module of the crate is listed.
    QString reply;
    QVERIFY(crate.control({ QStringLiteral("stats") }, &reply));
    QCOMPARE(reply.count(QLatin1Char('\n')), 3);
}

void TestSplitAccesses::refusesOtherArguments()
{
    InProcessCrate crate;
    QVERIFY2(crate.isValid(), qPrintable(crate.errorString()));
    QString reply;
    QVERIFY(!crate.control({ QStringLiteral("stats"), QStringLiteral("clear") }, &reply));
    QVERIFY(reply.contains(QLatin1String("stats [reset]")));
    QVERIFY(!crate.control({ QStringLiteral("stats"), QStringLiteral("reset"), QStringLiteral("now") }));
}

QTEST_GUILESS_MAIN(TestSplitAccesses)
#include "tst_splitaccesses.moc"
