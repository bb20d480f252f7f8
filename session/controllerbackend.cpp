/*
 * Maps the ControllerBackend setting to a back-end and its descriptor row. selected prefers a kind
 * set by chooseForRun for this run. Otherwise it parses the settings value with fromText, which
 * compares it with the rows' names without regard to case and falls back to VME for an empty or
 * unknown word. descriptor finds a kind's row in the table.
 */
#include "controllerbackend.h"

#include "applicationsettings.h"
#include "sessionlogging.h"

#include <QDebug>

#include <optional>

namespace {

// In the order of ControllerBackend.
constexpr BackendDescriptor Backends[] = {
    { ControllerBackend::Vme, "VME", true, false, false, false, false },
    { ControllerBackend::Opc, "OPC", false, true, true, false, false },
    { ControllerBackend::Snmp, "SNMP", false, true, false, true, true },
    { ControllerBackend::Mqtt, "MQTT", false, false, false, false, false },
};

// The back-end chosen for this run; none: the settings decide.
std::optional<ControllerBackend> &chosenForRun()
{
    // Empty until chooseForRun is called; from then on selected no longer reads the settings.
    static std::optional<ControllerBackend> chosen;
    return chosen;
}

} // namespace

namespace ControllerBackendSetting {

ControllerBackend fromText(const QString &value)
{
    const QString word = value.trimmed();
    if (word.isEmpty())
        return ControllerBackend::Vme;
    for (const BackendDescriptor &backend : Backends) {
        if (word.compare(QLatin1String(backend.settingsValue), Qt::CaseInsensitive) == 0)
            return backend.kind;
    }
    // The raw value is logged on every call with an unknown word, that is each time selected reads
    // it from the settings.
    qCWarning(lcSession) << Key << value << "is not a back-end (VME, OPC, SNMP, MQTT); using the VME bus";
    return ControllerBackend::Vme;
}

void chooseForRun(ControllerBackend kind)
{
    chosenForRun() = kind;
}

ControllerBackend selected()
{
    if (chosenForRun())
        return *chosenForRun();
    return fromText(ApplicationSettings::open().value(QLatin1String(Key)).toString());
}

const BackendDescriptor &descriptor(ControllerBackend kind)
{
    for (const BackendDescriptor &backend : Backends) {
        if (backend.kind == kind)
            return backend;
    }
    // Every kind has a row, so the loop returns first; the VME row is only a fallback.
    return Backends[0];
}

const BackendDescriptor &selectedDescriptor()
{
    return descriptor(selected());
}

} // namespace ControllerBackendSetting
