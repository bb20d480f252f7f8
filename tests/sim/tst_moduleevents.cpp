// Module events, the second bus master, measurement noise and the interlock
// test loops of the simulated crate, driven through the control tool's
// commands and raw D16 cycles, in process on a stepped clock.

#include "inprocesscrate.h"

#include <QtTest>

#include <cstring>

namespace {

constexpr quint32 Base = 0x4000;          // 16-bit layout, 12 channels, 3000 V / 3 mA
// Address modifier passed with every bridge cycle that the read and write helpers make.
constexpr int A16 = 0x29;
// Module registers of the 16-bit layout.
constexpr quint32 Status = 0x00;
constexpr quint32 EventStatus = 0x04;
constexpr quint32 EventMask = 0x06;
constexpr quint32 InterlockStatus = 0x40;
constexpr quint32 InterlockControl = 0x42;
constexpr quint32 InterlockCount = 0x44;
constexpr quint32 InterlockLastTrigger = 0x46;
// Channel 2's block.
constexpr quint32 Channel2 = 0x60 + 2 * 0x30;
constexpr quint32 ChannelStatus = 0x00;
constexpr quint32 ChannelControl = 0x02;
constexpr quint32 ChannelVoltageSet = 0x08;
constexpr quint32 ChannelVoltageMeasure = 0x10;

// Bits of the module Status register; IsOn below is the channel bit, used both as the request in
// ChannelControl and as the state in ChannelStatus.
constexpr quint32 SafetyLoopGood = 0x0400;
constexpr quint32 EventActive = 0x0800;
constexpr quint32 ModuleGood = 0x1000;
constexpr quint32 IsOn = 0x0008;

} // namespace

class TestModuleEvents : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void conditionsRaiseStatusAndEvents_data();
    void conditionsRaiseStatusAndEvents();
    void openSafetyLoopKeepsTheHighVoltageOff();
    void secondBusMaster();
    void noiseOff();
    void interlockTestLoops();
    void dumpShowsMasksAndBounds();

private:
    // All the helpers add Base to the offset, use A16, and fail the current test on a nonzero bus
    // status.
    quint16 read(quint32 offset);
    void write(quint32 offset, quint16 value);
    float readFloat(quint32 offset);
    void writeFloat(quint32 offset, float value);
    bool control(const QString &command, QString *reply = nullptr);

    // Replaced in init, so every test function and every data row runs on a fresh crate and clock.
    std::unique_ptr<InProcessCrate> m_crate;
};

void TestModuleEvents::init()
{
    m_crate = std::make_unique<InProcessCrate>();
    QVERIFY(m_crate->isValid());
}

quint16 TestModuleEvents::read(quint32 offset)
{
    int status = 0;
    const quint16 datum = m_crate->read16(Base + offset, A16, &status);
    // QCOMPARE returns from the function it is written in, which cannot compile in a function
    // returning a value; the lambda takes that return, so a failure is still recorded and the
    // datum is still returned.
    [&] { QCOMPARE(status, 0); }();
    return datum;
}

void TestModuleEvents::write(quint32 offset, quint16 value)
{
    int status = 0;
    m_crate->write16(Base + offset, A16, value, &status);
    [&] { QCOMPARE(status, 0); }();
}

// A float register is two D16 words, the high half at offset and the low half at offset + 2; for
// example 100.0f has the bits 0x42C80000, read as 0x42C8 then 0x0000.
float TestModuleEvents::readFloat(quint32 offset)
{
    const quint32 bits = (quint32(read(offset)) << 16) | read(offset + 2);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The reverse of readFloat: 100.0f is written as 0x42C8 at offset, then 0x0000 at offset + 2.
void TestModuleEvents::writeFloat(quint32 offset, float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    write(offset, quint16(bits >> 16));
    write(offset + 2, quint16(bits & 0xFFFF));
}

// Arguments are split on single spaces, so none can contain a space, and two spaces in a row give
// an empty argument.
bool TestModuleEvents::control(const QString &command, QString *reply)
{
    return m_crate->control(command.split(QLatin1Char(' ')), reply);
}

void TestModuleEvents::conditionsRaiseStatusAndEvents_data()
{
    QTest::addColumn<QString>("bad");           // control-tool command that makes the condition bad
    QTest::addColumn<QString>("good");          // and the one that makes it good again
    QTest::addColumn<quint32>("statusBit");     // module status bit that reports the condition
    QTest::addColumn<bool>("statusBitIsGood");  // set while the condition is good
    QTest::addColumn<quint32>("event");

    QTest::newRow("hot") << "temperature 0x4000 55.5" << "temperature 0x4000 55" << 0x4000u << true << 0x4000u;
    QTest::newRow("frozen") << "temperature 0x4000 -0.5" << "temperature 0x4000 0" << 0x4000u << true << 0x4000u;
    QTest::newRow("+5 V low") << "supply 0x4000 p5 4.7" << "supply 0x4000 p5 4.76" << 0x2000u << true << 0x2000u;
    QTest::newRow("+12 V high") << "supply 0x4000 p12 12.7" << "supply 0x4000 p12 12.59" << 0x2000u << true << 0x2000u;
    QTest::newRow("-12 V weak") << "supply 0x4000 n12 -11.3" << "supply 0x4000 n12 -11.97" << 0x2000u << true << 0x2000u;
    QTest::newRow("safety loop") << "safety-loop 0x4000 open" << "safety-loop 0x4000 closed" << 0x0400u << true << 0x0400u;
    QTest::newRow("service") << "service 0x4000 on" << "service 0x4000 off" << 0x0010u << false << 0x0010u;
}

void TestModuleEvents::conditionsRaiseStatusAndEvents()
{
    QFETCH(QString, bad);
    QFETCH(QString, good);
    QFETCH(quint32, statusBit);
    QFETCH(bool, statusBitIsGood);
    QFETCH(quint32, event);
    // In every row the polarity of the bit also tells whether the condition clears ModuleGood:
    // only the service row, whose bit is set while bad, leaves ModuleGood set.
    const bool affectsModuleGood = statusBitIsGood;

    const quint16 before = read(Status);
    QCOMPARE(bool(before & statusBit), statusBitIsGood);
    QVERIFY(before & ModuleGood);
    QCOMPARE(read(EventStatus), quint16(0));

    QVERIFY(control(bad));
    quint16 status = read(Status);
    QCOMPARE(bool(status & statusBit), !statusBitIsGood);
    QCOMPARE(bool(status & ModuleGood), !affectsModuleGood);
    // The event is latched in EventStatus although it is not masked; EventActive in Status only
    // follows once the mask bit is set.
    QCOMPARE(read(EventStatus), quint16(event));
    QVERIFY(!(status & EventActive));           // not masked
    write(EventMask, quint16(event));
    QVERIFY(read(Status) & EventActive);

    // Cleared while the condition lasts, the event stays clear.
    write(EventStatus, 0xFFFF);
    // The half-second step gives the simulator time in which it could raise the event again while
    // the bad condition persists.
    m_crate->step(0.5);
    QCOMPARE(read(EventStatus), quint16(0));
    QVERIFY(!(read(Status) & EventActive));

    QVERIFY(control(good));
    status = read(Status);
    QCOMPARE(bool(status & statusBit), statusBitIsGood);
    QVERIFY(status & ModuleGood);
    // Returning to good raises no new event here: EventStatus stays 0.
    QCOMPARE(read(EventStatus), quint16(0));

    // Bad again after a power cycle: the module finds it at once.
    QVERIFY(control(bad));
    QVERIFY(control(QStringLiteral("power off")));
    QVERIFY(control(QStringLiteral("power on")));
    // A tenth of a second after power on is enough for the new module state to latch the still-bad
    // condition.
    m_crate->step(0.1);
    QCOMPARE(read(EventStatus), quint16(event));
}

void TestModuleEvents::openSafetyLoopKeepsTheHighVoltageOff()
{
    writeFloat(Channel2 + ChannelVoltageSet, 100);
    write(Channel2 + ChannelControl, IsOn);
    // Waits at most 10 s of simulated time until, of the two bits in 0x0018, only IsOn is set;
    // stepUntil gives a negative result when the time runs out.
    QVERIFY(m_crate->stepUntil([&] { return (read(Channel2 + ChannelStatus) & 0x0018) == IsOn; }, 10) >= 0);

    QVERIFY(control(QStringLiteral("safety-loop 0x4000 open")));
    // Checked without a step: opening the loop clears the channel's state and its request, and the
    // measurement drops to 0 at once.
    QCOMPARE(read(Channel2 + ChannelStatus) & IsOn, 0);
    QCOMPARE(read(Channel2 + ChannelControl) & IsOn, 0);
    QCOMPARE(readFloat(Channel2 + ChannelVoltageMeasure), 0.0f);
    QCOMPARE(read(Status) & SafetyLoopGood, 0);

    write(Channel2 + ChannelControl, IsOn);     // refused while the loop is open
    m_crate->step(1);
    QCOMPARE(read(Channel2 + ChannelStatus) & IsOn, 0);
    QCOMPARE(readFloat(Channel2 + ChannelVoltageMeasure), 0.0f);

    QVERIFY(control(QStringLiteral("safety-loop 0x4000 closed")));
    m_crate->step(1);
    QVERIFY(read(Status) & SafetyLoopGood);
    QVERIFY(read(Channel2 + ChannelStatus) & IsOn);     // the request written since then holds
}

// The control tool's write and read act as a second bus master beside the bridge, and both see the
// same registers.
void TestModuleEvents::secondBusMaster()
{
    QString reply;
    QVERIFY(control(QStringLiteral("write 0x4000 0x0066 0x2008"), &reply));
    QCOMPARE(read(0x66), quint16(0x2008));      // channel 0's event mask
    QVERIFY(control(QStringLiteral("read 0x4000 0x66"), &reply));
    QCOMPARE(reply, QStringLiteral("0x2008\n"));
    // Replies to read give 0x followed by four lowercase hexadecimal digits and a newline.
    QVERIFY(control(QStringLiteral("read 0xC000 0x3E"), &reply));
    QCOMPARE(reply, QStringLiteral("0x001d\n"));                // device class 29

    // Faults injected into the bridge's cycles are not the other master's.
    QVERIFY(control(QStringLiteral("fail 1")));
    // After "fail 1" this read by the other master still succeeds, and the next bridge cycle fails
    // instead.
    QVERIFY(control(QStringLiteral("read 0x4000 0x00")));
    int status = 0;
    m_crate->read16(Base, A16, &status);
    QVERIFY(status != 0);

    const struct { const char *command; const char *why; } refused[] = {
        { "read 0x4000 0x3", "is not an even offset" },
        { "read 0x4000 0x400", "is not an even offset" },
        { "write 0x4000 0x2 0x10000", "is not a 16-bit value" },
        { "write 0x4000 0x2", "usage: write BASE OFFSET VALUE" },
        { "read 0x5000 0x0", "no module at 0x5000" },
    };
    // Each refused command must make control return false with a reply that names the reason.
    for (const auto &entry : refused) {
        QVERIFY2(!control(QLatin1String(entry.command), &reply), entry.command);
        QVERIFY2(reply.contains(QLatin1String(entry.why)), qPrintable(reply));
    }
    // After pull the module at 0x8000 no longer answers, and the reply has no newline.
    QVERIFY(control(QStringLiteral("pull 0x8000")));
    QVERIFY(!control(QStringLiteral("read 0x8000 0x0"), &reply));
    QCOMPARE(reply, QStringLiteral("bus error reading 0x8000"));
}

void TestModuleEvents::noiseOff()
{
    writeFloat(Channel2 + ChannelVoltageSet, 1000);
    write(Channel2 + ChannelControl, IsOn);
    // Up to 60 s of simulated time are allowed for the ramp to 1000 V.
    QVERIFY(m_crate->stepUntil([&] { return (read(Channel2 + ChannelStatus) & 0x0018) == IsOn; }, 60) >= 0);

    bool varies = false;
    // Stops at the first of at most 20 readings that differs from 1000 V, which shows noise is on
    // by default.
    for (int i = 0; i < 20 && !varies; ++i)
        varies = readFloat(Channel2 + ChannelVoltageMeasure) != 1000.0f;
    QVERIFY(varies);
    QVERIFY(control(QStringLiteral("noise off")));
    for (int i = 0; i < 20; ++i)
        QCOMPARE(readFloat(Channel2 + ChannelVoltageMeasure), 1000.0f);
    QCOMPARE(readFloat(Channel2 + 0x14), 1e-4f);    // 1000 V over 10 Mohm
    QCOMPARE(readFloat(0x30), 31.5f);               // temperature
    // An argument the noise command does not know makes control return false.
    QVERIFY(!control(QStringLiteral("noise maybe")));
}

void TestModuleEvents::interlockTestLoops()
{
    // Without the enable bit nothing fires.
    write(InterlockControl, 0x0003);
    m_crate->step(2);
    QCOMPARE(read(InterlockCount), quint16(0));
    QCOMPARE(read(InterlockControl), quint16(0x0003));

    // Enabled, three loops: one trigger per half second, each active for a quarter.
    write(InterlockControl, 0x8003);
    QCOMPARE(read(InterlockCount), quint16(1));
    QCOMPARE(read(InterlockStatus), quint16(0xC002));   // enabled, active, two loops to come
    QCOMPARE(read(InterlockLastTrigger), quint16(0x4000));
    m_crate->step(0.3);
    QCOMPARE(read(InterlockStatus), quint16(0xA002));   // standby between the loops
    m_crate->step(1.0);
    QCOMPARE(read(InterlockCount), quint16(3));
    QCOMPARE(read(InterlockControl), quint16(0x8000));
    QCOMPARE(read(InterlockStatus), quint16(0xA000));

    // Disabled in the middle of a test, the output keeps the loops still to come.
    write(InterlockControl, 0x8004);
    m_crate->step(0.6);
    QCOMPARE(read(InterlockCount), quint16(5));
    // Read-modify-write clears only the enable bit 0x8000 and keeps the two remaining loops, which
    // then read back as 0x0002.
    write(InterlockControl, quint16(read(InterlockControl) & 0x7FFF));
    m_crate->step(2);
    QCOMPARE(read(InterlockCount), quint16(5));
    QCOMPARE(read(InterlockControl), quint16(0x0002));

    // Clear Interlock Registers: the count and the last trigger return to 0.
    write(InterlockControl, 0x4000);
    QCOMPARE(read(InterlockCount), quint16(0));
    QCOMPARE(read(InterlockLastTrigger), quint16(0));
    QCOMPARE(read(InterlockControl), quint16(0));
}

// In the dump, channel 2's line starts with spaces, then "2 0x"; after simplified, field 4 is the
// channel's event mask and fields 12 to 15 the four interlock bounds.
void TestModuleEvents::dumpShowsMasksAndBounds()
{
    // Offset 0x06 in a channel block is its event mask, as 0x66 is for channel 0.
    write(Channel2 + 0x06, 0x2008);
    writeFloat(Channel2 + 0x18, 50);            // voltage interlock max
    writeFloat(Channel2 + 0x28, 20);            // voltage interlock min
    writeFloat(Channel2 + 0x1C, 0.0005f);       // current interlock max
    writeFloat(Channel2 + 0x2C, 0.0001f);       // current interlock min
    QVERIFY(control(QStringLiteral("temperature 0x4000 60")));
    QString dump;
    QVERIFY(control(QStringLiteral("dump 0x4000"), &dump));
    QVERIFY2(dump.contains(QLatin1String("temperature 60 C")), qPrintable(dump));
    // value(0) gives an empty string when no line matches, so the field checks below fail instead
    // of crashing.
    const QString line = dump.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^\\s+2 0x"))).value(0);
    const QStringList fields = line.simplified().split(QLatin1Char(' '));
    QCOMPARE(fields.value(4), QStringLiteral("0x2008"));
    QCOMPARE(fields.value(12), QStringLiteral("50.00"));
    QCOMPARE(fields.value(13), QStringLiteral("20.00"));
    QCOMPARE(fields.value(14), QStringLiteral("5.0000e-04"));
    QCOMPARE(fields.value(15), QStringLiteral("1.0000e-04"));
}

QTEST_GUILESS_MAIN(TestModuleEvents)
#include "tst_moduleevents.moc"
