// Linked into every test executable.
//
// Qt Test runs the test functions under a watchdog thread ("QtTest Watchdog").
// The thread is joined before main returns, but it gives back its per-thread
// data (152 bytes allocated inside QtCore) from its own exit handlers, a moment
// after the join. On a loaded machine the sanitizer build's leak check at exit
// can run inside that moment and report the data as leaked. The object below is
// destroyed at exit, before the leak check, and waits until the watchdog thread
// has left the process (at most two seconds; normally it is gone already).

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

bool watchdogThreadPresent()
{
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return false;
    bool present = false;
    while (dirent *entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        char path[300];   // room for any directory entry name
        std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", entry->d_name);
        FILE *comm = std::fopen(path, "r");
        if (!comm)
            continue;
        char name[32] = {};
        const bool read = std::fgets(name, sizeof name, comm) != nullptr;
        std::fclose(comm);
        if (read && std::strncmp(name, "QtTest Watchdog", 15) == 0) {
            present = true;
            break;
        }
    }
    closedir(tasks);
    return present;
}

struct WaitForWatchdogAtExit
{
    ~WaitForWatchdogAtExit()
    {
        for (int waited = 0; waited < 2000 && watchdogThreadPresent(); ++waited)
            usleep(1000);
    }
};

WaitForWatchdogAtExit waitForWatchdogAtExit;

} // namespace
