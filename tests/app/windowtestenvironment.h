#ifndef WINDOWTESTENVIRONMENT_H
#define WINDOWTESTENVIRONMENT_H

#include <QDir>
#include <QLocale>
#include <QSettings>
#include <QTemporaryDir>
#include <QtGlobal>

// Points settings, the runtime folder and the simulator socket of a window
// test into one temporary folder, so that no test reads or writes the user's
// files or finds a simulator it did not start (a SimulatedCrate points the
// socket at its own simulator while it lives). Numbers are shown in the C
// locale, whatever the user's locale is.
class WindowTestEnvironment
{
public:
    WindowTestEnvironment()
    {
        const QString root = m_folder.path();
        QDir(root).mkpath(QStringLiteral("config"));
        QDir(root).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(root + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + QStringLiteral("/runtime")));
        qputenv("ORVO_CRATE_SIM_SOCKET", QFile::encodeName(root + QStringLiteral("/runtime/none.sock")));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root + QStringLiteral("/config"));
        QLocale::setDefault(QLocale::c());
    }

    bool isValid() const { return m_folder.isValid(); }
    QString path() const { return m_folder.path(); }

    static QSettings settings()
    {
        return QSettings(QSettings::IniFormat, QSettings::UserScope,
                         QStringLiteral("Orvotronik"), QStringLiteral("orvocontrol"));
    }

    static void resetSettings()
    {
        QSettings store = settings();
        store.clear();
        store.sync();
    }

private:
    QTemporaryDir m_folder;
};

#endif // WINDOWTESTENVIRONMENT_H
