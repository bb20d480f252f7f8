#ifndef SCRIPTTHREAD_H
#define SCRIPTTHREAD_H

#include "basemodule.h"

#include <QPointer>
#include <QString>
#include <QThread>

#include <condition_variable>
#include <mutex>

class ModuleAccess;
class QJSEngine;

// Runs one ECMAScript program per start, in a thread of its own, against one
// module. The script sees the module as "mod", with every public slot of the
// module under its own name, and a small object "script" with delay(ms) and
// print(text). Each module call of a script is one call through the session's
// ModuleAccess, so it never interleaves with the refresh or a command; a
// delay holds no lock.
//
// The thread owns nothing but the script text and a guarded module pointer:
// the module belongs to the session, and stop() must be called (it is, by the
// window) before the module goes away.
class ScriptThread : public QThread
{
    Q_OBJECT

public:
    // The file whose text is the first script.
    static constexpr char DefaultFileName[] = "test.js";

    ScriptThread(BaseModule *module, ModuleAccess *access);
    ~ScriptThread() override;

    BaseModule *module() const { return m_module; }
    // Another module for the next run; ignored while a script runs.
    void setModule(BaseModule *module);

    // Reads a script file; its text becomes the script (errors as messages).
    void loadFile(const QString &fileName);
    QString fileName() const { return m_fileName; }

    // The text of the next run; a running script is not affected.
    void setScript(const QString &script);
    QString script() const;

    // Starts a run of the script text, unless a script is running (then
    // nothing changes and false is returned).
    bool startScript();

    // Asks a running script to end: the engine is interrupted, a pending
    // delay wakes, and no further module call is made. Returns at once.
    void requestStop();
    // Asks the script to end and waits until the thread has ended.
    void stop();

signals:
    void scriptMessage(const QString &message);

public slots:
    // Blocks the script thread; wakes early when the script is stopped.
    void delay(int milliSeconds);
    void print(const QString &message);

protected:
    void run() override;

private:
    friend class ScriptModuleCalls;
    bool stopRequested() const;

    ModuleAccess *m_access;
    QPointer<BaseModule> m_module;
    QString m_fileName;

    mutable std::mutex m_lock;                  // guards the members below
    std::condition_variable m_wake;
    QString m_script;
    QJSEngine *m_engine = nullptr;              // the engine of the running script
    bool m_stopRequested = false;
};

#endif // SCRIPTTHREAD_H
