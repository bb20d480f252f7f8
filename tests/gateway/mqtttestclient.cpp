/*
 * Wraps a libmosquitto MQTT 5 connection for tests. The constructor configures the handle and
 * registers three static callbacks. connectToBroker() starts the library's network thread, and
 * from then on the callbacks run on that thread while the test thread polls. The connect result,
 * the received messages and the PUBACK reason codes are shared between both threads under one
 * mutex. Waiting uses QTest::qWaitFor, which keeps the test thread's event loop turning while it
 * checks the shared state. subscribe() and publish() assume that connectToBroker() has succeeded.
 */
#include "mqtttestclient.h"

#include <QTest>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cstdlib>

MqttTestClient::MqttTestClient(const QString &user, const QByteArray &password, int port)
    : m_port(port)
{
    mosquitto_lib_init();
    // The client id is left to the library (nullptr, clean session), and this object is the user
    // data that every callback casts back.
    m_handle = mosquitto_new(nullptr, true, this);
    // MQTT 5 is needed for the response topic, correlation data and user property that publish()
    // attaches, and for reason codes in the callbacks.
    mosquitto_int_option(m_handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(m_handle, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_username_pw_set(m_handle, user.toUtf8().constData(), password.constData());
    mosquitto_connect_v5_callback_set(m_handle, &MqttTestClient::onConnect);
    mosquitto_message_v5_callback_set(m_handle, &MqttTestClient::onMessage);
    mosquitto_publish_v5_callback_set(m_handle, &MqttTestClient::onPublish);
}

MqttTestClient::~MqttTestClient()
{
    // Disconnect first so the broker sees a normal end, then stop the network thread before the
    // handle it uses is destroyed.
    mosquitto_disconnect(m_handle);
    mosquitto_loop_stop(m_handle, false);
    mosquitto_destroy(m_handle);
}

bool MqttTestClient::connectToBroker()
{
    // The last argument is the keepalive in seconds. A failure here returns at once, without
    // waiting for any answer from the broker.
    if (mosquitto_connect(m_handle, "127.0.0.1", m_port, 10) != MOSQ_ERR_SUCCESS)
        return false;
    mosquitto_loop_start(m_handle);
    // The CONNACK arrives on the network thread through onConnect; this waits up to 10 s for
    // m_answered, then reads the reason under the lock, where 0 means accepted.
    const bool answered = QTest::qWaitFor([this] {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_answered;
    }, 10000);
    const std::lock_guard<std::mutex> lock(m_mutex);
    return answered && m_connectReason == 0;
}

bool MqttTestClient::isConnected() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // m_connectReason starts at -1 and only onConnect changes it, so this is true after an
    // accepted connection; no disconnect callback is registered to reset it.
    return m_connectReason == 0;
}

void MqttTestClient::subscribe(const QString &filter)
{
    // Uses QoS 1 with no options or properties and does not wait for SUBACK, so a message
    // published right after may come before the subscription is in place.
    mosquitto_subscribe_v5(m_handle, nullptr, filter.toUtf8().constData(), 1, 0, nullptr);
}

int MqttTestClient::publish(const QString &topic, const QByteArray &payload, const QString &responseTopic,
                            const QByteArray &correlationData, const QString &clientId)
{
    // Each property is added only when its argument is non-empty, and the list is freed right
    // after the publish call.
    mosquitto_property *properties = nullptr;
    if (!responseTopic.isEmpty())
        mosquitto_property_add_string(&properties, MQTT_PROP_RESPONSE_TOPIC, responseTopic.toUtf8().constData());
    if (!correlationData.isEmpty())
        mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA, correlationData.constData(),
                                      uint16_t(correlationData.size()));
    if (!clientId.isEmpty())
        mosquitto_property_add_string_pair(&properties, MQTT_PROP_USER_PROPERTY, "client-id", clientId.toUtf8().constData());
    // mid receives the message id the library assigns. onPublish records the same id with the
    // broker's reason, which is how the wait below finds the answer.
    int mid = 0;
    const int result = mosquitto_publish_v5(m_handle, &mid, topic.toUtf8().constData(), int(payload.size()),
                                            payload.constData(), 1, false, properties);
    mosquitto_property_free_all(&properties);
    if (result != MOSQ_ERR_SUCCESS)
        return -1;
    // -1 means no acknowledgement yet. It is returned when none with this id comes within 10 s, as
    // it is when the publish call itself fails.
    int reason = -1;
    [[maybe_unused]] const bool answered = QTest::qWaitFor([&] {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // The whole list is scanned and the last entry with this id wins.
        for (const auto &acknowledged : std::as_const(m_acknowledged)) {
            if (acknowledged.first == mid)
                reason = acknowledged.second;
        }
        return reason != -1;
    }, 10000);
    return reason;
}

QList<MqttTestClient::Received> MqttTestClient::messages() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

QByteArray MqttTestClient::last(const QString &topic) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Scans from the newest end so that the latest payload on the topic is returned. An empty
    // result can also be a genuinely empty newest payload.
    for (int i = int(m_messages.size()) - 1; i >= 0; --i) {
        if (m_messages.at(i).topic == topic)
            return m_messages.at(i).payload;
    }
    return QByteArray();
}

bool MqttTestClient::waitFor(const QString &topic, const std::function<bool(const QByteArray &)> &test,
                             int timeout) const
{
    // Messages already collected count too, so a condition met before the call returns true at
    // once; call clear() first to wait only for new ones.
    return QTest::qWaitFor([&] {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (const Received &message : m_messages) {
            if (message.topic == topic && test(message.payload))
                return true;
        }
        return false;
    }, timeout);
}

void MqttTestClient::clear()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.clear();
}

void MqttTestClient::onConnect(mosquitto *, void *self, int reason, int, const mosquitto_property *)
{
    auto *client = static_cast<MqttTestClient *>(self);
    const std::lock_guard<std::mutex> lock(client->m_mutex);
    client->m_answered = true;
    client->m_connectReason = reason;
}

void MqttTestClient::onMessage(mosquitto *, void *self, const mosquitto_message *message,
                               const mosquitto_property *properties)
{
    auto *client = static_cast<MqttTestClient *>(self);
    Received received;
    received.topic = QString::fromUtf8(message->topic);
    // Topic and payload are copied into owned Qt types before the lock is taken, so the lock is
    // held only for the append.
    received.payload = QByteArray(static_cast<const char *>(message->payload), message->payloadlen);
    received.retained = message->retain;
    void *data = nullptr;
    uint16_t length = 0;
    // The library allocates the correlation data it returns, so it is copied into the QByteArray
    // and then released with std::free. A message without correlation data leaves the field empty.
    if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &data, &length, false) && data) {
        received.correlationData = QByteArray(static_cast<const char *>(data), length);
        std::free(data);
    }
    const std::lock_guard<std::mutex> lock(client->m_mutex);
    client->m_messages.append(received);
}

void MqttTestClient::onPublish(mosquitto *, void *self, int mid, int reason, const mosquitto_property *)
{
    auto *client = static_cast<MqttTestClient *>(self);
    const std::lock_guard<std::mutex> lock(client->m_mutex);
    // Recorded for publish() to find by message id.
    client->m_acknowledged.append({ mid, reason });
}
