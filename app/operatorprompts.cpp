/*
 * Implements the operator prompts with modal Qt dialogs. Message boxes go through showMessage and
 * most input boxes through prepareInput, and both set their texts to plain text. About boxes go to
 * QMessageBox unchanged. Each input prompt runs its own dialog with exec and sets ok to whether it
 * was accepted. On cancel it returns the value it was given, but getText returns an empty string.
 * getNumber lets any value within a billion either way through, so the caller does the range
 * check.
 */
#include "operatorprompts.h"

#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>

OperatorPrompts::~OperatorPrompts() = default;

namespace {

// Questions, messages and input boxes show their texts as plain text: they
// carry module, server and file texts, which never render as markup.
QMessageBox::StandardButton showMessage(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                                        const QString &text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    // NoButton leaves the choice of default button to the box.
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    // An exec result of -1 is reported as Cancel; otherwise the clicked button is mapped back to
    // its standard button, NoButton if it is none of them.
    if (box.exec() == -1)
        return QMessageBox::Cancel;
    return box.standardButton(box.clickedButton());
}

void prepareInput(QInputDialog &dialog, const QString &title, const QString &label)
{
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    // The first label child found is the prompt label, switched to plain text after setLabelText
    // has filled it.
    if (auto *text = dialog.findChild<QLabel *>())
        text->setTextFormat(Qt::PlainText);
}

} // namespace

QMessageBox::StandardButton WidgetPrompts::question(QWidget *parent, const QString &title, const QString &text,
                                                    QMessageBox::StandardButtons buttons,
                                                    QMessageBox::StandardButton defaultButton)
{
    return showMessage(QMessageBox::Question, parent, title, text, buttons, defaultButton);
}

void WidgetPrompts::information(QWidget *parent, const QString &title, const QString &text)
{
    showMessage(QMessageBox::Information, parent, title, text, QMessageBox::Ok);
}

void WidgetPrompts::warning(QWidget *parent, const QString &title, const QString &text)
{
    showMessage(QMessageBox::Warning, parent, title, text, QMessageBox::Ok);
}

void WidgetPrompts::critical(QWidget *parent, const QString &title, const QString &text)
{
    showMessage(QMessageBox::Critical, parent, title, text, QMessageBox::Ok);
}

void WidgetPrompts::about(QWidget *parent, const QString &title, const QString &text)
{
    // About boxes bypass showMessage, so their text keeps QMessageBox's own format detection and
    // may carry markup.
    QMessageBox::about(parent, title, text);
}

void WidgetPrompts::aboutQt(QWidget *parent)
{
    QMessageBox::aboutQt(parent);
}

QString WidgetPrompts::getText(QWidget *parent, const QString &title, const QString &label,
                               QLineEdit::EchoMode echoMode, const QString &text, bool *ok)
{
    QInputDialog dialog(parent);
    prepareInput(dialog, title, label);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(echoMode);
    dialog.setTextValue(text);
    // Any result other than Accepted, closing the window included, counts as cancelled.
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (ok)
        *ok = accepted;
    // A cancelled prompt gives an empty string, not the text it started with.
    return accepted ? dialog.textValue() : QString();
}

int WidgetPrompts::getInt(QWidget *parent, const QString &title, const QString &label,
                          int value, int minimum, int maximum, int step, bool *ok)
{
    QInputDialog dialog(parent);
    prepareInput(dialog, title, label);
    dialog.setInputMode(QInputDialog::IntInput);
    // The range is set before the value, so the value is clamped into it: a value of 20 with range
    // 0..10 starts at 10.
    dialog.setIntRange(minimum, maximum);
    dialog.setIntValue(value);
    dialog.setIntStep(step);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (ok)
        *ok = accepted;
    // On cancel the starting value is returned as passed, even if it lies outside the range.
    return accepted ? dialog.intValue() : value;
}

double WidgetPrompts::getDouble(QWidget *parent, const QString &title, const QString &label,
                                double value, double minimum, double maximum, int decimals, bool *ok)
{
    QInputDialog dialog(parent);
    prepareInput(dialog, title, label);
    dialog.setInputMode(QInputDialog::DoubleInput);
    // Decimals are set first, so the range and value are not rounded to the default decimals
    // before this setting applies.
    dialog.setDoubleDecimals(decimals);
    dialog.setDoubleRange(minimum, maximum);
    dialog.setDoubleValue(value);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (ok)
        *ok = accepted;
    return accepted ? dialog.doubleValue() : value;
}

QString WidgetPrompts::getItem(QWidget *parent, const QString &title, const QString &label,
                               const QStringList &items, int current, bool editable, bool *ok)
{
    // A current outside the list gives an empty starting text.
    const QString text = items.value(current);
    QInputDialog dialog(parent);
    prepareInput(dialog, title, label);
    dialog.setComboBoxItems(items);
    dialog.setTextValue(text);
    dialog.setComboBoxEditable(editable);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (ok)
        *ok = accepted;
    // On cancel the item at current is returned, not an empty string.
    return accepted ? dialog.textValue() : text;
}

double WidgetPrompts::getNumber(QWidget *parent, const QString &title, const QString &label,
                                double value, double minimum, double maximum, int decimals, bool *ok)
{
    Q_UNUSED(minimum)
    Q_UNUSED(maximum)
    // Wide enough for any value typed in a wrong unit, so that it reaches the
    // caller's check as typed.
    constexpr double AnyValue = 1e9;
    // The range ignores minimum and maximum. With a limit of 3000, a typed 5000 is returned as
    // 5000 for the caller to refuse.
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setInputMode(QInputDialog::DoubleInput);
    dialog.setDoubleDecimals(decimals);
    dialog.setDoubleRange(-AnyValue, AnyValue);
    dialog.setDoubleValue(value);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (ok)
        *ok = accepted;
    return accepted ? dialog.doubleValue() : value;
}

int WidgetPrompts::exec(QDialog *dialog)
{
    return dialog->exec();
}

QString WidgetPrompts::getSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
                                       const QString &filter)
{
    // An empty string means the operator cancelled the file dialog.
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString WidgetPrompts::getOpenFileName(QWidget *parent, const QString &caption, const QString &dir,
                                       const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}
