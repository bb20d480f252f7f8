/*
 * Plots voltage and current per channel against time in two charts, from either a live buffer fed
 * by the measurement slots or a buffer loaded from a recording file. m_showingFile chooses the
 * source: setModule, addSample and the unit slots work on the live buffer, and openFile with the
 * module combo fills the file buffer. buildLines rebuilds the series of both charts for a channel
 * count, and redraw copies the chosen buffer's points into them and rescales the axes. A timer
 * redraws the live view while the dialog is shown, live and not paused; a file is drawn once per
 * change.
 */
#include "dialogtrend.h"
#include "ui_dialogtrend.h"

#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineSeries>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>
#include <QValueAxis>

#include <cmath>
#include <limits>

namespace {

// Span choices in minutes; the combo keeps the minutes as item data, which spanMs reads back.
const int SpanMinutes[] = { 1, 2, 5, 10, 30, 60 };
// Index into SpanMinutes, the 5-minute entry.
constexpr int DefaultSpanIndex = 2;

// Indexed by TrendBuffer::Quantity in showUnit.
const char *const QuantityNames[] = { QT_TRANSLATE_NOOP("DialogTrend", "Voltage"),
                                      QT_TRANSLATE_NOOP("DialogTrend", "Current") };

} // namespace

DialogTrend::DialogTrend(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DialogTrend)
{
    ui->setupUi(this);
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    m_chooseFile = [](QWidget *owner, const QString &caption, const QString &dir, const QString &filter) {
        return QFileDialog::getOpenFileName(owner, caption, dir, filter);
    };
    m_warn = [](QWidget *owner, const QString &title, const QString &text) {
        QMessageBox::warning(owner, title, text);
    };

    for (int minutes : SpanMinutes)
        ui->cmbSpan->addItem(tr("%n min", nullptr, minutes), minutes);
    ui->cmbSpan->setCurrentIndex(DefaultSpanIndex);

    // The two entries of m_plots are the two quantities. The axes are added before any series
    // exists, and buildLines attaches each new series to them.
    for (int quantity = 0; quantity < 2; ++quantity) {
        Plot &plot = m_plots[quantity];
        plot.chart = new QChart;
        plot.chart->legend()->hide();
        plot.chart->setMargins(QMargins(4, 4, 4, 4));
        plot.timeAxis = new QDateTimeAxis;
        plot.timeAxis->setFormat(QStringLiteral("HH:mm:ss"));
        plot.timeAxis->setTickCount(7);
        plot.valueAxis = new QValueAxis;
        plot.valueAxis->setLabelFormat(QStringLiteral("%g"));
        plot.chart->addAxis(plot.timeAxis, Qt::AlignBottom);
        plot.chart->addAxis(plot.valueAxis, Qt::AlignLeft);
        // The view takes ownership of the chart; the view itself is a child of the chart area.
        plot.view = new QChartView(plot.chart, ui->chartArea);
        plot.view->setObjectName(quantity == TrendBuffer::Voltage ? QStringLiteral("voltageChart")
                                                                  : QStringLiteral("currentChart"));
        plot.view->setRenderHint(QPainter::Antialiasing, false);
        ui->layoutCharts->addWidget(plot.view);
    }
    // Extra width goes to the charts' side of the splitter.
    ui->splitter->setStretchFactor(1, 1);
    ui->splitter->setSizes({ 150, 830 });

    // on_cmbSpan_currentIndexChanged redraws only once m_redrawTimer is set, which keeps the span
    // changes made above from redrawing before this point.
    m_redrawTimer = new QTimer(this);
    m_redrawTimer->setInterval(RedrawInterval);
    connect(m_redrawTimer, &QTimer::timeout, this, &DialogTrend::redraw);

    // Sets the first axis titles, still without units, and the source label.
    showUnit(TrendBuffer::Voltage);
    showUnit(TrendBuffer::Current);
    showSource();
}

DialogTrend::~DialogTrend()
{
    delete ui;
}

void DialogTrend::setPrompts(ChooseFile chooseFile, Warn warn)
{
    m_chooseFile = std::move(chooseFile);
    m_warn = std::move(warn);
}

bool DialogTrend::paused() const
{
    return ui->btnPause->isChecked();
}

qint64 DialogTrend::spanMs() const
{
    // The minutes are widened to qint64 before multiplying: 5 gives 300000 ms.
    return qint64(ui->cmbSpan->currentData().toInt()) * 60 * 1000;
}

QLineSeries *DialogTrend::series(int channel, TrendBuffer::Quantity quantity) const
{
    // value() yields nullptr for a channel that has no line.
    return m_plots[quantity].lines.value(channel);
}

QString DialogTrend::axisTitle(TrendBuffer::Quantity quantity) const
{
    return m_plots[quantity].valueAxis->titleText();
}

void DialogTrend::setModule(int serialNumber, int channels)
{
    // The count is clamped to 0..MaxChannels. The same module and count keep the live data;
    // otherwise the live samples are dropped.
    channels = qBound(0, channels, int(TrendBuffer::MaxChannels));
    if (serialNumber == m_serialNumber && channels == m_channels)
        return;
    m_serialNumber = serialNumber;
    m_channels = channels;
    m_live.clear();
    // In file mode the lines belong to the file; on_btnLive_clicked rebuilds them for this count.
    if (!m_showingFile)
        buildLines(channels);
    showSource();
}

// One line per channel in both charts, and the channel list with the colour
// of each line; a channel unticked in the list is hidden.
void DialogTrend::buildLines(int channels)
{
    // Tick states are taken by row before the list is cleared, so a channel the operator hid stays
    // hidden across rebuilds; new rows start visible.
    QList<bool> hidden;
    for (int row = 0; row < ui->lstChannels->count(); ++row)
        hidden.append(ui->lstChannels->item(row)->checkState() == Qt::Unchecked);

    for (Plot &plot : m_plots) {
        plot.chart->removeAllSeries();
        plot.lines.clear();
        for (int ch = 0; ch < channels; ++ch) {
            auto *line = new QLineSeries;
            line->setName(tr("Channel %1").arg(ch));
            plot.chart->addSeries(line);
            line->attachAxis(plot.timeAxis);
            line->attachAxis(plot.valueAxis);
            plot.lines.append(line);
        }
    }

    // Blocked so that setCheckState below does not reach on_lstChannels_itemChanged, which would
    // redraw once per row.
    QSignalBlocker blocker(ui->lstChannels);
    ui->lstChannels->clear();
    for (int ch = 0; ch < channels; ++ch) {
        auto *item = new QListWidgetItem(tr("Channel %1").arg(ch), ui->lstChannels);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        const bool visible = !hidden.value(ch, false);
        item->setCheckState(visible ? Qt::Checked : Qt::Unchecked);
        QPixmap swatch(12, 12);
        // The chart gives each added series a colour from its theme; the voltage line's colour
        // fills the swatch and is copied to the current line.
        swatch.fill(m_plots[TrendBuffer::Voltage].lines.at(ch)->color());
        item->setIcon(QIcon(swatch));
        // Both charts draw a channel in the same colour.
        m_plots[TrendBuffer::Current].lines.at(ch)->setColor(m_plots[TrendBuffer::Voltage].lines.at(ch)->color());
        for (Plot &plot : m_plots)
            plot.lines.at(ch)->setVisible(visible);
    }
    redraw();
}

// The value axis names its quantity and the unit of the live values; a
// recording file holds numbers only, without the unit they were shown in.
void DialogTrend::showUnit(TrendBuffer::Quantity quantity)
{
    const QString name = tr(QuantityNames[quantity]);
    const QString unit = m_showingFile ? QString() : m_units[quantity];
    m_plots[quantity].valueAxis->setTitleText(unit.isEmpty() ? name : tr("%1 (%2)").arg(name, unit));
}

void DialogTrend::addSample(int serialNumber, int channel, TrendBuffer::Quantity quantity, const QString &text)
{
    // Samples of another module, or of a channel beyond the current count, are dropped; the time
    // stored is the arrival time.
    if (serialNumber != m_serialNumber || channel >= m_channels)
        return;
    bool ok = false;
    // The text is parsed with m_locale first; text the locale rejects goes to
    // MeasurementFile::parseValue, and its result is stored.
    double value = m_locale.toDouble(text.trimmed(), &ok);
    if (!ok)
        value = MeasurementFile::parseValue(text);
    m_live.add(channel, quantity, QDateTime::currentMSecsSinceEpoch(), value);
}

void DialogTrend::updateChannelVoltageMeasure(int serialNumber, int channel, QString value)
{
    addSample(serialNumber, channel, TrendBuffer::Voltage, value);
}

void DialogTrend::updateChannelCurrentMeasure(int serialNumber, int channel, QString value)
{
    addSample(serialNumber, channel, TrendBuffer::Current, value);
}

// The units come with the set values; values in another unit are not mixed
// into one line: the plot starts afresh.
void DialogTrend::updateChannelVoltage(int serialNumber, int, float, QString unit)
{
    // A repeat of the known unit returns early. The first unit, arriving while the stored one is
    // empty, keeps the samples; a later change clears all of m_live.
    if (serialNumber != m_serialNumber || unit == m_units[TrendBuffer::Voltage])
        return;
    if (!m_units[TrendBuffer::Voltage].isEmpty())
        m_live.clear();
    m_units[TrendBuffer::Voltage] = unit;
    showUnit(TrendBuffer::Voltage);
}

void DialogTrend::updateChannelCurrent(int serialNumber, int, float, QString unit)
{
    if (serialNumber != m_serialNumber || unit == m_units[TrendBuffer::Current])
        return;
    if (!m_units[TrendBuffer::Current].isEmpty())
        m_live.clear();
    m_units[TrendBuffer::Current] = unit;
    showUnit(TrendBuffer::Current);
}

void DialogTrend::redraw()
{
    // File mode spans the file from its first to its last sample; live mode shows the last spanMs
    // up to now, after m_live prunes against now.
    const TrendBuffer &buffer = m_showingFile ? m_file : m_live;
    qint64 from = 0;
    qint64 to = 0;
    if (m_showingFile) {
        from = buffer.isEmpty() ? 0 : buffer.firstTime();
        to = buffer.isEmpty() ? 1000 : buffer.lastTime();
    } else {
        to = QDateTime::currentMSecsSinceEpoch();
        m_live.prune(to);
        from = to - spanMs();
    }
    // An empty file gives 0..1000 ms; a file with a single sample time gives from == to and so a
    // 1000 ms window.
    if (to <= from)
        to = from + 1000;

    for (int quantity = 0; quantity < 2; ++quantity) {
        Plot &plot = m_plots[quantity];
        double low = std::numeric_limits<double>::max();
        double high = std::numeric_limits<double>::lowest();
        for (int ch = 0; ch < plot.lines.size(); ++ch) {
            // Points from `from` on, at most MaxPointsPerLine per line. Hidden lines still get
            // their points, so they are current when shown again, but they do not count for the
            // value range.
            const QList<QPointF> points =
                    buffer.points(ch, TrendBuffer::Quantity(quantity), from, MaxPointsPerLine);
            plot.lines.at(ch)->replace(points);
            if (!plot.lines.at(ch)->isVisible())
                continue;
            for (const QPointF &point : points) {
                low = qMin(low, point.y());
                high = qMax(high, point.y());
            }
        }
        // No visible point leaves the range at 0..1. Otherwise 5 % is added on each side: 10..20
        // becomes 9.5..20.5, and a flat 12 becomes 11.4..12.6.
        if (low > high) {
            low = 0;
            high = 1;
        } else if (high - low < 1e-12) {
            // A flat line: 5 % around it, or one unit around zero (a channel
            // that is off), so the axis does not read in billionths.
            const double margin = std::fabs(high) > 1e-12 ? std::fabs(high) * 0.05 : 1.0;
            low -= margin;
            high += margin;
        } else {
            const double margin = (high - low) * 0.05;
            low -= margin;
            high += margin;
        }
        plot.valueAxis->setRange(low, high);
        // Round tick values, so that the grid reads at a glance.
        plot.valueAxis->applyNiceNumbers();
        plot.timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(from), QDateTime::fromMSecsSinceEpoch(to));
    }
}

bool DialogTrend::openFile(const QString &fileName)
{
    MeasurementFile::Content content;
    QString error;
    // A file that reads but holds no traces is refused too; the fallback message is used only when
    // read left error empty.
    if (!MeasurementFile::read(fileName, &content, &error) || content.traces.isEmpty()) {
        if (error.isEmpty())
            error = tr("it holds no measurement records");
        m_warn(this, tr("orvo VME Control"), tr("Can not plot file '%1': %2").arg(fileName, error));
        return false;
    }
    m_fileName = fileName;
    m_fileContent = content;
    m_showingFile = true;
    // Blocked while the combo is refilled; the handler is then called once by hand for the first
    // module.
    QSignalBlocker blocker(ui->cmbModule);
    ui->cmbModule->clear();
    for (int serial : m_fileContent.traces.keys())
        ui->cmbModule->addItem(tr("sn. %1").arg(serial), serial);
    ui->cmbModule->setCurrentIndex(0);
    on_cmbModule_currentIndexChanged(0);
    updateTimer();
    return true;
}

void DialogTrend::on_cmbModule_currentIndexChanged(int index)
{
    if (!m_showingFile || index < 0)
        return;
    const int serial = ui->cmbModule->itemData(index).toInt();
    const QMap<int, MeasurementFile::Trace> traces = m_fileContent.traces.value(serial);
    m_file.load(traces);
    showUnit(TrendBuffer::Voltage);
    showUnit(TrendBuffer::Current);
    // The line count is the highest channel in the file plus one, so channels 0, 1 and 5 give six
    // lines, and those without a trace stay empty.
    buildLines(traces.isEmpty() ? 0 : traces.lastKey() + 1);
    showSource();
}

void DialogTrend::on_btnOpenFile_clicked()
{
    const QString fileName = m_chooseFile(this, tr("Open measurement data"), m_fileName,
                                          tr("Measurement files (*.txt);;All files (*)"));
    if (!fileName.isEmpty())
        openFile(fileName);
}

void DialogTrend::on_btnLive_clicked()
{
    // Live samples kept arriving during file mode, since addSample ignores m_showingFile; going
    // back draws them with lines rebuilt for the live module's count.
    if (!m_showingFile)
        return;
    m_showingFile = false;
    m_file.clear();
    showUnit(TrendBuffer::Voltage);
    showUnit(TrendBuffer::Current);
    buildLines(m_channels);
    showSource();
    updateTimer();
}

void DialogTrend::on_btnPause_toggled(bool)
{
    updateTimer();
    // Resuming redraws at once instead of waiting for the next tick.
    if (!paused())
        redraw();
}

void DialogTrend::on_cmbSpan_currentIndexChanged(int)
{
    // Skips the redraw while m_redrawTimer is not yet set.
    if (m_redrawTimer)
        redraw();
}

void DialogTrend::on_lstChannels_itemChanged(QListWidgetItem *item)
{
    // The row equals the channel, because buildLines adds one row per channel in order; value()
    // yields nullptr past the last line.
    const int ch = ui->lstChannels->row(item);
    for (Plot &plot : m_plots) {
        if (QLineSeries *line = plot.lines.value(ch))
            line->setVisible(item->checkState() == Qt::Checked);
    }
    redraw();
}

void DialogTrend::showSource()
{
    if (m_showingFile) {
        ui->lblSource->setText(tr("File %1").arg(QFileInfo(m_fileName).fileName()));
    } else if (m_serialNumber >= 0) {
        ui->lblSource->setText(tr("Live: module sn. %1").arg(m_serialNumber));
    } else {
        ui->lblSource->setText(tr("Live: no module"));
    }
    // The module choice and the live button apply only to a file, and pause and span only to live
    // data.
    ui->cmbModule->setVisible(m_showingFile);
    ui->btnLive->setEnabled(m_showingFile);
    ui->btnPause->setEnabled(!m_showingFile);
    ui->cmbSpan->setEnabled(!m_showingFile);
}

// Redrawn once a second while shown, live and not paused.
void DialogTrend::updateTimer()
{
    if (isVisible() && !m_showingFile && !paused())
        m_redrawTimer->start();
    else
        m_redrawTimer->stop();
}

void DialogTrend::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The timer starts only once the dialog is visible, and the redraw fills the charts without
    // waiting a tick.
    updateTimer();
    redraw();
}

void DialogTrend::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    // isVisible() is false by now, so updateTimer stops the timer; samples still collect in m_live
    // while the dialog is hidden.
    updateTimer();
}
