// Preloaded into the crate simulator by its tests: a disk that is full.
// While the file named by ORVO_FULL_DISK_SWITCH exists, write() to any file
// in the folder ORVO_FULL_DISK_FOLDER fails with ENOSPC, as it does when the
// state disk fills up. Everything else is written as usual.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <unistd.h>

namespace {

using WriteFunction = ssize_t (*)(int, const void *, size_t);

bool diskIsFull(int fd)
{
    const char *folder = std::getenv("ORVO_FULL_DISK_FOLDER");
    const char *onSwitch = std::getenv("ORVO_FULL_DISK_SWITCH");
    if (!folder || !*folder || !onSwitch || access(onSwitch, F_OK) != 0)
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[PATH_MAX];
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return false;
    path[length] = '\0';
    const size_t folderLength = std::strlen(folder);
    return std::strncmp(path, folder, folderLength) == 0 && path[folderLength] == '/';
}

} // namespace

extern "C" __attribute__((visibility("default"))) ssize_t write(int fd, const void *data, size_t count)
{
    static const WriteFunction next = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
    if (count > 0 && diskIsFull(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return next(fd, data, count);
}
