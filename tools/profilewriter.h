#ifndef PROFILEWRITER_H
#define PROFILEWRITER_H

#include "moduleaccess.h"
#include "modulebits.h"
#include "moduleprofile.h"

#include <QObject>
#include <QPointer>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class BaseModule;

// Writes a profile into a module the careful way. Every value is first
// checked against the module's limits (nominal values within the hardware's,
// set values and bounds within the nominal values), so that a profile that
// can not be written leaves the module untouched. Then the module is put into
// Stop (nothing else is written until it is there), every channel's control
// word, nominal values, set values and bounds are read back until they
// match, and the module is told to store its set values permanently before
// it leaves Stop. A value that does not read back ends the write: the
// module's earlier values are written back (and read back), and it leaves
// Stop as it was before; only when that fails too does it stay in Stop.
//
// Only the profile's channels that the module has are written (the others
// keep their values).
//
// The writer polls with short waits that keep the event loop running. It
// holds the module through a QPointer: when the module object goes away
// meanwhile, the write ends without touching anything else.
//
// It calls the module directly, with the lock of the session's ModuleAccess
// held from start to end; it lets the lock go only while it waits or asks the
// operator. Another thread (a script) may make its own calls in those gaps,
// never in the middle of a step.
class ProfileWriter : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        Written,            // stored permanently, Stop left
        NotWritable,        // a value is outside the module's limits, or the module could not be read; nothing written
        StopNotReached,     // the Stop request taken back; nothing written
        NotVerified,        // a value did not read back; the earlier values are back and Stop was left
        NotRestored,        // ... and the earlier values did not read back either; module left in Stop
        NotSaved,           // the operator gave up storing the set values; module left in Stop
        ModuleLost          // the module object went away during a wait
    };

    // How the writer waits and talks to the operator.
    struct Hooks
    {
        std::function<void(int milliseconds)> wait;         // returns after the time, events processed
        std::function<void(const QString &text)> inform;    // a message with a single Ok
        std::function<bool(const QString &question)> askTryAgain;  // true for Yes
        // The session's door to the module; without one the writer only
        // serialises with itself.
        ModuleAccess *access = nullptr;
        // The profile file the values come from, named in the write journal.
        QString fileName;
    };

    // Module control and status bits the procedure uses.
    static constexpr quint32 ControlSpecialRequest = quint32(ModuleControlBit::SpecialRequest);
    static constexpr quint32 ControlStopRequest = quint32(ModuleControlBit::StopRequest);
    static constexpr quint32 ControlDoClear = quint32(ModuleControlBit::DoClear);
    static constexpr quint32 ControlSaveSetValues = quint32(ModuleControlBit::SaveSetValues);
    static constexpr quint32 StatusStop = quint32(ModuleStatusBit::Stopped);

    // Poll budgets: one poll is a 1 ms wait and one read.
    static constexpr int StopPolls = 2000;
    static constexpr int ReadBackPolls = 200;
    static constexpr int AcknowledgePolls = 500;
    static constexpr int CompletionPolls = 5000;

    ProfileWriter(BaseModule *module, const ModuleProfile &profile, const Hooks &hooks,
                  QObject *parent = nullptr);

    Outcome run();

    // Relative comparison of a value read back with the one written: floats
    // cross units and the bus in single precision.
    static bool sameValue(double written, double readBack);

    // The largest bound a channel takes, relative to its nominal value.
    static constexpr double BoundMaximumOfNominal = 1.01;
    // Below these a hardware nominal is no reading of the hardware (a 32-bit
    // module answers its group words there, tiny numbers as floats).
    static constexpr double MinimumHardwareVoltage = 1.0;     // V
    static constexpr double MinimumHardwareCurrent = 1e-9;    // A
    // Why the profile's first channels can not be written into a module
    // with these hardware nominal values (volts and amperes; a value that is
    // no plausible reading is not checked against); empty when they can.
    struct HardwareNominal
    {
        double voltage = 0;
        double current = 0;
    };
    static QStringList limitProblems(const ModuleProfile &profile, int channels,
                                     const QList<HardwareNominal> &hardware);

    // The module's side of DoSaveSetValues, once the request is written: the
    // request bit reads as set while the module stores, and clear once it is
    // done. pause() waits one poll and answers false when the module went
    // away; readControl() reads the control word, which *word follows, and
    // answers false when the read failed: that poll then read nothing (a
    // failed read's 0 is no "done", and no word to write back later).
    enum class SaveWait { Completed, NotAcknowledged, NotCompleted, ModuleLost };
    static SaveWait waitForSave(const std::function<bool()> &pause,
                                const std::function<bool(quint32 *control)> &readControl, quint32 *word);

signals:
    // One line of progress for the write log.
    void logLine(const QString &line);

private:
    enum class Step { Done, Refused, Lost };

    Outcome write();
    bool pause();
    Outcome fail(Outcome outcome, const QString &message);
    Outcome lost();
    // The unverified first pass: control words and nominal values of every
    // channel, then the module settings.
    void writeFirstPass(const ModuleProfile &profile);
    // The verified pass of one channel; *error says what did not read back.
    Step verifyChannel(const ModuleProfile &profile, int channel, QString *error);
    // Polls the module until matches() answers true, at most ReadBackPolls times.
    Step pollUntil(const char *debugFormat, int channel, const std::function<bool()> &matches);
    // Writes the values the module held before back; *error as above.
    Step restore(QString *error);
    Outcome failMidway(int channel, const QString &error);
    bool saveSetValues(quint32 *word, Outcome *outcome);

    QPointer<BaseModule> m_module;
    ModuleProfile m_profile;
    ModuleProfile m_before;     // what the module held, read before anything was written
    quint32 m_beforeControl = 0;
    int m_channels = 0;
    Hooks m_hooks;
    ModuleAccess m_ownAccess;
    ModuleAccess::Hold *m_hold = nullptr;   // while run() is under way
    double m_voltsPerUnit = 1.0;
    double m_amperesPerUnit = 1.0;
};

#endif // PROFILEWRITER_H
