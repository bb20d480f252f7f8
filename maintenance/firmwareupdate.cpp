/*
 * Runs a module firmware update as a state machine clocked by the refresh and a one-second timer.
 * start reads the whole S-record file, resets the transfer bookkeeping and waits for special mode.
 * moduleStatus moves from the special-mode request to preparing or starting a run, and watches for
 * the module leaving special mode after post flash. specialStatus writes commands until the module
 * echoes them, and in the transfer states hands each status to handshake, which feeds records
 * through takeLine and sendLine and steps from pass to pass in endOfPass. Warnings and information
 * are queued in m_messages and emitted by postMessages at the end of each handler; finish is the
 * only way to a terminal state.
 */
#include "firmwareupdate.h"

#include "maintenancelogging.h"

#include <QDebug>

namespace {

// Uses the two coarsest units and drops the rest, e.g. 3725 gives "1 h 2 min" (3725 / 3600 = 1,
// 125 / 60 = 2) and 125 gives "2 min 5 s".
QString duration(qint64 seconds)
{
    if (seconds >= 3600)
        return FirmwareUpdate::tr("%1 h %2 min").arg(seconds / 3600).arg((seconds % 3600) / 60);
    if (seconds >= 60)
        return FirmwareUpdate::tr("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    return FirmwareUpdate::tr("%1 s").arg(seconds);
}

// Lines sent in a pass before the time left is estimated from them.
constexpr int EstimateAfterLines = 3;

} // namespace

FirmwareUpdate::FirmwareUpdate(QObject *parent)
    : QObject(parent)
{
    // One tick is one second for PrepareSeconds, PostFlashSeconds and the timeouts, unless
    // setTickInterval changes it.
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &FirmwareUpdate::tick);
}

bool FirmwareUpdate::start(const QString &fileName)
{
    // A second start while a run is going is refused with no message.
    if (running())
        return false;
    setState(State::OpeningFile);
    // Device class 29 takes four characters per word, every other class two; read pads each record
    // to whole words before comparing it with the window.
    const int wordSize = m_deviceClass == 29 ? 4 : 2;
    // On a read failure the state goes back to Idle, not Failed, and the error code picks the one
    // warning that is posted.
    if (!m_file.read(fileName, m_recordWindow, wordSize)) {
        setState(State::Idle);
        switch (m_file.error()) {
        case SRecordFile::Error::CannotOpen:
            m_messages.append({ true, tr("Can not open HEX file %1!").arg(fileName) });
            break;
        case SRecordFile::Error::NotARecord:
            m_messages.append({ true, tr("Line %1 of HEX file %2 is not a Motorola S-record. Nothing was sent.")
                                       .arg(m_file.errorLine()).arg(fileName) });
            break;
        case SRecordFile::Error::TooLong:
            m_messages.append({ true, tr("The record in line %1 of HEX file %2 is %3 characters long; the module "
                                         "takes at most %4. Nothing was sent.")
                                       .arg(m_file.errorLine()).arg(fileName).arg(m_file.errorLength())
                                       .arg(m_recordWindow) });
            break;
        case SRecordFile::Error::NotAFile:
            m_messages.append({ true, tr("HEX file %1 is not a regular file. Nothing was sent.").arg(fileName) });
            break;
        case SRecordFile::Error::TooLarge:
            // The size is shown in megabytes with one decimal, e.g. 20971520 bytes gives "20.0".
            m_messages.append({ true, tr("HEX file %1 is %2 MB large, far more than the firmware of a module "
                                         "(at most %3 MB). Nothing was sent.")
                                       .arg(fileName).arg(double(m_file.size()) / 1048576.0, 0, 'f', 1)
                                       .arg(SRecordFile::MaximumSize / 1048576) });
            break;
        case SRecordFile::Error::NoData:
            m_messages.append({ true, tr("HEX file %1 holds no data records: it would erase the module's firmware "
                                         "and write nothing. Nothing was sent.").arg(fileName) });
            break;
        case SRecordFile::Error::None:
            break;
        }
        postMessages();
        return false;
    }

    // Nothing of an earlier run is carried into this one.
    m_fileOpen = true;
    m_nextRecord = 0;
    m_currentLine.clear();
    m_currentPosition = 0;
    m_ackWaitCount = 0;
    m_checksumErrorCount = 0;
    m_resendPending = false;
    // With a line due, the first "waiting for a line" or "ready" of the pass takes the first
    // record.
    m_nextLineDue = true;
    m_lineIsNew = false;
    m_prepareBegun = false;
    m_prepareTicks = 0;
    m_postFlashTicks = 0;
    m_passLines = 0;
    m_unknownStatus = 0;

    // Nothing is written here; the special-mode request goes out on the next moduleStatus once the
    // control word is known, and the timer bounds the wait by AnswerTimeoutSeconds.
    setState(State::RequestingSpecialMode);
    emit fileControlsEnabled(false);
    emit timeLeftText(QString());
    m_timer.start();
    return true;
}

void FirmwareUpdate::abort(const QString &reason)
{
    if (!running())
        return;
    // finish comes first, so the run no longer counts as running and the timer is stopped when the
    // warning is shown.
    finish(State::Failed);
    m_messages.append({ true, reason });
    postMessages();
}

void FirmwareUpdate::moduleChanged(const QString &reason)
{
    // The old module's control word is forgotten first, so no later request is built from it.
    m_controlKnown = false;
    abort(reason);
}

bool FirmwareUpdate::requestSpecialMode()
{
    if (!m_controlKnown)
        return false;
    // The OR keeps the module's other control bits as they were read.
    m_moduleControl |= ControlSpecialAndStop;
    emit setModuleControl(m_moduleControl);
    return true;
}

void FirmwareUpdate::setState(State state)
{
    // Reset on every call, even when the state stays, so each step of the run restarts the answer
    // timeout.
    m_silentTicks = 0;
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}

// A terminal outcome: the file is closed and the file controls come back.
void FirmwareUpdate::finish(State state)
{
    m_fileOpen = false;
    m_timer.stop();
    setState(state);
    emit fileControlsEnabled(true);
    emit timeLeftText(QString());
}

void FirmwareUpdate::postMessages()
{
    // Copied and cleared before emitting, so a slot that re-enters a handler (e.g. from a message
    // box's event loop) finds an empty queue and its own messages are not lost.
    const QList<QPair<bool, QString>> messages = m_messages;
    m_messages.clear();
    for (const auto &message : messages) {
        if (message.first)
            emit warning(message.second);
        else
            emit information(message.second);
    }
}

// ---- inputs from the refresh ------------------------------------------------

void FirmwareUpdate::moduleControl(quint32 control)
{
    // Only the low 16 bits are kept; requests are this word with bits set or cleared.
    m_moduleControl = quint16(control);
    m_controlKnown = true;
}

void FirmwareUpdate::moduleStatus(quint32 status)
{
    m_moduleStatus = quint16(status);
    const bool special = status & StatusSpecialMode;
    switch (m_state) {
    case State::RequestingSpecialMode:
    case State::RequestingSpecialModeAgain:
        // The request is the module's own control word with two bits more;
        // until that word has been read, nothing is written.
        if (m_controlKnown) {
            // Written again on every status read while waiting, so the request is repeated until
            // the module takes it.
            m_moduleControl |= ControlSpecialAndStop;
            emit setModuleControl(m_moduleControl);
        }
        // The first entry into special mode leads to the prepare wait; the entry after it starts
        // the run.
        if (special)
            setState(m_state == State::RequestingSpecialMode ? State::Preparing : State::StartingRun);
        break;
    case State::PostFlash:
        // Out of special mode before it reported the end of post flash: the
        // module restarted (power cycle, pulled) and may hold either image.
        if (!special) {
            finish(State::Failed);
            m_messages.append({ true, tr("The module left special mode during post flash without reporting "
                                         "that the new firmware was burnt (it restarted). The update is not "
                                         "confirmed: compare the module's firmware with the file before using it.") });
        }
        break;
    case State::ConfirmingRestart:
        if (!special) {
            finish(State::Idle);
            m_messages.append({ false, tr("Firmware update done: the module confirmed post flash and answers "
                                          "again outside special mode.") });
        }
        break;
    default:
        break;
    }
    postMessages();
}

void FirmwareUpdate::specialStatus(quint32 control, quint32 status)
{
    // Set when this call matched the echo of the command its state was waiting for.
    bool echoed = false;
    switch (m_state) {
    case State::Preparing:
        // The window stops the refresh on command 14; the timer counts the wait.
        if (!m_prepareBegun) {
            // m_prepareBegun makes command 14 go out once per run; from here tick counts the
            // seconds.
            m_prepareBegun = true;
            emit setSpecialControl(CommandPrepare);
            m_prepareTicks = 0;
            emit progressRange(PrepareSeconds);
            emit progressValue(0);
            emit addressText(tr("Waiting..."));
        }
        break;
    case State::StartingRun: {
        // Written on every refresh until the control register reads the same command back.
        const quint32 command = m_mode == Mode::Write ? CommandStartWrite : CommandCompareOnly;
        emit setSpecialControl(command);
        if (control == command) {
            // The progress range is the file size in bytes, clamped to fit the int signal;
            // takeLine reports each record's end position against it.
            emit progressRange(int(qMin<qint64>(m_file.size(), INT_MAX)));
            emit progressValue(0);
            setState(m_mode == Mode::Write ? State::Writing : State::ComparingOnly);
            m_passClock.start();
            m_passLines = 0;
            echoed = true;
        }
        break;
    }
    case State::StartingCompare:
        // The range set for the write pass is kept; only the value starts again from 0.
        emit setSpecialControl(CommandCompareWritten);
        if (control == CommandCompareWritten) {
            setState(State::ComparingAfterWrite);
            emit progressValue(0);
            m_passClock.start();
            m_passLines = 0;
            echoed = true;
        }
        break;
    case State::StartingPostFlash:
        // Command 6 is only written while the module has not echoed it yet.
        if (control == CommandPostFlash) {
            setState(State::PostFlash);
            m_postFlashTicks = 0;
            emit progressRange(PostFlashSeconds);
            emit progressValue(0);
            emit addressText(tr("PostFlash"));
            emit timeLeftText(QString());
            echoed = true;
        } else {
            emit setSpecialControl(CommandPostFlash);
        }
        break;
    case State::PostFlash:
        // The module reports ready with the command still at post flash once
        // the new image is burnt; while it burns it reports flashing.
        if (control == CommandPostFlash && status == StatusReady) {
            emit progressValue(PostFlashSeconds);
            setState(State::ConfirmingRestart);
            emit setSpecialControl(CommandEndSpecial);
            echoed = true;
        }
        break;
    case State::Writing:
    case State::ComparingOnly:
    case State::ComparingAfterWrite:
        // A status the handshake does not know is no answer: held long
        // enough, it ends the run like silence does.
        if (isNamedStatus(status)) {
            m_silentTicks = 0;
            m_unknownStatus = 0;
        } else {
            m_unknownStatus = status;
        }
        handshake(control, status);
        break;
    default:
        break;
    }
    // In the other answer-waiting states, the starting ones, any special status counts as an
    // answer.
    if (waitsForAnswer() && !(m_state == State::Writing || m_state == State::ComparingOnly
                              || m_state == State::ComparingAfterWrite))
        m_silentTicks = 0;

    // The echo of "end special" ends special mode and Stop.
    if (!echoed && control == CommandEndSpecial && m_controlKnown) {
        m_moduleControl &= quint16(~ControlSpecialAndStop);
        emit setModuleControl(m_moduleControl);
    }
    postMessages();
}

// ---- the line handshake -----------------------------------------------------

void FirmwareUpdate::handshake(quint32 control, quint32 status)
{
    switch (status) {
    // Ready ends the count of "waiting for a line" polls.
    case StatusReady:
        m_ackWaitCount = 0;
        if (atEnd()) {
            endOfPass();
        } else if (m_deviceClass == 20) {
            // These modules stay ready after command 1 and take the line once it is echoed.
            emit setSpecialControl(CommandStandby);
            if (control == CommandStandby && takeLine())
                sendLine();
        } else if (!m_nextLineDue) {
            emit setSpecialControl(CommandStandby);
        }
        m_nextLineDue = true;
        break;
    case StatusWaitingForLine:
        // After more than 50 polls in a row without Ready, the current line is marked to go out
        // again and the count starts over.
        if (++m_ackWaitCount > AcknowledgePolls) {
            emit setSpecialControl(CommandStandby);
            qCDebug(lcMaintenance) << "Acknowledge timeout, resuming hex line";
            m_ackWaitCount = 0;
            m_resendPending = true;
        }
        if (m_nextLineDue) {
            // A module that waits for a line when none is left is ready for the end of the pass.
            if (atEnd() && !m_resendPending)
                endOfPass();
            else if (takeLine())
                sendLine();
        } else if (m_resendPending && !m_currentLine.isEmpty()) {
            // A resend keeps the line's checksum error count.
            m_lineIsNew = false;
            sendLine();
        }
        break;
    case StatusChecksumError:
        // The count is per line, so the third error on one line gives up (more than
        // MaximumChecksumErrors = 2); m_linesSentAgain is the total shown.
        ++m_checksumErrorCount;
        ++m_linesSentAgain;
        emit infoText(tr("%1 HEX Lines sent again.").arg(m_linesSentAgain));
        // The next "waiting for a line" sends the same line again, through takeLine or the resend
        // branch.
        m_resendPending = true;
        emit setSpecialControl(CommandStandby);
        if (m_checksumErrorCount > MaximumChecksumErrors)
            failAndEndSpecialMode(tr("%1 Checksum Errors while transmitting HEX File. Giving Up!")
                                          .arg(m_checksumErrorCount));
        break;
    case StatusCompareError:
        emit setSpecialControl(CommandStandby);
        failAndEndSpecialMode(tr("Compare Error: Programs in Controller and HEX fileare not identical!"));
        break;
    default:
        break;
    }
}

void FirmwareUpdate::endOfPass()
{
    emit setSpecialControl(CommandStandby);
    switch (m_state) {
    case State::Writing:
        // The compare pass goes through the same records from the first.
        m_nextRecord = 0;
        setState(State::StartingCompare);
        break;
    case State::ComparingAfterWrite:
        // The records stay loaded; only the file is marked closed before post flash.
        m_fileOpen = false;
        setState(State::StartingPostFlash);
        break;
    case State::ComparingOnly:
        finish(State::Idle);
        // Queued after finish, so it is shown by the caller's postMessages once the state is Idle.
        m_messages.append({ false, tr("HEX file compare complete!") });
        break;
    default:
        break;
    }
    // The next pass starts with a line due and nothing to resend.
    m_nextLineDue = true;
    m_resendPending = false;
    m_currentLine.clear();
}

// The next record, unless the current one is to be sent again. False when none is left.
bool FirmwareUpdate::takeLine()
{
    // A resend returns the current line without advancing, counting or updating the display.
    if (m_resendPending && !m_currentLine.isEmpty()) {
        m_lineIsNew = false;
        return true;
    }
    if (atEnd())
        return false;
    // m_nextRecord moves on before the line is sent, so atEnd is true as soon as the last record
    // is taken.
    const SRecordFile::Record &record = m_file.records().at(m_nextRecord++);
    m_currentLine = record.text;
    m_currentPosition = record.endPosition;
    m_lineIsNew = true;
    // Only new lines count toward the time estimate.
    ++m_passLines;
    showAddress();
    emit progressValue(int(qMin<qint64>(m_currentPosition, INT_MAX)));
    showTimeLeft();
    return true;
}

void FirmwareUpdate::sendLine()
{
    // Errors are counted per line: a line that keeps failing is given up.
    if (m_lineIsNew)
        m_checksumErrorCount = 0;
    // Cleared here, so only a new error or acknowledge timeout marks the line again.
    m_resendPending = false;
    m_nextLineDue = false;
    emit sendHexLine(m_currentLine);
}

void FirmwareUpdate::showAddress()
{
    const QByteArray &line = m_currentLine;
    const QString prefix = m_state == State::Writing ? tr("Burning: ") : tr("Comparing: ");
    // Example for a type-2 record with address 0E1234: page 0E1234 >> 14 = 38, offset 8000 + 1234
    // = 9234, shown "38:9234"; an address below 0E0000 such as 012345 gives "00:2345".
    if (m_deviceClass == 20) {
        quint32 page = 0;
        quint32 offset = 0;
        bool ok = false;
        if (line.size() >= 10 && line.at(1) == '2') {
            // 24-bit addresses: above 0E0000 the flash is seen in 16-kilobyte pages through a window at 8000.
            const quint32 address = line.mid(4, 6).toUInt(&ok, 16);
            if (ok && address < 0x0E0000) {
                offset = address & 0xFFFF;
            } else if (ok) {
                page = address >> 14;
                offset = 0x8000 + (address & 0x3FFF);
            }
        } else {
            // Any other record gives page 0 and the four characters from index 6 as offset, or 0
            // if they are not hexadecimal.
            offset = line.mid(6, 4).toUInt(&ok, 16);
            if (!ok)
                offset = 0;
        }
        emit addressText(prefix + QString::asprintf("%02X:%04X", page, offset));
        return;
    }
    // The six characters after the count are split after two, e.g. "S2081234AB..." shows
    // "12:34AB".
    const QString digits = QString::fromLatin1(line.mid(4, 6));
    emit addressText(prefix + digits.left(2) + QLatin1Char(':') + digits.mid(2));
}

void FirmwareUpdate::showTimeLeft()
{
    // No estimate before three new lines of this pass or before the pass clock has started.
    if (m_passLines < EstimateAfterLines || !m_passClock.isValid())
        return;
    // Example: 10 s for 5 lines is 2 s per line; while writing 100 records with 5 taken, 95 + 100
    // lines are left, 390 s + 20 s of post flash gives "6 min 50 s".
    const double perLine = double(m_passClock.elapsed()) / 1000.0 / m_passLines;
    const int total = int(m_file.records().size());
    int linesLeft = total - m_nextRecord;
    double seconds = 0;
    if (m_state == State::Writing) {
        linesLeft += total;     // the compare pass follows
        seconds += PostFlashSeconds;
    } else if (m_state == State::ComparingAfterWrite) {
        seconds += PostFlashSeconds;
    }
    seconds += perLine * linesLeft;
    emit timeLeftText(tr("About %1 left").arg(duration(qint64(seconds + 0.5))));
}

// ---- the one-second timer ---------------------------------------------------

bool FirmwareUpdate::waitsForAnswer() const
{
    // The states that expect a special status on every refresh; tick counts their silent ticks
    // against AnswerTimeoutSeconds.
    switch (m_state) {
    case State::StartingRun:
    case State::Writing:
    case State::StartingCompare:
    case State::ComparingOnly:
    case State::ComparingAfterWrite:
    case State::StartingPostFlash:
        return true;
    default:
        return false;
    }
}

bool FirmwareUpdate::isNamedStatus(quint32 status)
{
    // StatusFlashing is not among these, so in a transfer state it counts as unknown.
    return status == StatusWaitingForLine || status == StatusReady || status == StatusChecksumError
            || status == StatusCompareError;
}

void FirmwareUpdate::failAndEndSpecialMode(const QString &reason)
{
    // Sent while the run still holds the module, before it ends.
    emit setSpecialControl(CommandEndSpecial);
    // The control bits are only cleared when the control word has been read; command 7 goes out
    // either way.
    if (m_controlKnown) {
        m_moduleControl &= quint16(~ControlSpecialAndStop);
        emit setModuleControl(m_moduleControl);
    }
    finish(State::Failed);
    m_messages.append({ true, reason + QLatin1String("\n\n") + tr("Special mode was ended.") });
}

bool FirmwareUpdate::waitsForSpecialMode() const
{
    return m_state == State::RequestingSpecialMode || m_state == State::RequestingSpecialModeAgain;
}

void FirmwareUpdate::tick()
{
    switch (m_state) {
    case State::Preparing:
        // The progress bar counts up to PrepareSeconds, then command 3 or 4 is written and special
        // mode is awaited again.
        ++m_prepareTicks;
        emit progressValue(m_prepareTicks);
        if (m_prepareTicks >= PrepareSeconds) {
            setState(State::RequestingSpecialModeAgain);
            // Commands 3 and 4 also restart the refresh.
            emit setSpecialControl(m_mode == Mode::Write ? CommandStartWrite : CommandCompareOnly);
        }
        break;
    case State::PostFlash:
        ++m_postFlashTicks;
        // The bar stops at PostFlashSeconds while the wait runs on up to PostFlashTimeoutSeconds.
        emit progressValue(qMin(m_postFlashTicks, PostFlashSeconds));
        if (m_postFlashTicks >= PostFlashTimeoutSeconds) {
            // Command 7 is safe while the image burns: the module carries
            // it out when it is done.
            failAndEndSpecialMode(tr("The module did not report the end of post flash within %1 s. The update "
                                     "is not confirmed: compare the module's firmware with the file before "
                                     "using it.").arg(PostFlashTimeoutSeconds));
        }
        break;
    case State::ConfirmingRestart:
        // Only moduleStatus with the special-mode bit clear ends this wait; specialStatus does not
        // reset the count here.
        if (++m_silentTicks >= AnswerTimeoutSeconds) {
            finish(State::Failed);
            m_messages.append({ true, tr("The module confirmed post flash but did not answer outside special mode "
                                         "within %1 s. The update is not confirmed.").arg(AnswerTimeoutSeconds) });
        }
        break;
    default:
        // The && keeps each branch from counting a tick unless its state applies, so a tick adds
        // one at most.
        if (waitsForSpecialMode() && ++m_silentTicks >= AnswerTimeoutSeconds) {
            // The request is withdrawn, so that the module does not go into
            // special mode later, when nobody waits for it.
            if (m_controlKnown) {
                m_moduleControl &= quint16(~ControlSpecialAndStop);
                emit setModuleControl(m_moduleControl);
            }
            finish(State::Failed);
            m_messages.append({ true, tr("The module did not enter special mode within %1 s (it takes it only in "
                                         "Stop, with every channel off). Giving up.").arg(AnswerTimeoutSeconds) });
        } else if (waitsForAnswer() && ++m_silentTicks >= AnswerTimeoutSeconds) {
            // A module still answering with an unknown code is told to end special mode; a silent
            // one is only given up. The code is shown in at least two hex digits, e.g. 5 gives
            // "05".
            if (m_unknownStatus != 0) {
                failAndEndSpecialMode(tr("The module reported special status 0x%1, which the update does not "
                                         "know, for %2 s. The update was stopped. Giving up.")
                                              .arg(m_unknownStatus, 2, 16, QLatin1Char('0'))
                                              .arg(AnswerTimeoutSeconds));
            } else {
                finish(State::Failed);
                m_messages.append({ true, tr("The module stopped answering: no special status for %1 s. The "
                                             "update was stopped. Giving up.").arg(AnswerTimeoutSeconds) });
            }
        }
        break;
    }
    // Messages queued by any branch above are shown once the tick's step is done.
    postMessages();
}
