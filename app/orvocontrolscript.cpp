// The script console's opener: one script thread and one console, created on
// first use and kept. A script runs against the first module of the list at
// the time the console was opened, through the session's ModuleAccess, while
// the refresh goes on.

#include "orvocontrol.h"

#include "bringtofront.h"
#include "dialogscriptconsole.h"
#include "scriptthread.h"
#include "session.h"

void OrvoControl::on_actionScript_triggered()
{
    const QList<BaseModule *> &modules = m_session->modules();
    BaseModule *first = modules.isEmpty() ? nullptr : modules.first();
    if (!m_scriptThread) {
        m_scriptThread = new ScriptThread(first, &m_session->moduleAccess());
        // No script call may reach a module that is about to go.
        connect(m_session, &Session::modulesAboutToChange, this, &OrvoControl::stopScript);
    } else if (!m_scriptThread->module()) {
        // The module list was rebuilt since: the console takes the first
        // module again, as on its first opening.
        m_scriptThread->setModule(first);
    }
    if (!m_scriptConsole) {
        auto *console = new DialogScriptConsole(this);
        connect(m_scriptThread, &ScriptThread::scriptOutput, console, &DialogScriptConsole::scriptOutput);
        connect(console, &DialogScriptConsole::runScript, this, &OrvoControl::runScript);
        connect(console, &DialogScriptConsole::stopScript, m_scriptThread, &ScriptThread::requestStop);
        connect(m_scriptThread, &QThread::started, console, [console] { console->setRunning(true); });
        connect(m_scriptThread, &QThread::finished, console, [console] { console->setRunning(false); });
        console->setRunning(m_scriptThread->isRunning());
        m_scriptConsole = console;
    }
    bringToFront(m_scriptConsole);
}

void OrvoControl::runScript(QString script)
{
    if (!m_scriptThread)
        return;
    // A running script goes on with its own copy; the text waits for the next run.
    if (!script.isEmpty())
        m_scriptThread->setScript(script);
    m_scriptThread->startScript();
}

void OrvoControl::stopScript()
{
    if (m_scriptThread)
        m_scriptThread->stop();
}

void OrvoControl::endScripting()
{
    stopScript();
    delete m_scriptThread;
    m_scriptThread = nullptr;
}
