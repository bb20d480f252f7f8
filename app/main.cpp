#include "orvocontrol.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSplashScreen>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);

    // The splash picture lies beside the program's working files, not in the resources.
    QSplashScreen splash(QPixmap(QStringLiteral("opc_control_512.png")));
    splash.show();
    application.processEvents();

    // Module discovery runs in the constructor, under the splash.
    OrvoControl window(nullptr, nullptr, application.arguments().mid(1));
    window.setWindowIcon(QIcon(QStringLiteral(":/") + QStringLiteral("images/orvoVmeControl64x64.ico")));
    window.show();
    splash.finish(&window);
    return application.exec();
}
