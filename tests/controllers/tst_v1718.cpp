/*
 * Tests the CAEN V1718 VME back-end against the simulated crate, with no crate, and with a missing
 * or incomplete CAENVME library. Bus cycles are counted through a counter exported by the loaded
 * library, which proves when the controller does or does not call into it. Library failures run in
 * a child copy of the same executable, picked by ORVO_V1718_CHILD, with LD_LIBRARY_PATH chosen by
 * the parent. Unlike a VM-USB or SNMP failure, such a failure must let the child finish with exit
 * code 0.
 */
#include "simulatorfixture.h"
#include "treepaths.h"
#include "v1718.h"
#include "vmusb.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Run as a child with ORVO_V1718_CHILD set: report what the back-end answers
// with the library folder the parent chose.
static int runChild()
{
    // Each result starts at a value the parent does not expect (datum 1, connected true), so the
    // printed zeros can only come from the controller.
    int readStatus = 0;
    int resetStatus = 0;
    QString info;
    QString error;
    quint16 datum = 1;
    int written = 0;
    bool connected = true;
    {
        V1718 controller;
        info = controller.connectionInfo();
        error = controller.errorString();
        connected = controller.connected();
        // A null status pointer in the write below checks that the controller accepts a missing
        // status output.
        datum = controller.read16(0x405C, VME_AM_A16_USER, &readStatus);
        written = controller.write16(0x4006, VME_AM_A16_USER, 1, nullptr);
        controller.systemReset(&resetStatus);
    }
    std::printf("info=%s\nerror=%s\nconnected=%d datum=%d read=%d write=%d reset=%d\n", qPrintable(info),
                qPrintable(error), int(connected), int(datum), readStatus, written, resetStatus);
    return 0;
}

class TestV1718 : public QObject
{
    Q_OBJECT

private slots:
    void talksToTheSimulatedCrate();
    void withoutBoardNoCycleReachesTheLibrary();
    void brokenLibraryIsNotFatal_data();
    void brokenLibraryIsNotFatal();
};

void TestV1718::talksToTheSimulatedCrate()
{
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    V1718 controller;
    QVERIFY(controller.connected());
    QCOMPARE(controller.name(), QStringLiteral("CAEN V1718"));
    QCOMPARE(controller.connectionInfo(), QStringLiteral("CAEN VME library version 1.0-orvo-sim"));

    // Resolves the cycle counter from the CAENVME library that the controller loaded.
    auto cycleCalls = reinterpret_cast<long (*)()>(QLibrary::resolve(QStringLiteral("CAENVME"), "orvo_sim_cycle_calls"));
    QVERIFY(cycleCalls);
    const long before = cycleCalls();
    int status = 99;
    QCOMPARE(controller.read16(0xC05C, VME_AM_A16_USER, &status), quint16(0x6F72));
    QCOMPARE(status, 0);
    QCOMPARE(controller.write16(0xC00A, VME_AM_A16_USER, 0x1234, &status), 0);
    // One library call per bus cycle, reads and writes alike.
    QCOMPARE(cycleCalls(), before + 2);
    QCOMPARE(controller.read16(0xC00A, VME_AM_A16_USER, nullptr), quint16(0x1234));
    // A second program on the same crate sees the same module.
    VmUsb other;
    QCOMPARE(other.read16(0xC00A, VME_AM_A16_USER, nullptr), quint16(0x1234));
    other.write16(0xC00A, VME_AM_A16_USER, 0x4321, nullptr);
    QCOMPARE(controller.read16(0xC00A, VME_AM_A16_USER, nullptr), quint16(0x4321));

    // No module answers at this address, so the read returns 0 with a non-zero status and the
    // write below fails.
    QCOMPARE(controller.read16(0x105C, VME_AM_A16_USER, &status), quint16(0));
    QVERIFY(status != 0);
    QVERIFY(controller.write16(0x1006, VME_AM_A16_USER, 1, nullptr) != 0);

    // A system reset restarts every module: the event mask is back at its power-on value.
    controller.systemReset(&status);
    QCOMPARE(status, 0);
    // 0 is the register's power-on value, replacing the 0x4321 written above.
    QCOMPARE(controller.read16(0xC00A, VME_AM_A16_USER, nullptr), quint16(0));
}

void TestV1718::withoutBoardNoCycleReachesTheLibrary()
{
    QTemporaryDir folder;
    // Points the simulator socket at a file nobody listens on, so no board is found. The variable
    // is cleared right after construction because the connection attempt happens there, and later
    // tests must not see the setting.
    qputenv("ORVO_CRATE_SIM_SOCKET", folder.filePath(QStringLiteral("nobody.sock")).toLocal8Bit());
    V1718 controller;
    qunsetenv("ORVO_CRATE_SIM_SOCKET");
    QVERIFY(!controller.connected());
    // The library itself loaded, so the connection text still reports its version.
    QCOMPARE(controller.connectionInfo(), QStringLiteral("CAEN VME library version 1.0-orvo-sim"));
    auto cycleCalls = reinterpret_cast<long (*)()>(QLibrary::resolve(QStringLiteral("CAENVME"), "orvo_sim_cycle_calls"));
    QVERIFY(cycleCalls);
    const long before = cycleCalls();
    int status = 0;
    QCOMPARE(controller.read16(0x405C, VME_AM_A16_USER, &status), quint16(0));
    QCOMPARE(status, V1718::GenericError);
    status = 0;
    // Without a board the write returns -3 and stores the same value in status.
    QCOMPARE(controller.write16(0x4006, VME_AM_A16_USER, 1, &status), -3);
    QCOMPARE(status, -3);
    status = 0;
    controller.systemReset(&status);
    QCOMPARE(status, -3);
    // An unchanged counter proves none of the calls above reached the library.
    QCOMPARE(cycleCalls(), before);
}

void TestV1718::brokenLibraryIsNotFatal_data()
{
    QTest::addColumn<QString>("libraryFolder");
    QTest::addColumn<QString>("errorText");
    // With no library found, only the name CAENVME has to appear somewhere in the output.
    QTest::newRow("absent") << QString() << QStringLiteral("CAENVME");
    // The incomplete library has CAENVME_SWRelease but not the rest: once it is
    // unloaded, the connection text must not call into it any more.
    QTest::newRow("incomplete") << TreePaths::libFolder() + QStringLiteral("/incomplete")
                                << QStringLiteral("error=Error while loading shared library 'CAENVME'\n");
}

void TestV1718::brokenLibraryIsNotFatal()
{
    QFETCH(QString, libraryFolder);
    QFETCH(QString, errorText);
    QTemporaryDir empty;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORVO_V1718_CHILD"), QStringLiteral("1"));
    // An empty folder stands for a library that cannot be found at all.
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), libraryFolder.isEmpty() ? empty.path() : libraryFolder);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(20000));
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    // Exit code 0: a broken CAENVME library must not end the program.
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(output.contains(QLatin1String("info=Not connected to CAEN VME library!\n")), qPrintable(output));
    QVERIFY2(output.contains(errorText), qPrintable(output));
    // Every call, including the reset, must fail with -3 instead of calling into the library.
    QVERIFY2(output.contains(QLatin1String("connected=0 datum=0 read=-3 write=-3 reset=-3")), qPrintable(output));
}

// Runs the child path when ORVO_V1718_CHILD is set, and the QtTest suite otherwise.
int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsSet("ORVO_V1718_CHILD"))
        return runChild();
    TestV1718 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_v1718.moc"
