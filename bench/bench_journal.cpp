// The operator journal's figures: sustained entries per second into the local
// SQLite file and into a shared PostgreSQL database (a private server started
// here, on a free loopback port), and the main window's event-loop lateness
// while 1000 entries per second are journaled beside its refresh.
//
//     bench_journal [ENTRIES] [SECONDS]   (entries per store, default 50000;
//                                          seconds per window measurement, default 5)

#include "journal.h"
#include "journalpanel.h"
#include "orvocontrol.h"
#include "postgresserver.h"
#include "scriptedprompts.h"
#include "simulatorfixture.h"
#include "benchsupport.h"
#include "treepaths.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int ProbeInterval = 5;   // ms

// Builds a deterministic entry from n. The channel cycles through 0..11 and the value through
// 0..2999, with previous one step ahead, so n = 2999 gives value 2999 and previous 0.
JournalEntry entry(int n)
{
    JournalEntry written;
    written.source = QStringLiteral("bench");
    written.serialNumber = 480112;
    written.address = QStringLiteral("VME BA 0x4000");
    written.channel = n % 12;
    written.quantity = QStringLiteral("voltage set");
    written.value = double(n % 3000);
    written.previous = double((n + 1) % 3000);
    written.result = QStringLiteral("done");
    return written;
}

// Entries recorded as fast as the caller can, until the store holds them all.
double sustainedRate(Journal &journal, int entries, bool shared)
{
    // The clock covers both the record calls and the flush, so the rate counts committed entries,
    // not queued ones. For example, 50000 entries committed in 2.5 s gives 20000 per second.
    QElapsedTimer clock;
    clock.start();
    for (int n = 0; n < entries; ++n)
        journal.record(entry(n));
    // Both flush calls get up to 600000 ms, and a failure is reported and returns a rate of 0.
    const bool done = shared ? journal.flushShared(600000) : journal.flush(600000);
    if (!done) {
        std::fprintf(stderr, "bench_journal: not written: %s\n", qPrintable(journal.lastError()));
        return 0;
    }
    return entries / (clock.nsecsElapsed() / 1e9);
}

struct Lateness
{
    double median = 0;
    double ninetieth = 0;
    double worst = 0;
    int journaled = 0;
};

// The lateness of a short GUI-thread timer while another thread records
// perSecond entries a second into the window's journal.
Lateness measure(OrvoControl &window, int perSecond, int milliseconds)
{
    Journal *journal = window.journalPanel()->journal();
    std::atomic<bool> running { true };
    // Both values are shared between the writer thread and this one, hence atomics.
    std::atomic<int> journaled { 0 };
    std::thread writer([&] {
        // A rate of 0 leaves the thread idle, which also keeps perSecond out of the division
        // below.
        if (perSecond == 0)
            return;
        QElapsedTimer clock;
        clock.start();
        for (int n = 0; running; ++n) {
            // Entry n is held back until n / perSecond seconds have passed, checked every 200 µs.
            // At 1000 per second, entry 250 goes out no earlier than 250 ms.
            while (running && clock.nsecsElapsed() < qint64(n) * 1000000000 / perSecond)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            journal->record(entry(n));
            ++journaled;
        }
    });

    LatenessProbe probe(&window, ProbeInterval);
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    probe.start();
    loop.exec();
    probe.stop();
    // The writer is stopped and joined before flush(), so no record() call from it overlaps the
    // flush.
    running = false;
    writer.join();
    journal->flush();

    Lateness result;
    result.median = probe.median();
    result.ninetieth = probe.ninetieth();
    result.worst = probe.worst();
    result.journaled = journaled;
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    restartForWindowBenchmark(argv, "bench_journal", "*.debug=false");
    QApplication application(argc, argv);
    // Fewer than 1000 entries per store are raised to 1000, and a non-numeric argument also ends
    // up at that floor.
    const int entries = argc > 1 ? std::max(1000, atoi(argv[1])) : 50000;
    const int seconds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;

    QTemporaryDir scratch;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("config"))));
    // Both configuration and data go to the scratch folder, so this run's journal files and
    // settings stay out of the user's own.
    qputenv("XDG_DATA_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("data"))));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, scratch.filePath(QStringLiteral("config")));

    std::printf("Sustained journal writes, %d entries recorded at once, until committed\n", entries);
    {
        Journal::Settings settings;
        settings.local = JournalLocation::sqlite(scratch.filePath(QStringLiteral("bench.sqlite")));
        // Each journal lives only in its block and is destroyed before the next store is measured.
        Journal journal(settings);
        std::printf("  %-46s %10.0f entries/s\n", "SQLite (WAL, synchronous=FULL)",
                    sustainedRate(journal, entries, false));
    }
    {
        PostgresServer server;
        // A server that fails to start is reported on stdout and skips all PostgreSQL figures, but
        // the rest of the run continues.
        if (!server.start()) {
            std::printf("  PostgreSQL: not measured (%s)\n", qPrintable(server.errorString()));
        } else {
            Journal::Settings settings;
            settings.local = JournalLocation::sqlite(scratch.filePath(QStringLiteral("shared.sqlite")));
            settings.shared = true;
            QString error;
            JournalLocation::parse(server.url(QStringLiteral("bench")), &settings.sharedLocation, &error);
            Journal journal(settings);
            std::printf("  %-46s %10.0f entries/s\n", "PostgreSQL (local file, then the server)",
                        sustainedRate(journal, entries, true));
            // The server alone: batches of 500 in one transaction each.
            JournalDatabase database;
            if (database.open(settings.sharedLocation, &error)) {
                QElapsedTimer clock;
                clock.start();
                // Each batch gets fresh ids because the entries go straight to the database. For
                // example, 1200 entries give batches of 500, 500 and 200.
                for (int first = 0; first < entries; first += 500) {
                    QList<JournalEntry> batch;
                    for (int n = first; n < std::min(entries, first + 500); ++n) {
                        batch.append(entry(n));
                        batch.last().id = JournalEntry::newId();
                    }
                    database.insert(batch, false, &error);
                }
                std::printf("  %-46s %10.0f entries/s\n", "PostgreSQL server alone (batches of 500)",
                            entries / (clock.nsecsElapsed() / 1e9));
            }
        }
    }

    // The window gets a running simulated crate, so it has a module to refresh during the lateness
    // runs.
    SimulatedCrate crate;
    if (!crate.isRunning()) {
        std::fprintf(stderr, "bench_journal: %s\n", qPrintable(crate.errorString()));
        return 1;
    }
    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);
    window.show();
    std::printf("GUI event loop while the window refreshes its module, %d s each\n", seconds);
    std::printf("  (lateness of a %d ms timer on the GUI thread)\n", ProbeInterval);
    std::printf("  %16s %10s %10s %10s %12s\n", "journaled", "median", "90th pct", "worst", "entries");
    // A one-second run with no writer, whose result is discarded before the two measured runs.
    measure(window, 0, 1000);   // settle
    for (const int perSecond : { 0, 1000 }) {
        const Lateness result = measure(window, perSecond, seconds * 1000);
        std::printf("  %12d /s %7.1f ms %7.1f ms %7.1f ms %12d\n", perSecond, result.median, result.ninetieth,
                    result.worst, result.journaled);
    }
    return 0;
}
