// A small library for checking an installed program from outside: preloaded
// into orvo-vme-control (LD_PRELOAD), it watches the program's windows and
// reports on stderr what the main window shows once it is on screen, then
// ends the program. A message box that comes up instead is reported as a
// failure, since nobody would be there to answer it.
//
// Lines written (one each):
//   orvo-window-probe: connectedModules: <text of the label>
//   orvo-window-probe: lstModules: <number of entries>
//   orvo-window-probe: splash: <width>x<height> (0x0 when the picture is missing)
// or
//   orvo-window-probe: message box: <title>: <text>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QSplashScreen>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

void report(const QString &line)
{
    std::fprintf(stderr, "orvo-window-probe: %s\n", qPrintable(line));
    std::fflush(stderr);
}

bool inspectWindows()
{
    QSize splashSize;
    QMainWindow *mainWindow = nullptr;
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (auto *box = qobject_cast<QMessageBox *>(window); box && box->isVisible()) {
            report(QStringLiteral("message box: %1: %2").arg(box->windowTitle(), box->text()));
            // A modal box runs its own event loop; leave at once.
            _exit(3);
        }
        if (auto *splash = qobject_cast<QSplashScreen *>(window))
            splashSize = splash->pixmap().size();
        if (auto *candidate = qobject_cast<QMainWindow *>(window); candidate && candidate->isVisible())
            mainWindow = candidate;
    }
    if (!mainWindow)
        return false;
    const auto *label = mainWindow->findChild<QLabel *>(QStringLiteral("connectedModules"));
    const auto *list = mainWindow->findChild<QListWidget *>(QStringLiteral("lstModules"));
    if (!label || label->text().isEmpty())
        return false;
    report(QStringLiteral("connectedModules: %1").arg(label->text()));
    report(QStringLiteral("lstModules: %1").arg(list ? list->count() : -1));
    report(QStringLiteral("splash: %1x%2").arg(splashSize.width()).arg(splashSize.height()));
    return true;
}

void startProbe()
{
    // Only a widget application has windows to look at; other Qt programs
    // that get the library through the environment are left alone.
    auto *application = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!application)
        return;
    auto *timer = new QTimer(application);
    // The window may first show inside a local event loop (the splash screen
    // waits for it), where exit() does not end the application: ask again on
    // every tick once the report is out.
    QObject::connect(timer, &QTimer::timeout, application, [] {
        static bool reported = false;
        if (!reported)
            reported = inspectWindows();
        if (reported)
            QCoreApplication::exit(0);
    });
    timer->start(100);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startProbe)
