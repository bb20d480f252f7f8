#ifndef SCRIPTTHREAD_H
#define SCRIPTTHREAD_H

#include "basemodule.h"

#include <QPointer>
#include <QString>
#include <QThread>

#include <QElapsedTimer>
#include <QStringList>

#include <condition_variable>
#include <deque>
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

    // At most this many printed lines wait for the console; when a script
    // prints faster than the console takes them, the oldest are dropped.
    static constexpr int MaximumPendingLines = 10000;
    // ... and so are lines beyond this many characters in all (long lines).
    static constexpr qint64 MaximumPendingCharacters = 4 * 1024 * 1024;
    // Printed lines reach the console at most this often, in one batch.
    static constexpr int HandOverIntervalMs = 100;

signals:
    // Lines of the script and its end line, in order, in the thread this
    // object lives in. dropped counts lines printed before these that were
    // never handed over (the script printed faster than they were taken).
    void scriptOutput(const QStringList &lines, qint64 dropped);

public slots:
    // Blocks the script thread; wakes early when the script is stopped.
    void delay(int milliSeconds);
    void print(const QString &message);

protected:
    void run() override;

private:
    friend class ScriptModuleCalls;
    bool stopRequested() const;
    // Queues a line for the console (any thread); ended makes the hand-over
    // immediate, for the run's last line.
    void queueLine(const QString &line, bool ended = false);
    void handOver();

    ModuleAccess *m_access;
    QPointer<BaseModule> m_module;
    QString m_fileName;

    mutable std::mutex m_lock;                  // guards the members below
    std::condition_variable m_wake;
    QString m_script;
    QJSEngine *m_engine = nullptr;              // the engine of the running script
    bool m_stopRequested = false;
    std::deque<QString> m_pending;              // lines not yet handed over
    qint64 m_pendingCharacters = 0;
    qint64 m_dropped = 0;                       // lines dropped since the last hand-over
    bool m_handOverQueued = false;
    bool m_runEnded = false;

    QElapsedTimer m_lastHandOver;               // owner thread only
};

#endif // SCRIPTTHREAD_H
