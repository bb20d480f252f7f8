// The simulator under clients that misbehave: one that sends and never
// reads, one that sends a huge request, more clients than it has file
// descriptors. Each stays within its bounds and the others are served.

#include "protocol.h"
#include "simulatorfixture.h"
#include "vmusb.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A raw connection to the simulator, with a time-out on every call.
int connectTo(const QString &path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval patience = { 2, 0 };
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Resident memory of a process, KiB.
qint64 residentKilobytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Processor time a process used so far, clock ticks.
qint64 processorTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();   // utime, stime
}

} // namespace

class TestSimulatorLoad : public QObject
{
    Q_OBJECT

private slots:
    void clientThatNeverReadsIsBounded();
    void answerToAHugeRequestIsCapped();
    void runningOutOfDescriptorsDoesNotSpin();
};

void TestSimulatorLoad::clientThatNeverReadsIsBounded()
{
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    VmUsb controller;
    QVERIFY(controller.connected());
    const qint64 before = residentKilobytes(crate.processId());

    const int flood = connectTo(crate.socketPath());
    QVERIFY(flood >= 0);
    fcntl(flood, F_SETFL, O_NONBLOCK);
    std::vector<SimProtocol::Request> requests(4096, SimProtocol::Request { SimProtocol::OpRead16, 0, 0x29, 0xC05C, 0 });
    const qsizetype chunk = qsizetype(requests.size() * sizeof(SimProtocol::Request));

    // Two seconds of requests from a client that takes no answer, while
    // another client keeps cycling.
    qint64 sent = 0;
    qint64 slowest = 0;
    int cycles = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 2000) {
        const ssize_t n = send(flood, requests.data(), size_t(chunk), MSG_NOSIGNAL);
        if (n > 0)
            sent += n;
        QElapsedTimer cycle;
        cycle.start();
        int status = -1;
        QCOMPARE(controller.read16(0xC05C, VME_AM_A16_USER, &status), quint16(0x6F72));
        QCOMPARE(status, 0);
        slowest = qMax(slowest, cycle.elapsed());
        ++cycles;
    }
    const qint64 after = residentKilobytes(crate.processId());
    close(flood);
    qInfo("sent %lld bytes of requests unread; %d cycles of the other client, slowest %lld ms; "
          "simulator memory %lld KiB before, %lld KiB after",
          sent, cycles, slowest, before, after);
    // The unread answers stop at a bound well below what was asked for.
    QVERIFY2(after - before < 16 * 1024, qPrintable(QString::number(after - before)));
    // The other client was served all along. The bound stays below the
    // library's 3 s time-out; the margin is for a machine loaded by parallel
    // builds, where a process can wait a second for a core.
    QVERIFY2(slowest < 2500, qPrintable(QString::number(slowest)));
    QVERIFY(cycles > 5);
}

void TestSimulatorLoad::answerToAHugeRequestIsCapped()
{
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    const int fd = connectTo(crate.socketPath());
    QVERIFY(fd >= 0);
    const QByteArray text(int(SimProtocol::MaximumTextLength), 'x');
    const SimProtocol::Request request = { SimProtocol::OpControl, 0, 0, 0, quint32(text.size()) };
    QByteArray frame(reinterpret_cast<const char *>(&request), sizeof request);
    frame += text;
    qint64 done = 0;
    while (done < frame.size()) {
        const ssize_t n = send(fd, frame.constData() + done, size_t(frame.size() - done), MSG_NOSIGNAL);
        QVERIFY(n > 0);
        done += n;
    }
    SimProtocol::Answer answer = {};
    QCOMPARE(recv(fd, &answer, sizeof answer, MSG_WAITALL), ssize_t(sizeof answer));
    QCOMPARE(answer.code, int32_t(SimProtocol::Refused));
    QVERIFY2(answer.data < 200, qPrintable(QString::number(answer.data)));
    QByteArray reply(int(answer.data), '\0');
    QCOMPARE(recv(fd, reply.data(), size_t(reply.size()), MSG_WAITALL), ssize_t(reply.size()));
    QVERIFY2(reply.startsWith("unknown command \"xxxx") && reply.endsWith("...\""), reply.constData());
    close(fd);
}

void TestSimulatorLoad::runningOutOfDescriptorsDoesNotSpin()
{
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    const qint64 pid = crate.processId();
    const rlimit limit = { 64, 64 };
    QCOMPARE(prlimit(pid_t(pid), RLIMIT_NOFILE, &limit, nullptr), 0);

    // More idle clients than the simulator has descriptors; those beyond
    // its queue wait in connect() until their time-out.
    std::vector<int> clients;
    for (int i = 0; i < 70; ++i) {
        const int fd = connectTo(crate.socketPath());
        if (fd >= 0)
            clients.push_back(fd);
    }
    QVERIFY(clients.size() >= 64);
    const qint64 ticksBefore = processorTicks(pid);
    QTest::qWait(2000);
    const qint64 used = processorTicks(pid) - ticksBefore;
    const long perSecond = sysconf(_SC_CLK_TCK);
    qInfo("%d clients connected; the simulator used %lld ms of processor time in 2 s",
          int(clients.size()), used * 1000 / perSecond);
    QVERIFY2(used * 1000 / perSecond < 400, qPrintable(QString::number(used)));

    // Once clients leave, the waiting ones and new ones are served.
    for (int fd : clients)
        close(fd);
    QTest::qWait(300);
    VmUsb controller;
    QVERIFY(controller.connected());
    int status = -1;
    QCOMPARE(controller.read16(0x405C, VME_AM_A16_USER, &status), quint16(0x6F72));
    QCOMPARE(status, 0);
}

QTEST_GUILESS_MAIN(TestSimulatorLoad)

#include "tst_simulatorload.moc"
