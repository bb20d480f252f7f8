/*
 * Checks the crate file's "opc" section and turns it into an OpcDescription. read() checks the top
 * keys and walks the crates, readCrate() checks each crate and its modules, and readModule()
 * checks each module with its units and per-channel hardware values. Each level refuses unknown
 * keys, and the first problem stops the reading with a Fault whose place is a path relative to the
 * section, such as "crates[0].modules[2].load". Across all crates, read() refuses a repeated crate
 * serial number and any address used twice, and *opc is written only after everything passed.
 */
#include "opcsectionfile.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace {

// The modules behind the server use the 32-bit register layout.
constexpr int MaximumChannels = 24;
// Every module's hardware description gets this device class, whatever deviceClass the file
// reports for the server.
constexpr int HardwareDeviceClass = 29;

// The place and reason of the first problem found, carried up to read().
struct Fault
{
    QString place;
    QString reason;
};

// Item names are plain: letters, digits, '_' and '.'-separated parts.
bool plainAddress(const QString &text)
{
    // Allows at most 64 characters of one or more non-empty parts: "can0.m05" passes, while
    // "can0..m05", ".m05" and "can0-m05" do not. A missing key reads as an empty string and fails
    // too.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_]+(\\.[A-Za-z0-9_]+)*$"));
    return text.size() <= 64 && pattern.match(text).hasMatch();
}

// Returns true when it found a fault, the opposite sense of the read helpers. The place is place
// plus '.' plus the key, so an empty place gives a leading dot, which read() strips.
bool unknownKeys(const QJsonObject &object, const QSet<QString> &known, const QString &place, Fault *fault)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!known.contains(it.key())) {
            *fault = { place + QLatin1Char('.') + it.key(), QStringLiteral("unknown key") };
            return true;
        }
    }
    return false;
}

bool readWhole(const QJsonValue &value, int minimum, int maximum, int *result, QString *reason)
{
    // The NaN fallback makes non-numbers fail the floor test as well: 3 passes, while 3.5, "3" and
    // a missing value fail.
    const double d = value.toDouble(std::nan(""));
    if (!value.isDouble() || d != std::floor(d) || d < minimum || d > maximum) {
        *reason = QStringLiteral("a whole number %1..%2 is expected").arg(minimum).arg(maximum);
        return false;
    }
    *result = int(d);
    return true;
}

// A missing key gives the fallback, and a present key must be a string of up to 64 characters.
// Only the reason is set; the caller chooses the place.
bool readText(const QJsonObject &object, const char *key, const QString &fallback, QString *result, QString *reason)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined()) {
        *result = fallback;
        return true;
    }
    if (!value.isString() || value.toString().size() > 64) {
        *reason = QStringLiteral("a text of up to 64 characters is expected");
        return false;
    }
    *result = value.toString();
    return true;
}

// One positive number for every channel, or a list with one per channel.
bool readPerChannel(const QJsonValue &value, int count, QVector<double> *values, QString *reason)
{
    values->clear();
    const QJsonArray list = value.toArray();
    // One number stands for every channel: with 4 channels, 3000 gives four values of 3000, while
    // a list of 3 gives "3 values for 4 channels".
    if (value.isArray() && list.size() != count) {
        *reason = QStringLiteral("%1 values for %2 channels").arg(list.size()).arg(count);
        return false;
    }
    for (int n = 0; n < count; ++n) {
        const QJsonValue v = value.isArray() ? list.at(n) : value;
        // Zero, negatives, infinities and non-numbers are refused, and !(x > 0) also catches NaN.
        if (!v.isDouble() || !(v.toDouble() > 0) || !std::isfinite(v.toDouble())) {
            *reason = QStringLiteral("a number above 0 (or a list of them) is expected");
            return false;
        }
        values->append(v.toDouble());
    }
    return true;
}

QString defaultFirmwareName(int deviceClass)
{
    switch (deviceClass) {
    case 20: return QStringLiteral("TXJ01");
    case 21: return QStringLiteral("TXD02");
    case 28: return QStringLiteral("TXA05");
    case 29: return QStringLiteral("TXJ02");
    case 90: return QStringLiteral("TXH01");
    // Classes not listed get "TX" and the number, e.g. 42 gives "TX42".
    default: return QStringLiteral("TX%1").arg(deviceClass);
    }
}

bool readModule(const QJsonObject &object, const QString &place, OpcModuleDescription *module, Fault *fault)
{
    static const QSet<QString> known = {
        QStringLiteral("address"), QStringLiteral("deviceClass"), QStringLiteral("firmwareName"),
        QStringLiteral("firmwareRelease"), QStringLiteral("voltageUnit"), QStringLiteral("currentUnit"),
        QStringLiteral("channels"), QStringLiteral("serialNumber"), QStringLiteral("polarity"),
        QStringLiteral("voltageNominal"), QStringLiteral("currentNominal"), QStringLiteral("load")
    };
    if (unknownKeys(object, known, place, fault))
        return false;
    // These seven keys are required; the units, firmware texts and polarity are optional.
    for (const char *key : { "address", "deviceClass", "channels", "serialNumber", "voltageNominal",
                             "currentNominal", "load" }) {
        if (!object.contains(QLatin1String(key))) {
            *fault = { place, QStringLiteral("the key \"%1\" is missing").arg(QLatin1String(key)) };
            return false;
        }
    }
    auto at = [&place](const char *key) { return place + QLatin1Char('.') + QLatin1String(key); };
    QString reason;

    module->address = object.value(QStringLiteral("address")).toString();
    if (!plainAddress(module->address)) {
        *fault = { at("address"), QStringLiteral("a dotted name such as \"can0.m05\" is expected") };
        return false;
    }
    if (!readWhole(object.value(QStringLiteral("deviceClass")), 1, 255, &module->deviceClass, &reason)) {
        *fault = { at("deviceClass"), reason };
        return false;
    }
    // The firmware name's fallback depends on deviceClass, so deviceClass is read first. A bad
    // firmware text is reported at the module's place, not at the key.
    if (!readText(object, "firmwareName", defaultFirmwareName(module->deviceClass), &module->firmwareName, &reason)
            || !readText(object, "firmwareRelease", QStringLiteral("1.0.0"), &module->firmwareRelease, &reason)) {
        *fault = { place, reason };
        return false;
    }
    if (!readText(object, "voltageUnit", QStringLiteral("V"), &module->voltageUnit, &reason)
            || (module->voltageUnit != QLatin1String("V") && module->voltageUnit != QLatin1String("kV"))) {
        *fault = { at("voltageUnit"), QStringLiteral("\"V\" or \"kV\" is expected") };
        return false;
    }
    // Both "uA" and the micro-sign spelling are accepted and kept as written.
    static const QStringList currentUnits = { QStringLiteral("nA"), QStringLiteral("uA"),
                                              QString(QChar(0x00B5)) + QLatin1Char('A'),
                                              QStringLiteral("mA"), QStringLiteral("A") };
    if (!readText(object, "currentUnit", QStringLiteral("A"), &module->currentUnit, &reason)
            || !currentUnits.contains(module->currentUnit)) {
        *fault = { at("currentUnit"), QStringLiteral("one of \"nA\", \"uA\", \"µA\", \"mA\", \"A\" is expected") };
        return false;
    }

    ModuleDescription &hardware = module->hardware;
    hardware.deviceClass = HardwareDeviceClass;
    if (!readWhole(object.value(QStringLiteral("channels")), 1, MaximumChannels, &hardware.channelCount, &reason)) {
        *fault = { at("channels"), reason };
        return false;
    }
    // Only the low 16 channels fit the mask: 4 channels give 0x000F and 24 give 0xFFFF.
    hardware.channelMask = quint16((1u << qMin(hardware.channelCount, 16)) - 1);
    int serial = 0;
    // Unlike a crate's serial number, a module's may be 0.
    if (!readWhole(object.value(QStringLiteral("serialNumber")), 0, 0x7FFFFFFF, &serial, &reason)) {
        *fault = { at("serialNumber"), reason };
        return false;
    }
    hardware.serialNumber = quint32(serial);
    // Without a polarity the hardware keeps its default. A non-string value reads as empty and is
    // refused.
    if (object.contains(QStringLiteral("polarity"))) {
        const QString polarity = object.value(QStringLiteral("polarity")).toString();
        if (polarity != QLatin1String("positive") && polarity != QLatin1String("negative")) {
            *fault = { at("polarity"), QStringLiteral("\"positive\" or \"negative\" is expected") };
            return false;
        }
        hardware.positive = polarity == QLatin1String("positive");
    }
    QVector<double> voltages;
    QVector<double> currents;
    QVector<double> loads;
    for (const auto &[key, values] : { std::pair<const char *, QVector<double> *>("voltageNominal", &voltages),
                                       std::pair<const char *, QVector<double> *>("currentNominal", &currents),
                                       std::pair<const char *, QVector<double> *>("load", &loads) }) {
        if (!readPerChannel(object.value(QLatin1String(key)), hardware.channelCount, values, &reason)) {
            *fault = { at(key), reason };
            return false;
        }
    }
    // All three lists have channelCount entries by now, so each channel takes its nominal voltage,
    // nominal current and load by index.
    hardware.channels.resize(hardware.channelCount);
    for (int n = 0; n < hardware.channelCount; ++n)
        hardware.channels[n] = { voltages.at(n), currents.at(n), loads.at(n) };
    return true;
}

bool readCrate(const QJsonObject &object, const QString &place, OpcCrateDescription *crate, Fault *fault)
{
    static const QSet<QString> known = { QStringLiteral("address"), QStringLiteral("serialNumber"),
                                         QStringLiteral("firmwareRelease"), QStringLiteral("modules") };
    if (unknownKeys(object, known, place, fault))
        return false;
    QString reason;
    crate->address = object.value(QStringLiteral("address")).toString();
    if (!plainAddress(crate->address)) {
        *fault = { place + QStringLiteral(".address"), QStringLiteral("a dotted name such as \"can0.cr07\" is expected") };
        return false;
    }
    // A crate's serial number must be at least 1 and is later checked for duplicates across
    // crates.
    if (!readWhole(object.value(QStringLiteral("serialNumber")), 1, 0x7FFFFFFF, &crate->serialNumber, &reason)) {
        *fault = { place + QStringLiteral(".serialNumber"), reason };
        return false;
    }
    if (!readText(object, "firmwareRelease", QStringLiteral("1.0.0"), &crate->firmwareRelease, &reason)) {
        *fault = { place + QStringLiteral(".firmwareRelease"), reason };
        return false;
    }
    // Modules are optional: a missing key reads as an empty list and gives a crate with no
    // modules.
    const QJsonValue modules = object.value(QStringLiteral("modules"));
    if (!modules.isUndefined() && !modules.isArray()) {
        *fault = { place + QStringLiteral(".modules"), QStringLiteral("a list of modules is expected") };
        return false;
    }
    const QJsonArray list = modules.toArray();
    for (int i = 0; i < list.size(); ++i) {
        const QString modulePlace = place + QStringLiteral(".modules[%1]").arg(i);
        if (!list.at(i).isObject()) {
            *fault = { modulePlace, QStringLiteral("an object is expected") };
            return false;
        }
        OpcModuleDescription module;
        if (!readModule(list.at(i).toObject(), modulePlace, &module, fault))
            return false;
        crate->modules.append(module);
    }
    return true;
}

} // namespace

// *place and *reason are written only on failure, and *opc only on success.
bool OpcSectionFile::read(const QJsonValue &section, OpcDescription *opc, QString *place, QString *reason)
{
    Fault fault;
    auto fail = [&](const Fault &f) {
        *place = f.place;
        *reason = f.reason;
        return false;
    };
    if (!section.isObject())
        return fail({ QString(), QStringLiteral("an object is expected") });
    const QJsonObject object = section.toObject();
    // The place from unknownKeys starts with a dot here, which mid(1) removes, so an unknown key
    // "crate" is reported at "crate".
    if (unknownKeys(object, { QStringLiteral("textEncoding"), QStringLiteral("crates") }, QString(), &fault))
        return fail({ fault.place.mid(1), fault.reason });

    OpcDescription result;
    result.present = true;
    // A missing or non-string textEncoding reads as "latin1".
    const QString encoding = object.value(QStringLiteral("textEncoding")).toString(QStringLiteral("latin1"));
    if (encoding != QLatin1String("latin1") && encoding != QLatin1String("utf8"))
        return fail({ QStringLiteral("textEncoding"), QStringLiteral("\"latin1\" or \"utf8\" is expected") });
    result.utf8Text = encoding == QLatin1String("utf8");

    if (!object.value(QStringLiteral("crates")).isArray())
        return fail({ QStringLiteral("crates"), QStringLiteral("a list of crates is expected") });
    const QJsonArray crates = object.value(QStringLiteral("crates")).toArray();
    QSet<QString> addresses;
    QSet<int> serials;
    for (int i = 0; i < crates.size(); ++i) {
        const QString cratePlace = QStringLiteral("crates[%1]").arg(i);
        if (!crates.at(i).isObject())
            return fail({ cratePlace, QStringLiteral("an object is expected") });
        OpcCrateDescription crate;
        if (!readCrate(crates.at(i).toObject(), cratePlace, &crate, &fault))
            return fail(fault);
        // Serial numbers are compared across all crates read so far, so the second crate with a
        // number is the one reported.
        if (serials.contains(crate.serialNumber))
            return fail({ cratePlace + QStringLiteral(".serialNumber"),
                          QStringLiteral("%1 is used by another crate").arg(crate.serialNumber) });
        serials.insert(crate.serialNumber);
        // Crate and module addresses share one set, so a module may not reuse a crate's address or
        // another module's, in this or any other crate. The fault names the crate, not the module.
        QStringList names = { crate.address };
        for (const OpcModuleDescription &module : crate.modules)
            names << module.address;
        for (const QString &name : names) {
            if (addresses.contains(name))
                return fail({ cratePlace, QStringLiteral("the address \"%1\" is used twice").arg(name) });
            addresses.insert(name);
        }
        result.crates.append(crate);
    }
    *opc = result;
    return true;
}
