#ifndef PROCEDUREGUARDS_H
#define PROCEDUREGUARDS_H

#include <QAction>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QTimer>
#include <QWidget>

// What the main window holds while a procedure waits with the event loop
// running: the timers that would interleave their own module calls, and the
// commands that would act on the module at the same time.

// Stops a timer for a while and starts it again, when it ran, on every way out.
class TimerPause
{
public:
    explicit TimerPause(QTimer *timer)
        : m_timer(timer)
        , m_wasActive(timer && timer->isActive())
    {
        if (m_wasActive)
            timer->stop();
    }
    ~TimerPause()
    {
        if (m_wasActive && m_timer)
            m_timer->start();
    }
    TimerPause(const TimerPause &) = delete;
    TimerPause &operator=(const TimerPause &) = delete;

private:
    QPointer<QTimer> m_timer;
    bool m_wasActive;
};

// Disables actions and widgets for a while and gives each back the state it had.
class CommandLock
{
public:
    CommandLock(const QList<QAction *> &actions, const QList<QWidget *> &widgets)
    {
        for (QAction *action : actions) {
            m_actions.append({ action, action->isEnabled() });
            action->setEnabled(false);
        }
        for (QWidget *widget : widgets) {
            m_widgets.append({ widget, widget->isEnabled() });
            widget->setEnabled(false);
        }
    }
    ~CommandLock()
    {
        for (const auto &entry : std::as_const(m_actions)) {
            if (entry.first)
                entry.first->setEnabled(entry.second);
        }
        for (const auto &entry : std::as_const(m_widgets)) {
            if (entry.first)
                entry.first->setEnabled(entry.second);
        }
    }
    CommandLock(const CommandLock &) = delete;
    CommandLock &operator=(const CommandLock &) = delete;

private:
    QList<QPair<QPointer<QAction>, bool>> m_actions;
    QList<QPair<QPointer<QWidget>, bool>> m_widgets;
};

#endif // PROCEDUREGUARDS_H
