/*
 * Runs a private mosquitto broker on a free loopback port for one test. The constructor writes a
 * password file with mosquitto_passwd and a config that refuses anonymous clients and uses the
 * packaged ACL; start launches mosquitto and waits until it takes a TCP connection, and stop ends
 * it. Errors found by the constructor stay in m_error and make start fail at once.
 */
#include "privatebroker.h"

#include "treepaths.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <unistd.h>

int PrivateBroker::freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    // The probe closes when it goes out of scope, so the port is only likely still free; 0 when no
    // listener could be made.
    return probe.serverPort();
}

PrivateBroker::PrivateBroker(const QMap<QString, QByteArray> &users)
{
    m_port = freePort();
    const QString passwords = m_folder.filePath(QStringLiteral("passwd"));
    for (auto it = users.cbegin(); it != users.cend(); ++it) {
        QStringList arguments { QStringLiteral("-b"), passwords, it.key(), QString::fromUtf8(it.value()) };
        // -c creates the password file, so only the first user gets it and the later ones are
        // added to that file.
        if (it == users.cbegin())
            arguments.prepend(QStringLiteral("-c"));
        // The remaining users are still tried; m_error names the last one that failed.
        if (QProcess::execute(QStringLiteral("mosquitto_passwd"), arguments) != 0)
            m_error = QStringLiteral("mosquitto_passwd failed for %1").arg(it.key());
    }
    QFile config(m_folder.filePath(QStringLiteral("mosquitto.conf")));
    if (config.open(QIODevice::WriteOnly)) {
        QByteArray text = "listener " + QByteArray::number(m_port) + " 127.0.0.1\n"
                          "allow_anonymous false\n"
                          "persistence false\n"
                          "set_tcp_nodelay true\n"
                          "password_file " + passwords.toUtf8() + "\n"
                          "acl_file " + TreePaths::sourceFile(QStringLiteral("packaging/mosquitto/orvo.acl")).toUtf8() + "\n";
        // Started as root, mosquitto would become the user "mosquitto", who
        // cannot read the test's private folder: it stays who it is.
        if (::geteuid() == 0)
            text += "user root\n";
        config.write(text);
    }
}

PrivateBroker::~PrivateBroker()
{
    stop();
}

bool PrivateBroker::start()
{
    if (!m_error.isEmpty())
        return false;
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QStringLiteral("mosquitto"), { QStringLiteral("-c"), m_folder.filePath(QStringLiteral("mosquitto.conf")) });
    if (!m_process.waitForStarted(5000)) {
        m_error = QStringLiteral("mosquitto did not start: %1").arg(m_process.errorString());
        return false;
    }
    // Listening once a connection is taken.
    const bool listening = QTest::qWaitFor([this] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(m_port));
        return socket.waitForConnected(200) || m_process.state() != QProcess::Running;
    }, 10000);
    if (!listening || m_process.state() != QProcess::Running) {
        m_error = QStringLiteral("mosquitto does not listen: %1").arg(QString::fromLocal8Bit(m_process.readAll()));
        return false;
    }
    return true;
}

void PrivateBroker::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // terminate asks mosquitto to end; after 5 s without an exit it is killed.
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}
