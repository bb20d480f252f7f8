/*
 * Reads a crate file written in JSON into a CrateDescription and refuses it as a whole at the
 * first fault, reporting the place as a path such as modules[2].load[3] together with a reason.
 * CrateFile::read loads the bytes under a size cap, parses the JSON and reports parse errors by
 * line and column. readCrate then checks the top-level keys, the name and the bridge serial, and
 * hands the opc and mpod sections to their own readers. It also runs readModule on each module and
 * checks it against the modules already accepted. The caller's description is written only when
 * the whole file is valid.
 */
#include "cratefile.h"

#include "mpodfile.h"
#include "opcsectionfile.h"
#include "simfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <cfloat>
#include <cmath>

namespace {

// Channel limits per device class: up to 12 for class 20, up to 24 for class 29.
constexpr int MaximumChannels16 = 12;
constexpr int MaximumChannels32 = 24;
// Base addresses must be multiples of this step; readCrate counts class 29 modules as spanning two
// steps (0x800) and others as one.
constexpr quint32 AddressStep = 0x400;
// A 16 MiB cap on the bytes read from the file.
constexpr qint64 MaximumFileSize = 16 * 1024 * 1024;

// A key as it can stand in a message: plain keys as they are, others quoted.
QString keyName(const QString &key)
{
    // Keys of 1 to 64 letters, digits or underscores are shown bare; any other key goes through
    // SimFiles::quoted.
    static const QRegularExpression plainKey(QStringLiteral("^[A-Za-z0-9_]{1,64}$"));
    return plainKey.match(key).hasMatch() ? key : SimFiles::quoted(key);
}

// Where a check failed, as a dotted path with list indices, and why.
struct Failure
{
    QString place;
    QString reason;
};

// Integers are JSON numbers or text with a 0x prefix for hexadecimal.
bool readInteger(const QJsonValue &value, qint64 minimum, qint64 maximum, qint64 *result, QString *reason)
{
    // Accepts a JSON number or a string; hexadecimal only as text with a 0x or 0X prefix, so
    // "0x8000" gives 32768.
    qint64 number = 0;
    if (value.isDouble()) {
        // Checked before the conversion: a double beyond the integer range has no qint64 value.
        const double d = value.toDouble();
        // Fractions such as 2.5 are refused, not truncated.
        if (d != std::floor(d)) {
            *reason = QStringLiteral("%1 is not a whole number").arg(d);
            return false;
        }
        if (!(d >= double(minimum) && d <= double(maximum))) {
            *reason = QStringLiteral("%1 is outside %2..%3").arg(d).arg(minimum).arg(maximum);
            return false;
        }
        number = qint64(d);
    } else if (value.isString()) {
        const QString text = value.toString().trimmed();
        bool ok = false;
        // The text is trimmed first and mid(2) drops the prefix, so " 0x10 " reads as 16; a prefix
        // with no digits fails toLongLong.
        number = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toLongLong(&ok, 16)
                                                                           : text.toLongLong(&ok, 10);
        if (!ok) {
            *reason = QStringLiteral("%1 is not a number").arg(SimFiles::quoted(text));
            return false;
        }
    } else {
        *reason = QStringLiteral("a number is expected");
        return false;
    }
    // The range check is repeated here because values read from strings have not been
    // range-checked yet.
    if (number < minimum || number > maximum) {
        *reason = QStringLiteral("%1 is outside %2..%3").arg(number).arg(minimum).arg(maximum);
        return false;
    }
    *result = number;
    return true;
}

// A value above 0; the module holds most of them in a float register.
bool readPositive(const QJsonValue &value, double *result, QString *reason, double maximum = FLT_MAX)
{
    // Refuses non-numbers, zero, negatives and infinities; the default cap FLT_MAX keeps the value
    // within a float register.
    if (!value.isDouble() || !(value.toDouble() > 0) || !std::isfinite(value.toDouble())) {
        *reason = QStringLiteral("a number above 0 is expected");
        return false;
    }
    if (value.toDouble() > maximum) {
        *reason = QStringLiteral("%1 is more than a float register holds").arg(value.toDouble());
        return false;
    }
    *result = value.toDouble();
    return true;
}

// A release is four bytes, most significant first: [1, 2, 0, 5] packs to 0x01020005.
bool readRelease(const QJsonValue &value, quint32 *result, QString *reason)
{
    const QJsonArray bytes = value.toArray();
    if (!value.isArray() || bytes.size() != 4) {
        *reason = QStringLiteral("four numbers 0..255 are expected, most significant first");
        return false;
    }
    quint32 release = 0;
    for (const QJsonValue &byte : bytes) {
        qint64 number = 0;
        if (!readInteger(byte, 0, 255, &number, reason))
            return false;
        // Each byte shifts the ones before it left by eight bits; a value outside 0..255 fails in
        // readInteger before it is packed.
        release = (release << 8) | quint32(number);
    }
    *result = release;
    return true;
}

QString hex(quint32 value)
{
    // Pads to at least four hex digits, so 0x400 prints as 0x0400.
    return QStringLiteral("0x%1").arg(value, 4, 16, QLatin1Char('0'));
}

// Checks one module object and fills module; at the first fault it sets failure and returns false,
// and module may then be partly filled.
bool readModule(const QJsonObject &object, const QString &place, ModuleDescription *module, Failure *failure)
{
    static const QSet<QString> known = {
        QStringLiteral("baseAddress"), QStringLiteral("deviceClass"), QStringLiteral("channelMask"),
        QStringLiteral("channels"), QStringLiteral("serialNumber"), QStringLiteral("firmwareRelease"),
        QStringLiteral("decoderRelease"), QStringLiteral("polarity"), QStringLiteral("voltageNominal"),
        QStringLiteral("currentNominal"), QStringLiteral("load"), QStringLiteral("voltageLimit"),
        QStringLiteral("currentLimit"), QStringLiteral("voltageRampSpeed"), QStringLiteral("currentRampSpeed")
    };
    // Unknown keys are refused first, so a misspelt optional key is never silently ignored.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!known.contains(it.key())) {
            *failure = { place + QLatin1Char('.') + keyName(it.key()), QStringLiteral("unknown key") };
            return false;
        }
    }
    // The required keys; channelMask and channels are checked separately because exactly one of
    // them must be present.
    for (const char *key : { "baseAddress", "deviceClass", "serialNumber", "voltageNominal", "currentNominal", "load" }) {
        if (!object.contains(QLatin1String(key))) {
            *failure = { place, QStringLiteral("the key \"%1\" is missing").arg(QLatin1String(key)) };
            return false;
        }
    }

    // Builds places such as modules[0].load for messages.
    auto at = [&place](const char *key) { return place + QLatin1Char('.') + QLatin1String(key); };
    QString reason;
    qint64 number = 0;

    if (!readInteger(object.value(QStringLiteral("baseAddress")), 0, 0xFFFF, &number, &reason)) {
        *failure = { at("baseAddress"), reason };
        return false;
    }
    // A base of 0x0C00 passes; 0x0A00 fails because 0x0A00 % 0x400 is 0x200.
    if (number % AddressStep != 0) {
        *failure = { at("baseAddress"), QStringLiteral("%1 is not a multiple of 0x400").arg(hex(quint32(number))) };
        return false;
    }
    module->baseAddress = quint16(number);

    if (!readInteger(object.value(QStringLiteral("deviceClass")), 0, 0xFFFF, &number, &reason)) {
        *failure = { at("deviceClass"), reason };
        return false;
    }
    // Only classes 20 and 29 are accepted; class 29 sets layout32, which allows 24 channels and a
    // decoder release.
    if (number != 20 && number != 29) {
        *failure = { at("deviceClass"), QStringLiteral("%1 is not simulated (20 or 29 are)").arg(number) };
        return false;
    }
    module->deviceClass = int(number);
    const bool layout32 = module->deviceClass == 29;
    const int maximum = layout32 ? MaximumChannels32 : MaximumChannels16;

    const bool hasMask = object.contains(QStringLiteral("channelMask"));
    const bool hasCount = object.contains(QStringLiteral("channels"));
    // Class 29 takes only a channel count; class 20 takes either a mask of fitted channels or a
    // count.
    if (layout32 && hasMask) {
        *failure = { at("channelMask"), QStringLiteral("device class 29 takes \"channels\", a channel count") };
        return false;
    }
    // Both keys or neither is refused; for class 29 this can only mean channels is missing, since
    // a mask was refused just above.
    if (hasMask == hasCount) {
        *failure = { place, layout32 ? QStringLiteral("the key \"channels\" is missing")
                                     : QStringLiteral("give either \"channelMask\" or \"channels\"") };
        return false;
    }
    if (hasMask) {
        if (!readInteger(object.value(QStringLiteral("channelMask")), 1, 0xFFFF, &number, &reason)) {
            *failure = { at("channelMask"), reason };
            return false;
        }
        // The channel count is the number of set bits, so mask 0x0F0F gives 8 channels.
        const int count = qPopulationCount(quint16(number));
        if (count > maximum) {
            *failure = { at("channelMask"), QStringLiteral("%1 channels are more than the %2 of device class %3")
                                                    .arg(count).arg(maximum).arg(module->deviceClass) };
            return false;
        }
        module->channelMask = quint16(number);
        module->channelCount = count;
    } else {
        // A count is first read in 1..0xFFFF and then capped by the class maximum.
        if (!readInteger(object.value(QStringLiteral("channels")), 1, 0xFFFF, &number, &reason)) {
            *failure = { at("channels"), reason };
            return false;
        }
        if (number > maximum) {
            *failure = { at("channels"), QStringLiteral("%1 channels are more than the %2 of device class %3")
                                                 .arg(number).arg(maximum).arg(module->deviceClass) };
            return false;
        }
        module->channelCount = int(number);
        // A count n sets the lowest n bits, so 4 channels give mask 0x000F.
        module->channelMask = quint16((1u << number) - 1);
    }

    // Serial numbers are limited to 0..0x7FFFFFFF, the non-negative range of a signed 32-bit
    // integer.
    if (!readInteger(object.value(QStringLiteral("serialNumber")), 0, 0x7FFFFFFF, &number, &reason)) {
        *failure = { at("serialNumber"), reason };
        return false;
    }
    module->serialNumber = quint32(number);

    // Releases are optional; when a release is absent its field keeps the value ModuleDescription
    // starts with.
    if (object.contains(QStringLiteral("firmwareRelease"))
            && !readRelease(object.value(QStringLiteral("firmwareRelease")), &module->firmwareRelease, &reason)) {
        *failure = { at("firmwareRelease"), reason };
        return false;
    }
    if (object.contains(QStringLiteral("decoderRelease"))) {
        // A decoder release on any class other than 29 is refused, not ignored.
        if (!layout32) {
            *failure = { at("decoderRelease"), QStringLiteral("only device class 29 has a decoder release") };
            return false;
        }
        if (!readRelease(object.value(QStringLiteral("decoderRelease")), &module->decoderRelease, &reason)) {
            *failure = { at("decoderRelease"), reason };
            return false;
        }
    }
    if (object.contains(QStringLiteral("polarity"))) {
        const QString polarity = object.value(QStringLiteral("polarity")).toString();
        // Polarity must be exactly the text positive or negative; a value that is not a string is
        // refused by the isString test.
        if (!object.value(QStringLiteral("polarity")).isString()
                || (polarity != QLatin1String("positive") && polarity != QLatin1String("negative"))) {
            *failure = { at("polarity"), QStringLiteral("\"positive\" or \"negative\" is expected") };
            return false;
        }
        module->positive = polarity == QLatin1String("positive");
    }
    // Each optional limit or ramp speed must be finite, above 0 and within a float register;
    // absent keys leave the defaults.
    for (const auto &[key, target] : { std::pair<const char *, double *>("voltageLimit", &module->voltageLimit),
                                       std::pair<const char *, double *>("currentLimit", &module->currentLimit),
                                       std::pair<const char *, double *>("voltageRampSpeed", &module->voltageRampSpeed),
                                       std::pair<const char *, double *>("currentRampSpeed", &module->currentRampSpeed) }) {
        if (object.contains(QLatin1String(key)) && !readPositive(object.value(QLatin1String(key)), target, &reason)) {
            *failure = { at(key), reason };
            return false;
        }
    }

    // Per-channel values: one number for every channel, or a list with one per channel.
    // Loads are wiring, not registers: any finite resistance will do.
    auto maximumOf = [](const char *key) { return qstrcmp(key, "load") == 0 ? DBL_MAX : double(FLT_MAX); };
    // One ChannelDescription per channel, indexed 0..channelCount-1 by position and not by mask
    // bit.
    module->channels = QVector<ChannelDescription>(module->channelCount);
    // Each of these keys takes one number for every channel or a list of exactly channelCount;
    // only load may go beyond FLT_MAX, up to DBL_MAX.
    for (const char *key : { "voltageNominal", "currentNominal", "load" }) {
        const QJsonValue value = object.value(QLatin1String(key));
        QVector<double> values;
        if (value.isArray()) {
            const QJsonArray list = value.toArray();
            if (list.size() != module->channelCount) {
                *failure = { at(key), QStringLiteral("%1 values for %2 channels").arg(list.size()).arg(module->channelCount) };
                return false;
            }
            for (int n = 0; n < list.size(); ++n) {
                double v = 0;
                // A bad entry is reported with its index, as in modules[1].load[3].
                if (!readPositive(list.at(n), &v, &reason, maximumOf(key))) {
                    *failure = { at(key) + QStringLiteral("[%1]").arg(n), reason };
                    return false;
                }
                values.append(v);
            }
        } else {
            double v = 0;
            if (!readPositive(value, &v, &reason, maximumOf(key))) {
                *failure = { at(key), reason };
                return false;
            }
            // A single value is repeated, so 3 channels with voltageNominal 500 get 500, 500 and
            // 500.
            values.fill(v, module->channelCount);
        }
        // values has channelCount entries in both cases; the key decides which field each one goes
        // to.
        for (int n = 0; n < module->channelCount; ++n) {
            ChannelDescription &channel = module->channels[n];
            if (qstrcmp(key, "voltageNominal") == 0)
                channel.voltageNominal = values.at(n);
            else if (qstrcmp(key, "currentNominal") == 0)
                channel.currentNominal = values.at(n);
            else
                channel.load = values.at(n);
        }
    }
    return true;
}

// Checks run in this order: top-level keys, name and bridgeSerial, opc, modules with their overlap
// and serial checks, then mpod; the first fault ends the read.
bool readCrate(const QJsonDocument &document, const QString &path, CrateDescription *crate, Failure *failure)
{
    if (!document.isObject()) {
        *failure = { QStringLiteral("top level"), QStringLiteral("an object is expected") };
        return false;
    }
    const QJsonObject top = document.object();
    // Only name, bridgeSerial, modules, mpod and opc may appear at the top level.
    for (auto it = top.begin(); it != top.end(); ++it) {
        if (it.key() != QLatin1String("name") && it.key() != QLatin1String("bridgeSerial")
                && it.key() != QLatin1String("modules") && it.key() != QLatin1String("mpod")
                && it.key() != QLatin1String("opc")) {
            *failure = { keyName(it.key()), QStringLiteral("unknown key") };
            return false;
        }
    }
    // The name becomes a folder name: keep it to a plain word.
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$"));
    for (const char *key : { "name", "bridgeSerial" }) {
        if (top.contains(QLatin1String(key)) && !top.value(QLatin1String(key)).isString()) {
            *failure = { QLatin1String(key), QStringLiteral("a text is expected") };
            return false;
        }
    }
    // Without a name the file's complete base name is used, so lab.v2.json gives lab.v2; that name
    // must still match the plain-name pattern.
    crate->name = top.value(QStringLiteral("name")).toString(QFileInfo(path).completeBaseName());
    if (!plainName.match(crate->name).hasMatch()) {
        *failure = { QStringLiteral("name"), QStringLiteral("%1 is not a plain name (letters, digits, '.', '_', '-')")
                                                     .arg(SimFiles::quoted(crate->name)) };
        return false;
    }
    // An absent bridgeSerial takes the default text; either way it must be 1 to 32 characters from
    // space to tilde.
    crate->bridgeSerial = top.value(QStringLiteral("bridgeSerial")).toString(QStringLiteral("VM0001"));
    static const QRegularExpression printable(QStringLiteral("^[\\x20-\\x7E]{1,32}$"));
    if (!printable.match(crate->bridgeSerial).hasMatch()) {
        *failure = { QStringLiteral("bridgeSerial"), QStringLiteral("1 to 32 printable ASCII characters are expected") };
        return false;
    }
    // The opc section is read before the modules; the place its reader returns is prefixed with
    // opc., or is opc alone when that place is empty.
    if (top.contains(QStringLiteral("opc"))) {
        QString place;
        QString reason;
        if (!OpcSectionFile::read(top.value(QStringLiteral("opc")), &crate->opc, &place, &reason)) {
            *failure = { place.isEmpty() ? QStringLiteral("opc") : QStringLiteral("opc.") + place, reason };
            return false;
        }
    }
    // modules is required and must be a list; an empty list passes.
    if (!top.value(QStringLiteral("modules")).isArray()) {
        *failure = { QStringLiteral("modules"), QStringLiteral("a list of modules is expected") };
        return false;
    }
    const QJsonArray modules = top.value(QStringLiteral("modules")).toArray();
    for (int i = 0; i < modules.size(); ++i) {
        const QString place = QStringLiteral("modules[%1]").arg(i);
        if (!modules.at(i).isObject()) {
            *failure = { place, QStringLiteral("an object is expected") };
            return false;
        }
        ModuleDescription module;
        if (!readModule(modules.at(i).toObject(), place, &module, failure))
            return false;
        // A module's span is 0x800 for class 29 and 0x400 otherwise, so a class 29 module at
        // 0x1000 covers up to 0x1800 and collides with any module at 0x1400.
        const quint32 size = module.deviceClass == 29 ? 0x800 : 0x400;
        for (int j = 0; j < crate->modules.size(); ++j) {
            const ModuleDescription &other = crate->modules.at(j);
            const quint32 otherSize = other.deviceClass == 29 ? 0x800 : 0x400;
            // Half-open ranges overlap when each starts before the other ends; equal bases get
            // their own message.
            if (module.baseAddress < other.baseAddress + otherSize && other.baseAddress < module.baseAddress + size) {
                *failure = { place + QStringLiteral(".baseAddress"),
                             module.baseAddress == other.baseAddress
                                 ? QStringLiteral("modules[%1] already sits at %2").arg(j).arg(hex(module.baseAddress))
                                 : QStringLiteral("%1 overlaps modules[%2] at %3").arg(hex(module.baseAddress)).arg(j)
                                       .arg(hex(other.baseAddress)) };
                return false;
            }
            // Serial numbers must be unique in the crate; each module is compared only with
            // earlier ones, so the later duplicate is the one named.
            if (module.serialNumber == other.serialNumber) {
                *failure = { place + QStringLiteral(".serialNumber"),
                             QStringLiteral("modules[%1] has the serial number %2 already").arg(j).arg(module.serialNumber) };
                return false;
            }
        }
        crate->modules.append(module);
    }
    // The mpod section is read last, after every module passed; its reader writes the reason
    // straight into failure.
    if (top.contains(QStringLiteral("mpod"))) {
        QString place;
        if (!MpodFile::read(top.value(QStringLiteral("mpod")), &crate->mpod, &place, &failure->reason)) {
            failure->place = place.isEmpty() ? QStringLiteral("mpod") : QStringLiteral("mpod.") + place;
            return false;
        }
    }
    return true;
}

} // namespace

bool CrateFile::read(const QString &path, CrateDescription *crate, QString *error)
{
    QByteArray text;
    // The file is read only when it is regular and within MaximumFileSize; on Failed the message
    // is left to readRegularFile, which was given error.
    switch (SimFiles::readRegularFile(path, MaximumFileSize, &text, error)) {
    case SimFiles::ReadResult::Read:
        break;
    case SimFiles::ReadResult::Missing:
        *error = QStringLiteral("%1: no such file").arg(path);
        return false;
    case SimFiles::ReadResult::Failed:
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        const QByteArray before = text.left(parseError.offset);
        const int line = before.count('\n') + 1;
        const int column = parseError.offset - (before.lastIndexOf('\n') + 1) + 1;
        *error = QStringLiteral("%1: line %2, column %3: %4").arg(path).arg(line).arg(column).arg(parseError.errorString());
        return false;
    }
    // Reads into a local description, so crate is assigned only after every check has passed.
    CrateDescription result;
    Failure failure;
    if (!readCrate(document, path, &result, &failure)) {
        *error = QStringLiteral("%1: %2: %3").arg(path, failure.place, failure.reason);
        return false;
    }
    *crate = result;
    return true;
}
