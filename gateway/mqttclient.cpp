/*
 * Wraps one libmosquitto MQTT 5 client whose network thread is started by start(). The library's
 * callbacks run on that thread and hand work to this object's thread through queued calls. The one
 * exception is the first connection answer, which start() waits for under m_startMutex and
 * m_startAnswered. While m_online is set, publish() sends at once; otherwise it keeps the newest
 * payload of each retained topic and a bounded queue of other messages. connected() then
 * subscribes again, republishes the retained payloads and drains the queue, and stop() ends the
 * session cleanly after one last retained message.
 */
#include "mqttclient.h"

#include "gatewaylogging.h"

#include <QDebug>
#include <QMetaObject>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

// The delay before a reconnection grows from the first to the last, in seconds.
constexpr unsigned ReconnectDelayFirst = 1;
// mosquitto_reconnect_delay_set below grows the wait between reconnection tries from
// ReconnectDelayFirst up to this cap.
constexpr unsigned ReconnectDelayLast = 30;
// Passed to mosquitto_max_inflight_messages_set: how many QoS 1 messages the library may have
// unacknowledged at once.
constexpr int MaximumInflight = 100;

void initialiseLibrary()
{
    // A function-local static is initialised once per process, thread-safely, so
    // mosquitto_lib_init runs only for the first client made.
    static const int initialised = mosquitto_lib_init();
    Q_UNUSED(initialised)
}

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

} // namespace

MqttClient::MqttClient(const Settings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
    initialiseLibrary();
    // An empty client ID passes nullptr, which with a clean session lets the library choose a
    // random ID; the temporary UTF-8 array lives until the call returns. The third argument makes
    // this object the userdata handed to every callback.
    m_handle = mosquitto_new(settings.clientId.isEmpty() ? nullptr : utf8(settings.clientId).constData(), true, this);
    if (!m_handle)
        return;
    // MQTT 5 is needed for the correlation data, response topic and user properties that send()
    // and onMessage() use.
    mosquitto_int_option(m_handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // Small messages go out at once: an answer to a command must not wait
    // for the acknowledgement of the state message before it.
    mosquitto_int_option(m_handle, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_max_inflight_messages_set(m_handle, MaximumInflight);
    // The last argument turns on exponential backoff between the two delays.
    mosquitto_reconnect_delay_set(m_handle, ReconnectDelayFirst, ReconnectDelayLast, true);
    mosquitto_connect_v5_callback_set(m_handle, &MqttClient::onConnect);
    mosquitto_disconnect_v5_callback_set(m_handle, &MqttClient::onDisconnect);
    mosquitto_message_v5_callback_set(m_handle, &MqttClient::onMessage);
}

MqttClient::~MqttClient()
{
    if (!m_handle)
        return;
    if (m_loopRunning) {
        mosquitto_disconnect(m_handle);
        mosquitto_loop_stop(m_handle, false);
    }
    mosquitto_destroy(m_handle);
}

// Blocks the caller for up to timeout ms. error must be non-null and is set whenever the result is
// not Connected. Unreachable covers socket or name trouble and a missing answer; Refused covers a
// CONNACK rejecting credentials or authorisation; Failed covers everything else.
MqttClient::StartResult MqttClient::start(int timeout, QString *error)
{
    // mosquitto_new leaves its reason in errno.
    if (!m_handle) {
        *error = QStringLiteral("The MQTT client could not be made: %1.").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return StartResult::Failed;
    }
    int result = MOSQ_ERR_SUCCESS;
    if (!m_settings.username.isEmpty()) {
        // An empty password sets the username alone.
        result = mosquitto_username_pw_set(m_handle, utf8(m_settings.username).constData(),
                                           m_settings.password.isEmpty() ? nullptr : m_settings.password.constData());
    }
    if (result == MOSQ_ERR_SUCCESS && !m_settings.willTopic.isEmpty()) {
        // The will is QoS 1 and retained, so a subscriber that comes later still sees it.
        result = mosquitto_will_set_v5(m_handle, utf8(m_settings.willTopic).constData(), int(m_settings.willPayload.size()),
                                       m_settings.willPayload.constData(), 1, true, nullptr);
    }
    if (result == MOSQ_ERR_SUCCESS && m_settings.tls) {
        const QByteArray caFile = m_settings.caFile.toLocal8Bit();
        // Without a CA file the certificates are looked up in /etc/ssl/certs, given as a CA path.
        result = caFile.isEmpty() ? mosquitto_tls_set(m_handle, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr)
                                  : mosquitto_tls_set(m_handle, caFile.constData(), nullptr, nullptr, nullptr, nullptr);
    }
    if (result != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("The broker connection cannot be set up: %1.").arg(QString::fromUtf8(mosquitto_strerror(result)));
        return StartResult::Failed;
    }

    const QString where = QStringLiteral("%1:%2").arg(m_settings.host).arg(m_settings.port);
    // Opens the TCP connection and sends CONNECT on this thread; the broker's CONNACK arrives
    // later on the network thread through onConnect.
    result = mosquitto_connect_bind_v5(m_handle, utf8(m_settings.host).constData(), m_settings.port,
                                       m_settings.keepAlive, nullptr, nullptr);
    // A socket or name-resolution error means nothing is there to answer, unlike the setup errors
    // handled below.
    if (result == MOSQ_ERR_ERRNO || result == MOSQ_ERR_EAI) {
        const QString reason = result == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(std::strerror(errno))
                                                        : QStringLiteral("the host name is not known");
        *error = QStringLiteral("No broker answers at %1: %2.").arg(where, reason);
        return StartResult::Unreachable;
    }
    if (result != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("The broker at %1 cannot be reached: %2.").arg(where, QString::fromUtf8(mosquitto_strerror(result)));
        return StartResult::Failed;
    }
    result = mosquitto_loop_start(m_handle);
    if (result != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("The MQTT network thread cannot start: %1.").arg(QString::fromUtf8(mosquitto_strerror(result)));
        return StartResult::Failed;
    }
    m_loopRunning = true;

    // The predicate returns at once when onConnect answered before the lock was taken, and it
    // guards against spurious wakeups. The message shows seconds: a timeout of 2500 reads 2.5 s.
    std::unique_lock<std::mutex> lock(m_startMutex);
    if (!m_startAnswered.wait_for(lock, std::chrono::milliseconds(timeout), [this] { return m_answered; })) {
        lock.unlock();
        *error = QStringLiteral("The broker at %1 did not answer the connection within %2 s.").arg(where).arg(timeout / 1000.0);
        return StartResult::Unreachable;
    }
    const int reason = m_startReason;
    lock.unlock();
    // A refusal stops the network thread here, so the library does not keep reconnecting with
    // rejected settings.
    if (reason != 0) {
        mosquitto_disconnect(m_handle);
        mosquitto_loop_stop(m_handle, false);
        m_loopRunning = false;
        *error = QStringLiteral("The broker at %1 refused the connection: %2.").arg(where, QString::fromUtf8(mosquitto_reason_string(reason)));
        const bool credentials = reason == MQTT_RC_BAD_USERNAME_OR_PASSWORD || reason == MQTT_RC_NOT_AUTHORIZED
                || reason == MQTT_RC_BANNED || reason == MQTT_RC_BAD_AUTHENTICATION_METHOD;
        return credentials ? StartResult::Refused : StartResult::Failed;
    }
    return StartResult::Connected;
}

// Filters are always remembered, so connected() subscribes them again after every reconnection;
// while offline they are only remembered. Each uses QoS 1.
void MqttClient::subscribe(const QStringList &filters)
{
    m_filters.append(filters);
    if (!m_online)
        return;
    for (const QString &filter : filters)
        mosquitto_subscribe_v5(m_handle, nullptr, utf8(filter).constData(), 1, 0, nullptr);
}

// A retained topic enters m_retainedOrder only on its first publication, while m_retained always
// holds its newest payload. A non-retained message that cannot go out joins m_queue. At QueueLimit
// (1000) the oldest entry is dropped and counted, so the 1001st message while offline pushes out
// the first.
void MqttClient::publish(const QString &topic, const QByteArray &payload, bool retained, int qos,
                         const QByteArray &correlationData)
{
    if (retained) {
        if (!m_retained.contains(topic))
            m_retainedOrder.append(topic);
        m_retained.insert(topic, payload);
    }
    // send() returns false only when there is no connection, so other failures are neither queued
    // nor retried.
    if (m_online && send(topic, payload, retained, qos, correlationData))
        return;
    if (retained)
        return;   // the newest is kept above and goes out on the next connection
    if (int(m_queue.size()) >= QueueLimit) {
        m_queue.pop_front();
        ++m_dropped;
    }
    m_queue.push_back({ topic, payload, qos, correlationData });
}

// Returns true when the library took the message, and also for errors other than MOSQ_ERR_NO_CONN,
// which are logged. False tells the caller to keep the message.
bool MqttClient::send(const QString &topic, const QByteArray &payload, bool retained, int qos,
                      const QByteArray &correlationData)
{
    mosquitto_property *properties = nullptr;
    // An MQTT binary property length is 16 bits, so correlation data is cut to 65535 bytes.
    if (!correlationData.isEmpty())
        mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA, correlationData.constData(),
                                      uint16_t(qMin(correlationData.size(), qsizetype(65535))));
    const int result = mosquitto_publish_v5(m_handle, nullptr, utf8(topic).constData(), int(payload.size()),
                                            payload.constData(), qos, retained, properties);
    // The property list is built for each call and freed whether or not the publication succeeded.
    mosquitto_property_free_all(&properties);
    if (result == MOSQ_ERR_SUCCESS) {
        ++m_published;
        return true;
    }
    if (result != MOSQ_ERR_NO_CONN)
        qCWarning(lcGateway, "Publishing on %s failed: %s", qPrintable(topic), mosquitto_strerror(result));
    return result != MOSQ_ERR_NO_CONN;   // a malformed topic is not kept for later
}

// Does nothing unless start() got the network thread running. The final retained message goes out
// only while online, and the normal-disconnection reason keeps the broker from publishing the
// will.
void MqttClient::stop(const QString &topic, const QByteArray &payload)
{
    if (!m_loopRunning)
        return;
    if (m_online)
        send(topic, payload, true, 1, QByteArray());
    // The publication is queued before the DISCONNECT, and the broker takes them in order.
    mosquitto_disconnect_v5(m_handle, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
    // With force false this waits for the network thread to finish.
    mosquitto_loop_stop(m_handle, false);
    m_loopRunning = false;
    // connectedChanged is emitted here directly; a disconnected() queued later by onDisconnect
    // finds m_online false and does nothing.
    if (m_online) {
        m_online = false;
        emit connectedChanged(false);
    }
}

// On the network thread: the broker's answer to a connection.
void MqttClient::onConnect(mosquitto *, void *self, int reason, int, const mosquitto_property *)
{
    // self is this object, registered as userdata in mosquitto_new.
    auto *client = static_cast<MqttClient *>(self);
    {
        const std::lock_guard<std::mutex> lock(client->m_startMutex);
        // Only the first answer is recorded for start(); answers to later reconnections leave it
        // alone.
        if (!client->m_answered) {
            client->m_answered = true;
            client->m_startReason = reason;
            client->m_startAnswered.notify_all();
        }
    }
    // connected() touches state owned by this object's thread, so it runs there through a queued
    // call.
    if (reason == 0)
        QMetaObject::invokeMethod(client, [client] { client->connected(); }, Qt::QueuedConnection);
    else
        qCWarning(lcGateway, "The broker refused the connection: %s", mosquitto_reason_string(reason));
}

// Runs on the network thread. Reason 0 is a disconnection this client asked for, so only other
// reasons are logged, and disconnected() always runs queued on the object's thread.
void MqttClient::onDisconnect(mosquitto *, void *self, int reason, const mosquitto_property *)
{
    auto *client = static_cast<MqttClient *>(self);
    if (reason != 0)
        qCWarning(lcGateway, "The broker connection was lost (%s); reconnecting", mosquitto_strerror(reason));
    QMetaObject::invokeMethod(client, [client] { client->disconnected(); }, Qt::QueuedConnection);
}

// Runs on the network thread and copies everything into a Message before queuing the signal, since
// the library frees its message after the callback.
void MqttClient::onMessage(mosquitto *, void *self, const mosquitto_message *message,
                           const mosquitto_property *properties)
{
    auto *client = static_cast<MqttClient *>(self);
    Message received;
    received.topic = QString::fromUtf8(message->topic);
    received.payload = QByteArray(static_cast<const char *>(message->payload), message->payloadlen);
    char *text = nullptr;
    // The library hands back a newly allocated copy, released with free.
    if (mosquitto_property_read_string(properties, MQTT_PROP_RESPONSE_TOPIC, &text, false) && text) {
        received.responseTopic = QString::fromUtf8(text);
        std::free(text);
    }
    void *data = nullptr;
    uint16_t length = 0;
    if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &data, &length, false) && data) {
        received.correlationData = QByteArray(static_cast<const char *>(data), length);
        std::free(data);
    }
    char *name = nullptr;
    char *value = nullptr;
    const mosquitto_property *property =
            mosquitto_property_read_string_pair(properties, MQTT_PROP_USER_PROPERTY, &name, &value, false);
    // Walks every user property, continuing after the one just found. The first "client-id" is
    // kept, and every name and value is freed.
    while (property) {
        if (name && value && std::strcmp(name, "client-id") == 0 && received.clientId.isEmpty())
            received.clientId = QString::fromUtf8(value);
        std::free(name);
        std::free(value);
        name = nullptr;
        value = nullptr;
        property = mosquitto_property_read_string_pair(property, MQTT_PROP_USER_PROPERTY, &name, &value, true);
    }
    QMetaObject::invokeMethod(client, [client, received] { emit client->messageReceived(received); },
                              Qt::QueuedConnection);
}

// On this object's thread: the retained state again, then what waited.
void MqttClient::connected()
{
    // A connection answered after stop() finds the loop stopped and is ignored.
    if (!m_loopRunning)
        return;
    m_online = true;
    ++m_connections;
    qCInfo(lcGateway, "Connected to the broker at %s:%d", qPrintable(m_settings.host), m_settings.port);
    for (const QString &filter : std::as_const(m_filters))
        mosquitto_subscribe_v5(m_handle, nullptr, utf8(filter).constData(), 1, 0, nullptr);
    // Retained payloads go out again on every connection, in the order their topics were first
    // published.
    for (const QString &topic : std::as_const(m_retainedOrder))
        send(topic, m_retained.value(topic), true, 1, QByteArray());
    while (!m_queue.empty()) {
        const Outgoing message = m_queue.front();
        m_queue.pop_front();
        // If the connection drops mid-drain, the message goes back to the front, so the queue
        // keeps its order for the next connection.
        if (!send(message.topic, message.payload, false, message.qos, message.correlationData)) {
            m_queue.push_front(message);
            break;
        }
    }
    // Emitted only after the replay, so listeners learn of the connection once subscriptions and
    // state are already handed to the library.
    emit connectedChanged(true);
}

void MqttClient::disconnected()
{
    // A disconnection that stop() already reported, or one when the client was never online, is
    // not reported again.
    if (!m_online)
        return;
    m_online = false;
    emit connectedChanged(false);
}
