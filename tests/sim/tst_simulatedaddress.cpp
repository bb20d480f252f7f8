// The simulated modules' base address, restart and the faults the service
// procedures meet: an EEPROM that refuses an address, a module that refuses
// Stop or special mode, overlapping windows, and stuck data lines of the
// bridge. In process, on a clock the tests step.

#include "inprocesscrate.h"
#include "vmemodule.h"

#include <QtTest>

namespace {

constexpr quint32 ControlSpecialAndStop = 0x0005;
constexpr quint32 StatusStop = 0x0004;
constexpr quint32 StatusSpecialMode = 0x0040;
constexpr quint32 RestartCommand = 9;

QString listOf(InProcessCrate &crate)
{
    QString text;
    crate.control({ QStringLiteral("list") }, &text);
    return text;
}

bool toSpecialMode(InProcessCrate &crate, VmeModule &module)
{
    module.setControl(ControlSpecialAndStop);
    return crate.stepUntil([&] { return bool(module.status() & StatusSpecialMode); }, 2) >= 0;
}

} // namespace

class TestSimulatedAddress : public QObject
{
    Q_OBJECT

private slots:
    void restartCommandMovesTheModuleAfterASilence();
    void refusedAddressStaysOld();
    void overlappingWindowsAnswerWithBusErrors();
    void refusedStopAndSpecialMode();
    void stuckDataLines_data();
    void stuckDataLines();
};

void TestSimulatedAddress::restartCommandMovesTheModuleAfterASilence()
{
    InProcessCrate crate;
    QVERIFY2(crate.isValid(), qPrintable(crate.errorString()));
    VmeModule module(&crate, 0x4000);
    QCOMPARE(module.deviceClass(), 20);
    module.setChannelVoltageSet(2, 55);     // not stored: lost with the restart
    module.programBaseAddress(0x8400);
    QCOMPARE(module.verifyBaseAddress(), quint16(0x8400));
    QVERIFY(toSpecialMode(crate, module));

    module.setSpecialControlCommand(RestartCommand);
    VmeModule moved(&crate, 0x8400);
    QVERIFY(!module.connected());
    QVERIFY(!moved.connected());
    QVERIFY(listOf(crate).contains(QStringLiteral("0x4000 class 20 serial 480112 restarting")));
    crate.step(0.9);
    QVERIFY(!moved.connected());
    crate.step(0.2);
    QVERIFY(moved.connected());
    QVERIFY(!module.connected());
    QCOMPARE(moved.deviceClass(), 20);
    QCOMPARE(moved.serialNumber(), 480112);
    QCOMPARE(moved.status() & (StatusStop | StatusSpecialMode), 0u);
    QCOMPARE(moved.channelVoltageSet(2), 0.0f);
    QVERIFY(listOf(crate).contains(QStringLiteral("0x8400 class 20 serial 480112 answering")));

    // Outside special mode the command restarts nothing.
    moved.setSpecialControlCommand(RestartCommand);
    QVERIFY(moved.connected());
}

void TestSimulatedAddress::refusedAddressStaysOld()
{
    InProcessCrate crate;
    QVERIFY2(crate.isValid(), qPrintable(crate.errorString()));
    VmeModule module(&crate, 0x4000);
    module.deviceClass();
    QString reply;
    QVERIFY2(crate.control({ QStringLiteral("refuse-address"), QStringLiteral("0x4000"), QStringLiteral("on") },
                           &reply), qPrintable(reply));
    module.programBaseAddress(0x8400);
    QCOMPARE(module.verifyBaseAddress(), quint16(0xFFFF));

    QVERIFY(crate.control({ QStringLiteral("power"), QStringLiteral("off") }));
    QVERIFY(crate.control({ QStringLiteral("power"), QStringLiteral("on") }));
    QVERIFY(module.connected());
    QVERIFY(!VmeModule(&crate, 0x8400).connected());

    // Taken again, the EEPROM stores the next address.
    QVERIFY(crate.control({ QStringLiteral("refuse-address"), QStringLiteral("0x4000"), QStringLiteral("off") }));
    module.programBaseAddress(0x8400);
    QCOMPARE(module.verifyBaseAddress(), quint16(0x8400));
}

void TestSimulatedAddress::overlappingWindowsAnswerWithBusErrors()
{
    InProcessCrate crate;
    QVERIFY2(crate.isValid(), qPrintable(crate.errorString()));
    // The 12-channel module moved into the second half of the 24-channel
    // module's window (0xC000 to 0xC7FF), as a second bus master could do it.
    QVERIFY(crate.control({ QStringLiteral("write"), QStringLiteral("0x4000"), QStringLiteral("0x3A0"),
                            QStringLiteral("0xC400") }));
    QVERIFY(crate.control({ QStringLiteral("write"), QStringLiteral("0x4000"), QStringLiteral("0x3A2"),
                            QStringLiteral("0x3BFF") }));
    QVERIFY(crate.control({ QStringLiteral("power"), QStringLiteral("off") }));
    QVERIFY(crate.control({ QStringLiteral("power"), QStringLiteral("on") }));

    const QString list = listOf(crate);
    QVERIFY2(list.contains(QStringLiteral("0xc400 class 20 serial 480112 overlaps another module: bus error")),
             qPrintable(list));
    QVERIFY2(list.contains(QStringLiteral("0xc000 class 29 serial 490031 overlaps another module: bus error")),
             qPrintable(list));
    QVERIFY2(list.contains(QStringLiteral("0x8000 class 20 serial 480245 answering")), qPrintable(list));

    int status = 0;
    QCOMPARE(crate.read16(0xC400 + 0x5C, 0x29, &status), quint16(0));
    QVERIFY(status != 0);
    // Where only one window lies, the 24-channel module answers.
    crate.read16(0xC000 + 0x5C, 0x29, &status);
    QCOMPARE(status, 0);
    QVERIFY(VmeModule(&crate, 0x8000).connected());
}

void TestSimulatedAddress::refusedStopAndSpecialMode()
{
    InProcessCrate crate;
    QVERIFY2(crate.isValid(), qPrintable(crate.errorString()));
    VmeModule module(&crate, 0x8000);
    module.deviceClass();

    QVERIFY(crate.control({ QStringLiteral("refuse-special"), QStringLiteral("0x8000"), QStringLiteral("on") }));
    module.setControl(ControlSpecialAndStop);
    crate.step(1.0);
    QCOMPARE(module.status() & (StatusStop | StatusSpecialMode), StatusStop);
    QVERIFY(crate.control({ QStringLiteral("refuse-special"), QStringLiteral("0x8000"), QStringLiteral("off") }));
    crate.step(0.1);
    QCOMPARE(module.status() & StatusSpecialMode, StatusSpecialMode);

    module.setControl(0);
    crate.step(0.1);
    QVERIFY(crate.control({ QStringLiteral("refuse-stop"), QStringLiteral("0x8000"), QStringLiteral("on") }));
    module.setControl(ControlSpecialAndStop);
    crate.step(1.0);
    QCOMPARE(module.status() & (StatusStop | StatusSpecialMode), 0u);
}

void TestSimulatedAddress::stuckDataLines_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<quint32>("written");     // by the program, through the bridge
    QTest::addColumn<quint32>("held");        // by the module
    QTest::addColumn<bool>("connected");      // the bridge reads the vendor code right

    // Line 2 carries 0x0004; the vendor code "orvo" has it set in its low word
    // and clear in its high word, so a line stuck in read cycles spoils it.
    QTest::newRow("write-low") << QStringLiteral("write-low") << 0x00F4u << 0x00F0u << true;
    QTest::newRow("write-high") << QStringLiteral("write-high") << 0x00F0u << 0x00F4u << true;
    QTest::newRow("low") << QStringLiteral("low") << 0x00F4u << 0x00F0u << false;
    QTest::newRow("high") << QStringLiteral("high") << 0x00F0u << 0x00F4u << false;
    QTest::newRow("free") << QStringLiteral("free") << 0x00F4u << 0x00F4u << true;
}

void TestSimulatedAddress::stuckDataLines()
{
    QFETCH(QString, state);
    QFETCH(quint32, written);
    QFETCH(quint32, held);
    QFETCH(bool, connected);

    InProcessCrate crate;
    QVERIFY2(crate.isValid(), qPrintable(crate.errorString()));
    VmeModule module(&crate, 0x4000);
    module.deviceClass();
    QString reply;
    QVERIFY2(crate.control({ QStringLiteral("data-line"), QStringLiteral("2"), state }, &reply), qPrintable(reply));
    module.setEventMask(written);

    QString value;
    QVERIFY(crate.control({ QStringLiteral("read"), QStringLiteral("0x4000"), QStringLiteral("0x06") }, &value));
    QCOMPARE(value.trimmed(), QStringLiteral("0x%1").arg(held, 4, 16, QLatin1Char('0')));
    // The bridge reads what the module holds: the stuck line is stuck both ways or only in writes.
    QCOMPARE(module.eventMask(), held);
    QCOMPARE(module.connected(), connected);

    QVERIFY(!crate.control({ QStringLiteral("data-line"), QStringLiteral("16"), QStringLiteral("low") }, &reply));
    QVERIFY(reply.startsWith(QStringLiteral("usage:")));
}

QTEST_GUILESS_MAIN(TestSimulatedAddress)

#include "tst_simulatedaddress.moc"
