/*
 * Tests the Wiener VM-USB VME back-end against the simulated crate: register reads and writes, bus
 * errors from empty slots, the connection text, and reconnecting after the simulator restarts.
 * With no bridge, the controller must answer defaults without issuing bus cycles, shown by the
 * library's cycle counter. A missing or incomplete xx_usb library is fatal. That case runs in a
 * child copy of the executable, selected by ORVO_VMUSB_CHILD, and the parent checks its output,
 * its exit code and the debug log of symbol lookups.
 */
#include "simulatorfixture.h"
#include "treepaths.h"
#include "vmusb.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Run as a child with ORVO_VMUSB_CHILD set: construct the back-end and say
// so, or, as the program does, end with its fatal error (after checking that
// the controller calls nothing of a library it could not use).
static int runChild()
{
    VmUsb controller;
    if (!controller.fatalError().isEmpty()) {
        int readStatus = 0;
        int writeStatus = 0;
        // These calls must not reach the unusable library. The parent expects -1 in both statuses.
        controller.read16(0x405C, VME_AM_A16_USER, &readStatus);
        controller.write16(0x4006, VME_AM_A16_USER, 1, &writeStatus);
        std::printf("fatal: %s\nconnected=%d read=%d write=%d\n", qPrintable(controller.fatalError()),
                    int(controller.connected()), readStatus, writeStatus);
        // Exit code 1 marks the fatal path for the parent.
        return 1;
    }
    std::printf("constructed, connected=%d\n", int(controller.connected()));
    return 0;
}

class TestVmUsb : public QObject
{
    Q_OBJECT

private slots:
    void talksToTheSimulatedCrate();
    void serialNumberIsPlainText();
    void withoutBridgeAnswersDefaults();
    void findsARestartedSimulatorAgain();
    void missingLibraryIsFatal_data();
    void missingLibraryIsFatal();
};

void TestVmUsb::talksToTheSimulatedCrate()
{
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    VmUsb controller;
    QVERIFY(controller.connected());
    QCOMPARE(controller.name(), QStringLiteral("Wiener VM-USB"));
    QCOMPARE(controller.connectionInfo(), QStringLiteral("Connected to VME controller Wiener VM0347."));
    QVERIFY(controller.errorString().isEmpty());

    int status = 99;
    // The simulated module at 0x4000 answers fixed identification words at 0x405C and 0x405E.
    QCOMPARE(controller.read16(0x405C, VME_AM_A16_USER, &status), quint16(0x6F72));   // "or"
    QCOMPARE(status, 0);
    QCOMPARE(controller.read16(0x405E, VME_AM_A16_USER, nullptr), quint16(0x766F));  // "vo"
    QCOMPARE(controller.write16(0x4006, VME_AM_A16_USER, 0xA5A5, &status), 0);
    QCOMPARE(status, 0);
    // Reading back the written value proves the write reached the module register.
    QCOMPARE(controller.read16(0x4006, VME_AM_A16_USER, nullptr), quint16(0xA5A5));

    // An empty slot answers like a VME bus error.
    QCOMPARE(controller.read16(0x045C, VME_AM_A16_USER, &status), quint16(0));
    QVERIFY(status != 0);
    QVERIFY(controller.write16(0x0406, VME_AM_A16_USER, 1, &status) != 0);
    QVERIFY(status != 0);

    // The VM-USB issues no system reset and leaves the status alone.
    status = 12345;
    controller.systemReset(&status);
    QCOMPARE(status, 12345);
    // The register keeps 0xA5A5 after the reset call, so no module was restarted.
    QCOMPARE(controller.read16(0x4006, VME_AM_A16_USER, nullptr), quint16(0xA5A5));
}

// The serial number comes from the device; the connection text is shown in a
// rich-text label, so markup in it shows as its characters.
void TestVmUsb::serialNumberIsPlainText()
{
    // The crate is described inline, with no modules and a serial number that contains markup and
    // an ampersand.
    SimulatedCrate crate(QByteArrayLiteral(R"({ "bridgeSerial": "<b>VM</b>&1", "modules": [] })"));
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    VmUsb controller;
    QCOMPARE(controller.connectionInfo(), QStringLiteral("Connected to VME controller Wiener &lt;b&gt;VM&lt;/b&gt;&amp;1."));
}

void TestVmUsb::withoutBridgeAnswersDefaults()
{
    QTemporaryDir folder;
    // Points the simulator socket at a file nobody listens on, and clears the setting again once
    // construction has tried to connect.
    qputenv("ORVO_CRATE_SIM_SOCKET", folder.filePath(QStringLiteral("nobody.sock")).toLocal8Bit());
    VmUsb controller;
    qunsetenv("ORVO_CRATE_SIM_SOCKET");
    QVERIFY(!controller.connected());
    // Controller number 0 is the first device the controller looks for.
    QCOMPARE(controller.errorString(), QStringLiteral("No VM-USB controller number 0 found!"));
    QCOMPARE(controller.connectionInfo(), QStringLiteral("Not connected to Wiener XXUSB library!"));
    // The stand-in library counts the bus cycles it was asked for: none.
    auto cycleCalls = reinterpret_cast<long (*)()>(QLibrary::resolve(QStringLiteral("xx_usb"), "orvo_sim_cycle_calls"));
    QVERIFY(cycleCalls);
    const long before = cycleCalls();
    int status = 0;
    QCOMPARE(controller.read16(0x405C, VME_AM_A16_USER, &status), quint16(0));
    // Without a bridge, reads return 0 with status -1, and writes return -1 and store it in
    // status.
    QCOMPARE(status, -1);
    status = 0;
    QCOMPARE(controller.write16(0x4006, VME_AM_A16_USER, 1, &status), -1);
    QCOMPARE(status, -1);
    QCOMPARE(cycleCalls(), before);
}

void TestVmUsb::findsARestartedSimulatorAgain()
{
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    VmUsb controller;
    QVERIFY(controller.connected());
    // Stops the simulator while the controller still holds its connection.
    crate.stop();
    int status = 0;
    QCOMPARE(controller.read16(0x405C, VME_AM_A16_USER, &status), quint16(0));
    QVERIFY(status != 0);
    QVERIFY(crate.restart());
    // The same controller works again after the restart, without being created anew.
    QCOMPARE(controller.read16(0x405C, VME_AM_A16_USER, &status), quint16(0x6F72));
    QCOMPARE(status, 0);
}

void TestVmUsb::missingLibraryIsFatal_data()
{
    QTest::addColumn<QString>("libraryFolder");
    QTest::addColumn<QString>("libraryShown");
    // When the library is absent it is named as 'xx_usb'; when it is found but incomplete, the
    // file name libxx_usb.so is shown.
    QTest::newRow("absent") << QString() << QStringLiteral("'xx_usb'");
    QTest::newRow("incomplete") << TreePaths::libFolder() + QStringLiteral("/incomplete")
                                << QStringLiteral("'libxx_usb.so'");
}

void TestVmUsb::missingLibraryIsFatal()
{
    QFETCH(QString, libraryFolder);
    QFETCH(QString, libraryShown);
    QTemporaryDir empty;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORVO_VMUSB_CHILD"), QStringLiteral("1"));
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), libraryFolder.isEmpty() ? empty.path() : libraryFolder);
    // Turns on debug logging in the child, so each symbol lookup is written to standard error,
    // where the loop below finds it.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=true"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(20000));
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
    QCOMPARE(child.exitCode(), 1);
    QVERIFY2(!output.contains(QLatin1String("constructed")), qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("fatal: Error while loading shared library %1 or one of it's "
                                            "dependencies!\n\nProgram will be terminated.\n"
                                            "connected=0 read=-1 write=-1").arg(libraryShown)),
             qPrintable(output + errors));
    // Only an incomplete library gets as far as the symbol lookups; an absent one logs none.
    if (!libraryFolder.isEmpty()) {
        // Every symbol is looked up and reported, in order, before giving up.
        const QStringList names = { "xxusbDevicesFind", "xxusbDeviceOpen", "xxusbDeviceClose", "xxusbRegisterRead",
                                    "vmeRead16", "vmeWrite16" };
        int at = 0;
        for (const QString &name : names) {
            // The search starts at the previous match, so the names must appear in this order.
            // Example: if xxusbDevicesFind is found at offset 40, xxusbDeviceOpen must appear at
            // 40 or later. A missing name gives -1 and fails the check.
            const int found = errors.indexOf(name + QLatin1String(" = "), at);
            QVERIFY2(found >= at, qPrintable(name + QLatin1String(" missing in ") + errors));
            at = found;
        }
    }
}

// Runs the child path when ORVO_VMUSB_CHILD is set, and the QtTest suite otherwise.
int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsSet("ORVO_VMUSB_CHILD"))
        return runChild();
    TestVmUsb test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_vmusb.moc"
