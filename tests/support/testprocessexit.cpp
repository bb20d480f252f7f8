// Linked into every test executable.
//
// A thread that Qt started (Qt Test's watchdog thread "QtTest Watchdog", a
// QThread of the test) is joined before main returns, but it gives back its
// per-thread data (152 bytes allocated inside QtCore) from its own exit
// handlers, a moment after the join. On a loaded machine the sanitizer build's
// leak check at exit can run inside that moment and report the data as
// leaked. The object below is destroyed at exit, before the leak check, and
// waits until every thread but the main one has left the process (at most two
// seconds; normally they are gone already).

#include <dirent.h>
#include <unistd.h>

namespace {

// True while the process has a thread besides the one running the exit.
bool otherThreadsPresent()
{
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return false;
    int threads = 0;
    while (dirent *entry = readdir(tasks)) {
        if (entry->d_name[0] != '.')
            ++threads;
    }
    closedir(tasks);
    return threads > 1;
}

struct WaitForThreadsAtExit
{
    ~WaitForThreadsAtExit()
    {
        for (int waited = 0; waited < 2000 && otherThreadsPresent(); ++waited)
            usleep(1000);
    }
};

WaitForThreadsAtExit waitForThreadsAtExit;

} // namespace
