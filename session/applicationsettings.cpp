#include "applicationsettings.h"

namespace ApplicationSettings {

QSettings open()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope,
                     QLatin1String(OrganisationName), QLatin1String(ApplicationName));
}

bool snmpBackendSelected()
{
    return open().value(QLatin1String(ControllerBackend)).toString() == QLatin1String(BackendSnmp);
}

} // namespace ApplicationSettings
