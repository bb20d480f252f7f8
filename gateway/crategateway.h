#ifndef CRATEGATEWAY_H
#define CRATEGATEWAY_H

#include "channelstate.h"
#include "gatewayoptions.h"
#include "metricstext.h"
#include "mqttclient.h"
#include "session.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <deque>

class GatewayCommands;

// One crate on the broker. The gateway refreshes every module of the
// session the way the window refreshes its current one: a pass is planned
// here, read on the session's refresh thread (through the module lock) and
// its values delivered back to this object's thread, where they are
// published. The MQTT client only queues (its network thread sends), so the
// refresh never waits on the broker. Commands arrive on this thread and go
// to the modules through the session, as the window's do.
class AlarmList;

class CrateGateway : public QObject
{
    Q_OBJECT

public:
    // One refresh pass every RefreshInterval ms; the bus check (whether each
    // module answers, supervision) and the module values once a second.
    static constexpr int RefreshInterval = Session::RefreshInterval;
    // Commands that may wait for their turn; more are refused.
    static constexpr int CommandQueueLimit = 100;

    CrateGateway(const GatewayOptions &options, Session &session, MqttClient &client, QObject *parent = nullptr);
    ~CrateGateway() override;

    // Publishes "online" and the module list, subscribes to the commands and
    // starts the refresh. opened: what the session's open() answered (a
    // controller that found nothing is opened again until it does).
    void start(bool opened);
    // Stops the refresh (nothing is read afterwards).
    void stop();

    // What /metrics shows, taken now.
    MetricsSnapshot metrics() const;

    // The journal's alarm list that supervision's findings also go to (none: not kept).
    void setAlarmList(AlarmList *alarms) { m_alarmList = alarms; }

private:
    struct ModuleRecord
    {
        QPointer<BaseModule> module;
        QString address;
        bool identified = false;
        Session::ModuleIdentity identity;
        QString firmwareName;
        QString key;                       // the topic level: the serial number
        bool answering = false;
        bool answeringPublished = false;   // the last module state said "answering"
        QList<ChannelState> channels;      // the last reading, in volts and amperes
        QStringList voltageUnits;          // each channel's display units at that reading
        QStringList currentUnits;
        bool channelsRead = false;
        QList<ChannelState> publishedChannels;
        QList<PublishPacing> channelPacing;
        Session::ModuleReading reading;
        bool readingValid = false;
        QJsonObject publishedState;
        PublishPacing statePacing;
    };

    struct PassResult
    {
        Session::BusCheck check;
        QList<Session::Tick> ticks;
        QList<Session::ModuleReading> readings;   // with the bus check only
        QList<bool> readingsTaken;
        quint64 failedReads = 0;
        qint64 busCycles = -1;
    };

    void discover(bool opened);
    void retryDiscovery();
    void refresh();
    void settle(qint64 scheduledAt, const QList<Session::RefreshPlan> &plans, const PassResult &result);
    void takeTick(ModuleRecord &record, const Session::Tick &tick, bool stale);
    void setAnswering(ModuleRecord &record, bool answering);
    void publishModules();
    void publishModuleState(ModuleRecord &record, bool force);
    void publishChannels(ModuleRecord &record);
    void publishNotAnswering(ModuleRecord &record);
    void superviseFaults(const Session::BusCheck &check);
    void publishAlarm(const ModuleRecord &record, int channel, const QString &kind, const QString &text, bool raised);

    void receive(const MqttClient::Message &message);
    void runQueuedCommands();
    QJsonObject runCommand(const MqttClient::Message &message, QString *target);
    void reportSwitchOff(const QString &message);

    QString topic(const QString &suffix) const { return m_root + QLatin1Char('/') + suffix; }
    QJsonObject stamped(QJsonObject object) const;
    QByteArray json(const QJsonObject &object) const;
    // The time messages are paced by: when the pass being settled was due on
    // the refresh schedule (the timer never fires early, and a skipped pass
    // still counts), so that a value read on every pass at the top rate is
    // published on every pass, and never more often than the rate.
    qint64 now() const { return m_passTime; }

    GatewayOptions m_options;
    QString m_root;
    Session &m_session;
    AlarmList *m_alarmList = nullptr;
    MqttClient &m_client;
    GatewayCommands *m_commands = nullptr;
    QTimer m_timer;
    qint64 m_scheduleTicks = 0;   // refresh timer ticks since the start
    qint64 m_passTime = 0;        // ms on the schedule, of the pass settled
    QList<ModuleRecord> m_records;
    bool m_passPending = false;
    bool m_discovered = false;           // the controller opened and its modules were listed
    QTimer m_discoveryRetry;
    quint64 m_failedReadsBefore = 0;     // of module objects dropped by a new discovery
    bool m_stopped = false;
    QByteArray m_publishedModules;
    // Supervision findings raised and not cleared: module key, kind and channel.
    QSet<QString> m_activeAlarms;
    std::deque<MqttClient::Message> m_commandQueue;
    bool m_commandRunning = false;

    quint64 m_refreshPasses = 0;
    quint64 m_failedReads = 0;
    qint64 m_busCycles = -1;              // -1: no VME bus
    qint64 m_busCyclesBefore = 0;         // of controllers dropped by a new discovery
    quint64 m_commandsTaken = 0;
    quint64 m_commandsRefused = 0;
};

#endif // CRATEGATEWAY_H
