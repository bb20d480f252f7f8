#ifndef MQTTCONTROLLER_H
#define MQTTCONTROLLER_H

#include "basecontroller.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <condition_variable>
#include <mutex>

struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;

// The crates of a site behind their gateways, reached through an MQTT 5
// broker: orvo/SITE/CRATE/status, .../modules, .../SERIAL/state and
// .../SERIAL/CH/state are kept as the broker delivers them (retained, then
// live), and commands are published to the gateways' set topics with a
// response topic and correlation data, their answers waited for. No bus
// cycle is made: what the program reads is what the gateways published.
//
// libmosquitto runs its own network thread, which fills the state under a
// mutex of this object, so a module read never waits for the event loop and
// a command can wait for its answer on any thread.
class MqttController : public BaseController
{
    Q_DECLARE_TR_FUNCTIONS(MqttController)

public:
    struct Settings
    {
        QString broker;         // mqtt://HOST:PORT or mqtts://HOST:PORT
        QString site;
        QString username;
        QString passwordFile;   // its first line is the password
        QString tlsCa;          // empty: the system's certificate authorities
    };

    // A module of the site as its gateway lists it.
    struct ModuleInfo
    {
        QString crate;
        int serial = 0;
        QString address;        // as the gateway's back-end names it ("VME BA 0x4000")
        int channels = 0;
        QString firmwareName;
        QString firmwareRelease;
        int deviceClass = 0;
    };

    struct Answer
    {
        bool ok = false;
        QString error;          // the gateway's or the broker's reason, or the time-out
    };

    // How long a command waits for the gateway's answer (ms).
    static constexpr int CommandTimeout = 5000;

    explicit MqttController(const Settings &settings);
    ~MqttController() override;

    // Connects and waits at most timeout ms for the broker, then a moment for
    // the retained state of the site. False with errorString() when the
    // broker cannot be reached or refuses the login.
    bool open(int timeout);

    QString errorString() override;
    QString name() override;
    QString connectionInfo() override;
    // "CRATE/SERIAL" of every identified module, by crate then address.
    QStringList moduleList() override;
    // The broker answers.
    bool connected() override;

    QList<ModuleInfo> modules() const;
    QString site() const { return m_settings.site; }
    int onlineCrates() const;
    // The module answers: broker connected, its crate online, its gateway
    // publishing it as answering.
    bool moduleAnswers(const QString &crate, int serial) const;
    // Its last published state; empty when there is none or it is not
    // answering.
    QJsonObject moduleState(const QString &crate, int serial) const;
    QJsonObject channelState(const QString &crate, int serial, int channel) const;
    // Publishes a command (channel -1: the whole module) and waits for the
    // gateway's answer.
    Answer command(const QString &crate, int serial, int channel, const QJsonObject &payload, int timeout = CommandTimeout);

    // "mqtt://host:port" into its parts; false for anything else.
    static bool parseBroker(const QString &url, QString *host, int *port, bool *tls);

private:
    struct Pending
    {
        bool answered = false;
        Answer answer;
        int mid = -1;
    };

    static void onConnect(mosquitto *handle, void *self, int reason, int flags, const mosquitto_property *properties);
    static void onDisconnect(mosquitto *handle, void *self, int reason, const mosquitto_property *properties);
    static void onMessage(mosquitto *handle, void *self, const mosquitto_message *message,
                          const mosquitto_property *properties);
    static void onPublish(mosquitto *handle, void *self, int mid, int reason, const mosquitto_property *properties);

    void subscribeAll();
    // Under m_mutex.
    void take(const QStringList &levels, const QByteArray &payload);
    void takeAnswer(const QByteArray &correlation, const QByteArray &payload);

    Settings m_settings;
    QString m_error;
    QString m_clientId;
    QString m_replyTopic;
    mosquitto *m_handle = nullptr;
    bool m_loopRunning = false;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_answered = false;         // the broker answered the connection
    int m_connectReason = -1;
    bool m_brokerConnected = false;
    quint64 m_messages = 0;
    QMap<QString, bool> m_crateOnline;
    QMap<QString, QList<ModuleInfo>> m_crateModules;
    QHash<QString, bool> m_moduleAnswering;          // "CRATE/SERIAL" as published in the list
    QHash<QString, QJsonObject> m_moduleStates;      // "CRATE/SERIAL"
    QHash<QString, QJsonObject> m_channelStates;     // "CRATE/SERIAL/CH"
    QHash<QByteArray, Pending> m_pending;            // by correlation data
    QHash<int, QString> m_earlyRefusals;             // by message id, refused before it was known
    quint64 m_correlation = 0;
};

#endif // MQTTCONTROLLER_H
