#ifndef FACTORYRESET_H
#define FACTORYRESET_H

#include "modulebits.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class BaseModule;
class Session;

// Returns a module in Stop to its factory settings and stores them
// permanently: every channel off, its nominal values those of the hardware
// read back until they match, set voltage and bounds 0, set current the
// nominal current; the module's masks, ramp speeds, filter, ADC rate and
// restart time to their defaults; then DoSaveSetValues until the module has
// stored them.
//
// The hardware nominal values are checked before anything is written: a
// module whose hardware does not report them (a value not finite, below 1 V
// or not above 0 A) keeps every setting. The procedure polls with short waits
// that keep the event loop running and reaches the module through the
// session; when the module goes away or another module becomes current
// meanwhile, it ends without touching anything else.
class FactoryReset : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        Done,                   // reset and stored permanently
        ImplausibleNominals,    // nothing written
        ControlWordRefused,     // a channel's control word did not read back 0
        VoltageNominalRefused,
        CurrentNominalRefused,
        StopNotReached,
        NotSaved,               // the module did not take or did not complete DoSaveSetValues
        ModuleLost
    };

    struct Hooks
    {
        std::function<void(int milliseconds)> wait;         // returns after the time, events processed
        std::function<void(const QString &text)> inform;    // a message with a single Ok
    };

    // Module control and status bits the procedure uses.
    static constexpr quint32 ControlStopRequest = quint32(ModuleControlBit::StopRequest);
    static constexpr quint32 ControlDoClear = quint32(ModuleControlBit::DoClear);
    static constexpr quint32 ControlSetAdjustment = quint32(ModuleControlBit::SetAdjustment);
    static constexpr quint32 ControlSaveSetValues = quint32(ModuleControlBit::SaveSetValues);
    static constexpr quint32 StatusStop = quint32(ModuleStatusBit::Stopped);

    // Poll budgets: one poll is a 1 ms wait and one read.
    static constexpr int ReadBackPolls = 200;
    static constexpr int StopPolls = 199;

    // The smallest hardware nominal voltage a module reports, volts.
    static constexpr double MinimumNominalVoltage = 1.0;

    FactoryReset(Session *session, BaseModule *module, const Hooks &hooks, QObject *parent = nullptr);

    Outcome run();
    // The message of the last failure (empty after success).
    QString failure() const { return m_failure; }

    // The value to write as a current in the module's display unit so that
    // the module, which scales it to amperes in single precision, stores no
    // more than the hardware value the display value was read from.
    static float currentNotAbove(float displayValue, bool scaled);

signals:
    // A channel's nominal values as they are now set, in the display units.
    void channelNominals(int channel, float voltage, const QString &voltageUnit, float current,
                         const QString &currentUnit);

private:
    struct Hardware
    {
        float voltage = 0;      // volts
        float current = 0;      // display unit
    };

    bool pause();
    bool stillThere() const;
    Outcome fail(Outcome outcome, const QString &message);
    Outcome lost();
    Outcome resetChannel(int channel, const Hardware &hardware);
    template<typename Read>
    bool pollUntil(Read read, int polls, int *remaining);

    Session *m_session;
    QPointer<BaseModule> m_module;
    Hooks m_hooks;
    QString m_failure;
    QString m_voltageUnit;
    QString m_currentUnit;
    double m_voltsPerUnit = 1.0;
    double m_amperesPerUnit = 1.0;
};

#endif // FACTORYRESET_H
