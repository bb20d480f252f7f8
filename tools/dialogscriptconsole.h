#ifndef DIALOGSCRIPTCONSOLE_H
#define DIALOGSCRIPTCONSOLE_H

#include <QDialog>
#include <QString>

namespace Ui {
class DialogScriptConsole;
}

// The script console: the script text, "Run Script", the messages of the
// running script and its result. It runs nothing itself; the window starts
// the script thread on runScript and stops it on stopScript.
class DialogScriptConsole : public QDialog
{
    Q_OBJECT

public:
    explicit DialogScriptConsole(QWidget *parent = nullptr);
    ~DialogScriptConsole() override;

    QString scriptText() const;
    void setScriptText(const QString &text);
    QString messages() const;
    bool running() const { return m_running; }

signals:
    void runScript(QString script);
    void stopScript();

public slots:
    void scriptMessage(QString message);
    void runButtonClicked();
    // Whether a script runs: Stop is offered and the state line says so.
    void setRunning(bool running);

private:
    Ui::DialogScriptConsole *ui;
    bool m_running = false;
};

#endif // DIALOGSCRIPTCONSOLE_H
