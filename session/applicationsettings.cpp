#include "applicationsettings.h"

namespace ApplicationSettings {

namespace {

// The controller the operator chose in this run when the settings file
// could not take it; empty otherwise.
QString &chosenVmeController()
{
    static QString chosen;
    return chosen;
}

} // namespace

QSettings open()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope,
                     QLatin1String(OrganisationName), QLatin1String(ApplicationName));
}

QString vmeController()
{
    if (!chosenVmeController().isEmpty())
        return chosenVmeController();
    return open().value(QLatin1String(VmeController), QLatin1String(ControllerVmUsb)).toString();
}

bool setVmeController(const QString &value, QString *fileName)
{
    QSettings settings = open();
    settings.setValue(QLatin1String(VmeController), value);
    settings.sync();
    if (fileName)
        *fileName = settings.fileName();
    const bool stored = settings.status() == QSettings::NoError;
    chosenVmeController() = stored ? QString() : value;
    return stored;
}

} // namespace ApplicationSettings
