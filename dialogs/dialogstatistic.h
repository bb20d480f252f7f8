#ifndef DIALOGSTATISTIC_H
#define DIALOGSTATISTIC_H

#include "measurementrecorder.h"

#include <QDialog>
#include <QHash>

#include <functional>

namespace Ui {
class DialogStatistic;
}

// Records measurements to a file: the operator chooses the file, all
// channels or one channel, and starts, stops or records one pass over all
// modules. Fed by the refresh's signals only; the recording goes on while
// the dialog is closed.
class DialogStatistic : public QDialog
{
    Q_OBJECT
    // The main window runs a pass over all modules while this is true.
    Q_PROPERTY(bool singleMeasurementPending READ singleMeasurementPending)
    // The main window keeps the module temperature coming while this is true.
    Q_PROPERTY(bool recording READ recording)

public:
    // How the dialog asks for a file name and warns; by default the toolkit's dialogs.
    using ChooseFile = std::function<QString(QWidget *parent, const QString &caption, const QString &dir,
                                             const QString &filter)>;
    using Warn = std::function<void(QWidget *parent, const QString &title, const QString &text)>;

    explicit DialogStatistic(QWidget *parent = nullptr);
    ~DialogStatistic() override;

    void setPrompts(ChooseFile chooseFile, Warn warn);

    // The channel count of the current module: the largest single channel
    // that can be chosen, and the least the header of a recording covers.
    void setChannelNumber(int n);
    // The channel count of every module of the crate, by serial number.
    void setModuleChannels(const QHash<int, int> &channelsBySerial);

    bool singleMeasurementPending() const { return m_recorder.oncePending(); }
    bool recording() const { return m_recorder.isRecording(); }
    const MeasurementRecorder &recorder() const { return m_recorder; }

public slots:
    void updateChannelVoltageMeasure(int serialNumber, int channel, QString value);
    void updateChannelCurrentMeasure(int serialNumber, int channel, QString value);
    void updateAllModulesStarted();
    void updateAllModulesCompleted();
    void updateModuleTemperature(int serialNumber, int index, float temperature);

private slots:
    void on_btnSelectFile_clicked();
    void on_btnStart_clicked();
    void on_btnStop_clicked();
    void on_chkAllChannels_clicked();
    void on_chkSingleChannel_clicked();
    void on_txtFilename_textChanged(const QString &text);
    void on_pushButtonOnce_clicked();

private:
    void configureRecorder();
    void showState();
    void showFailure(const QString &message);

    Ui::DialogStatistic *ui;
    MeasurementRecorder m_recorder;
    ChooseFile m_chooseFile;
    Warn m_warn;
};

#endif // DIALOGSTATISTIC_H
