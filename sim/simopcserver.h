#ifndef ORVO_SIM_SIMOPCSERVER_H
#define ORVO_SIM_SIMOPCSERVER_H

#include "opcdescription.h"
#include "simmodule.h"
#include "simverbs.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

// The maker's OPC server in front of crates of high-voltage modules. Every
// value is a named item; the server reaches each module over the module's
// own register map, so its channels ramp, load, trip and inhibit exactly as
// the modules on the VME bus do. Switching a crate off powers its modules
// down: their items stop answering until the crate is on again.
//
// Items travel as text: numbers in decimal (floats with nine significant
// digits), booleans as 1 or 0, texts as their bytes in the server's encoding.
class SimOpcServer
{
public:
    SimOpcServer(const OpcDescription &description, const QString &stateFolder, double now);
    ~SimOpcServer();

    bool present() const { return m_description.present; }

    // A request of the client library: "init RATE", "quit", "modules",
    // "channels", "get ITEM", "set ITEM VALUE" (words separated by '\n').
    // Returns a SimProtocol completion code; *reply is the answer text.
    int request(const QStringList &words, double now, std::string *reply);

    // A control-tool verb of the OPC table. False when refused.
    bool control(const QStringList &arguments, double now, QString *reply);
    static std::vector<SimVerb> verbs();
    static bool takes(const QString &verb);

    void advance(double now);
    QStringList storageErrors() const;

private:
    struct Module
    {
        OpcModuleDescription description;
        std::unique_ptr<SimModule> hardware;
        int crate = 0;
        quint8 groupNumber = 0;
        QVector<bool> externalMeasurement;
        QVector<bool> ripple;
        bool multiplex = false;
        bool resistor1 = false;
        bool resistor2 = false;
    };
    struct Crate
    {
        OpcCrateDescription description;
        bool on = true;
        double offSince = -1;
    };
    enum class Access { Read, Write };

    // The control tool's verbs, each row with the handler below that carries it out.
    static const std::vector<SimVerbRow<SimOpcServer>> &table();
    bool listServer(const QStringList &arguments, double now, QString *reply);
    bool getItem(const QStringList &arguments, double now, QString *reply);
    bool setItem(const QStringList &arguments, double now, QString *reply);
    bool releaseItem(const QStringList &arguments, double now, QString *reply);
    bool failOrOffline(const QStringList &arguments, double now, QString *reply);
    bool showJournal(const QStringList &arguments, double now, QString *reply);
    bool clearJournal(const QStringList &arguments, double now, QString *reply);

    bool readItem(const QString &item, double now, QByteArray *value);
    bool writeItem(const QString &item, const QString &value, double now, QString *why);
    bool access(const QString &item, Access access, const QString &value, double now, QByteArray *result,
                QString *why);
    bool moduleItem(Module &module, const QString &name, Access access, const QString &value, double now,
                    QByteArray *result, QString *why);
    bool channelItem(Module &module, int channel, const QString &name, Access access, const QString &value,
                     double now, QByteArray *result, QString *why);
    bool crateItem(Crate &crate, const QString &name, Access access, const QString &value, double now,
                   QByteArray *result, QString *why);
    bool globalItem(const QString &name, Access access, const QString &value, QByteArray *result, QString *why);

    void switchCrate(Crate &crate, bool on, double now);
    QByteArray text(const QString &value) const;

    OpcDescription m_description;
    std::vector<Crate> m_crates;
    std::vector<Module> m_modules;
    QHash<QString, int> m_crateByAddress;
    QHash<QString, int> m_moduleByAddress;
    QHash<QString, quint16> m_logLevels;      // by line name
    bool m_liveInsertion = false;
    bool m_offline = false;
    QSet<QString> m_failing;
    QHash<QString, QByteArray> m_held;        // read-only items the control tool holds at a value
    QStringList m_journal;
};

#endif // ORVO_SIM_SIMOPCSERVER_H
