#ifndef CONTROLLERBACKEND_H
#define CONTROLLERBACKEND_H

#include <QString>

// Which kind of installation the program talks to, chosen by the settings
// key "ControllerBackend": absent, empty or "VME" is the VME bus through one
// of the USB bridges (the controller chooser decides which); "OPC" is the
// maker's OPC server; "SNMP" is a Wiener MPOD crate on the network; "MQTT"
// is every crate of a site behind its gateway, through the broker.
// The value is read without regard to case; anything else is the VME bus.
enum class ControllerBackend { Vme, Opc, Snmp, Mqtt };

// What a back-end is to the session and the window: how the settings name
// it and what it offers beside its modules. One row per back-end; the session
// opens it (Session::openController) by its kind.
struct BackendDescriptor
{
    ControllerBackend kind;
    const char *settingsValue;      // the value of "ControllerBackend"
    bool choosesBridge;             // the VME bridge is chosen in the controller dialog
    bool crates;                    // crates of their own, shown in the crate dialog
    bool liveInsertion;             // the OPC server's live-insertion mode
    bool crateAddress;              // a network address set by the operator
    bool searchAfterCratePowerOn;   // a crate switched on may hold other modules: found again
};

namespace ControllerBackendSetting {

inline constexpr char Key[] = "ControllerBackend";

ControllerBackend fromText(const QString &value);
// The back-end the application settings select, unless one was chosen for
// this run.
ControllerBackend selected();
// Opens this back-end for the rest of the run, whatever the settings say (a
// headless program told which back-end to open on its command line).
void chooseForRun(ControllerBackend kind);

// The row of a back-end, and of the one the settings select.
const BackendDescriptor &descriptor(ControllerBackend kind);
const BackendDescriptor &selectedDescriptor();

} // namespace ControllerBackendSetting

#endif // CONTROLLERBACKEND_H
