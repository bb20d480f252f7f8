/*
 * Buffers the voltage and current texts each module delivers per channel, and writes one line to
 * the measurement file once a module's record is complete. start() and a pending single
 * measurement both go through begin(). begin checks and opens the file, freezes the mode, the
 * selected channel and the channel counts, and writes the header. The update slots then fill
 * ModuleData and write through writeLine and writeText, where a failed write shrinks the file
 * back, returns to Idle through stop() and emits failed. A single measurement waits in OncePending
 * for the next pass over all modules and stops when that pass completes.
 */
#include "measurementrecorder.h"

#include "measurementfile.h"

#include <QDateTime>
#include <QFileInfo>

MeasurementRecorder::MeasurementRecorder(QObject *parent)
    : QObject(parent)
{
}

MeasurementRecorder::~MeasurementRecorder() = default;

void MeasurementRecorder::setState(State state)
{
    // Equal states emit nothing, so stop() while idle sends no stateChanged.
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

bool MeasurementRecorder::start()
{
    if (m_state != State::Idle)
        return false;
    return begin(State::Recording);
}

bool MeasurementRecorder::requestOnce()
{
    if (m_state != State::Idle)
        return false;
    setState(State::OncePending);
    return true;
}

void MeasurementRecorder::stop()
{
    if (m_file.isOpen())
        m_file.close();
    setState(State::Idle);
}

bool MeasurementRecorder::begin(State state)
{
    // Only a regular file: a pipe or a device blocks the window as soon as
    // its reader stops.
    const QFileInfo target(m_fileName);
    if (target.exists() && !target.isFile()) {
        setState(State::Idle);
        emit failed(tr("Can not record into '%1': it is not a regular file.").arg(m_fileName));
        return false;
    }
    // A file that ends in the middle of a line (cut off by another program)
    // gets a line end first, so that the header starts a line of its own.
    bool endsInLine = false;
    if (target.exists() && target.size() > 0) {
        QFile existing(m_fileName);
        // This is true only when the last byte could be read and is not a line feed; a file that
        // cannot be read counts as ending in a line.
        endsInLine = existing.open(QIODevice::ReadOnly) && existing.seek(existing.size() - 1)
                && existing.read(1) != "\n";
    }
    m_file.setFileName(m_fileName);
    if (m_fileName.isEmpty() || !m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        // Idle before anybody is told, so that nothing asks for another pass meanwhile.
        setState(State::Idle);
        emit failed(tr("Can not open file '%1' for writing!").arg(m_fileName));
        return false;
    }

    // The settings are copied here so that changing mode, channel or counts during a recording
    // cannot make its records differ from its header.
    m_recordMode = m_mode;
    m_recordChannel = m_channel;
    m_recordModuleChannels = m_moduleChannels;
    int channels = m_channelCount;
    for (int count : std::as_const(m_moduleChannels))
        channels = qMax(channels, count);
    // For example, a current module with 8 channels and known modules with 12 and 4 give a header
    // of 12 channels. Any count above MaxChannels is cut to 32.
    m_headerChannels = qBound(0, channels, int(MaxChannels));
    // Values buffered before the recording are dropped, so the first record holds only values
    // delivered during it.
    for (ModuleData &data : m_modules) {
        data.voltages.fill(QString());
        data.currents.fill(QString());
    }

    // The state is set before the first write. A failed write calls stop(), which leaves Idle in
    // place, and begin then returns false through isRecording().
    setState(state);
    if (endsInLine && !writeText(QStringLiteral("\n")))
        return false;
    writeLine(m_recordMode == Mode::SingleChannel ? MeasurementFile::singleChannelHeader()
                                                  : MeasurementFile::allChannelsHeader(m_headerChannels),
              false);
    return isRecording();
}

bool MeasurementRecorder::writeText(const QString &text)
{
    if (!m_file.isOpen())
        return false;
    const QByteArray bytes = text.toUtf8();
    // The size before the write is the length the file is cut back to on failure.
    const qint64 end = m_file.size();
    // Each line reaches the file as it is written: a recording that ends
    // abruptly keeps every record made until then. A line that does not fit
    // (a full disk) is taken back whole, so the file ends on a line end.
    if (m_file.write(bytes) != bytes.size() || !m_file.flush()) {
        const QString reason = m_file.errorString();
        m_file.close();
        QFile::resize(m_fileName, end);
        // The file is already closed, so stop() only switches to Idle before failed is emitted.
        stop();
        emit failed(tr("Can not write to file '%1': %2\nThe recording was stopped.").arg(m_fileName, reason));
        return false;
    }
    return true;
}

void MeasurementRecorder::writeLine(const QString &line, bool record)
{
    if (!writeText(line + QLatin1Char('\n')))
        return;
    // Only data records count; the header passes false.
    if (record) {
        ++m_linesWritten;
        emit linesWrittenChanged(m_linesWritten);
    }
}

bool MeasurementRecorder::accepts(int channel) const
{
    // The range check keeps the index within the MaxChannels slots of ModuleData.
    if (channel < 0 || channel >= MaxChannels)
        return false;
    // During a recording the frozen settings decide; otherwise the current ones do.
    const Mode mode = isRecording() ? m_recordMode : m_mode;
    const int selected = isRecording() ? m_recordChannel : m_channel;
    return mode == Mode::AllChannels || channel == selected;
}

MeasurementRecorder::ModuleData *MeasurementRecorder::module(int serialNumber)
{
    for (ModuleData &data : m_modules) {
        if (data.serialNumber == serialNumber)
            return &data;
    }
    // Once MaxModules distinct serial numbers are held, a new module gets no slot and its values
    // are ignored.
    if (m_modules.size() >= MaxModules)
        return nullptr;
    ModuleData data;
    data.serialNumber = serialNumber;
    m_modules.append(data);
    // The pointer stays valid only until the next append to m_modules; each caller uses it before
    // calling module() again.
    return &m_modules.last();
}

int MeasurementRecorder::channelsOf(int serialNumber) const
{
    // A module without a frozen count gets the header's, and a larger one is cut to it. With a
    // header of 12, a module of 16 gives 12 and one of 4 gives 4.
    const int channels = m_recordModuleChannels.value(serialNumber, m_headerChannels);
    return qBound(0, channels, m_headerChannels);
}

void MeasurementRecorder::updateModuleTemperature(int serialNumber, int index, float temperature)
{
    // Only the temperature at index 0 is kept per module.
    if (index != 0)
        return;
    if (ModuleData *data = module(serialNumber)) {
        data->temperature = temperature;
        data->temperatureKnown = true;
    }
}

void MeasurementRecorder::updateChannelVoltageMeasure(int serialNumber, int channel, const QString &value)
{
    if (!accepts(channel))
        return;
    ModuleData *data = module(serialNumber);
    if (!data)
        return;
    // A delivery begins at channel 0: nothing of the previous one is carried over.
    if (channel == 0 && (isRecording() ? m_recordMode : m_mode) == Mode::AllChannels) {
        data->voltages.fill(QString());
        data->currents.fill(QString());
    }
    data->voltages[channel] = value;
}

void MeasurementRecorder::updateChannelCurrentMeasure(int serialNumber, int channel, const QString &value)
{
    if (!accepts(channel))
        return;
    ModuleData *data = module(serialNumber);
    if (!data)
        return;
    data->currents[channel] = value;
    if (!isRecording())
        return;

    const QString temperature = MeasurementFile::temperatureField(data->temperatureKnown, data->temperature);
    const QString start = MeasurementFile::recordStart(QDateTime::currentDateTime(), serialNumber);
    // recordStart holds three fields, so the single-channel line has seven, as read expects. The
    // voltage is cleared so that a later current with no new voltage leaves that field empty.
    if (m_recordMode == Mode::SingleChannel) {
        const QString voltage = data->voltages.at(channel);
        data->voltages[channel].clear();
        writeLine(QStringLiteral("%1;%2;%3;%4;%5")
                          .arg(start)
                          .arg(channel)
                          .arg(MeasurementFile::valueField(voltage), MeasurementFile::valueField(value), temperature),
                  true);
        return;
    }

    const int channels = channelsOf(serialNumber);
    // A record is written when the current of the module's last channel arrives: with 4 channels,
    // the current of channel 3.
    if (channel != channels - 1)
        return;
    QString line = start;
    // Channels the module lacks become two empty fields. With a header of 2 and a module of 1
    // channel the line is date;time;serial;V0;I0;;;T, eight fields like its header.
    for (int ch = 0; ch < m_headerChannels; ++ch) {
        line += QLatin1Char(';');
        if (ch < channels)
            line += MeasurementFile::valueField(data->voltages.at(ch)) + QLatin1Char(';')
                    + MeasurementFile::valueField(data->currents.at(ch));
        else
            line += QLatin1Char(';');
    }
    line += QLatin1Char(';') + temperature;
    data->voltages.fill(QString());
    data->currents.fill(QString());
    writeLine(line, true);
}

void MeasurementRecorder::updateAllModulesStarted()
{
    // Beginning at the start of a pass makes the single measurement cover that whole pass.
    if (m_state == State::OncePending)
        begin(State::RecordingOnce);
}

void MeasurementRecorder::updateAllModulesCompleted()
{
    if (m_state == State::RecordingOnce)
        stop();
}
