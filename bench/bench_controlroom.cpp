// The control room under load: one private broker, N gateways (default 8),
// each on its own simulated crate with the default three modules, every
// channel on and ramping to 400 V, and the window on the whole site. Prints
// the lateness of a 5 ms timer on the GUI thread (as bench_responsiveness)
// and the time from a register change in a simulator (an external inhibit
// raised through orvo-crate-simctl) to the window's table.
//
//     bench_controlroom [GATEWAYS] [SECONDS]

#include "channeltable.h"
#include "mqttcontroller.h"
#include "orvocontrol.h"
#include "privatebroker.h"
#include "scriptedprompts.h"
#include "simulatorfixture.h"
#include "benchsupport.h"
#include "treepaths.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>
#include <unistd.h>

namespace {

// Period in milliseconds of the GUI-thread timer given to LatenessProbe, and printed with the
// results.
constexpr int ProbeInterval = 5;   // ms
// Used twice: as the simulator channel whose inhibit is toggled and as the table row whose status
// text is watched, so the two must stay equal; the startup wait also needs more rows than this
// value.
constexpr int InhibitChannel = 5;
// Number of inhibit toggles. Even ones raise and odd ones clear, so 10 gives five of each, and any
// missed change makes the exit status 1.
constexpr int Changes = 10;

} // namespace

int main(int argc, char **argv)
{
    restartForWindowBenchmark(argv, "bench_controlroom", "*.debug=false;orvo.*.info=false");
    QApplication application(argc, argv);
    // A non-numeric argument makes atoi return 0, which max turns into 1. For example,
    // "bench_controlroom x" runs one gateway, and no argument runs eight.
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 8;
    const int seconds = argc > 2 ? std::max(1, atoi(argv[2])) : 10;

    QTemporaryDir scratch;
    // Both the environment variable and QSettings' INI path point into the scratch folder, so
    // nothing this run writes reaches the user's own configuration. The gateways get a sibling
    // folder of their own below.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("config"))));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, scratch.filePath(QStringLiteral("config")));

    QMap<QString, QByteArray> passwords;
    // Each user gets a fresh random password per run. It is kept in the map the broker is built
    // with and in a "<user>.password" file that the gateways and the site client are pointed at.
    for (const char *user : { "gateway", "operator" }) {
        passwords.insert(QLatin1String(user), QUuid::createUuid().toByteArray(QUuid::WithoutBraces));
        QFile file(scratch.filePath(QLatin1String(user) + QStringLiteral(".password")));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(passwords.value(QLatin1String(user)) + '\n');
    }
    PrivateBroker broker(passwords);
    if (!broker.start()) {
        std::fprintf(stderr, "bench_controlroom: %s\n", qPrintable(broker.errorString()));
        return 1;
    }
    // The port comes from the started broker, so every client and gateway is given this loopback
    // URL rather than a fixed port.
    const QString brokerUrl = QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port());

    std::vector<std::unique_ptr<SimulatedCrate>> crates;
    std::vector<std::unique_ptr<QProcess>> gateways;
    for (int i = 0; i < count; ++i) {
        crates.push_back(std::make_unique<SimulatedCrate>());
        if (!crates.back()->isRunning()) {
            std::fprintf(stderr, "bench_controlroom: %s\n", qPrintable(crates.back()->errorString()));
            return 1;
        }
        crates.back()->control({ QStringLiteral("noise"), QStringLiteral("off") });
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ORVO_CRATE_SIM_SOCKET"), crates.back()->socketPath());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch.filePath(QStringLiteral("gateway-config")));
        auto gateway = std::make_unique<QProcess>();
        gateway->setProcessEnvironment(environment);
        gateway->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Crate names are zero-padded to two digits, so index 3 becomes "crate03". All gateways
        // share the site "bench", the gateway user and one password file.
        gateway->start(TreePaths::binFolder() + QStringLiteral("/orvo-hv-gateway"),
                       { QStringLiteral("--broker"), brokerUrl, QStringLiteral("--site"), QStringLiteral("bench"),
                         QStringLiteral("--crate"), QStringLiteral("crate%1").arg(i, 2, 10, QLatin1Char('0')),
                         QStringLiteral("--username"), QStringLiteral("gateway"), QStringLiteral("--password-file"),
                         scratch.filePath(QStringLiteral("gateway.password")) });
        if (!gateway->waitForStarted())
            return 1;
        gateways.push_back(std::move(gateway));
    }
    // Terminates each gateway and kills any that has not exited within 5 s. Used on the error
    // paths once the site client is involved, and once at the end.
    const auto stopGateways = [&gateways] {
        for (auto &gateway : gateways) {
            gateway->terminate();
            if (!gateway->waitForFinished(5000))
                gateway->kill();
        }
    };

    // Every channel on, ramping to 400 V, through the site's own client.
    {
        // This controller exists only inside the enclosing block, so it is destroyed before the
        // window is built and the measurement runs.
        MqttController site({ brokerUrl, QStringLiteral("bench"), QStringLiteral("operator"),
                              scratch.filePath(QStringLiteral("operator.password")), QString() });
        if (!site.open(10000)) {
            std::fprintf(stderr, "bench_controlroom: %s\n", qPrintable(site.errorString()));
            stopGateways();
            return 1;
        }
        // Ready means three modules per gateway (24 for eight gateways), each with a non-empty
        // state for its last channel, index channels - 1. Up to 2 minutes are allowed for all
        // crates together.
        if (!QTest::qWaitFor([&] {
                const QList<MqttController::ModuleInfo> modules = site.modules();
                return modules.size() == 3 * count && std::all_of(modules.begin(), modules.end(), [&](const auto &m) {
                    return !site.channelState(m.crate, m.serial, m.channels - 1).isEmpty();
                });
            }, 120000)) {
            std::fprintf(stderr, "bench_controlroom: the gateways do not list their modules\n");
            stopGateways();
            return 1;
        }
        // Two commands per module, both with channel -1, with Vset sent before on. Replies are not
        // awaited here.
        for (const MqttController::ModuleInfo &module : site.modules()) {
            site.command(module.crate, module.serial, -1, QJsonObject { { QStringLiteral("Vset"), 400 } });
            site.command(module.crate, module.serial, -1, QJsonObject { { QStringLiteral("on"), true } });
        }
    }

    // The window's backend choice and broker credentials go into the scratch INI tree and are
    // synced to disk before the window is built.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Orvotronik"), QStringLiteral("orvocontrol"));
    settings.setValue(QStringLiteral("ControllerBackend"), QStringLiteral("MQTT"));
    settings.setValue(QStringLiteral("MqttBroker"), brokerUrl);
    settings.setValue(QStringLiteral("MqttSite"), QStringLiteral("bench"));
    settings.setValue(QStringLiteral("MqttUsername"), QStringLiteral("operator"));
    settings.setValue(QStringLiteral("MqttPasswordFile"), scratch.filePath(QStringLiteral("operator.password")));
    settings.sync();

    int result = 0;
    {
        OrvoControl window(nullptr, new ScriptedPrompts);
        window.show();
        auto *table = window.findChild<ChannelTable *>(QStringLiteral("table"));
        // Counted right after show(), before the wait below, and used only in the printed report.
        const int modules = window.findChild<QListWidget *>(QStringLiteral("lstModules"))->count();
        // Having more than InhibitChannel rows guarantees that the watched row exists. On timeout,
        // only a message is printed and the run goes on.
        if (!QTest::qWaitFor([table] { return table->isEnabled() && table->rowCount() > InhibitChannel; }, 20000))
            std::fprintf(stderr, "bench_controlroom: the table shows no module\n");

        LatenessProbe probe(&window, ProbeInterval);
        // A plain event loop: QTest::qWait sleeps between its passes and
        // would make every timeout late by half its nap.
        QEventLoop loop;
        // The loop quits after the requested seconds, and the probe runs only while the loop
        // spins.
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        probe.start();
        loop.exec();
        probe.stop();

        // The first module of the first crate is shown: an inhibit raised and
        // cleared at its simulator, each until the table's status changes.
        std::vector<double> delays;
        for (int i = 0; i < Changes; ++i) {
            // The status text is read before the simulator is touched, so any later difference
            // counts as this change reaching the table.
            const QString before = table->item(InhibitChannel, ChannelTable::ColumnStatus)->text();
            QElapsedTimer change;
            change.start();
            crates.front()->control({ QStringLiteral("inhibit"), QStringLiteral("0x4000"),
                                      QString::number(InhibitChannel), i % 2 == 0 ? QStringLiteral("on") : QStringLiteral("off") });
            // A change is recorded only if the text differs within 10 s, measured in milliseconds
            // from just before the control call. Misses are left out of delays and counted against
            // result below.
            if (QTest::qWaitFor([&] { return table->item(InhibitChannel, ChannelTable::ColumnStatus)->text() != before; }, 10000))
                delays.push_back(change.nsecsElapsed() / 1e6);
            // A 300 ms pause separates each toggle from the next baseline read.
            QTest::qWait(300);
        }

        std::printf("Control room: %d gateways of 3 modules (%d modules listed), every channel ramping to 400 V\n",
                    count, modules);
        std::printf("  GUI event loop over %d s (lateness of a %d ms timer): median %.1f ms, 90th pct %.1f ms, worst %.1f ms\n",
                    seconds, ProbeInterval, probe.median(), probe.ninetieth(), probe.worst());
        std::printf("  register change in the simulator -> table (%zu of %d changes): median %.0f ms, 90th pct %.0f ms, worst %.0f ms\n",
                    delays.size(), Changes, percentile(delays, 0.5), percentile(delays, 0.9),
                    delays.empty() ? 0.0 : *std::max_element(delays.begin(), delays.end()));
        // Any change not seen within its 10 s makes the program exit with 1, after the gateways
        // are stopped.
        if (delays.size() != size_t(Changes))
            result = 1;
    }
    // Runs after the window's block has closed, so the window is destroyed before its gateways go
    // away.
    stopGateways();
    return result;
}
