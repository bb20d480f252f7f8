/*
 * Tests the SNMP crate controller against a simulated MPOD crate and against broken or partial
 * SNMP libraries. Library failures are checked in a child process. The test starts its own
 * executable again with ORVO_SNMP_CHILD and LD_LIBRARY_PATH set, main sends that child into
 * runChild, and the parent checks the lines the child prints and its exit code. Tests that need a
 * crate start a SimulatedCrate, change its state through control commands, and read its journal of
 * received writes to prove what reached it. initTestCase moves user settings into a temporary
 * folder before any test runs.
 */
#include "simulatorfixture.h"
#include "snmpcontroller.h"
#include "snmpcrate.h"
#include "snmpmodule.h"
#include "treepaths.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibrary>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Address the simulated MPOD crate answers at, unless a test moves it. The connection texts below
// expect exactly this value.
const QString crateAddress = QStringLiteral("192.168.1.50");

// Yields an empty array when the description file cannot be opened, so a missing file surfaces as
// a crate that fails to start.
QByteArray mpodCrateFile()
{
    QFile file(TreePaths::sourceFile(QStringLiteral("sim/crates/mpod.json")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns the crate's record of writes it received, one entry per line. If the control command
// fails, a single explanatory line is returned instead, so a comparison against an expected list
// fails and shows why.
QStringList journal(SimulatedCrate &crate)
{
    QString output;
    if (!crate.control({ QStringLiteral("mpod-journal") }, &output))
        return { QStringLiteral("journal not readable: ") + output };
    return output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Run as a child with ORVO_SNMP_CHILD set.
int runChild(const QByteArray &mode)
{
    // Constructing the controller is what loads the SNMP library, so a broken library is already
    // reported here.
    SnmpController controller;
    // The program shows the fatal error and ends; the controller opens nothing meanwhile.
    if (!controller.fatalError().isEmpty()) {
        // opened= reports whether connectToHost still succeeds after a fatal error; the parent
        // expects 0.
        std::printf("fatal: %s\nopened=%d\n", qPrintable(controller.fatalError()),
                    int(controller.connectToHost(crateAddress)));
        // Exit code 1 together with the missing "constructed" line is how the parent recognises
        // the fatal path.
        return 1;
    }
    std::printf("constructed\n");
    // Any mode but "partial" (the parent uses "construct") ends here with exit code 0.
    if (mode != "partial")
        return 0;
    // A library that lacks most functions: everything answers empty, nothing crashes.
    const bool connected = controller.connectToHost(crateAddress);
    SnmpModule module(&controller, 3);
    SnmpCrate crate(&controller);
    // Every read below is added up, so a single non-zero answer from the library shows up as a
    // non-zero sum. The parent expects sum=0.
    float sum = 0;
    for (int channel = 0; channel < module.channelNumber(); ++channel) {
        sum += float(module.channelStatus(channel)) + module.channelVoltageSet(channel)
                + module.channelCurrentMeasure(channel) + float(module.channelDelayedTripTime(channel));
        // These writes must neither crash nor reach the crate; the parent checks afterwards that
        // the crate journal stays empty.
        module.setChannelOn(channel);
        module.setChannelVoltageSet(channel, 10);
        module.setChannelDelayedTripAction(channel, BaseModule::ShutDownChannel, 100);
    }
    module.setAllChannelsVoltageSet(5);
    module.setAllChannelsInhibitAction(BaseModule::RampDownChannel);
    module.setKillEnable(true);
    crate.setPowerOn(false);
    crate.setFanSpeed(2000);
    sum += float(module.status()) + module.voltageRampSpeed() + float(crate.fanSpeed()) + crate.supply24V();
    // All results go out on one line so the parent can match them with a single contains check.
    std::printf("connected=%d channels=%d sum=%g power=%d static=%d release=%s\n", int(connected),
                module.channelNumber(), double(sum), int(crate.powerOn()),
                int(controller.setStaticIpAddress(QStringLiteral("10.0.0.1"))), qPrintable(crate.firmwareRelease()));
    return 0;
}

} // namespace

class TestSnmpController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void brokenLibraryIsFatal_data();
    void brokenLibraryIsFatal();
    void missingFunctionsAnswerEmpty();
    void withoutSessionNothingIsCalled();
    void connectionTexts();
    void staticAddressIsSentInWrittenOrder();
    void malformedAddressIsRefused_data();
    void malformedAddressIsRefused();

private:
    // Holds the INI files QSettings writes for the whole run. It is removed when the test object
    // is destroyed.
    QTemporaryDir m_settings;
};

void TestSnmpController::initTestCase()
{
    // Points user-scope INI settings at the temporary folder, so addresses the controller stores
    // do not land in the real user settings.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settings.path());
}

void TestSnmpController::brokenLibraryIsFatal_data()
{
    QTest::addColumn<QString>("libraryFolder");
    QTest::addColumn<QString>("message");
    const QString loading = QStringLiteral("fatal: Error while loading shared library '%1' or one of it's "
                                           "dependencies!\n\nProgram will be terminated.\nopened=0");
    // An empty LD_LIBRARY_PATH folder means the library is not found at all; the message then
    // names the bare library name.
    QTest::newRow("absent") << QString() << loading.arg(QStringLiteral("WIENER_SNMP"));
    // Here the file is found but lacks the open function, and the message names the file itself.
    QTest::newRow("without open") << TreePaths::libFolder() + QStringLiteral("/incomplete")
                                  << loading.arg(QStringLiteral("libWIENER_SNMP.so"));
    QTest::newRow("initialisation fails")
            << TreePaths::libFolder() + QStringLiteral("/failinginit")
            << QStringLiteral("fatal: Error while initializing SNMP!\nMost likely the WIENER-CRATE-MIB.txt "
                              "is missing in /usr/share/snmp/mibs.\n\nProgram will be terminated.\nopened=0");
}

void TestSnmpController::brokenLibraryIsFatal()
{
    QFETCH(QString, libraryFolder);
    QFETCH(QString, message);
    QTemporaryDir empty;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORVO_SNMP_CHILD"), QStringLiteral("construct"));
    // With no folder given, an empty temporary folder is used, so the library cannot be found
    // there.
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), libraryFolder.isEmpty() ? empty.path() : libraryFolder);
    QProcess child;
    child.setProcessEnvironment(environment);
    // Starts this same test executable again; main sees ORVO_SNMP_CHILD and runs runChild instead
    // of the tests.
    child.start(QCoreApplication::applicationFilePath(), {});
    // Allows up to 20 seconds, so a child that hangs fails the test instead of blocking it.
    QVERIFY(child.waitForFinished(20000));
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
    QCOMPARE(child.exitCode(), 1);
    // Proves the fatal branch returned before the "constructed" line was printed.
    QVERIFY2(!output.contains(QLatin1String("constructed")), qPrintable(output));
    // Standard error is added to the failure text, since loader messages land there.
    QVERIFY2(output.contains(message), qPrintable(output + errors));
}

void TestSnmpController::missingFunctionsAnswerEmpty()
{
    SimulatedCrate crate(mpodCrateFile());
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORVO_SNMP_CHILD"), QStringLiteral("partial"));
    // This library folder holds a library that offers only some of the SNMP functions.
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), TreePaths::libFolder() + QStringLiteral("/partial"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(20000));
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // The partial library identifies the crate and describes the module, and offers nothing else.
    QVERIFY2(output.contains(QLatin1String("connected=1 channels=16 sum=0 power=1 static=0 release=MPOD 2.1.3.4")),
             qPrintable(output + QString::fromLocal8Bit(child.readAllStandardError())));
    // An empty journal proves none of the child's setters reached the crate, even though the
    // connection succeeded.
    QCOMPARE(journal(crate), QStringList());
}

void TestSnmpController::withoutSessionNothingIsCalled()
{
    // No SimulatedCrate is running and connectToHost is never called, so the controller has no
    // session.
    SnmpController controller;
    // Reads the library's own counter of SNMP calls. Comparing it before and after proves the
    // controller answered every request without calling into the library.
    auto calls = reinterpret_cast<long (*)()>(QLibrary::resolve(QStringLiteral("WIENER_SNMP"), "orvo_sim_snmp_calls"));
    QVERIFY(calls);
    const long before = calls();
    SnmpModule module(&controller, 3);
    SnmpCrate crate(&controller);
    QVERIFY(!controller.connected());
    QVERIFY(!module.connected());
    QCOMPARE(module.status(), 0u);
    QVERIFY(!crate.powerOn());
    crate.setPowerOn(true);
    module.setKillEnable(true);
    QVERIFY(!controller.setStaticIpAddress(QStringLiteral("192.168.1.2")));
    // 300 and 16 are simply request arguments. Without a session the answer is an empty vector
    // rather than 16 zeros.
    QCOMPARE(controller.multipleInts(SnmpController::IntQuantity::ChannelStatuses, 300, 16), QVector<int>());
    QCOMPARE(calls(), before);
}

void TestSnmpController::connectionTexts()
{
    SimulatedCrate crate(mpodCrateFile());
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    SnmpController controller;
    QCOMPARE(controller.name(), QStringLiteral("SnmpController"));
    QVERIFY(controller.connectToHost(crateAddress));
    QCOMPARE(controller.hostAddress(), crateAddress);
    QVERIFY(controller.errorString().isEmpty());
    // The connection text joins the host address with the bus status.
    QCOMPARE(controller.connectionInfo(), QStringLiteral("Connected to 192.168.1.50. Bus status: OK"));

    // Switches the simulated crate's main power off. The controller keeps answering, so the
    // session stays up.
    QVERIFY(crate.control({ QStringLiteral("mpod-main"), QStringLiteral("off") }));
    QVERIFY(controller.connected());    // the crate's controller answers with its power off
    QCOMPARE(controller.connectionInfo(),
             QStringLiteral("Connected to 192.168.1.50. <font color=\"red\">MPOD is powered off!"));

    // A crate that does not answer reports no serial number: not connected.
    QVERIFY(crate.control({ QStringLiteral("mpod-unreachable"), QStringLiteral("on") }));
    // connected() queries the crate again, so the unreachable switch takes effect immediately and
    // no reconnect is needed.
    QVERIFY(!controller.connected());
    // ... and is told apart from a crate whose main switch is off.
    QCOMPARE(controller.busStatus(), QStringLiteral("<font color=\"red\">MPOD does not answer!"));
    QCOMPARE(controller.connectionInfo(),
             QStringLiteral("<font color=\"red\">No answer from the MPOD crate at 192.168.1.50!"));
    QVERIFY(crate.control({ QStringLiteral("mpod-unreachable"), QStringLiteral("off") }));
    // Once the crate answers again, the same session counts as connected.
    QVERIFY(controller.connected());
    // Opening again replaces the session; nobody answers at another address.
    QVERIFY(!controller.connectToHost(QStringLiteral("192.168.1.51")));
    // The address comes from the settings: shown as plain text.
    QVERIFY(!controller.connectToHost(QStringLiteral("<b>10.0.0.1</b>")));
    // Markup in the host address is escaped, so a rich-text label shows it literally.
    QCOMPARE(controller.connectionInfo(),
             QStringLiteral("<font color=\"red\">No answer from the MPOD crate at &lt;b&gt;10.0.0.1&lt;/b&gt;!"));
    // A failed connect does not stop a later connect to the right address from succeeding.
    QVERIFY(controller.connectToHost(crateAddress));
}

void TestSnmpController::staticAddressIsSentInWrittenOrder()
{
    SimulatedCrate crate(mpodCrateFile());
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    SnmpController controller;
    QVERIFY(controller.connectToHost(crateAddress));
    QVERIFY(controller.setStaticIpAddress(QStringLiteral("192.168.1.2")));
    // The journal records the four octets in the order they appear in the text, which shows they
    // were not reversed.
    QCOMPARE(journal(crate), QStringList { QStringLiteral("setIpStaticAddress 192 168 1 2") });

    // The crate now answers at its new address only; 0.0.0.0 hands it to DHCP.
    SnmpController moved;
    // A fresh controller cannot reach the old address, which confirms the change took effect in
    // the crate.
    QVERIFY(!moved.connectToHost(crateAddress));
    QVERIFY(moved.connectToHost(QStringLiteral("192.168.1.2")));
    QVERIFY(moved.setStaticIpAddress(QStringLiteral("0.0.0.0")));
    SnmpController dhcp;
    QVERIFY(dhcp.connectToHost(QStringLiteral("192.168.1.77")));
}

void TestSnmpController::malformedAddressIsRefused_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("negative part") << QStringLiteral("-0.1.2.3");
    QTest::newRow("three parts") << QStringLiteral("192.168.1");
    QTest::newRow("five parts") << QStringLiteral("1.2.3.4.5");
    QTest::newRow("part above 255") << QStringLiteral("192.168.1.256");
    QTest::newRow("empty part") << QStringLiteral("192..1.2");
    QTest::newRow("hexadecimal") << QStringLiteral("0xC0.168.1.2");
    QTest::newRow("blank") << QStringLiteral("192.168.1.2 ");
    QTest::newRow("empty") << QString();
}

void TestSnmpController::malformedAddressIsRefused()
{
    QFETCH(QString, address);
    // Every octet is preset to 9. If octets[0] is still 9 after a refusal, parseIpV4 wrote nothing
    // before failing.
    quint8 octets[4] = { 9, 9, 9, 9 };
    QVERIFY(!SnmpController::parseIpV4(address, octets));
    QCOMPARE(octets[0], quint8(9));

    SimulatedCrate crate(mpodCrateFile());
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    SnmpController controller;
    // Connects first, so a refusal can only come from parsing the address and not from a missing
    // session.
    QVERIFY(controller.connectToHost(crateAddress));
    QVERIFY(!controller.setStaticIpAddress(address));
    // An empty journal proves a malformed address never reaches the crate.
    QCOMPARE(journal(crate), QStringList());
}

// The executable serves two roles: a normal QtTest run, or a child process when ORVO_SNMP_CHILD is
// set, whose value picks the child's mode.
int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsSet("ORVO_SNMP_CHILD"))
        return runChild(qgetenv("ORVO_SNMP_CHILD"));
    TestSnmpController test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_snmpcontroller.moc"
