// orvo-hv-gateway: one crate on an MQTT broker, and for Prometheus.

#include "alarmlist.h"
#include "applicationsettings.h"
#include "controllerbackend.h"
#include "crategateway.h"
#include "gatewaylogging.h"
#include "gatewayoptions.h"
#include "journal.h"
#include "metricsserver.h"
#include "mqttclient.h"
#include "session.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// SIGTERM and SIGINT end the event loop through a socket pair, so that the
// gateway says "offline" and disconnects cleanly.
int signalSockets[2] = { -1, -1 };

// Only writes one byte, because write is async-signal-safe while quitting the Qt event loop from a
// signal handler is not.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &byte, 1);
}

void watchSignals(QCoreApplication &application)
{
    // If the pair cannot be made, no handler is installed and SIGTERM and SIGINT keep their
    // default action, ending the process without the shutdown steps after exec.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalSockets) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, &application);
    // Reads the byte so the socket does not stay readable, then quits; exec returns and main runs
    // its shutdown steps.
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [&application] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(signalSockets[1], &byte, 1);
        application.quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal are restarted instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// Prints the message to stderr and hands back the code for main to return.
int fail(int code, const QString &message)
{
    std::fprintf(stderr, "orvo-hv-gateway: %s\n", qPrintable(message));
    return code;
}

// How long the broker has to answer the first connection.
constexpr int BrokerAnswerTimeout = 10000;   // ms

} // namespace

// Parses the options, picks the back-end, opens the session, connects to the broker, then builds
// the journal, the alarms, the gateway and the optional metrics server before running the event
// loop; after it, the same objects are taken down in reverse.
int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvo-hv-gateway"));

    GatewayOptions options;
    QString error;
    bool exitNow = false;
    // Usage errors exit with 2 before the hardware or the broker is touched.
    if (!GatewayOptions::parse(application.arguments(), &options, &error, &exitNow))
        return fail(GatewayOptions::UsageError, error);
    if (exitNow) {
        std::fputs(qPrintable(error), stdout);
        return GatewayOptions::Success;
    }

    // The back-end and bridge of this run, without changing the settings file.
    if (options.controller == QLatin1String("OPC")) {
        // The names arrive in the spelling of parse's list; VM-USB and V1718 both select the VME
        // back-end and also name the bridge.
        ControllerBackendSetting::chooseForRun(ControllerBackend::Opc);
    } else if (options.controller == QLatin1String("SNMP")) {
        ControllerBackendSetting::chooseForRun(ControllerBackend::Snmp);
    } else if (!options.controller.isEmpty()) {
        ControllerBackendSetting::chooseForRun(ControllerBackend::Vme);
        ApplicationSettings::useVmeControllerForRun(options.controller);
    }

    Session session;
    // A session that does not open is not an exit: the gateway still starts and is told through
    // start(opened). Only a fatal error ends the run, with code 3.
    const bool opened = session.open();
    const QString fatal = session.fatalError();
    if (!fatal.isEmpty())
        return fail(GatewayOptions::ControllerUnusable, fatal);

    MqttClient::Settings settings;
    settings.host = options.brokerHost;
    settings.port = options.brokerPort;
    settings.tls = options.tls;
    settings.caFile = options.tlsCaFile;
    settings.username = options.username;
    settings.password = options.password;
    settings.clientId = QStringLiteral("orvo-hv-gateway-%1-%2").arg(options.site, options.crate);
    // The broker publishes this last will if the connection drops without a clean stop; stop is
    // given the same topic and payload at exit.
    settings.willTopic = options.topicRoot() + QStringLiteral("/status");
    settings.willPayload = QByteArrayLiteral("offline");
    MqttClient client(settings);
    switch (client.start(BrokerAnswerTimeout, &error)) {
    case MqttClient::StartResult::Connected:
        break;
    case MqttClient::StartResult::Unreachable:
        return fail(GatewayOptions::BrokerUnreachable, error);
    case MqttClient::StartResult::Refused:
        return fail(GatewayOptions::CredentialsRefused, error);
    case MqttClient::StartResult::Failed:
        return fail(GatewayOptions::BrokerError, error);
    }

    // The journal: every write of a client's command and the crate's alarms,
    // in the same database as the window's (the settings file chooses it).
    QString journalWarning;
    Journal journal(Journal::fromApplicationSettings(&journalWarning));
    if (!journalWarning.isEmpty())
        qCWarning(lcGateway, "Journal: %s", qPrintable(journalWarning));
    QObject::connect(&journal, &Journal::errorOccurred, &journal,
                     [](const QString &message) { qCWarning(lcGateway, "Journal: %s", qPrintable(message)); });
    // The session outlives the journal, which is declared after it, so the observer is cleared
    // before main returns.
    session.setWriteObserver(&journal);
    AlarmList alarms(&journal);
    alarms.restore();

    CrateGateway gateway(options, session, client);
    gateway.setAlarmList(&alarms);
    std::unique_ptr<MetricsServer> metrics;
    // The broker connection is already up, so a metrics failure closes it with the status message
    // before exiting with 7.
    if (options.metricsPort != 0) {
        // The source captures the gateway by reference; metrics is declared after the gateway and
        // so is destroyed first.
        metrics = std::make_unique<MetricsServer>([&gateway] { return gateway.metrics(); });
        if (!metrics->listen(options.metricsPort, &error)) {
            client.stop(settings.willTopic, settings.willPayload);
            return fail(GatewayOptions::MetricsUnavailable, error);
        }
    }
    // Signals are watched only from here on; one arriving earlier still ends the process the
    // default way.
    watchSignals(application);
    gateway.start(opened);
    qCInfo(lcGateway, "Publishing under %s%s", qPrintable(options.topicRoot()),
           options.readOnly ? " (read-only: commands are refused)" : "");
    application.exec();

    gateway.stop();
    session.setWriteObserver(nullptr);
    client.stop(settings.willTopic, settings.willPayload);
    return GatewayOptions::Success;
}
