#include "applicationsettings.h"

namespace ApplicationSettings {

QSettings open()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope,
                     QLatin1String(OrganisationName), QLatin1String(ApplicationName));
}

} // namespace ApplicationSettings
