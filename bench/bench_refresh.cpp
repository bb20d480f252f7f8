// One refresh tick of the main window on a 24-channel TXJ02 module held in
// memory: the program's own time per tick and the VME cycles per tick,
// without and with the trend plot open. The tick reads on the refresh thread;
// a tick's time runs from the timer's call to the moment its values are shown.
//
// The window is built as in production; its VM-USB back-end finds no bridge
// (the stand-in library with no simulator behind it), so discovery takes the
// failure path and the one module object it keeps is the in-memory module.

#include "dialogtrend.h"
#include "orvocontrol.h"
#include "recordingvmecontroller.h"
#include "scriptedprompts.h"
#include "treepaths.h"
#include "vmemodule.h"

#include <QApplication>
#include <QLineSeries>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

constexpr int Channels = 24;
constexpr int Ticks = 5500;            // a multiple of 5 (slow check) and 11 (module refresh)

// Class 29 register map, the part a tick touches.
constexpr quint32 ModuleStatus = 0x00;
constexpr quint32 SerialNumber = 0x30;
constexpr quint32 ChannelWordAndClass = 0x3C;
constexpr quint32 VendorCode = 0x5C;
constexpr quint32 FirstChannel = 0x100;
constexpr quint32 ChannelBlock = 0x40;
constexpr quint32 ChannelStatus = 0x00;
constexpr quint32 ChannelVoltageSet = 0x10;
constexpr quint32 ChannelCurrentSet = 0x14;
constexpr quint32 ChannelVoltageMeasure = 0x18;
constexpr quint32 ChannelCurrentMeasure = 0x1C;
constexpr quint32 ChannelVoltageNominal = 0x30;
constexpr quint32 ChannelCurrentNominal = 0x34;

class BenchWindow : public OrvoControl
{
public:
    BenchWindow(RecordingVmeController *bus, ScriptedPrompts *prompts)
        : OrvoControl(nullptr, prompts)
        , m_bus(bus)
    {
        // The base constructor connected before this class could hand out modules.
        initModuleAccess();
    }

protected:
    BaseModule *createModule(VmeController *, quint16 baseAddress) override
    {
        return new VmeModule(m_bus, baseAddress);
    }

private:
    RecordingVmeController *m_bus;
};

// The window's back-end loads the stand-in bridge library by name; make sure
// the loader finds it and that no simulator answers.
void prepareEnvironment(char **argv, const QByteArray &socketPath)
{
    const QByteArray libraryPath = QFile::encodeName(TreePaths::libFolder());
    if (qgetenv("ORVO_BENCH_PREPARED") == "1")
        return;
    qputenv("ORVO_BENCH_PREPARED", "1");
    qputenv("LD_LIBRARY_PATH", libraryPath);
    qputenv("ORVO_CRATE_SIM_SOCKET", socketPath);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    execv("/proc/self/exe", argv);
    std::perror("execv");
    std::exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir scratch;
    prepareEnvironment(argv, QDir(scratch.path()).filePath(QStringLiteral("no-simulator.sock")).toLocal8Bit());

    QApplication application(argc, argv);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, scratch.path());

    RecordingVmeController bus;
    bus.preset32(VendorCode, 0x6F72766F);
    bus.preset32(ChannelWordAndClass, (quint32(Channels) << 16) | 29);
    bus.preset32(SerialNumber, 4711);
    // A healthy module: no channel error (isnoSERR), good module, supply and temperature.
    bus.preset32(ModuleStatus, 0x7500);
    for (int ch = 0; ch < Channels; ++ch) {
        const quint32 block = FirstChannel + ChannelBlock * quint32(ch);
        bus.presetFloat(block + ChannelVoltageNominal, 3000.0f);
        bus.presetFloat(block + ChannelCurrentNominal, 0.004f);
        bus.presetFloat(block + ChannelVoltageSet, 100.0f * ch);
        bus.presetFloat(block + ChannelCurrentSet, 0.001f);
        bus.presetFloat(block + ChannelVoltageMeasure, 99.9f * ch);
        bus.presetFloat(block + ChannelCurrentMeasure, 0.0000123f * ch);
        bus.preset32(block + ChannelStatus, ch % 2 ? 0x0088 : 0x0000);
    }

    auto *prompts = new ScriptedPrompts;
    BenchWindow window(&bus, prompts);
    if (window.modules().size() != 1) {
        std::fprintf(stderr, "expected the one in-memory module, found %d\n", int(window.modules().size()));
        return 1;
    }

    const auto settle = [&window]() {
        while (window.refreshPending())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    // The first tick promotes the module and builds the table.
    window.refreshChannelTable();
    settle();
    if (window.currentModule()->connectionState() != BaseModule::ConnectionActive) {
        std::fprintf(stderr, "the module did not become active\n");
        return 1;
    }

    // One module refresh on its own, to know its cycles.
    QTest::qWait(50);
    settle();
    bus.setLogEnabled(false);
    qint64 before = bus.readCount() + bus.writeCount();
    window.refreshModule();
    settle();
    const qint64 moduleRefreshCycles = bus.readCount() + bus.writeCount() - before;

    int moduleRefreshes = 0;
    QObject::connect(&window, &OrvoControl::updateModuleStatus, &window, [&]() { ++moduleRefreshes; });
    bus.clearLog();
    const qint64 readsBefore = bus.readCount();
    const qint64 writesBefore = bus.writeCount();
    QElapsedTimer clock;
    qint64 nanoseconds = 0;
    timespec cpuStart;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuStart);
    for (int tick = 0; tick < Ticks; ++tick) {
        clock.start();
        window.refreshChannelTable();
        settle();
        nanoseconds += clock.nsecsElapsed();
    }
    // The module refresh of the last eleven ticks.
    QTest::qWait(50);
    settle();
    timespec cpuEnd;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuEnd);
    const double cpuMilliseconds = (cpuEnd.tv_sec - cpuStart.tv_sec) * 1e3 + (cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1e6;
    const qint64 reads = bus.readCount() - readsBefore;
    const qint64 writes = bus.writeCount() - writesBefore;

    std::printf("refresh tick, 24-channel TXJ02 module, in-memory bus, %d ticks\n", Ticks);
    std::printf("  time per tick:          %.3f ms, call to values shown (target < 2 ms)\n", nanoseconds / 1e6 / Ticks);
    std::printf("  CPU per tick:           %.3f ms, both threads\n", cpuMilliseconds / Ticks);
    // Per tick: serial number (2 reads) and, per channel, voltage set, current set,
    // voltage measure, current measure, control, status, event status, event mask
    // (8 registers of 2 reads). Once a second also the vendor code (2 reads) and
    // the supervision of the module: status and event status (2 registers of 2 reads).
    const qint64 expectedTick = 2 + Channels * 8 * 2;
    const qint64 expectedSecond = 2 + 2 * 2;
    const qint64 seconds = Ticks / 5;
    const qint64 expected = Ticks * expectedTick + seconds * expectedSecond + moduleRefreshes * moduleRefreshCycles;
    std::printf("  VME cycles:             %lld reads, %lld writes in all\n", reads, writes);
    // Module refreshes are due every 11th tick, 20 ms later; one that comes
    // while another is under way waits for the next tick, so fewer run here.
    std::printf("  expected:               %lld per tick, %lld more once a second (bus check %d, supervision %d),\n"
                "                          %lld per module refresh (%d of them)\n",
                expectedTick, expectedSecond, 2, 4, moduleRefreshCycles, moduleRefreshes);
    const bool asExpected = writes == 0 && reads == expected && moduleRefreshes > 0;
    std::printf("  cycles as expected:     %s\n", asExpected ? "yes" : "NO");

    // The same ticks with the trend plot open on the module: the plot takes
    // the refresh's values at each tick and redraws once a second.
    // (Its menu entry is disabled: without a bridge the window offers no module commands.)
    QMetaObject::invokeMethod(&window, "on_actionTrend_triggered");
    auto *trendDialog = window.findChild<DialogTrend *>();
    if (!trendDialog || !trendDialog->isVisible()) {
        std::fprintf(stderr, "the trend plot did not open\n");
        return 1;
    }
    QCoreApplication::processEvents();
    settle();
    moduleRefreshes = 0;
    const qint64 trendReadsBefore = bus.readCount();
    const qint64 trendWritesBefore = bus.writeCount();
    qint64 trendNanoseconds = 0;
    for (int tick = 0; tick < Ticks; ++tick) {
        clock.start();
        window.refreshChannelTable();
        settle();
        trendNanoseconds += clock.nsecsElapsed();
    }
    QTest::qWait(50);
    settle();
    const qint64 trendReads = bus.readCount() - trendReadsBefore;
    const bool trendCycles = bus.writeCount() == trendWritesBefore && moduleRefreshes > 0
            && trendReads == Ticks * expectedTick + seconds * expectedSecond + moduleRefreshes * moduleRefreshCycles;
    // One redraw of both charts (24 lines each, thinned to at most
    // DialogTrend::MaxPointsPerLine points) and one paint of the window.
    constexpr int Redraws = 20;
    qint64 redrawNanoseconds = 0;
    qint64 paintNanoseconds = 0;
    for (int i = 0; i < Redraws; ++i) {
        clock.start();
        trendDialog->redraw();
        redrawNanoseconds += clock.nsecsElapsed();
        clock.start();
        trendDialog->grab();
        paintNanoseconds += clock.nsecsElapsed();
    }
    int points = 0;
    for (int ch = 0; ch < Channels; ++ch)
        points += trendDialog->series(ch, TrendBuffer::Voltage)->count();

    std::printf("with the trend plot open on all %d channels, %d ticks\n", Channels, Ticks);
    std::printf("  time per tick:          %.3f ms (target < 2 ms)\n", trendNanoseconds / 1e6 / Ticks);
    std::printf("  VME cycles as without:  %s\n", trendCycles ? "yes" : "NO");
    std::printf("  redraw (once a second): %.2f ms for the series, %.2f ms to paint the window"
                " (%d voltage points in the plot)\n",
                redrawNanoseconds / 1e6 / Redraws, paintNanoseconds / 1e6 / Redraws, points);
    return asExpected && trendCycles ? 0 : 1;
}
