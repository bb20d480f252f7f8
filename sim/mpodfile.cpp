/*
 * Checks the "mpod" section of a crate file and turns it into an MpodDescription. read checks the
 * top-level keys, both addresses, the serial number, the description, the fan speed and the slot
 * list. It passes each slot entry to readModule, which rejects unknown or missing keys and reads
 * whole numbers, comma-free texts, positive limits and per-channel lists. Each failure sets place
 * to a path such as "slots[2].load[1]" and reason to a message. *mpod is assigned only after
 * everything has passed, so a failed read leaves it untouched.
 */
#include "mpodfile.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace {

// Slot numbers run from 0 to 9, and a module may have 1 to 32 channels.
constexpr int Slots = 10;
constexpr int MaximumChannels = 32;

bool isIpV4(const QString &text)
{
    static const QRegularExpression dotted(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    const QRegularExpressionMatch match = dotted.match(text);
    if (!match.hasMatch())
        return false;
    for (int i = 1; i <= 4; ++i)
        if (match.captured(i).toInt() > 255)
            return false;
    return true;
}

bool readWhole(const QJsonValue &value, int minimum, int maximum, int *result, QString *reason)
{
    const double d = value.toDouble(-1);
    // isDouble rejects non-numbers before the -1 default could matter. The floor check refuses
    // fractions, so 2.5 fails and 2.0 passes.
    if (!value.isDouble() || d != std::floor(d) || d < minimum || d > maximum) {
        *reason = QStringLiteral("a whole number %1..%2 is expected").arg(minimum).arg(maximum);
        return false;
    }
    *result = int(d);
    return true;
}

bool readPositive(const QJsonValue &value, double *result, QString *reason)
{
    // The !(x > 0) form also rejects NaN. isfinite rejects infinity.
    if (!value.isDouble() || !(value.toDouble() > 0) || !std::isfinite(value.toDouble())) {
        *reason = QStringLiteral("a number above 0 is expected");
        return false;
    }
    *result = value.toDouble();
    return true;
}

// One number for every channel, or a list with one per channel.
bool readPerChannel(const QJsonValue &value, int channels, QVector<double> *result, QString *place, QString *reason)
{
    // The list is cleared so it holds only this call's values. A single number is repeated through
    // fill, so "load": 1e6 with 4 channels gives four equal values.
    result->clear();
    if (value.isArray()) {
        const QJsonArray list = value.toArray();
        if (list.size() != channels) {
            *reason = QStringLiteral("%1 values for %2 channels").arg(list.size()).arg(channels);
            return false;
        }
        for (int n = 0; n < list.size(); ++n) {
            double v = 0;
            if (!readPositive(list.at(n), &v, reason)) {
                *place += QStringLiteral("[%1]").arg(n);
                return false;
            }
            result->append(v);
        }
        return true;
    }
    double v = 0;
    if (!readPositive(value, &v, reason))
        return false;
    result->fill(v, channels);
    return true;
}

bool readModule(const QJsonObject &object, const QString &at, MpodModuleDescription *module, QString *place,
                QString *reason)
{
    static const QSet<QString> known = {
        QStringLiteral("slot"), QStringLiteral("vendor"), QStringLiteral("type"), QStringLiteral("channels"),
        QStringLiteral("serialNumber"), QStringLiteral("release"), QStringLiteral("voltageNominal"),
        QStringLiteral("currentNominal"), QStringLiteral("load"), QStringLiteral("voltageLimit"),
        QStringLiteral("currentLimit"), QStringLiteral("voltageRampSpeed"), QStringLiteral("currentRampSpeed"),
    };
    // Unknown keys are checked before missing ones, so a misspelt key is reported as unknown
    // rather than as missing.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!known.contains(it.key())) {
            *place = at + QLatin1Char('.') + it.key();
            *reason = QStringLiteral("unknown key");
            return false;
        }
    }
    for (const char *key : { "slot", "type", "channels", "serialNumber", "voltageNominal", "currentNominal", "load" }) {
        if (!object.contains(QLatin1String(key))) {
            *place = at;
            *reason = QStringLiteral("the key \"%1\" is missing").arg(QLatin1String(key));
            return false;
        }
    }
    // This sets place as a side effect, so each failing read below reports the key it was reading.
    auto key = [&](const char *name) {
        *place = at + QLatin1Char('.') + QLatin1String(name);
        return object.value(QLatin1String(name));
    };
    // channels must be read before the per-channel lists, because readPerChannel checks their
    // length against channelCount.
    if (!readWhole(key("slot"), 0, Slots - 1, &module->slot, reason)
            || !readWhole(key("channels"), 1, MaximumChannels, &module->channelCount, reason)
            || !readWhole(key("serialNumber"), 0, 0x7FFFFFFF, &module->serialNumber, reason))
        return false;
    for (const auto &[name, target] : { std::pair<const char *, QString *>("vendor", &module->vendor),
                                        std::pair<const char *, QString *>("type", &module->typeCode),
                                        std::pair<const char *, QString *>("release", &module->release) }) {
        if (!object.contains(QLatin1String(name)))
            continue;
        const QJsonValue value = key(name);
        // descriptionText joins the fields with ", ", so a comma inside one field would break that
        // split.
        if (!value.isString() || value.toString().contains(QLatin1Char(','))) {
            *reason = QStringLiteral("a text without commas is expected");
            return false;
        }
        *target = value.toString();
    }
    for (const auto &[name, target] : { std::pair<const char *, double *>("voltageLimit", &module->voltageLimit),
                                        std::pair<const char *, double *>("currentLimit", &module->currentLimit),
                                        std::pair<const char *, double *>("voltageRampSpeed", &module->voltageRampSpeed),
                                        std::pair<const char *, double *>("currentRampSpeed", &module->currentRampSpeed) }) {
        // An absent limit or speed keeps its default value. A present one must be a positive
        // finite number.
        if (object.contains(QLatin1String(name)) && !readPositive(key(name), target, reason))
            return false;
    }
    if (!readPerChannel(key("voltageNominal"), module->channelCount, &module->voltageNominal, place, reason))
        return false;
    if (!readPerChannel(key("currentNominal"), module->channelCount, &module->currentNominal, place, reason))
        return false;
    if (!readPerChannel(key("load"), module->channelCount, &module->load, place, reason))
        return false;
    return true;
}

} // namespace

bool MpodFile::read(const QJsonValue &section, MpodDescription *mpod, QString *place, QString *reason)
{
    *place = QString();
    if (!section.isObject()) {
        *reason = QStringLiteral("an object is expected");
        return false;
    }
    const QJsonObject object = section.toObject();
    static const QSet<QString> known = {
        QStringLiteral("address"), QStringLiteral("dhcpAddress"), QStringLiteral("serialNumber"),
        QStringLiteral("systemDescription"), QStringLiteral("fanSpeed"), QStringLiteral("slots"),
    };
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!known.contains(it.key())) {
            *place = it.key();
            *reason = QStringLiteral("unknown key");
            return false;
        }
    }
    MpodDescription result;
    result.present = true;
    *place = QStringLiteral("address");
    result.address = object.value(QStringLiteral("address")).toString();
    if (!isIpV4(result.address)) {
        *reason = QStringLiteral("an IPv4 address such as \"192.168.1.50\" is expected");
        return false;
    }
    *place = QStringLiteral("dhcpAddress");
    // When dhcpAddress is absent or not a text, toString falls back to the crate address, which
    // already passed the check.
    result.dhcpAddress = object.value(QStringLiteral("dhcpAddress")).toString(result.address);
    if (!isIpV4(result.dhcpAddress)) {
        *reason = QStringLiteral("an IPv4 address is expected");
        return false;
    }
    *place = QStringLiteral("serialNumber");
    // An absent or non-text serial number becomes the default. An empty text fails the length
    // check.
    result.serialNumber = object.value(QStringLiteral("serialNumber")).toString(QStringLiteral("5110001"));
    if (result.serialNumber.isEmpty() || result.serialNumber.size() > 32) {
        *reason = QStringLiteral("1 to 32 characters are expected");
        return false;
    }
    *place = QStringLiteral("systemDescription");
    const QJsonValue description = object.value(QStringLiteral("systemDescription"));
    // A null value counts as present but is not a string, so it is refused. Only an absent key
    // gets the default text.
    if (!description.isUndefined() && !description.isString()) {
        *reason = QStringLiteral("a text is expected");
        return false;
    }
    result.systemDescription = description.toString(QStringLiteral("orvo MPOD 1.0.0.0 (1, simulated crate)"));
    // The fan speed is optional and keeps 1200 RPM when absent.
    if (object.contains(QStringLiteral("fanSpeed"))) {
        *place = QStringLiteral("fanSpeed");
        if (!readWhole(object.value(QStringLiteral("fanSpeed")), 0, 3200, &result.fanSpeed, reason))
            return false;
    }
    *place = QStringLiteral("slots");
    if (!object.value(QStringLiteral("slots")).isArray()) {
        *reason = QStringLiteral("a list of modules is expected");
        return false;
    }
    const QJsonArray modules = object.value(QStringLiteral("slots")).toArray();
    QSet<int> used;
    for (int i = 0; i < modules.size(); ++i) {
        const QString at = QStringLiteral("slots[%1]").arg(i);
        if (!modules.at(i).isObject()) {
            *place = at;
            *reason = QStringLiteral("an object is expected");
            return false;
        }
        MpodModuleDescription module;
        if (!readModule(modules.at(i).toObject(), at, &module, place, reason))
            return false;
        // The later of two entries with the same slot is the one reported.
        if (used.contains(module.slot)) {
            *place = at + QStringLiteral(".slot");
            *reason = QStringLiteral("slot %1 is taken already").arg(module.slot);
            return false;
        }
        used.insert(module.slot);
        result.modules.append(module);
    }
    *mpod = result;
    return true;
}
