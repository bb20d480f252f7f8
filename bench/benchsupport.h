#ifndef BENCHSUPPORT_H
#define BENCHSUPPORT_H

#include "treepaths.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <unistd.h>

// A window benchmark runs the program's code as the tests do: the stand-in
// bridge libraries found by name, offscreen unless a platform is given, and
// without debug lines. The loader reads LD_LIBRARY_PATH only at start, so the
// benchmark starts itself once more with it set.
inline void restartForWindowBenchmark(char **argv, const char *name, const char *loggingRules)
{
    if (qgetenv("ORVO_BENCH_PREPARED") == "1")
        return;
    qputenv("ORVO_BENCH_PREPARED", "1");
    qputenv("LD_LIBRARY_PATH", QFile::encodeName(TreePaths::libFolder()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", loggingRules);
    execv("/proc/self/exe", argv);
    std::fprintf(stderr, "%s: cannot restart itself: ", name);
    std::perror(nullptr);
    std::exit(1);
}

// The value below which the given fraction of the values lie (0 for none).
inline double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

// How late the GUI thread's event loop gets round to a short precise timer:
// each timeout notes how much later than due it came, in milliseconds.
class LatenessProbe
{
public:
    LatenessProbe(QObject *context, int intervalMs)
        : m_interval(intervalMs)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(intervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, context, [this]() {
            const qint64 now = m_clock.nsecsElapsed();
            m_lateness.push_back(std::max(0.0, (now - m_last) / 1e6 - m_interval));
            m_last = now;
        });
    }

    void start()
    {
        m_clock.start();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }

    double elapsedSeconds() const { return m_clock.nsecsElapsed() / 1e9; }
    double median() const { return percentile(m_lateness, 0.5); }
    double ninetieth() const { return percentile(m_lateness, 0.9); }
    double worst() const { return m_lateness.empty() ? 0 : *std::max_element(m_lateness.begin(), m_lateness.end()); }

private:
    const int m_interval;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    std::vector<double> m_lateness;
};

#endif // BENCHSUPPORT_H
