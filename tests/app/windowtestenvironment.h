#ifndef WINDOWTESTENVIRONMENT_H
#define WINDOWTESTENVIRONMENT_H

#include "session.h"

#include <QDir>
#include <QLocale>
#include <QSettings>
#include <QTemporaryDir>
#include <QtGlobal>

#include <mutex>

// Points settings, the journal's data folder, the runtime folder and the simulator socket of a window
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
        QDir(root).mkpath(QStringLiteral("data"));
        QFile::setPermissions(root + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + QStringLiteral("/runtime")));
        // The operator journal lies in the data folder.
        qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/data")));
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

// A module of a window's session (or of a session), reached through the
// session's lock as the window and its refresh thread reach it, for a test
// that calls the module beside a running refresh. Each call through ->
// holds the lock until the end of its expression, so keep waits out of it:
//     const LockedModule module(&window, window.currentModule());
//     QCOMPARE(module->channelControl(3) & 0x8, 0x8u);
// It converts to the module pointer for comparisons and for code that
// takes the lock itself.
template<typename Module = BaseModule>
class Locked
{
public:
    Locked(QObject *owner, Module *module)
        : m_lock(&sessionOf(owner)->moduleAccess().lock())
        , m_module(module)
    {
    }

    class Call
    {
    public:
        Call(FairRecursiveLock &lock, Module *module) : m_hold(lock), m_module(module) {}
        Module *operator->() const { return m_module; }

    private:
        std::lock_guard<FairRecursiveLock> m_hold;
        Module *m_module;
    };

    Call operator->() const { return Call(*m_lock, m_module); }
    operator Module *() const { return m_module; }
    Module *get() const { return m_module; }

private:
    static Session *sessionOf(QObject *owner)
    {
        if (auto *session = qobject_cast<Session *>(owner))
            return session;
        return owner->findChild<Session *>();
    }

    FairRecursiveLock *m_lock;
    Module *m_module;
};

using LockedModule = Locked<BaseModule>;

// A window's current module, and the module at a place of its list, through
// the session's lock.
template<typename Window>
LockedModule lockedCurrentModule(Window *window)
{
    return LockedModule(window, window->currentModule());
}

template<typename Window>
LockedModule lockedModuleAt(Window *window, int index)
{
    return LockedModule(window, window->modules().at(index));
}

#endif // WINDOWTESTENVIRONMENT_H
