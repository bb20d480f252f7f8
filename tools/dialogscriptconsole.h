#ifndef DIALOGSCRIPTCONSOLE_H
#define DIALOGSCRIPTCONSOLE_H

#include <QDialog>
#include <QString>
#include <QStringList>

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
    // Lines the console no longer shows (it keeps the last MaximumLines).
    qint64 droppedLines() const;

    static constexpr int MaximumLines = 10000;
    bool running() const { return m_running; }

signals:
    void runScript(QString script);
    void stopScript();

public slots:
    void scriptMessage(QString message);
    // Appends a batch of lines; dropped lines were printed before them but
    // never reached the console.
    void scriptOutput(const QStringList &lines, qint64 dropped);
    void runButtonClicked();
    // Whether a script runs: Stop is offered and the state line says so.
    void setRunning(bool running);

private:
    Ui::DialogScriptConsole *ui;
    void showDropped();

    bool m_running = false;
    qint64 m_linesAppended = 0;     // since the last clear
    qint64 m_droppedBefore = 0;     // dropped before reaching the console
};

#endif // DIALOGSCRIPTCONSOLE_H
