/*
 * Drives one careful profile write into a module, with run() holding the module lock throughout
 * and pause(), fail() and the operator questions releasing it only while they wait. write() first
 * reads the module's present values and hardware nominal values and checks the profile with
 * limitProblems(); any problem ends it before anything is written. It then requests Stop, writes
 * every channel once unverified (writeFirstPass), then verifies channel by channel (verifyChannel,
 * pollUntil) and finally stores the set values (saveSetValues, waitForSave). A channel that does
 * not read back hands over to failMidway(), which writes the snapshot m_before back through
 * restore(). m_channels, the unit factors and m_hold are set by run() and write() before any of
 * the other members use them.
 */
#include "profilewriter.h"

#include "setvaluerule.h"

#include "basemodule.h"
#include "toolslogging.h"

#include <QDebug>
#include <QtMath>

#include <cmath>

namespace {

// Pads to at least four hex digits and never truncates: 0x2a gives "002a", 0x12345 gives "12345".
QString hexWord(quint32 value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

} // namespace

// The module is held in a QPointer, so every later null check notices when the module object is
// destroyed during a wait or a dialog.
ProfileWriter::ProfileWriter(BaseModule *module, const ModuleProfile &profile, const Hooks &hooks, QObject *parent)
    : QObject(parent)
    , m_module(module)
    , m_profile(profile)
    , m_hooks(hooks)
{
}

// Both the limit check (above()) and every read-back comparison go through this one rule, so a
// value that passes the one also passes the other.
bool ProfileWriter::sameValue(double written, double readBack)
{
    return SetValueRule::sameValue(written, readBack);
}

bool ProfileWriter::pause()
{
    // Releases the lock for the 1 ms wait so another thread can reach the module; valid only while
    // run() has set m_hold. False means the module object vanished during the wait.
    m_hold->unlocked([this] { m_hooks.wait(1); });
    return !m_module.isNull();
}

// The message is logged first, then shown with the lock released, because the dialog may block for
// a long time.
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
    // Kept alive for the whole write, naming the profile file as the source of the writes made
    // under it.
    const WriteOrigin origin(WriteOrigin::profileSource(m_hooks.fileName));
    // Without a session access the writer's own ModuleAccess is locked, which serialises only with
    // this writer; m_hold points at the local Hold and is cleared before it goes out of scope.
    ModuleAccess::Hold hold(m_hooks.access ? *m_hooks.access : m_ownAccess);
    m_hold = &hold;
    const Outcome outcome = write();
    m_hold = nullptr;
    return outcome;
}

namespace {

// A hardware nominal that is a reading of the hardware.
bool plausible(double value, double minimum)
{
    // The float check rejects 0, subnormal values such as 1e-40 and values beyond float range,
    // which turn into infinity when narrowed.
    return std::isfinite(value) && value >= minimum && std::fpclassify(float(value)) == FP_NORMAL;
}

// A value written against the largest one it may have, with the
// tolerance of single precision.
bool above(double value, double limit)
{
    // Strictly larger and not equal under sameValue(), so a value that differs from the limit only
    // by single-precision rounding is not reported.
    return value > limit && !ProfileWriter::sameValue(limit, value);
}

} // namespace

// profile.channels must hold at least `channels` entries; hardware may be shorter, and channels
// beyond its end skip only the hardware comparison.
QStringList ProfileWriter::limitProblems(const ModuleProfile &profile, int channels,
                                         const QList<HardwareNominal> &hardware)
{
    QStringList problems;
    for (int ch = 0; ch < channels; ++ch) {
        const ChannelProfile &channel = profile.channels[size_t(ch)];
        const double voltageNominal = channel.voltageMaxSet;
        const double currentNominal = channel.currentMaxSet;
        const auto number = [](double value) { return QString::number(value, 'g', 6); };
        // Written as !(x > 0) so that a NaN nominal is reported too.
        if (!(voltageNominal > 0))
            problems.append(tr("Channel %1 VoltageMaxSet %2 V: the module takes no nominal value of 0 or below.")
                            .arg(ch).arg(number(voltageNominal)));
        if (!(currentNominal > 0))
            problems.append(tr("Channel %1 CurrentMaxSet %2 mA: the module takes no nominal value of 0 or below.")
                            .arg(ch).arg(number(currentNominal * 1000.0)));
        if (ch < hardware.size()) {
            const HardwareNominal &limit = hardware.at(ch);
            if (plausible(limit.voltage, MinimumHardwareVoltage) && above(voltageNominal, limit.voltage))
                problems.append(tr("Channel %1 VoltageMaxSet %2 V is above the hardware nominal voltage %3 V.")
                                .arg(ch).arg(number(voltageNominal), number(limit.voltage)));
            if (plausible(limit.current, MinimumHardwareCurrent) && above(currentNominal, limit.current))
                problems.append(tr("Channel %1 CurrentMaxSet %2 mA is above the hardware nominal current %3 mA.")
                                .arg(ch).arg(number(currentNominal * 1000.0), number(limit.current * 1000.0)));
        }
        struct Bounded
        {
            const char *name;
            double value;
            double limit;
            bool current;
        };
        // Set values and minimum bounds may reach the nominal value, maximum bounds 1.01 times it:
        // with a nominal of 2000 V, VoltageIlkMaxSet may be up to 2020 V.
        const Bounded values[] = {
            { "VoltageSet", channel.voltageSet, voltageNominal, false },
            { "CurrentSet", channel.currentSet, currentNominal, true },
            { "VoltageIlkMaxSet", channel.voltageInterlockMaxSet, BoundMaximumOfNominal * voltageNominal, false },
            { "VoltageIlkMinSet", channel.voltageInterlockMinSet, voltageNominal, false },
            { "CurrentIlkMaxSet", channel.currentInterlockMaxSet, BoundMaximumOfNominal * currentNominal, true },
            { "CurrentIlkMinSet", channel.currentInterlockMinSet, currentNominal, true },
        };
        for (const Bounded &value : values) {
            const double scale = value.current ? 1000.0 : 1.0;
            const QString unit = value.current ? QStringLiteral("mA") : QStringLiteral("V");
            // Compared by magnitude and against a limit no lower than 0: CurrentSet -0.002 A under
            // a 0.001 A nominal gives 0.002 > 0.001 and is reported as -2 mA outside 0 to 1 mA.
            if (above(std::fabs(value.value), std::max(value.limit, 0.0)))
                problems.append(tr("Channel %1 %2 %3 %4 is outside 0 to %5 %4.")
                                .arg(ch).arg(QLatin1String(value.name), number(value.value * scale), unit,
                                             number(std::max(value.limit, 0.0) * scale)));
        }
    }
    return problems;
}

ProfileWriter::Outcome ProfileWriter::write()
{
    if (!m_module)
        return lost();
    // The unit factors convert between the module's units and volts and amperes; only the channels
    // both the module and the profile have are written.
    m_voltsPerUnit = ModuleProfile::voltsPerUnit(m_module);
    m_amperesPerUnit = ModuleProfile::amperesPerUnit(m_module);
    m_channels = qMin(ModuleProfile::boundedChannelCount(m_module->channelNumber()), m_profile.channelCount);

    // Before anything is written: what the module holds now (to put it back
    // if the write fails midway) and whether the profile fits its limits.
    const quint64 failedBefore = m_module->failedReads();
    const bool answers = m_module->connected();
    m_before = ModuleProfile::fromModule(m_module);
    // Keeps the low 16 bits without DoClear and SaveSetValues, so writing this word back neither
    // clears events nor starts a save.
    m_beforeControl = m_module->control() & 0xFFFF & ~(ControlDoClear | ControlSaveSetValues);
    QList<HardwareNominal> hardware;
    for (int ch = 0; ch < m_channels; ++ch)
        hardware.append({ double(m_module->channelVoltageHardwareNominal(ch)),
                          double(m_module->channelCurrentHardwareNominal(ch)) * m_amperesPerUnit });
    if (!answers || m_module->failedReads() != failedBefore)
        return fail(Outcome::NotWritable,
                    tr("The module's present values could not be read (it does not answer). "
                       "Nothing was written. Giving up."));
    const QStringList problems = limitProblems(m_profile, m_channels, hardware);
    if (!problems.isEmpty()) {
        // A long list is cut: the first lines tell what is wrong.
        constexpr int Shown = 8;
        // With 11 problems the message shows the first 8 lines and then "... and 3 more."
        QString list = problems.mid(0, Shown).join(QLatin1Char('\n'));
        if (problems.size() > Shown)
            list += tr("\n... and %1 more.").arg(problems.size() - Shown);
        return fail(Outcome::NotWritable,
                    tr("The profile does not fit the module's limits:\n%1\n\nNothing was written. Giving up.")
                    .arg(list));
    }

    emit logLine(tr("\nSetting Module to mode STOP ..."));
    // Only the Stop request until the module is in Stop: the profile's own
    // word (and the clearing of the events) follows once it is there.
    m_module->setControl((m_beforeControl & ~ControlSpecialRequest) | ControlStopRequest);

    // A module reaches Stop only while none of its channels is on.
    bool inStop = false;
    // Status is checked before the first wait, so a module already in Stop goes on at once;
    // otherwise about 2000 polls of 1 ms each.
    for (int pass = 0; pass < StopPolls; ++pass) {
        if (m_module->status() & StatusStop) {
            inStop = true;
            break;
        }
        if (!pause())
            return lost();
    }
    if (!inStop) {
        // Writes the earlier word back, which withdraws the Stop request that was added.
        m_module->setControl(m_beforeControl);
        return fail(Outcome::StopNotReached,
                    tr("Error setting Module to mode STOP. Giving up.\nPlease turn the channels off and try again!"));
    }
    emit logLine(tr("Module is in mode STOP."));

    // Stop and clear all events; the profile's own word never asks for special mode.
    quint32 word = ((m_profile.control & 0xFFFF) & ~ControlSpecialRequest) | ControlStopRequest | ControlDoClear;
    m_module->setControl(word);

    emit logLine(tr("Writing control words and nominal values of %1 channels ...").arg(m_channels));
    // Unverified and without waits, so the lock stays held for the whole pass.
    writeFirstPass(m_profile);

    // Second pass, verified.
    for (int ch = 0; ch < m_channels; ++ch) {
        QString error;
        const Step step = verifyChannel(m_profile, ch, &error);
        if (step == Step::Lost)
            return lost();
        if (step == Step::Refused)
            return failMidway(ch, error);
        emit logLine(tr("Channel %1 written.").arg(ch));
    }

    emit logLine(tr("Saving set values permanently ..."));
    Outcome outcome = Outcome::Written;
    // On failure saveSetValues() has set the outcome; on success word holds the control word as
    // last read.
    if (!saveSetValues(&word, &outcome))
        return outcome;
    emit logLine(tr("Set values saved."));

    // The module may be destroyed while this dialog is open; the set values are stored by then, so
    // the write still counts as Written.
    m_hold->unlocked([this] { m_hooks.inform(tr("Profile written into device!")); });
    if (!m_module)
        return Outcome::Written;    // stored already; nothing left to leave

    // Leave Stop: withdraw the save and Stop requests, clear the events.
    m_module->setControl((word & 0x7FFB) | ControlDoClear);
    emit logLine(tr("Module left mode STOP."));
    return Outcome::Written;
}

// First pass, unverified: the nominal values first, so that the set values
// of the second pass fit under them.
void ProfileWriter::writeFirstPass(const ModuleProfile &profile)
{
    // Needs m_channels and the unit factors that write() sets. The current nominal is converted
    // into module units: 0.005 A with 0.001 A per unit is written as 5.
    for (int ch = 0; ch < m_channels; ++ch) {
        const ChannelProfile &channel = profile.channels[size_t(ch)];
        m_module->setChannelControl(ch, channel.control);
        // The module takes the nominal voltage in volts, whatever unit it shows.
        m_module->setChannelVoltageNominal(ch, channel.voltageMaxSet);
        m_module->setChannelCurrentNominal(ch, float(channel.currentMaxSet / m_amperesPerUnit));
    }
    emit logLine(tr("Writing module settings ..."));
    m_module->setEventMask(profile.eventMask);
    m_module->setEventChannelMask(profile.eventChannelMask);
    m_module->setEventGroupMask(profile.eventGroupMask);
    m_module->setDigitalFilter(profile.digitalFilter);
    m_module->setAdcSamplesPerSecond(profile.adcSamples);
    m_module->setRestartTime(profile.restartTime);
    m_module->setVoltageRampSpeed(profile.voltageRampSpeed);
    m_module->setCurrentRampSpeed(profile.currentRampSpeed);
}

// Each poll waits first and reads afterwards, so the first read comes after 1 ms. The logged count
// is the polls left: a match on the third poll logs 197.
ProfileWriter::Step ProfileWriter::pollUntil(const char *debugFormat, int channel,
                                             const std::function<bool()> &matches)
{
    int remaining = ReadBackPolls;
    bool matched = false;
    while (remaining > 0 && !matched) {
        if (!pause())
            return Step::Lost;
        --remaining;
        matched = matches();
    }
    qCDebug(lcTools, debugFormat, channel, remaining);
    return matched ? Step::Done : Step::Refused;
}

// Control word, voltage nominal, current nominal and then the set values, each read back before
// the next, so the set values are compared once the nominal values they must fit under are in
// place. *error is set only for a refusal; the first step that is not Done is returned.
ProfileWriter::Step ProfileWriter::verifyChannel(const ModuleProfile &profile, int ch, QString *error)
{
    const ChannelProfile &channel = profile.channels[size_t(ch)];

    m_module->setChannelControl(ch, channel.control);
    Step step = pollUntil("Control[%d]:  timeout = %d", ch,
                          [&] { return m_module->channelControl(ch) == channel.control; });
    if (step == Step::Refused)
        *error = tr("Error setting Channel %1 Control word to %2 (read back %3). Giving up.")
                .arg(ch).arg(hexWord(channel.control), hexWord(m_module->channelControl(ch)));
    if (step != Step::Done)
        return step;

    m_module->setChannelVoltageNominal(ch, channel.voltageMaxSet);
    step = pollUntil("Vnominal[%d]: timeout = %d", ch, [&] {
        return sameValue(channel.voltageMaxSet, m_module->channelVoltageNominal(ch) * m_voltsPerUnit);
    });
    if (step == Step::Refused)
        *error = tr("Error setting Channel %1 VoltagMaxSet to %2 V (read back %3 V). Giving up.")
                .arg(ch).arg(double(channel.voltageMaxSet))
                .arg(m_module->channelVoltageNominal(ch) * m_voltsPerUnit);
    if (step != Step::Done)
        return step;

    m_module->setChannelCurrentNominal(ch, float(channel.currentMaxSet / m_amperesPerUnit));
    step = pollUntil("Inominal[%d]: timeout = %d", ch, [&] {
        return sameValue(channel.currentMaxSet, m_module->channelCurrentNominal(ch) * m_amperesPerUnit);
    });
    if (step == Step::Refused)
        *error = tr("Error setting Channel %1 CurrentMaxSet to %2 mA (read back %3 mA). Giving up.")
                .arg(ch).arg(double(channel.currentMaxSet) * 1000.0)
                .arg(m_module->channelCurrentNominal(ch) * m_amperesPerUnit * 1000.0);
    if (step != Step::Done)
        return step;

    // The six values are written together and then polled as a group below.
    m_module->setChannelVoltageSet(ch, float(channel.voltageSet / m_voltsPerUnit));
    m_module->setChannelCurrentSet(ch, float(channel.currentSet / m_amperesPerUnit));
    m_module->setChannelEventMask(ch, channel.eventMask);
    m_module->setChannelVoltageInterlockMaxSet(ch, float(channel.voltageInterlockMaxSet / m_voltsPerUnit));
    m_module->setChannelVoltageInterlockMinSet(ch, float(channel.voltageInterlockMinSet / m_voltsPerUnit));
    m_module->setChannelCurrentInterlockMaxSet(ch, float(channel.currentInterlockMaxSet / m_amperesPerUnit));
    m_module->setChannelCurrentInterlockMinSet(ch, float(channel.currentInterlockMinSet / m_amperesPerUnit));

    // The set values and bounds read back like the nominal values: in volts
    // and amperes, currents reported in milliamperes.
    struct ReadBack
    {
        const char *name;
        double written;
        std::function<double()> read;
        bool current;
    };
    // The lambdas capture copies of the factors and the plain module pointer; pollUntil() checks
    // the QPointer through pause() before every call of them.
    const double volts = m_voltsPerUnit;
    const double amperes = m_amperesPerUnit;
    BaseModule *module = m_module;
    const ReadBack values[] = {
        { "VoltageSet", channel.voltageSet, [=] { return module->channelVoltageSet(ch) * volts; }, false },
        { "CurrentSet", channel.currentSet, [=] { return module->channelCurrentSet(ch) * amperes; }, true },
        { "VoltageIlkMaxSet", channel.voltageInterlockMaxSet,
          [=] { return module->channelVoltageInterlockMaxSet(ch) * volts; }, false },
        { "VoltageIlkMinSet", channel.voltageInterlockMinSet,
          [=] { return module->channelVoltageInterlockMinSet(ch) * volts; }, false },
        { "CurrentIlkMaxSet", channel.currentInterlockMaxSet,
          [=] { return module->channelCurrentInterlockMaxSet(ch) * amperes; }, true },
        { "CurrentIlkMinSet", channel.currentInterlockMinSet,
          [=] { return module->channelCurrentInterlockMinSet(ch) * amperes; }, true },
    };
    const ReadBack *refused = nullptr;
    // Each poll rereads all six values and stops at the first mismatch; refused is reset every
    // poll, so after a timeout it names the first mismatch of the last poll.
    step = pollUntil("Setvalues[%d]: timeout = %d", ch, [&] {
        refused = nullptr;
        for (const ReadBack &value : values) {
            if (!sameValue(value.written, value.read())) {
                refused = &value;
                return false;
            }
        }
        return true;
    });
    if (step == Step::Refused && refused) {
        const double scale = refused->current ? 1000.0 : 1.0;
        *error = tr("Error setting Channel %1 %2 to %3 %4 (read back %5 %4). Giving up.")
                .arg(ch).arg(QLatin1String(refused->name))
                .arg(refused->written * scale)
                .arg(refused->current ? QStringLiteral("mA") : QStringLiteral("V"))
                .arg(refused->read() * scale);
    }
    return step;
}

// Writes back what the module held before the write, verified the same way.
ProfileWriter::Step ProfileWriter::restore(QString *error)
{
    m_module->setControl((m_beforeControl & ~ControlSpecialRequest) | ControlStopRequest | ControlDoClear);
    writeFirstPass(m_before);
    for (int ch = 0; ch < m_channels; ++ch) {
        const Step step = verifyChannel(m_before, ch, error);
        if (step != Step::Done)
            return step;
        if (!m_module)
            return Step::Lost;
    }
    // Out of Stop, unless it was in Stop before.
    m_module->setControl(m_beforeControl);
    return Step::Done;
}

// A value did not read back: say what was written already and put the
// earlier values back, so that the module leaves Stop as it was.
ProfileWriter::Outcome ProfileWriter::failMidway(int channel, const QString &error)
{
    // With 4 channels and channel 2 refused: control words and nominal values of channels 0 to 3,
    // set values and bounds of channels 0 to 1; a refusal on channel 0 leaves out the second part.
    QString written = tr("Already written: the control words and nominal values of channels 0 to %1 and the module "
                         "settings").arg(m_channels - 1);
    if (channel > 0)
        written += tr(", the set values and bounds of channels 0 to %1").arg(channel - 1);
    written += QLatin1Char('.');
    emit logLine(error);
    emit logLine(written);
    emit logLine(tr("Writing the module's earlier values back ..."));
    QString restoreError;
    const Step step = restore(&restoreError);
    if (step == Step::Lost)
        return lost();

    QString message;
    Outcome outcome;
    // Only a complete restore reaches the final control word that leaves Stop; otherwise the
    // module is left in Stop and the outcome is NotRestored.
    if (step == Step::Done) {
        emit logLine(tr("The module's earlier values are back."));
        message = tr("%1\n\n%2\nThe module's earlier values were written back and read back; the profile was "
                     "not written.").arg(error, written);
        outcome = Outcome::NotVerified;
    } else {
        emit logLine(restoreError);
        emit logLine(tr("The module stays in mode STOP."));
        message = tr("%1\n\n%2\nWriting the module's earlier values back failed too:\n%3\n\nThe module stays in mode "
                     "STOP. Please check its values before you switch channels on.").arg(error, written, restoreError);
        outcome = Outcome::NotRestored;
    }
    m_hold->unlocked([&] { m_hooks.inform(message); });
    return outcome;
}

// Static and driven by the two callbacks, so it needs no module. Phase one waits up to 500 polls
// for the request bit to read as set, phase two up to 5000 polls for it to read as clear.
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
        // A failed read uses up a poll but never counts as an acknowledgement.
        acknowledged = poll() && (*word & ControlSaveSetValues);
    }
    qCDebug(lcTools, "Control.saveSetValues: timeout = %d, control = %x", remaining, *word);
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
    qCDebug(lcTools, "Control.saveSetValues: timeout = %d, control = %x", remaining, *word);
    // Decided by the last word actually read: if every read in phase two failed, *word still holds
    // the acknowledged word with the bit set, which gives NotCompleted.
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
                                                // A read counts as failed when the module's
                                                // failedReads() counter moved during it, as for the
                                                // snapshot in write().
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
        // Asked with the lock released, since the operator may take any time to answer.
        const bool again = m_hold->unlocked([&] { return m_hooks.askTryAgain(question); });
        // The module object may have been destroyed while the question was open.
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
