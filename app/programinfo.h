#ifndef PROGRAMINFO_H
#define PROGRAMINFO_H

// The program's name and version as the window title, the About box and the
// command line show them.
namespace ProgramInfo {

inline constexpr char Name[] = "orvo VME Control";
inline constexpr char Version[] = "1.0.8.7";

} // namespace ProgramInfo

#endif // PROGRAMINFO_H
