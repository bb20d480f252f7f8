#ifndef SCRIPTEDPROMPTS_H
#define SCRIPTEDPROMPTS_H

#include "operatorprompts.h"

#include <QList>
#include <QVariant>

#include <functional>

// One modal prompt as the program asked it.
struct Prompt
{
    enum Kind { Question, Information, Warning, Critical, About, AboutQt, Text, Int, Double, Item, Dialog,
                SaveFile, OpenFile };

    Kind kind = Question;
    QString title;
    QString text;                 // message text or input label
    QMessageBox::StandardButtons buttons;
    QLineEdit::EchoMode echoMode = QLineEdit::Normal;
    QVariant value;               // start value of an input box
    double minimum = 0;
    double maximum = 0;
    int decimals = 0;
    int step = 0;
    QStringList items;
    int current = -1;
    bool editable = false;
    QString dialogClass;          // class name of a dialog run through exec()
    QString directory;            // proposed file or folder of a file chooser
    QString filter;               // name filter of a file chooser
};

// Test double of the operator: answers questions, input boxes and dialogs
// from a script, in order, and records everything the program asked.
// Messages (information, warning, critical, about) need no answer and are
// only recorded. A prompt that finds no scripted answer is cancelled and
// counted in unanswered().
class ScriptedPrompts : public OperatorPrompts
{
public:
    // Scripted answers, consumed in the order the program asks.
    void answerButton(QMessageBox::StandardButton button);
    void answerValue(const QVariant &value);   // confirms an input box (or a file chooser) with this value
    void answerCancel();                       // cancels an input box or dialog
    void answerDialog(std::function<int(QDialog *)> handler);

    const QList<Prompt> &asked() const { return m_asked; }
    Prompt last() const { return m_asked.isEmpty() ? Prompt() : m_asked.last(); }
    int unanswered() const { return m_unanswered; }
    int pendingAnswers() const { return int(m_answers.size()); }
    void clear();

    QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton) override;
    void information(QWidget *parent, const QString &title, const QString &text) override;
    void warning(QWidget *parent, const QString &title, const QString &text) override;
    void critical(QWidget *parent, const QString &title, const QString &text) override;
    void about(QWidget *parent, const QString &title, const QString &text) override;
    void aboutQt(QWidget *parent) override;
    QString getText(QWidget *parent, const QString &title, const QString &label,
                    QLineEdit::EchoMode echoMode, const QString &text, bool *ok) override;
    int getInt(QWidget *parent, const QString &title, const QString &label,
               int value, int minimum, int maximum, int step, bool *ok) override;
    double getDouble(QWidget *parent, const QString &title, const QString &label,
                     double value, double minimum, double maximum, int decimals, bool *ok) override;
    QString getItem(QWidget *parent, const QString &title, const QString &label,
                    const QStringList &items, int current, bool editable, bool *ok) override;
    // Recorded as a Double prompt; the answer is rounded to the decimals but
    // not held to the range.
    double getNumber(QWidget *parent, const QString &title, const QString &label,
                     double value, double minimum, double maximum, int decimals, bool *ok) override;
    int exec(QDialog *dialog) override;
    QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
                            const QString &filter) override;
    QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir,
                            const QString &filter) override;

private:
    QString fileName(Prompt::Kind kind, const QString &caption, const QString &dir, const QString &filter);

    struct Answer
    {
        enum Kind { Button, Value, Cancel, Dialog };
        Kind kind = Cancel;
        QMessageBox::StandardButton button = QMessageBox::NoButton;
        QVariant value;
        std::function<int(QDialog *)> dialog;
    };

    bool takeAnswer(Answer *answer);
    double askDouble(const QString &title, const QString &label, double value, double minimum, double maximum,
                     int decimals, bool clamp, bool *ok);

    QList<Answer> m_answers;
    QList<Prompt> m_asked;
    int m_unanswered = 0;
};

#endif // SCRIPTEDPROMPTS_H
