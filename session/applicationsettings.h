#ifndef APPLICATIONSETTINGS_H
#define APPLICATIONSETTINGS_H

#include <QSettings>
#include <QString>

// The program's settings file: INI format, user scope, under the
// organisation and application names below.
namespace ApplicationSettings {

inline constexpr char OrganisationName[] = "Orvotronik";
inline constexpr char ApplicationName[] = "orvocontrol";

inline constexpr char VmeController[] = "VmeController";
inline constexpr char CloseBehavior[] = "CloseBehavior";

// Which kind of installation the program drives: absent, empty or "VME" the
// VME bridges; "SNMP" a Wiener MPOD crate at the address in IpAddress.
inline constexpr char ControllerBackend[] = "ControllerBackend";
inline constexpr char BackendSnmp[] = "SNMP";
inline constexpr char IpAddress[] = "IpAddress";

// Values of VmeController; anything else means the VM-USB.
inline constexpr char ControllerVmUsb[] = "VM-USB";
inline constexpr char ControllerV1718[] = "V1718";

// What closing the window does with the high voltage (CloseBehavior).
enum CloseAction { AskOnClose = 0, SwitchOffOnClose = 1, LeaveOnOnClose = 2 };

QSettings open();

// True when the settings choose the MPOD crate over SNMP.
bool snmpBackendSelected();

} // namespace ApplicationSettings

#endif // APPLICATIONSETTINGS_H
