/*
 * Simulates a server that publishes crates, modules and channels as named items. The items are
 * backed by 16-bit register reads and writes on each module's SimModule. Client requests enter
 * through request(), and the control verbs listed in table() enter through control(). Both read
 * through readItem(), which checks the failing set first, then the held values, and only then
 * computes the item through access(). access() routes each item by its address to globalItem(),
 * crateItem(), moduleItem() or channelItem(). Items that a tool writes are recorded in m_journal,
 * and advance() must be called to move the hardware's time forward.
 */
#include "simopcserver.h"

#include "protocol.h"
#include "simverbs.h"

#include <QDir>
#include <QRegularExpression>

#include <cmath>
#include <cstring>

namespace {

// The server's path to a module: the 32-bit register layout, offsets from the base.
namespace Register {
// Every value here is 32 bits wide but travels as two 16-bit halves: the high half sits at the
// offset and the low half at offset + 2, as read32 and write32 handle it.
constexpr quint32 Status = 0x000;
constexpr quint32 EventStatus = 0x004;
constexpr quint32 EventMask = 0x008;
constexpr quint32 Control = 0x00C;
constexpr quint32 EventChannelStatus = 0x010;
constexpr quint32 EventChannelMask = 0x014;
constexpr quint32 VoltageRampSpeed = 0x020;
constexpr quint32 CurrentRampSpeed = 0x024;
constexpr quint32 VoltageLimit = 0x028;     // percent of nominal
constexpr quint32 CurrentLimit = 0x02C;
constexpr quint32 SupplyP5 = 0x040;
constexpr quint32 SupplyP12 = 0x044;
constexpr quint32 Temperature = 0x04C;
constexpr quint32 AdcSamples = 0x054;
constexpr quint32 VoltageSetAll = 0x0D0;
constexpr quint32 CurrentSetAll = 0x0D4;
constexpr quint32 FlexGroups = 0x700;       // member at +0, type at +4, 8 bytes per group
// Channel n's block starts at FirstChannel + n * ChannelStride; for example, channel 3's control
// word is at 0x100 + 3 * 0x40 + 0x0C = 0x1CC.
constexpr quint32 FirstChannel = 0x100;
constexpr quint32 ChannelStride = 0x40;
// Within a channel block.
constexpr quint32 ChannelStatus = 0x00;
constexpr quint32 ChannelEventStatus = 0x04;
constexpr quint32 ChannelEventMask = 0x08;
constexpr quint32 ChannelControl = 0x0C;
constexpr quint32 ChannelVoltageSet = 0x10;
constexpr quint32 ChannelCurrentSet = 0x14;
constexpr quint32 ChannelVoltageMeasure = 0x18;
constexpr quint32 ChannelCurrentMeasure = 0x1C;
constexpr quint32 ChannelVoltageNominal = 0x30;
constexpr quint32 ChannelCurrentNominal = 0x34;
} // namespace Register

// GroupNumber accepts 0..FlexGroupCount - 1, so with 8 bytes per group the last group block starts
// at 0x700 + 8 * 31 = 0x7F8.
constexpr int FlexGroupCount = 32;

// Module control bits.
constexpr quint32 ControlDoClear = 0x0040;
constexpr quint32 ControlSetAdjust = 0x1000;
constexpr quint32 ControlKillEnable = 0x4000;
// The server never sets ControlSaveSetValues itself, but it strips this bit together with
// ControlDoClear from the control word before every write back, so a read-back of either bit is
// not written again.
constexpr quint32 ControlSaveSetValues = 0x8000;
// Module status bits.
constexpr quint32 StatusSafetyLoopGood = 0x0400;
constexpr quint32 StatusSupplyGood = 0x2000;
constexpr quint32 StatusTemperatureGood = 0x4000;
// Channel control and status bits.
constexpr quint32 ChannelSetOn = 0x0008;
constexpr quint32 ChannelSetEmergency = 0x0020;
// These channel status bits are ORed across all channels into the module's AlarmInformation byte.
constexpr quint32 IsExternalInhibit = 0x1000;
constexpr quint32 IsTrip = 0x2000;
constexpr quint32 IsCurrentLimit = 0x4000;
constexpr quint32 IsVoltageLimit = 0x8000;

// Alarm byte bits.
constexpr quint8 AlarmCurrentTrip = 0x01;
constexpr quint8 AlarmCurrentLimit = 0x04;
constexpr quint8 AlarmVoltageLimit = 0x08;
constexpr quint8 AlarmSafetyLoop = 0x10;
constexpr quint8 AlarmSupply = 0x20;
constexpr quint8 AlarmTemperature = 0x40;
constexpr quint8 AlarmInhibit = 0x80;

// Crate supplies decay with this time constant after the crate is switched off.
constexpr double SupplyDecaySeconds = 1.0;
// Once the journal holds this many entries, each client set request drops the oldest entry before
// appending its own.
constexpr int JournalLimit = 100000;

// The high half is read first, and thanks to && the low half is skipped if that read fails; any
// half not read stays zero. For example, high 0x3F80 and low 0x0000 give 0x3F800000.
quint32 read32(SimModule &module, quint32 offset, double now, bool *ok)
{
    quint16 high = 0;
    quint16 low = 0;
    *ok = module.read16(offset, &high, now) && module.read16(offset + 2, &low, now);
    return (quint32(high) << 16) | low;
}

// The high half is written first, and the write stops at the first failure, so a failed low write
// can leave a new high half behind.
bool write32(SimModule &module, quint32 offset, quint32 value, double now)
{
    return module.write16(offset, quint16(value >> 16), now) && module.write16(offset + 2, quint16(value), now);
}

// Reinterprets the IEEE bit pattern without conversion; for example, 0x3F800000 becomes 1.0f.
float toFloat(quint32 bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

quint32 toBits(float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Nine significant digits are enough for a float to survive the round trip through text.
QByteArray number(double value)
{
    return QByteArray::number(value, 'g', 9);
}

QByteArray whole(quint32 value)
{
    return QByteArray::number(value);
}

QByteArray flag(bool value)
{
    return value ? QByteArray("1") : QByteArray("0");
}

// Only the exact words "1", "true", "0" and "false" are accepted; on any other text *value is left
// untouched.
bool parseFlag(const QString &text, bool *value)
{
    if (text == QLatin1String("1") || text == QLatin1String("true")) {
        *value = true;
        return true;
    }
    if (text == QLatin1String("0") || text == QLatin1String("false")) {
        *value = false;
        return true;
    }
    return false;
}

// A "0x" or "0X" prefix selects hex, and anything else is parsed as decimal. For example,
// "0x10000" with a maximum of 0xFFFF is 65536 > 65535 and is refused, leaving *value untouched.
bool parseWhole(const QString &text, quint32 maximum, quint32 *value)
{
    bool ok = false;
    const qulonglong n = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toULongLong(&ok, 16)
                                                                                   : text.toULongLong(&ok, 10);
    if (!ok || n > maximum)
        return false;
    *value = quint32(n);
    return true;
}

// Text that is not a number, or that is infinite or NaN, is refused; accepted values are narrowed
// to float.
bool parseNumber(const QString &text, float *value)
{
    bool ok = false;
    const double d = text.toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return false;
    *value = float(d);
    return true;
}

// Volts per voltage unit and amperes per current unit of the server.
double voltageScale(const OpcModuleDescription &module)
{
    // Only "kV" scales, by 1000; any other voltage unit text counts as volts.
    return module.voltageUnit == QLatin1String("kV") ? 1000.0 : 1.0;
}

double currentScale(const OpcModuleDescription &module)
{
    const QString &unit = module.currentUnit;
    if (unit == QLatin1String("nA"))
        return 1e-9;
    if (unit == QLatin1String("mA"))
        return 1e-3;
    if (unit == QLatin1String("A"))
        return 1.0;
    // Any current unit text not listed above is treated as microamperes.
    return 1e-6;
}

} // namespace

// Builds the crate and module lists together with the maps from address to index. Each module's
// SimModule keeps its state in opc-module-SERIAL.json inside stateFolder and is powered on at now.
// The per-channel switch vectors are sized to the module's channel count.
SimOpcServer::SimOpcServer(const OpcDescription &description, const QString &stateFolder, double now)
    : m_description(description)
{
    for (const OpcCrateDescription &crateDescription : description.crates) {
        m_crateByAddress.insert(crateDescription.address, int(m_crates.size()));
        Crate crate;
        crate.description = crateDescription;
        m_crates.push_back(crate);
        for (const OpcModuleDescription &moduleDescription : crateDescription.modules) {
            m_moduleByAddress.insert(moduleDescription.address, int(m_modules.size()));
            Module module;
            module.description = moduleDescription;
            // The module belongs to the crate pushed just above, because this loop runs inside
            // that crate's iteration.
            module.crate = int(m_crates.size()) - 1;
            const QString file = QDir(stateFolder).filePath(
                        QStringLiteral("opc-module-%1.json").arg(moduleDescription.hardware.serialNumber));
            module.hardware = std::make_unique<SimModule>(moduleDescription.hardware, file);
            module.hardware->powerOn(now);
            module.externalMeasurement.fill(false, moduleDescription.hardware.channelCount);
            module.ripple.fill(false, moduleDescription.hardware.channelCount);
            // The log-level key is the module address up to its first dot (for "A.B" the key is
            // "A"), and it starts at level 0.
            m_logLevels.insert(moduleDescription.address.section(QLatin1Char('.'), 0, 0), 0);
            m_modules.push_back(std::move(module));
        }
    }
}

SimOpcServer::~SimOpcServer() = default;

// Returns one entry for each module whose hardware reports a storage error.
QStringList SimOpcServer::storageErrors() const
{
    QStringList errors;
    for (const Module &module : m_modules)
        if (!module.hardware->storageError().isEmpty())
            errors << module.hardware->storageError();
    return errors;
}

// Only the modules carry time-driven state; crate supply fading is computed from offSince whenever
// it is read.
void SimOpcServer::advance(double now)
{
    for (Module &module : m_modules)
        module.hardware->advance(now);
}

// The encoding follows the description's utf8Text setting and is used for every text item and for
// held values.
QByteArray SimOpcServer::text(const QString &value) const
{
    return m_description.utf8Text ? value.toUtf8() : value.toLatin1();
}

// Does nothing when the crate is already in the requested state, so offSince keeps the time of the
// first switch-off. The index comes from pointer arithmetic, so crate must be an element of
// m_crates.
void SimOpcServer::switchCrate(Crate &crate, bool on, double now)
{
    if (crate.on == on)
        return;
    crate.on = on;
    crate.offSince = on ? -1 : now;
    // Only modules recorded against this crate index are powered on or off.
    const int index = int(&crate - m_crates.data());
    for (Module &module : m_modules) {
        if (module.crate != index)
            continue;
        if (on)
            module.hardware->powerOn(now);
        else
            module.hardware->powerOff();
    }
}

// Returns a SimProtocol code and leaves *reply empty unless the verb produces text. A request
// whose word count does not match its verb falls through to "unknown request" and is refused.
int SimOpcServer::request(const QStringList &words, double now, std::string *reply)
{
    reply->clear();
    // Without an opc section, or while the server is offline, every request fails as a bus error
    // before its verb is looked at.
    if (!present() || m_offline)
        return SimProtocol::BusError;
    const QString verb = words.value(0);
    if (verb == QLatin1String("init") && words.size() == 2) {
        m_journal << QStringLiteral("init %1").arg(words.at(1));
        return SimProtocol::Ok;
    }
    if (verb == QLatin1String("quit") && words.size() == 1) {
        m_journal << QStringLiteral("quit");
        return SimProtocol::Ok;
    }
    if ((verb == QLatin1String("modules") || verb == QLatin1String("channels")) && words.size() == 1) {
        QStringList names;
        for (const Module &module : m_modules) {
            if (verb == QLatin1String("modules")) {
                names << module.description.address;
                continue;
            }
            // Channel names are zero-padded to two digits, as in ADDRESS.ch03, which is the form
            // moduleItem's channel pattern requires.
            for (int n = 0; n < module.description.hardware.channelCount; ++n)
                names << module.description.address + QStringLiteral(".ch%1").arg(n, 2, 10, QLatin1Char('0'));
        }
        *reply = names.join(QLatin1Char(';')).toStdString();
        return SimProtocol::Ok;
    }
    // A failed read reports BusError rather than Refused, whether the item is failing, unknown or
    // unanswered.
    if (verb == QLatin1String("get") && words.size() == 2) {
        QByteArray value;
        if (!readItem(words.at(1), now, &value))
            return SimProtocol::BusError;
        *reply = value.toStdString();
        return SimProtocol::Ok;
    }
    if (verb == QLatin1String("set") && words.size() == 3) {
        QString why;
        const bool done = writeItem(words.at(1), words.at(2), now, &why);
        // Refused writes are journaled too, so the journal shows every attempt a client made.
        if (m_journal.size() >= JournalLimit)
            m_journal.removeFirst();
        // Produces entries such as "X.On = 1" or "X.On = 2 (refused: not a boolean)".
        m_journal << QStringLiteral("%1 = %2%3").arg(words.at(1), words.at(2),
                                                     done ? QString() : QStringLiteral(" (refused: %1)").arg(why));
        return done ? SimProtocol::Ok : SimProtocol::Refused;
    }
    *reply = "unknown request";
    return SimProtocol::Refused;
}

// Looks in this order: a failing item gives no answer, a held item returns its held text even
// while its module is off, and otherwise the value is computed.
bool SimOpcServer::readItem(const QString &item, double now, QByteArray *value)
{
    value->clear();
    if (m_failing.contains(item))
        return false;
    const auto held = m_held.constFind(item);
    if (held != m_held.constEnd()) {
        *value = held.value();
        return true;
    }
    QString why;
    return access(item, Access::Read, QString(), now, value, &why);
}

// Held values are not consulted here, so a write still reaches the real item while later reads
// keep returning the held text.
bool SimOpcServer::writeItem(const QString &item, const QString &value, double now, QString *why)
{
    if (m_failing.contains(item)) {
        *why = QStringLiteral("item failing");
        return false;
    }
    QByteArray unused;
    return access(item, Access::Write, value, now, &unused, why);
}

// Finds the owner of an item (the longest address before a dot) and lets it answer.
bool SimOpcServer::access(const QString &item, Access access, const QString &value, double now, QByteArray *result,
                          QString *why)
{
    // The "Status." prefix belongs to the server-wide items; 7 is the length of that prefix.
    if (item.startsWith(QLatin1String("Status.")))
        return globalItem(item.mid(7), access, value, result, why);
    // Tries each dot from right to left, so the longest known owner wins. For "M.ch03.VSet", owner
    // "M.ch03" is not a module, so owner "M" is tried next with name "ch03.VSet", which moduleItem
    // passes on to channelItem.
    for (int dot = item.lastIndexOf(QLatin1Char('.')); dot > 0; dot = item.lastIndexOf(QLatin1Char('.'), dot - 1)) {
        const QString owner = item.left(dot);
        const QString name = item.mid(dot + 1);
        const auto module = m_moduleByAddress.constFind(owner);
        if (module != m_moduleByAddress.constEnd())
            return moduleItem(m_modules[module.value()], name, access, value, now, result, why);
        const auto crate = m_crateByAddress.constFind(owner);
        if (crate != m_crateByAddress.constEnd())
            return crateItem(m_crates[crate.value()], name, access, value, now, result, why);
        // LogLevel owners are the first-section keys from the constructor, and they are checked
        // only after the module and crate lookups at the same dot.
        if (name == QLatin1String("LogLevel") && m_logLevels.contains(owner)) {
            if (access == Access::Read) {
                *result = whole(m_logLevels.value(owner));
                return true;
            }
            quint32 level = 0;
            if (!parseWhole(value, 0xFFFF, &level)) {
                *why = QStringLiteral("not a 16-bit number");
                return false;
            }
            m_logLevels[owner] = quint16(level);
            return true;
        }
    }
    *why = QStringLiteral("no such item");
    return false;
}

// CAN and CrateList are read-only, and LiveInsertionMode is the only writable name. A write to any
// other name, known or not, reports a read-only item.
bool SimOpcServer::globalItem(const QString &name, Access access, const QString &value, QByteArray *result,
                              QString *why)
{
    if (name == QLatin1String("CAN") && access == Access::Read) {
        *result = "OK";
        return true;
    }
    if (name == QLatin1String("CrateList") && access == Access::Read) {
        QStringList addresses;
        for (const Crate &crate : m_crates)
            addresses << crate.description.address;
        *result = text(addresses.join(QLatin1Char(';')));
        return true;
    }
    if (name == QLatin1String("LiveInsertionMode")) {
        if (access == Access::Read) {
            *result = flag(m_liveInsertion);
            return true;
        }
        // When the text is not a boolean, parseFlag leaves m_liveInsertion as it was.
        if (parseFlag(value, &m_liveInsertion))
            return true;
        *why = QStringLiteral("not a boolean");
        return false;
    }
    *why = access == Access::Write ? QStringLiteral("read-only item") : QStringLiteral("no such item");
    return false;
}

// On is the only writable crate item; every other item is a fixed or fading reading that depends
// only on the crate's on state and its description.
bool SimOpcServer::crateItem(Crate &crate, const QString &name, Access access, const QString &value, double now,
                             QByteArray *result, QString *why)
{
    const OpcCrateDescription &d = crate.description;
    if (name == QLatin1String("On")) {
        if (access == Access::Read) {
            *result = flag(crate.on);
            return true;
        }
        bool on = false;
        if (!parseFlag(value, &on)) {
            *why = QStringLiteral("not a boolean");
            return false;
        }
        switchCrate(crate, on, now);
        return true;
    }
    if (access == Access::Write) {
        *why = QStringLiteral("read-only item");
        return false;
    }
    // The crate controller runs on standby power; the main supplies fade after switching off.
    const double fade = crate.on ? 1.0 : std::exp(-(now - crate.offSince) / SupplyDecaySeconds);
    if (name == QLatin1String("Supply5V"))
        *result = number(5.05 * fade);
    else if (name == QLatin1String("Supply24V"))
        *result = number(24.2 * fade);
    else if (name == QLatin1String("Battery"))
        *result = number(24.4);
    else if (name == QLatin1String("TempBackPlane"))
        *result = number(crate.on ? 28.5 : 24.0);
    else if (name == QLatin1String("TempPowerSupply"))
        *result = number(crate.on ? 33.0 : 25.0);
    else if (name == QLatin1String("FanStageBackPlane"))
        *result = whole(crate.on ? 2 : 0);
    else if (name == QLatin1String("FanStagePowerSupply"))
        *result = whole(crate.on ? 1 : 0);
    else if (name == QLatin1String("Status"))
        *result = whole(crate.on ? 0x03 : 0x02);     // bit 0 main power, bit 1 AC line
    else if (name == QLatin1String("StatusACLinePower") || name == QLatin1String("Alive"))
        *result = flag(true);
    else if (name == QLatin1String("DeviceID"))
        *result = whole(quint32(d.serialNumber));
    else if (name == QLatin1String("SoftwareID"))
        *result = text(d.firmwareRelease);
    else if (name == QLatin1String("BitRate"))
        *result = whole(125);
    else if (name == QLatin1String("AlarmFlag"))
        *result = flag(false);
    else if (name == QLatin1String("AlarmInformation"))
        *result = QByteArray();
    else if (name == QLatin1String("AlarmValue"))
        *result = number(0);
    else {
        *why = QStringLiteral("no such item");
        return false;
    }
    return true;
}

// A powered module is tried against the item groups in order: plain registers, ramp speeds,
// control bits, channel on/emergency masks, set-all values, flex groups, server-side switches,
// channel items, and finally the read-only computed items.
bool SimOpcServer::moduleItem(Module &module, const QString &name, Access access, const QString &value, double now,
                              QByteArray *result, QString *why)
{
    SimModule &hardware = *module.hardware;
    const OpcModuleDescription &d = module.description;
    // A module that is off (its crate is off) does not answer.
    if (!hardware.powered()) {
        *why = QStringLiteral("the module does not answer");
        return false;
    }
    const bool read = access == Access::Read;
    bool ok = true;
    // fail always returns false, so "return ok || fail(...)" sets a reason only when the access
    // went wrong.
    auto fail = [why](const QString &reason) {
        *why = reason;
        return false;
    };
    auto readOnly = [&]() { return fail(QStringLiteral("read-only item")); };

    // Registers that map one to one onto an item.
    struct Plain { const char *name; quint32 offset; quint32 maximum; };
    // A maximum of 0 marks a read-only register, here only Status; reads keep only the low 16 bits
    // of the 32-bit value.
    static const Plain plain[] = {
        { "ADCFilterFrequency", Register::AdcSamples, 0xFFFF }, { "EventStatus", Register::EventStatus, 0xFFFF },
        { "EventMask", Register::EventMask, 0xFFFF }, { "EventChannelStatus", Register::EventChannelStatus, 0xFFFF },
        { "EventChannelMask", Register::EventChannelMask, 0xFFFF }, { "Status", Register::Status, 0 },
    };
    for (const Plain &p : plain) {
        if (name != QLatin1String(p.name))
            continue;
        if (read) {
            *result = whole(read32(hardware, p.offset, now, &ok) & 0xFFFF);
            return ok || fail(QStringLiteral("bus error"));
        }
        quint32 v = 0;
        // The read-only check comes before parsing, so a write to Status reports read-only
        // whatever the value is.
        if (p.maximum == 0)
            return readOnly();
        if (!parseWhole(value, p.maximum, &v))
            return fail(QStringLiteral("not a 16-bit number"));
        return write32(hardware, p.offset, v, now) || fail(QStringLiteral("bus error"));
    }

    struct Speed { const char *name; quint32 offset; };
    // Ramp speeds are stored as raw float bits, with no unit scaling in either direction.
    for (const Speed &s : { Speed { "RampSpeed", Register::VoltageRampSpeed },
                            Speed { "IRampSpeed", Register::CurrentRampSpeed } }) {
        if (name != QLatin1String(s.name))
            continue;
        if (read) {
            *result = number(toFloat(read32(hardware, s.offset, now, &ok)));
            return ok;
        }
        float v = 0;
        if (!parseNumber(value, &v))
            return fail(QStringLiteral("not a number"));
        return write32(hardware, s.offset, toBits(v), now);
    }

    // Bits of the module control word.
    struct ControlBit { const char *name; quint32 bit; };
    // Each of these items does a read-modify-write of the module control word; doClear always
    // reads back as false.
    for (const ControlBit &c : { ControlBit { "setKillEnable", ControlKillEnable },
                                 ControlBit { "setAdjust", ControlSetAdjust },
                                 ControlBit { "doClear", ControlDoClear } }) {
        if (name != QLatin1String(c.name))
            continue;
        const quint32 control = read32(hardware, Register::Control, now, &ok);
        if (read) {
            *result = flag(c.bit != ControlDoClear && (control & c.bit));
            return ok;
        }
        bool on = false;
        if (!parseFlag(value, &on))
            return fail(QStringLiteral("not a boolean"));
        // For example, control 0x5040 with setAdjust written false gives kept = 0x5000 and then
        // 0x4000, so a doClear set earlier is not written again.
        const quint32 kept = control & ~(ControlDoClear | ControlSaveSetValues);
        return write32(hardware, Register::Control, on ? kept | c.bit : kept & ~c.bit, now);
    }

    // One bit per channel over the channels' control words.
    if (name == QLatin1String("On") || name == QLatin1String("Emcy")) {
        // Presents one module-wide mask in which bit n stands for channel n's On or Emergency
        // control bit.
        const quint32 bit = name == QLatin1String("On") ? ChannelSetOn : ChannelSetEmergency;
        const int count = d.hardware.channelCount;
        quint32 mask = 0;
        for (int n = 0; n < count; ++n) {
            const quint32 offset = Register::FirstChannel + quint32(n) * Register::ChannelStride + Register::ChannelControl;
            if (read32(hardware, offset, now, &ok) & bit)
                mask |= 1u << n;
        }
        if (read) {
            *result = whole(mask);
            return ok;
        }
        quint32 wanted = 0;
        if (!parseWhole(value, 0xFFFFFFFF, &wanted))
            return fail(QStringLiteral("not a 32-bit number"));
        // Only channels whose bit differs from the current mask are rewritten, and bits beyond the
        // channel count are ignored. For example, mask 0b0101 and wanted 0b0110 touch channels 0
        // and 1: channel 0 is cleared and channel 1 is set.
        for (int n = 0; n < count; ++n) {
            if (((wanted ^ mask) & (1u << n)) == 0)
                continue;
            const quint32 offset = Register::FirstChannel + quint32(n) * Register::ChannelStride + Register::ChannelControl;
            const quint32 control = read32(hardware, offset, now, &ok);
            write32(hardware, offset, (wanted & (1u << n)) ? control | bit : control & ~bit, now);
        }
        return true;
    }

    if (name == QLatin1String("VSetAllChannels") || name == QLatin1String("ISetAllChannels")) {
        const bool voltage = name == QLatin1String("VSetAllChannels");
        const quint32 offset = voltage ? Register::VoltageSetAll : Register::CurrentSetAll;
        // The register holds volts or amperes, while the item speaks the server's units. On a kV
        // module, a register value of 1500.0 reads as "1.5", and writing "2" stores 2000.0.
        const double scale = voltage ? voltageScale(d) : currentScale(d);
        if (read) {
            *result = number(toFloat(read32(hardware, offset, now, &ok)) / scale);
            return ok;
        }
        float v = 0;
        if (!parseNumber(value, &v))
            return fail(QStringLiteral("not a number"));
        return write32(hardware, offset, toBits(float(v * scale)), now);
    }

    // The group number lives only in the server; it selects which flex-group block GroupVariable
    // reads and writes.
    if (name == QLatin1String("GroupNumber")) {
        if (read) {
            *result = whole(module.groupNumber);
            return true;
        }
        quint32 group = 0;
        if (!parseWhole(value, FlexGroupCount - 1, &group))
            return fail(QStringLiteral("not a group number 0..31"));
        module.groupNumber = quint8(group);
        return true;
    }
    if (name == QLatin1String("GroupVariable")) {
        // For example, group 2 addresses member at 0x710 and type at 0x714.
        const quint32 offset = Register::FlexGroups + 8u * module.groupNumber;
        if (read) {
            // The member goes into the high 16 bits and the type into the low 16 bits; member 3
            // with type 5 reads as 196613. A write splits the value the same way.
            const quint32 member = read32(hardware, offset, now, &ok);
            const quint32 type = read32(hardware, offset + 4, now, &ok);
            *result = whole((member << 16) | (type & 0xFFFF));
            return ok;
        }
        quint32 variable = 0;
        if (!parseWhole(value, 0xFFFFFFFF, &variable))
            return fail(QStringLiteral("not a 32-bit number"));
        return write32(hardware, offset, variable >> 16, now) && write32(hardware, offset + 4, variable & 0xFFFF, now);
    }

    // These switches are server-side state only and never touch the hardware.
    struct Switch { const char *name; bool *state; };
    for (const Switch &s : { Switch { "doMultiplex", &module.multiplex }, Switch { "setR1", &module.resistor1 },
                             Switch { "setR2", &module.resistor2 } }) {
        if (name != QLatin1String(s.name))
            continue;
        if (read) {
            *result = flag(*s.state);
            return true;
        }
        return parseFlag(value, s.state) || fail(QStringLiteral("not a boolean"));
    }

    // Channel items: "chNN.Name".
    static const QRegularExpression channelPattern(QStringLiteral("^ch(\\d\\d)\\.(.+)$"));
    // "ch03.VSet" yields channel 3 and name "VSet"; a name with a single digit, such as
    // "ch3.VSet", does not match and falls through to the computed items.
    const QRegularExpressionMatch match = channelPattern.match(name);
    if (match.hasMatch())
        return channelItem(module, match.captured(1).toInt(), match.captured(2), access, value, now, result, why);

    // Every remaining module item is computed, so any write reports a read-only item, which
    // setItem turns into a held value.
    if (!read)
        return readOnly();

    if (name == QLatin1String("Alive")) {
        *result = flag(true);
    } else if (name == QLatin1String("AlarmInformation")) {
        const quint32 status = read32(hardware, Register::Status, now, &ok);
        quint8 alarm = 0;
        if (!(status & StatusSupplyGood))
            alarm |= AlarmSupply;
        if (!(status & StatusTemperatureGood))
            alarm |= AlarmTemperature;
        if (!(status & StatusSafetyLoopGood))
            alarm |= AlarmSafetyLoop;
        // Any channel in trip, current limit, voltage limit or external inhibit sets its bit, so
        // the byte summarises the whole module.
        for (int n = 0; n < d.hardware.channelCount; ++n) {
            const quint32 channel = read32(hardware, Register::FirstChannel + quint32(n) * Register::ChannelStride
                                                   + Register::ChannelStatus, now, &ok);
            alarm |= (channel & IsTrip ? AlarmCurrentTrip : 0) | (channel & IsCurrentLimit ? AlarmCurrentLimit : 0)
                    | (channel & IsVoltageLimit ? AlarmVoltageLimit : 0)
                    | (channel & IsExternalInhibit ? AlarmInhibit : 0);
        }
        *result = whole(alarm);
    } else if (name == QLatin1String("FirmwareName")) {
        *result = text(d.firmwareName);
    } else if (name == QLatin1String("DeviceClass")) {
        *result = whole(quint32(d.deviceClass));
    } else if (name == QLatin1String("DeviceID")) {
        *result = whole(d.hardware.serialNumber);
    } else if (name == QLatin1String("SoftwareID")) {
        *result = text(d.firmwareRelease);
    } else if (name == QLatin1String("BoardTemp")) {
        *result = number(toFloat(read32(hardware, Register::Temperature, now, &ok)));
    } else if (name == QLatin1String("Supply5V")) {
        *result = number(toFloat(read32(hardware, Register::SupplyP5, now, &ok)));
    } else if (name == QLatin1String("Supply24V")) {
        // The module's 24 V input, seen through its +12 V rail.
        *result = number(2.0 * toFloat(read32(hardware, Register::SupplyP12, now, &ok)));
    } else if (name == QLatin1String("HardwareVLimit") || name == QLatin1String("HardwareILimit")) {
        const bool voltage = name == QLatin1String("HardwareVLimit");
        const float percent = toFloat(read32(hardware, voltage ? Register::VoltageLimit : Register::CurrentLimit,
                                             now, &ok));
        // Both limits are derived from the first channel's nominal values, so channels needs at
        // least one entry. For example, 50 percent of 3000 V on a kV module reads as 1.5.
        const ChannelDescription &first = d.hardware.channels.first();
        *result = voltage ? number(percent / 100.0 * first.voltageNominal / voltageScale(d))
                          : number(percent / 100.0 * first.currentNominal / currentScale(d));
    } else {
        return fail(QStringLiteral("no such item"));
    }
    // ok stays true for items that read no register, so only register-backed items can report a
    // bus error here.
    return ok || fail(QStringLiteral("bus error"));
}

// The channel number comes from two matched digits, so it lies in 0..99, and only the upper bound
// needs checking against the module.
bool SimOpcServer::channelItem(Module &module, int channel, const QString &name, Access access, const QString &value,
                               double now, QByteArray *result, QString *why)
{
    SimModule &hardware = *module.hardware;
    const OpcModuleDescription &d = module.description;
    auto fail = [why](const QString &reason) {
        *why = reason;
        return false;
    };
    if (channel >= d.hardware.channelCount)
        return fail(QStringLiteral("no such item"));
    const bool read = access == Access::Read;
    // Every register offset below is relative to this channel's block.
    const quint32 block = Register::FirstChannel + quint32(channel) * Register::ChannelStride;
    bool ok = true;

    struct Word { const char *name; quint32 offset; bool writable; };
    for (const Word &w : { Word { "Status", Register::ChannelStatus, false },
                           Word { "EventStatus", Register::ChannelEventStatus, true },
                           Word { "EventMask", Register::ChannelEventMask, true } }) {
        if (name != QLatin1String(w.name))
            continue;
        if (read) {
            *result = whole(read32(hardware, block + w.offset, now, &ok) & 0xFFFF);
            return ok;
        }
        quint32 v = 0;
        // The read-only check comes before parsing, so a write to Status is refused whatever the
        // value is.
        if (!w.writable)
            return fail(QStringLiteral("read-only item"));
        if (!parseWhole(value, 0xFFFF, &v))
            return fail(QStringLiteral("not a 16-bit number"));
        return write32(hardware, block + w.offset, v, now);
    }

    struct ControlBit { const char *name; quint32 bit; };
    for (const ControlBit &c : { ControlBit { "On", ChannelSetOn }, ControlBit { "Emergency", ChannelSetEmergency } }) {
        if (name != QLatin1String(c.name))
            continue;
        // A read-modify-write keeps the channel's other control bits intact.
        const quint32 control = read32(hardware, block + Register::ChannelControl, now, &ok);
        if (read) {
            *result = flag(control & c.bit);
            return ok;
        }
        bool on = false;
        if (!parseFlag(value, &on))
            return fail(QStringLiteral("not a boolean"));
        return write32(hardware, block + Register::ChannelControl, on ? control | c.bit : control & ~c.bit, now);
    }

    // These are per-channel flags held only in the server, indexed by the channel checked above
    // and sized at construction.
    struct Switch { const char *name; QVector<bool> *states; };
    for (const Switch &s : { Switch { "setExternalMeas", &module.externalMeasurement },
                             Switch { "setRipple", &module.ripple } }) {
        if (name != QLatin1String(s.name))
            continue;
        if (read) {
            *result = flag(s.states->at(channel));
            return true;
        }
        bool on = false;
        if (!parseFlag(value, &on))
            return fail(QStringLiteral("not a boolean"));
        (*s.states)[channel] = on;
        return true;
    }

    // The values are scaled like VSetAllChannels; measured and nominal values are read-only.
    struct Value { const char *name; quint32 offset; bool voltage; bool writable; };
    for (const Value &v : { Value { "VSet", Register::ChannelVoltageSet, true, true },
                            Value { "ISet", Register::ChannelCurrentSet, false, true },
                            Value { "VMeas", Register::ChannelVoltageMeasure, true, false },
                            Value { "IMeas", Register::ChannelCurrentMeasure, false, false },
                            Value { "NominalV", Register::ChannelVoltageNominal, true, false },
                            Value { "NominalI", Register::ChannelCurrentNominal, false, false } }) {
        if (name != QLatin1String(v.name))
            continue;
        const double scale = v.voltage ? voltageScale(d) : currentScale(d);
        if (read) {
            *result = number(toFloat(read32(hardware, block + v.offset, now, &ok)) / scale);
            return ok;
        }
        float number = 0;
        if (!v.writable)
            return fail(QStringLiteral("read-only item"));
        if (!parseNumber(value, &number))
            return fail(QStringLiteral("not a number"));
        // For example, on a module using "uA", writing ISet "5" stores 5e-6 A in the register.
        return write32(hardware, block + v.offset, toBits(float(double(number) * scale)), now);
    }

    if (!read)
        return fail(QStringLiteral("read-only item"));
    // The "#100" items report the unit texts the module description uses.
    if (name == QLatin1String("NominalV#100"))
        *result = text(d.voltageUnit);
    else if (name == QLatin1String("NominalI#100"))
        *result = text(d.currentUnit);
    else if (name == QLatin1String("IMeasRange"))
        *result = whole(0);
    else
        return fail(QStringLiteral("no such item"));
    return true;
}

// Each row gives the verb, its usage, its help text and a count that matches the arguments after
// the verb in the usage, followed by the member that handles it.
const std::vector<SimVerbRow<SimOpcServer>> &SimOpcServer::table()
{
    static const std::vector<SimVerbRow<SimOpcServer>> rows = {
        { { "opc-list", "opc-list", "crates and modules the server publishes", 0 }, &SimOpcServer::listServer },
        { { "opc-get", "opc-get ITEM", "read an item as a client would", 1 }, &SimOpcServer::getItem },
        { { "opc-set", "opc-set ITEM VALUE",
            "write an item as a client would; an item the\n"
            "server computes (VMeas, Status.CAN) is held at VALUE", 2 }, &SimOpcServer::setItem },
        { { "opc-release", "opc-release ITEM", "the server computes a held item again", 1 }, &SimOpcServer::releaseItem },
        { { "opc-fail", "opc-fail ITEM on|off", "reads of the item fail, writes are refused", 2 },
          &SimOpcServer::failOrOffline },
        { { "opc-offline", "opc-offline on|off", "the server answers no request at all", 1 },
          &SimOpcServer::failOrOffline },
        { { "opc-journal", "opc-journal", "every item written, in order (\"init RATE\" included)", 0 },
          &SimOpcServer::showJournal },
        { { "opc-clear-journal", "opc-clear-journal", "forget the journal", 0 }, &SimOpcServer::clearJournal },
    };
    return rows;
}

std::vector<SimVerb> SimOpcServer::verbs()
{
    return simVerbsOf(table());
}

bool SimOpcServer::takes(const QString &verb)
{
    return simVerbRow(table(), verb) != nullptr;
}

// Refuses everything when there is no opc section, and otherwise dispatches the verb to its row's
// member through simCallVerb.
bool SimOpcServer::control(const QStringList &arguments, double now, QString *reply)
{
    if (!present()) {
        *reply = QStringLiteral("the crate file has no \"opc\" section");
        return false;
    }
    const SimVerbRow<SimOpcServer> *row = simVerbRow(table(), arguments.value(0));
    if (!row) {
        *reply = QStringLiteral("unknown command \"%1\"").arg(arguments.join(QLatin1Char(' ')));
        return false;
    }
    return simCallVerb(*this, *row, arguments, now, reply);
}

// Prints each crate followed by the modules whose crate index matches it, scanning all modules
// once per crate.
bool SimOpcServer::listServer(const QStringList &, double, QString *reply)
{
    QString listing = QStringLiteral("server %1\n").arg(m_offline ? QStringLiteral("offline") : QStringLiteral("online"));
    for (size_t c = 0; c < m_crates.size(); ++c) {
        const Crate &crate = m_crates[c];
        listing += QStringLiteral("crate %1 serial %2 %3\n").arg(crate.description.address)
                .arg(crate.description.serialNumber).arg(crate.on ? QStringLiteral("on") : QStringLiteral("off"));
        for (const Module &module : m_modules) {
            if (module.crate != int(c))
                continue;
            const OpcModuleDescription &d = module.description;
            listing += QStringLiteral("  module %1 class %2 serial %3 %4 channels in %5 and %6\n")
                    .arg(d.address).arg(d.deviceClass).arg(d.hardware.serialNumber)
                    .arg(d.hardware.channelCount).arg(d.voltageUnit, d.currentUnit);
        }
    }
    *reply = listing;
    return true;
}

// Takes the same path as a client get, so failing and held items behave as a client would see
// them; the value is decoded with the server's text encoding.
bool SimOpcServer::getItem(const QStringList &arguments, double now, QString *reply)
{
    QByteArray value;
    if (!readItem(arguments.at(1), now, &value)) {
        *reply = QStringLiteral("%1: no answer").arg(arguments.at(1));
        return false;
    }
    *reply = (m_description.utf8Text ? QString::fromUtf8(value) : QString::fromLatin1(value)) + QLatin1Char('\n');
    return true;
}

// A successful write is journaled with a "(simctl)" mark, which keeps it apart from client writes.
bool SimOpcServer::setItem(const QStringList &arguments, double now, QString *reply)
{
    const QString &item = arguments.at(1);
    QString why;
    if (writeItem(item, arguments.at(2), now, &why)) {
        m_journal << QStringLiteral("%1 = %2 (simctl)").arg(item, arguments.at(2));
        *reply = QStringLiteral("%1 written\n").arg(item);
        return true;
    }
    // Only a read-only refusal becomes a hold; any other reason, such as a bad value or an unknown
    // module item, is reported as a failure.
    if (why != QLatin1String("read-only item")) {
        *reply = QStringLiteral("%1: %2").arg(item, why);
        return false;
    }
    // A value the server computes is held where the tool put it.
    m_held.insert(item, text(arguments.at(2)));
    *reply = QStringLiteral("%1 held at %2 (opc-release %1 lets it go)\n").arg(item, arguments.at(2));
    return true;
}

bool SimOpcServer::releaseItem(const QStringList &arguments, double, QString *reply)
{
    // remove returns the number of entries removed, so zero means the item was not held.
    if (!m_held.remove(arguments.at(1))) {
        *reply = QStringLiteral("%1 is not held").arg(arguments.at(1));
        return false;
    }
    *reply = QStringLiteral("%1 released\n").arg(arguments.at(1));
    return true;
}

// opc-fail ITEM and opc-offline: on or off is the last word.
bool SimOpcServer::failOrOffline(const QStringList &arguments, double, QString *reply)
{
    const QString state = arguments.last();
    if (state != QLatin1String("on") && state != QLatin1String("off")) {
        *reply = QStringLiteral("usage: %1 on|off").arg(arguments.mid(0, arguments.size() - 1).join(QLatin1Char(' ')));
        return false;
    }
    const bool on = state == QLatin1String("on");
    // The verb decides the target: opc-offline sets the whole server, while opc-fail adds its ITEM
    // to or removes it from the failing set.
    if (arguments.at(0) == QLatin1String("opc-offline")) {
        m_offline = on;
        *reply = QStringLiteral("server %1\n").arg(on ? QStringLiteral("offline") : QStringLiteral("online"));
    } else {
        if (on)
            m_failing.insert(arguments.at(1));
        else
            m_failing.remove(arguments.at(1));
        *reply = QStringLiteral("%1 %2\n").arg(arguments.at(1), on ? QStringLiteral("fails") : QStringLiteral("answers"));
    }
    return true;
}

bool SimOpcServer::showJournal(const QStringList &, double, QString *reply)
{
    *reply = m_journal.isEmpty() ? QString() : m_journal.join(QLatin1Char('\n')) + QLatin1Char('\n');
    return true;
}

bool SimOpcServer::clearJournal(const QStringList &, double, QString *reply)
{
    m_journal.clear();
    *reply = QStringLiteral("journal cleared\n");
    return true;
}
