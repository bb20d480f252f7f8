#ifndef IPV4INPUTDIALOG_H
#define IPV4INPUTDIALOG_H

#include <QDialog>
#include <QString>

namespace Ui {
class IpV4InputDialog;
}

// Asks for one IPv4 address. "Ok" is enabled only while the field holds a
// complete address; the address is shown and answered without leading zeros
// in its parts (010.001.000.100 is 10.1.0.100).
class IpV4InputDialog : public QDialog
{
    Q_OBJECT

public:
    explicit IpV4InputDialog(QWidget *parent = nullptr);
    ~IpV4InputDialog() override;

    void setLabelText(const QString &text);
    QString labelText() const;

    void setAddress(const QString &address);
    QString address() const;

    // The address with the leading zeros of each part removed.
    static QString normalized(const QString &address);

public slots:
    void addressChanged(const QString &text);

private:
    Ui::IpV4InputDialog *ui;
};

#endif // IPV4INPUTDIALOG_H
