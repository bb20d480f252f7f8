/*
 * Keeps one module's saved state in a JSON file. load() reads the file and checks it strictly
 * through StateReader, and the store functions write a whole new file through toJson and
 * settingsToJson. load() builds the contents in a local copy and takes it only when every part
 * passed, so a damaged file leaves a blank memory with the factory base address. Each store copies
 * the current contents, changes one part and writes all of it, and m_contents changes only after
 * the write succeeded. Every problem, from the file or from noteProblem, goes through setError,
 * which passes it to the one process-wide reporter only when it differs from the last.
 */
#include "nonvolatilememory.h"

#include "simfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cfloat>
#include <cmath>

namespace {

constexpr qint64 MaximumFileSize = 16 * 1024 * 1024;
constexpr int MaximumRecordLength = 600;    // an S-record line is at most 4 + 2 * 255 characters

// One reporter is shared by every memory, held in a function-local static. Until setReporter
// installs one it stays empty, and problems are then only recorded for error().
NonVolatileMemory::Reporter &reporter()
{
    static NonVolatileMemory::Reporter function;
    return function;
}

// Reads the memory's JSON strictly: every value of the right type and within
// what the register that holds it can store. The first problem ends the
// reading with a one-line message naming the place.
class StateReader
{
public:
    // Holds a reference to the limits, so the reader must not outlive them; load() keeps both
    // local to one call.
    explicit StateReader(const NonVolatileMemory::Limits &limits) : m_limits(limits) {}

    QString problem() const { return m_problem; }

    // Records the problem as "place: reason", e.g. "settings.control: 70000 is not a whole number
    // within 0..65535", and returns false so callers can return its result directly.
    bool fail(const QString &place, const QString &reason)
    {
        m_problem = QStringLiteral("%1: %2").arg(place, reason);
        return false;
    }

    // An integer register: a whole number within 0..maximum. A missing key keeps *target.
    bool word(const QJsonObject &object, const QString &place, const char *key, quint32 maximum, quint32 *target)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined())
            return true;
        return wordValue(value, place + QLatin1Char('.') + QLatin1String(key), maximum, target);
    }

    // Refuses non-numbers, negatives, fractions and values above maximum: with maximum 0xFFFF,
    // 65535 is stored, while 65536 and 12.5 fail.
    bool wordValue(const QJsonValue &value, const QString &place, quint32 maximum, quint32 *target)
    {
        if (!value.isDouble())
            return fail(place, QStringLiteral("a number is expected"));
        const double number = value.toDouble();
        // The negated range test also refuses NaN, which compares false with everything.
        if (!(number >= 0 && number <= double(maximum)) || number != std::floor(number))
            return fail(place, QStringLiteral("%1 is not a whole number within 0..%2").arg(number).arg(maximum));
        *target = quint32(number);
        return true;
    }

    // A float register: finite, within minimum..maximum.
    bool number(const QJsonValue &value, const QString &place, double minimum, double maximum, float *target)
    {
        if (!value.isDouble())
            return fail(place, QStringLiteral("a number is expected"));
        const double number = value.toDouble();
        // Infinity is refused even when maximum is FLT_MAX, and the double is narrowed to float
        // only after the range check.
        if (!std::isfinite(number) || number < minimum || number > maximum)
            return fail(place, QStringLiteral("%1 is not within %2..%3").arg(number).arg(minimum).arg(maximum));
        *target = float(number);
        return true;
    }

    // Starts from the factory settings, so each key left out of the file keeps its factory value;
    // only "channels" is required. The result is written only after every key passed, so a refusal
    // leaves *result untouched.
    bool settings(const QJsonValue &value, ModuleSettings *result)
    {
        const QString place = QStringLiteral("settings");
        if (!value.isObject())
            return fail(place, QStringLiteral("an object is expected"));
        const QJsonObject object = value.toObject();
        // Most words are limited by the register width in Limits, but eventGroupMask always allows
        // the full 32 bits and interlockControl always 16, whatever the width.
        const quint32 mask = m_limits.wordMask;
        ModuleSettings settings = m_limits.factory;
        if (!word(object, place, "control", mask, &settings.control)
                || !word(object, place, "eventMask", mask, &settings.eventMask)
                || !word(object, place, "eventChannelMask", mask, &settings.eventChannelMask)
                || !word(object, place, "eventGroupMask", 0xFFFFFFFFu, &settings.eventGroupMask)
                || !word(object, place, "restartTime", mask, &settings.restartTime)
                || !word(object, place, "adcSamplesPerSecond", mask, &settings.adcSamplesPerSecond)
                || !word(object, place, "digitalFilter", mask, &settings.digitalFilter)
                || !word(object, place, "interlockControl", 0xFFFF, &settings.interlockControl))
            return false;
        // The ramp speeds are floats, are optional, and may be anything from 0 up to the largest
        // float.
        for (const char *key : { "voltageRampSpeed", "currentRampSpeed" }) {
            const QJsonValue speed = object.value(QLatin1String(key));
            float *target = qstrcmp(key, "voltageRampSpeed") == 0 ? &settings.voltageRampSpeed
                                                                   : &settings.currentRampSpeed;
            if (!speed.isUndefined() && !number(speed, place + QLatin1Char('.') + QLatin1String(key), 0, FLT_MAX, target))
                return false;
        }

        const QJsonValue groupsValue = object.value(QStringLiteral("flexGroups"));
        if (!groupsValue.isUndefined()) {
            const QString at = place + QStringLiteral(".flexGroups");
            // Fewer than FlexGroupCount pairs is allowed; the groups not listed keep their factory
            // member and type words.
            if (!groupsValue.isArray() || groupsValue.toArray().size() > ModuleSettings::FlexGroupCount)
                return fail(at, QStringLiteral("a list of at most %1 pairs is expected").arg(ModuleSettings::FlexGroupCount));
            const QJsonArray groups = groupsValue.toArray();
            for (int g = 0; g < groups.size(); ++g) {
                const QString groupPlace = at + QStringLiteral("[%1]").arg(g);
                const QJsonArray pair = groups.at(g).toArray();
                // A non-array entry reads as an empty pair, and both cases get the same message.
                if (!groups.at(g).isArray() || pair.size() != 2)
                    return fail(groupPlace, QStringLiteral("a pair of member and type words is expected"));
                if (!wordValue(pair.at(0), groupPlace + QStringLiteral("[0]"), mask, &settings.flexMember[g])
                        || !wordValue(pair.at(1), groupPlace + QStringLiteral("[1]"), mask, &settings.flexType[g]))
                    return false;
            }
        }

        const QJsonValue channelsValue = object.value(QStringLiteral("channels"));
        const QString at = place + QStringLiteral(".channels");
        // The channel count must match the factory settings exactly, e.g. 12 entries for a module
        // whose factory settings have 12 channels.
        if (!channelsValue.isArray() || channelsValue.toArray().size() != settings.channels.size())
            return fail(at, QStringLiteral("a list of %1 channels is expected").arg(settings.channels.size()));
        const QJsonArray channels = channelsValue.toArray();
        for (int n = 0; n < channels.size(); ++n) {
            const QString channelPlace = at + QStringLiteral("[%1]").arg(n);
            const QJsonArray values = channels.at(n).toArray();
            // Each channel is a fixed-position list: set voltage, set current, nominal voltage,
            // nominal current, voltage interlock max and min, current interlock max and min,
            // control word and event mask, the order settingsToJson writes.
            if (!channels.at(n).isArray() || values.size() != 10)
                return fail(channelPlace, QStringLiteral("a list of 10 values is expected"));
            ChannelSettings &set = settings.channels[n];
            const ChannelSettings &hardware = m_limits.factory.channels.at(n);
            auto item = [&channelPlace](int i) { return channelPlace + QStringLiteral("[%1]").arg(i); };
            // Nominal values first: the set values and bounds are checked against them.
            if (!number(values.at(2), item(2), 0, double(hardware.voltageNominal), &set.voltageNominal)
                    || !number(values.at(3), item(3), 0, double(hardware.currentNominal), &set.currentNominal))
                return false;
            // number() accepts 0, so a nominal of exactly 0 is refused separately here.
            if (!(set.voltageNominal > 0))
                return fail(item(2), QStringLiteral("a nominal voltage above 0 is expected"));
            if (!(set.currentNominal > 0))
                return fail(item(3), QStringLiteral("a nominal current above 0 is expected"));
            // With a nominal voltage of 2000, the set voltage may be 0..2000, the voltage
            // interlock maximum 0..2020 (1.01 × 2000) and the minimum 0..2000. The file's nominal
            // values, not the hardware's, set these bounds.
            if (!number(values.at(0), item(0), 0, double(set.voltageNominal), &set.voltageSet)
                    || !number(values.at(1), item(1), 0, double(set.currentNominal), &set.currentSet)
                    || !number(values.at(4), item(4), 0, double(1.01f * set.voltageNominal), &set.voltageInterlockMax)
                    || !number(values.at(5), item(5), 0, double(set.voltageNominal), &set.voltageInterlockMin)
                    || !number(values.at(6), item(6), 0, double(1.01f * set.currentNominal), &set.currentInterlockMax)
                    || !number(values.at(7), item(7), 0, double(set.currentNominal), &set.currentInterlockMin)
                    || !wordValue(values.at(8), item(8), mask, &set.control)
                    || !wordValue(values.at(9), item(9), mask, &set.eventMask))
                return false;
        }
        *result = settings;
        return true;
    }

private:
    const NonVolatileMemory::Limits &m_limits;
    QString m_problem;
};

} // namespace

// Replaces the reporter for every memory at once; an empty function turns reporting off.
void NonVolatileMemory::setReporter(Reporter function)
{
    reporter() = std::move(function);
}

// Contents stay blank (base address 0, no settings) until load() runs.
NonVolatileMemory::NonVolatileMemory(const QString &file, quint32 serialNumber)
    : m_file(file)
    , m_serialNumber(serialNumber)
{
}

void NonVolatileMemory::setError(const QString &error)
{
    // Each new problem is reported once; a store that works again after one is reported too.
    if (error == m_error)
        return;
    // Without a reporter the error is still recorded below, so error() reflects it.
    if (reporter()) {
        // An empty error after a non-empty one means a store succeeded again, which is reported
        // with the file name.
        if (!error.isEmpty())
            reporter()(error);
        else
            reporter()(QStringLiteral("%1: stored again").arg(m_file));
    }
    m_error = error;
}

// Shares the deduplication with file problems: the same text noted twice is reported once, and a
// later successful store clears it.
void NonVolatileMemory::noteProblem(const QString &problem)
{
    setError(problem);
}

// Writes every field, even the ones equal to the factory values, in the layout
// StateReader::settings expects, and always writes all FlexGroupCount pairs. Words go out as
// doubles, which hold every 32-bit value exactly.
QJsonObject NonVolatileMemory::settingsToJson(const ModuleSettings &settings)
{
    QJsonObject object;
    object[QStringLiteral("control")] = double(settings.control);
    object[QStringLiteral("eventMask")] = double(settings.eventMask);
    object[QStringLiteral("eventChannelMask")] = double(settings.eventChannelMask);
    object[QStringLiteral("eventGroupMask")] = double(settings.eventGroupMask);
    object[QStringLiteral("restartTime")] = double(settings.restartTime);
    object[QStringLiteral("adcSamplesPerSecond")] = double(settings.adcSamplesPerSecond);
    object[QStringLiteral("digitalFilter")] = double(settings.digitalFilter);
    object[QStringLiteral("voltageRampSpeed")] = double(settings.voltageRampSpeed);
    object[QStringLiteral("currentRampSpeed")] = double(settings.currentRampSpeed);
    object[QStringLiteral("interlockControl")] = double(settings.interlockControl);
    QJsonArray groups;
    for (int g = 0; g < ModuleSettings::FlexGroupCount; ++g)
        groups.append(QJsonArray { double(settings.flexMember[g]), double(settings.flexType[g]) });
    object[QStringLiteral("flexGroups")] = groups;
    QJsonArray channels;
    for (const ChannelSettings &set : settings.channels) {
        channels.append(QJsonArray { double(set.voltageSet), double(set.currentSet), double(set.voltageNominal),
                                     double(set.currentNominal), double(set.voltageInterlockMax),
                                     double(set.voltageInterlockMin), double(set.currentInterlockMax),
                                     double(set.currentInterlockMin), double(set.control),
                                     double(set.eventMask) });
    }
    object[QStringLiteral("channels")] = channels;
    return object;
}

// Resets to a blank memory first, so every early return below leaves the factory base address, no
// settings and a default flash.
void NonVolatileMemory::load(quint16 factoryBaseAddress, const Limits &limits)
{
    m_contents = Contents();
    m_contents.baseAddress = factoryBaseAddress;
    QByteArray text;
    QString error;
    switch (SimFiles::readRegularFile(m_file, MaximumFileSize, &text, &error)) {
    case SimFiles::ReadResult::Missing:
        // A missing file is not an error and leaves error() as it was.
        return;
    case SimFiles::ReadResult::Failed:
        setError(error + QStringLiteral(", ignored"));
        return;
    case SimFiles::ReadResult::Read:
        break;
    }
    // A damaged memory reads as a blank one, as a fresh module would.
    auto refuse = [this](const QString &problem) {
        setError(QStringLiteral("%1: %2, ignored").arg(m_file, problem));
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    // Valid JSON that is not an object, such as an array, has no parse error, hence the second
    // message.
    if (!document.isObject()) {
        refuse(parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                             : QStringLiteral("an object is expected"));
        return;
    }
    const QJsonObject object = document.object();
    StateReader reader(limits);
    // Parsed parts go into this local copy and m_contents takes it only at the end, so one bad key
    // discards the whole file.
    Contents contents;
    contents.baseAddress = factoryBaseAddress;

    const QJsonValue base = object.value(QStringLiteral("baseAddress"));
    if (!base.isUndefined()) {
        quint32 address = 0;
        if (!reader.wordValue(base, QStringLiteral("baseAddress"), 0xFFFF, &address)) {
            refuse(reader.problem());
            return;
        }
        // With windowSize 0x400, 0x1400 is accepted and 0x1410 is refused as "0x1410 is not a
        // multiple of 0x400".
        if (address % limits.windowSize != 0) {
            refuse(QStringLiteral("baseAddress: 0x%1 is not a multiple of 0x%2")
                           .arg(address, 4, 16, QLatin1Char('0')).arg(limits.windowSize, 0, 16));
            return;
        }
        contents.baseAddress = quint16(address);
    }
    const QJsonValue settings = object.value(QStringLiteral("settings"));
    if (!settings.isUndefined()) {
        // hasSettings is set only when the file had a settings object, so hasSettings() tells a
        // saved set from the default one.
        if (!reader.settings(settings, &contents.settings)) {
            refuse(reader.problem());
            return;
        }
        contents.hasSettings = true;
    }
    const QJsonValue flash = object.value(QStringLiteral("flash"));
    if (!flash.isUndefined()) {
        QString why;
        // FlashImage's reason is appended right after "flash" with no separator.
        if (!FlashImage::fromJson(flash, &contents.flash, &why)) {
            refuse(QStringLiteral("flash%1").arg(why));
            return;
        }
    }
    // Files of earlier simulators kept the records as they came.
    const QJsonValue firmware = object.value(QStringLiteral("firmware"));
    // The older "firmware" list is read only when there is no "flash" key, so a file with both
    // uses "flash".
    if (!firmware.isUndefined() && flash.isUndefined()) {
        if (!firmware.isArray()) {
            refuse(QStringLiteral("firmware: a list of records is expected"));
            return;
        }
        const QJsonArray records = firmware.toArray();
        QList<QByteArray> lines;
        for (int i = 0; i < records.size(); ++i) {
            // Each record must be a string of at most MaximumRecordLength characters; it is
            // converted to Latin-1 bytes before being parsed as a record.
            if (!records.at(i).isString() || records.at(i).toString().size() > MaximumRecordLength) {
                refuse(QStringLiteral("firmware[%1]: a record of at most %2 characters is expected")
                               .arg(i).arg(MaximumRecordLength));
                return;
            }
            lines.append(records.at(i).toString().toLatin1());
        }
        QString why;
        if (!FlashImage::fromRecords(lines, &contents.flash, &why)) {
            refuse(QStringLiteral("firmware: %1").arg(why));
            return;
        }
    }
    m_contents = contents;
}

// The serial number is written into the file but never read back by load(). Settings are left out
// when none were saved.
QByteArray NonVolatileMemory::toJson(const Contents &contents) const
{
    QJsonObject object;
    object[QStringLiteral("serialNumber")] = double(m_serialNumber);
    object[QStringLiteral("baseAddress")] = int(contents.baseAddress);
    if (contents.hasSettings)
        object[QStringLiteral("settings")] = settingsToJson(contents.settings);
    object[QStringLiteral("flash")] = contents.flash.toJson();
    return QJsonDocument(object).toJson();
}

bool NonVolatileMemory::store(const Contents &contents)
{
    QString error;
    // The state folder may not exist yet on a first store, so it is created on each store; mkpath
    // also succeeds when the folder is already there.
    if (!QDir().mkpath(QFileInfo(m_file).absolutePath())) {
        setError(QStringLiteral("%1: cannot create the folder; the previous contents are kept").arg(m_file));
        return false;
    }
    // The contents in memory change only after the atomic write succeeds, which keeps memory and
    // file equal.
    if (!SimFiles::writeFileAtomically(m_file, toJson(contents), &error)) {
        setError(error + QStringLiteral("; the previous contents are kept"));
        return false;
    }
    m_contents = contents;
    // Clearing the error reports "stored again" when a previous store or load had failed.
    setError(QString());
    return true;
}

// Copies the current contents and replaces only the settings, so the file keeps the base address
// and flash. On failure m_contents is unchanged.
bool NonVolatileMemory::storeSettings(const ModuleSettings &settings)
{
    Contents contents = m_contents;
    contents.settings = settings;
    contents.hasSettings = true;
    return store(contents);
}

// Same copy-and-replace as storeSettings, for the base address alone.
bool NonVolatileMemory::storeBaseAddress(quint16 address)
{
    Contents contents = m_contents;
    contents.baseAddress = address;
    return store(contents);
}

// Same copy-and-replace as storeSettings, for the flash image alone.
bool NonVolatileMemory::storeFlash(const FlashImage &flash)
{
    Contents contents = m_contents;
    contents.flash = flash;
    return store(contents);
}
