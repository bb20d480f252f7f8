#ifndef ORVO_SIM_SIMMPOD_H
#define ORVO_SIM_SIMMPOD_H

#include "mpoddescription.h"
#include "simverbs.h"

#include <QStringList>

#include <vector>

// A Wiener MPOD crate with HV modules in its slots, as its SNMP agent shows
// it: a main switch, a power supply, a fan, and per channel (index
// slot * 100 + channel) set values, switch commands, supervision behaviour
// words and status words in the MPOD's own bit positions.
//
// In real time: outputs ramp at the module's ramp speed, a load that asks for
// more than the current set value regulates the current, and a channel that
// stays in current regulation for its trip time takes the action of its
// behaviour word. Every write that reaches the crate is kept in a journal.
class SimMpod
{
public:
    SimMpod(const MpodDescription &description, double now);

    enum Answer { Answered, NoAnswer, Refused };

    // One library call: address, function name, arguments. *reply gets the answer text.
    Answer request(const QStringList &call, double now, QString *reply);

    // A control-tool verb of the MPOD table.
    bool control(const QStringList &arguments, double now, QString *reply);
    static std::vector<SimVerb> verbs();
    static bool takes(const QString &verb);

    void advance(double now);

    // MPOD channel status bits.
    enum ChannelBit {
        ChannelTrip = 2,
        ChannelVoltageLimit = 3,
        ChannelExternalInhibit = 6,
        ChannelOn = 7,
        ChannelEmergencyOff = 9,
        ChannelRampUp = 11,
        ChannelRampDown = 12,
        ChannelCurrentControlled = 13,
        ChannelCurrentLimit = 20,
        ChannelCurrentBounds = 21,
        ChannelVoltageBounds = 22,
        ChannelVoltageControlled = 23,
    };
    // MPOD module status bits.
    enum ModuleBit {
        ModuleFineAdjustment = 7,
        ModuleKillEnable = 8,
        ModuleTemperatureGood = 9,
        ModuleSupplyGood = 10,
        ModuleGood = 11,
        ModuleEventActive = 12,
        ModuleSafetyLoopGood = 13,
        ModuleNoRamp = 14,
        ModuleNoSumError = 15,
    };

private:
    struct Channel
    {
        double voltageNominal = 0;
        double currentNominal = 0;
        double load = 0;
        double voltageSet = 0;
        double currentSet = 0;
        double voltage = 0;         // at the terminal
        double current = 0;
        bool on = false;
        bool emergency = false;
        bool tripped = false;
        bool inhibit = false;
        bool currentControlled = false;
        double regulatingSince = -1;
        int behavior = 0;
        int tripTime = 0;           // ms
        int measurementSwitch = 20; // class 90: which measurements run
        bool rawStatusSet = false;
        quint32 rawStatus = 0;
    };
    struct Module
    {
        MpodModuleDescription description;
        double voltageRampSpeed = 0;
        double currentRampSpeed = 0;
        bool rawStatusSet = false;
        quint32 rawStatus = 0;
        bool rawEventsSet = false;
        quint32 rawEvents = 0;
        std::vector<Channel> channels;
    };

    // The control tool's verbs, each row with the handler below that carries it out.
    static const std::vector<SimVerbRow<SimMpod>> &table();
    bool showDump(const QStringList &arguments, double now, QString *reply);
    bool showJournal(const QStringList &arguments, double now, QString *reply);
    bool clearJournal(const QStringList &arguments, double now, QString *reply);
    bool crateSwitch(const QStringList &arguments, double now, QString *reply);
    bool describeSlot(const QStringList &arguments, double now, QString *reply);
    bool describeSystem(const QStringList &arguments, double now, QString *reply);
    bool bulkCount(const QStringList &arguments, double now, QString *reply);
    bool rawModuleWord(const QStringList &arguments, double now, QString *reply);
    bool channelFault(const QStringList &arguments, double now, QString *reply);
    // The slot (-1 and *why when the text names none, or no module sits there
    // and a module is asked for) and the channel of a verb.
    int slotNamed(const QString &text, Module **module, QString *why);
    Channel *channelNamed(const QString &text, Module *module, QString *why);

    Module *moduleInSlot(int slot);
    Channel *channelAt(int index, Module **module = nullptr);
    quint32 channelStatus(const Module &module, const Channel &channel) const;
    quint32 moduleStatus(const Module &module) const;
    int outputSwitch(const Module &module, const Channel &channel) const;
    void switchChannel(Module *module, Channel *channel, int command);
    void takeAction(Module *module, Channel *channel, int action);
    void clearEvents(Channel *channel);
    void setMainSwitch(bool on);
    void journal(const QStringList &call);
    QString blockAnswer(int first, int count, int quantity) const;
    QString dump() const;

    MpodDescription m_description;
    QString m_address;
    bool m_mainOn = true;
    bool m_unreachable = false;
    bool m_killEnable = false;
    bool m_fineAdjustment = false;
    int m_fanSpeed;
    int m_bulkCount = -1;           // >= 0: every bulk answer claims this many values
    QString m_systemDescription;
    QString m_descriptionOverride[10];
    bool m_descriptionOverridden[10] = {};
    std::vector<Module> m_modules;
    QStringList m_journal;
    double m_lastAdvance;
};

#endif // ORVO_SIM_SIMMPOD_H
