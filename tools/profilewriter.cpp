#include "profilewriter.h"

#include "basemodule.h"

#include <QDebug>
#include <QtMath>

namespace {

QString hexWord(quint32 value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

} // namespace

ProfileWriter::ProfileWriter(BaseModule *module, const ModuleProfile &profile, const Hooks &hooks, QObject *parent)
    : QObject(parent)
    , m_module(module)
    , m_profile(profile)
    , m_hooks(hooks)
{
}

bool ProfileWriter::sameValue(double written, double readBack)
{
    if (!qIsFinite(readBack))
        return false;
    return qAbs(written - readBack) <= 1e-6 * qMax(qAbs(written), qAbs(readBack));
}

bool ProfileWriter::pause()
{
    m_hold->unlocked([this] { m_hooks.wait(1); });
    return !m_module.isNull();
}

ProfileWriter::Outcome ProfileWriter::fail(Outcome outcome, const QString &message)
{
    emit logLine(message);
    m_hold->unlocked([&] { m_hooks.inform(message); });
    return outcome;
}

ProfileWriter::Outcome ProfileWriter::lost()
{
    return fail(Outcome::ModuleLost, tr("The module is no longer there. Giving up."));
}

ProfileWriter::Outcome ProfileWriter::run()
{
    ModuleAccess::Hold hold(m_hooks.access ? *m_hooks.access : m_ownAccess);
    m_hold = &hold;
    const Outcome outcome = write();
    m_hold = nullptr;
    return outcome;
}

ProfileWriter::Outcome ProfileWriter::write()
{
    if (!m_module)
        return lost();
    m_voltsPerUnit = ModuleProfile::voltsPerUnit(m_module);
    m_amperesPerUnit = ModuleProfile::amperesPerUnit(m_module);

    emit logLine(tr("\nSetting Module to mode STOP ..."));
    // Stop and clear all events; the profile's own word never asks for special mode.
    quint32 word = ((m_profile.control & 0xFFFF) & ~ControlSpecialRequest) | ControlStopRequest | ControlDoClear;
    m_module->setControl(word);

    // A module reaches Stop only while none of its channels is on.
    bool inStop = false;
    for (int pass = 0; pass < StopPolls; ++pass) {
        if (m_module->status() & StatusStop) {
            inStop = true;
            break;
        }
        if (!pause())
            return lost();
    }
    if (!inStop)
        return fail(Outcome::StopNotReached,
                    tr("Error setting Module to mode STOP. Giving up.\nPlease turn the channels off and try again!"));
    emit logLine(tr("Module is in mode STOP."));

    // First pass, unverified: the nominal values first, so that the set
    // values of the second pass fit under them.
    const int channels = ModuleProfile::boundedChannelCount(m_module->channelNumber());
    emit logLine(tr("Writing control words and nominal values of %1 channels ...").arg(channels));
    for (int ch = 0; ch < channels; ++ch) {
        const ChannelProfile &channel = m_profile.channels[size_t(ch)];
        m_module->setChannelControl(ch, channel.control);
        // The module takes the nominal voltage in volts, whatever unit it shows.
        m_module->setChannelVoltageNominal(ch, channel.voltageMaxSet);
        m_module->setChannelCurrentNominal(ch, float(channel.currentMaxSet / m_amperesPerUnit));
    }
    emit logLine(tr("Writing module settings ..."));
    m_module->setEventMask(m_profile.eventMask);
    m_module->setEventChannelMask(m_profile.eventChannelMask);
    m_module->setEventGroupMask(m_profile.eventGroupMask);
    m_module->setDigitalFilter(m_profile.digitalFilter);
    m_module->setAdcSamplesPerSecond(m_profile.adcSamples);
    m_module->setRestartTime(m_profile.restartTime);
    m_module->setVoltageRampSpeed(m_profile.voltageRampSpeed);
    m_module->setCurrentRampSpeed(m_profile.currentRampSpeed);

    // Second pass, verified.
    for (int ch = 0; ch < channels; ++ch) {
        const Outcome outcome = verifyChannel(ch);
        if (outcome != Outcome::Written)
            return outcome;
    }

    emit logLine(tr("Saving set values permanently ..."));
    Outcome outcome = Outcome::Written;
    if (!saveSetValues(&word, &outcome))
        return outcome;
    emit logLine(tr("Set values saved."));

    m_hold->unlocked([this] { m_hooks.inform(tr("Profile written into device!")); });
    if (!m_module)
        return Outcome::Written;    // stored already; nothing left to leave

    // Leave Stop: withdraw the save and Stop requests, clear the events.
    m_module->setControl((word & 0x7FFB) | ControlDoClear);
    emit logLine(tr("Module left mode STOP."));
    return Outcome::Written;
}

ProfileWriter::Outcome ProfileWriter::verifyChannel(int ch)
{
    const ChannelProfile &channel = m_profile.channels[size_t(ch)];

    m_module->setChannelControl(ch, channel.control);
    int remaining = ReadBackPolls;
    bool matched = false;
    while (remaining > 0 && !matched) {
        if (!pause())
            return lost();
        --remaining;
        matched = m_module->channelControl(ch) == channel.control;
    }
    qDebug("Control[%d]:  timeout = %d", ch, remaining);
    if (!matched)
        return fail(Outcome::NotVerified,
                    tr("Error setting Channel %1 Control word to %2 (read back %3). Giving up.")
                    .arg(ch).arg(hexWord(channel.control), hexWord(m_module->channelControl(ch))));

    m_module->setChannelVoltageNominal(ch, channel.voltageMaxSet);
    remaining = ReadBackPolls;
    matched = false;
    while (remaining > 0 && !matched) {
        if (!pause())
            return lost();
        --remaining;
        matched = sameValue(channel.voltageMaxSet, m_module->channelVoltageNominal(ch) * m_voltsPerUnit);
    }
    qDebug("Vnominal[%d]: timeout = %d", ch, remaining);
    if (!matched)
        return fail(Outcome::NotVerified,
                    tr("Error setting Channel %1 VoltagMaxSet to %2 V (read back %3 V). Giving up.")
                    .arg(ch).arg(double(channel.voltageMaxSet))
                    .arg(m_module->channelVoltageNominal(ch) * m_voltsPerUnit));

    m_module->setChannelCurrentNominal(ch, float(channel.currentMaxSet / m_amperesPerUnit));
    remaining = ReadBackPolls;
    matched = false;
    while (remaining > 0 && !matched) {
        if (!pause())
            return lost();
        --remaining;
        matched = sameValue(channel.currentMaxSet, m_module->channelCurrentNominal(ch) * m_amperesPerUnit);
    }
    qDebug("Inominal[%d]: timeout = %d", ch, remaining);
    if (!matched)
        return fail(Outcome::NotVerified,
                    tr("Error setting Channel %1 CurrentMaxSet to %2 mA (read back %3 mA). Giving up.")
                    .arg(ch).arg(double(channel.currentMaxSet) * 1000.0)
                    .arg(m_module->channelCurrentNominal(ch) * m_amperesPerUnit * 1000.0));

    m_module->setChannelVoltageSet(ch, float(channel.voltageSet / m_voltsPerUnit));
    m_module->setChannelCurrentSet(ch, float(channel.currentSet / m_amperesPerUnit));
    m_module->setChannelEventMask(ch, channel.eventMask);
    m_module->setChannelVoltageInterlockMaxSet(ch, float(channel.voltageInterlockMaxSet / m_voltsPerUnit));
    m_module->setChannelVoltageInterlockMinSet(ch, float(channel.voltageInterlockMinSet / m_voltsPerUnit));
    m_module->setChannelCurrentInterlockMaxSet(ch, float(channel.currentInterlockMaxSet / m_amperesPerUnit));
    m_module->setChannelCurrentInterlockMinSet(ch, float(channel.currentInterlockMinSet / m_amperesPerUnit));
    emit logLine(tr("Channel %1 written.").arg(ch));
    return Outcome::Written;
}

ProfileWriter::SaveWait ProfileWriter::waitForSave(const std::function<bool()> &pause,
                                                   const std::function<bool(quint32 *control)> &readControl,
                                                   quint32 *word)
{
    const auto poll = [&readControl, word]() {
        quint32 control = 0;
        if (!readControl(&control))
            return false;
        *word = control & 0xFFFF;
        return true;
    };
    int remaining = AcknowledgePolls;
    bool acknowledged = false;
    while (remaining > 0 && !acknowledged) {
        if (!pause())
            return SaveWait::ModuleLost;
        --remaining;
        acknowledged = poll() && (*word & ControlSaveSetValues);
    }
    qDebug("Control.saveSetValues: timeout = %d, control = %x", remaining, *word);
    if (!acknowledged)
        return SaveWait::NotAcknowledged;

    remaining = CompletionPolls;
    while (remaining > 0) {
        if (!pause())
            return SaveWait::ModuleLost;
        --remaining;
        if (poll() && !(*word & ControlSaveSetValues))
            break;
    }
    qDebug("Control.saveSetValues: timeout = %d, control = %x", remaining, *word);
    return (*word & ControlSaveSetValues) ? SaveWait::NotCompleted : SaveWait::Completed;
}

// Asks the module to store its set values and waits until it has, asking
// the operator whether to try again. *word follows the control word as read.
bool ProfileWriter::saveSetValues(quint32 *word, Outcome *outcome)
{
    for (;;) {
        m_module->setControl(*word | ControlSaveSetValues | ControlStopRequest);

        const SaveWait result = waitForSave([this] { return pause(); },
                                            [this](quint32 *control) {
                                                const quint64 failedBefore = m_module->failedReads();
                                                *control = m_module->control();
                                                return m_module->failedReads() == failedBefore;
                                            },
                                            word);
        if (result == SaveWait::ModuleLost) {
            *outcome = lost();
            return false;
        }
        if (result == SaveWait::Completed)
            return true;
        const QString question = result == SaveWait::NotAcknowledged
                ? tr("Error setting ModuleControl.DoSaveSetValues. Try again?")
                : tr("Error completing ModuleControl.DoSaveSetValues. Try again?");

        emit logLine(question);
        const bool again = m_hold->unlocked([&] { return m_hooks.askTryAgain(question); });
        if (!m_module) {
            *outcome = lost();
            return false;
        }
        if (!again) {
            emit logLine(tr("Set values not saved. The module stays in mode STOP."));
            *outcome = Outcome::NotSaved;
            return false;
        }
        emit logLine(tr("Saving set values permanently ..."));
    }
}
