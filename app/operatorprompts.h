#ifndef OPERATORPROMPTS_H
#define OPERATORPROMPTS_H

#include <QLineEdit>
#include <QMessageBox>
#include <QString>
#include <QStringList>

class QDialog;
class QWidget;

// Every modal question, message, input box and small modal dialog of the
// program goes through this interface, owned by the main window. The
// production version shows the Qt dialogs; tests install a scripted one.
class OperatorPrompts
{
public:
    virtual ~OperatorPrompts();

    virtual QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton defaultButton = QMessageBox::NoButton) = 0;
    virtual void information(QWidget *parent, const QString &title, const QString &text) = 0;
    virtual void warning(QWidget *parent, const QString &title, const QString &text) = 0;
    virtual void critical(QWidget *parent, const QString &title, const QString &text) = 0;
    virtual void about(QWidget *parent, const QString &title, const QString &text) = 0;
    virtual void aboutQt(QWidget *parent) = 0;

    virtual QString getText(QWidget *parent, const QString &title, const QString &label,
                            QLineEdit::EchoMode echoMode, const QString &text, bool *ok) = 0;
    virtual int getInt(QWidget *parent, const QString &title, const QString &label,
                       int value, int minimum, int maximum, int step, bool *ok) = 0;
    virtual double getDouble(QWidget *parent, const QString &title, const QString &label,
                             double value, double minimum, double maximum, int decimals, bool *ok) = 0;
    virtual QString getItem(QWidget *parent, const QString &title, const QString &label,
                            const QStringList &items, int current, bool editable, bool *ok) = 0;
    // A number whose range the label states but the box does not hold it to:
    // the caller refuses a value outside with a message of its own, where a
    // box held to 0...4000 would have turned a typed 5000 into 500.
    virtual double getNumber(QWidget *parent, const QString &title, const QString &label,
                             double value, double minimum, double maximum, int decimals, bool *ok) = 0;

    // Runs a modal dialog of the program and answers its result code.
    virtual int exec(QDialog *dialog) = 0;

    // File choosers; an empty name when the operator cancels.
    virtual QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
                                    const QString &filter) = 0;
    virtual QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir,
                                    const QString &filter) = 0;
};

// The production prompts: the toolkit's own message, input and dialog boxes.
class WidgetPrompts : public OperatorPrompts
{
public:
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
    double getNumber(QWidget *parent, const QString &title, const QString &label,
                     double value, double minimum, double maximum, int decimals, bool *ok) override;
    int exec(QDialog *dialog) override;
    QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
                            const QString &filter) override;
    QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir,
                            const QString &filter) override;
};

#endif // OPERATORPROMPTS_H
