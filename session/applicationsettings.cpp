#include "applicationsettings.h"

#include "sessionlogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

// The settings hold the access codes' hashes: only their owner may read
// them. The file is made (or kept) 0600 before QSettings writes it; its
// rewrite keeps the permissions of the file it replaces.
static void restrictToOwner(const QString &fileName)
{
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QFileInfo info(fileName);
    if (info.exists()) {
        if (info.isFile() && (QFile::permissions(fileName) & ~(ownerOnly | QFileDevice::ReadUser
                                                               | QFileDevice::WriteUser)))
            QFile::setPermissions(fileName, ownerOnly);
        return;
    }
    if (!QDir().mkpath(info.absolutePath()))
        return;
    QFile file(fileName);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        file.setPermissions(ownerOnly);
}

// Where the settings live (whether they can be read there or not). QSettings
// reads its file as it is made, so the folder is taken from the settings of
// a name that holds no file, and the file name put together as QSettings does.
static QString settingsFileName()
{
    const QString probe = QSettings(QSettings::IniFormat, QSettings::UserScope,
                                    QLatin1String(ApplicationSettings::OrganisationName),
                                    QStringLiteral("orvocontrol-folder-probe")).fileName();
    return QFileInfo(probe).path() + QLatin1Char('/') + QLatin1String(ApplicationSettings::ApplicationName)
            + QStringLiteral(".ini");
}

QSettings open()
{
    const QString fileName = settingsFileName();
    const QFileInfo info(fileName);
    if (info.exists() && !info.isFile()) {
        // A pipe or a device in its place would block the program on the
        // first read: the settings of this run stay in memory, and writing
        // them reports an error.
        static bool warned = false;
        if (!warned)
            qCWarning(lcSession, "The settings file %s is not a regular file; settings are not read or stored.",
                     qPrintable(fileName));
        warned = true;
        return QSettings(QString(), QSettings::IniFormat);
    }
    restrictToOwner(fileName);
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
        *fileName = settingsFileName();
    const bool stored = settings.status() == QSettings::NoError;
    chosenVmeController() = stored ? QString() : value;
    return stored;
}

void useVmeControllerForRun(const QString &value)
{
    chosenVmeController() = value;
}

} // namespace ApplicationSettings
