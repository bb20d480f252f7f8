/*
 * Works out where a module can move in the A16 space and then moves it there. windowSize and
 * candidates are pure arithmetic with no bus access; occupants gathers the windows of the other
 * modules of the session, and its list is what candidates checks against. program writes the
 * address and polls its read-back. restart then takes the module into special mode together with
 * Stop, issues the restart command with the new base address, and polls until the module answers.
 * Every wait goes through the wait hook and is followed by a check that the module is still the
 * session's current one, ending the step when it is not.
 */
#include "baseaddressprogrammer.h"

#include "basemodule.h"
#include "session.h"
#include "maintenancelogging.h"

#include <QDebug>

namespace {

constexpr quint32 AddressSpace = 0x10000;   // A16
constexpr quint32 SmallWindow = 0x400;
constexpr quint32 WideWindow = 0x800;

} // namespace

quint32 BaseAddressProgrammer::windowSize(const BaseModule &module)
{
    return module.has(BaseModule::WideAddressWindow) ? WideWindow : SmallWindow;
}

// Example: window 0x400, one other at 0x0800 with window 0x800: 0x0000 and 0x0400 are free, 0x0800
// and 0x0C00 overlap it, and 0x1000 is free again.
QList<quint16> BaseAddressProgrammer::candidates(quint32 windowSize, const QList<Occupant> &others)
{
    QList<quint16> result;
    // A zero window would never advance the loop below, so it gives no candidates.
    if (windowSize == 0)
        return result;
    for (quint32 base = 0; base < AddressSpace; base += windowSize) {
        bool free = true;
        for (const Occupant &other : others) {
            // Half-open ranges: windows that only touch, such as [0x0400,0x0800) and
            // [0x0800,0x1000), do not overlap.
            if (base < other.baseAddress + other.windowSize && other.baseAddress < base + windowSize) {
                free = false;
                break;
            }
        }
        if (free)
            result.append(quint16(base));
    }
    return result;
}

QList<BaseAddressProgrammer::Occupant> BaseAddressProgrammer::occupants(Session *session, const BaseModule *module)
{
    QList<Occupant> others;
    for (BaseModule *other : session->modules()) {
        if (other == module)
            continue;
        session->onModule(other, [&](BaseModule &target) {
            const quint32 window = windowSize(target);
            const quint16 base = target.baseAddress();
            others.append({ base, window });
            // The address the module confirms as stored for its next restart.
            const quint16 stored = target.verifyBaseAddress();
            // A second occupant is added only when the stored address is known and differs from
            // the current one, so an unchanged module is counted once.
            if (stored != NotVerified && stored != base)
                others.append({ stored, window });
        });
    }
    return others;
}

BaseAddressProgrammer::BaseAddressProgrammer(Session *session, BaseModule *module, const Hooks &hooks,
                                             QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_module(module)
    , m_hooks(hooks)
{
}

bool BaseAddressProgrammer::stillThere() const
{
    return m_module && m_session->currentModule() == m_module;
}

bool BaseAddressProgrammer::pause(int milliseconds)
{
    m_hooks.wait(milliseconds);
    return stillThere();
}

// Gives up at once with NotVerified when the module is gone or no longer current.
quint16 BaseAddressProgrammer::program(quint16 address)
{
    if (!stillThere())
        return NotVerified;
    m_session->onModule(m_module, [address](BaseModule &module) { module.programBaseAddress(address); });

    quint16 verified = NotVerified;
    // Up to VerifyReads read-backs with VerifyWait between mismatches: at most about 10 × 50 ms =
    // 500 ms.
    for (int read = 0; read < VerifyReads; ++read) {
        m_session->onModule(m_module, [&](BaseModule &module) { verified = module.verifyBaseAddress(); });
        if (verified == address)
            break;
        if (!pause(VerifyWait))
            return NotVerified;
    }
    // The value returned is this last read and not the loop's, so the caller compares it with the
    // address it asked for.
    m_session->onModule(m_module, [&](BaseModule &module) { verified = module.verifyBaseAddress(); });
    return verified;
}

BaseAddressProgrammer::Restart BaseAddressProgrammer::restart(quint16 address)
{
    const WriteOrigin origin(WriteOrigin::baseAddressSource());
    if (!stillThere())
        return Restart::ModuleLost;

    // Special mode comes with Stop, which a module with a channel on does not
    // enter. The other bits of the control word stay as the operator set them.
    quint32 control = 0;
    bool special = false;
    bool read = false;
    m_session->onModule(m_module, [&](BaseModule &module) {
        // Only the low 16 bits of the control word are kept and carried into the requests.
        read = module.readToModify([&] { control = module.control() & 0xFFFF; });
    });
    if (!read)
        return Restart::NoSpecialMode;   // no word to add the requests to: nothing was asked
    // Up to SpecialModeTries writes with SpecialModeWait between them: about 20 × 50 ms = 1 s
    // before giving up.
    for (int attempt = 0; attempt < SpecialModeTries && !special; ++attempt) {
        m_session->onModule(m_module, [&](BaseModule &module) {
            module.setControl(control | ControlSpecialRequest | ControlStopRequest);
            // The status is read right after each write, in the same session call.
            special = module.status() & StatusSpecialMode;
        });
        if (!special && !pause(SpecialModeWait))
            return Restart::ModuleLost;
    }
    if (!special) {
        // The requests go again, so that the module does not drop into
        // special mode later, once its channels are off.
        m_session->onModule(m_module, [control](BaseModule &module) { module.setControl(control); });
        return Restart::NoSpecialMode;
    }

    // The restart command and the new base address go in one session call, while the module is in
    // special mode.
    m_session->onModule(m_module, [address](BaseModule &module) {
        module.setSpecialControlCommand(RestartCommand);
        module.setBaseAddress(address);
    });

    // The module answers no cycle while it starts again.
    for (int waited = 0; waited < RestartWait; waited += RestartPoll) {
        if (!pause(RestartPoll))
            return Restart::ModuleLost;
        bool answers = false;
        m_session->onModule(m_module, [&](BaseModule &module) { answers = module.connected(); });
        if (answers)
            return Restart::Restarted;
    }
    qCDebug(lcMaintenance, "Module did not answer at 0x%04X within %d ms after the restart", address, RestartWait);
    return Restart::NotBack;
}
