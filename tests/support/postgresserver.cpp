/*
 * Runs a throwaway PostgreSQL server for a test by driving the installed server programs as child
 * processes. start makes the cluster with initdb once, picks a loopback port, launches the server
 * detached with its output in the temporary folder, then polls pg_isready and takes the server's
 * pid from postmaster.pid. stop signals that pid and waits until both the process and its pid file
 * are gone. m_data and m_port are set on the first successful pass and reused afterwards, m_pid
 * above zero marks a running server, and as root initdb and the server run as the user "postgres".
 */
#include "postgresserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A port nobody listens on now: the kernel's choice for a socket bound to port 0.
int freeLoopbackPort()
{
    // The socket is closed before returning, so the port stays free only while nobody else takes
    // it; 0 means none could be had.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

} // namespace

PostgresServer::PostgresServer()
    : m_folder(QDir::tempPath() + QStringLiteral("/orvo-postgres-XXXXXX"))
{
}

PostgresServer::~PostgresServer()
{
    stop();
}

QString PostgresServer::binFolder()
{
    // Searched newest first, so with both 14 and 16 installed the 16 folder is returned; a folder
    // counts only when it holds both postgres and initdb.
    for (int version = 20; version >= 12; --version) {
        const QString folder = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(version);
        if (QFile::exists(folder + QStringLiteral("/postgres")) && QFile::exists(folder + QStringLiteral("/initdb")))
            return folder;
    }
    return QString();
}

QString PostgresServer::url(const QString &database) const
{
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(QLatin1String(User)).arg(m_port).arg(database);
}

QStringList PostgresServer::asServerUser(const QString &program, const QStringList &arguments) const
{
    // Not root: the program and its arguments as they are. As root: runuser -u postgres -- program
    // arguments. Either way command.first() is what gets started.
    if (!m_asPostgres)
        return QStringList{ program } + arguments;
    return QStringList{ QStringLiteral("runuser"), QStringLiteral("-u"), QStringLiteral("postgres"),
                        QStringLiteral("--"), program } + arguments;
}

bool PostgresServer::run(const QString &program, const QStringList &arguments, int timeoutMs)
{
    const QStringList command = asServerUser(program, arguments);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command.first(), command.mid(1));
    // A timeout, a crash and a nonzero exit all fail; the merged output goes into m_error after
    // the program's file name, and the process is killed and reaped.
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = QStringLiteral("%1 failed: %2").arg(QFileInfo(program).fileName(),
                                                       QString::fromLocal8Bit(process.readAll()).trimmed());
        process.kill();
        process.waitForFinished();
        return false;
    }
    return true;
}

bool PostgresServer::start()
{
    // Already running: nothing to do, so a second call is harmless.
    if (m_pid > 0)
        return true;
    const QString bin = binFolder();
    if (bin.isEmpty()) {
        m_error = QStringLiteral("PostgreSQL is not installed (Debian's postgresql package)");
        return false;
    }
    if (!m_folder.isValid()) {
        m_error = QStringLiteral("no temporary folder for the server");
        return false;
    }
    // After a stop, a new start finds m_data set and restarts the same cluster on the same port
    // instead of making a new one.
    if (m_data.isEmpty()) {
        m_asPostgres = ::geteuid() == 0;
        if (m_asPostgres) {
            const passwd *user = ::getpwnam("postgres");
            if (!user) {
                m_error = QStringLiteral("the test runs as root and there is no user \"postgres\" to run the server as");
                return false;
            }
            // initdb running as "postgres" must write into the temporary folder, which root
            // created, so the folder is handed over first.
            if (::chown(QFile::encodeName(m_folder.path()).constData(), user->pw_uid, user->pw_gid) != 0) {
                m_error = QStringLiteral("the server's folder cannot be given to the user \"postgres\"");
                return false;
            }
        }
        m_data = m_folder.filePath(QStringLiteral("data"));
        if (!run(bin + QStringLiteral("/initdb"),
                 { QStringLiteral("-D"), m_data, QStringLiteral("-U"), QLatin1String(User),
                   QStringLiteral("--auth=trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                   QStringLiteral("--no-sync"), QStringLiteral("--no-instructions") }, 120000)) {
            // Cleared so that the next start runs initdb again instead of starting an unmade
            // cluster.
            m_data.clear();
            return false;
        }
        m_port = freeLoopbackPort();
        if (m_port == 0) {
            m_error = QStringLiteral("no free loopback port");
            return false;
        }
    }

    // -k puts the server's Unix socket in the temporary folder; listen_addresses keeps TCP on
    // loopback only.
    const QStringList command = asServerUser(
            bin + QStringLiteral("/postgres"),
            { QStringLiteral("-D"), m_data, QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-k"),
              m_folder.path(), QStringLiteral("-c"), QStringLiteral("listen_addresses=127.0.0.1"),
              QStringLiteral("-c"), QStringLiteral("max_connections=20"), QStringLiteral("-c"),
              QStringLiteral("shared_buffers=16MB") });
    QProcess server;
    // Both streams append to one log, so output of earlier starts is kept and its tail can be
    // shown below.
    server.setStandardOutputFile(m_folder.filePath(QStringLiteral("server.log")), QIODevice::Append);
    server.setStandardErrorFile(m_folder.filePath(QStringLiteral("server.log")), QIODevice::Append);
    server.setProgram(command.first());
    server.setArguments(command.mid(1));
    qint64 launcher = 0;
    // launcher is the pid of what was started, which as root is runuser rather than the server
    // itself.
    if (!server.startDetached(&launcher)) {
        m_error = QStringLiteral("the server could not be started");
        return false;
    }
    // Ready when it takes connections; its own pid is in its pid file.
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        QProcess ready;
        ready.start(bin + QStringLiteral("/pg_isready"),
                    { QStringLiteral("-q"), QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                      QString::number(m_port) });
        // Each probe waits at most 5 s before the 100 ms pause, so the 60 s deadline can be
        // overrun by one probe.
        ready.waitForFinished(5000);
        if (ready.exitStatus() == QProcess::NormalExit && ready.exitCode() == 0) {
            QFile pidFile(m_data + QStringLiteral("/postmaster.pid"));
            if (pidFile.open(QIODevice::ReadOnly)) {
                // The first line of the pid file is read; a 0 from an empty or unparsable line
                // keeps the loop polling.
                m_pid = pidFile.readLine().trimmed().toLongLong();
                if (m_pid > 0)
                    return true;
            }
        }
        QThread::msleep(100);
    }
    QFile log(m_folder.filePath(QStringLiteral("server.log")));
    log.open(QIODevice::ReadOnly);
    // Only the last 2000 bytes of the log go into the message.
    m_error = QStringLiteral("the server did not answer: %1").arg(QString::fromLocal8Bit(log.readAll().right(2000)));
    if (launcher > 0)
        ::kill(pid_t(launcher), SIGKILL);
    return false;
}

bool PostgresServer::stop()
{
    if (m_pid <= 0)
        return true;
    ::kill(pid_t(m_pid), SIGINT);   // fast shutdown
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        // Signal 0 only tests whether the pid exists; the server counts as stopped when that test
        // fails and the pid file is gone, both together.
        if (::kill(pid_t(m_pid), 0) != 0 && !QFile::exists(m_data + QStringLiteral("/postmaster.pid"))) {
            m_pid = 0;
            return true;
        }
        QThread::msleep(50);
    }
    ::kill(pid_t(m_pid), SIGKILL);
    // Cleared even after SIGKILL, so isRunning turns false and the next start launches the server
    // again, while the error is still reported.
    m_pid = 0;
    m_error = QStringLiteral("the server did not stop within 30 s");
    return false;
}
