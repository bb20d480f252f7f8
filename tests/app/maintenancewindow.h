#ifndef MAINTENANCEWINDOW_H
#define MAINTENANCEWINDOW_H

// The main window on a private simulated crate for the service procedures:
// scripted answers, the VM-USB back-end and the stand-in bus library. The
// factory dialog is clocked by the window's own module refresh, called here
// without waiting for its 2.2 s timer. What reached the modules is read by a
// second bridge, as another bus master would see it.

#include "basemodule.h"
#include "channeltable.h"
#include "dialogfactory.h"
#include "orvocontrol.h"
#include "scriptedprompts.h"
#include "showmodule.h"
#include "simulatorfixture.h"
#include "vmemodule.h"
#include "vmusb.h"
#include "windowtestenvironment.h"

#include <QAction>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include <functional>
#include <memory>

namespace MaintenanceWindow {

const QString Title = QStringLiteral("orvo VME Control");
constexpr quint32 StopRequest = 0x0004;
constexpr quint32 SpecialRequest = 0x0001;

bool nearlyEqual(double expected, double actual)
{
    return qAbs(expected - actual) <= 1e-6 * qMax(qAbs(expected), qAbs(actual));
}

// A second bus master on the crate, in volts and milliamperes.
struct SecondMaster
{
    VmUsb bridge;
    VmeModule module;

    explicit SecondMaster(quint16 base)
        : module(&bridge, base)
    {
        module.deviceClass();
    }

    // Puts the module into Stop and back, for values only Stop lets through.
    bool inStop(const std::function<void()> &write)
    {
        module.setControl(module.control() | StopRequest);
        QDeadlineTimer deadline(5000);
        while (!(module.status() & StopRequest) && !deadline.hasExpired())
            QTest::qWait(20);
        if (!(module.status() & StopRequest))
            return false;
        write();
        module.setControl(module.control() & ~StopRequest & 0xFFFF);
        return true;
    }
};

} // namespace MaintenanceWindow

// One window on one crate, made afresh for every test function.
class MaintenanceWindowFixture
{
public:
    // The default crate, or the one this JSON text describes.
    explicit MaintenanceWindowFixture(const QByteArray &crateJson = QByteArray())
    {
        WindowTestEnvironment::resetSettings();
        m_crate = crateJson.isEmpty() ? std::make_unique<SimulatedCrate>()
                                      : std::make_unique<SimulatedCrate>(crateJson);
        if (m_crate->isRunning())
            m_crate->control({ QStringLiteral("noise"), QStringLiteral("off") });
    }
    ~MaintenanceWindowFixture()
    {
        delete m_window;
        m_crate.reset();
    }
    MaintenanceWindowFixture(const MaintenanceWindowFixture &) = delete;
    MaintenanceWindowFixture &operator=(const MaintenanceWindowFixture &) = delete;

    bool crateRunning() const { return m_crate->isRunning(); }
    QString crateError() const { return m_crate->errorString(); }
    SimulatedCrate *crate() const { return m_crate.get(); }
    OrvoControl *window() const { return m_window; }
    ScriptedPrompts *prompts() const { return m_prompts; }

    bool openWindow(int moduleIndex)
    {
        m_prompts = new ScriptedPrompts;
        m_window = new OrvoControl(nullptr, m_prompts);
        const bool shown = showModule(m_window, moduleIndex);
        m_prompts->clear();
        return shown;
    }

    DialogFactory *openFactoryDialog()
    {
        action("actionFactorySettings")->trigger();
        auto *dialog = m_window->findChild<DialogFactory *>();
        if (dialog)
            refreshModule();
        return dialog;
    }

    // One module refresh, read on the refresh thread; true when its values
    // have been shown.
    bool refreshModule()
    {
        m_window->refreshModule();
        return QTest::qWaitFor([this]() { return !m_window->refreshPending(); }, 10000);
    }

    // Clocks the dialog with module refreshes until it is idle; false when it
    // is not within the limit. The refreshes are 25 ms apart, so that the
    // module has the time it takes for Stop (0.3 s) within a few of them.
    bool runDialog(DialogFactory *dialog, int limit = 200)
    {
        for (int refresh = 0; refresh < limit && dialog->state() != DialogFactory::Idle; ++refresh) {
            refreshModule();
            QTest::qWait(25);
        }
        return dialog->state() == DialogFactory::Idle;
    }

    QStringList messages() const
    {
        QStringList texts;
        for (const Prompt &prompt : m_prompts->asked()) {
            if (prompt.kind == Prompt::Information || prompt.kind == Prompt::Question
                    || prompt.kind == Prompt::Warning)
                texts.append(prompt.title == MaintenanceWindow::Title ? prompt.text
                                                                      : prompt.title + QStringLiteral(": ") + prompt.text);
        }
        return texts;
    }

    QString simulatorList()
    {
        QString text;
        m_crate->control({ QStringLiteral("list") }, &text);
        return text;
    }

    QAction *action(const char *name) const { return m_window->findChild<QAction *>(QLatin1String(name)); }
    QPushButton *button(const char *name) const
    {
        return m_window->findChild<QPushButton *>(QLatin1String(name));
    }

private:
    std::unique_ptr<SimulatedCrate> m_crate;
    OrvoControl *m_window = nullptr;
    ScriptedPrompts *m_prompts = nullptr;
};

#endif // MAINTENANCEWINDOW_H
