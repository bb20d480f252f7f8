#include "dialogwriteprofile.h"
#include "ui_dialogwriteprofile.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QScrollBar>

DialogWriteProfile::DialogWriteProfile(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DialogWriteProfile)
{
    ui->setupUi(this);
    // The operator decides on the preview before anything else happens; the
    // write that follows keeps the window busy until the result is read.
    setModal(true);
    // The preview lines line up their values with tabs.
    ui->txtLog->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    ui->txtLog->setTabStopDistance(QFontMetrics(ui->txtLog->font()).horizontalAdvance(QLatin1Char(' ')) * 8);
}

DialogWriteProfile::~DialogWriteProfile()
{
    delete ui;
}

void DialogWriteProfile::showEvent(QShowEvent *event)
{
    if (!m_keepLog)
        ui->txtLog->clear();
    m_keepLog = false;
    QDialog::showEvent(event);
}

void DialogWriteProfile::showPreview()
{
    m_writing = false;
    ui->lblPrompt->setText(tr("Press Ok to write this configuration into the module."));
    ui->btnOK->setEnabled(true);
    ui->btnCancel->setEnabled(true);
    // A dialog still open from the last write is shown anew, so its log is cleared.
    if (isVisible())
        hide();
    show();
    raise();
    activateWindow();
}

void DialogWriteProfile::showProgress()
{
    m_writing = true;
    ui->lblPrompt->setText(tr("Writing the profile into the module ..."));
    ui->btnOK->setEnabled(false);
    ui->btnCancel->setEnabled(false);
    m_keepLog = true;
    show();
    m_keepLog = false;
    raise();
}

void DialogWriteProfile::showResult(const QString &result)
{
    m_writing = false;
    ui->lblPrompt->setText(result);
    ui->btnOK->setEnabled(true);
    ui->btnOK->setFocus();
}

QString DialogWriteProfile::log() const
{
    return ui->txtLog->toPlainText();
}

void DialogWriteProfile::addToLog(QString line)
{
    QTextCursor cursor(ui->txtLog->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(line + QLatin1Char('\n'));
    ui->txtLog->verticalScrollBar()->setValue(ui->txtLog->verticalScrollBar()->maximum());
}

void DialogWriteProfile::reject()
{
    if (!m_writing)
        QDialog::reject();
}

void DialogWriteProfile::on_btnOK_clicked()
{
    accept();
}

void DialogWriteProfile::on_btnCancel_clicked()
{
    reject();
}
