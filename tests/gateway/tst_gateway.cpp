// The gateway as a process, end to end: a private simulated crate, a
// private mosquitto with passwords and the shipped ACL, and clients of the
// test's own that log in as operator and viewer.

#include "channelstate.h"
#include "gatewayoptions.h"
#include "journaldatabase.h"
#include "journalentry.h"
#include "metricstext.h"
#include "mqttclient.h"
#include "mqtttestclient.h"
#include "privatebroker.h"
#include "simulatorfixture.h"
#include "treepaths.h"

#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

namespace {

// The crate name passed with --crate; with the default site it gives the topic root below.
const QString Crate = QStringLiteral("testcrate");
const QString Root = QStringLiteral("orvo/lab/testcrate");
// Replies to the operator's commands come here: the operator client subscribes to it, and
// command() names it as the response topic.
const QString Reply = Root + QStringLiteral("/reply/operator");

// Anything that is not a JSON object, an empty payload included, gives an empty object, so checks
// on its fields fail instead of crashing.
QJsonObject object(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object();
}

} // namespace

class TestGateway : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs these slots in declaration order, and later ones rely on earlier ones:
    // survivesBrokerRestart writes the 1300 V that metricsPassPromtool reads, and
    // killedGatewayIsOfflineAtTheBroker ends the shared gateway, so it comes last.
    void initTestCase();
    void cleanupTestCase();
    void options_data();
    void options();
    void metricsLabelsEscaped();
    void publishPacing_data();
    void publishPacing();
    void channelDeadband_data();
    void channelDeadband();
    void startFailsClearly_data();
    void startFailsClearly();
    void publishesModulesAndChannelsInVolts();
    void operatorCommandsReachTheModule();
    void viewerIsRefusedByTheBroker();
    void refusesBadCommands_data();
    void refusesBadCommands();
    void readOnlyGatewayRefusesCommands();
    void runsOnTheCrateBackEnds_data();
    void runsOnTheCrateBackEnds();
    void pulledModuleIsPublishedAsNotAnswering();
    void survivesBrokerRestart();
    void metricsPassPromtool();
    void queueIsBoundedWhileTheBrokerIsAway();
    void killedGatewayIsOfflineAtTheBroker();

private:
    QProcessEnvironment gatewayEnvironment() const;
    QStringList gatewayArguments(const QString &crate, const QString &user, const QString &passwordFile) const;
    QJsonObject command(const QString &topic, const QByteArray &payload);
    // A column of a channel's line in the simulator's dump (5: Vset/V, 1: control).
    QString registerColumn(const QString &base, int channel, int column);

    // Holds the password files and serves as the gateway's config and data home for the whole run,
    // which is where the journal test finds the journal.
    QTemporaryDir m_home;
    QMap<QString, QByteArray> m_passwords;
    std::unique_ptr<SimulatedCrate> m_crate;
    std::unique_ptr<PrivateBroker> m_broker;
    std::unique_ptr<MqttTestClient> m_viewer;
    std::unique_ptr<MqttTestClient> m_operator;
    // At teardown members die in reverse declaration order: m_gateway first, then the clients,
    // then the broker and finally the crate.
    QProcess m_gateway;
    int m_metricsPort = 0;
    // Counter behind each command's unique correlation data, so a reply to an earlier command is
    // never taken for the current one.
    int m_correlation = 0;
};

// Each gateway process gets the temporary home for configuration and data and loads libraries from
// the build's lib folder; startFailsClearly replaces that folder to make a library missing.
QProcessEnvironment TestGateway::gatewayEnvironment() const
{
    // The simulator's socket is in this process's environment while the crate runs.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), TreePaths::libFolder());
    return environment;
}

// Only broker, crate and credentials; callers append options such as --metrics-port, --read-only
// or --controller.
QStringList TestGateway::gatewayArguments(const QString &crate, const QString &user, const QString &passwordFile) const
{
    return { QStringLiteral("--broker"), QStringLiteral("mqtt://127.0.0.1:%1").arg(m_broker->port()),
             QStringLiteral("--crate"), crate, QStringLiteral("--username"), user,
             QStringLiteral("--password-file"), passwordFile };
}

void TestGateway::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Passwords of this run only.
    for (const char *user : { "gateway", "operator", "viewer" })
        m_passwords.insert(QLatin1String(user), QUuid::createUuid().toByteArray(QUuid::WithoutBraces));
    // Each file holds the password followed by a newline; the gateway takes only the first line,
    // as the options test shows.
    for (auto it = m_passwords.cbegin(); it != m_passwords.cend(); ++it) {
        QFile file(m_home.filePath(it.key() + QStringLiteral(".password")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(it.value() + '\n');
    }

    m_crate = std::make_unique<SimulatedCrate>();
    QVERIFY2(m_crate->isRunning(), qPrintable(m_crate->errorString()));
    // Simulator noise is switched off, so the values the gateway reads do not vary between cycles
    // and exact comparisons hold.
    QVERIFY(m_crate->control({ QStringLiteral("noise"), QStringLiteral("off") }));
    m_broker = std::make_unique<PrivateBroker>(m_passwords);
    QVERIFY2(m_broker->start(), qPrintable(m_broker->errorString()));

    m_viewer = std::make_unique<MqttTestClient>(QStringLiteral("viewer"), m_passwords.value(QStringLiteral("viewer")),
                                                m_broker->port());
    // Both clients connect before the gateway starts, so the viewer's wildcard subscription
    // catches the gateway's first publications.
    QVERIFY(m_viewer->connectToBroker());
    m_viewer->subscribe(Root + QStringLiteral("/#"));
    m_operator = std::make_unique<MqttTestClient>(QStringLiteral("operator"),
                                                  m_passwords.value(QStringLiteral("operator")), m_broker->port());
    QVERIFY(m_operator->connectToBroker());
    m_operator->subscribe(Reply);

    // A free port is picked now and passed as --metrics-port; metricsPassPromtool fetches the
    // metrics from it.
    m_metricsPort = PrivateBroker::freePort();
    m_gateway.setProcessEnvironment(gatewayEnvironment());
    // The gateway's error output goes to the test's own, while its standard output stays in the
    // QProcess.
    m_gateway.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_gateway.start(TreePaths::binFolder() + QStringLiteral("/orvo-hv-gateway"),
                    gatewayArguments(Crate, QStringLiteral("gateway"), m_home.filePath(QStringLiteral("gateway.password")))
                            << QStringLiteral("--metrics-port") << QString::number(m_metricsPort));
    QVERIFY(m_gateway.waitForStarted());
    // Ready once every module answers in the list.
    QVERIFY(m_viewer->waitFor(Root + QStringLiteral("/modules"), [](const QByteArray &payload) {
        const QJsonArray modules = object(payload).value(QStringLiteral("modules")).toArray();
        return modules.size() == 3 && std::all_of(modules.begin(), modules.end(), [](const QJsonValue &module) {
            return module.toObject().value(QStringLiteral("answering")).toBool();
        });
    }, 30000));
}

void TestGateway::cleanupTestCase()
{
    // Only a gateway that is still running is killed; killedGatewayIsOfflineAtTheBroker normally
    // ends it already.
    if (m_gateway.state() != QProcess::NotRunning) {
        m_gateway.kill();
        m_gateway.waitForFinished();
    }
    // Destroying the clients disconnects them and stops their network threads.
    m_viewer.reset();
    m_operator.reset();
}

QJsonObject TestGateway::command(const QString &topic, const QByteArray &payload)
{
    // With m_correlation starting at 0, the first command carries "command-1", the next
    // "command-2", and so on.
    const QByteArray correlation = "command-" + QByteArray::number(++m_correlation);
    // Publishes to Root/topic with Reply as response topic and "test-operator" as the client-id
    // user property, which the journal later shows as the source.
    const int reason = m_operator->publish(Root + QLatin1Char('/') + topic, payload, Reply, correlation,
                                           QStringLiteral("test-operator"));
    // A nonzero PUBACK reason (0x87 when the broker refuses) is returned under brokerReason
    // without waiting for a reply; -1, for no acknowledgement at all, also lands here.
    if (reason != 0)
        return QJsonObject { { QStringLiteral("brokerReason"), reason } };
    QJsonObject answer;
    // The reply is matched by topic and correlation data among all messages so far, for up to 15
    // s; on timeout the empty object is returned, so a caller's ok check fails.
    [[maybe_unused]] const bool answered = QTest::qWaitFor([&] {
        for (const MqttTestClient::Received &message : m_operator->messages()) {
            if (message.topic == Reply && message.correlationData == correlation) {
                answer = object(message.payload);
                return true;
            }
        }
        return false;
    }, 15000);
    return answer;
}

QString TestGateway::registerColumn(const QString &base, int channel, int column)
{
    QString dump;
    // The simulator dumps the registers of the module at the given base address; the channel's
    // line starts with its number followed by a hex word.
    if (!m_crate->control({ QStringLiteral("dump"), base }, &dump))
        return QString();
    // For channel 3 the pattern is ^\s*3\s+0x; a line for channel 13 does not match, because after
    // the blanks comes '1', not '3'.
    const QRegularExpression line(QStringLiteral("^\\s*%1\\s+0x").arg(channel));
    for (const QString &text : dump.split(QLatin1Char('\n'))) {
        // The matched line is split on blanks and word number column is returned; value() gives an
        // empty string when the line is shorter, as a failed dump or a missing line does.
        if (line.match(text).hasMatch())
            return text.split(QLatin1Char(' '), Qt::SkipEmptyParts).value(column);
    }
    return QString();
}

// The command line: what is taken, and what is refused with a reason.
void TestGateway::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("expected");   // a field as "name=value", or a word of the error

    // The file holds a CRLF-ended first line and a second line; only the first line without its
    // ending is taken, giving "s3cret".
    const QString password = m_home.filePath(QStringLiteral("options.password"));
    QFile file(password);
    if (file.open(QIODevice::WriteOnly))
        file.write("s3cret\r\nsecond line\n");

    // Without options the broker is localhost on 1883; the mqtts scheme changes the default port
    // to 8883.
    QTest::newRow("defaults") << QStringList() << true << "broker=localhost:1883";
    QTest::newRow("mqtts default port") << QStringList { "--broker", "mqtts://broker.lab" } << true << "broker=broker.lab:8883";
    // Options also take their value after '='; site and crate form the topic root
    // orvo/<site>/<crate>.
    QTest::newRow("value after =") << QStringList { "--site=hall2", "--crate", "vme07" } << true << "root=orvo/hall2/vme07";
    // The controller name is matched regardless of case and stored in upper case.
    QTest::newRow("controller in any case") << QStringList { "--controller", "opc" } << true << "controller=OPC";
    QTest::newRow("password from the first line") << QStringList { "--username", "gw", "--password-file", password }
                                                  << true << "password=s3cret";
    QTest::newRow("unknown controller") << QStringList { "--controller", "USB" } << false << "VM-USB";
    // The rate must be a positive number: zero and nan are both refused, and the message names the
    // option.
    QTest::newRow("rate zero") << QStringList { "--rate", "0" } << false << "--rate";
    QTest::newRow("rate not a number") << QStringList { "--rate", "nan" } << false << "--rate";
    QTest::newRow("metrics port too large") << QStringList { "--metrics-port", "70000" } << false << "--metrics-port";
    // Site and crate become single topic levels, so a '/' or the '#' wildcard in them is refused.
    QTest::newRow("site with a level separator") << QStringList { "--site", "a/b" } << false << "topic level";
    QTest::newRow("crate with a wildcard") << QStringList { "--crate", "c#" } << false << "topic level";
    QTest::newRow("TLS authority without mqtts") << QStringList { "--tls-ca", password } << false << "mqtts";
    QTest::newRow("password file without user") << QStringList { "--password-file", password } << false << "--username";
    QTest::newRow("password file missing") << QStringList { "--username", "gw", "--password-file", "/nonexistent/pw" }
                                           << false << "cannot be read";
    QTest::newRow("unknown option") << QStringList { "--verbose", "1" } << false << "Unknown option";
    QTest::newRow("option without value") << QStringList { "--site" } << false << "needs a value";
}

void TestGateway::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, accepted);
    QFETCH(QString, expected);

    GatewayOptions options;
    QString error;
    bool exitNow = false;
    // The program name goes first in the list, as parse() receives the full argument list.
    QCOMPARE(GatewayOptions::parse(QStringList { QStringLiteral("orvo-hv-gateway") } + arguments, &options, &error,
                                   &exitNow), accepted);
    QVERIFY(!exitNow);
    if (!accepted) {
        QVERIFY2(error.contains(expected), qPrintable(error));
        return;
    }
    // For "broker=localhost:1883" the name is "broker" and the value "localhost:1883";
    // section(..., 1) keeps everything after the first '='.
    const QString name = expected.section(QLatin1Char('='), 0, 0);
    const QString value = expected.section(QLatin1Char('='), 1);
    // An accepted row is checked only on the one field its expected string names.
    if (name == QLatin1String("broker"))
        QCOMPARE(QStringLiteral("%1:%2").arg(options.brokerHost).arg(options.brokerPort), value);
    else if (name == QLatin1String("root"))
        QCOMPARE(options.topicRoot(), value);
    else if (name == QLatin1String("controller"))
        QCOMPARE(options.controller, value);
    else if (name == QLatin1String("password"))
        QCOMPARE(options.password, value.toUtf8());
}

// A label value is quoted with its backslashes, quotes and line feeds escaped.
void TestGateway::metricsLabelsEscaped()
{
    MetricsSnapshot snapshot;
    snapshot.site = QStringLiteral("hall \"B\"");
    snapshot.crate = QStringLiteral("c\\1\nx");
    const QByteArray text = prometheusText(snapshot);
    // The snapshot's broker state is left at its default, which this line shows as 0.
    const QByteArray expected = "orvo_broker_connected{site=\"hall \\\"B\\\"\",crate=\"c\\\\1\\nx\"} 0";
    QVERIFY2(text.contains(expected), text.constData());
}

// When a topic's next message is due: at once the first time, on a change at
// most rate times a second, and at least every 10 s.
void TestGateway::publishPacing_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<qint64>("since");     // ms since the last message; -1: none yet
    QTest::addColumn<bool>("changed");
    QTest::addColumn<bool>("due");

    QTest::newRow("first message") << 5.0 << qint64(-1) << false << true;
    QTest::newRow("change within 1/rate waits") << 5.0 << qint64(150) << true << false;
    QTest::newRow("change after 1/rate") << 5.0 << qint64(200) << true << true;
    QTest::newRow("slower rate holds the change") << 0.5 << qint64(1500) << true << false;
    QTest::newRow("no change before the heartbeat") << 5.0 << qint64(9999) << false << false;
    QTest::newRow("heartbeat after 10 s") << 5.0 << qint64(10000) << false << true;
}

void TestGateway::publishPacing()
{
    QFETCH(double, rate);
    QFETCH(qint64, since);
    QFETCH(bool, changed);
    QFETCH(bool, due);

    PublishPacing pacing(rate);
    // When since is -1 nothing is recorded as published, and due() is asked at the start time
    // itself, which is the first-message case.
    const qint64 start = 50000;
    if (since >= 0)
        pacing.published(start);
    // Row "change after 1/rate": rate 5 gives 200 ms, published at 50000 and asked at 50200 with a
    // change, so due. At rate 0.5 the interval is 2000 ms, so 1500 ms is too early.
    QCOMPARE(pacing.due(start + qMax<qint64>(since, 0), changed), due);
}

void TestGateway::channelDeadband_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("differs");

    // Against 1200 V set and measured, 1 mA of 3 mA, on a 3000 V channel.
    QTest::newRow("same values") << "none" << 0.0 << false;
    // A 0.5 V step is within the deadband, a 1 V step beyond it, on the 3000 V channel.
    QTest::newRow("measured voltage within the deadband") << "Vmeas" << 1200.5 << false;
    QTest::newRow("measured voltage beyond the deadband") << "Vmeas" << 1201.0 << true;
    // Current steps of 0.5 µA stay within the band and 0.7 µA exceed it, against 3 mA nominal.
    QTest::newRow("measured current within the deadband") << "Imeas" << 0.0010005 << false;
    QTest::newRow("measured current beyond the deadband") << "Imeas" << 0.0010007 << true;
    // The set voltage is compared far more finely: 10 mV differs, while 0.5 mV does not.
    QTest::newRow("set voltage by 10 mV") << "Vset" << 1200.01 << true;
    QTest::newRow("set voltage within float precision") << "Vset" << 1200.0005 << false;
    // Any change of the status word counts, here 8 to 9.
    QTest::newRow("status word") << "status" << 9.0 << true;
}

void TestGateway::channelDeadband()
{
    QFETCH(QString, field);
    QFETCH(double, value);
    QFETCH(bool, differs);

    ChannelState published;
    published.voltageSet = 1200;
    published.voltageMeasured = 1200;
    published.currentSet = 0.003;
    published.currentMeasured = 0.001;
    published.voltageNominal = 3000;
    published.currentNominal = 0.003;
    published.status = 8;
    // The copy starts equal to the published state, so only the field the row names differs;
    // "none" changes nothing.
    ChannelState now = published;
    if (field == QLatin1String("Vmeas"))
        now.voltageMeasured = value;
    else if (field == QLatin1String("Imeas"))
        now.currentMeasured = value;
    else if (field == QLatin1String("Vset"))
        now.voltageSet = value;
    else if (field == QLatin1String("status"))
        now.status = quint32(value);
    QCOMPARE(now.differsFrom(published), differs);
}

// Each failure at start has its own exit code and a sentence on the error output.
void TestGateway::startFailsClearly_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("withoutLibraries");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    // A second password file that the broker does not know, for the refused-credentials row.
    const QString gatewayPassword = m_home.filePath(QStringLiteral("gateway.password"));
    const QString wrongPassword = m_home.filePath(QStringLiteral("wrong.password"));
    QFile wrong(wrongPassword);
    if (wrong.open(QIODevice::WriteOnly))
        wrong.write("not-the-password\n");
    // The exit codes tell the failures apart: 2 for a bad command line, 3 for a missing controller
    // library, 4 for an unreachable broker, 5 for refused credentials.
    const QString broker = QStringLiteral("mqtt://127.0.0.1:%1").arg(m_broker->port());
    QTest::newRow("password on the command line") << QStringList { QStringLiteral("--password"), QStringLiteral("x") }
                                                  << false << 2 << QStringLiteral("--password-file");
    QTest::newRow("bad broker address") << QStringList { QStringLiteral("--broker"), QStringLiteral("http://x") }
                                        << false << 2 << QStringLiteral("mqtt://");
    QTest::newRow("refused credentials")
            << QStringList { QStringLiteral("--broker"), broker, QStringLiteral("--username"), QStringLiteral("gateway"),
                             QStringLiteral("--password-file"), wrongPassword }
            << false << 5 << QStringLiteral("refused");
    QTest::newRow("broker unreachable")
            << QStringList { QStringLiteral("--broker"), QStringLiteral("mqtt://127.0.0.1:%1").arg(PrivateBroker::freePort()) }
            << false << 4 << QStringLiteral("No broker answers");
    QTest::newRow("controller library missing")
            << QStringList { QStringLiteral("--broker"), broker, QStringLiteral("--username"), QStringLiteral("gateway"),
                             QStringLiteral("--password-file"), gatewayPassword }
            << true << 3 << QStringLiteral("xx_usb");
}

void TestGateway::startFailsClearly()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, withoutLibraries);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QProcess gateway;
    QProcessEnvironment environment = gatewayEnvironment();
    // The library path points at the temporary home, which holds no libraries, so the controller
    // library cannot be loaded.
    if (withoutLibraries)
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), m_home.path());
    gateway.setProcessEnvironment(environment);
    gateway.start(TreePaths::binFolder() + QStringLiteral("/orvo-hv-gateway"),
                  arguments << QStringLiteral("--crate") << QStringLiteral("failing"));
    QVERIFY(gateway.waitForFinished(30000));
    const QString errors = QString::fromLocal8Bit(gateway.readAllStandardError());
    QCOMPARE(gateway.exitCode(), exitCode);
    QVERIFY2(errors.contains(message), qPrintable(errors));
}

void TestGateway::publishesModulesAndChannelsInVolts()
{
    // The status topic says online while the gateway runs; killedGatewayIsOfflineAtTheBroker
    // checks the opposite.
    QCOMPARE(m_viewer->last(Root + QStringLiteral("/status")), QByteArray("online"));
    const QJsonArray modules = object(m_viewer->last(Root + QStringLiteral("/modules"))).value(QStringLiteral("modules")).toArray();
    QStringList serials;
    for (const QJsonValue &module : modules)
        serials.append(module.toObject().value(QStringLiteral("serial")).toString());
    QCOMPARE(serials, QStringList({ QStringLiteral("480112"), QStringLiteral("480245"), QStringLiteral("490031") }));
    const QJsonObject decoder = modules.at(2).toObject();
    QCOMPARE(decoder.value(QStringLiteral("channels")).toInt(), 24);
    QCOMPARE(decoder.value(QStringLiteral("deviceClass")).toInt(), 29);
    QCOMPARE(decoder.value(QStringLiteral("firmwareName")).toString(), QStringLiteral("TXJ02"));

    // The crate file's nominal values, in volts and amperes, retained for a newcomer.
    MqttTestClient late(QStringLiteral("viewer"), m_passwords.value(QStringLiteral("viewer")), m_broker->port());
    QVERIFY(late.connectToBroker());
    late.subscribe(Root + QStringLiteral("/480245/6/state"));
    // The test passed accepts any payload, so only arrival is awaited.
    QVERIFY(late.waitFor(Root + QStringLiteral("/480245/6/state"), [](const QByteArray &) { return true; }));
    const QJsonObject channel = object(late.last(Root + QStringLiteral("/480245/6/state")));
    QCOMPARE(late.messages().first().retained, true);
    QCOMPARE(channel.value(QStringLiteral("Vnom")).toDouble(), 6000.0);
    QCOMPARE(channel.value(QStringLiteral("Inom")).toDouble(), 0.001);
    QCOMPARE(channel.value(QStringLiteral("on")).toBool(), false);
    // The timestamp ends in 'Z', so it is given in UTC.
    QVERIFY(channel.value(QStringLiteral("t")).toString().endsWith(QLatin1Char('Z')));
    const QJsonObject module = object(m_viewer->last(Root + QStringLiteral("/480112/state")));
    QCOMPARE(module.value(QStringLiteral("answering")).toBool(), true);
    QVERIFY(module.contains(QStringLiteral("temperature")));
}

void TestGateway::operatorCommandsReachTheModule()
{
    // Sets 1200 V on channel 3 of module 480112, whose registers the dump shows at 0x4000; column
    // 5 then reads 1200.00.
    QJsonObject answer = command(QStringLiteral("480112/3/set"), R"({"Vset": 1200})");
    QVERIFY2(answer.value(QStringLiteral("ok")).toBool(), QJsonDocument(answer).toJson());
    QCOMPARE(registerColumn(QStringLiteral("0x4000"), 3, 5), QStringLiteral("1200.00"));
    // The next state shows the value in volts.
    QVERIFY(m_viewer->waitFor(Root + QStringLiteral("/480112/3/state"), [](const QByteArray &payload) {
        return object(payload).value(QStringLiteral("Vset")).toDouble() == 1200.0;
    }));

    // The journal names the client as the source of that write, with the value in volts.
    JournalDatabase journal;
    QString error;
    QVERIFY2(journal.open(JournalLocation::sqlite(m_home.filePath(QStringLiteral("data/Orvotronik/journal.sqlite"))),
                          &error), qPrintable(error));
    JournalDatabase::Filter written;
    written.serialNumber = 480112;
    written.channel = 3;
    written.source = QStringLiteral("remote client test-operator");
    QList<JournalEntry> entries;
    // QTRY_VERIFY retries because the entry can be written after the reply; exactly one entry with
    // this source and channel must exist.
    QTRY_VERIFY((entries = journal.query(written, &error)).size() == 1);
    QCOMPARE(entries.first().quantity, QStringLiteral("voltage set"));
    QCOMPARE(entries.first().value.toDouble(), 1200.0);
    QCOMPARE(entries.first().result, QStringLiteral("done"));
    journal.close();

    // Switching on sets the control word in column 1 to 0x0008, and switching off clears it.
    answer = command(QStringLiteral("480112/3/set"), R"({"on": true})");
    QVERIFY2(answer.value(QStringLiteral("ok")).toBool(), QJsonDocument(answer).toJson());
    QCOMPARE(registerColumn(QStringLiteral("0x4000"), 3, 1), QStringLiteral("0x0008"));
    answer = command(QStringLiteral("480112/3/set"), R"({"on": false})");
    QVERIFY2(answer.value(QStringLiteral("ok")).toBool(), QJsonDocument(answer).toJson());
    QCOMPARE(registerColumn(QStringLiteral("0x4000"), 3, 1), QStringLiteral("0x0000"));

    // A module command reaches every channel of that module, and only those.
    answer = command(QStringLiteral("480245/set"), R"({"emergencyOff": true})");
    QVERIFY2(answer.value(QStringLiteral("ok")).toBool(), QJsonDocument(answer).toJson());
    for (int ch = 0; ch < 8; ++ch)
        QCOMPARE(registerColumn(QStringLiteral("0x8000"), ch, 1), QStringLiteral("0x0020"));
    QCOMPARE(registerColumn(QStringLiteral("0x4000"), 0, 1), QStringLiteral("0x0000"));
    // The channels' status follows (the session's switch-off check reads it too).
    QVERIFY(m_viewer->waitFor(Root + QStringLiteral("/480245/7/state"), [](const QByteArray &payload) {
        return object(payload).value(QStringLiteral("status")).toInt() & 0x0020;
    }));
    QTest::qWait(2 * 200);
    answer = command(QStringLiteral("480245/set"), R"({"emergencyOff": false})");
    QVERIFY2(answer.value(QStringLiteral("ok")).toBool(), QJsonDocument(answer).toJson());
    // Releasing clears channel 7 as well.
    QCOMPARE(registerColumn(QStringLiteral("0x8000"), 7, 1), QStringLiteral("0x0000"));
}

void TestGateway::viewerIsRefusedByTheBroker()
{
    const QByteArray correlation("viewer-1");
    // The viewer subscribes to its own reply topic, so any reply from the gateway would be
    // collected.
    m_viewer->subscribe(Root + QStringLiteral("/reply/viewer"));
    const int reason = m_viewer->publish(Root + QStringLiteral("/480112/4/set"), R"({"Vset": 800})",
                                         Root + QStringLiteral("/reply/viewer"), correlation, QStringLiteral("viewer"));
    QCOMPARE(reason, 0x87);   // not authorised
    // 1.5 s is left for a reply to arrive had the gateway seen the command; none may come, and
    // channel 4 keeps Vset 0.00.
    QTest::qWait(1500);
    QCOMPARE(m_viewer->last(Root + QStringLiteral("/reply/viewer")), QByteArray());
    QCOMPARE(registerColumn(QStringLiteral("0x4000"), 4, 5), QStringLiteral("0.00"));
}

void TestGateway::refusesBadCommands_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("error");

    // The rows target channel 5 of 480112 or, through the module row, 480245 at 0x8000; after each
    // refusal those registers must still be zero.
    QTest::newRow("6000 V on a 3000 V channel") << "480112/5/set" << QByteArray(R"({"Vset": 6000})") << "outside";
    QTest::newRow("negative current") << "480112/5/set" << QByteArray(R"({"Iset": -0.001})") << "outside";
    QTest::newRow("unknown key") << "480112/5/set" << QByteArray(R"({"Vmax": 10})") << "Unknown command";
    QTest::newRow("number as text") << "480112/5/set" << QByteArray(R"({"Vset": "1200"})") << "finite number";
    QTest::newRow("two keys") << "480112/5/set" << QByteArray(R"({"Vset": 10, "on": true})") << "exactly one key";
    QTest::newRow("no JSON") << "480112/5/set" << QByteArray("Vset=10") << "no JSON object";
    QTest::newRow("switch as number") << "480112/5/set" << QByteArray(R"({"on": 1})") << "true or false";
    // A module-wide value is checked against each channel's nominal values, and the error names
    // the channel that cannot take it, here channel 0.
    QTest::newRow("module value beyond one channel's nominal") << "480245/set" << QByteArray(R"({"Vset": 1000})")
                                                               << "Channel 0";
    QTest::newRow("no such channel") << "480112/12/set" << QByteArray(R"({"Vset": 10})") << "no channel";
    QTest::newRow("no such module") << "999999/5/set" << QByteArray(R"({"Vset": 10})") << "no module";
}

void TestGateway::refusesBadCommands()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(QString, error);

    const QJsonObject answer = command(topic, payload);
    // ok must be present and false; a missing field compares as undefined, which is not equal to
    // false.
    QCOMPARE(answer.value(QStringLiteral("ok")), QJsonValue(false));
    QVERIFY2(answer.value(QStringLiteral("error")).toString().contains(error), QJsonDocument(answer).toJson());
    QCOMPARE(registerColumn(QStringLiteral("0x4000"), 5, 5), QStringLiteral("0.00"));
    QCOMPARE(registerColumn(QStringLiteral("0x4000"), 5, 1), QStringLiteral("0x0000"));
    QCOMPARE(registerColumn(QStringLiteral("0x8000"), 6, 5), QStringLiteral("0.00"));
}

// A read-only gateway, on the other bridge than the settings' (the CAEN
// V1718 chosen on the command line, the crate the same).
void TestGateway::readOnlyGatewayRefusesCommands()
{
    // A second gateway under its own crate name, so its topics sit beside Root without mixing with
    // it.
    const QString root = QStringLiteral("orvo/lab/readonly");
    m_viewer->subscribe(root + QStringLiteral("/#"));
    QProcess readOnly;
    readOnly.setProcessEnvironment(gatewayEnvironment());
    readOnly.start(TreePaths::binFolder() + QStringLiteral("/orvo-hv-gateway"),
                   gatewayArguments(QStringLiteral("readonly"), QStringLiteral("gateway"),
                                    m_home.filePath(QStringLiteral("gateway.password")))
                           << QStringLiteral("--read-only") << QStringLiteral("--controller") << QStringLiteral("V1718"));
    QVERIFY(readOnly.waitForStarted());
    // Readiness is the first channel state under the new root, within 30 s.
    QVERIFY(m_viewer->waitFor(root + QStringLiteral("/480112/0/state"), [](const QByteArray &) { return true; }, 30000));

    m_operator->subscribe(root + QStringLiteral("/reply/operator"));
    // The gateway must answer even a read-only refusal on the reply topic; no client-id property
    // is sent here.
    QVERIFY(m_operator->publish(root + QStringLiteral("/480112/6/set"), R"({"Vset": 100})",
                                root + QStringLiteral("/reply/operator"), "read-only-1") == 0);
    QVERIFY(m_operator->waitFor(root + QStringLiteral("/reply/operator"), [](const QByteArray &payload) {
        return object(payload).value(QStringLiteral("error")).toString().contains(QLatin1String("read-only"));
    }));
    QCOMPARE(registerColumn(QStringLiteral("0x4000"), 6, 5), QStringLiteral("0.00"));

    // A clean end says "offline" itself.
    readOnly.terminate();
    QVERIFY(readOnly.waitForFinished(10000));
    QCOMPARE(readOnly.exitStatus(), QProcess::NormalExit);
    QCOMPARE(readOnly.exitCode(), 0);
    const QString log = QString::fromLocal8Bit(readOnly.readAllStandardError());
    // The start log names the controller chosen on the command line and the three modules it
    // found.
    QVERIFY2(log.contains(QLatin1String("V1718: 3 modules")), qPrintable(log));
    QVERIFY(m_viewer->waitFor(root + QStringLiteral("/status"), [](const QByteArray &payload) { return payload == "offline"; }));
}

// The OPC server and the MPOD crate, each on a simulator of its own: the
// same topics in volts, and a command that reaches the channel.
void TestGateway::runsOnTheCrateBackEnds_data()
{
    QTest::addColumn<QString>("controller");
    QTest::addColumn<QString>("crateFile");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<double>("nominalVoltage");

    QTest::newRow("OPC") << "OPC" << "sim/crates/opc.json" << "510005" << 3000.0;
    QTest::newRow("SNMP") << "SNMP" << "sim/crates/mpod.json" << "5100321" << 3000.0;
}

void TestGateway::runsOnTheCrateBackEnds()
{
    QFETCH(QString, controller);
    QFETCH(QString, crateFile);
    QFETCH(QString, serial);
    QFETCH(double, nominalVoltage);

    // Each controller kind gets a simulator built from its own crate description, running only for
    // this row.
    QFile description(TreePaths::sourceFile(crateFile));
    QVERIFY(description.open(QIODevice::ReadOnly));
    SimulatedCrate crate(description.readAll());
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    // The MPOD crate is found at the address of the settings.
    QTemporaryDir home;
    QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("Orvotronik"))));
    QFile settings(home.filePath(QStringLiteral("Orvotronik/orvocontrol.ini")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[General]\nIpAddress=192.168.1.50\n");
    settings.close();

    // The crate name is the controller in lower case, giving roots orvo/lab/opc and orvo/lab/snmp.
    const QString crateName = controller.toLower();
    const QString root = QStringLiteral("orvo/lab/") + crateName;
    m_viewer->subscribe(root + QStringLiteral("/#"));
    m_operator->subscribe(root + QStringLiteral("/reply/operator"));
    QProcessEnvironment environment = gatewayEnvironment();
    // Only the config home is replaced; the data home stays the shared one from
    // gatewayEnvironment.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    QProcess gateway;
    gateway.setProcessEnvironment(environment);
    gateway.start(TreePaths::binFolder() + QStringLiteral("/orvo-hv-gateway"),
                  gatewayArguments(crateName, QStringLiteral("gateway"), m_home.filePath(QStringLiteral("gateway.password")))
                          << QStringLiteral("--controller") << controller);
    QVERIFY(gateway.waitForStarted());
    const QString channelState = root + QLatin1Char('/') + serial + QStringLiteral("/2/state");
    // Waiting on Vnom, not on any payload, makes sure the channel's nominal values have been read
    // and published in volts.
    QVERIFY(m_viewer->waitFor(channelState, [&](const QByteArray &payload) {
        return object(payload).value(QStringLiteral("Vnom")).toDouble() == nominalVoltage;
    }, 30000));

    // Writes 750 V through the same <serial>/<channel>/set layout; success is checked first by the
    // reply, then by the published Vset.
    QVERIFY(m_operator->publish(root + QLatin1Char('/') + serial + QStringLiteral("/2/set"), R"({"Vset": 750})",
                                root + QStringLiteral("/reply/operator"), "backend-" + controller.toLatin1()) == 0);
    // Any ok reply on this root's reply topic counts; each row uses its own root, so an earlier
    // row's reply is not seen here.
    QVERIFY(m_operator->waitFor(root + QStringLiteral("/reply/operator"), [](const QByteArray &payload) {
        return object(payload).value(QStringLiteral("ok")).toBool();
    }, 15000));
    QVERIFY(m_viewer->waitFor(channelState, [](const QByteArray &payload) {
        return object(payload).value(QStringLiteral("Vset")).toDouble() == 750.0;
    }));
    gateway.terminate();
    QVERIFY(gateway.waitForFinished(10000));
    QCOMPARE(gateway.exitCode(), 0);
}

void TestGateway::pulledModuleIsPublishedAsNotAnswering()
{
    const QString moduleState = Root + QStringLiteral("/480245/state");
    const QString channelState = Root + QStringLiteral("/480245/6/state");
    // 0x8000 holds module 480245, as the dumps in the other tests show; pulling it makes the
    // module stop answering.
    QVERIFY(m_crate->control({ QStringLiteral("pull"), QStringLiteral("0x8000") }));
    const auto notAnswering = [](const QByteArray &payload) {
        const QJsonObject state = object(payload);
        // Nothing but the word that it does not answer: no value survives as if measured.
        return state.value(QStringLiteral("answering")) == QJsonValue(false) && !state.contains(QStringLiteral("Vmeas"))
                && !state.contains(QStringLiteral("status"));
    };
    // Both the module state and a channel state must turn into the bare not-answering form within
    // 10 s each; last() looks only at the newest payload.
    QVERIFY(QTest::qWaitFor([&] { return notAnswering(m_viewer->last(moduleState)); }, 10000));
    QVERIFY(QTest::qWaitFor([&] { return notAnswering(m_viewer->last(channelState)); }, 10000));
    QVERIFY(m_viewer->waitFor(Root + QStringLiteral("/alarms"), [](const QByteArray &payload) {
        const QJsonObject alarm = object(payload);
        return alarm.value(QStringLiteral("module")).toString() == QLatin1String("480245")
                && alarm.value(QStringLiteral("kind")).toString() == QLatin1String("notAnswering")
                && alarm.value(QStringLiteral("state")).toString() == QLatin1String("raised");
    }));
    // A command to a module that does not answer is answered with an error saying so.
    const QJsonObject answer = command(QStringLiteral("480245/0/set"), R"({"Vset": 10})");
    QVERIFY2(answer.value(QStringLiteral("error")).toString().contains(QLatin1String("does not answer")),
             QJsonDocument(answer).toJson());

    // After reinsertion the channel's nominal 6000 V returning in its state shows the module has
    // been read again.
    QVERIFY(m_crate->control({ QStringLiteral("insert"), QStringLiteral("0x8000") }));
    QVERIFY(QTest::qWaitFor([&] {
        return object(m_viewer->last(channelState)).value(QStringLiteral("Vnom")).toDouble() == 6000.0;
    }, 15000));
    QVERIFY(m_viewer->waitFor(Root + QStringLiteral("/alarms"), [](const QByteArray &payload) {
        const QJsonObject alarm = object(payload);
        return alarm.value(QStringLiteral("kind")).toString() == QLatin1String("notAnswering")
                && alarm.value(QStringLiteral("state")).toString() == QLatin1String("cleared");
    }));
}

// The broker goes and comes back empty (no persistence): the gateway
// reconnects and publishes its retained state again.
void TestGateway::survivesBrokerRestart()
{
    // The test clients are destroyed before the broker stops; new ones are made once it is back.
    m_viewer.reset();
    m_operator.reset();
    m_broker->stop();
    QVERIFY2(m_broker->start(), qPrintable(m_broker->errorString()));

    MqttTestClient viewer(QStringLiteral("viewer"), m_passwords.value(QStringLiteral("viewer")), m_broker->port());
    QVERIFY(viewer.connectToBroker());
    viewer.subscribe(Root + QStringLiteral("/#"));
    // Up to 60 s for the gateway to notice the restart, reconnect and say online again.
    QVERIFY(viewer.waitFor(Root + QStringLiteral("/status"), [](const QByteArray &payload) { return payload == "online"; },
                           60000));
    QVERIFY(viewer.waitFor(Root + QStringLiteral("/modules"), [](const QByteArray &) { return true; }));
    // The 1200 V from operatorCommandsReachTheModule must be back, and the restarted broker kept
    // nothing, so the gateway has published its state again.
    QVERIFY(viewer.waitFor(Root + QStringLiteral("/480112/3/state"), [](const QByteArray &payload) {
        return object(payload).value(QStringLiteral("Vset")).toDouble() == 1200.0;
    }));

    m_operator = std::make_unique<MqttTestClient>(QStringLiteral("operator"),
                                                  m_passwords.value(QStringLiteral("operator")), m_broker->port());
    QVERIFY(m_operator->connectToBroker());
    m_operator->subscribe(Reply);
    QTest::qWait(200);   // the subscription is in place before the answer comes
    const QJsonObject answer = command(QStringLiteral("480112/3/set"), R"({"Vset": 1300})");
    QVERIFY2(answer.value(QStringLiteral("ok")).toBool(), QJsonDocument(answer).toJson());
    // The new 1300 V is what metricsPassPromtool expects to read next.
    QCOMPARE(registerColumn(QStringLiteral("0x4000"), 3, 5), QStringLiteral("1300.00"));

    // m_viewer is rebuilt for the later tests; the local viewer ends with this function.
    m_viewer = std::make_unique<MqttTestClient>(QStringLiteral("viewer"), m_passwords.value(QStringLiteral("viewer")),
                                                m_broker->port());
    QVERIFY(m_viewer->connectToBroker());
    m_viewer->subscribe(Root + QStringLiteral("/#"));
}

void TestGateway::metricsPassPromtool()
{
    // The value written before is read on the next refresh.
    QVERIFY(m_viewer->waitFor(Root + QStringLiteral("/480112/3/state"), [](const QByteArray &payload) {
        return object(payload).value(QStringLiteral("Vset")).toDouble() == 1300.0;
    }));
    QNetworkAccessManager network;
    // The gateway serves metrics over HTTP at /metrics on the port given with --metrics-port.
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(m_metricsPort))));
    // qWaitFor keeps the event loop running, which the reply needs in order to finish.
    QVERIFY(QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    const QByteArray text = reply->readAll();
    reply->deleteLater();
    // Labels are site, crate, module, channel and kind; 1300 is the set voltage in volts written
    // in survivesBrokerRestart.
    QVERIFY(text.contains(R"(orvo_channel_voltage_volts{site="lab",crate="testcrate",module="480112",channel="3",kind="set"} 1300)"));
    QVERIFY(text.contains(R"(orvo_module_answering{site="lab",crate="testcrate",module="480245"} 1)"));
    QVERIFY(text.contains(R"(orvo_broker_connected{site="lab",crate="testcrate"} 1)"));
    // Only the series is checked, not its value, which grows with every bus cycle.
    QVERIFY(text.contains(R"(orvo_bus_cycles_total{site="lab",crate="testcrate"} )"));

    QProcess promtool;
    // The metrics text is piped to promtool on standard input; on a nonzero exit, promtool's
    // output becomes the failure message.
    promtool.start(QStringLiteral("promtool"), { QStringLiteral("check"), QStringLiteral("metrics") });
    QVERIFY2(promtool.waitForStarted(), "promtool (Debian's prometheus package) is needed");
    promtool.write(text);
    promtool.closeWriteChannel();
    QVERIFY(promtool.waitForFinished(30000));
    QVERIFY2(promtool.exitCode() == 0, promtool.readAllStandardOutput() + promtool.readAllStandardError());
}

// While the broker is away nothing piles up without bound: of a retained
// topic only the newest payload waits, of the rest at most QueueLimit; once
// the broker is back the newest retained state reaches a newcomer.
void TestGateway::queueIsBoundedWhileTheBrokerIsAway()
{
    const QString root = QStringLiteral("orvo/lab/queue");
    // An MqttClient run directly in the test and logged in as gateway, so its queue counters can
    // be read.
    MqttClient::Settings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = m_broker->port();
    settings.username = QStringLiteral("gateway");
    settings.password = m_passwords.value(QStringLiteral("gateway"));
    settings.clientId = QStringLiteral("queue-test");
    MqttClient client(settings);
    QString error;
    QCOMPARE(client.start(10000, &error), MqttClient::StartResult::Connected);
    QVERIFY(QTest::qWaitFor([&] { return client.isConnected(); }, 5000));

    m_viewer.reset();
    m_broker->stop();
    // The client must notice the broker is gone before the loop, so every publication below goes
    // into the queue.
    QVERIFY(QTest::qWaitFor([&] { return !client.isConnected(); }, 10000));
    // Each round adds one non-retained alarm and one retained state payload; the state payloads
    // replace one another instead of adding up, so the queue's growth comes from the alarms.
    for (int i = 0; i < MqttClient::QueueLimit + 500; ++i) {
        client.publish(root + QStringLiteral("/alarms"), QByteArray::number(i), false);
        client.publish(root + QStringLiteral("/1/0/state"), QByteArray::number(i), true, 0);
    }
    QCOMPARE(client.queuedCount(), MqttClient::QueueLimit);
    QCOMPARE(client.droppedCount(), quint64(500));

    QVERIFY2(m_broker->start(), qPrintable(m_broker->errorString()));
    QVERIFY(QTest::qWaitFor([&] { return client.isConnected(); }, 60000));
    // Once connected again, the whole queue is sent.
    QCOMPARE(client.queuedCount(), 0);
    m_viewer = std::make_unique<MqttTestClient>(QStringLiteral("viewer"), m_passwords.value(QStringLiteral("viewer")),
                                                m_broker->port());
    QVERIFY(m_viewer->connectToBroker());
    m_viewer->subscribe(root + QStringLiteral("/#"));
    // The wildcard subscription on Root is restored too, because later tests read through
    // m_viewer.
    m_viewer->subscribe(Root + QStringLiteral("/#"));
    // The newest state is QueueLimit + 499, the last loop index; only that payload may reach the
    // newcomer, counted once below.
    QVERIFY(m_viewer->waitFor(root + QStringLiteral("/1/0/state"), [](const QByteArray &payload) {
        return payload == QByteArray::number(MqttClient::QueueLimit + 499);
    }));
    const QList<MqttTestClient::Received> messages = m_viewer->messages();
    QCOMPARE(std::count_if(messages.begin(), messages.end(), [&](const MqttTestClient::Received &message) {
        return message.topic == root + QStringLiteral("/1/0/state");
    }), 1);
    client.stop(root + QStringLiteral("/status"), "offline");
}

void TestGateway::killedGatewayIsOfflineAtTheBroker()
{
    QVERIFY(m_viewer->waitFor(Root + QStringLiteral("/status"), [](const QByteArray &payload) { return payload == "online"; }));
    // Old messages are cleared, so the offline awaited below can only have come after the kill.
    m_viewer->clear();
    // kill() sends SIGKILL, so the gateway cannot publish anything itself; the offline status must
    // come from the broker on its behalf.
    m_gateway.kill();
    QVERIFY(m_gateway.waitForFinished());
    QVERIFY(m_viewer->waitFor(Root + QStringLiteral("/status"), [](const QByteArray &payload) { return payload == "offline"; },
                              30000));
}

QTEST_GUILESS_MAIN(TestGateway)
#include "tst_gateway.moc"
