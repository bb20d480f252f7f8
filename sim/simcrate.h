#ifndef ORVO_SIM_SIMCRATE_H
#define ORVO_SIM_SIMCRATE_H

#include "cratedescription.h"
#include "simmodule.h"
#include "simmpod.h"
#include "simopcserver.h"
#include "simverbs.h"
#include "writejournal.h"

#include <QStringList>

#include <memory>
#include <vector>

// The crate: its modules on the A16 bus, the crate power, and the faults the
// control tool can inject into the bus.
class SimCrate
{
public:
    SimCrate(const CrateDescription &description, const QString &stateFolder, double now);

    const CrateDescription &description() const { return m_description; }

    // One D16 cycle; false is a bus error (data 0).
    bool read16(quint32 address, int addressModifier, quint16 *datum, double now);
    bool write16(quint32 address, int addressModifier, quint16 datum, double now);

    // VME SYSRESET: every module restarts from its non-volatile memory.
    void systemReset(double now);

    void advance(double now);
    int latencyMicroseconds() const { return m_latencyMicroseconds; }

    // A control-tool command. Returns false when it was refused; *reply says why or what was done.
    bool control(const QStringList &arguments, double now, QString *reply);
    // The verbs of the VME crate and those of its modules' flash, as the control tool shows them.
    static std::vector<SimVerb> verbs();
    static std::vector<SimVerb> flashVerbs();

    QStringList storageErrors() const;

    // A call of the MPOD library: a protocol completion code, *reply the answer text.
    int snmpRequest(const QStringList &call, double now, QString *reply);
    // A request of the OPC client library, answered by the OPC server; the
    // items it writes go into the write journal.
    int opcRequest(const QStringList &words, double now, std::string *reply);
    // The OPC server of the crate file's "opc" section (present() is false without one).
    SimOpcServer &opcServer() { return m_opcServer; }
    // Every write that reached the crate since the journal was last cleared.
    const WriteJournal &writeJournal() const { return m_journal; }

private:
    void refuseCollidingBaseAddresses();
    SimModule *moduleAt(quint32 address, quint32 *offset, double now);
    bool overlapsAnother(const SimModule &module) const;
    void finishRestarts(double now);
    SimModule *moduleByBase(const QString &text, QString *why);
    bool takeFault();
    // The base address of the module whose window holds the address, present
    // or not; -1 where no module sits.
    qint32 windowBase(quint32 address) const;

    // The control tool's verbs: one table for the crate, one for the flash
    // (simcrateflash.cpp); each row names the handler below that carries the
    // verb out, once the number of words is right.
    static const std::vector<SimVerbRow<SimCrate>> &crateTable();
    static const std::vector<SimVerbRow<SimCrate>> &flashTable();
    bool listModules(const QStringList &arguments, double now, QString *reply);
    bool dumpModule(const QStringList &arguments, double now, QString *reply);
    bool listJournal(const QStringList &arguments, double now, QString *reply);
    bool listStatistics(const QStringList &arguments, double now, QString *reply);
    bool pullOrInsert(const QStringList &arguments, double now, QString *reply);
    bool switchPower(const QStringList &arguments, double now, QString *reply);
    bool channelFault(const QStringList &arguments, double now, QString *reply);
    bool saveFault(const QStringList &arguments, double now, QString *reply);
    bool stopDelay(const QStringList &arguments, double now, QString *reply);
    bool moduleRefusal(const QStringList &arguments, double now, QString *reply);
    bool dataLineFault(const QStringList &arguments, double now, QString *reply);
    bool failCycles(const QStringList &arguments, double now, QString *reply);
    bool latency(const QStringList &arguments, double now, QString *reply);
    bool secondBusMaster(const QStringList &arguments, double now, QString *reply);
    bool noise(const QStringList &arguments, double now, QString *reply);
    bool moduleCondition(const QStringList &arguments, double now, QString *reply);
    // The flash and special-mode verbs (simcrateflash.cpp).
    SimModule *flashModule(const QStringList &arguments, double now, QString *reply);
    bool showFlash(const QStringList &arguments, double now, QString *reply);
    bool loadFlash(const QStringList &arguments, double now, QString *reply);
    bool spoilRecords(const QStringList &arguments, double now, QString *reply);
    bool forceFlashStatus(const QStringList &arguments, double now, QString *reply);
    bool flashTime(const QStringList &arguments, double now, QString *reply);
    bool hangFlash(const QStringList &arguments, double now, QString *reply);

    CrateDescription m_description;
    std::vector<std::unique_ptr<SimModule>> m_modules;
    std::vector<bool> m_pulled;
    bool m_powered = true;
    qint64 m_failingCycles = 0;
    int m_latencyMicroseconds = 0;
    // Data lines of the bridge stuck at 0 or 1, in write cycles and in read cycles.
    quint16 m_writeLinesLow = 0;
    quint16 m_writeLinesHigh = 0;
    quint16 m_readLinesLow = 0;
    quint16 m_readLinesHigh = 0;
    std::unique_ptr<SimMpod> m_mpod;
    SimOpcServer m_opcServer;
    WriteJournal m_journal;
};

#endif // ORVO_SIM_SIMCRATE_H
