// One refresh tick of the main window on a 24-channel TXJ02 module held in
// memory: the program's own time per tick and the VME cycles per tick,
// without and with the trend plot open.
//
// The window is built as in production; its VM-USB back-end finds no bridge
// (the stand-in library with no simulator behind it), so discovery takes the
// failure path and the one module object it keeps is the in-memory module.

#include "dialogtrend.h"
#include "orvocontrol.h"
#include "recordingvmecontroller.h"
#include "scriptedprompts.h"
#include "vmemodule.h"

#include <QApplication>
#include <QLineSeries>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

constexpr int Channels = 24;
constexpr int Ticks = 5500;            // a multiple of 5 (slow check) and 11 (module refresh)

// Class 29 register map, the part a tick touches.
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
    const QByteArray libraryPath = ORVO_LIB_DIR;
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

    // The first tick promotes the module and builds the table.
    window.refreshChannelTable();
    if (window.currentModule()->connectionState() != BaseModule::ConnectionActive) {
        std::fprintf(stderr, "the module did not become active\n");
        return 1;
    }
    QCoreApplication::processEvents();

    bus.setLogEnabled(false);
    bus.clearLog();
    qint64 minimumCycles = -1;
    qint64 maximumCycles = 0;
    QElapsedTimer clock;
    qint64 nanoseconds = 0;
    for (int tick = 0; tick < Ticks; ++tick) {
        const qint64 before = bus.readCount() + bus.writeCount();
        clock.start();
        window.refreshChannelTable();
        nanoseconds += clock.nsecsElapsed();
        const qint64 cycles = bus.readCount() + bus.writeCount() - before;
        minimumCycles = minimumCycles < 0 ? cycles : qMin(minimumCycles, cycles);
        maximumCycles = qMax(maximumCycles, cycles);
    }
    const qint64 reads = bus.readCount();
    const qint64 writes = bus.writeCount();

    std::printf("refresh tick, 24-channel TXJ02 module, in-memory bus, %d ticks\n", Ticks);
    std::printf("  time per tick:          %.3f ms (target < 2 ms)\n", nanoseconds / 1e6 / Ticks);
    std::printf("  VME cycles per tick:    %.2f on average, %lld .. %lld (reads %lld, writes %lld in all)\n",
                double(reads + writes) / Ticks, minimumCycles, maximumCycles, reads, writes);
    // Per tick: serial number (2 reads) and, per channel, voltage set, current set,
    // voltage measure, current measure, control, status, event status, event mask
    // (8 registers of 2 reads); once a second also the vendor code (2 reads).
    const qint64 expectedTick = 2 + Channels * 8 * 2;
    std::printf("  expected:               %lld per tick, %lld on the once-a-second tick\n",
                expectedTick, expectedTick + 2);
    const bool asExpected = writes == 0 && minimumCycles == expectedTick && maximumCycles == expectedTick + 2
            && reads == qint64(Ticks) * expectedTick + 2 * (Ticks / 5);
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
    const qint64 readsBefore = bus.readCount();
    const qint64 writesBefore = bus.writeCount();
    qint64 trendNanoseconds = 0;
    for (int tick = 0; tick < Ticks; ++tick) {
        clock.start();
        window.refreshChannelTable();
        trendNanoseconds += clock.nsecsElapsed();
    }
    const qint64 trendReads = bus.readCount() - readsBefore;
    const bool trendCycles = bus.writeCount() == writesBefore
            && trendReads == qint64(Ticks) * expectedTick + 2 * (Ticks / 5);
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
