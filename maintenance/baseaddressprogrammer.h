#ifndef BASEADDRESSPROGRAMMER_H
#define BASEADDRESSPROGRAMMER_H

#include "modulebits.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class BaseModule;
class Session;

// Gives a module a new VME base address: the address goes into the module's
// EEPROM, is read back, and is taken into use at the module's next restart,
// which the programmer can cause at once through the module's special mode.
//
// The candidates are the base addresses the module's decoder can take (a
// multiple of its window) whose window overlaps no other module's. The
// programmer waits with short waits that keep the event loop running and
// reaches the module through the session; when the module goes away or
// another module becomes current meanwhile, it stops.
class BaseAddressProgrammer : public QObject
{
    Q_OBJECT

public:
    // A module of the crate: where it answers and how wide its window is.
    struct Occupant
    {
        quint32 baseAddress = 0;
        quint32 windowSize = 0;
    };

    enum class Restart {
        Restarted,          // the module restarted and answers at the new address
        NoSpecialMode,      // special mode not reached: the module still answers at its old address
        NotBack,            // the module restarted but does not answer at the new address
        ModuleLost
    };

    struct Hooks
    {
        std::function<void(int milliseconds)> wait;     // returns after the time, events processed
    };

    static constexpr quint32 ControlSpecialRequest = quint32(ModuleControlBit::SpecialRequest);
    static constexpr quint32 ControlStopRequest = quint32(ModuleControlBit::StopRequest);
    static constexpr quint32 StatusSpecialMode = quint32(ModuleStatusBit::SpecialMode);
    static constexpr quint32 RestartCommand = 9;
    static constexpr quint16 NotVerified = 0xFFFF;

    static constexpr int VerifyReads = 10;
    static constexpr int VerifyWait = 50;       // ms
    static constexpr int SpecialModeTries = 20;
    static constexpr int SpecialModeWait = 50;  // ms
    static constexpr int RestartWait = 5000;    // ms the module has to answer again
    static constexpr int RestartPoll = 100;     // ms

    // The A16 window a module takes: 2 KiB for the 32-bit modules (24
    // channels), 1 KiB for the others. No bus access.
    static quint32 windowSize(const BaseModule &module);
    // The base addresses a module with this window can move to, ascending:
    // multiples of the window below 0x10000 whose window overlaps none of
    // the others.
    static QList<quint16> candidates(quint32 windowSize, const QList<Occupant> &others);
    // The windows the other modules of the session take: where each answers
    // now and, when its EEPROM holds another address for its next restart
    // (not restarted yet, or the operator chose to restart it later), that
    // address too.
    static QList<Occupant> occupants(Session *session, const BaseModule *module);

    BaseAddressProgrammer(Session *session, BaseModule *module, const Hooks &hooks, QObject *parent = nullptr);

    // Writes the address into the EEPROM and reads it back as the module
    // confirms it: the address, or NotVerified.
    quint16 program(quint16 address);
    // Restarts the module through its special mode and makes the module
    // object answer at the new address. Without special mode nothing is
    // restarted and the module's control word is given back.
    Restart restart(quint16 address);

private:
    bool pause(int milliseconds);
    bool stillThere() const;

    Session *m_session;
    QPointer<BaseModule> m_module;
    Hooks m_hooks;
};

#endif // BASEADDRESSPROGRAMMER_H
