#ifndef MEASUREMENTRECORDER_H
#define MEASUREMENTRECORDER_H

#include <QFile>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVector>

// Records the measured voltages and currents the refresh delivers into a
// measurement file (see MeasurementFile): continuously from start() to
// stop(), or once, for exactly one pass over all modules. It is fed only by
// the refresh's values and never reads a module.
//
// A record of a module is complete when the current of its last channel
// arrives. The channel count of the header is fixed at the start of a
// recording: the largest of the modules known then; a module with fewer
// channels leaves its missing fields empty, so every record of a recording
// has the length of its header.
class MeasurementRecorder : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxModules = 64;
    static constexpr int MaxChannels = 32;

    enum class Mode { AllChannels, SingleChannel };
    enum class State {
        Idle,
        OncePending,     // waiting for the next pass over all modules
        Recording,       // from start() until stop()
        RecordingOnce    // during the pass over all modules
    };

    explicit MeasurementRecorder(QObject *parent = nullptr);
    ~MeasurementRecorder() override;

    // What the next recording records; a running one keeps what it started with.
    void setFileName(const QString &fileName) { m_fileName = fileName; }
    QString fileName() const { return m_fileName; }
    void setMode(Mode mode) { m_mode = mode; }
    Mode mode() const { return m_mode; }
    void setChannel(int channel) { m_channel = channel; }
    // The channel count of the current module, and of every module by serial number.
    void setChannelCount(int channels) { m_channelCount = channels; }
    int channelCount() const { return m_channelCount; }
    void setModuleChannels(const QHash<int, int> &channelsBySerial) { m_moduleChannels = channelsBySerial; }

    // Opens the file for appending and writes the header; false (and
    // failed()) when the file does not open or a recording already runs.
    bool start();
    // Ends a recording, or withdraws a pending single measurement.
    void stop();
    // The next pass over all modules is recorded; refused while a recording runs.
    bool requestOnce();

    State state() const { return m_state; }
    bool isRecording() const { return m_state == State::Recording || m_state == State::RecordingOnce; }
    bool oncePending() const { return m_state == State::OncePending; }
    int linesWritten() const { return m_linesWritten; }
    // The channel count of the running (or last) recording's header.
    int headerChannels() const { return m_headerChannels; }

public slots:
    void updateChannelVoltageMeasure(int serialNumber, int channel, const QString &value);
    void updateChannelCurrentMeasure(int serialNumber, int channel, const QString &value);
    void updateModuleTemperature(int serialNumber, int index, float temperature);
    void updateAllModulesStarted();
    void updateAllModulesCompleted();

signals:
    void stateChanged(MeasurementRecorder::State state);
    void linesWrittenChanged(int lines);
    // The file could not be opened or written; nothing is being recorded.
    void failed(const QString &message);

private:
    struct ModuleData
    {
        int serialNumber = 0;
        bool temperatureKnown = false;
        float temperature = 0;
        QVector<QString> voltages = QVector<QString>(MaxChannels);
        QVector<QString> currents = QVector<QString>(MaxChannels);
    };

    bool begin(State state);
    void setState(State state);
    bool accepts(int channel) const;
    ModuleData *module(int serialNumber);
    int channelsOf(int serialNumber) const;
    void writeLine(const QString &line, bool record);
    bool writeText(const QString &text);

    QString m_fileName;
    Mode m_mode = Mode::AllChannels;
    int m_channel = 0;
    int m_channelCount = 0;
    QHash<int, int> m_moduleChannels;

    State m_state = State::Idle;
    QFile m_file;
    Mode m_recordMode = Mode::AllChannels;
    int m_recordChannel = 0;
    int m_headerChannels = 0;
    QHash<int, int> m_recordModuleChannels;
    int m_linesWritten = 0;
    QVector<ModuleData> m_modules;
};

#endif // MEASUREMENTRECORDER_H
