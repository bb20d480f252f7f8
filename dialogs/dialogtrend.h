#ifndef DIALOGTREND_H
#define DIALOGTREND_H

#include "trendbuffer.h"

#include <QDialog>
#include <QList>
#include <QLocale>

#include <functional>

class QChart;
class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QListWidgetItem;
class QTimer;
class QValueAxis;

namespace Ui {
class DialogTrend;
}

// Live trend plots of the measured voltage and current of the current
// module's channels, one line per channel, over the last minutes; or the
// plot of a recording file written by the measurement recording. Fed by the
// refresh's signals only. The charts are redrawn once a second, not at
// every refresh tick, so that the plot costs the refresh nearly nothing.
class DialogTrend : public QDialog
{
    Q_OBJECT

public:
    using ChooseFile = std::function<QString(QWidget *parent, const QString &caption, const QString &dir,
                                             const QString &filter)>;
    using Warn = std::function<void(QWidget *parent, const QString &title, const QString &text)>;

    static constexpr int RedrawInterval = 1000;   // ms
    static constexpr int MaxPointsPerLine = 600;

    explicit DialogTrend(QWidget *parent = nullptr);
    ~DialogTrend() override;

    void setPrompts(ChooseFile chooseFile, Warn warn);

    // The module plotted live; another module starts the plot afresh.
    void setModule(int serialNumber, int channels);
    int serialNumber() const { return m_serialNumber; }

    bool paused() const;
    bool showingFile() const { return m_showingFile; }
    qint64 spanMs() const;
    const TrendBuffer &liveBuffer() const { return m_live; }
    QLineSeries *series(int channel, TrendBuffer::Quantity quantity) const;
    QString axisTitle(TrendBuffer::Quantity quantity) const;

    // Plots a recording file; false (and a warning) when it cannot be read.
    bool openFile(const QString &fileName);

public slots:
    void updateChannelVoltageMeasure(int serialNumber, int channel, QString value);
    void updateChannelCurrentMeasure(int serialNumber, int channel, QString value);
    void updateChannelVoltage(int serialNumber, int channel, float voltage, QString unit);
    void updateChannelCurrent(int serialNumber, int channel, float current, QString unit);
    // Brings the charts up to date with the samples.
    void redraw();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private slots:
    void on_btnPause_toggled(bool checked);
    void on_btnLive_clicked();
    void on_btnOpenFile_clicked();
    void on_cmbSpan_currentIndexChanged(int index);
    void on_cmbModule_currentIndexChanged(int index);
    void on_lstChannels_itemChanged(QListWidgetItem *item);

private:
    struct Plot
    {
        QChart *chart = nullptr;
        QChartView *view = nullptr;
        QDateTimeAxis *timeAxis = nullptr;
        QValueAxis *valueAxis = nullptr;
        QList<QLineSeries *> lines;
    };

    void buildLines(int channels);
    void addSample(int serialNumber, int channel, TrendBuffer::Quantity quantity, const QString &text);
    void showUnit(TrendBuffer::Quantity quantity);
    void showSource();
    void updateTimer();

    Ui::DialogTrend *ui;
    ChooseFile m_chooseFile;
    Warn m_warn;
    QTimer *m_redrawTimer = nullptr;
    Plot m_plots[2];
    QLocale m_locale;

    int m_serialNumber = -1;
    int m_channels = 0;
    QString m_units[2];
    TrendBuffer m_live;

    bool m_showingFile = false;
    QString m_fileName;
    MeasurementFile::Content m_fileContent;
    TrendBuffer m_file;
};

#endif // DIALOGTREND_H
