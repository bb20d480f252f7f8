/*
 * Wraps a line edit guarded by IpV4Validator with Ok and Cancel buttons. Each change of the text,
 * whether typed or set through setAddress, runs the validator again on a copy and enables Ok only
 * for an Acceptable result. Addresses pass through normalized both on the way in and on the way
 * out, so the caller never sees the leading zeros of a part.
 */
#include "ipv4inputdialog.h"
#include "ui_ipv4inputdialog.h"

#include "ipv4validator.h"

#include <QPushButton>
#include <QStringList>

IpV4InputDialog::IpV4InputDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::IpV4InputDialog)
{
    ui->setupUi(this);
    ui->txtAddress->setValidator(new IpV4Validator(ui->txtAddress));
    connect(ui->txtAddress, &QLineEdit::textChanged, this, &IpV4InputDialog::addressChanged);
    connect(ui->btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // textChanged fires only on later changes, so the starting text is checked once here; an empty
    // field is Intermediate and leaves Ok disabled.
    addressChanged(ui->txtAddress->text());
}

IpV4InputDialog::~IpV4InputDialog()
{
    delete ui;
}

void IpV4InputDialog::setLabelText(const QString &text)
{
    ui->lblAddress->setText(text);
}

QString IpV4InputDialog::labelText() const
{
    return ui->lblAddress->text();
}

// setText bypasses the validator; a stored text that is not an address is
// shown all the same, and "Ok" stays disabled until the operator mends it.
void IpV4InputDialog::setAddress(const QString &address)
{
    ui->txtAddress->setText(normalized(address));
    addressChanged(ui->txtAddress->text());
}

QString IpV4InputDialog::address() const
{
    return normalized(ui->txtAddress->text());
}

QString IpV4InputDialog::normalized(const QString &address)
{
    QStringList parts = address.split(QLatin1Char('.'));
    for (QString &part : parts) {
        // The size test keeps a lone zero: "000" becomes "0", "007" becomes "7", and an empty part
        // stays empty.
        while (part.size() > 1 && part.startsWith(QLatin1Char('0')))
            part.remove(0, 1);
    }
    return parts.join(QLatin1Char('.'));
}

void IpV4InputDialog::addressChanged(const QString &text)
{
    QString candidate = text;
    int position = 0;
    // validate takes text and position by reference, hence the local copies; without a validator
    // Ok stays disabled.
    const bool acceptable = ui->txtAddress->validator()
            && ui->txtAddress->validator()->validate(candidate, position) == QValidator::Acceptable;
    ui->btnOk->setEnabled(acceptable);
}
