/*
 * The test binary runs in two roles. Without ORVO_OPC_CHILD, main runs the slots against one
 * simulated crate built from sim/crates/opc.json. The tests steer that simulator through its
 * control commands: setting, holding, failing or taking items offline, clearing the journal before
 * each test and reading back the journal of calls the server saw. With ORVO_OPC_CHILD set, main
 * runs runChild instead, which builds the back-end on whatever library the search path offers and
 * prints one line of what it answers. libraryProblems starts this same executable as that child
 * and checks its output and exit code.
 */
#include "opccontroller.h"
#include "opccrate.h"
#include "opcmodule.h"
#include "simulatorfixture.h"
#include "treepaths.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

// Run as a child with ORVO_OPC_CHILD set: build the back-end on whatever
// library the parent put on the search path and report what it answers.
static int runChild()
{
    // 100 is the update rate; as updateRateReachesTheServer shows, rates under 50 reach the server
    // as 50.
    OpcController controller(100);
    // The program shows the fatal error and ends.
    if (!controller.fatalError().isEmpty()) {
        // The parent expects this line together with exit code 1, and checks that "constructed"
        // was never printed.
        std::printf("fatal: %s\n", qPrintable(controller.fatalError()));
        return 1;
    }
    std::printf("constructed\n");
    // value(0) yields an empty string when the list is empty, so a module is built even if the
    // server lists nothing.
    OpcModule module(&controller, controller.moduleList().value(0));
    OpcCrate crate(&controller, QStringLiteral("can9.cr01"));
    // ok starts true so the printed value shows whether getFloat cleared it; the incomplete
    // library prints ok=0.
    bool ok = true;
    const float value = controller.getFloat(QStringLiteral("can9.m01.ch00.VMeas"), &ok);
    // These writes go to a library that may lack the functions. The incomplete row expects them to
    // change nothing: control=0 and crate power 0.
    module.setChannelOn(1);
    module.setSelectedChannelsOff(0xFFFFFFFF);
    module.setChannelVoltageSet(0, 100);
    crate.setPowerOn(false);
    // Everything is printed on one line so the parent can match the whole report as a single
    // substring.
    std::printf("modules=%s channels=%d float=%g ok=%d connected=%d alarm=[%s] serial=%d status=[%s] "
                "control=%u crate=%d,%d\n",
                qPrintable(controller.moduleList().join(QLatin1Char(','))), module.channelNumber(), double(value),
                int(ok), int(module.connected()), qPrintable(module.alarmMessage()), module.serialNumber(),
                qPrintable(controller.busStatus()), module.channelControl(1), crate.serialNumber(),
                int(crate.powerOn()));
    std::fflush(stdout);
    return 0;
}

// An unreadable file gives an empty array rather than an error; initTestCase checks only that the
// crate runs and shows its error text if not.
static QByteArray opcCrateFile()
{
    QFile file(TreePaths::sourceFile(QStringLiteral("sim/crates/opc.json")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class TestOpcController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void updateRateReachesTheServer_data();
    void updateRateReachesTheServer();
    void listsFromTheServer();
    void busStatusAndConnectionText_data();
    void busStatusAndConnectionText();
    void liveInsertionMode();
    void offlineServerAnswersNothing();
    void itemAccessReportsSuccess();

    void libraryProblems_data();
    void libraryProblems();

private:
    QStringList journal();
    // Created in initTestCase and deleted in cleanupTestCase; every test talks to this one
    // simulator.
    SimulatedCrate *m_crate = nullptr;
};

void TestOpcController::initTestCase()
{
    m_crate = new SimulatedCrate(opcCrateFile());
    QVERIFY2(m_crate->isRunning(), qPrintable(m_crate->errorString()));
}

void TestOpcController::cleanupTestCase()
{
    delete m_crate;
}

void TestOpcController::init()
{
    // Clearing the journal before each test, and before each data row, makes journal() show only
    // the calls made since.
    QVERIFY(m_crate->control({ QStringLiteral("opc-clear-journal") }));
}

QStringList TestOpcController::journal()
{
    QString output;
    m_crate->control({ QStringLiteral("opc-journal") }, &output);
    // Empty lines are dropped, so an empty journal gives an empty list.
    return output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestOpcController::updateRateReachesTheServer_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("sent");
    // Rates under 50 reach the server as 50; 50 and 1000 pass unchanged.
    QTest::newRow("0") << 0 << 50;
    QTest::newRow("10") << 10 << 50;
    QTest::newRow("49") << 49 << 50;
    QTest::newRow("50") << 50 << 50;
    QTest::newRow("1000") << 1000 << 1000;
}

void TestOpcController::updateRateReachesTheServer()
{
    QFETCH(int, rate);
    QFETCH(int, sent);
    {
        // Destroyed at the closing brace, so the journal holds exactly its init and its quit when
        // it is read.
        OpcController controller(rate);
    }
    QCOMPARE(journal(), QStringList({ QStringLiteral("init %1").arg(sent), QStringLiteral("quit") }));
}

void TestOpcController::listsFromTheServer()
{
    OpcController controller(100);
    QCOMPARE(controller.name(), QStringLiteral("OpcController"));
    // The three modules have 16, 8 and 24 channels in list order. A channel name is the module
    // name plus "ch" and a two-digit number, so index 7 is the eighth channel of the first module.
    QCOMPARE(controller.moduleList(), QStringList({ "can0.m05", "can0.m06", "can1.m01" }));
    QCOMPARE(controller.channelList().size(), 16 + 8 + 24);
    QCOMPARE(controller.channelList().at(7), QStringLiteral("can0.m05.ch07"));
    QCOMPARE(controller.channelList().last(), QStringLiteral("can1.m01.ch23"));
    QCOMPARE(controller.errorString(), QString());
    // Construction fills both lists, yet connected() stays false.
    QVERIFY(!controller.connected());
}

void TestOpcController::busStatusAndConnectionText_data()
{
    QTest::addColumn<QString>("held");
    QTest::addColumn<QString>("shown");
    // A null value leaves the status item alone and shows "OK". Any held text, even an empty one,
    // is shown after a red font tag with HTML special characters escaped.
    QTest::newRow("ok") << QString() << QStringLiteral("OK");
    QTest::newRow("error") << QStringLiteral("Bus off") << QStringLiteral("<font color=\"red\">Bus off");
    QTest::newRow("empty") << QStringLiteral("") << QStringLiteral("<font color=\"red\">");
    QTest::newRow("markup is escaped") << QStringLiteral("<b>x</b> & y")
                                       << QStringLiteral("<font color=\"red\">&lt;b&gt;x&lt;/b&gt; &amp; y");
}

void TestOpcController::busStatusAndConnectionText()
{
    QFETCH(QString, held);
    QFETCH(QString, shown);
    // isNull, not isEmpty, separates the "ok" row from the "empty" row, which holds an empty
    // string.
    if (!held.isNull())
        QVERIFY(m_crate->control({ QStringLiteral("opc-set"), QStringLiteral("Status.CAN"), held }));
    OpcController controller(100);
    const QString status = controller.busStatus();
    const QString info = controller.connectionInfo();
    // The item is released before the comparisons, so a failing QCOMPARE does not leave it held
    // for later rows.
    m_crate->control({ QStringLiteral("opc-release"), QStringLiteral("Status.CAN") });
    QCOMPARE(status, shown);
    QCOMPARE(info, QStringLiteral("Connected to orvo OPC Server. Bus status: ") + shown);
}

void TestOpcController::liveInsertionMode()
{
    OpcController controller(100);
    QVERIFY(!controller.liveInsertionMode());
    controller.setLiveInsertionMode(true);
    QVERIFY(controller.liveInsertionMode());
    controller.setLiveInsertionMode(false);
    QVERIFY(!controller.liveInsertionMode());
    QVERIFY(journal().contains(QStringLiteral("Status.LiveInsertionMode = 1")));
}

void TestOpcController::offlineServerAnswersNothing()
{
    // The server goes offline before construction, so this controller reads its lists from a
    // server that does not answer.
    QVERIFY(m_crate->control({ QStringLiteral("opc-offline"), QStringLiteral("on") }));
    OpcController controller(100);
    bool ok = true;
    const quint32 value = controller.getUnsignedLong(QStringLiteral("can0.m05.On"), &ok);
    const QStringList modules = controller.moduleList();
    // The connection text says the server does not answer, not "Bus status:" with nothing after it.
    QCOMPARE(controller.connectionInfo(), QStringLiteral("<font color=\"red\">No answer from the orvo OPC Server!"));
    // listsAnswered reports the lists read at construction, while moduleListAnswers asks the
    // server again; only the second changes once the server is back.
    QVERIFY(!controller.listsAnswered());
    QVERIFY(!controller.moduleListAnswers());
    // Turned back on before the comparisons, so a failing one does not leave the simulator
    // offline.
    QVERIFY(m_crate->control({ QStringLiteral("opc-offline"), QStringLiteral("off") }));
    QCOMPARE(value, 0u);
    QVERIFY(!ok);
    // An empty list text still splits into one empty entry.
    QCOMPARE(modules, QStringList({ QString() }));
    // The server is back: it answers its list (the controller made while it
    // was offline keeps the empty one; the session makes a new controller).
    QVERIFY(controller.moduleListAnswers());
    QCOMPARE(controller.connectionInfo(), QStringLiteral("Connected to orvo OPC Server. Bus status: OK"));
    // A controller built after the server returns reads its lists anew.
    QVERIFY(OpcController(100).listsAnswered());
    // Only the bus status item failing: the server answers, its bus status is unknown.
    QVERIFY(m_crate->control({ QStringLiteral("opc-fail"), QStringLiteral("Status.CAN"), QStringLiteral("on") }));
    const QString failing = controller.connectionInfo();
    QVERIFY(m_crate->control({ QStringLiteral("opc-fail"), QStringLiteral("Status.CAN"), QStringLiteral("off") }));
    // With only Status.CAN failing, the text still says connected, followed by an empty red bus
    // status.
    QCOMPARE(failing, QStringLiteral("Connected to orvo OPC Server. Bus status: <font color=\"red\">"));
}

void TestOpcController::itemAccessReportsSuccess()
{
    OpcController controller(100);
    bool ok = false;
    // getString returns raw bytes rather than a QString.
    QCOMPARE(controller.getString(QStringLiteral("can0.m05.DeviceID"), &ok), QByteArray("510005"));
    QVERIFY(ok);
    QCOMPARE(controller.getByte(QStringLiteral("can0.m05.DeviceClass"), &ok), quint8(20));
    QVERIFY(ok);
    // Failing only this item makes the read give 0 and clear ok, and it is switched off again
    // before the next read.
    QVERIFY(m_crate->control({ QStringLiteral("opc-fail"), QStringLiteral("can0.m05.DeviceClass"), QStringLiteral("on") }));
    QCOMPARE(controller.getByte(QStringLiteral("can0.m05.DeviceClass"), &ok), quint8(0));
    QVERIFY(!ok);
    QVERIFY(m_crate->control({ QStringLiteral("opc-fail"), QStringLiteral("can0.m05.DeviceClass"), QStringLiteral("off") }));
    // An item the server does not have reports failure the same way, through ok alone.
    controller.getFloat(QStringLiteral("can0.m05.NoSuchItem"), &ok);
    QVERIFY(!ok);
}

void TestOpcController::libraryProblems_data()
{
    QTest::addColumn<QString>("libraryFolder");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected");
    // An empty temporary folder is used as the library path, so the library cannot be loaded and
    // the child must exit with 1.
    QTest::newRow("absent") << QString() << 1
                            << QStringLiteral("fatal: Error while loading shared library "
                                              "'orvoOpcClientLibrary' or one of it's dependencies!\n\n"
                                              "Program will be terminated.");
    // Missing functions are no error: reads answer nothing, writes do nothing.
    QTest::newRow("incomplete") << TreePaths::libFolder() + QStringLiteral("/incomplete") << 0
                                << QStringLiteral("modules=can9.m01 channels=2 float=0 ok=0 connected=0 alarm=[] "
                                                  "serial=0 status=[<font color=\"red\">] control=0 crate=0,0");
}

void TestOpcController::libraryProblems()
{
    QFETCH(QString, libraryFolder);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);
    // Lives until the test ends, so the folder still exists while the child runs.
    QTemporaryDir empty;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORVO_OPC_CHILD"), QStringLiteral("1"));
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), libraryFolder.isEmpty() ? empty.path() : libraryFolder);
    // Debug logging is switched on so that the child's stderr carries the lines the incomplete row
    // checks.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=true"));
    QProcess child;
    child.setProcessEnvironment(environment);
    // The child is this same executable with no arguments; ORVO_OPC_CHILD makes its main run
    // runChild.
    child.start(QCoreApplication::applicationFilePath(), {});
    // Fails if the child has not ended within 20 s.
    QVERIFY(child.waitForFinished(20000));
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
    QCOMPARE(child.exitCode(), exitCode);
    QVERIFY2(output.contains(expected), qPrintable(output + errors));
    if (exitCode == 0) {
        // With the incomplete library, the debug output must contain a run of thirteen "false"
        // words.
        QVERIFY2(errors.contains(QLatin1String("false false false false false false false false false false false "
                                                "false false")), qPrintable(errors));
    } else {
        // On the fatal path the child must stop before printing "constructed".
        QVERIFY2(!output.contains(QLatin1String("constructed")), qPrintable(output));
    }
}

int main(int argc, char *argv[])
{
    // The application is built before the variable is checked, so the child also has a
    // QCoreApplication while runChild runs.
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsSet("ORVO_OPC_CHILD"))
        return runChild();
    TestOpcController test;
    // argc and argv go to qExec so the usual test options still select slots and rows.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_opccontroller.moc"
