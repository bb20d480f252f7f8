// How well the main window answers while it polls the crate: the lateness of
// a 5 ms timer on the GUI thread (its worst stall and 90th percentile), the
// table updates per second and the program's CPU per tick, with the
// 24-channel module shown and the module overview open, at 0, 250 and 1000 µs
// added to every bus cycle by the simulated crate.
//
//     bench_responsiveness [SECONDS]   (measuring time per latency, default 5)

#include "orvocontrol.h"
#include "scriptedprompts.h"
#include "simulatorfixture.h"
#include "benchsupport.h"
#include "treepaths.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>
#include <unistd.h>

namespace {

constexpr int ProbeInterval = 5;                // ms, the GUI-thread timer whose lateness is measured
constexpr quint16 LargeModuleAddress = 0xC000;  // the 24-channel module of the default crate
constexpr int LargeModuleChannels = 24;

double processCpuMilliseconds()
{
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Runs the event loop for the given time while a short timer measures how
// late the loop gets round to it.
struct Measurement
{
    double median = 0;
    double ninetieth = 0;
    double worst = 0;
    double tableUpdatesPerSecond = 0;
    double cpuPerTick = 0;
};

Measurement measure(OrvoControl &window, int serial, int milliseconds)
{
    int tableUpdates = 0;
    const QMetaObject::Connection counting = QObject::connect(
            &window, &OrvoControl::updateChannelEventMask, &window, [&](int serialNumber, int channel, quint32) {
                // Only the tick emits the event mask; the last row ends a table update.
                if (serialNumber == serial && channel == LargeModuleChannels - 1)
                    ++tableUpdates;
            });

    LatenessProbe probe(&window, ProbeInterval);

    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    const double cpuBefore = processCpuMilliseconds();
    probe.start();
    loop.exec();
    probe.stop();
    const double cpu = processCpuMilliseconds() - cpuBefore;
    const double seconds = probe.elapsedSeconds();
    QObject::disconnect(counting);

    Measurement result;
    result.median = probe.median();
    result.ninetieth = probe.ninetieth();
    result.worst = probe.worst();
    result.tableUpdatesPerSecond = tableUpdates / seconds;
    // Ticks run every 200 ms at most; the CPU is the whole program's (GUI and bus threads).
    result.cpuPerTick = cpu / (seconds * 1000.0 / Session::RefreshInterval);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    restartForWindowBenchmark(argv, "bench_responsiveness", "*.debug=false");
    QApplication application(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    QTemporaryDir scratch;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch.path()));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, scratch.path());

    SimulatedCrate crate;
    if (!crate.isRunning()) {
        std::fprintf(stderr, "bench_responsiveness: %s\n", qPrintable(crate.errorString()));
        return 1;
    }

    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);
    window.show();

    int row = -1;
    for (int i = 0; i < window.modules().size(); ++i) {
        if (window.modules().at(i)->baseAddress() == LargeModuleAddress)
            row = i;
    }
    if (row < 0) {
        std::fprintf(stderr, "bench_responsiveness: no module at 0x%04X\n", LargeModuleAddress);
        return 1;
    }
    window.findChild<QListWidget *>(QStringLiteral("lstModules"))->setCurrentRow(row);
    const int serial = window.modules().at(row)->serialNumber();
    window.findChild<QAction *>(QStringLiteral("actionModuleOverview"))->trigger();

    std::printf("GUI event loop while the %d-channel module is refreshed, overview open, %d s per latency\n",
                LargeModuleChannels, seconds);
    std::printf("  (lateness of a %d ms timer on the GUI thread; CPU of the whole program per 200 ms tick)\n",
                ProbeInterval);
    std::printf("  %10s %10s %10s %10s %16s %12s\n", "latency", "median", "90th pct", "worst",
                "table updates/s", "CPU/tick");
    bool ok = true;
    for (const int latency : { 0, 250, 1000 }) {
        if (!crate.control({ QStringLiteral("latency"), QString::number(latency) })) {
            std::fprintf(stderr, "bench_responsiveness: the simulator refused the latency\n");
            return 1;
        }
        measure(window, serial, 1000);   // settle
        const Measurement result = measure(window, serial, seconds * 1000);
        std::printf("  %7d µs %7.1f ms %7.1f ms %7.1f ms %16.1f %9.2f ms\n", latency, result.median,
                    result.ninetieth, result.worst, result.tableUpdatesPerSecond, result.cpuPerTick);
        ok = ok && result.tableUpdatesPerSecond > 0;
    }
    crate.control({ QStringLiteral("latency"), QStringLiteral("0") });
    return ok ? 0 : 1;
}
