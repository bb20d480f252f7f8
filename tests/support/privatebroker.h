#ifndef PRIVATEBROKER_H
#define PRIVATEBROKER_H

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A mosquitto of the test's own on a free loopback port: a password file
// with the given users (made by mosquitto_passwd), the shipped ACL
// (packaging/mosquitto/orvo.acl), anonymous clients refused. Its files live
// in a temporary folder; the machine's own broker is never touched.
class PrivateBroker
{
public:
    explicit PrivateBroker(const QMap<QString, QByteArray> &users);
    ~PrivateBroker();

    bool start();
    void stop();
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    int port() const { return m_port; }
    QString errorString() const { return m_error; }
    QString folder() const { return m_folder.path(); }

    static int freePort();

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    int m_port = 0;
    QString m_error;
};

#endif // PRIVATEBROKER_H
