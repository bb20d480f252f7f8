// The crate gateway under load: N gateways, each on its own simulated crate
// (the default three modules, every channel switched on and ramping), against
// one local broker. Prints, for N = 1 and N = 8 (or the N given as
// arguments): messages per second at a subscriber, the gateways' CPU time per
// published value, the time from a register change in a simulator to the
// message at a subscriber, and a command's round trip (medians and 99th
// percentiles).

#include "mqtttestclient.h"
#include "privatebroker.h"
#include "simulatorfixture.h"
#include "treepaths.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>
#include <unistd.h>

namespace {

// Length of the throughput and CPU window in milliseconds. The rate is divided by the measured
// duration, not by this constant.
constexpr int WindowMilliseconds = 10000;
// Inhibit toggles per crate, alternating raise and clear, so N crates give 20 × N latency samples.
constexpr int LatencySamplesPerCrate = 20;
// Commands per crate, alternating Vset 350 and 300, so N crates give 30 × N round trips.
constexpr int CommandsPerCrate = 30;
// Bit of the published status word that is compared with the raise flag in the latency loop.
constexpr quint32 ExternalInhibitBit = 0x1000;

struct Percentiles
{
    double median = 0;
    double p99 = 0;
};

// Takes the vector by value, so sorting leaves the caller's data untouched, and empty input yields
// zeros. With 20 values, the median is element 10 of the sorted list (the upper middle) and p99 is
// element min(19, size_t(19.8)) = 19, the largest.
Percentiles percentiles(std::vector<double> values)
{
    Percentiles result;
    if (values.empty())
        return result;
    std::sort(values.begin(), values.end());
    result.median = values[values.size() / 2];
    result.p99 = values[std::min(values.size() - 1, size_t(values.size() * 0.99))];
    return result;
}

// User and system CPU time of a process so far, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // An unreadable stat file, for instance of a process that has already exited, counts as 0 s.
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The parenthesised command name can itself contain spaces or ')', so parsing starts two bytes
    // after the last ')', at the state field.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Fields 14 and 15 of the line (utime, stime), counted after the command name.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// Invalid or non-object JSON gives an empty object, whose "ok" then reads as false and whose
// "status" is absent.
QJsonObject object(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object();
}

// One measurement at a fixed gateway count. run() calls start() once and then measures throughput,
// latency and round trips in sequence, and the broker, crates, gateways and clients live as long
// as the object.
class Bench
{
public:
    explicit Bench(int gateways) : m_count(gateways) {}
    ~Bench();
    bool run();

private:
    bool start();
    QJsonObject command(const QString &topic, const QByteArray &payload, double *milliseconds);
    // Topic prefix built from the same site and crate name that gateway crate is started with; for
    // example, root(3) is "orvo/bench/crate3".
    QString root(int crate) const { return QStringLiteral("orvo/bench/crate%1").arg(crate); }

    int m_count;
    QTemporaryDir m_home;
    QMap<QString, QByteArray> m_passwords;
    std::unique_ptr<PrivateBroker> m_broker;
    std::vector<std::unique_ptr<SimulatedCrate>> m_crates;
    std::vector<std::unique_ptr<QProcess>> m_gateways;
    std::unique_ptr<MqttTestClient> m_viewer;
    std::unique_ptr<MqttTestClient> m_operator;
    // Incremented before each command, so every request carries correlation data that no earlier
    // request of this object used.
    int m_correlation = 0;
};

// The body stops the gateways first. Members are then destroyed in reverse declaration order: the
// clients, then the gateway processes, crates and broker, and the temporary home last.
Bench::~Bench()
{
    for (auto &gateway : m_gateways) {
        gateway->terminate();
        if (!gateway->waitForFinished(5000))
            gateway->kill();
    }
}

bool Bench::start()
{
    // Only the gateway password is written to a file, for --password-file. The viewer and operator
    // clients take theirs straight from the map.
    for (const char *user : { "gateway", "operator", "viewer" })
        m_passwords.insert(QLatin1String(user), QUuid::createUuid().toByteArray(QUuid::WithoutBraces));
    QFile passwordFile(m_home.filePath(QStringLiteral("gateway.password")));
    if (!passwordFile.open(QIODevice::WriteOnly))
        return false;
    passwordFile.write(m_passwords.value(QStringLiteral("gateway")) + '\n');
    passwordFile.close();

    m_broker = std::make_unique<PrivateBroker>(m_passwords);
    if (!m_broker->start()) {
        std::fprintf(stderr, "bench_gateway: %s\n", qPrintable(m_broker->errorString()));
        return false;
    }
    m_viewer = std::make_unique<MqttTestClient>(QStringLiteral("viewer"), m_passwords.value(QStringLiteral("viewer")),
                                                m_broker->port());
    m_operator = std::make_unique<MqttTestClient>(QStringLiteral("operator"),
                                                  m_passwords.value(QStringLiteral("operator")), m_broker->port());
    // Either client failing to connect aborts the run. The viewer then sees every topic of the
    // site, while the operator sees only its reply topic.
    if (!m_viewer->connectToBroker() || !m_operator->connectToBroker())
        return false;
    m_viewer->subscribe(QStringLiteral("orvo/bench/#"));
    m_operator->subscribe(QStringLiteral("orvo/bench/reply/operator"));

    for (int i = 0; i < m_count; ++i) {
        m_crates.push_back(std::make_unique<SimulatedCrate>());
        if (!m_crates.back()->isRunning()) {
            std::fprintf(stderr, "bench_gateway: %s\n", qPrintable(m_crates.back()->errorString()));
            return false;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ORVO_CRATE_SIM_SOCKET"), m_crates.back()->socketPath());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        // Each gateway inherits this process's environment, plus its own simulator socket, a
        // config folder shared by all gateways, and info logging turned off.
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("orvo.*.info=false"));
        auto gateway = std::make_unique<QProcess>();
        gateway->setProcessEnvironment(environment);
        gateway->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        gateway->start(TreePaths::binFolder() + QStringLiteral("/orvo-hv-gateway"),
                       { QStringLiteral("--broker"), QStringLiteral("mqtt://127.0.0.1:%1").arg(m_broker->port()),
                         QStringLiteral("--site"), QStringLiteral("bench"), QStringLiteral("--crate"),
                         QStringLiteral("crate%1").arg(i), QStringLiteral("--username"), QStringLiteral("gateway"),
                         QStringLiteral("--password-file"), passwordFile.fileName() });
        if (!gateway->waitForStarted())
            return false;
        m_gateways.push_back(std::move(gateway));
    }
    // A gateway counts as up once the viewer has seen any payload on its state topic for channel
    // 23 of module 490031. Crates are checked in order, each getting up to 60 s.
    for (int i = 0; i < m_count; ++i) {
        if (!m_viewer->waitFor(root(i) + QStringLiteral("/490031/23/state"), [](const QByteArray &) { return true; }, 60000)) {
            std::fprintf(stderr, "bench_gateway: gateway %d publishes nothing\n", i);
            return false;
        }
    }
    return true;
}

// Publishes the payload with the operator's reply topic and a fresh correlation, then waits up to
// 20 s for a reply with the same correlation. The elapsed time is taken whether or not a reply
// came, and on timeout the returned object is empty. Clearing the operator's messages afterwards
// keeps stale replies from matching a later command.
QJsonObject Bench::command(const QString &topic, const QByteArray &payload, double *milliseconds)
{
    const QByteArray correlation = QByteArray::number(++m_correlation);
    const QString reply = QStringLiteral("orvo/bench/reply/operator");
    QElapsedTimer timer;
    timer.start();
    m_operator->publish(topic, payload, reply, correlation, QStringLiteral("bench"));
    QJsonObject answer;
    [[maybe_unused]] const bool answered = QTest::qWaitFor([&] {
        for (const MqttTestClient::Received &message : m_operator->messages()) {
            if (message.correlationData == correlation) {
                answer = object(message.payload);
                return true;
            }
        }
        return false;
    }, 20000);
    // milliseconds may be null when only the answer matters, as in the setup commands.
    if (milliseconds)
        *milliseconds = timer.nsecsElapsed() / 1e6;
    m_operator->clear();
    return answer;
}

bool Bench::run()
{
    if (!start())
        return false;

    // Every channel on and ramping towards 400 V (within every channel's nominal value).
    for (int i = 0; i < m_count; ++i) {
        // Three module serials per crate, each sent Vset before on. A refusal is printed but does
        // not stop the run.
        for (const char *serial : { "480112", "480245", "490031" }) {
            for (const QByteArray &payload : { QByteArray(R"({"Vset": 400})"), QByteArray(R"({"on": true})") }) {
                const QJsonObject answer = command(root(i) + QLatin1Char('/') + QLatin1String(serial) + QStringLiteral("/set"),
                                                   payload, nullptr);
                if (!answer.value(QStringLiteral("ok")).toBool())
                    std::fprintf(stderr, "bench_gateway: %s on %s: %s\n", payload.constData(), serial,
                                 QJsonDocument(answer).toJson(QJsonDocument::Compact).constData());
            }
        }
    }
    // A one-second pause separates the setup commands from the measured window.
    QTest::qWait(1000);

    // Messages per second and CPU per published value over a window.
    m_viewer->clear();
    // The viewer's messages were cleared just before, so only traffic inside the window is
    // counted. CPU time is read for each gateway process before and after the window.
    std::vector<double> cpuBefore;
    for (auto &gateway : m_gateways)
        cpuBefore.push_back(cpuSeconds(gateway->processId()));
    QElapsedTimer window;
    window.start();
    // qWait keeps processing events, so the viewer goes on receiving throughout the window.
    QTest::qWait(WindowMilliseconds);
    const double seconds = window.nsecsElapsed() / 1e9;
    double cpu = 0;
    for (size_t i = 0; i < m_gateways.size(); ++i)
        cpu += cpuSeconds(m_gateways[i]->processId()) - cpuBefore[i];
    const QList<MqttTestClient::Received> messages = m_viewer->messages();
    // All messages make up the rate, but only topics ending in /state count as published values.
    // For example, 2.0 CPU seconds over 100000 state messages prints 20.0 us per value.
    const int values = int(std::count_if(messages.begin(), messages.end(), [](const MqttTestClient::Received &message) {
        return message.topic.endsWith(QLatin1String("/state"));
    }));

    // Register change in a simulator -> message at the subscriber: an external
    // inhibit raised and dropped on a channel, through the control tool.
    std::vector<double> latencies;
    std::vector<double> toolTimes;
    // Samples form the outer loop and crates the inner one, so each crate is toggled in turn; even
    // samples raise and odd ones clear.
    for (int sample = 0; sample < LatencySamplesPerCrate; ++sample) {
        for (int i = 0; i < m_count; ++i) {
            const bool raise = sample % 2 == 0;
            // Cleared before each toggle, so a state message from an earlier sample cannot satisfy
            // the wait.
            m_viewer->clear();
            QElapsedTimer timer;
            timer.start();
            QProcess tool;
            tool.start(SimulatedCrate::controlProgram(),
                       { QStringLiteral("--socket"), m_crates[size_t(i)]->socketPath(), QStringLiteral("inhibit"),
                         QStringLiteral("0x4000"), QStringLiteral("11"), raise ? QStringLiteral("on") : QStringLiteral("off") });
            tool.waitForFinished(10000);
            // The tool's own run time, process start included, is recorded separately, while the
            // latency timer keeps running through it.
            toolTimes.push_back(timer.nsecsElapsed() / 1e6);
            // Waits for a state of channel 11 of module 480112 whose status bit agrees with raise.
            // Messages without a status, or with the old bit, are skipped, and a miss after 20 s
            // leaves no sample.
            const bool seen = m_viewer->waitFor(root(i) + QStringLiteral("/480112/11/state"), [raise](const QByteArray &payload) {
                const QJsonObject state = object(payload);
                return state.contains(QStringLiteral("status"))
                        && bool(quint32(state.value(QStringLiteral("status")).toInteger()) & ExternalInhibitBit) == raise;
            }, 20000);
            if (seen)
                latencies.push_back(timer.nsecsElapsed() / 1e6);
        }
    }

    std::vector<double> roundTrips;
    int refused = 0;
    for (int sample = 0; sample < CommandsPerCrate; ++sample) {
        for (int i = 0; i < m_count; ++i) {
            double milliseconds = 0;
            // Alternate samples send 350 and 300, so consecutive commands to a channel never ask
            // for the same value.
            const QJsonObject answer = command(root(i) + QStringLiteral("/480245/1/set"),
                                               sample % 2 ? R"({"Vset": 300})" : R"({"Vset": 350})", &milliseconds);
            if (answer.value(QStringLiteral("ok")).toBool())
                roundTrips.push_back(milliseconds);
            else
                ++refused;
        }
    }

    const Percentiles latency = percentiles(latencies);
    const Percentiles tool = percentiles(toolTimes);
    const Percentiles roundTrip = percentiles(roundTrips);
    std::printf("N = %d gateways (%d channels each), one broker, %.1f s window\n", m_count, 44, seconds);
    std::printf("  messages at the subscriber: %.0f per second (%d state messages)\n", messages.size() / seconds, values);
    std::printf("  gateway CPU per published value: %.1f us (%.2f CPU seconds in all)\n",
                values > 0 ? cpu / values * 1e6 : 0.0, cpu);
    std::printf("  register change -> subscriber: median %.0f ms, p99 %.0f ms (%zu samples; includes the control tool's own %.0f ms median)\n",
                latency.median, latency.p99, latencies.size(), tool.median);
    std::printf("  command round trip: median %.1f ms, p99 %.1f ms (%zu commands, %d refused)\n", roundTrip.median,
                roundTrip.p99, roundTrips.size(), refused);
    // Output is flushed after each N, so a finished run's figures appear even if a later N fails.
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // The gateways find the bridge library through the loader's search path.
    const QByteArray libraries = qgetenv("LD_LIBRARY_PATH");
    const QByteArray libraryFolder = QFile::encodeName(TreePaths::libFolder());
    // If the library folder is not on the path yet, it is prepended and the program re-executes
    // itself, so "/usr/lib" becomes "<lib folder>:/usr/lib". On the second start the check passes,
    // so this never loops, and execv returns only on failure.
    if (!libraries.split(':').contains(libraryFolder)) {
        qputenv("LD_LIBRARY_PATH", libraryFolder + (libraries.isEmpty() ? "" : ":" + libraries));
        execv("/proc/self/exe", argv);
        std::perror("bench_gateway: cannot restart itself");
        return 1;
    }
    // Set before QCoreApplication is built.
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    QCoreApplication application(argc, argv);

    QList<int> counts;
    for (const QString &argument : application.arguments().mid(1))
        counts.append(argument.toInt());
    if (counts.isEmpty())
        counts = { 1, 8 };
    for (int count : std::as_const(counts)) {
        // Counts are checked one at a time as they run, so the arguments "1 40" measure N = 1
        // before exiting with 2.
        if (count < 1 || count > 32) {
            std::fprintf(stderr, "bench_gateway: N from 1 to 32\n");
            return 2;
        }
        // Each Bench is destroyed at the end of its iteration, which stops its gateways before the
        // next N starts.
        Bench bench(count);
        if (!bench.run())
            return 1;
    }
    return 0;
}
