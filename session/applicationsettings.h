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
// The HEX file the firmware update proposes; only read, never written.
inline constexpr char DefaultHexFileName[] = "DefaultHexFileName";
// true shows the script console's menu entry (hidden without the key).
inline constexpr char ScriptConsole[] = "ScriptConsole";

// The crate's network address: where the MPOD back-end finds its crate, and
// what the crate-address command last gave it.
inline constexpr char IpAddress[] = "IpAddress";
// The control room (ControllerBackend=MQTT): the broker, the site and the
// login; the password only from the file the settings name.
inline constexpr char MqttBroker[] = "MqttBroker";
inline constexpr char MqttSite[] = "MqttSite";
inline constexpr char MqttUsername[] = "MqttUsername";
inline constexpr char MqttPasswordFile[] = "MqttPasswordFile";
inline constexpr char MqttTlsCa[] = "MqttTlsCa";

// The operator journal: a shared PostgreSQL database
// (postgresql://USER@HOST:PORT/DATABASE; the password is in ~/.pgpass, never
// here) beside the local file, and how many days of entries are kept.
inline constexpr char JournalDatabase[] = "JournalDatabase";
inline constexpr char JournalRetentionDays[] = "JournalRetentionDays";

// Values of VmeController; anything else means the VM-USB.
inline constexpr char ControllerVmUsb[] = "VM-USB";
inline constexpr char ControllerV1718[] = "V1718";

// What closing the window does with the high voltage (CloseBehavior).
enum CloseAction { AskOnClose = 0, SwitchOffOnClose = 1, LeaveOnOnClose = 2 };

QSettings open();

// The VME controller to open: the operator's choice of this run, else the
// stored "VmeController".
QString vmeController();
// Stores the operator's choice. It holds for the rest of the run even when
// the settings file cannot be written; then the answer is false and
// *fileName names the file.
bool setVmeController(const QString &value, QString *fileName = nullptr);
// Uses this VME controller for the rest of the run without storing it (a
// headless program told which bridge to open on its command line).
void useVmeControllerForRun(const QString &value);

} // namespace ApplicationSettings

#endif // APPLICATIONSETTINGS_H
