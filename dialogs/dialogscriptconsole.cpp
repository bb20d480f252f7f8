/*
 * Collects script output in a bounded deque and copies it into the message field in throttled
 * batches. scriptOutput appends a batch, trims the deque to MaximumLines and counts what it trims
 * as dropped, then shows at once or arms a single-shot timer. showLines writes only the lines not
 * shown yet, updates the dropped-lines label and sets the next pause from its own cost.
 * runButtonClicked clears all of this before emitting runScript, and setRunning(false) flushes a
 * pending batch.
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
    m_showTimer.setSingleShot(true);
    connect(&m_showTimer, &QTimer::timeout, this, &DialogScriptConsole::showLines);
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
    QStringList lines;
    lines.reserve(int(m_lines.size()));
    for (const QString &line : m_lines)
        lines.append(line);
    return lines.join(QLatin1Char('\n'));
}

void DialogScriptConsole::runButtonClicked()
{
    m_lines.clear();
    m_linesNotShown = 0;
    m_dropped = 0;
    m_showTimer.stop();
    ui->txtMessages->clear();
    ui->lblDropped->clear();
    emit runScript(ui->txtScript->toPlainText());
}

void DialogScriptConsole::scriptMessage(QString message)
{
    // A single message takes the batch path with nothing dropped.
    scriptOutput({ message }, 0);
}

void DialogScriptConsole::scriptOutput(const QStringList &lines, qint64 dropped)
{
    m_dropped += dropped;
    for (const QString &line : lines)
        m_lines.push_back(line);
    // Capped because the deque holds at most MaximumLines: 9,000 not shown plus 3,000 new gives
    // 10,000, and showLines then replaces the whole field.
    m_linesNotShown = int(qMin<qint64>(qint64(m_linesNotShown) + lines.size(), MaximumLines));
    while (m_lines.size() > size_t(MaximumLines)) {
        m_lines.pop_front();
        ++m_dropped;
    }
    if (m_linesNotShown == 0 && dropped == 0)
        return;
    // The first show waits nothing; if the last show took 50 ms the pause is 200 ms, so 120 ms
    // later the wait is 80 ms.
    const qint64 wait = m_lastShown.isValid() ? m_showPause - m_lastShown.elapsed() : 0;
    if (wait <= 0)
        showLines();
    else if (!m_showTimer.isActive())
        m_showTimer.start(int(wait));
}

void DialogScriptConsole::showLines()
{
    // Stopped here because showLines is also called directly, not only on timeout.
    m_showTimer.stop();
    QElapsedTimer took;
    took.start();
    if (m_linesNotShown > 0) {
        QStringList newest;
        newest.reserve(m_linesNotShown);
        // Both counters grow by the same lines and are capped alike, so m_linesNotShown never
        // exceeds the deque size and this start index stays in range.
        for (size_t i = m_lines.size() - size_t(m_linesNotShown); i < m_lines.size(); ++i)
            newest.append(m_lines[i]);
        // Shown as the script wrote it, never as markup; the field keeps
        // the last MaximumLines blocks itself.
        if (m_linesNotShown >= MaximumLines)
            ui->txtMessages->setPlainText(newest.join(QLatin1Char('\n')));
        else
            ui->txtMessages->appendPlainText(newest.join(QLatin1Char('\n')));
        m_linesNotShown = 0;
    }
    ui->lblDropped->setText(m_dropped == 0 ? QString()
                                           : tr("%1 earlier lines were dropped; the last %2 are shown.")
                                                     .arg(m_dropped)
                                                     .arg(MaximumLines));
    // Four times the cost as pause keeps the field work to at most a fifth of the time.
    m_showPause = 4 * took.elapsed();
    m_lastShown.start();
}

void DialogScriptConsole::setRunning(bool running)
{
    m_running = running;
    ui->btnStop->setEnabled(running);
    ui->lblState->setText(running ? tr("Script running...") : QString());
    // The end of a run is shown at once.
    if (!running && m_showTimer.isActive())
        showLines();
}
