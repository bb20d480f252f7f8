/*
 * Simulates an MPOD crate that answers library calls addressed to it, with modules in slots and
 * outputs indexed as slot × 100 + channel. request first advances the channel physics to the
 * caller's time, then dispatches on the function name; set calls are kept in a journal. The main
 * switch gates most module and channel answers, and the crate-wide kill and fine-adjustment flags
 * feed every module's status. A separate control tool, through the verb table, injects trips,
 * inhibits, loads, raw status words, description texts and bulk count overrides, and can make the
 * crate stop answering.
 */
#include "simmpod.h"

#include "simverbs.h"

#include <QRegularExpression>

#include <cmath>

namespace {

// Slots 0 to 9 are accepted by slotNamed and by the description override arrays.
constexpr int Slots = 10;
// The journal keeps at most this many writes, dropping the oldest.
constexpr int JournalLength = 10000;
// Used by channelStatus to decide between ramping and voltage controlled.
constexpr double NoiseFloor = 1e-6;     // V: a ramp has arrived within this

// Switch commands of a channel and of the crate's HV groups.
enum Command {
    CommandOff = 0,
    CommandOn = 1,
    CommandClearEmergency = 2,
    CommandEmergencyOff = 3,
    CommandKillDisable = 4,
    CommandKillEnable = 5,
    CommandFineAdjustmentOff = 6,
    CommandFineAdjustmentOn = 7,
    CommandClearEvents = 10,
};

// Supervision actions, two bits each in the behaviour word.
enum Action { ActionIgnore = 0, ActionRampDown = 1, ActionShutDownChannel = 2, ActionShutDownModule = 3 };
// Each action is a two-bit field of the behaviour word, e.g. behaviour 0x0080 gives (0x80 >> 6) &
// 3 = 2, shut down the channel on a current trip.
constexpr int TripActionShift = 6;
constexpr int InhibitActionShift = 12;

// What a bulk read carries.
enum Quantity {
    QuantityStatus,
    QuantitySwitch,
    QuantityBehavior,
    QuantityTripTime,
    QuantityVoltageSet,
    QuantityCurrentSet,
    QuantityVoltageMeasure,
    QuantityCurrentMeasure,
    QuantityVoltageNominal,
    QuantityCurrentNominal,
};

struct BulkFunction
{
    const char *name;
    Quantity quantity;
};

// request searches this table linearly by exact function name; an unlisted getMultiple name is
// refused.
const BulkFunction bulkFunctions[] = {
    { "getMultipleChannelStatuses", QuantityStatus },
    { "getMultipleOutputSwitches", QuantitySwitch },
    { "getMultipleOutputSupervisionBehaviors", QuantityBehavior },
    { "getMultipleOutputTripTimeMaxCurrents", QuantityTripTime },
    { "getMultipleOutputVoltages", QuantityVoltageSet },
    { "getMultipleOutputCurrents", QuantityCurrentSet },
    { "getMultipleMeasurementTerminalVoltages", QuantityVoltageMeasure },
    { "getMultipleMeasurementCurrents", QuantityCurrentMeasure },
    { "getMultipleOutputConfigMaxTerminalVoltages", QuantityVoltageNominal },
    { "getMultipleOutputConfigMaxCurrents", QuantityCurrentNominal },
};

QString number(double value)
{
    // Seventeen significant digits let a double be read back exactly.
    return QString::number(value, 'g', 17);
}

// A case-insensitive 0x prefix selects hexadecimal, anything else is decimal; a bare "0x" or
// trailing junk fails.
bool parseInteger(const QString &text, qint64 *value)
{
    bool ok = false;
    *value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toLongLong(&ok, 16)
                                                                       : text.toLongLong(&ok, 10);
    return ok;
}

bool parseSwitch(const QString &text, bool *on)
{
    // Only lowercase "on" and "off" are accepted.
    if (text != QLatin1String("on") && text != QLatin1String("off"))
        return false;
    *on = text == QLatin1String("on");
    return true;
}

// A raw status word, or "off" for the crate's own.
bool parseWord(const QString &text, bool *clear, quint32 *word)
{
    *clear = text == QLatin1String("off");
    // On "off" the word is left as the caller initialised it; otherwise it must fit in 32 unsigned
    // bits.
    qint64 value = 0;
    if (*clear)
        return true;
    if (!parseInteger(text, &value) || value < 0 || value > 0xFFFFFFFFll)
        return false;
    *word = quint32(value);
    return true;
}

} // namespace

SimMpod::SimMpod(const MpodDescription &description, double now)
    : m_description(description)
    , m_address(description.address)
    , m_fanSpeed(description.fanSpeed)
    , m_systemDescription(description.systemDescription)
    , m_lastAdvance(now)
{
    // Each described module gets its channels in order, with the current set value starting at the
    // channel's nominal current.
    for (const MpodModuleDescription &d : description.modules) {
        Module module;
        module.description = d;
        module.voltageRampSpeed = d.voltageRampSpeed;
        module.currentRampSpeed = d.currentRampSpeed;
        for (int n = 0; n < d.channelCount; ++n) {
            Channel channel;
            channel.voltageNominal = d.voltageNominal.value(n);
            channel.currentNominal = d.currentNominal.value(n);
            channel.load = d.load.value(n);
            channel.currentSet = channel.currentNominal;
            module.channels.push_back(channel);
        }
        m_modules.push_back(module);
    }
}

SimMpod::Module *SimMpod::moduleInSlot(int slot)
{
    // Returns the first module in the slot, or null for an empty slot.
    for (Module &module : m_modules)
        if (module.description.slot == slot)
            return &module;
    return nullptr;
}

SimMpod::Channel *SimMpod::channelAt(int index, Module **module)
{
    // Index 304 means slot 3, channel 4; a negative index, an empty slot or a channel past the
    // module's last gives null, and *module is only written on success.
    if (index < 0)
        return nullptr;
    Module *found = moduleInSlot(index / 100);
    const int channel = index % 100;
    if (!found || channel >= int(found->channels.size()))
        return nullptr;
    if (module)
        *module = found;
    return &found->channels[size_t(channel)];
}

// ---- Physics ---------------------------------------------------------------

void SimMpod::advance(double now)
{
    const double dt = now - m_lastAdvance;
    // A time at or before the last advance is ignored without moving the clock.
    if (dt <= 0)
        return;
    m_lastAdvance = now;
    for (Module &module : m_modules) {
        for (Channel &channel : module.channels) {
            const bool driven = m_mainOn && channel.on && !channel.emergency && !channel.tripped;
            const double target = driven ? channel.voltageSet : 0.0;
            // Ramp speed is a percentage of nominal per second, e.g. 5 % of 2000 V over 0.1 s is a
            // 10 V step.
            const double step = module.voltageRampSpeed / 100.0 * channel.voltageNominal * dt;
            if (channel.voltage < target)
                channel.voltage = qMin(target, channel.voltage + step);
            else
                channel.voltage = qMax(target, channel.voltage - step);

            // The load draws V/R; above the current set value the output regulates the current.
            channel.current = channel.voltage / channel.load;
            // Regulation example: 1000 V set into 1 MΩ with 0.5 mA allowed draws 1 mA, so the
            // output is held at 0.5 mA × 1 MΩ = 500 V.
            channel.currentControlled = driven && channel.voltage > 0 && channel.current > channel.currentSet;
            if (!channel.currentControlled) {
                channel.regulatingSince = -1;
                continue;
            }
            channel.current = channel.currentSet;
            channel.voltage = channel.currentSet * channel.load;
            // The regulation time starts at the end of the interval in which it was first seen.
            if (channel.regulatingSince < 0)
                channel.regulatingSince = now;
            const int action = (channel.behavior >> TripActionShift) & 3;
            // Kill enabled shuts the channel off on the first regulated interval whatever the
            // behaviour word says; otherwise the trip action runs after tripTime milliseconds, and
            // Ignore never trips.
            if (m_killEnable) {
                takeAction(&module, &channel, ActionShutDownChannel);
                channel.tripped = true;
            } else if (action != ActionIgnore && (now - channel.regulatingSince) * 1000.0 >= channel.tripTime) {
                takeAction(&module, &channel, action);
                channel.tripped = true;
            }
        }
    }
}

void SimMpod::takeAction(Module *module, Channel *channel, int action)
{
    // Ramp down only clears on, so advance brings the voltage down at the ramp speed; the
    // shut-down actions drop to 0 at once, the module one on every channel of this module.
    switch (action) {
    case ActionRampDown:
        channel->on = false;
        break;
    case ActionShutDownChannel:
        channel->on = false;
        channel->voltage = 0;
        channel->current = 0;
        break;
    case ActionShutDownModule:
        for (Channel &other : module->channels) {
            other.on = false;
            other.voltage = 0;
            other.current = 0;
        }
        break;
    default:
        break;
    }
    // Only the acting channel's regulation state is reset, also for Ignore.
    channel->currentControlled = false;
    channel->regulatingSince = -1;
}

void SimMpod::clearEvents(Channel *channel)
{
    // Only the trip is cleared; an emergency off is lifted by its own command.
    channel->tripped = false;
}

void SimMpod::switchChannel(Module *module, Channel *channel, int command)
{
    // On TXH01 modules commands 20 to 23 only select what outputSwitch reports and switch nothing.
    if (module->description.typeCode == QLatin1String("TXH01") && command >= 20 && command <= 23) {
        channel->measurementSwitch = command;
        return;
    }
    const int inhibitAction = (channel->behavior >> InhibitActionShift) & 3;
    switch (command) {
    case CommandOff:
        channel->on = false;
        break;
    case CommandOn:
        // A channel in a failure state stays off until its failure is cleared.
        if (!channel->tripped && !channel->emergency && !(channel->inhibit && inhibitAction != ActionIgnore))
            channel->on = true;
        break;
    case CommandClearEmergency:
        channel->emergency = false;
        break;
    case CommandEmergencyOff:
        channel->emergency = true;
        channel->on = false;
        channel->voltage = 0;
        channel->current = 0;
        break;
    case CommandClearEvents:
        clearEvents(channel);
        break;
    // Unknown commands, including the crate-wide 4 to 7, are ignored for a single channel.
    default:
        break;
    }
}

void SimMpod::setMainSwitch(bool on)
{
    m_mainOn = on;
    // Switching main power back on restores no output; each channel must be switched on again.
    if (on)
        return;
    // Main power off: every output drops at once and stays off when power comes back.
    for (Module &module : m_modules) {
        for (Channel &channel : module.channels) {
            channel.on = false;
            channel.voltage = 0;
            channel.current = 0;
            channel.currentControlled = false;
            channel.regulatingSince = -1;
        }
    }
}

// ---- Status words ----------------------------------------------------------

quint32 SimMpod::channelStatus(const Module &module, const Channel &channel) const
{
    // An injected raw word is returned verbatim, ignoring the channel's state.
    if (channel.rawStatusSet)
        return channel.rawStatus;
    Q_UNUSED(module);
    quint32 word = 0;
    const bool driven = m_mainOn && channel.on && !channel.emergency && !channel.tripped;
    const double target = driven ? channel.voltageSet : 0.0;
    if (channel.on)
        word |= 1u << ChannelOn;
    if (channel.emergency)
        word |= 1u << ChannelEmergencyOff;
    if (channel.tripped)
        word |= 1u << ChannelTrip;
    if (channel.inhibit)
        word |= 1u << ChannelExternalInhibit;
    // Current control takes precedence, then ramp up or down relative to the present target within
    // the noise floor; voltage controlled needs the output driven and at its target.
    if (channel.currentControlled) {
        word |= 1u << ChannelCurrentControlled;
    } else if (channel.voltage < target - NoiseFloor) {
        word |= 1u << ChannelRampUp;
    } else if (channel.voltage > target + NoiseFloor) {
        word |= 1u << ChannelRampDown;
    } else if (driven) {
        word |= 1u << ChannelVoltageControlled;
    }
    return word;
}

quint32 SimMpod::moduleStatus(const Module &module) const
{
    if (module.rawStatusSet)
        return module.rawStatus;
    bool ramping = false;
    bool failure = false;
    for (const Channel &channel : module.channels) {
        const quint32 status = channelStatus(module, channel);
        ramping = ramping || (status & ((1u << ChannelRampUp) | (1u << ChannelRampDown)));
        // Failure is read from the channel fields, so an injected raw channel word does not change
        // it, though it does change the ramp result above.
        failure = failure || channel.tripped || channel.emergency || channel.inhibit;
    }
    // Temperature, supply, module and safety loop are always reported good.
    quint32 word = (1u << ModuleTemperatureGood) | (1u << ModuleSupplyGood) | (1u << ModuleGood)
            | (1u << ModuleSafetyLoopGood);
    if (!ramping)
        word |= 1u << ModuleNoRamp;
    if (!failure)
        word |= 1u << ModuleNoSumError;
    else
        word |= 1u << ModuleEventActive;
    if (m_killEnable)
        word |= 1u << ModuleKillEnable;
    if (m_fineAdjustment)
        word |= 1u << ModuleFineAdjustment;
    return word;
}

int SimMpod::outputSwitch(const Module &module, const Channel &channel) const
{
    if (module.description.typeCode == QLatin1String("TXH01"))
        return channel.measurementSwitch;
    if (channel.emergency)
        return CommandEmergencyOff;
    return channel.on ? CommandOn : CommandOff;
}

// The reply is the number of values on the first line, then one value per line.
QString SimMpod::blockAnswer(int first, int count, int quantity) const
{
    // The agent walks the outputs of one module from the first index on.
    const Module *module = nullptr;
    // The loop does not stop at a match, so the last module in the slot is used.
    for (const Module &candidate : m_modules)
        if (candidate.description.slot == first / 100)
            module = &candidate;
    const int start = first % 100;
    QStringList values;
    // Nothing is available with main power off, no module, or a negative index; e.g. first 300
    // with count 16 on an eight-channel module answers 8 values.
    const int available = m_mainOn && module && first >= 0 ? qMax(0, int(module->channels.size()) - start) : 0;
    // An injected bulk count replaces the honest one; values past the available channels are
    // padded with "0".
    const int answered = m_bulkCount >= 0 ? m_bulkCount : qMin(qMax(count, 0), available);
    for (int n = 0; n < answered; ++n) {
        if (n >= available) {
            values << QStringLiteral("0");
            continue;
        }
        const Channel &c = module->channels[size_t(start + n)];
        switch (Quantity(quantity)) {
        case QuantityStatus:
            values << QString::number(channelStatus(*module, c));
            break;
        case QuantitySwitch:
            values << QString::number(outputSwitch(*module, c));
            break;
        case QuantityBehavior:
            values << QString::number(c.behavior);
            break;
        case QuantityTripTime:
            values << QString::number(c.tripTime);
            break;
        case QuantityVoltageSet:
            values << number(c.voltageSet);
            break;
        case QuantityCurrentSet:
            values << number(c.currentSet);
            break;
        case QuantityVoltageMeasure:
            values << number(c.voltage);
            break;
        case QuantityCurrentMeasure:
            values << number(c.current);
            break;
        case QuantityVoltageNominal:
            values << number(c.voltageNominal);
            break;
        case QuantityCurrentNominal:
            values << number(c.currentNominal);
            break;
        }
    }
    values.prepend(QString::number(answered));
    return values.join(QLatin1Char('\n'));
}

// ---- Library calls ---------------------------------------------------------

void SimMpod::journal(const QStringList &call)
{
    // The crate address is dropped and the rest of the call joined with spaces.
    m_journal << call.mid(1).join(QLatin1Char(' '));
    if (m_journal.size() > JournalLength)
        m_journal.removeFirst();
}

SimMpod::Answer SimMpod::request(const QStringList &call, double now, QString *reply)
{
    // An unreachable crate or another address gets no answer, and then the physics is not
    // advanced.
    if (m_unreachable || call.value(0) != m_address)
        return NoAnswer;
    advance(now);
    const QString function = call.value(1);
    const QStringList arguments = call.mid(2);
    // A missing or unparseable argument reads as 0.
    auto integer = [&arguments](int i) { return arguments.value(i).toInt(); };
    auto real = [&arguments](int i) { return arguments.value(i).toDouble(); };
    const bool write = function.startsWith(QLatin1String("set"));
    // Writes are journaled before checking, so a refused write is recorded too.
    if (write)
        journal(call);

    // The crate's own controller answers while the main switch is off.
    if (function == QLatin1String("getPsSerialNumber")) {
        *reply = m_description.serialNumber;
    } else if (function == QLatin1String("getSysDescr")) {
        *reply = m_systemDescription;
    } else if (function == QLatin1String("getMainSwitch")) {
        *reply = QString::number(m_mainOn ? 1 : 0);
    } else if (function == QLatin1String("setMainSwitch")) {
        setMainSwitch(integer(0) != 0);
    } else if (function == QLatin1String("setIpStaticAddress")) {
        if (arguments.size() != 4)
            return Refused;
        const QString address = arguments.join(QLatin1Char('.'));
        // 0.0.0.0 asks for DHCP; the crate then gets its address from the network.
        m_address = address == QLatin1String("0.0.0.0") ? m_description.dhcpAddress : address;
    } else if (function == QLatin1String("getFanNominalSpeed")) {
        *reply = QString::number(m_fanSpeed);
    } else if (function == QLatin1String("setFanNominalSpeed")) {
        const int rpm = integer(0);
        // Other speeds are ignored but still answered.
        if (rpm == 0 || (rpm >= 1200 && rpm <= 3200))
            m_fanSpeed = rpm;
    } else if (function == QLatin1String("getPsAuxVoltage")) {
        *reply = number(m_mainOn && integer(0) == 4 ? 24.0 : 0.0);
    } else if (function == QLatin1String("setHighVoltageGroupsSwitch")) {
        switch (integer(0)) {
        case CommandKillDisable:
            m_killEnable = false;
            break;
        case CommandKillEnable:
            m_killEnable = true;
            break;
        case CommandFineAdjustmentOff:
            m_fineAdjustment = false;
            break;
        case CommandFineAdjustmentOn:
            m_fineAdjustment = true;
            break;
        // Clears the trip on every channel of the crate.
        case CommandClearEvents:
            for (Module &module : m_modules)
                for (Channel &channel : module.channels)
                    clearEvents(&channel);
            break;
        default:
            break;
        }
    } else if (function == QLatin1String("getModuleDescription")) {
        const int slot = integer(0);
        // An override answers even with main power off; otherwise an empty slot or main power off
        // leaves the reply as the caller passed it.
        if (slot >= 0 && slot < Slots && m_descriptionOverridden[slot])
            *reply = m_descriptionOverride[slot];
        else if (Module *module = m_mainOn ? moduleInSlot(slot) : nullptr)
            *reply = module->description.descriptionText();
    } else if (function.startsWith(QLatin1String("getModule")) || function.startsWith(QLatin1String("setModule"))) {
        // With main power off or an empty slot every getModule or setModule call is answered with
        // 0, unknown names included, and a set has no effect.
        Module *module = m_mainOn ? moduleInSlot(integer(0)) : nullptr;
        double value = 0;
        if (!module) {
            value = 0;
        } else if (function == QLatin1String("getModuleSupply5")) {
            value = 5.0;
        } else if (function == QLatin1String("getModuleSupply24")) {
            value = 24.0;
        } else if (function == QLatin1String("getModuleAuxTemperature")) {
            // Example: sensor 2 reads 31 + 0.5 × 2 = 32.
            value = 31.0 + 0.5 * integer(1);
        } else if (function == QLatin1String("getModuleHardwareLimitVoltage")) {
            value = module->description.voltageLimit;
        } else if (function == QLatin1String("getModuleHardwareLimitCurrent")) {
            value = module->description.currentLimit;
        } else if (function == QLatin1String("getModuleRampSpeedVoltage")) {
            value = module->voltageRampSpeed;
        } else if (function == QLatin1String("getModuleRampSpeedCurrent")) {
            value = module->currentRampSpeed;
        } else if (function == QLatin1String("setModuleRampSpeedVoltage")) {
            // Ramp speeds outside above 0 to 100 are ignored without refusal.
            if (real(1) > 0 && real(1) <= 100)
                module->voltageRampSpeed = real(1);
        } else if (function == QLatin1String("setModuleRampSpeedCurrent")) {
            if (real(1) > 0 && real(1) <= 100)
                module->currentRampSpeed = real(1);
        } else if (function == QLatin1String("getModuleStatus")) {
            *reply = QString::number(moduleStatus(*module));
            return Answered;
        } else if (function == QLatin1String("getModuleEventStatus")) {
            *reply = QString::number(module->rawEventsSet ? module->rawEvents : 0u);
            return Answered;
        } else {
            return Refused;
        }
        // Set calls leave the reply untouched.
        if (!write)
            *reply = number(value);
    } else if (function.startsWith(QLatin1String("getMultiple"))) {
        for (const BulkFunction &bulk : bulkFunctions) {
            if (function == QLatin1String(bulk.name)) {
                *reply = blockAnswer(integer(0), integer(1), bulk.quantity);
                return Answered;
            }
        }
        return Refused;
    } else if (function.startsWith(QLatin1String("setMultiple"))) {
        // first index, count, then the values
        const int first = integer(0);
        const int count = integer(1);
        // The argument count must match exactly: first index, count, and count values.
        if (count < 0 || arguments.size() != count + 2)
            return Refused;
        for (int n = 0; n < count && m_mainOn; ++n) {
            Channel *channel = channelAt(first + n);
            // Writing stops at the first index without a channel; values already written stay.
            if (!channel)
                break;
            // Values are clamped to 0 up to nominal, behaviour words are cut to 16 bits, and
            // negative trip times become 0.
            if (function == QLatin1String("setMultipleOutputVoltages"))
                channel->voltageSet = qBound(0.0, real(n + 2), channel->voltageNominal);
            else if (function == QLatin1String("setMultipleOutputCurrents"))
                channel->currentSet = qBound(0.0, real(n + 2), channel->currentNominal);
            else if (function == QLatin1String("setMultipleOutputSupervisionBehaviors"))
                channel->behavior = integer(n + 2) & 0xFFFF;
            else if (function == QLatin1String("setMultipleOutputTripTimeMaxCurrents"))
                channel->tripTime = qMax(0, integer(n + 2));
            else
                return Refused;
        }
    } else if (function == QLatin1String("setChannelSwitch") || function == QLatin1String("setOutputVoltage")
               || function == QLatin1String("setOutputCurrent")
               || function == QLatin1String("setOutputSupervisionBehavior")
               || function == QLatin1String("setOutputTripTimeMaxCurrent")) {
        Module *module = nullptr;
        Channel *channel = m_mainOn ? channelAt(integer(0), &module) : nullptr;
        // Main power off or an unknown output answers without effect.
        if (!channel)
            return Answered;
        if (function == QLatin1String("setChannelSwitch"))
            switchChannel(module, channel, integer(1));
        else if (function == QLatin1String("setOutputVoltage"))
            channel->voltageSet = qBound(0.0, real(1), channel->voltageNominal);
        else if (function == QLatin1String("setOutputCurrent"))
            channel->currentSet = qBound(0.0, real(1), channel->currentNominal);
        else if (function == QLatin1String("setOutputSupervisionBehavior"))
            channel->behavior = integer(1) & 0xFFFF;
        else
            channel->tripTime = qMax(0, integer(1));
    } else {
        return Refused;
    }
    return Answered;
}

// ---- Control tool ----------------------------------------------------------

QString SimMpod::dump() const
{
    // Human-readable state of the crate, one line per module and per channel, for the mpod-dump
    // verb.
    QString text = QStringLiteral("MPOD at %1, main switch %2%3, fan %4 RPM, kill %5, fine adjustment %6\n")
            .arg(m_address, m_mainOn ? QStringLiteral("on") : QStringLiteral("off"),
                 m_unreachable ? QStringLiteral(", not answering") : QString())
            .arg(m_fanSpeed)
            .arg(m_killEnable ? QStringLiteral("enabled") : QStringLiteral("disabled"),
                 m_fineAdjustment ? QStringLiteral("on") : QStringLiteral("off"));
    for (const Module &module : m_modules) {
        text += QStringLiteral("slot %1: %2; status 0x%3; ramp %4 %/s\n")
                .arg(module.description.slot).arg(module.description.descriptionText())
                .arg(moduleStatus(module), 4, 16, QLatin1Char('0')).arg(module.voltageRampSpeed);
        for (size_t n = 0; n < module.channels.size(); ++n) {
            const Channel &c = module.channels[n];
            text += QStringLiteral("  %1 %2 set %3 V %4 A, at %5 V %6 A, status 0x%7, behaviour 0x%8, trip time %9 ms\n")
                    .arg(module.description.slot * 100 + int(n))
                    .arg(c.on ? QStringLiteral("on ") : QStringLiteral("off"))
                    .arg(c.voltageSet).arg(c.currentSet).arg(c.voltage, 0, 'f', 3).arg(c.current, 0, 'g', 6)
                    .arg(channelStatus(module, c), 6, 16, QLatin1Char('0'))
                    .arg(c.behavior, 4, 16, QLatin1Char('0')).arg(c.tripTime);
        }
    }
    return text;
}

const std::vector<SimVerbRow<SimMpod>> &SimMpod::table()
{
    // The number ending each row's description equals how many arguments its handler reads after
    // the verb; several verbs share one handler that branches on the verb.
    static const std::vector<SimVerbRow<SimMpod>> rows = {
        { { "mpod-dump", "mpod-dump", "the crate, its modules and every channel", 0 }, &SimMpod::showDump },
        { { "mpod-journal", "mpod-journal", "every write the crate received, oldest first", 0 }, &SimMpod::showJournal },
        { { "mpod-clear-journal", "mpod-clear-journal", "forget the journal", 0 }, &SimMpod::clearJournal },
        { { "mpod-main", "mpod-main on|off", "the crate's main switch", 1 }, &SimMpod::crateSwitch },
        { { "mpod-unreachable", "mpod-unreachable on|off", "the crate stops (or starts again) answering", 1 },
          &SimMpod::crateSwitch },
        { { "mpod-describe", "mpod-describe SLOT TEXT|off", "the module description text the slot reports", 2 },
          &SimMpod::describeSlot },
        { { "mpod-sysdescr", "mpod-sysdescr TEXT", "the crate's system description", 1 },
          &SimMpod::describeSystem },
        { { "mpod-status", "mpod-status SLOT CHANNEL WORD|off", "a raw MPOD channel status word instead of the real one",
            3 }, &SimMpod::channelFault },
        { { "mpod-module-status", "mpod-module-status SLOT WORD|off", "a raw MPOD module status word", 2 },
          &SimMpod::rawModuleWord },
        { { "mpod-module-events", "mpod-module-events SLOT WORD|off", "a raw MPOD module event status word", 2 },
          &SimMpod::rawModuleWord },
        { { "mpod-bulk-count", "mpod-bulk-count N|off", "every bulk answer claims N values", 1 }, &SimMpod::bulkCount },
        { { "mpod-trip", "mpod-trip SLOT CHANNEL", "current trip: the channel goes off at once", 2 },
          &SimMpod::channelFault },
        { { "mpod-inhibit", "mpod-inhibit SLOT CHANNEL on|off", "external inhibit, acted on as the behaviour word says", 3 },
          &SimMpod::channelFault },
        { { "mpod-load", "mpod-load SLOT CHANNEL OHMS", "load resistance at a channel's output", 3 },
          &SimMpod::channelFault },
    };
    return rows;
}

std::vector<SimVerb> SimMpod::verbs()
{
    return simVerbsOf(table());
}

bool SimMpod::takes(const QString &verb)
{
    return simVerbRow(table(), verb) != nullptr;
}

bool SimMpod::control(const QStringList &arguments, double now, QString *reply)
{
    // The physics is advanced first, so an injected fault acts on the state at the current time.
    advance(now);
    const SimVerbRow<SimMpod> *row = simVerbRow(table(), arguments.value(0));
    if (!row) {
        *reply = QStringLiteral("unknown command \"%1\"").arg(arguments.join(QLatin1Char(' ')));
        return false;
    }
    return simCallVerb(*this, *row, arguments, now, reply);
}

int SimMpod::slotNamed(const QString &text, Module **module, QString *why)
{
    qint64 slot = -1;
    // On failure returns -1 with the reason in *why; the module is looked up only when a pointer
    // is given, so describeSlot can describe an empty slot.
    if (!parseInteger(text, &slot) || slot < 0 || slot >= Slots) {
        *why = QStringLiteral("\"%1\" is not a slot (0 to 9)").arg(text);
        return -1;
    }
    if (module) {
        *module = moduleInSlot(int(slot));
        if (!*module) {
            *why = QStringLiteral("no module in slot %1").arg(slot);
            return -1;
        }
    }
    return int(slot);
}

SimMpod::Channel *SimMpod::channelNamed(const QString &text, Module *module, QString *why)
{
    qint64 channel = -1;
    // The module must not be null.
    if (!parseInteger(text, &channel) || channel < 0 || channel >= qint64(module->channels.size())) {
        *why = QStringLiteral("\"%1\" is not a channel of slot %2").arg(text).arg(module->description.slot);
        return nullptr;
    }
    return &module->channels[size_t(channel)];
}

bool SimMpod::showDump(const QStringList &, double, QString *reply)
{
    *reply = dump();
    return true;
}

bool SimMpod::showJournal(const QStringList &, double, QString *reply)
{
    *reply = m_journal.isEmpty() ? QString() : m_journal.join(QLatin1Char('\n')) + QLatin1Char('\n');
    return true;
}

bool SimMpod::clearJournal(const QStringList &, double, QString *reply)
{
    m_journal.clear();
    *reply = QStringLiteral("journal cleared\n");
    return true;
}

// mpod-main and mpod-unreachable.
bool SimMpod::crateSwitch(const QStringList &arguments, double, QString *reply)
{
    bool on = false;
    // mpod-main goes through setMainSwitch, so switching off drops every output; mpod-unreachable
    // only changes whether request answers.
    if (!parseSwitch(arguments.at(1), &on)) {
        *reply = simVerbUsage(arguments.at(0));
        return false;
    }
    if (arguments.at(0) == QLatin1String("mpod-main")) {
        setMainSwitch(on);
        *reply = QStringLiteral("main switch %1\n").arg(arguments.at(1));
    } else {
        m_unreachable = on;
        *reply = on ? QStringLiteral("the crate does not answer\n") : QStringLiteral("the crate answers\n");
    }
    return true;
}

bool SimMpod::describeSlot(const QStringList &arguments, double, QString *reply)
{
    const int slot = slotNamed(arguments.at(1), nullptr, reply);
    if (slot < 0)
        return false;
    // "off" ends the override, and the slot answers with its module's own text again.
    m_descriptionOverridden[slot] = arguments.at(2) != QLatin1String("off");
    m_descriptionOverride[slot] = arguments.at(2);
    *reply = QStringLiteral("slot %1 describes itself as \"%2\"\n").arg(slot)
            .arg(m_descriptionOverridden[slot] ? arguments.at(2)
                 : moduleInSlot(slot) ? moduleInSlot(slot)->description.descriptionText() : QString());
    return true;
}

bool SimMpod::describeSystem(const QStringList &arguments, double, QString *reply)
{
    m_systemDescription = arguments.at(1);
    *reply = QStringLiteral("system description \"%1\"\n").arg(m_systemDescription);
    return true;
}

bool SimMpod::bulkCount(const QStringList &arguments, double, QString *reply)
{
    qint64 value = 0;
    // The count -1 means bulk answers are honest again.
    if (arguments.at(1) == QLatin1String("off")) {
        m_bulkCount = -1;
    } else if (parseInteger(arguments.at(1), &value) && value >= 0 && value <= 1000) {
        m_bulkCount = int(value);
    } else {
        *reply = QStringLiteral("\"%1\" is not a count of 0 to 1000").arg(arguments.at(1));
        return false;
    }
    *reply = m_bulkCount < 0 ? QStringLiteral("bulk answers carry the values asked for\n")
                             : QStringLiteral("bulk answers claim %1 values\n").arg(m_bulkCount);
    return true;
}

// mpod-module-status and mpod-module-events: a raw word in place of the module's own.
bool SimMpod::rawModuleWord(const QStringList &arguments, double, QString *reply)
{
    const QString command = arguments.at(0);
    Module *module = nullptr;
    bool clear = false;
    quint32 word = 0;
    if (slotNamed(arguments.at(1), &module, reply) < 0)
        return false;
    if (!parseWord(arguments.at(2), &clear, &word)) {
        *reply = QStringLiteral("\"%1\" is not a status word").arg(arguments.at(2));
        return false;
    }
    if (command == QLatin1String("mpod-module-status")) {
        module->rawStatusSet = !clear;
        module->rawStatus = word;
    } else {
        module->rawEventsSet = !clear;
        module->rawEvents = word;
    }
    *reply = QStringLiteral("%1 of slot %2 %3\n").arg(command.mid(5), arguments.at(1),
                                                      clear ? QStringLiteral("follows the module")
                                                            : QStringLiteral("reads 0x%1").arg(word, 0, 16));
    return true;
}

// mpod-status, mpod-trip, mpod-inhibit and mpod-load: on one channel.
bool SimMpod::channelFault(const QStringList &arguments, double, QString *reply)
{
    const QString command = arguments.at(0);
    Module *module = nullptr;
    if (slotNamed(arguments.at(1), &module, reply) < 0)
        return false;
    Channel *channel = channelNamed(arguments.at(2), module, reply);
    if (!channel)
        return false;
    if (command == QLatin1String("mpod-status")) {
        bool clear = false;
        quint32 word = 0;
        if (!parseWord(arguments.at(3), &clear, &word)) {
            *reply = QStringLiteral("\"%1\" is not a status word").arg(arguments.at(3));
            return false;
        }
        channel->rawStatusSet = !clear;
        channel->rawStatus = word;
    } else if (command == QLatin1String("mpod-inhibit")) {
        bool on = false;
        if (!parseSwitch(arguments.at(3), &on)) {
            *reply = simVerbUsage(command);
            return false;
        }
        channel->inhibit = on;
        // The behaviour word's inhibit action is taken once, when the inhibit is set; clearing the
        // inhibit restores nothing.
        if (on)
            takeAction(module, channel, (channel->behavior >> InhibitActionShift) & 3);
    } else if (command == QLatin1String("mpod-load")) {
        bool ok = false;
        const double ohms = arguments.at(3).toDouble(&ok);
        if (!ok || !(ohms > 0) || !std::isfinite(ohms)) {
            *reply = QStringLiteral("\"%1\" is not a resistance above 0 ohm").arg(arguments.at(3));
            return false;
        }
        // The new load takes effect on the next advance.
        channel->load = ohms;
    } else {
        // mpod-trip drops the channel at once and marks it tripped until events are cleared.
        takeAction(module, channel, ActionShutDownChannel);
        channel->tripped = true;
    }
    *reply = QStringLiteral("%1 done on channel %2 of slot %3\n").arg(command, arguments.at(2), arguments.at(1));
    return true;
}
