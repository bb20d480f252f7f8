#ifndef POSTGRESSERVER_H
#define POSTGRESSERVER_H

#include <QString>
#include <QTemporaryDir>

// A private PostgreSQL server for one test: a fresh cluster in a temporary
// folder, listening on a free loopback port only, with its socket in the same
// folder. The superuser "journal" connects without a password (trust, on the
// loopback address of a cluster that lives only as long as the test).
// PostgreSQL refuses to run as root: a test run by root runs the server as
// the user "postgres" (runuser), which owns the folder.
//
//     PostgresServer server;
//     if (!server.start())
//         QSKIP(qPrintable(server.errorString()));   // no server can be run here
class PostgresServer
{
public:
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer &) = delete;
    PostgresServer &operator=(const PostgresServer &) = delete;

    // Makes the cluster (first call) and starts the server; false with a
    // reason when that is not possible here (then skip) or failed.
    bool start();
    // A fast shutdown (open connections are cut), as a server that goes away.
    bool stop();
    bool isRunning() const { return m_pid > 0; }

    int port() const { return m_port; }
    QString errorString() const { return m_error; }
    static constexpr char User[] = "journal";
    // postgresql://journal@127.0.0.1:PORT/DATABASE
    QString url(const QString &database) const;

    // The folder of the server's programs; empty when PostgreSQL is not installed.
    static QString binFolder();

private:
    bool run(const QString &program, const QStringList &arguments, int timeoutMs);
    QStringList asServerUser(const QString &program, const QStringList &arguments) const;

    QTemporaryDir m_folder;
    QString m_data;
    int m_port = 0;
    qint64 m_pid = 0;
    bool m_asPostgres = false;
    QString m_error;
};

#endif // POSTGRESSERVER_H
