/*
 * Turns one MQTT command payload into a write on a module and a JSON answer. run() checks that the
 * payload is a JSON object with exactly one known key and a value of the right type, and that the
 * target module is known and answering. It then makes the write inside m_session.onTarget(),
 * either through m_session.command() or m_session.switchOff(). Except for clearEvents, it then
 * polls the channels until they read back what was written. Every outcome is an object with "ok":
 * a refusal carries "error", and a success echoes the key and value.
 */
#include "gatewaycommands.h"

#include "basemodule.h"
#include "channelmask.h"
#include "gatewaylogging.h"
#include "modulebits.h"
#include "session.h"
#include "setvaluerule.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>

#include <cmath>
#include <functional>

namespace {

// The only keys a command may hold; run() takes exactly one of them per payload.
const QString VoltageSetKey = QStringLiteral("Vset");
const QString CurrentSetKey = QStringLiteral("Iset");
const QString OnKey = QStringLiteral("on");
const QString EmergencyOffKey = QStringLiteral("emergencyOff");
const QString ClearEventsKey = QStringLiteral("clearEvents");

// What one read-back poll found.
enum class ReadBack { Taken, NotYet, Unreadable, TargetGone };

} // namespace

// Every failure answer has this shape: {"ok": false, "error": text}.
QJsonObject GatewayCommands::refusal(const QString &error)
{
    return QJsonObject { { QStringLiteral("ok"), false }, { QStringLiteral("error"), error } };
}

QJsonObject GatewayCommands::run(const Target &target, const QByteArray &payload)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return refusal(QStringLiteral("The command is no JSON object."));
    const QJsonObject command = document.object();
    // An object with two keys, e.g. {"Vset": 12, "on": true}, is refused rather than run partly.
    if (command.size() != 1)
        return refusal(QStringLiteral("A command holds exactly one key (Vset, Iset, on, emergencyOff or clearEvents)."));
    const QString key = command.constBegin().key();
    const QJsonValue value = command.constBegin().value();
    const bool setValue = key == VoltageSetKey || key == CurrentSetKey;
    if (!setValue && key != OnKey && key != EmergencyOffKey && key != ClearEventsKey)
        return refusal(QStringLiteral("Unknown command \"%1\" (Vset, Iset, on, emergencyOff or clearEvents).").arg(key));
    // Only Vset and Iset take numbers; on, emergencyOff and clearEvents take booleans.
    if (setValue && (!value.isDouble() || !std::isfinite(value.toDouble())))
        return refusal(QStringLiteral("%1 takes a finite number.").arg(key));
    if (!setValue && !value.isBool())
        return refusal(QStringLiteral("%1 takes true or false.").arg(key));
    // on:false and emergencyOff:false mean something (off, end of Emergency Off), but
    // clearEvents:false has no meaning, so it is refused.
    if (key == ClearEventsKey && !value.toBool())
        return refusal(QStringLiteral("clearEvents takes true."));

    BaseModule *module = target.module;
    if (!module || !target.target.isValid())
        return refusal(QStringLiteral("The module is not known."));
    // Refused before anything is written, so a silent module never gets a write that cannot be
    // read back.
    if (!target.answering)
        return refusal(QStringLiteral("Module %1 at %2 does not answer.").arg(target.target.serialNumber)
                       .arg(target.target.address));

    const int channel = target.target.channel;
    // A negative channel means the whole module. Channel 3 gives first = last = 3; channel -1 on
    // an 8-channel module gives the all-channels mask and read-back of channels 0..7.
    const quint32 mask = channel >= 0 ? ChannelMask::of(channel) : ChannelMask::AllChannels;
    // The channels read back: the one, or every channel of the module.
    const int first = channel >= 0 ? channel : 0;
    const int last = channel >= 0 ? channel : target.channels - 1;
    QString refused;
    bool written = false;
    // Left empty for clearEvents, which then answers as soon as the write went through, with no
    // read-back.
    std::function<bool(BaseModule &, int)> taken;   // one channel shows the command taken
    QJsonObject answer { { QStringLiteral("ok"), true } };

    if (setValue) {
        const SetQuantity quantity = key == VoltageSetKey ? SetQuantity::Voltage : SetQuantity::Current;
        const QString &unit = quantity == SetQuantity::Voltage ? target.target.voltageUnit : target.target.currentUnit;
        // The factor comes from the unit the module displays; 0 marks a unit that volts or amperes
        // cannot be converted into.
        const double factor = SetValueRule::unitFactor(quantity, unit);
        if (factor == 0.0)
            return refusal(QStringLiteral("The module shows its values in \"%1\", which volts and amperes cannot be "
                                          "converted into. Nothing was written.").arg(unit));
        // The command's value, in volts or amperes, is divided by the factor into the module's own
        // unit.
        const double perUnit = value.toDouble() / factor;
        // The same float is written and later compared on read-back, so the comparison does not
        // depend on the double-to-float rounding.
        const float written32 = float(perUnit);
        const bool holds = m_session.onTarget(module, target.target, [&](BaseModule &shown) {
            // A module command holds every channel to its own nominal value: a
            // value a channel would only take clamped is not written anywhere.
            for (int ch = first; ch <= last && refused.isEmpty(); ++ch)
                refused = SetValueRule::checkChannel(shown, quantity, ch, perUnit);
            if (!refused.isEmpty())
                return;
            const QString name = quantity == SetQuantity::Voltage ? QStringLiteral("Set Voltage")
                                                                  : QStringLiteral("Set Current");
            // written records whether the session reports that the write went through; it is
            // checked once the lambda is done.
            written = m_session.command(&shown, name, mask, [&](BaseModule &set) {
                if (channel >= 0 && quantity == SetQuantity::Voltage)
                    set.setChannelVoltageSet(channel, written32);
                else if (channel >= 0)
                    set.setChannelCurrentSet(channel, written32);
                else if (quantity == SetQuantity::Voltage)
                    set.setAllChannelsVoltageSet(written32);
                else
                    set.setAllChannelsCurrentSet(written32);
            });
        });
        // holds is false when the module or the target it was read as no longer matches.
        if (!holds)
            return refusal(QStringLiteral("The module or its units changed since it was read. Nothing was written."));
        // The read-back test for set values compares the set value read from each channel with
        // written32, using SetValueRule::sameValue.
        taken = [quantity, written32](BaseModule &read, int ch) {
            const float back = quantity == SetQuantity::Voltage ? read.channelVoltageSet(ch) : read.channelCurrentSet(ch);
            return SetValueRule::sameValue(written32, back);
        };
        answer.insert(key, value.toDouble());
    } else if ((key == OnKey && !value.toBool()) || (key == EmergencyOffKey && value.toBool())) {
        // Off and Emergency Off: the session's switch-off, which also follows the channels' status.
        const SwitchOffCheck::Kind kind = key == EmergencyOffKey ? SwitchOffCheck::Kind::EmergencyOff
                                                                 : SwitchOffCheck::Kind::Off;
        const bool holds = m_session.onTarget(module, target.target, [&](BaseModule &shown) {
            written = m_session.switchOff(&shown, kind, kind == SwitchOffCheck::Kind::EmergencyOff
                                                  ? QStringLiteral("Set Emergency Off") : QStringLiteral("Set Channel Off"),
                                          mask);
        });
        if (!holds)
            return refusal(QStringLiteral("The module changed since it was read. Nothing was written."));
        // Emergency Off is taken when its bit reads set. Plain Off is taken when the On bit reads
        // cleared (wanted is false).
        const quint32 bit = kind == SwitchOffCheck::Kind::EmergencyOff ? quint32(ChannelControlBit::EmergencyOff)
                                                                       : quint32(ChannelControlBit::On);
        const bool wanted = kind == SwitchOffCheck::Kind::EmergencyOff;
        taken = [bit, wanted](BaseModule &read, int ch) { return bool(read.channelControl(ch) & bit) == wanted; };
        answer.insert(key, value.toBool());
    } else if (key == OnKey || key == EmergencyOffKey) {
        // On, and the end of an Emergency Off.
        const bool on = key == OnKey;
        const bool holds = m_session.onTarget(module, target.target, [&](BaseModule &shown) {
            written = m_session.command(&shown, on ? QStringLiteral("Set Channel On") : QStringLiteral("Clear Emergency Off"),
                                        mask, [&](BaseModule &switched) {
                if (on)
                    switched.setSelectedChannelsOn(mask);
                else
                    switched.clearSelectedChannelsEmergencyOff(mask);
            });
        });
        if (!holds)
            return refusal(QStringLiteral("The module changed since it was read. Nothing was written."));
        // On is taken when the On bit reads set. Clearing Emergency Off is taken when that bit
        // reads cleared, since on is false here.
        const quint32 bit = on ? quint32(ChannelControlBit::On) : quint32(ChannelControlBit::EmergencyOff);
        taken = [bit, on](BaseModule &read, int ch) { return bool(read.channelControl(ch) & bit) == on; };
        answer.insert(key, value.toBool());
    } else {
        const bool holds = m_session.onTarget(module, target.target, [&](BaseModule &shown) {
            written = m_session.command(&shown, channel >= 0 ? QStringLiteral("Clear Channel Events")
                                                             : QStringLiteral("Clear All Events"),
                                        channel >= 0 ? mask : 0, [&](BaseModule &cleared) {
                if (channel >= 0)
                    cleared.clearChannelEventStatus(channel);
                else
                    cleared.doClear();
            });
        });
        if (!holds)
            return refusal(QStringLiteral("The module changed since it was read. Nothing was written."));
        // An event whose cause lasts is latched again at once: the write is what is confirmed.
        answer.insert(key, true);
    }

    // A refusal found inside the lambda is reported ahead of the written check, because then
    // nothing was written.
    if (!refused.isEmpty())
        return refusal(refused);
    if (!written)
        return refusal(QStringLiteral("The write did not go through on module %1 at %2.")
                       .arg(target.target.serialNumber).arg(target.target.address));
    if (!taken)
        return answer;

    // The written words read back, in their own module calls between pauses.
    QPointer<BaseModule> held = module;
    ReadBack result = ReadBack::NotYet;
    QStringList missing;
    // At most ReadBackPolls polls with a pause of ReadBackPause after each poll that is not yet
    // taken. Only Taken and TargetGone end the loop early.
    for (int poll = 0; poll < ReadBackPolls; ++poll) {
        if (!held) {
            result = ReadBack::TargetGone;
            break;
        }
        missing.clear();
        bool unreadable = false;
        const bool holds = m_session.onTarget(held, target.target, [&](BaseModule &read) {
            // Any increase in the module's failed-read count during this poll marks the poll
            // unreadable, even if every channel compared equal.
            const quint64 failedBefore = read.failedReads();
            for (int ch = first; ch <= last; ++ch) {
                if (!taken(read, ch))
                    missing.append(QString::number(ch));
            }
            unreadable = read.failedReads() != failedBefore;
        });
        if (!holds) {
            result = ReadBack::TargetGone;
            break;
        }
        // An unreadable or not-yet poll is tried again. After the last poll, its outcome decides
        // the answer, so an early failed read does not refuse a write that later reads back.
        result = unreadable ? ReadBack::Unreadable : missing.isEmpty() ? ReadBack::Taken : ReadBack::NotYet;
        if (result == ReadBack::Taken) {
            qCDebug(lcGateway, "%s read back after %d polls", qPrintable(key), poll + 1);
            break;
        }
        Session::waitWithEvents(ReadBackPause);
    }
    switch (result) {
    case ReadBack::Taken:
        return answer;
    case ReadBack::TargetGone:
        return refusal(QStringLiteral("The module changed or went away before the write was read back."));
    case ReadBack::Unreadable:
        return refusal(QStringLiteral("The write could not be read back: the module did not answer the read."));
    case ReadBack::NotYet:
        break;
    }
    // missing holds the channels from the last poll only, e.g. "channel(s) 2, 5" when those two
    // still differed.
    return refusal(QStringLiteral("Written, but channel(s) %1 did not read back what was written.")
                   .arg(missing.join(QStringLiteral(", "))));
}
