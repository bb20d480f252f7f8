/*
 * Keeps one process-wide handler and passes each report to it, or to stderr when none is set.
 */
#include "controllerfatalerror.h"

#include <cstdio>

namespace {

ControllerFatalError::Handler &installedHandler()
{
    // A function-local static is built on first use, so a handler set from any static initialiser
    // still finds it.
    static ControllerFatalError::Handler handler;
    return handler;
}

} // namespace

void ControllerFatalError::setHandler(Handler handler)
{
    installedHandler() = std::move(handler);
}

void ControllerFatalError::report(const QString &title, const QString &text)
{
    // An empty std::function tests false, so reports fall back to stderr.
    if (installedHandler()) {
        installedHandler()(title, text);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
    std::fflush(stderr);
}
