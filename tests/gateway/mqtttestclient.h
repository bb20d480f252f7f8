#ifndef MQTTTESTCLIENT_H
#define MQTTTESTCLIENT_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

#include <mutex>

struct mosquitto;

// A test's own MQTT 5 client (libmosquitto, its own network thread): logs
// in as one user, collects every message of its subscriptions, publishes
// commands with a response topic, correlation data and the "client-id"
// user property.
class MqttTestClient
{
public:
    struct Received
    {
        QString topic;
        QByteArray payload;
        QByteArray correlationData;
        bool retained = false;
    };

    MqttTestClient(const QString &user, const QByteArray &password, int port);
    ~MqttTestClient();

    // Connects and waits for the broker's answer; false when it refused.
    bool connectToBroker();
    bool isConnected() const;
    void subscribe(const QString &filter);
    // The reason code of the broker's PUBACK (QoS 1): 0 taken, 0x87 not authorised.
    int publish(const QString &topic, const QByteArray &payload, const QString &responseTopic = QString(),
                const QByteArray &correlationData = QByteArray(), const QString &clientId = QString());

    QList<Received> messages() const;
    // The newest payload on the topic, empty when none came.
    QByteArray last(const QString &topic) const;
    // Waits until a message on the topic satisfies the test (on what is there and what comes).
    bool waitFor(const QString &topic, const std::function<bool(const QByteArray &)> &test, int timeout = 10000) const;
    void clear();

private:
    static void onConnect(mosquitto *, void *self, int reason, int, const struct mqtt5__property *);
    static void onMessage(mosquitto *, void *self, const struct mosquitto_message *message,
                          const struct mqtt5__property *properties);
    static void onPublish(mosquitto *, void *self, int mid, int reason, const struct mqtt5__property *);

    mosquitto *m_handle = nullptr;
    int m_port = 0;
    mutable std::mutex m_mutex;
    QList<Received> m_messages;
    bool m_answered = false;
    int m_connectReason = -1;
    QList<QPair<int, int>> m_acknowledged;   // message id, reason
};

#endif // MQTTTESTCLIENT_H
