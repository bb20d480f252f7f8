#include "simcrate.h"

#include "protocol.h"
#include "simfiles.h"

#include <QDir>

#include <cmath>

namespace {

constexpr int AddressModifierA16User = 0x29;
constexpr int AddressModifierA16Supervisor = 0x2D;
constexpr int MaximumLatency = 1000000;     // microseconds
constexpr double MaximumStopDelay = 3600;   // seconds

QString hex(quint32 value)
{
    return QStringLiteral("0x%1").arg(value, 4, 16, QLatin1Char('0'));
}

bool parseInteger(const QString &text, qint64 *value)
{
    bool ok = false;
    *value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toLongLong(&ok, 16)
                                                                       : text.toLongLong(&ok, 10);
    return ok;
}

bool parseSwitch(const QString &text, bool *on)
{
    if (text == QLatin1String("on") || text == QLatin1String("off")) {
        *on = text == QLatin1String("on");
        return true;
    }
    return false;
}

} // namespace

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
    bool refused = true;
    while (refused) {
        refused = false;
        for (size_t i = 0; i < m_modules.size() && !refused; ++i) {
            for (size_t j = i + 1; j < m_modules.size() && !refused; ++j) {
                SimModule &first = *m_modules[i];
                SimModule &second = *m_modules[j];
                if (!overlap(first, second))
                    continue;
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

int SimCrate::snmpRequest(const QStringList &call, double now, QString *reply)
{
    const SimMpod::Answer answer = m_mpod ? m_mpod->request(call, now, reply) : SimMpod::NoAnswer;
    // call: crate address, function, then its arguments (index and values).
    if (call.value(1).startsWith(QLatin1String("set")))
        m_journal.namedWrite(now, WriteJournal::Source::MpodClient, call.value(0) + QLatin1Char(' ') + call.value(1),
                             call.mid(2).join(QLatin1Char(' ')), answer == SimMpod::Answered);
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
    finishRestarts(now);
    SimModule *found = nullptr;
    for (const auto &module : m_modules) {
        if (module->powered() && address >= module->baseAddress()
                && address < quint32(module->baseAddress()) + quint32(module->windowSize())) {
            if (found)
                return nullptr;
            *offset = address - module->baseAddress();
            found = module.get();
        }
    }
    return found;
}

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
    if (takeFault() || (addressModifier != AddressModifierA16User && addressModifier != AddressModifierA16Supervisor)
            || address > 0xFFFF)
        return false;
    quint32 offset = 0;
    SimModule *module = moduleAt(address, &offset, now);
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
    const qint32 base = windowBase(address);
    m_journal.busWrite(now, WriteJournal::Source::Bridge, base, base < 0 ? address : address - quint32(base), driven,
                       done);
    return done;
}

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
    if (words.value(0) == QLatin1String("set") && words.size() == 3)
        m_journal.namedWrite(now, WriteJournal::Source::OpcClient, words.at(1), words.at(2), code == SimProtocol::Ok);
    return code;
}

void SimCrate::systemReset(double now)
{
    for (size_t i = 0; i < m_modules.size(); ++i)
        if (m_powered && !m_pulled[i])
            m_modules[i]->powerOn(now);
}

void SimCrate::advance(double now)
{
    finishRestarts(now);
    for (const auto &module : m_modules)
        module->advance(now);
    if (m_mpod)
        m_mpod->advance(now);
    m_opcServer.advance(now);
}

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

bool SimCrate::control(const QStringList &arguments, double now, QString *reply)
{
    const QString command = arguments.value(0);
    const int count = arguments.size();
    if (command.startsWith(QLatin1String("opc-")))
        return m_opcServer.control(arguments, now, reply);
    if (command.startsWith(QLatin1String("flash-")))
        return firmwareControl(arguments, now, reply);
    auto refuse = [reply](const QString &why) {
        *reply = why;
        return false;
    };
    auto usage = [&](const QString &form) { return refuse(QStringLiteral("usage: %1").arg(form)); };
    finishRestarts(now);

    if (command == QLatin1String("list") && count == 1) {
        QString text;
        for (size_t i = 0; i < m_modules.size(); ++i) {
            const SimModule &module = *m_modules[i];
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
    if (command == QLatin1String("journal")) {
        const bool clear = count == 2 && arguments.at(1) == QLatin1String("clear");
        if (count > 2 || (count == 2 && !clear))
            return usage(QStringLiteral("journal [clear]"));
        // Listed and cleared in one request: no write falls between the two,
        // and what does not fit into one answer stays for the next.
        *reply = m_journal.listing(int(SimProtocol::MaximumTextLength), clear);
        return true;
    }
    if (command == QLatin1String("stats")) {
        const bool reset = count == 2 && arguments.at(1) == QLatin1String("reset");
        if (count > 2 || (count == 2 && !reset))
            return usage(QStringLiteral("stats [reset]"));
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
    if (command == QLatin1String("dump")) {
        if (count != 2)
            return usage(QStringLiteral("dump BASE"));
        QString why;
        SimModule *module = moduleByBase(arguments.at(1), &why);
        if (!module)
            return refuse(why);
        *reply = module->dump(now);
        return true;
    }
    if (command == QLatin1String("pull") || command == QLatin1String("insert")) {
        if (count != 2)
            return usage(command + QStringLiteral(" BASE"));
        QString why;
        SimModule *module = moduleByBase(arguments.at(1), &why);
        if (!module)
            return refuse(why);
        size_t index = 0;
        while (m_modules[index].get() != module)
            ++index;
        const bool pull = command == QLatin1String("pull");
        if (m_pulled[index] == pull)
            return refuse(QStringLiteral("the module at %1 is %2 already").arg(hex(module->baseAddress()),
                                                                               pull ? "pulled" : "inserted"));
        m_pulled[index] = pull;
        if (pull)
            module->powerOff();
        else if (m_powered)
            module->powerOn(now);
        *reply = QStringLiteral("module at %1 %2\n").arg(hex(module->baseAddress()), pull ? "pulled" : "inserted");
        return true;
    }
    if (command == QLatin1String("power")) {
        bool on = false;
        if (count != 2 || !parseSwitch(arguments.at(1), &on))
            return usage(QStringLiteral("power on|off"));
        if (on == m_powered)
            return refuse(QStringLiteral("the crate is %1 already").arg(on ? "on" : "off"));
        m_powered = on;
        for (size_t i = 0; i < m_modules.size(); ++i) {
            if (!on)
                m_modules[i]->powerOff();
            else if (!m_pulled[i])
                m_modules[i]->powerOn(now);
        }
        *reply = QStringLiteral("crate power %1\n").arg(on ? "on" : "off");
        return true;
    }
    if (command == QLatin1String("save-fault")) {
        const QStringList kinds = { QStringLiteral("none"), QStringLiteral("no-acknowledge"),
                                    QStringLiteral("no-completion") };
        if (count != 3 || !kinds.contains(arguments.at(2)))
            return usage(QStringLiteral("save-fault BASE none|no-acknowledge|no-completion"));
        QString why;
        SimModule *module = moduleByBase(arguments.at(1), &why);
        if (!module)
            return refuse(why);
        module->setSaveFault(SimModule::SaveFault(kinds.indexOf(arguments.at(2))), now);
        *reply = QStringLiteral("save set values of the module at %1: %2\n")
                .arg(hex(module->baseAddress()), arguments.at(2));
        return true;
    }
    if (command == QLatin1String("stop-delay")) {
        if (count != 3)
            return usage(QStringLiteral("stop-delay BASE SECONDS"));
        QString why;
        SimModule *module = moduleByBase(arguments.at(1), &why);
        if (!module)
            return refuse(why);
        bool ok = false;
        const double seconds = arguments.at(2).toDouble(&ok);
        if (!ok || !(seconds >= 0) || seconds > MaximumStopDelay)
            return refuse(QStringLiteral("\"%1\" is not a time of 0 to %2 seconds")
                                  .arg(arguments.at(2)).arg(MaximumStopDelay));
        module->setStopDelay(seconds);
        *reply = QStringLiteral("the module at %1 reaches Stop %2 s after the request\n")
                .arg(hex(module->baseAddress())).arg(seconds);
        return true;
    }
    if (command == QLatin1String("trip") || command == QLatin1String("inhibit") || command == QLatin1String("load")
            || command == QLatin1String("refuse-control") || command == QLatin1String("refuse-set")) {
        const bool takesValue = command != QLatin1String("trip");
        const QString form = command == QLatin1String("trip") ? QStringLiteral("trip BASE CHANNEL")
                : command == QLatin1String("load") ? QStringLiteral("load BASE CHANNEL OHMS")
                                                   : command + QStringLiteral(" BASE CHANNEL on|off");
        if (count != (takesValue ? 4 : 3))
            return usage(form);
        QString why;
        SimModule *module = moduleByBase(arguments.at(1), &why);
        if (!module)
            return refuse(why);
        qint64 channel = 0;
        if (!parseInteger(arguments.at(2), &channel) || channel < 0 || channel > 63)
            return refuse(QStringLiteral("%1 is not a channel number").arg(SimFiles::quoted(arguments.at(2))));
        bool done = false;
        if (command == QLatin1String("trip")) {
            done = module->tripChannel(int(channel), now, &why);
        } else if (command == QLatin1String("load")) {
            bool ok = false;
            const double ohms = arguments.at(3).toDouble(&ok);
            if (!ok || !(ohms > 0) || !std::isfinite(ohms))
                return refuse(QStringLiteral("%1 is not a resistance above 0 ohm").arg(SimFiles::quoted(arguments.at(3))));
            done = module->setLoad(int(channel), ohms, now, &why);
        } else {
            bool on = false;
            if (!parseSwitch(arguments.at(3), &on))
                return usage(form);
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
    if (command == QLatin1String("data-line"))
        return dataLineFault(arguments, reply);
    if (command == QLatin1String("refuse-address") || command == QLatin1String("refuse-stop")
            || command == QLatin1String("refuse-special"))
        return moduleRefusal(arguments, reply);
    if (command == QLatin1String("fail")) {
        qint64 cycles = 0;
        if (count != 2)
            return usage(QStringLiteral("fail N"));
        if (!parseInteger(arguments.at(1), &cycles) || cycles < 0)
            return refuse(QStringLiteral("%1 is not a number of cycles").arg(SimFiles::quoted(arguments.at(1))));
        m_failingCycles = cycles;
        *reply = QStringLiteral("the next %1 cycles fail with a bus error\n").arg(cycles);
        return true;
    }
    if (command == QLatin1String("latency")) {
        qint64 microseconds = 0;
        if (count != 2)
            return usage(QStringLiteral("latency MICROSECONDS"));
        if (!parseInteger(arguments.at(1), &microseconds) || microseconds < 0 || microseconds > MaximumLatency)
            return refuse(QStringLiteral("%1 is not a latency of 0 to %2 microseconds")
                                  .arg(SimFiles::quoted(arguments.at(1))).arg(MaximumLatency));
        m_latencyMicroseconds = int(microseconds);
        *reply = QStringLiteral("every cycle takes %1 microseconds more\n").arg(microseconds);
        return true;
    }
    if (command == QLatin1String("read") || command == QLatin1String("write"))
        return secondBusMaster(arguments, now, reply);
    if (command == QLatin1String("temperature") || command == QLatin1String("supply")
            || command == QLatin1String("safety-loop") || command == QLatin1String("service"))
        return moduleCondition(arguments, now, reply);
    if (command == QLatin1String("noise")) {
        bool on = false;
        if (count != 2 || !parseSwitch(arguments.at(1), &on))
            return usage(QStringLiteral("noise on|off"));
        for (const auto &module : m_modules)
            module->setNoise(on);
        *reply = on ? QStringLiteral("measurements carry noise\n")
                    : QStringLiteral("measurements are exact\n");
        return true;
    }
    if (command.startsWith(QLatin1String("mpod-"))) {
        if (!m_mpod)
            return refuse(QStringLiteral("this crate file has no \"mpod\" section"));
        return m_mpod->control(arguments, now, reply);
    }
    return refuse(QStringLiteral("unknown command %1").arg(SimFiles::quoted(arguments.join(QLatin1Char(' ')))));
}

// One D16 cycle from another bus master: not subject to the faults injected
// for the bridge, but to everything a module does with a cycle.
bool SimCrate::secondBusMaster(const QStringList &arguments, double now, QString *reply)
{
    const bool write = arguments.value(0) == QLatin1String("write");
    if (arguments.size() != (write ? 4 : 3)) {
        *reply = write ? QStringLiteral("usage: write BASE OFFSET VALUE") : QStringLiteral("usage: read BASE OFFSET");
        return false;
    }
    SimModule *module = moduleByBase(arguments.at(1), reply);
    if (!module)
        return false;
    qint64 offset = 0;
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
    const QString command = arguments.value(0);
    const QString form = command == QLatin1String("temperature") ? QStringLiteral("temperature BASE CELSIUS")
            : command == QLatin1String("supply") ? QStringLiteral("supply BASE p5|p12|n12 VOLTS")
            : command == QLatin1String("safety-loop") ? QStringLiteral("safety-loop BASE open|closed")
                                                      : QStringLiteral("service BASE on|off");
    const int arity = command == QLatin1String("supply") ? 4 : 3;
    if (arguments.size() != arity) {
        *reply = QStringLiteral("usage: %1").arg(form);
        return false;
    }
    SimModule *module = moduleByBase(arguments.at(1), reply);
    if (!module)
        return false;
    const QString last = arguments.at(arity - 1);
    if (command == QLatin1String("temperature") || command == QLatin1String("supply")) {
        bool ok = false;
        const double value = last.toDouble(&ok);
        if (!ok) {
            *reply = QStringLiteral("\"%1\" is not a number").arg(last);
            return false;
        }
        if (command == QLatin1String("temperature")) {
            if (!module->setTemperature(value, now, reply))
                return false;
        } else {
            const QString which = arguments.at(2);
            SimModule::Supply supply = SimModule::Supply::P5;
            if (which == QLatin1String("p12"))
                supply = SimModule::Supply::P12;
            else if (which == QLatin1String("n12"))
                supply = SimModule::Supply::N12;
            else if (which != QLatin1String("p5")) {
                *reply = QStringLiteral("usage: %1").arg(form);
                return false;
            }
            if (!module->setSupply(supply, value, now, reply))
                return false;
        }
    } else if (command == QLatin1String("safety-loop")) {
        if (last != QLatin1String("open") && last != QLatin1String("closed")) {
            *reply = QStringLiteral("usage: %1").arg(form);
            return false;
        }
        module->setSafetyLoopOpen(last == QLatin1String("open"), now);
    } else {
        bool on = false;
        if (!parseSwitch(last, &on)) {
            *reply = QStringLiteral("usage: %1").arg(form);
            return false;
        }
        module->setServiceNeeded(on, now);
    }
    *reply = QStringLiteral("%1 done on the module at %2\n").arg(arguments.join(QLatin1Char(' ')),
                                                                  hex(module->baseAddress()));
    return true;
}

// A data line of the bridge stuck at 0 or 1: in both directions, or only in
// the bridge's write cycles (a broken output driver).
bool SimCrate::dataLineFault(const QStringList &arguments, QString *reply)
{
    const QStringList states = { QStringLiteral("low"), QStringLiteral("high"), QStringLiteral("write-low"),
                                 QStringLiteral("write-high"), QStringLiteral("free") };
    qint64 line = 0;
    if (arguments.size() != 3 || !parseInteger(arguments.at(1), &line) || line < 0 || line > 15
            || !states.contains(arguments.at(2))) {
        *reply = QStringLiteral("usage: data-line LINE(0-15) low|high|write-low|write-high|free");
        return false;
    }
    const quint16 bit = quint16(1u << line);
    const QString state = arguments.at(2);
    for (quint16 *lines : { &m_writeLinesLow, &m_writeLinesHigh, &m_readLinesLow, &m_readLinesHigh })
        *lines &= quint16(~bit);
    if (state.endsWith(QLatin1String("low")))
        m_writeLinesLow |= bit;
    else if (state.endsWith(QLatin1String("high")))
        m_writeLinesHigh |= bit;
    if (state == QLatin1String("low"))
        m_readLinesLow |= bit;
    else if (state == QLatin1String("high"))
        m_readLinesHigh |= bit;
    *reply = QStringLiteral("data line %1: %2\n").arg(line).arg(state);
    return true;
}

bool SimCrate::moduleRefusal(const QStringList &arguments, QString *reply)
{
    const QString command = arguments.value(0);
    bool on = false;
    if (arguments.size() != 3 || !parseSwitch(arguments.at(2), &on)) {
        *reply = QStringLiteral("usage: %1 BASE on|off").arg(command);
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
