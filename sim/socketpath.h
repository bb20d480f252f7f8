#ifndef ORVO_SIM_SOCKETPATH_H
#define ORVO_SIM_SOCKETPATH_H

#include <string>

// Where the crate simulator listens unless told otherwise:
//   $ORVO_CRATE_SIM_SOCKET when set,
//   else $XDG_RUNTIME_DIR/orvo-crate-sim.sock,
//   else /tmp/orvo-crate-sim-<uid>/orvo-crate-sim.sock (a folder only this user may use).
// Plain C++: the stand-in libraries are loaded into the program and carry no Qt.
namespace SimSocketPath {

std::string defaultPath();

// For the /tmp fallback: true when the folder holding `path` belongs to this
// user and nobody else may write into it. Other locations are trusted as given.
bool folderIsPrivate(const std::string &path, std::string *why = nullptr);

// Creates the /tmp fallback folder (mode 0700) when `path` lies in it.
bool prepareFolder(const std::string &path, std::string *why);

} // namespace SimSocketPath

#endif // ORVO_SIM_SOCKETPATH_H
