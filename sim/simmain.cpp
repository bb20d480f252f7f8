// orvo-crate-sim: a VME crate full of simulated high-voltage modules, served
// to the stand-in bridge libraries and the control tool on a Unix socket.

#include "cratefile.h"
#include "nonvolatilememory.h"
#include "simclock.h"
#include "simcrate.h"
#include "simserver.h"
#include "socketpath.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

// Printed on --help and after every argument error.
const char usageText[] =
    "usage: orvo-crate-sim --crate FILE [--socket PATH] [--state DIR]\n"
    "\n"
    "Simulates the VME crate described by FILE and serves its D16 cycles.\n"
    "  --crate FILE   crate description (JSON), e.g. sim/crates/default.json\n"
    "  --socket PATH  socket to listen on; default $ORVO_CRATE_SIM_SOCKET, else\n"
    "                 $XDG_RUNTIME_DIR/orvo-crate-sim.sock, else\n"
    "                 /tmp/orvo-crate-sim-UID/orvo-crate-sim.sock\n"
    "  --state DIR    non-volatile memory of the modules; default\n"
    "                 $XDG_STATE_HOME/orvo-crate-sim/NAME, else\n"
    "                 ~/.local/state/orvo-crate-sim/NAME (NAME: the crate's name)\n";

// An empty XDG_STATE_HOME counts as unset. With no XDG_STATE_HOME, crate "lab" gives
// ~/.local/state/orvo-crate-sim/lab.
QString defaultStateFolder(const QString &crateName)
{
    const QByteArray stateHome = qgetenv("XDG_STATE_HOME");
    const QString base = !stateHome.isEmpty() ? QString::fromLocal8Bit(stateHome)
                                              : QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/orvo-crate-sim/") + crateName;
}

} // namespace

int main(int argc, char *argv[])
{
    QString crateFile;
    QString socketPath;
    QString stateFolder;
    // Each option takes the next word as its value, and a repeated option overrides the earlier
    // one. --help exits with 0 if it comes before any bad argument.
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            std::fputs(usageText, stdout);
            return 0;
        }
        QString *target = argument == QLatin1String("--crate") ? &crateFile
                : argument == QLatin1String("--socket")        ? &socketPath
                : argument == QLatin1String("--state")         ? &stateFolder
                                                               : nullptr;
        // An unknown word, or an option that is the last word, exits with 2, the usage code;
        // problems with files exit with 1.
        if (!target || i + 1 >= argc) {
            std::fprintf(stderr, "orvo-crate-sim: %s \"%s\"\n\n%s",
                         target ? "a value is missing after" : "unknown argument", argv[i], usageText);
            return 2;
        }
        *target = QString::fromLocal8Bit(argv[++i]);
    }
    if (crateFile.isEmpty()) {
        std::fprintf(stderr, "orvo-crate-sim: --crate FILE is required\n\n%s", usageText);
        return 2;
    }

    CrateDescription description;
    QString error;
    if (!CrateFile::read(crateFile, &description, &error)) {
        std::fprintf(stderr, "orvo-crate-sim: %s\n", qPrintable(error));
        return 1;
    }
    // The default state folder depends on the crate's name, so the crate file is read first.
    if (stateFolder.isEmpty())
        stateFolder = defaultStateFolder(description.name);
    // mkpath also creates missing parents and succeeds when the folder already exists.
    if (!QDir().mkpath(stateFolder)) {
        std::fprintf(stderr, "orvo-crate-sim: cannot create the state folder %s\n", qPrintable(stateFolder));
        return 1;
    }
    const std::string path = socketPath.isEmpty() ? SimSocketPath::defaultPath() : socketPath.toStdString();

    // Problems of the modules' non-volatile memory (a state file refused, a
    // save that failed, and when saving works again) go to the error output
    // as they happen; the control tool's dump shows the last one per module.
    NonVolatileMemory::setReporter([](const QString &problem) {
        std::fprintf(stderr, "orvo-crate-sim: %s\n", qPrintable(problem));
        // Each report is flushed as it is written, so it shows up while the server is still
        // running.
        std::fflush(stderr);
    });
    // Only a warning: the simulator still runs, and each failed save is then reported through the
    // reporter above.
    if (access(QFile::encodeName(stateFolder).constData(), W_OK | X_OK) != 0)
        std::fprintf(stderr, "orvo-crate-sim: the state folder %s is not writable: saving set values, "
                             "a new base address or firmware will fail\n", qPrintable(stateFolder));

    // The same clock gives the crate its start time and drives the server, so every time value
    // shares one origin.
    const SteadyClock clock;
    SimCrate crate(description, stateFolder, clock.now());
    SimServer server(&crate, &clock);
    if (!server.listen(path, &error)) {
        std::fprintf(stderr, "orvo-crate-sim: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("orvo-crate-sim: serving %d modules of crate \"%s\" on %s (state in %s)\n",
                int(description.modules.size()), qPrintable(description.name), path.c_str(),
                qPrintable(QDir(stateFolder).absolutePath()));
    if (description.mpod.present)
        std::printf("orvo-crate-sim: MPOD crate at %s with %d modules\n", qPrintable(description.mpod.address),
                    int(description.mpod.modules.size()));
    // The start-up lines are flushed before run() blocks, so they appear even when the output goes
    // to a pipe or a file.
    std::fflush(stdout);
    // Returns only when the server stops serving.
    server.run();
    std::printf("orvo-crate-sim: stopped\n");
    return 0;
}
