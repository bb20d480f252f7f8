/*
 * Simulates one crate of modules behind a bridge, plus an OPC server, an optional MPOD and a
 * journal of every write. Bus cycles from the bridge go through read16 and write16, which apply
 * the injected faults (failing cycles, stuck data lines), look up the one powered module whose
 * window covers the address, and record writes in the journal. Text commands enter through
 * control, which searches the crate verb table, then the flash table, then the MPOD and OPC verbs.
 * Each call takes the current time as now, and pending module restarts are finished before bus
 * lookups and crate verbs. m_pulled runs parallel to m_modules, one flag per module, and decides
 * with m_powered which modules may be powered on.
 */
#include "simcrate.h"

#include "protocol.h"
#include "simfiles.h"
#include "simverbs.h"

#include <QDir>

#include <cmath>

namespace {

// The only two address modifiers a bus cycle accepts; any other modifier ends the cycle in a bus
// error.
constexpr int AddressModifierA16User = 0x29;
constexpr int AddressModifierA16Supervisor = 0x2D;
constexpr int MaximumLatency = 1000000;     // microseconds
constexpr double MaximumStopDelay = 3600;   // seconds

// Pads to at least four lowercase hex digits, so 0x80 prints as "0x0080" and 0xFC00 as "0xfc00";
// larger values simply print longer.
QString hex(quint32 value)
{
    return QStringLiteral("0x%1").arg(value, 4, 16, QLatin1Char('0'));
}

// A "0x" or "0X" prefix selects base 16, anything else base 10. A bare "0x" leaves an empty
// string, which fails. A leading minus is accepted in decimal, so callers check the range
// themselves.
bool parseInteger(const QString &text, qint64 *value)
{
    bool ok = false;
    *value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toLongLong(&ok, 16)
                                                                       : text.toLongLong(&ok, 10);
    return ok;
}

// Only the exact lowercase words are taken; on anything else *on is left as it was and false is
// returned.
bool parseSwitch(const QString &text, bool *on)
{
    if (text == QLatin1String("on") || text == QLatin1String("off")) {
        *on = text == QLatin1String("on");
        return true;
    }
    return false;
}

} // namespace

// Each module keeps its state in module-SERIAL.json under stateFolder. Its m_pulled flag starts
// false, so every module begins inserted. Colliding stored base addresses are refused before any
// module is powered on.
SimCrate::SimCrate(const CrateDescription &description, const QString &stateFolder, double now)
    : m_description(description)
    , m_opcServer(description.opc, stateFolder, now)
    , m_journal(now)
{
    for (const ModuleDescription &module : description.modules) {
        const QString file = QDir(stateFolder).filePath(QStringLiteral("module-%1.json").arg(module.serialNumber));
        m_modules.push_back(std::make_unique<SimModule>(module, file));
        m_pulled.push_back(false);
    }
    refuseCollidingBaseAddresses();
    for (const auto &module : m_modules)
        module->powerOn(now);
    if (description.mpod.present)
        m_mpod = std::make_unique<SimMpod>(description.mpod, now);
}

void SimCrate::refuseCollidingBaseAddresses()
{
    // Two modules answering in one window would both drive the bus. The crate
    // file places the modules apart; a base address programmed since then
    // that lands on another module is refused, and that module stays at the
    // address of the crate file. Each refusal returns one module to its
    // factory address, so this ends.
    auto overlap = [](const SimModule &a, const SimModule &b) {
        const quint32 baseA = a.storedBaseAddress();
        const quint32 baseB = b.storedBaseAddress();
        return baseA < baseB + quint32(b.windowSize()) && baseB < baseA + quint32(a.windowSize());
    };
    // After each refusal the whole scan starts over, because the moved module may now overlap a
    // pair already checked. The !refused conditions leave both loops at once.
    bool refused = true;
    while (refused) {
        refused = false;
        for (size_t i = 0; i < m_modules.size() && !refused; ++i) {
            for (size_t j = i + 1; j < m_modules.size() && !refused; ++j) {
                SimModule &first = *m_modules[i];
                SimModule &second = *m_modules[j];
                if (!overlap(first, second))
                    continue;
                // The module that left its crate-file address is moved back. If the second one
                // still sits at its crate-file address, the first one is chosen instead.
                const bool secondMoved = second.storedBaseAddress() != second.description().baseAddress;
                SimModule &moved = secondMoved ? second : first;
                const SimModule &other = secondMoved ? first : second;
                moved.refuseStoredBaseAddress(
                        QStringLiteral("%1: baseAddress: %2 collides with the module at %3 (serial number %4); "
                                       "the module answers at %5")
                                .arg(moved.stateFile())
                                .arg(hex(moved.storedBaseAddress()), hex(other.storedBaseAddress()))
                                .arg(other.description().serialNumber)
                                .arg(hex(moved.description().baseAddress)));
                refused = true;
            }
        }
    }
}

// Without an MPOD section every call gets NoAnswer. A set call is journalled whatever its answer,
// and marked as done only when it was answered.
int SimCrate::snmpRequest(const QStringList &call, double now, QString *reply)
{
    const SimMpod::Answer answer = m_mpod ? m_mpod->request(call, now, reply) : SimMpod::NoAnswer;
    // call: crate address, function, then its arguments (index and values).
    if (call.value(1).startsWith(QLatin1String("set")))
        m_journal.namedWrite(now, WriteJournal::Source::MpodClient, call.value(0) + QLatin1Char(' ') + call.value(1),
                             call.mid(2).join(QLatin1Char(' ')), answer == SimMpod::Answered);
    // Maps the MPOD's three answers onto the protocol's completion codes.
    switch (answer) {
    case SimMpod::Answered:
        return SimProtocol::Ok;
    case SimMpod::Refused:
        return SimProtocol::Refused;
    case SimMpod::NoAnswer:
        break;
    }
    return SimProtocol::NoAnswer;
}

// Module errors come first, in crate order, followed by those of the OPC server.
QStringList SimCrate::storageErrors() const
{
    QStringList errors;
    for (const auto &module : m_modules)
        if (!module->storageError().isEmpty())
            errors << module->storageError();
    return errors + m_opcServer.storageErrors();
}

// Two modules whose windows overlap both drive the bus: what comes back is
// garbage, which the bridge reports as a bus error.
SimModule *SimCrate::moduleAt(quint32 address, quint32 *offset, double now)
{
    // Restarts whose time has passed are finished first, so a module answers on the very first
    // cycle after its restart ends.
    finishRestarts(now);
    SimModule *found = nullptr;
    for (const auto &module : m_modules) {
        if (module->powered() && address >= module->baseAddress()
                && address < quint32(module->baseAddress()) + quint32(module->windowSize())) {
            // A second match means two windows cover the address, so no module answers. *offset
            // may already hold the first match's offset.
            if (found)
                return nullptr;
            *offset = address - module->baseAddress();
            found = module.get();
        }
    }
    return found;
}

// Backs the "overlaps another module" state in the listing. It uses current base addresses and
// only powered modules, so an unpowered module never overlaps.
bool SimCrate::overlapsAnother(const SimModule &module) const
{
    if (!module.powered())
        return false;
    const quint32 base = module.baseAddress();
    for (const auto &other : m_modules) {
        if (other.get() == &module || !other->powered())
            continue;
        const quint32 otherBase = other->baseAddress();
        if (base < otherBase + quint32(other->windowSize()) && otherBase < base + quint32(module.windowSize()))
            return true;
    }
    return false;
}

void SimCrate::finishRestarts(double now)
{
    for (const auto &module : m_modules)
        module->finishRestart(now);
}

// Each call uses up one pending failure. read16 and write16 call it first, so even a cycle with a
// wrong modifier or address counts against the N of "fail N".
bool SimCrate::takeFault()
{
    if (m_failingCycles > 0) {
        --m_failingCycles;
        return true;
    }
    return false;
}

bool SimCrate::read16(quint32 address, int addressModifier, quint16 *datum, double now)
{
    *datum = 0;
    // A16 space ends at 0xFFFF; a higher address is a bus error, just like a failed cycle.
    if (takeFault() || (addressModifier != AddressModifierA16User && addressModifier != AddressModifierA16Supervisor)
            || address > 0xFFFF)
        return false;
    quint32 offset = 0;
    SimModule *module = moduleAt(address, &offset, now);
    // *datum is cleared again because the module may have written part of a value before it
    // failed.
    if (!module || !module->read16(offset, datum, now)) {
        *datum = 0;
        return false;
    }
    *datum = quint16((*datum & ~m_readLinesLow) | m_readLinesHigh);
    return true;
}

bool SimCrate::write16(quint32 address, int addressModifier, quint16 datum, double now)
{
    // What the module sees: the bridge's stuck data lines act on the way.
    const quint16 driven = quint16((datum & ~m_writeLinesLow) | m_writeLinesHigh);
    bool done = false;
    if (!takeFault() && (addressModifier == AddressModifierA16User || addressModifier == AddressModifierA16Supervisor)
            && address <= 0xFFFF) {
        quint32 offset = 0;
        SimModule *module = moduleAt(address, &offset, now);
        done = module && module->write16(offset, driven, now);
    }
    // The journal splits the address into a window base and an offset. 0x4010 under a module at
    // 0x4000 becomes base 0x4000, offset 0x10. With no window the base is -1 and the full address
    // stands as offset.
    const qint32 base = windowBase(address);
    m_journal.busWrite(now, WriteJournal::Source::Bridge, base, base < 0 ? address : address - quint32(base), driven,
                       done);
    return done;
}

// Returns the first module whose current window covers the address, powered or not and overlapping
// or not, so a write to a pulled module is still journalled under its base. -1 means no window; a
// qint32 keeps it apart from every A16 address.
qint32 SimCrate::windowBase(quint32 address) const
{
    for (const auto &module : m_modules)
        if (address >= module->baseAddress()
                && address < quint32(module->baseAddress()) + quint32(module->windowSize()))
            return module->baseAddress();
    return -1;
}

int SimCrate::opcRequest(const QStringList &words, double now, std::string *reply)
{
    const int code = m_opcServer.request(words, now, reply);
    // Only the three-word form "set NAME VALUE" counts as a write; other OPC requests leave the
    // journal untouched.
    if (words.value(0) == QLatin1String("set") && words.size() == 3)
        m_journal.namedWrite(now, WriteJournal::Source::OpcClient, words.at(1), words.at(2), code == SimProtocol::Ok);
    return code;
}

void SimCrate::systemReset(double now)
{
    // Only inserted modules in a powered crate restart; when the crate is off nothing happens.
    for (size_t i = 0; i < m_modules.size(); ++i)
        if (m_powered && !m_pulled[i])
            m_modules[i]->powerOn(now);
}

void SimCrate::advance(double now)
{
    // Restarts are finished before the modules advance, so a module that has just come back takes
    // part in this step. The MPOD and the OPC server follow.
    finishRestarts(now);
    for (const auto &module : m_modules)
        module->advance(now);
    if (m_mpod)
        m_mpod->advance(now);
    m_opcServer.advance(now);
}

// Matches a module's exact current base address; an address inside a window but off its base gives
// "no module at". *why is written only on failure.
SimModule *SimCrate::moduleByBase(const QString &text, QString *why)
{
    qint64 base = 0;
    if (!parseInteger(text, &base) || base < 0 || base > 0xFFFF) {
        *why = QStringLiteral("%1 is not a base address (0x0000 to 0xFC00)").arg(SimFiles::quoted(text));
        return nullptr;
    }
    for (const auto &module : m_modules)
        if (module->baseAddress() == base)
            return module.get();
    *why = QStringLiteral("no module at %1").arg(hex(quint32(base)));
    return nullptr;
}

const std::vector<SimVerbRow<SimCrate>> &SimCrate::crateTable()
{
    // Built on the first call and shared after that. The counts after each help text match the
    // number of words after the verb in its usage, with a second count where one word is optional.
    // The handlers read their arguments with at() up to that count.
    static const std::vector<SimVerbRow<SimCrate>> rows = {
        { { "list", "list", "modules, their addresses and state", 0 }, &SimCrate::listModules },
        { { "dump", "dump BASE", "registers and physical state of a module", 1 }, &SimCrate::dumpModule },
        { { "journal", "journal [clear]",
            "every write that reached the crate since the last clear,\n"
            "oldest first: TIME SOURCE BASE OFFSET VALUE RESULT\n"
            "(seconds since start; bridge or simctl; ok or bus-error;\n"
            "opc and mpod writes as NAME = VALUE); the last 100000\n"
            "are kept (clear: shown, then emptied)", 0, 1 }, &SimCrate::listJournal },
        { { "stats", "stats [reset]",
            "per module: bus cycles served and 32-bit accesses\n"
            "split by another cycle between their halves\n"
            "(reset: shown, then counted afresh from 0)", 0, 1 }, &SimCrate::listStatistics },
        { { "pull", "pull BASE", "take a module out of the crate", 1 }, &SimCrate::pullOrInsert },
        { { "insert", "insert BASE", "put a pulled module back", 1 }, &SimCrate::pullOrInsert },
        { { "power", "power on|off", "crate power cycle (modules restart from their memory)", 1 }, &SimCrate::switchPower },
        { { "trip", "trip BASE CHANNEL", "current trip on a channel", 2 }, &SimCrate::channelFault },
        { { "inhibit", "inhibit BASE CHANNEL on|off", "external inhibit of a channel", 3 }, &SimCrate::channelFault },
        { { "load", "load BASE CHANNEL OHMS", "load resistance at a channel's output", 3 }, &SimCrate::channelFault },
        { { "refuse-control", "refuse-control BASE CHANNEL on|off", "the channel ignores control-word writes", 3 },
          &SimCrate::channelFault },
        { { "refuse-set", "refuse-set BASE CHANNEL on|off",
            "the channel ignores writes of set, bound and nominal values", 3 }, &SimCrate::channelFault },
        { { "save-fault", "save-fault BASE none|no-acknowledge|no-completion",
            "DoSaveSetValues as it should, never taken, or never done", 2 }, &SimCrate::saveFault },
        { { "stop-delay", "stop-delay BASE SECONDS", "time from a Stop request to Stop (0.3 s; 0 to 3600)", 2 },
          &SimCrate::stopDelay },
        { { "refuse-address", "refuse-address BASE on|off", "the module's EEPROM refuses a new base address", 2 },
          &SimCrate::moduleRefusal },
        { { "refuse-stop", "refuse-stop BASE on|off", "the module ignores a Stop request", 2 }, &SimCrate::moduleRefusal },
        { { "refuse-special", "refuse-special BASE on|off", "the module ignores the request for special mode", 2 },
          &SimCrate::moduleRefusal },
        { { "data-line", "data-line LINE(0-15) low|high|write-low|write-high|free",
            "a data line of the bridge stuck at 0 or 1,\n"
            "in every cycle or only in write cycles", 2 }, &SimCrate::dataLineFault },
        { { "fail", "fail N", "the next N bus cycles end in a bus error", 1 }, &SimCrate::failCycles },
        { { "latency", "latency MICROSECONDS", "added to every bus cycle (0 to 1000000)", 1 }, &SimCrate::latency },
        { { "read", "read BASE OFFSET", "one D16 read cycle from a second bus master", 2 }, &SimCrate::secondBusMaster },
        { { "write", "write BASE OFFSET VALUE", "one D16 write cycle from a second bus master", 3 },
          &SimCrate::secondBusMaster },
        { { "noise", "noise on|off", "measured values with their noise, or exact", 1 }, &SimCrate::noise },
        { { "temperature", "temperature BASE CELSIUS", "module temperature (good from 0 to 55)", 2 },
          &SimCrate::moduleCondition },
        { { "supply", "supply BASE p5|p12|n12 VOLTS", "a supply voltage (good within 5 % of 5, 12, -12 V)", 3 },
          &SimCrate::moduleCondition },
        { { "safety-loop", "safety-loop BASE open|closed", "open: every channel off at once, none goes on", 2 },
          &SimCrate::moduleCondition },
        { { "service", "service BASE on|off", "the module reports that it needs service", 2 }, &SimCrate::moduleCondition },
    };
    return rows;
}

std::vector<SimVerb> SimCrate::verbs()
{
    return simVerbsOf(crateTable());
}

std::vector<SimVerb> SimCrate::flashVerbs()
{
    return simVerbsOf(flashTable());
}

bool SimCrate::control(const QStringList &arguments, double now, QString *reply)
{
    const QString verb = arguments.value(0);
    // Crate verbs see finished restarts. Flash verbs are looked up only when no crate verb
    // matched, and are called without finishing restarts.
    if (const SimVerbRow<SimCrate> *row = simVerbRow(crateTable(), verb)) {
        finishRestarts(now);
        return simCallVerb(*this, *row, arguments, now, reply);
    }
    if (const SimVerbRow<SimCrate> *row = simVerbRow(flashTable(), verb))
        return simCallVerb(*this, *row, arguments, now, reply);
    // An MPOD verb in a crate file without an MPOD section is refused rather than reported as
    // unknown.
    if (SimMpod::takes(verb)) {
        if (!m_mpod) {
            *reply = QStringLiteral("this crate file has no \"mpod\" section");
            return false;
        }
        return m_mpod->control(arguments, now, reply);
    }
    if (SimOpcServer::takes(verb))
        return m_opcServer.control(arguments, now, reply);
    *reply = QStringLiteral("unknown command %1").arg(SimFiles::quoted(arguments.join(QLatin1Char(' '))));
    return false;
}

bool SimCrate::listModules(const QStringList &, double, QString *reply)
{
    QString text;
    for (size_t i = 0; i < m_modules.size(); ++i) {
        const SimModule &module = *m_modules[i];
        // The first matching state wins: pulled, then crate off, then restarting, then
        // overlapping, then answering. A pulled module in a switched-off crate therefore shows as
        // pulled.
        const QString state = m_pulled[i] ? QStringLiteral("pulled")
                : !m_powered ? QStringLiteral("crate off")
                : module.restarting() ? QStringLiteral("restarting")
                : overlapsAnother(module) ? QStringLiteral("overlaps another module: bus error")
                                          : QStringLiteral("answering");
        text += QStringLiteral("%1 class %2 serial %3 %4\n")
                .arg(hex(module.baseAddress())).arg(module.description().deviceClass)
                .arg(module.description().serialNumber).arg(state);
    }
    *reply = text;
    return true;
}

bool SimCrate::listJournal(const QStringList &arguments, double, QString *reply)
{
    // A second word is allowed only if it is "clear"; anything else gets the usage text.
    const bool clear = arguments.size() == 2;
    if (clear && arguments.at(1) != QLatin1String("clear")) {
        *reply = simVerbUsage(arguments.at(0));
        return false;
    }
    // Listed and cleared in one request: no write falls between the two,
    // and what does not fit into one answer stays for the next.
    *reply = m_journal.listing(int(SimProtocol::MaximumTextLength), clear);
    return true;
}

bool SimCrate::listStatistics(const QStringList &arguments, double, QString *reply)
{
    // Each line is formatted before its module is cleared, so a reset still shows the counts it
    // throws away.
    const bool reset = arguments.size() == 2;
    if (reset && arguments.at(1) != QLatin1String("reset")) {
        *reply = simVerbUsage(arguments.at(0));
        return false;
    }
    QString text;
    for (const auto &module : m_modules) {
        text += QStringLiteral("%1 serial %2 cycles %3 split %4\n")
                .arg(hex(module->baseAddress())).arg(module->description().serialNumber)
                .arg(module->cyclesServed()).arg(module->splitAccesses());
        if (reset)
            module->clearStatistics();
    }
    *reply = text;
    return true;
}

bool SimCrate::dumpModule(const QStringList &arguments, double now, QString *reply)
{
    // On failure moduleByBase has already put the reason into *reply.
    SimModule *module = moduleByBase(arguments.at(1), reply);
    if (!module)
        return false;
    *reply = module->dump(now);
    return true;
}

bool SimCrate::pullOrInsert(const QStringList &arguments, double now, QString *reply)
{
    SimModule *module = moduleByBase(arguments.at(1), reply);
    if (!module)
        return false;
    // The module came out of m_modules, so this search always ends; its index is needed for the
    // parallel m_pulled flag.
    size_t index = 0;
    while (m_modules[index].get() != module)
        ++index;
    const bool pull = arguments.at(0) == QLatin1String("pull");
    // Pulling a pulled module, or inserting an inserted one, is refused and leaves all state as it
    // was.
    if (m_pulled[index] == pull) {
        *reply = QStringLiteral("the module at %1 is %2 already").arg(hex(module->baseAddress()),
                                                                      pull ? "pulled" : "inserted");
        return false;
    }
    m_pulled[index] = pull;
    // A module inserted into a switched-off crate is only marked inserted; it powers on with the
    // next "power on".
    if (pull)
        module->powerOff();
    else if (m_powered)
        module->powerOn(now);
    *reply = QStringLiteral("module at %1 %2\n").arg(hex(module->baseAddress()), pull ? "pulled" : "inserted");
    return true;
}

bool SimCrate::switchPower(const QStringList &arguments, double now, QString *reply)
{
    bool on = false;
    if (!parseSwitch(arguments.at(1), &on)) {
        *reply = simVerbUsage(arguments.at(0));
        return false;
    }
    if (on == m_powered) {
        *reply = QStringLiteral("the crate is %1 already").arg(on ? "on" : "off");
        return false;
    }
    m_powered = on;
    // Switching off powers off every module, pulled ones included. Switching on skips the pulled
    // ones, so they stay dark until inserted.
    for (size_t i = 0; i < m_modules.size(); ++i) {
        if (!on)
            m_modules[i]->powerOff();
        else if (!m_pulled[i])
            m_modules[i]->powerOn(now);
    }
    *reply = QStringLiteral("crate power %1\n").arg(on ? "on" : "off");
    return true;
}

bool SimCrate::saveFault(const QStringList &arguments, double now, QString *reply)
{
    const QStringList kinds = { QStringLiteral("none"), QStringLiteral("no-acknowledge"),
                                QStringLiteral("no-completion") };
    // The kind is checked before the module is looked up, so a bad kind gets the usage text even
    // when the base is wrong too.
    if (!kinds.contains(arguments.at(2))) {
        *reply = simVerbUsage(arguments.at(0));
        return false;
    }
    SimModule *module = moduleByBase(arguments.at(1), reply);
    if (!module)
        return false;
    // The position in kinds becomes the SaveFault value: none is 0, no-acknowledge 1 and
    // no-completion 2. The two lists must stay in the same order.
    module->setSaveFault(SimModule::SaveFault(kinds.indexOf(arguments.at(2))), now);
    *reply = QStringLiteral("save set values of the module at %1: %2\n")
            .arg(hex(module->baseAddress()), arguments.at(2));
    return true;
}

bool SimCrate::stopDelay(const QStringList &arguments, double, QString *reply)
{
    SimModule *module = moduleByBase(arguments.at(1), reply);
    if (!module)
        return false;
    bool ok = false;
    const double seconds = arguments.at(2).toDouble(&ok);
    // !(seconds >= 0) also rejects NaN, and the upper bound rejects infinity.
    if (!ok || !(seconds >= 0) || seconds > MaximumStopDelay) {
        *reply = QStringLiteral("\"%1\" is not a time of 0 to %2 seconds").arg(arguments.at(2)).arg(MaximumStopDelay);
        return false;
    }
    module->setStopDelay(seconds);
    *reply = QStringLiteral("the module at %1 reaches Stop %2 s after the request\n")
            .arg(hex(module->baseAddress())).arg(seconds);
    return true;
}

// trip, inhibit, load, refuse-control and refuse-set: a fault on one channel.
bool SimCrate::channelFault(const QStringList &arguments, double now, QString *reply)
{
    const QString command = arguments.at(0);
    QString why;
    // The reason goes into a local, so *reply is written only through refuse or on success.
    SimModule *module = moduleByBase(arguments.at(1), &why);
    auto refuse = [reply](const QString &text) {
        *reply = text;
        return false;
    };
    if (!module)
        return refuse(why);
    qint64 channel = 0;
    // 63 is the highest channel number accepted here; the module may still refuse a channel it
    // does not have, with its own reason in why.
    if (!parseInteger(arguments.at(2), &channel) || channel < 0 || channel > 63)
        return refuse(QStringLiteral("%1 is not a channel number").arg(SimFiles::quoted(arguments.at(2))));
    bool done = false;
    if (command == QLatin1String("trip")) {
        done = module->tripChannel(int(channel), now, &why);
    } else if (command == QLatin1String("load")) {
        bool ok = false;
        const double ohms = arguments.at(3).toDouble(&ok);
        // NaN fails the > 0 test and infinity the isfinite test, so only a positive finite
        // resistance reaches the module.
        if (!ok || !(ohms > 0) || !std::isfinite(ohms))
            return refuse(QStringLiteral("%1 is not a resistance above 0 ohm").arg(SimFiles::quoted(arguments.at(3))));
        done = module->setLoad(int(channel), ohms, now, &why);
    } else {
        // inhibit, refuse-control and refuse-set all take on or off as their third argument.
        bool on = false;
        if (!parseSwitch(arguments.at(3), &on))
            return refuse(simVerbUsage(command));
        if (command == QLatin1String("inhibit"))
            done = module->setInhibit(int(channel), on, now, &why);
        else if (command == QLatin1String("refuse-control"))
            done = module->setRefuseControl(int(channel), on, &why);
        else
            done = module->setRefuseSetValues(int(channel), on, &why);
    }
    if (!done)
        return refuse(why);
    *reply = QStringLiteral("%1 done on channel %2 of the module at %3\n")
            .arg(command).arg(channel).arg(hex(module->baseAddress()));
    return true;
}

bool SimCrate::failCycles(const QStringList &arguments, double, QString *reply)
{
    qint64 cycles = 0;
    // There is no upper bound. 0 cancels any failures still pending, and a new count replaces the
    // old one rather than adding to it.
    if (!parseInteger(arguments.at(1), &cycles) || cycles < 0) {
        *reply = QStringLiteral("%1 is not a number of cycles").arg(SimFiles::quoted(arguments.at(1)));
        return false;
    }
    m_failingCycles = cycles;
    *reply = QStringLiteral("the next %1 cycles fail with a bus error\n").arg(cycles);
    return true;
}

bool SimCrate::latency(const QStringList &arguments, double, QString *reply)
{
    qint64 microseconds = 0;
    // Checked against MaximumLatency before being narrowed to int, so the conversion cannot
    // overflow.
    if (!parseInteger(arguments.at(1), &microseconds) || microseconds < 0 || microseconds > MaximumLatency) {
        *reply = QStringLiteral("%1 is not a latency of 0 to %2 microseconds")
                .arg(SimFiles::quoted(arguments.at(1))).arg(MaximumLatency);
        return false;
    }
    m_latencyMicroseconds = int(microseconds);
    *reply = QStringLiteral("every cycle takes %1 microseconds more\n").arg(microseconds);
    return true;
}

bool SimCrate::noise(const QStringList &arguments, double, QString *reply)
{
    bool on = false;
    if (!parseSwitch(arguments.at(1), &on)) {
        *reply = simVerbUsage(arguments.at(0));
        return false;
    }
    // Applies to every module, pulled ones included, so the setting holds after an insert.
    for (const auto &module : m_modules)
        module->setNoise(on);
    *reply = on ? QStringLiteral("measurements carry noise\n") : QStringLiteral("measurements are exact\n");
    return true;
}

// One D16 cycle from another bus master: not subject to the faults injected
// for the bridge, but to everything a module does with a cycle.
bool SimCrate::secondBusMaster(const QStringList &arguments, double now, QString *reply)
{
    // This cycle addresses the module directly rather than through moduleAt. Overlapping windows,
    // "fail N" and stuck data lines therefore do not affect it, while crate power does.
    const bool write = arguments.at(0) == QLatin1String("write");
    SimModule *module = moduleByBase(arguments.at(1), reply);
    if (!module)
        return false;
    qint64 offset = 0;
    // Odd offsets are refused, as a D16 cycle addresses whole 16-bit words; the window size bounds
    // the offset from above.
    if (!parseInteger(arguments.at(2), &offset) || offset < 0 || offset >= module->windowSize() || offset % 2) {
        *reply = QStringLiteral("\"%1\" is not an even offset below %2")
                .arg(arguments.at(2), hex(quint32(module->windowSize())));
        return false;
    }
    const quint32 address = module->baseAddress() + quint32(offset);
    if (write) {
        qint64 value = 0;
        if (!parseInteger(arguments.at(3), &value) || value < 0 || value > 0xFFFF) {
            *reply = QStringLiteral("\"%1\" is not a 16-bit value").arg(arguments.at(3));
            return false;
        }
        // With the crate off the write is a bus error and never reaches the module, but it is
        // still journalled as a failed write from the control tool.
        const bool done = m_powered && module->write16(quint32(offset), quint16(value), now);
        m_journal.busWrite(now, WriteJournal::Source::ControlTool, module->baseAddress(), quint32(offset),
                           quint16(value), done);
        if (!done) {
            *reply = QStringLiteral("bus error writing %1").arg(hex(address));
            return false;
        }
        *reply = QStringLiteral("%1 <- %2\n").arg(hex(address), hex(quint32(value)));
        return true;
    }
    quint16 datum = 0;
    if (!m_powered || !module->read16(quint32(offset), &datum, now)) {
        *reply = QStringLiteral("bus error reading %1").arg(hex(address));
        return false;
    }
    *reply = QStringLiteral("%1\n").arg(hex(datum));
    return true;
}

bool SimCrate::moduleCondition(const QStringList &arguments, double now, QString *reply)
{
    const QString command = arguments.at(0);
    SimModule *module = moduleByBase(arguments.at(1), reply);
    if (!module)
        return false;
    // The value is always the last word: CELSIUS, VOLTS, open|closed or on|off.
    const QString last = arguments.last();
    if (command == QLatin1String("temperature") || command == QLatin1String("supply")) {
        bool ok = false;
        const double value = last.toDouble(&ok);
        if (!ok) {
            *reply = QStringLiteral("\"%1\" is not a number").arg(last);
            return false;
        }
        if (command == QLatin1String("temperature")) {
            // The module checks the range itself and leaves its reason in *reply.
            if (!module->setTemperature(value, now, reply))
                return false;
        } else {
            const QString which = arguments.at(2);
            // p5 is the default and is kept only when the word really is "p5"; any other unknown
            // word gets the usage text.
            SimModule::Supply supply = SimModule::Supply::P5;
            if (which == QLatin1String("p12"))
                supply = SimModule::Supply::P12;
            else if (which == QLatin1String("n12"))
                supply = SimModule::Supply::N12;
            else if (which != QLatin1String("p5")) {
                *reply = simVerbUsage(command);
                return false;
            }
            if (!module->setSupply(supply, value, now, reply))
                return false;
        }
    } else if (command == QLatin1String("safety-loop")) {
        if (last != QLatin1String("open") && last != QLatin1String("closed")) {
            *reply = simVerbUsage(command);
            return false;
        }
        // Only "open" and "closed" are accepted; the earlier check refuses every other word.
        module->setSafetyLoopOpen(last == QLatin1String("open"), now);
    } else {
        bool on = false;
        if (!parseSwitch(last, &on)) {
            *reply = simVerbUsage(command);
            return false;
        }
        // The only verb left in the table for this handler is service.
        module->setServiceNeeded(on, now);
    }
    *reply = QStringLiteral("%1 done on the module at %2\n").arg(arguments.join(QLatin1Char(' ')),
                                                                  hex(module->baseAddress()));
    return true;
}

// A data line of the bridge stuck at 0 or 1: in both directions, or only in
// the bridge's write cycles (a broken output driver).
bool SimCrate::dataLineFault(const QStringList &arguments, double, QString *reply)
{
    const QStringList states = { QStringLiteral("low"), QStringLiteral("high"), QStringLiteral("write-low"),
                                 QStringLiteral("write-high"), QStringLiteral("free") };
    qint64 line = 0;
    if (!parseInteger(arguments.at(1), &line) || line < 0 || line > 15 || !states.contains(arguments.at(2))) {
        *reply = simVerbUsage(arguments.at(0));
        return false;
    }
    const quint16 bit = quint16(1u << line);
    const QString state = arguments.at(2);
    // The line is first freed in all four masks, so a new state replaces the old one instead of
    // adding to it. "free" stops here.
    for (quint16 *lines : { &m_writeLinesLow, &m_writeLinesHigh, &m_readLinesLow, &m_readLinesHigh })
        *lines &= quint16(~bit);
    // "low" and "write-low" both end in "low", so both force the line in write cycles; "high" and
    // "write-high" likewise.
    if (state.endsWith(QLatin1String("low")))
        m_writeLinesLow |= bit;
    else if (state.endsWith(QLatin1String("high")))
        m_writeLinesHigh |= bit;
    // Only the plain forms also act on read cycles, which makes the write- forms the broken output
    // driver.
    if (state == QLatin1String("low"))
        m_readLinesLow |= bit;
    else if (state == QLatin1String("high"))
        m_readLinesHigh |= bit;
    *reply = QStringLiteral("data line %1: %2\n").arg(line).arg(state);
    return true;
}

bool SimCrate::moduleRefusal(const QStringList &arguments, double, QString *reply)
{
    const QString command = arguments.at(0);
    bool on = false;
    // The switch word is checked before the module lookup, so a bad word gets the usage text even
    // when the base is wrong.
    if (!parseSwitch(arguments.at(2), &on)) {
        *reply = simVerbUsage(command);
        return false;
    }
    SimModule *module = moduleByBase(arguments.at(1), reply);
    if (!module)
        return false;
    QString what;
    if (command == QLatin1String("refuse-address")) {
        module->setRefuseBaseAddress(on);
        what = QStringLiteral("the EEPROM %1 a new base address");
    } else if (command == QLatin1String("refuse-stop")) {
        module->setRefuseStop(on);
        what = QStringLiteral("the module %1 a Stop request");
    } else {
        module->setRefuseSpecial(on);
        what = QStringLiteral("the module %1 the request for special mode");
    }
    *reply = what.arg(on ? QStringLiteral("refuses") : QStringLiteral("takes"))
            + QStringLiteral(" (module at %1)\n").arg(hex(module->baseAddress()));
    return true;
}
