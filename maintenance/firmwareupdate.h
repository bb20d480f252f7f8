#ifndef FIRMWAREUPDATE_H
#define FIRMWAREUPDATE_H

#include "srecordfile.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

// The firmware update of one module through its special mode: the module is
// asked into special mode, prepared, and then every record of an S-record
// file goes through a handshake on the special control register (commands
// written here) and the special status register (codes the module reports).
// A write run writes the file, compares it with what was written and ends
// with post flash; a compare-only run compares the file with the flash.
//
// The procedure never touches the module itself: it is clocked by the module
// values the refresh reads (moduleControl, moduleStatus, specialStatus) and
// by its own one-second timer, and it acts by emitting setModuleControl,
// setSpecialControl and sendHexLine, which the window forwards to the module
// the run started on. One step of the handshake per module refresh.
class FirmwareUpdate : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Idle = 0,
        OpeningFile = 1,
        RequestingSpecialMode = 2,
        Preparing = 3,              // command 14 sent, refresh stopped, 5 s wait
        RequestingSpecialModeAgain = 4,
        StartingRun = 5,            // command 3 or 4 until echoed
        Writing = 6,
        StartingCompare = 7,        // command 5 until echoed
        ComparingOnly = 8,
        ComparingAfterWrite = 9,
        StartingPostFlash = 10,     // command 6 until echoed
        PostFlash = 11,             // until the module reports the new image burnt
        Failed = 12,
        ConfirmingRestart = 13      // command 7 sent, until the module answers outside special mode
    };
    Q_ENUM(State)

    enum class Mode { Compare, Write };

    // Special control commands.
    enum Command : quint32 {
        CommandStandby = 1,         // also: receive a line
        CommandStartWrite = 3,
        CommandCompareOnly = 4,
        CommandCompareWritten = 5,
        CommandPostFlash = 6,
        CommandEndSpecial = 7,
        CommandSync = 11,
        CommandLiveInsertion = 12,
        CommandFpgaUpdate = 13,
        CommandPrepare = 14
    };

    // Special status codes the handshake acts on; others cause no action.
    enum SpecialStatus : quint32 {
        StatusWaitingForLine = 0x81,
        StatusReady = 0x84,
        StatusChecksumError = 0x92,
        StatusCompareError = 0x96,
        StatusFlashing = 0x88       // post flash: the new image is being burnt
    };

    static constexpr quint32 ControlSpecialAndStop = 0x0005;    // special mode request and Stop request
    static constexpr quint32 StatusSpecialMode = 0x0040;
    static constexpr int PrepareSeconds = 5;
    static constexpr int PostFlashSeconds = 20;     // what post flash usually takes (the progress shown)
    // Post flash is given up as not confirmed when the module has not
    // reported its end this long after it began.
    static constexpr int PostFlashTimeoutSeconds = 120;
    static constexpr int AcknowledgePolls = 50;     // polls of "waiting for a line" before a line is sent again
    static constexpr int MaximumChecksumErrors = 2; // errors in a row on one line that are retried
    // A run gives up when the module leaves its handshake without an answer
    // this long: no special status while one is due, or no special mode
    // while it is requested. The refresh reads the module every 2.2 s.
    static constexpr int AnswerTimeoutSeconds = 30;

    explicit FirmwareUpdate(QObject *parent = nullptr);

    State state() const { return m_state; }
    bool running() const { return m_state != State::Idle && m_state != State::Failed; }
    Mode mode() const { return m_mode; }
    void setMode(Mode mode) { m_mode = mode; }
    int deviceClass() const { return m_deviceClass; }
    void setDeviceClass(int deviceClass) { m_deviceClass = deviceClass; }
    // The characters the module's record window holds (0: not known).
    void setRecordWindow(int characters) { m_recordWindow = characters; }
    int linesSentAgain() const { return m_linesSentAgain; }
    // The length of a "second" of the procedure's timer; 1000 ms unless a
    // test makes the waits shorter.
    void setTickInterval(int milliseconds) { m_timer.setInterval(milliseconds); }

    // Reads the file and starts a run on the current module; false (with a
    // warning) when the file cannot be opened or the module could not take it.
    bool start(const QString &fileName);
    // Ends a running run with this warning (state 12); nothing more is sent.
    void abort(const QString &reason);

    // The special-mode request of the "Set Special" button: the module's
    // control word with the special mode and Stop requests. Nothing is
    // written while the control word has not been read (false).
    bool requestSpecialMode();
    // The current module is another one: a running run ends with this
    // warning, and the control word read from the previous module is forgotten.
    void moduleChanged(const QString &reason);

    // Inputs from the refresh.
    void moduleControl(quint32 control);
    void moduleStatus(quint32 status);
    void specialStatus(quint32 control, quint32 status);

signals:
    // Requests to the module.
    void setModuleControl(quint32 control);
    void setSpecialControl(quint32 command);
    void sendHexLine(QByteArray line);

    // What the operator sees.
    void stateChanged(FirmwareUpdate::State state);
    void fileControlsEnabled(bool enabled);
    void progressRange(int maximum);
    void progressValue(int value);
    void addressText(const QString &text);
    void infoText(const QString &text);
    void timeLeftText(const QString &text);
    void information(const QString &text);
    void warning(const QString &text);

private:
    void tick();
    void setState(State state);
    void finish(State state);
    void handshake(quint32 control, quint32 status);
    bool takeLine();
    void sendLine();
    void showAddress();
    void showTimeLeft();
    bool atEnd() const { return m_nextRecord >= m_file.records().size(); }
    void postMessages();
    void endOfPass();
    bool waitsForAnswer() const;
    bool waitsForSpecialMode() const;
    static bool isNamedStatus(quint32 status);
    // A run that goes wrong on a module that still answers: special mode is
    // ended, so the module does not stay in it (and in Stop) after the run,
    // and the warning says so.
    void failAndEndSpecialMode(const QString &reason);

    State m_state = State::Idle;
    Mode m_mode = Mode::Write;
    quint16 m_moduleControl = 0;
    bool m_controlKnown = false;
    quint16 m_moduleStatus = 0;
    int m_deviceClass = 0;
    int m_recordWindow = 0;
    QTimer m_timer;

    SRecordFile m_file;
    bool m_fileOpen = false;
    int m_nextRecord = 0;
    int m_prepareTicks = 0;
    int m_postFlashTicks = 0;
    int m_linesSentAgain = 0;

    // Transfer bookkeeping, set afresh at the start of every run.
    QByteArray m_currentLine;
    qint64 m_currentPosition = 0;
    int m_ackWaitCount = 0;
    int m_checksumErrorCount = 0;
    bool m_resendPending = false;
    bool m_nextLineDue = true;
    bool m_lineIsNew = false;
    bool m_prepareBegun = false;
    int m_silentTicks = 0;          // ticks without the answer the state waits for
    quint32 m_unknownStatus = 0;    // the last special status the handshake does not know

    // Time left: lines sent in the current pass and when it began.
    QElapsedTimer m_passClock;
    int m_passLines = 0;

    // Messages are shown after the handler that raised them has finished,
    // so that a message box's own event loop never meets a half-done step.
    QList<QPair<bool, QString>> m_messages;
};

#endif // FIRMWAREUPDATE_H
