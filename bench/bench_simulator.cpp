// How fast the simulated crate answers: raw D16 cycles per second through
// the stand-in VM-USB library, and the time to read every channel of the
// 24-channel module once, as the refresh does.

#include "simulatorfixture.h"
#include "treepaths.h"
#include "vmemodule.h"
#include "vmusb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>
#include <unistd.h>

// Measures the simulated crate's speed in three timed phases: raw D16 reads for about two seconds,
// single cycles at 0, 250 and 1000 µs of latency set through the crate's control channel, and 50
// passes over every channel register of the module at 0xC000. One VmUsb controller serves all
// phases, and one failure counter gathers bad statuses from the first two phases; the exit code is
// 0 only when no read failed and the module reports 24 channels.
int main(int argc, char *argv[])
{
    // The program finds the bridge library through the loader's search path.
    const QByteArray libraries = qgetenv("LD_LIBRARY_PATH");
    const QByteArray libraryFolder = QFile::encodeName(TreePaths::libFolder());
    // The loader reads LD_LIBRARY_PATH only at start, so the library folder is prepended and the
    // program starts itself again; the restarted process finds the folder as an exact ':' entry
    // and goes on, so it restarts only once.
    if (!libraries.split(':').contains(libraryFolder)) {
        qputenv("LD_LIBRARY_PATH", libraryFolder + (libraries.isEmpty() ? "" : ":" + libraries));
        execv("/proc/self/exe", argv);
        // execv returns only when the restart failed.
        std::perror("bench_simulator: cannot restart itself");
        return 1;
    }
    // Set before the application object exists, so the rule is in force for every later log line.
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    QCoreApplication application(argc, argv);

    SimulatedCrate crate;
    if (!crate.isRunning()) {
        std::fprintf(stderr, "bench_simulator: %s\n", qPrintable(crate.errorString()));
        return 1;
    }
    VmUsb controller;
    if (!controller.connected()) {
        std::fprintf(stderr, "bench_simulator: the bridge finds no simulator\n");
        return 1;
    }

    QElapsedTimer timer;
    qint64 cycles = 0;
    int failures = 0;
    timer.start();
    // The clock is checked once per batch of 1000 reads, so the count is a multiple of 1000 and
    // the run may pass 2000 ms by up to one batch; the rate divides by the time actually measured.
    while (timer.elapsed() < 2000) {
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            controller.read16(0xC05C, VME_AM_A16_USER, &status);
            failures += status != 0;
        }
        cycles += 1000;
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("VME D16 cycles through the stand-in library: %.0f per second (%lld cycles, %d failed)\n",
                cycles / seconds, cycles, failures);

    // One cycle as the program sees it, with the latency the simulator adds.
    for (const int latency : { 0, 250, 1000 }) {
        if (!crate.control({ QStringLiteral("latency"), QString::number(latency) })) {
            std::fprintf(stderr, "bench_simulator: the simulator refused the latency\n");
            return 1;
        }
        // Fewer cycles at higher latency: 250 µs gives 2000000/300 = 6666 cycles and 1000 µs gives
        // 1904, so count times (latency + 50) µs stays near 2 s.
        const int count = latency == 0 ? 20000 : 2000000 / (latency + 50);
        std::vector<double> cycleTimes;
        cycleTimes.reserve(count);
        QElapsedTimer cycleClock;
        for (int i = 0; i < count; ++i) {
            int status = 0;
            cycleClock.start();
            controller.read16(0xC05C, VME_AM_A16_USER, &status);
            cycleTimes.push_back(cycleClock.nsecsElapsed() / 1e3);
            failures += status != 0;
        }
        const double mean = std::accumulate(cycleTimes.begin(), cycleTimes.end(), 0.0) / count;
        // Sorting makes index size/2 the median and front() the fastest cycle; the mean is taken
        // before, though order does not change it.
        std::sort(cycleTimes.begin(), cycleTimes.end());
        // The shortest cycles show what the simulator adds; the mean adds what
        // the machine's other work costs.
        std::printf("One D16 cycle at %4d µs added latency: mean %.1f µs, median %.1f, fastest %.1f (%d cycles)\n",
                    latency, mean, cycleTimes[cycleTimes.size() / 2], cycleTimes.front(), count);
    }
    // Back to no added latency, so the channel pass below times the bare simulator.
    crate.control({ QStringLiteral("latency"), QStringLiteral("0") });

    VmeModule module(&controller, 0xC000);
    // Anything other than class 29 gives 0 channels; the pass then reads nothing and the exit code
    // reports failure.
    const int channels = module.deviceClass() == 29 ? module.channelNumber() : 0;
    const int passes = 50;
    timer.restart();
    for (int pass = 0; pass < passes; ++pass) {
        for (int channel = 0; channel < channels; ++channel) {
            module.channelVoltageSet(channel);
            module.channelCurrentSet(channel);
            module.channelVoltageMeasure(channel);
            module.channelCurrentMeasure(channel);
            module.channelControl(channel);
            module.channelStatus(channel);
            module.channelEventStatus(channel);
            module.channelEventMask(channel);
        }
    }
    const double perPass = timer.nsecsElapsed() / 1e6 / passes;
    // Each channel has 8 registers of two D16 reads each, hence 16 cycles per channel.
    std::printf("Reading all %d channels of the module at 0xC000 once (%d cycles): %.2f ms\n", channels,
                channels * 16, perPass);
    return failures == 0 && channels == 24 ? 0 : 1;
}
