#include "dialogscriptconsole.h"
#include "ui_dialogscriptconsole.h"

DialogScriptConsole::DialogScriptConsole(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DialogScriptConsole)
{
    ui->setupUi(this);
    connect(ui->btnRun, &QPushButton::clicked, this, &DialogScriptConsole::runButtonClicked);
    connect(ui->btnStop, &QPushButton::clicked, this, &DialogScriptConsole::stopScript);
}

DialogScriptConsole::~DialogScriptConsole()
{
    delete ui;
}

QString DialogScriptConsole::scriptText() const
{
    return ui->txtScript->toPlainText();
}

void DialogScriptConsole::setScriptText(const QString &text)
{
    ui->txtScript->setPlainText(text);
}

QString DialogScriptConsole::messages() const
{
    return ui->txtMessages->toPlainText();
}

void DialogScriptConsole::runButtonClicked()
{
    ui->txtMessages->clear();
    emit runScript(ui->txtScript->toPlainText());
}

void DialogScriptConsole::scriptMessage(QString message)
{
    // Shown as the script wrote it, never as markup.
    ui->txtMessages->appendPlainText(message);
}

void DialogScriptConsole::setRunning(bool running)
{
    m_running = running;
    ui->btnStop->setEnabled(running);
    ui->lblState->setText(running ? tr("Script running...") : QString());
}
