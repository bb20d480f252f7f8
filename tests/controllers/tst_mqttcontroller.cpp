// The control room's connection to a site: the broker address, the login
// from a password file, and what a module of a crate without a gateway
// answers (no reading, and a command that times out as a failed write).

#include "mqttcontroller.h"
#include "mqttmodule.h"
#include "privatebroker.h"

#include <QTemporaryDir>
#include <QtTest>

// Starts one private broker and writes two password files once for the whole case. Each test
// builds its own controller against them, so the tests share the broker but no connection.
class MqttControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void brokerAddress_data();
    void brokerAddress();
    void openFailsClearly_data();
    void openFailsClearly();
    void moduleWithoutGatewayReadsNothingAndWritesNothing();

private:
    // Builds connection settings for the test's broker on the loopback address and the site "lab",
    // with the password file taken by name from the temporary folder. The last field is an empty
    // QString.
    MqttController::Settings settings(const QString &user, const QString &passwordFile) const;

    // Holds the password files "right" and "wrong". It lives as long as the test object, so the
    // files exist for every test.
    QTemporaryDir m_folder;
    std::unique_ptr<PrivateBroker> m_broker;
};

void MqttControllerTest::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // The broker accepts only the user "operator" with "secret-1". The file "right" holds that
    // password with a trailing newline and "wrong" holds another one, so a refused login can be
    // checked.
    m_broker = std::make_unique<PrivateBroker>(QMap<QString, QByteArray> { { QStringLiteral("operator"), "secret-1" } });
    QVERIFY2(m_broker->start(), qPrintable(m_broker->errorString()));
    // Each QFile is closed when it leaves scope at the end of the loop body, so the text is
    // written out before any test reads the file.
    for (const auto &[name, text] : { std::pair { "right", "secret-1\n" }, std::pair { "wrong", "secret-2\n" } }) {
        QFile file(m_folder.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
}

MqttController::Settings MqttControllerTest::settings(const QString &user, const QString &passwordFile) const
{
    // The port comes from the running broker, so initTestCase must have started it before this is
    // called.
    return { QStringLiteral("mqtt://127.0.0.1:%1").arg(m_broker->port()), QStringLiteral("lab"), user,
             m_folder.filePath(passwordFile), QString() };
}

void MqttControllerTest::brokerAddress_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("tls");
    // Without a port, mqtt gives 1883, and mqtts gives 8883 with tls set. The scheme is matched in
    // any case. An address without a scheme, with another scheme, with a path or with a login is
    // refused, as is the empty string.
    QTest::newRow("plain with port") << "mqtt://127.0.0.1:1884" << true << "127.0.0.1" << 1884 << false;
    QTest::newRow("plain default port") << "mqtt://broker.lab" << true << "broker.lab" << 1883 << false;
    QTest::newRow("TLS default port") << "mqtts://broker.lab" << true << "broker.lab" << 8883 << true;
    QTest::newRow("upper-case scheme") << "MQTT://broker.lab:1" << true << "broker.lab" << 1 << false;
    QTest::newRow("no scheme") << "broker.lab:1883" << false << "" << 0 << false;
    QTest::newRow("other scheme") << "http://broker.lab" << false << "" << 0 << false;
    QTest::newRow("a path") << "mqtt://broker.lab/x" << false << "" << 0 << false;
    QTest::newRow("a login in the address") << "mqtt://user:pw@broker.lab" << false << "" << 0 << false;
    QTest::newRow("empty") << "" << false << "" << 0 << false;
}

void MqttControllerTest::brokerAddress()
{
    QFETCH(QString, url);
    QFETCH(bool, valid);
    QString host;
    int port = 0;
    bool tls = false;
    // For rows expected to fail, only the return value is compared and the outputs are not
    // checked.
    QCOMPARE(MqttController::parseBroker(url, &host, &port, &tls), valid);
    if (!valid)
        return;
    QTEST(host, "host");
    QTEST(port, "port");
    QTEST(tls, "tls");
}

void MqttControllerTest::openFailsClearly_data()
{
    QTest::addColumn<QString>("broker");
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("passwordFile");
    QTest::addColumn<QString>("error");
    const QString here = QStringLiteral("here");   // the test's broker
    // Each row is matched by a substring of the error text. The rows cover a broker without a
    // scheme, a site containing a wildcard, an unreadable password file, a refused login and a
    // port with nobody listening.
    QTest::newRow("no broker address") << "localhost:1883" << "lab" << "right" << "is no broker address";
    QTest::newRow("site with a wildcard") << here << "lab/#" << "right" << "is no site name";
    QTest::newRow("password file missing") << here << "lab" << "missing" << "cannot be read";
    QTest::newRow("wrong password") << here << "lab" << "wrong" << "refused the connection";
    QTest::newRow("nobody listening") << "mqtt://127.0.0.1:1" << "lab" << "right" << "No answer from the MQTT broker";
}

void MqttControllerTest::openFailsClearly()
{
    QFETCH(QString, broker);
    QFETCH(QString, site);
    QFETCH(QString, passwordFile);
    QFETCH(QString, error);
    MqttController::Settings connection = settings(QStringLiteral("operator"), passwordFile);
    // "here" keeps the broker address that settings() built; any other value replaces it.
    if (broker != QLatin1String("here"))
        connection.broker = broker;
    connection.site = site;
    MqttController controller(connection);
    // open gets 1000 ms, so the row with nobody listening on port 1 must report its missing answer
    // within that time.
    QVERIFY(!controller.open(1000));
    QVERIFY2(controller.errorString().contains(error), qPrintable(controller.errorString()));
    // However the open failed, the error text must never carry the password read from the file.
    QVERIFY(!controller.errorString().contains(QStringLiteral("secret")));
    QVERIFY(!controller.connected());
    QVERIFY(controller.modules().isEmpty());
}

// A crate the broker knows nothing of: the module is no reading, and a
// command waits for the gateway's answer, then fails with the reason.
void MqttControllerTest::moduleWithoutGatewayReadsNothingAndWritesNothing()
{
    // An open with the right password must succeed within five seconds. The broker knows no crate
    // for site lab, so the module list stays empty and the text counts 0 of 0 crates.
    MqttController controller(settings(QStringLiteral("operator"), QStringLiteral("right")));
    QVERIFY2(controller.open(5000), qPrintable(controller.errorString()));
    QVERIFY(controller.connected());
    QVERIFY(controller.modules().isEmpty());
    QCOMPARE(controller.connectionInfo(),
             QStringLiteral("MQTT broker mqtt://127.0.0.1:%1, site lab: 0 of 0 crates online.").arg(m_broker->port()));

    MqttController::ModuleInfo info;
    info.crate = QStringLiteral("ghost");
    info.serial = 480112;
    info.address = QStringLiteral("VME BA 0x4000");
    info.channels = 12;
    // The crate "ghost" is unknown to the broker, so the module is not connected and offers no
    // capabilities. Its address joins the crate name and the bus address with ": ".
    MqttModule module(&controller, info);
    QVERIFY(!module.connected());
    QCOMPARE(module.address(), QStringLiteral("ghost: VME BA 0x4000"));
    QCOMPARE(module.capabilities(), BaseModule::Capabilities());
    // The count is taken before the two reads below. Each read of the unreachable module returns
    // zero and adds one failed read, so the count must rise by 2.
    const quint64 failedReads = module.failedReads();
    QCOMPARE(module.channelVoltageMeasure(3), 0.0f);
    QCOMPARE(module.status(), 0u);
    QCOMPARE(module.failedReads(), failedReads + 2);

    QElapsedTimer elapsed;
    elapsed.start();
    // The command waits the full 300 ms for a gateway answer. The error gives that limit in
    // seconds ("0.3 s"), and the elapsed time must be at least 300 ms.
    const MqttController::Answer answer = controller.command(info.crate, info.serial, 3,
                                                             QJsonObject { { QStringLiteral("Vset"), 10 } }, 300);
    QVERIFY(!answer.ok);
    QCOMPARE(answer.error, QStringLiteral("no answer from the gateway of crate ghost within 0.3 s"));
    QVERIFY(elapsed.elapsed() >= 300);

    // What the gateway does not offer is a failed write with its reason, not a silent no-op.
    module.setKillEnable(true);
    // Exactly one failed write is counted: the kill-enable write. The command sent through the
    // controller above does not add to the module's count.
    QCOMPARE(module.failedWrites(), quint64(1));
    QCOMPARE(module.writeFailureReason(), QStringLiteral("Kill enable is not offered through the gateway"));
}

// QTEST_MAIN builds the application and runs the slots in order, starting with initTestCase, so
// the broker and files exist for every test.
QTEST_MAIN(MqttControllerTest)
#include "tst_mqttcontroller.moc"
