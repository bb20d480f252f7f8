#include "orvocontrol.h"
#include "programinfo.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSplashScreen>

#include <cstdio>
#include <cstring>

namespace {

const char UsageText[] =
    "Usage: orvo-vme-control [ACCESS-WORD | --ask-access-word | --access-word-file FILE]\n"
    "\n"
    "Watches and sets the high-voltage channels of the HV modules in a VME crate,\n"
    "reached through a Wiener VM-USB or a CAEN V1718 bus bridge.\n"
    "\n"
    "  ACCESS-WORD  the start-up access word, which unlocks the special mode\n"
    "               (other users can see it in the process list: prefer the two below)\n"
    "  --ask-access-word        ask for the access word in a window at start-up\n"
    "  --access-word-file FILE  read the access word from the first line of FILE\n"
    "  --help       show this text and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Settings: ~/.config/Orvotronik/orvocontrol.ini\n";

} // namespace

int main(int argc, char *argv[])
{
    // Answered before the toolkit starts, so that they need no display.
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(UsageText, stdout);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", ProgramInfo::Name, ProgramInfo::Version);
        return 0;
    }

    QApplication application(argc, argv);

    // The splash picture lies beside the program's working files, not in the resources.
    QSplashScreen splash(QPixmap(QStringLiteral("opc_control_512.png")));
    splash.show();
    application.processEvents();

    // Module discovery runs in the constructor, under the splash.
    OrvoControl window(nullptr, nullptr, application.arguments().mid(1));
    // A back-end whose vendor library is missing or broken cannot be used at all.
    if (!window.fatalError().isEmpty()) {
        window.showFatalError();
        return 1;
    }
    window.setWindowIcon(QIcon(QStringLiteral(":/") + QStringLiteral("images/orvoVmeControl64x64.ico")));
    window.show();
    splash.finish(&window);
    return application.exec();
}
