/*
 * Shows a script and the output of its run, keeping only the newest MaximumLines lines. Run clears
 * the output and its counters, then hands the script text out through runScript. Output comes back
 * in batches through scriptMessage or scriptOutput, and each batch refreshes a note on how many
 * lines are no longer shown. setRunning only mirrors the run state into the Stop button and a
 * label.
 */
#include "dialogscriptconsole.h"
#include "ui_dialogscriptconsole.h"

DialogScriptConsole::DialogScriptConsole(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DialogScriptConsole)
{
    ui->setupUi(this);
    // A script printing in a loop must not grow the console without bound.
    ui->txtMessages->setMaximumBlockCount(MaximumLines);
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

qint64 DialogScriptConsole::droppedLines() const
{
    // Lines appended past the limit were trimmed by the block limit set in the constructor. For
    // example, 10500 appended lines with 20 reported as dropped give 20 + 500 = 520.
    return m_droppedBefore + qMax<qint64>(0, m_linesAppended - MaximumLines);
}

void DialogScriptConsole::runButtonClicked()
{
    ui->txtMessages->clear();
    // The counters are reset before runScript is emitted, so the output of the new run is counted
    // from zero.
    m_linesAppended = 0;
    m_droppedBefore = 0;
    showDropped();
    emit runScript(ui->txtScript->toPlainText());
}

void DialogScriptConsole::scriptMessage(QString message)
{
    scriptOutput({ message }, 0);
}

void DialogScriptConsole::scriptOutput(const QStringList &lines, qint64 dropped)
{
    if (lines.isEmpty() && dropped == 0)
        return;
    m_droppedBefore += dropped;
    // Only the lines the console can keep are laid out; one append per batch.
    const int first = int(qMax<qint64>(0, lines.size() - MaximumLines));
    // Every line of the batch counts as appended, also the skipped ones. A batch of 12000 starts
    // at index 2000, appends 10000 and raises the count by 12000, so droppedLines reports the
    // 2000.
    m_linesAppended += lines.size();
    // Shown as the script wrote it, never as markup.
    if (!lines.isEmpty())
        ui->txtMessages->appendPlainText(lines.mid(first).join(QLatin1Char('\n')));
    showDropped();
}

void DialogScriptConsole::showDropped()
{
    const qint64 dropped = droppedLines();
    ui->lblDropped->setText(dropped == 0 ? QString()
                                         : tr("%1 earlier lines were dropped; the last %2 are shown.").arg(dropped).arg(MaximumLines));
}

void DialogScriptConsole::setRunning(bool running)
{
    m_running = running;
    ui->btnStop->setEnabled(running);
    ui->lblState->setText(running ? tr("Script running...") : QString());
}
