#include "operatorprompts.h"

#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>

OperatorPrompts::~OperatorPrompts() = default;

QMessageBox::StandardButton WidgetPrompts::question(QWidget *parent, const QString &title, const QString &text,
                                                    QMessageBox::StandardButtons buttons,
                                                    QMessageBox::StandardButton defaultButton)
{
    return QMessageBox::question(parent, title, text, buttons, defaultButton);
}

void WidgetPrompts::information(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::information(parent, title, text);
}

void WidgetPrompts::warning(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::warning(parent, title, text);
}

void WidgetPrompts::critical(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::critical(parent, title, text);
}

void WidgetPrompts::about(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::about(parent, title, text);
}

void WidgetPrompts::aboutQt(QWidget *parent)
{
    QMessageBox::aboutQt(parent);
}

QString WidgetPrompts::getText(QWidget *parent, const QString &title, const QString &label,
                               QLineEdit::EchoMode echoMode, const QString &text, bool *ok)
{
    return QInputDialog::getText(parent, title, label, echoMode, text, ok);
}

int WidgetPrompts::getInt(QWidget *parent, const QString &title, const QString &label,
                          int value, int minimum, int maximum, int step, bool *ok)
{
    return QInputDialog::getInt(parent, title, label, value, minimum, maximum, step, ok);
}

double WidgetPrompts::getDouble(QWidget *parent, const QString &title, const QString &label,
                                double value, double minimum, double maximum, int decimals, bool *ok)
{
    return QInputDialog::getDouble(parent, title, label, value, minimum, maximum, decimals, ok);
}

QString WidgetPrompts::getItem(QWidget *parent, const QString &title, const QString &label,
                               const QStringList &items, int current, bool editable, bool *ok)
{
    return QInputDialog::getItem(parent, title, label, items, current, editable, ok);
}

double WidgetPrompts::getNumber(QWidget *parent, const QString &title, const QString &label,
                                double value, double minimum, double maximum, int decimals, bool *ok)
{
    Q_UNUSED(minimum)
    Q_UNUSED(maximum)
    // Wide enough for any value typed in a wrong unit, so that it reaches the
    // caller's check as typed.
    constexpr double AnyValue = 1e9;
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
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString WidgetPrompts::getOpenFileName(QWidget *parent, const QString &caption, const QString &dir,
                                       const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}
