/*
 * Connects the statistic form to a MeasurementRecorder. The update* slots pass the refresh's
 * values straight to the recorder, and the buttons configure it from the form before they start,
 * stop or request a single pass. The recorder's state and line-count signals decide which controls
 * are enabled and what the count shows. configureRecorder runs before each start and single
 * request, because the form's file, mode and channel reach the recorder only through it.
 */
#include "dialogstatistic.h"
#include "ui_dialogstatistic.h"

#include <QFileDialog>
#include <QMessageBox>

namespace {

// Appended to chosen names that lack it, compared without case, so "log.TXT" stays as it is.
const char FileSuffix[] = ".txt";

} // namespace

DialogStatistic::DialogStatistic(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DialogStatistic)
{
    ui->setupUi(this);
    m_chooseFile = [](QWidget *owner, const QString &caption, const QString &dir, const QString &filter) {
        return QFileDialog::getSaveFileName(owner, caption, dir, filter);
    };
    m_warn = [](QWidget *owner, const QString &title, const QString &text) {
        QMessageBox::warning(owner, title, text);
    };

    connect(&m_recorder, &MeasurementRecorder::stateChanged, this, &DialogStatistic::showState);
    connect(&m_recorder, &MeasurementRecorder::linesWrittenChanged, this,
            [this](int lines) { ui->txtLinesWritten->setText(QString::number(lines)); });
    // The warning waits until the refresh pass that failed has ended: its
    // event loop must not run inside the pass.
    connect(&m_recorder, &MeasurementRecorder::failed, this, &DialogStatistic::showFailure, Qt::QueuedConnection);
    showState();
}

DialogStatistic::~DialogStatistic()
{
    delete ui;
}

void DialogStatistic::setPrompts(ChooseFile chooseFile, Warn warn)
{
    m_chooseFile = std::move(chooseFile);
    m_warn = std::move(warn);
}

void DialogStatistic::setChannelNumber(int n)
{
    m_recorder.setChannelCount(n);
    // Channels count from 0, so 8 channels allow 0 to 7; qMax keeps the maximum at 0 when n is 0.
    ui->spbChannelNumber->setMaximum(qMax(0, n - 1));
}

void DialogStatistic::setModuleChannels(const QHash<int, int> &channelsBySerial)
{
    m_recorder.setModuleChannels(channelsBySerial);
}

void DialogStatistic::updateChannelVoltageMeasure(int serialNumber, int channel, QString value)
{
    m_recorder.updateChannelVoltageMeasure(serialNumber, channel, value);
}

void DialogStatistic::updateChannelCurrentMeasure(int serialNumber, int channel, QString value)
{
    m_recorder.updateChannelCurrentMeasure(serialNumber, channel, value);
}

void DialogStatistic::updateAllModulesStarted()
{
    m_recorder.updateAllModulesStarted();
}

void DialogStatistic::updateAllModulesCompleted()
{
    m_recorder.updateAllModulesCompleted();
}

void DialogStatistic::updateModuleTemperature(int serialNumber, int index, float temperature)
{
    m_recorder.updateModuleTemperature(serialNumber, index, temperature);
}

void DialogStatistic::on_btnSelectFile_clicked()
{
    QString fileName = m_chooseFile(this, tr("Save measurement data"), ui->txtFilename->text(),
                                    tr("Measurement files (*%1)").arg(QLatin1String(FileSuffix)));
    // An empty name means the chooser was cancelled; the field keeps its old text.
    if (fileName.isEmpty())
        return;
    // "data" becomes "data.txt", and "data.csv" becomes "data.csv.txt".
    if (!fileName.endsWith(QLatin1String(FileSuffix), Qt::CaseInsensitive))
        fileName += QLatin1String(FileSuffix);
    ui->txtFilename->setText(fileName);
}

void DialogStatistic::configureRecorder()
{
    m_recorder.setFileName(ui->txtFilename->text());
    m_recorder.setMode(ui->chkSingleChannel->isChecked() ? MeasurementRecorder::Mode::SingleChannel
                                                         : MeasurementRecorder::Mode::AllChannels);
    // The channel is passed in both modes; it is up to the recorder whether all-channels mode uses
    // it.
    m_recorder.setChannel(ui->spbChannelNumber->value());
}

void DialogStatistic::on_btnStart_clicked()
{
    configureRecorder();
    m_recorder.start();
}

void DialogStatistic::on_btnStop_clicked()
{
    m_recorder.stop();
}

void DialogStatistic::on_pushButtonOnce_clicked()
{
    // A recording that runs goes on undisturbed.
    if (m_recorder.state() != MeasurementRecorder::State::Idle)
        return;
    configureRecorder();
    m_recorder.requestOnce();
}

void DialogStatistic::on_chkAllChannels_clicked()
{
    // Only the spin box follows the radio buttons; the mode is read from chkSingleChannel in
    // configureRecorder.
    ui->spbChannelNumber->setEnabled(false);
}

void DialogStatistic::on_chkSingleChannel_clicked()
{
    ui->spbChannelNumber->setEnabled(true);
}

void DialogStatistic::on_txtFilename_textChanged(const QString &)
{
    // Start and once depend on a file name, so the enabled states are worked out again on each
    // edit.
    showState();
}

void DialogStatistic::showState()
{
    // Any state other than Idle, whether a recording or a pending single pass, locks the file and
    // the channel choice.
    const bool idle = m_recorder.state() == MeasurementRecorder::State::Idle;
    const bool named = !ui->txtFilename->text().isEmpty();
    ui->btnStart->setEnabled(idle && named);
    ui->pushButtonOnce->setEnabled(idle && named);
    // Stop ends a recording or withdraws a pending single measurement.
    ui->btnStop->setEnabled(!idle);
    ui->btnSelectFile->setEnabled(idle);
    ui->txtFilename->setEnabled(idle);
    ui->grpChannelSelection->setEnabled(idle);
}

void DialogStatistic::showFailure(const QString &message)
{
    // Runs queued, after the refresh pass that failed has returned.
    m_warn(this, tr("orvo VME Control"), message);
}
