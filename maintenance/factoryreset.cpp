/*
 * Returns a module to its factory settings in a fixed order. run reads the channel count, units,
 * scale factors and hardware nominals in one session call, and refuses before any write when a
 * channel's values are implausible. It then writes every channel off with its nominal values,
 * unverified. resetChannel, channel by channel, writes each value again and polls it back, after
 * which run sets the module-wide defaults, requests Stop, polls for it, and has the module store
 * the settings through ProfileWriter::waitForSave. Each poll waits 1 ms through the hook and stops
 * when the module is lost; each failure message is kept for failure() and shown through inform.
 */
#include "factoryreset.h"

#include "basemodule.h"
#include "moduleprofile.h"
#include "profilewriter.h"
#include "session.h"
#include "maintenancelogging.h"

#include <QDebug>

#include <cmath>

namespace {

// Module defaults of a factory reset.
constexpr float DefaultVoltageRampSpeed = 1.0f;     // % of nominal per second
constexpr float DefaultCurrentRampSpeed = 50.0f;
constexpr quint32 AllBits = 0xFFFFFFFF;
constexpr int DefaultDigitalFilter = 64;
constexpr int DefaultAdcSamplesPerSecond = 500;
constexpr int DefaultRestartTime = 0;

} // namespace

FactoryReset::FactoryReset(Session *session, BaseModule *module, const Hooks &hooks, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_module(module)
    , m_hooks(hooks)
{
}

float FactoryReset::currentNotAbove(float displayValue, bool scaled)
{
    // Zero, negative and non-finite values, and unscaled modules (amperes per unit exactly 1),
    // pass through unchanged. Example: 1.0f scaled becomes 0.99999988f.
    if (!scaled || !std::isfinite(displayValue) || displayValue <= 0)
        return displayValue;
    // The display value is the hardware value times a power of ten, rounded
    // to a float; the module multiplies it back by a rounded float constant.
    // Two float steps down take out both roundings, so that the stored value
    // is the hardware value or the float just below it, never above.
    return std::nextafter(std::nextafter(displayValue, 0.0f), 0.0f);
}

bool FactoryReset::stillThere() const
{
    return m_module && m_session->currentModule() == m_module;
}

// One poll's wait: 1 ms, then whether the module is still the current one.
bool FactoryReset::pause()
{
    m_hooks.wait(1);
    return stillThere();
}

// Each failure ends with exactly one message to the inform hook, and the same text stays readable
// through failure().
FactoryReset::Outcome FactoryReset::fail(Outcome outcome, const QString &message)
{
    m_failure = message;
    m_hooks.inform(message);
    return outcome;
}

FactoryReset::Outcome FactoryReset::lost()
{
    return fail(Outcome::ModuleLost, tr("The module is no longer there or no longer the current module. Giving up."));
}

// Reads until read() answers true, at most polls times, waiting one poll
// after every read that does not; *remaining counts what was left.
template<typename Read>
bool FactoryReset::pollUntil(Read read, int polls, int *remaining)
{
    *remaining = polls;
    // Example: polls 200, match on the third read: two misses leave *remaining 198. Without a
    // match it ends at 0; when the module is lost it ends with what was left at that point.
    while (*remaining > 0) {
        bool matched = false;
        m_session->onModule(m_module, [&](BaseModule &module) { matched = read(module); });
        if (matched)
            return true;
        --*remaining;
        if (!pause())
            return false;
    }
    return false;
}

FactoryReset::Outcome FactoryReset::run()
{
    const WriteOrigin origin(WriteOrigin::factoryResetSource());
    // Cleared first, so failure() is empty after a successful run.
    m_failure.clear();
    if (!stillThere())
        return lost();

    int channels = 0;
    QList<Hardware> hardware;
    m_session->onModule(m_module, [&](BaseModule &module) {
        // A negative channel count is clamped to 0 and so refused below.
        channels = qMax(0, module.channelNumber());
        m_voltageUnit = module.voltageUnit(0);
        m_currentUnit = module.currentUnit(0);
        m_voltsPerUnit = ModuleProfile::voltsPerUnit(&module);
        m_amperesPerUnit = ModuleProfile::amperesPerUnit(&module);
        for (int ch = 0; ch < channels; ++ch)
            hardware.append({ module.channelVoltageHardwareNominal(ch), module.channelCurrentHardwareNominal(ch) });
    });
    if (channels == 0)
        return fail(Outcome::ImplausibleNominals, tr("The module reports no channels. Nothing was reset."));

    // A module whose hardware does not report its nominal values (a fresh
    // 32-bit module reads 0, one with a delayed trip the group words) would
    // store them as nominals for good: nothing is written then.
    for (int ch = 0; ch < channels; ++ch) {
        const double volts = hardware.at(ch).voltage;
        // Only the current needs scaling to amperes; the hardware voltage is already in volts.
        const double amperes = double(hardware.at(ch).current) * m_amperesPerUnit;
        const bool plausible = std::isfinite(volts) && volts >= MinimumNominalVoltage
                && std::isfinite(amperes) && std::fpclassify(float(amperes)) == FP_NORMAL && amperes > 0;
        if (!plausible) {
            // The Stop request asked for the reset goes again: the module stays as it was.
            m_session->onModule(m_module, [](BaseModule &module) {
                quint32 control = 0;
                if (module.readToModify([&] { control = module.control(); }))
                    module.setControl(control & 0xFFFF & ~ControlStopRequest);
            });
            return fail(Outcome::ImplausibleNominals,
                        tr("The module reports no plausible hardware nominal values (channel %1: %2 V, %3 A).\n\n"
                           "Nothing was reset. Giving up.")
                        .arg(ch).arg(volts, 0, 'g', 6).arg(amperes, 0, 'g', 6));
        }
    }

    // Scaled means the display current is not in amperes.
    const bool scaled = m_amperesPerUnit != 1.0;
    // First pass, unverified: every channel off and its nominal values, so
    // that the second pass finds them in place.
    m_session->onModule(m_module, [&](BaseModule &module) {
        for (int ch = 0; ch < channels; ++ch) {
            module.setChannelControl(ch, 0);
            module.setChannelVoltageNominal(ch, hardware.at(ch).voltage);
            module.setChannelCurrentNominal(ch, currentNotAbove(hardware.at(ch).current, scaled));
        }
    });

    // Channels go in order; the first failure ends the run, and later channels keep what the first
    // pass wrote.
    for (int ch = 0; ch < channels; ++ch) {
        const Outcome outcome = resetChannel(ch, hardware.at(ch));
        if (outcome != Outcome::Done)
            return outcome;
    }

    m_session->onModule(m_module, [](BaseModule &module) {
        module.setVoltageRampSpeed(DefaultVoltageRampSpeed);
        module.setCurrentRampSpeed(DefaultCurrentRampSpeed);
        module.setEventMask(AllBits);
        module.setEventChannelMask(AllBits);
        module.setEventGroupMask(AllBits);
        module.setDigitalFilter(DefaultDigitalFilter);
        module.setAdcSamplesPerSecond(DefaultAdcSamplesPerSecond);
        module.setRestartTime(DefaultRestartTime);
        // The control word is set to the Stop request alone, which drops every other bit.
        module.setControl(ControlStopRequest);
    });

    int remaining = 0;
    // Up to StopPolls reads, about 199 ms; the log shows how many polls were left.
    const bool inStop = pollUntil([](BaseModule &module) { return module.status() & StatusStop; },
                                  StopPolls, &remaining);
    qCDebug(lcMaintenance, "Mod.Status: timeout = %d", remaining);
    // A false result from pollUntil means either the module was lost or the budget ran out, so
    // this check tells the two apart.
    if (!stillThere())
        return lost();
    if (!inStop)
        return fail(Outcome::StopNotReached, tr("Error setting Module to mode STOP. Giving up."));

    // Store permanently, with fine adjustment on, the events cleared and Stop kept.
    m_session->onModule(m_module, [](BaseModule &module) {
        module.setControl(ControlSaveSetValues | ControlSetAdjustment | ControlDoClear | ControlStopRequest);
    });
    quint32 word = 0;
    const ProfileWriter::SaveWait saved = ProfileWriter::waitForSave(
            [this] { return pause(); },
            [this](quint32 *control) {
                bool read = false;
                m_session->onModule(m_module, [&](BaseModule &module) {
                    const quint64 failedBefore = module.failedReads();
                    *control = module.control();
                    // The read counts only when the module's failed-read counter did not change
                    // during it, so a failed bus read is not taken for the control word.
                    read = module.failedReads() == failedBefore;
                });
                return read;
            },
            &word);
    // Completed is the only success; NotCompleted falls through to the message after the switch.
    switch (saved) {
    case ProfileWriter::SaveWait::Completed:
        return Outcome::Done;
    case ProfileWriter::SaveWait::ModuleLost:
        return lost();
    case ProfileWriter::SaveWait::NotAcknowledged:
        return fail(Outcome::NotSaved, tr("The module did not take the request to store the factory settings "
                                          "(DoSaveSetValues). They are set but not stored. Giving up."));
    case ProfileWriter::SaveWait::NotCompleted:
        break;
    }
    return fail(Outcome::NotSaved, tr("The module did not complete storing the factory settings "
                                      "(DoSaveSetValues). They are set but may not be stored. Giving up."));
}

FactoryReset::Outcome FactoryReset::resetChannel(int ch, const Hardware &hardware)
{
    // The same lowered current as in the first pass, so the read back is compared with the
    // hardware value it stays under.
    const float current = currentNotAbove(hardware.current, m_amperesPerUnit != 1.0);
    int remaining = 0;

    m_session->onModule(m_module, [&](BaseModule &module) { module.setChannelControl(ch, 0); });
    bool matched = pollUntil([ch](BaseModule &module) { return module.channelControl(ch) == 0; },
                             ReadBackPolls, &remaining);
    qCDebug(lcMaintenance, "Control[%d]:  timeout = %d", ch, remaining);
    if (!stillThere())
        return lost();
    if (!matched)
        return fail(Outcome::ControlWordRefused, tr("Error resetting Channel %1 Control word. Giving up.").arg(ch));

    // The nominal voltage is written in volts and read in the display unit.
    const double voltage = hardware.voltage / m_voltsPerUnit;
    m_session->onModule(m_module, [&](BaseModule &module) { module.setChannelVoltageNominal(ch, hardware.voltage); });
    matched = pollUntil([&](BaseModule &module) {
        return ProfileWriter::sameValue(voltage, module.channelVoltageNominal(ch));
    }, ReadBackPolls, &remaining);
    qCDebug(lcMaintenance, "Vnominal[%d]: timeout = %d", ch, remaining);
    if (!stillThere())
        return lost();
    if (!matched)
        return fail(Outcome::VoltageNominalRefused,
                    tr("Error resetting Channel %1 voltage nominal. Giving up.").arg(ch));

    m_session->onModule(m_module, [&](BaseModule &module) { module.setChannelCurrentNominal(ch, current); });
    matched = pollUntil([&](BaseModule &module) {
        // Compared with the unlowered hardware value; a match within sameValue's tolerance is
        // enough for the value written two float steps below it.
        return ProfileWriter::sameValue(hardware.current, module.channelCurrentNominal(ch));
    }, ReadBackPolls, &remaining);
    qCDebug(lcMaintenance, "Inominal[%d]: timeout = %d", ch, remaining);
    if (!stillThere())
        return lost();
    if (!matched)
        return fail(Outcome::CurrentNominalRefused,
                    tr("Error resetting Channel %1 current nominal. Giving up.").arg(ch));

    // These are written without read-back; the set current equals the lowered nominal current.
    m_session->onModule(m_module, [&](BaseModule &module) {
        module.setChannelEventMask(ch, AllBits);
        module.setChannelVoltageSet(ch, 0);
        module.setChannelCurrentSet(ch, current);
        module.setChannelVoltageInterlockMaxSet(ch, 0);
        module.setChannelVoltageInterlockMinSet(ch, 0);
        module.setChannelCurrentInterlockMaxSet(ch, 0);
        module.setChannelCurrentInterlockMinSet(ch, 0);
    });
    // Reports the voltage in the display unit and the current as read from the hardware, not the
    // lowered value written.
    emit channelNominals(ch, float(voltage), m_voltageUnit, hardware.current, m_currentUnit);
    return Outcome::Done;
}
