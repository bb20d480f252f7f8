#ifndef MQTTCLIENT_H
#define MQTTCLIENT_H

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;

// The gateway's connection to an MQTT 5 broker, through libmosquitto with its
// own network thread (mosquitto_loop_start): whoever publishes only queues,
// and the library reconnects with a growing delay when the broker goes away.
//
// While the broker is away nothing piles up without bound: the newest
// payload of every retained topic is kept (one per topic, so an older state
// of the same topic is dropped) and published again on every connection;
// other messages wait in a queue of QueueLimit, the oldest dropped first.
//
// Lives on the thread that made it; its signals come on that thread.
class MqttClient : public QObject
{
    Q_OBJECT

public:
    static constexpr int QueueLimit = 1000;

    struct Settings
    {
        QString host;
        int port = 1883;
        bool tls = false;
        QString caFile;          // empty: the system's certificate authorities
        QString username;
        QByteArray password;
        QString clientId;
        QString willTopic;       // published retained by the broker when the connection dies
        QByteArray willPayload;
        int keepAlive = 10;      // seconds
    };

    // A message that arrived, with what MQTT 5 carries beside it.
    struct Message
    {
        QString topic;
        QByteArray payload;
        QString responseTopic;
        QByteArray correlationData;
        QString clientId;        // the user property "client-id"; empty when absent
    };

    enum class StartResult { Connected, Unreachable, Refused, Failed };

    explicit MqttClient(const Settings &settings, QObject *parent = nullptr);
    ~MqttClient() override;

    // Connects and waits at most timeout ms for the broker's answer.
    StartResult start(int timeout, QString *error);
    // Subscribed now and again on every connection.
    void subscribe(const QStringList &filters);
    void publish(const QString &topic, const QByteArray &payload, bool retained, int qos = 1,
                 const QByteArray &correlationData = QByteArray());
    // The last message, then a clean disconnection (the broker sends no will).
    void stop(const QString &topic, const QByteArray &payload);

    bool isConnected() const { return m_online; }
    quint64 publishedCount() const { return m_published; }
    quint64 droppedCount() const { return m_dropped; }
    int queuedCount() const { return int(m_queue.size()); }
    quint64 connectionCount() const { return m_connections; }

signals:
    void connectedChanged(bool connected);
    void messageReceived(const MqttClient::Message &message);

private:
    struct Outgoing
    {
        QString topic;
        QByteArray payload;
        int qos = 1;
        QByteArray correlationData;
    };

    static void onConnect(mosquitto *handle, void *self, int reason, int flags, const mosquitto_property *properties);
    static void onDisconnect(mosquitto *handle, void *self, int reason, const mosquitto_property *properties);
    static void onMessage(mosquitto *handle, void *self, const mosquitto_message *message,
                          const mosquitto_property *properties);

    void connected();
    void disconnected();
    bool send(const QString &topic, const QByteArray &payload, bool retained, int qos,
              const QByteArray &correlationData);

    Settings m_settings;
    mosquitto *m_handle = nullptr;
    bool m_loopRunning = false;
    bool m_online = false;          // on this object's thread
    QStringList m_filters;
    QStringList m_retainedOrder;
    QHash<QString, QByteArray> m_retained;
    std::deque<Outgoing> m_queue;
    quint64 m_published = 0;
    quint64 m_dropped = 0;
    quint64 m_connections = 0;

    // The broker's first answer, for start().
    std::mutex m_startMutex;
    std::condition_variable m_startAnswered;
    bool m_answered = false;
    int m_startReason = 0;
};

#endif // MQTTCLIENT_H
