/*
 * Implements the operator prompts from a queue of scripted answers. Every prompt method first
 * appends a Prompt record to the asked list, so cancelled prompts are recorded too. Methods that
 * need an answer then take the next queued Answer through takeAnswer; an empty queue, or an answer
 * of the wrong kind, makes the prompt act as if the operator cancelled. Answers are consumed
 * strictly in order whatever the prompt, so a mismatched answer is spent rather than kept for a
 * later prompt. Messages only record; clear() resets queue, record and counter together.
 */
#include "scriptedprompts.h"

#include <QDialog>
#include <QtMath>

void ScriptedPrompts::answerButton(QMessageBox::StandardButton button)
{
    Answer answer;
    answer.kind = Answer::Button;
    answer.button = button;
    m_answers.append(answer);
}

void ScriptedPrompts::answerValue(const QVariant &value)
{
    Answer answer;
    answer.kind = Answer::Value;
    answer.value = value;
    m_answers.append(answer);
}

void ScriptedPrompts::answerCancel()
{
    // A default Answer has kind Cancel, so any prompt that takes it sees the wrong kind and
    // cancels.
    m_answers.append(Answer());
}

void ScriptedPrompts::answerDialog(std::function<int(QDialog *)> handler)
{
    Answer answer;
    answer.kind = Answer::Dialog;
    // The handler is called later by exec with the dialog the program runs.
    answer.dialog = std::move(handler);
    m_answers.append(answer);
}

void ScriptedPrompts::clear()
{
    m_answers.clear();
    m_asked.clear();
    m_unanswered = 0;
}

bool ScriptedPrompts::takeAnswer(Answer *answer)
{
    // Only an empty queue counts as unanswered; an answer of the wrong kind is consumed and still
    // returns true.
    if (m_answers.isEmpty()) {
        ++m_unanswered;
        *answer = Answer();
        return false;
    }
    *answer = m_answers.takeFirst();
    return true;
}

QMessageBox::StandardButton ScriptedPrompts::question(QWidget *, const QString &title, const QString &text,
                                                      QMessageBox::StandardButtons buttons,
                                                      QMessageBox::StandardButton)
{
    Prompt prompt;
    prompt.kind = Prompt::Question;
    prompt.title = title;
    prompt.text = text;
    prompt.buttons = buttons;
    m_asked.append(prompt);

    Answer answer;
    // Without a button answer, the result is Cancel when that button is offered, else No; the
    // default button plays no part. A scripted button is returned even if it was not offered.
    if (!takeAnswer(&answer) || answer.kind != Answer::Button)
        return buttons.testFlag(QMessageBox::Cancel) ? QMessageBox::Cancel : QMessageBox::No;
    return answer.button;
}

// Fills the fields every prompt shares; for input boxes, text holds the label.
static Prompt message(Prompt::Kind kind, const QString &title, const QString &text)
{
    Prompt prompt;
    prompt.kind = kind;
    prompt.title = title;
    prompt.text = text;
    return prompt;
}

void ScriptedPrompts::information(QWidget *, const QString &title, const QString &text)
{
    m_asked.append(message(Prompt::Information, title, text));
}

void ScriptedPrompts::warning(QWidget *, const QString &title, const QString &text)
{
    m_asked.append(message(Prompt::Warning, title, text));
}

void ScriptedPrompts::critical(QWidget *, const QString &title, const QString &text)
{
    m_asked.append(message(Prompt::Critical, title, text));
}

void ScriptedPrompts::about(QWidget *, const QString &title, const QString &text)
{
    m_asked.append(message(Prompt::About, title, text));
}

void ScriptedPrompts::aboutQt(QWidget *)
{
    m_asked.append(message(Prompt::AboutQt, QString(), QString()));
}

QString ScriptedPrompts::getText(QWidget *, const QString &title, const QString &label,
                                 QLineEdit::EchoMode echoMode, const QString &text, bool *ok)
{
    // The start text is kept in value, beside the echo mode.
    Prompt prompt = message(Prompt::Text, title, label);
    prompt.echoMode = echoMode;
    prompt.value = text;
    m_asked.append(prompt);

    Answer answer;
    // A cancel sets *ok to false and returns a null string.
    const bool confirmed = takeAnswer(&answer) && answer.kind == Answer::Value;
    if (ok)
        *ok = confirmed;
    return confirmed ? answer.value.toString() : QString();
}

int ScriptedPrompts::getInt(QWidget *, const QString &title, const QString &label,
                            int value, int minimum, int maximum, int step, bool *ok)
{
    Prompt prompt = message(Prompt::Int, title, label);
    prompt.value = value;
    prompt.minimum = minimum;
    prompt.maximum = maximum;
    prompt.step = step;
    m_asked.append(prompt);

    Answer answer;
    const bool confirmed = takeAnswer(&answer) && answer.kind == Answer::Value;
    if (ok)
        *ok = confirmed;
    // A cancel returns the start value, not 0; a confirmed 15 in a 0 to 10 box returns 10.
    if (!confirmed)
        return value;
    // Like the spin box of an input box: the entry is clamped to the range.
    return qBound(minimum, answer.value.toInt(), maximum);
}

double ScriptedPrompts::getDouble(QWidget *, const QString &title, const QString &label,
                                  double value, double minimum, double maximum, int decimals, bool *ok)
{
    // getDouble and getNumber differ only in this clamp flag.
    return askDouble(title, label, value, minimum, maximum, decimals, true, ok);
}

double ScriptedPrompts::getNumber(QWidget *, const QString &title, const QString &label,
                                  double value, double minimum, double maximum, int decimals, bool *ok)
{
    return askDouble(title, label, value, minimum, maximum, decimals, false, ok);
}

double ScriptedPrompts::askDouble(const QString &title, const QString &label, double value, double minimum,
                                  double maximum, int decimals, bool clamp, bool *ok)
{
    Prompt prompt = message(Prompt::Double, title, label);
    prompt.value = value;
    prompt.minimum = minimum;
    prompt.maximum = maximum;
    prompt.decimals = decimals;
    m_asked.append(prompt);

    Answer answer;
    const bool confirmed = takeAnswer(&answer) && answer.kind == Answer::Value;
    if (ok)
        *ok = confirmed;
    if (!confirmed)
        return value;
    // Like the spin box of an input box: rounded to its decimals, and, for a
    // box held to its range, clamped to it.
    const double scale = qPow(10.0, decimals);
    const double rounded = qRound64(answer.value.toDouble() * scale) / scale;
    return clamp ? qBound(minimum, rounded, maximum) : rounded;
}

QString ScriptedPrompts::getItem(QWidget *, const QString &title, const QString &label,
                                 const QStringList &items, int current, bool editable, bool *ok)
{
    Prompt prompt = message(Prompt::Item, title, label);
    prompt.items = items;
    prompt.current = current;
    prompt.editable = editable;
    m_asked.append(prompt);

    Answer answer;
    // The answer string is returned as given, without checking it against items even when the box
    // is not editable.
    const bool confirmed = takeAnswer(&answer) && answer.kind == Answer::Value;
    if (ok)
        *ok = confirmed;
    return confirmed ? answer.value.toString() : QString();
}

int ScriptedPrompts::exec(QDialog *dialog)
{
    // The class name is the meta-object's, so a dialog class is told apart only if it declares its
    // own meta-object.
    Prompt prompt = message(Prompt::Dialog, dialog->windowTitle(), QString());
    prompt.dialogClass = QString::fromLatin1(dialog->metaObject()->className());
    m_asked.append(prompt);

    Answer answer;
    // reject() also sets the dialog's result, so code that reads it afterwards sees Rejected.
    if (!takeAnswer(&answer) || answer.kind != Answer::Dialog) {
        dialog->reject();
        return QDialog::Rejected;
    }
    // The handler can work the dialog's widgets before it returns the code; setResult makes
    // dialog->result() agree with it.
    const int result = answer.dialog(dialog);
    dialog->setResult(result);
    return result;
}

QString ScriptedPrompts::fileName(Prompt::Kind kind, const QString &caption, const QString &dir,
                                  const QString &filter)
{
    Prompt prompt = message(kind, caption, QString());
    prompt.directory = dir;
    prompt.filter = filter;
    m_asked.append(prompt);

    Answer answer;
    // File choosers have no ok flag, so an empty string is how a cancel shows.
    if (!takeAnswer(&answer) || answer.kind != Answer::Value)
        return QString();
    return answer.value.toString();
}

QString ScriptedPrompts::getSaveFileName(QWidget *, const QString &caption, const QString &dir,
                                         const QString &filter)
{
    return fileName(Prompt::SaveFile, caption, dir, filter);
}

QString ScriptedPrompts::getOpenFileName(QWidget *, const QString &caption, const QString &dir,
                                         const QString &filter)
{
    return fileName(Prompt::OpenFile, caption, dir, filter);
}
