// Saving and writing back the profile of the 24-channel TXJ02 module of the
// simulated crate, through the real VM-USB back-end and its stand-in library,
// at no and at 250 µs added latency per bus cycle: wall time, VME cycles and
// how much of the write is spent polling the module.

#include "moduleprofile.h"
#include "moduleprofilefile.h"
#include "profilewriter.h"
#include "simulatorfixture.h"
#include "treepaths.h"
#include "vmemodule.h"
#include "vmusb.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// Bus base address at which main expects the 24-channel module.
constexpr quint16 ModuleBase = 0xC000;
// Runs per latency setting. The middle run by write time, index 1 of 3, is the one reported.
constexpr int Runs = 3;

// The bridge, counting and timing the cycles that pass through it. A read
// that follows a poll wait is a poll read, until the next write.
class CountingBridge : public VmeController
{
public:
    qint64 reads = 0;
    qint64 writes = 0;
    qint64 pollReads = 0;
    qint64 pollReadNanoseconds = 0;
    // Set by measure's wait hook and cleared by any write, so reads are timed only between a poll
    // wait and the next write.
    bool afterPollWait = false;

    // Zeroes every counter and the poll flag before each save phase and each write phase.
    void reset()
    {
        reads = writes = pollReads = pollReadNanoseconds = 0;
        afterPollWait = false;
    }

    // These calls pass straight through to m_bridge without being counted.
    QString errorString() override { return m_bridge.errorString(); }
    QString connectionInfo() override { return m_bridge.connectionInfo(); }
    bool connected() override { return m_bridge.connected(); }
    void systemReset(int *status) override { m_bridge.systemReset(status); }
    int write16(quint32 address, int addressModifier, quint16 data, int *status) override
    {
        ++writes;
        afterPollWait = false;
        return m_bridge.write16(address, addressModifier, data, status);
    }
    quint16 read16(quint32 address, int addressModifier, int *status) override
    {
        ++reads;
        // Ordinary reads are only counted; only poll reads are timed.
        if (!afterPollWait)
            return m_bridge.read16(address, addressModifier, status);
        QElapsedTimer clock;
        clock.start();
        const quint16 datum = m_bridge.read16(address, addressModifier, status);
        pollReadNanoseconds += clock.nsecsElapsed();
        ++pollReads;
        return datum;
    }

private:
    VmUsb m_bridge;
};

struct Figures
{
    double saveMilliseconds = 0;
    // Save time minus the time spent reading the module, which leaves the file write alone.
    double fileMilliseconds = 0;
    qint64 saveReads = 0;
    double writeMilliseconds = 0;
    qint64 writeReads = 0;
    qint64 writeWrites = 0;
    // Number of wait-hook calls the writer made.
    qint64 polls = 0;
    double waitMilliseconds = 0;
    double pollReadMilliseconds = 0;
    qint64 pollReads = 0;
    // True only when the writer's run ended with Outcome::Written.
    bool written = false;
};

Figures measure(CountingBridge *bridge, VmeModule *module, const QString &fileName)
{
    Figures figures;
    QElapsedTimer clock;

    bridge->reset();
    clock.start();
    // The module read is timed on its own, and the file write that follows is derived from the
    // total.
    const ModuleProfile saved = ModuleProfile::fromModule(module);
    const qint64 readNanoseconds = clock.nsecsElapsed();
    QString error;
    const bool savedOk = ModuleProfileFile::write(fileName, saved, &error);
    figures.saveMilliseconds = clock.nsecsElapsed() / 1e6;
    // For example, a 120 ms save whose module read took 110 ms leaves 10 ms for the file.
    figures.fileMilliseconds = figures.saveMilliseconds - readNanoseconds / 1e6;
    figures.saveReads = bridge->reads;
    if (!savedOk) {
        std::fprintf(stderr, "save failed: %s\n", qPrintable(error));
        // A failed save returns with written still false, which makes main's exit status 1.
        return figures;
    }

    // The profile written back is the one loaded from the file just saved, not the in-memory copy.
    const ModuleProfile profile = ModuleProfileFile::read(fileName, module->channelNumber());
    qint64 waitNanoseconds = 0;
    ProfileWriter::Hooks hooks;
    // Each wait runs a nested event loop for the requested time, adds the time actually waited,
    // counts one poll, and marks the following reads as poll reads.
    hooks.wait = [&](int milliseconds) {
        QElapsedTimer waited;
        waited.start();
        QEventLoop loop;
        QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
        loop.exec();
        waitNanoseconds += waited.nsecsElapsed();
        ++figures.polls;
        bridge->afterPollWait = true;
    };
    hooks.inform = [](const QString &) {};
    // Declining every retry makes a failure end the run, which shows up through written.
    hooks.askTryAgain = [](const QString &) { return false; };

    bridge->reset();
    clock.start();
    ProfileWriter writer(module, profile, hooks);
    figures.written = writer.run() == ProfileWriter::Outcome::Written;
    figures.writeMilliseconds = clock.nsecsElapsed() / 1e6;
    figures.writeReads = bridge->reads;
    figures.writeWrites = bridge->writes;
    figures.waitMilliseconds = waitNanoseconds / 1e6;
    figures.pollReadMilliseconds = bridge->pollReadNanoseconds / 1e6;
    figures.pollReads = bridge->pollReads;
    return figures;
}

// The program loads the stand-in bridge library by name: make sure the loader finds it.
void prepareEnvironment(char **argv)
{
    // The environment flag limits the re-exec to one; on the second start this returns at once.
    if (qgetenv("ORVO_BENCH_PREPARED") == "1")
        return;
    qputenv("ORVO_BENCH_PREPARED", "1");
    // LD_LIBRARY_PATH is replaced by the library folder, not extended.
    qputenv("LD_LIBRARY_PATH", QFile::encodeName(TreePaths::libFolder()));
    execv("/proc/self/exe", argv);
    std::perror("execv");
    std::exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    prepareEnvironment(argv);
    QCoreApplication application(argc, argv);
    qputenv("QT_LOGGING_RULES", "default.debug=false");

    SimulatedCrate crate;
    if (!crate.isRunning()) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(crate.errorString()));
        return 1;
    }
    QTemporaryDir scratch;
    const QString fileName = QDir(scratch.path()).filePath(QStringLiteral("profile.txt"));

    CountingBridge bridge;
    VmeModule module(&bridge, ModuleBase);
    // Anything other than device class 29 with 24 channels at ModuleBase ends the program with 1.
    if (module.deviceClass() != 29 || module.channelNumber() != 24) {
        std::fprintf(stderr, "expected the 24-channel TXJ02 module at 0x%04x\n", ModuleBase);
        return 1;
    }

    std::printf("profile save and write, 24-channel TXJ02 module of the simulated crate, VM-USB stand-in,\n"
                "median of %d runs each\n", Runs);
    bool allWritten = true;
    for (const int latency : { 0, 250 }) {
        // Sets the simulator's added latency per bus cycle: first 0, then 250 µs.
        crate.control({ QStringLiteral("latency"), QString::number(latency) });
        QList<Figures> runs;
        for (int run = 0; run < Runs; ++run) {
            runs.append(measure(&bridge, &module, fileName));
            allWritten = allWritten && runs.last().written;
        }
        // Sorted by write time only, so every printed figure comes from that one middle run rather
        // than from separate medians.
        std::sort(runs.begin(), runs.end(),
                  [](const Figures &a, const Figures &b) { return a.writeMilliseconds < b.writeMilliseconds; });
        const Figures &f = runs.at(Runs / 2);
        // Polling is the wait time plus the timed poll reads. For example, 300 ms of polling in a
        // 1200 ms write prints 25 %.
        const double polling = f.waitMilliseconds + f.pollReadMilliseconds;
        std::printf("\nadded latency %d us per cycle\n", latency);
        std::printf("  save:  %8.1f ms  %6lld VME cycles (all reads); %.1f ms of it writing the file\n",
                    f.saveMilliseconds, f.saveReads, f.fileMilliseconds);
        std::printf("  write: %8.1f ms  %6lld VME cycles (%lld reads, %lld writes)%s\n", f.writeMilliseconds,
                    f.writeReads + f.writeWrites, f.writeReads, f.writeWrites, f.written ? "" : "  NOT WRITTEN");
        std::printf("         polling %.1f ms = %.0f %% of the write: %lld polls, %.1f ms in the 1 ms waits, "
                    "%.1f ms in %lld poll reads\n",
                    polling, 100.0 * polling / f.writeMilliseconds, f.polls, f.waitMilliseconds,
                    f.pollReadMilliseconds, f.pollReads);
    }
    std::printf("\n(the module itself takes 0.3 s to reach Stop and 0.4 s to store its set values)\n");
    // Exit status 1 if any run in either setting failed to save or write.
    return allWritten ? 0 : 1;
}
