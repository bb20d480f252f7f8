#include "controllerbackend.h"

#include "applicationsettings.h"
#include "sessionlogging.h"

#include <QDebug>

namespace ControllerBackendSetting {

ControllerBackend fromText(const QString &value)
{
    const QString word = value.trimmed();
    if (word.compare(QLatin1String("OPC"), Qt::CaseInsensitive) == 0)
        return ControllerBackend::Opc;
    if (word.compare(QLatin1String("SNMP"), Qt::CaseInsensitive) == 0)
        return ControllerBackend::Snmp;
    if (!word.isEmpty() && word.compare(QLatin1String("VME"), Qt::CaseInsensitive) != 0)
        qCWarning(lcSession) << Key << value << "is not a back-end (VME, OPC, SNMP); using the VME bus";
    return ControllerBackend::Vme;
}

ControllerBackend selected()
{
    return fromText(ApplicationSettings::open().value(QLatin1String(Key)).toString());
}

} // namespace ControllerBackendSetting
