/*
 * Works out where the simulator socket lives and guards the per-user /tmp fallback folder.
 * defaultPath takes the first non-empty choice among the override variable, the runtime folder and
 * the fallback. folderIsPrivate and prepareFolder act only when the path's folder is exactly that
 * fallback; prepareFolder creates the folder and then defers to folderIsPrivate.
 */
#include "socketpath.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char socketName[] = "orvo-crate-sim.sock";

std::string fallbackFolder()
{
    // The user id keeps each user's fallback apart, e.g. uid 1000 gives /tmp/orvo-crate-sim-1000.
    return "/tmp/orvo-crate-sim-" + std::to_string(static_cast<unsigned long>(getuid()));
}

std::string folderOf(const std::string &path)
{
    // "s.sock" gives ".", "/s.sock" gives "/", and "/tmp/a/s.sock" gives "/tmp/a".
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

} // namespace

namespace SimSocketPath {

std::string defaultPath()
{
    const char *overridden = std::getenv("ORVO_CRATE_SIM_SOCKET");
    if (overridden && *overridden)
        return overridden;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return std::string(runtime) + "/" + socketName;
    return fallbackFolder() + "/" + socketName;
}

bool folderIsPrivate(const std::string &path, std::string *why)
{
    const std::string folder = folderOf(path);
    if (folder != fallbackFolder())
        return true;
    struct stat info;
    // lstat does not follow a symlink, so a link in the folder's place fails the directory test
    // below.
    if (lstat(folder.c_str(), &info) != 0) {
        if (why)
            *why = folder + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 0077) != 0) {
        if (why)
            *why = folder + " is not a private folder of this user";
        return false;
    }
    return true;
}

bool prepareFolder(const std::string &path, std::string *why)
{
    const std::string folder = folderOf(path);
    if (folder != fallbackFolder())
        return true;
    // An existing folder is accepted here and then checked, because another user may have made it
    // first.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (why)
            *why = folder + ": " + std::strerror(errno);
        return false;
    }
    return folderIsPrivate(path, why);
}

} // namespace SimSocketPath
