#ifndef CONTROLLERBACKEND_H
#define CONTROLLERBACKEND_H

#include <QString>

// Which kind of installation the program talks to, chosen by the settings
// key "ControllerBackend": absent, empty or "VME" is the VME bus through one
// of the USB bridges (the controller chooser decides which); "OPC" is the
// maker's OPC server; "SNMP" is a Wiener MPOD crate on the network.
// The value is read without regard to case; anything else is the VME bus.
enum class ControllerBackend { Vme, Opc, Snmp };

namespace ControllerBackendSetting {

inline constexpr char Key[] = "ControllerBackend";

ControllerBackend fromText(const QString &value);
// The back-end the application settings select.
ControllerBackend selected();

} // namespace ControllerBackendSetting

#endif // CONTROLLERBACKEND_H
