#ifndef DIALOGSCRIPTCONSOLE_H
#define DIALOGSCRIPTCONSOLE_H

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>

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
    // The lines the console holds (the last MaximumLines), whether or not
    // the message field shows the newest of them yet.
    QString messages() const;
    // Lines the console no longer holds (printed before the last MaximumLines).
    qint64 droppedLines() const { return m_dropped; }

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
    // Brings the message field up to the lines held.
    void showLines();

    Ui::DialogScriptConsole *ui;
    bool m_running = false;
    std::deque<QString> m_lines;    // the last MaximumLines lines
    int m_linesNotShown = 0;        // the newest lines of m_lines not in the field yet
    qint64 m_dropped = 0;           // lines printed before m_lines, since the last clear
    // Laying out lines in the field is the costly part: it is done at most a
    // fifth of the time, so that the window always answers.
    QTimer m_showTimer;
    QElapsedTimer m_lastShown;
    qint64 m_showPause = 0;         // ms to leave after the last update of the field
};

#endif // DIALOGSCRIPTCONSOLE_H
