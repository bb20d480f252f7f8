/*
 * Keeps a live copy of one site's crates, module lists and module and channel states as an MQTT 5
 * broker delivers them, and sends commands to the gateways as request and answer pairs. open()
 * checks the settings, builds the libmosquitto client and starts its network thread. It then
 * blocks on m_changed until onConnect reports, and waits again until the burst of retained
 * messages goes quiet. The static callbacks run on the network thread and change the shared state
 * only under m_mutex, notifying m_changed each time; the public readers take the same mutex.
 * command() files a Pending under a fresh correlation, publishes, and waits until takeAnswer or
 * onPublish marks it answered or the time-out passes.
 */
#include "mqttcontroller.h"

#include "controllerslogging.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QUuid>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace {

// Passed to mosquitto_connect_async as the keep-alive interval.
constexpr int KeepAlive = 10;          // s
// After the connection, the retained state of the site comes in a burst: it
// is taken as complete once no message came for this long (ms), or after SettleLimit.
constexpr int SettleQuiet = 300;
constexpr int SettleLimit = 3000;

// Key of m_moduleAnswering and m_moduleStates: crate "A" with serial 7 gives "A/7".
QString key(const QString &crate, int serial)
{
    return crate + QLatin1Char('/') + QString::number(serial);
}

// Key of m_channelStates: ("A", 7, 3) gives "A/7/3".
QString key(const QString &crate, int serial, int channel)
{
    return key(crate, serial) + QLatin1Char('/') + QString::number(channel);
}

// A command's topic level and a published serial are decimal numbers.
bool isNumber(const QString &level, int *value)
{
    bool ok = false;
    *value = level.toInt(&ok);
    // "-2" parses but is refused. The caller uses *value only when the result is true.
    return ok && *value >= 0;
}

// Addresses in the order of their number ("VME BA 0x0400" before "VME BA 0x4000"),
// then of their text.
std::pair<quint64, QString> addressOrder(const QString &address)
{
    // The last space-separated word is parsed with base 0, so a "0x" prefix is read as hex. "VME
    // BA 0x800" gives 2048 and sorts before "VME BA 0x4000" (16384), though plain text order would
    // put it after. An address without a readable number counts as 0 and sorts first, ties going
    // by text.
    bool ok = false;
    const quint64 number = address.section(QLatin1Char(' '), -1).toULongLong(&ok, 0);
    return { ok ? number : 0, address };
}

} // namespace

MqttController::MqttController(const Settings &settings)
    : m_settings(settings)
    , m_clientId(QStringLiteral("orvo-vme-control-")
                 + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8))
{
    // The library must be initialised before open() calls mosquitto_new.
    mosquitto_lib_init();
    // The '+' stands for any crate, so this one filter matches the response topic command() builds
    // for every crate.
    m_replyTopic = QStringLiteral("orvo/%1/+/reply/%2").arg(m_settings.site, m_clientId);
}

MqttController::~MqttController()
{
    // The network thread is stopped before mosquitto_destroy, so no callback can run on a freed
    // handle or on this object. When open() failed before the loop started, only the handle is
    // destroyed.
    if (m_handle) {
        mosquitto_disconnect(m_handle);
        if (m_loopRunning)
            mosquitto_loop_stop(m_handle, false);
        mosquitto_destroy(m_handle);
    }
    // Whoever waits for an answer of this controller holds the session's
    // lock, as the deletion does: nobody is left waiting.
}

bool MqttController::parseBroker(const QString &url, QString *host, int *port, bool *tls)
{
    // StrictMode rejects malformed URLs. The scheme is compared case-insensitively, a path other
    // than "/" is refused, and so is user info, since credentials come only from the settings.
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || parsed.host().isEmpty() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts"))
        || !(parsed.path().isEmpty() || parsed.path() == QLatin1String("/")) || !parsed.userInfo().isEmpty())
        return false;
    *tls = scheme == QLatin1String("mqtts");
    *host = parsed.host();
    *port = parsed.port(*tls ? 8883 : 1883);
    return *port > 0;
}

bool MqttController::open(int timeout)
{
    QString host;
    int port = 0;
    bool tls = false;
    if (!parseBroker(m_settings.broker, &host, &port, &tls)) {
        m_error = tr("MqttBroker \"%1\" is no broker address (mqtt://HOST:PORT or mqtts://HOST:PORT).").arg(m_settings.broker);
        return false;
    }
    // The site becomes a topic level, so '/' would add levels, and '+' or '#' would act as
    // wildcards in the subscription filters.
    if (m_settings.site.isEmpty() || m_settings.site.contains(QLatin1Char('/')) || m_settings.site.contains(QLatin1Char('+'))
        || m_settings.site.contains(QLatin1Char('#'))) {
        m_error = tr("MqttSite \"%1\" is no site name.").arg(m_settings.site);
        return false;
    }
    QByteArray password;
    if (!m_settings.passwordFile.isEmpty()) {
        QFile file(m_settings.passwordFile);
        if (!file.open(QIODevice::ReadOnly)) {
            m_error = tr("The password file %1 cannot be read: %2").arg(m_settings.passwordFile, file.errorString());
            return false;
        }
        // Only the first line of the file is used, trimmed. An empty file leaves the password
        // empty, and a null password is passed below.
        password = file.readLine().trimmed();
    }

    // Clean session: subscriptions do not survive a reconnection, which is why onConnect
    // subscribes again each time. `this` is the userdata that each callback casts back.
    m_handle = mosquitto_new(m_clientId.toUtf8().constData(), true, this);
    if (!m_handle) {
        m_error = tr("The MQTT client cannot be made.");
        return false;
    }
    // Version 5 is needed for the response topic, correlation data and user property that
    // command() sends.
    mosquitto_int_option(m_handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(m_handle, MOSQ_OPT_TCP_NODELAY, 1);
    // Reconnection delays start at 1 s and grow exponentially up to 30 s.
    mosquitto_reconnect_delay_set(m_handle, 1, 30, true);
    mosquitto_connect_v5_callback_set(m_handle, &MqttController::onConnect);
    mosquitto_disconnect_v5_callback_set(m_handle, &MqttController::onDisconnect);
    mosquitto_message_v5_callback_set(m_handle, &MqttController::onMessage);
    mosquitto_publish_v5_callback_set(m_handle, &MqttController::onPublish);
    if (!m_settings.username.isEmpty())
        mosquitto_username_pw_set(m_handle, m_settings.username.toUtf8().constData(),
                                  password.isEmpty() ? nullptr : password.constData());
    if (tls) {
        const QByteArray ca = m_settings.tlsCa.toLocal8Bit();
        // With no CA file given, the system certificate directory is passed as the CA path.
        const int result = ca.isEmpty() ? mosquitto_tls_set(m_handle, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr)
                                        : mosquitto_tls_set(m_handle, ca.constData(), nullptr, nullptr, nullptr, nullptr);
        if (result != MOSQ_ERR_SUCCESS) {
            m_error = tr("TLS cannot be set up with %1: %2").arg(m_settings.tlsCa, QString::fromUtf8(mosquitto_strerror(result)));
            return false;
        }
    }
    // A failed first attempt is only logged further down; whether the broker answered is decided
    // by the wait that follows.
    const int connectResult = mosquitto_connect_async(m_handle, host.toUtf8().constData(), port, KeepAlive);
    if (mosquitto_loop_start(m_handle) != MOSQ_ERR_SUCCESS) {
        m_error = tr("The MQTT client's network thread cannot be started.");
        return false;
    }
    m_loopRunning = true;
    if (connectResult != MOSQ_ERR_SUCCESS)
        qCWarning(lcControllers) << "MQTT broker" << m_settings.broker << "not reached:" << mosquitto_strerror(connectResult);

    // The predicate also covers an onConnect that ran before the wait began, and it guards against
    // spurious wake-ups.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(timeout), [this] { return m_answered; });
    // m_connectReason starts at -1 and is 0 only on success.
    if (!m_answered || m_connectReason != 0) {
        m_error = !m_answered ? tr("No answer from the MQTT broker %1.").arg(m_settings.broker)
                              : tr("The MQTT broker %1 refused the connection: %2")
                                        .arg(m_settings.broker, QString::fromUtf8(mosquitto_reason_string(m_connectReason)));
        // The lock must be released before stopping the loop: joining the network thread while
        // holding m_mutex would deadlock against a callback that is waiting for it.
        lock.unlock();
        // No retrying in the background with a login the broker refused.
        mosquitto_disconnect(m_handle);
        mosquitto_loop_stop(m_handle, true);
        m_loopRunning = false;
        return false;
    }
    // The retained state of the site: until the burst ends.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(SettleLimit);
    quint64 seen = m_messages;
    while (std::chrono::steady_clock::now() < limit) {
        m_changed.wait_for(lock, std::chrono::milliseconds(SettleQuiet));
        if (m_messages == seen && (!m_crateModules.isEmpty() || m_messages > 0))
            break;
        seen = m_messages;
    }
    // True even when the retained burst was cut off at SettleLimit.
    return true;
}

QString MqttController::errorString()
{
    return m_error;
}

QString MqttController::name()
{
    return QStringLiteral("MQTT");
}

QString MqttController::connectionInfo()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_brokerConnected)
        return QStringLiteral("<font color=\"red\">")
                + tr("No answer from MQTT broker %1, site %2!").arg(m_settings.broker.toHtmlEscaped(),
                                                                    m_settings.site.toHtmlEscaped());
    // Counts crates whose last status was "online", out of every crate that published a status
    // since the last disconnection.
    int online = 0;
    for (bool crate : m_crateOnline)
        online += crate ? 1 : 0;
    return tr("MQTT broker %1, site %2: %3 of %4 crates online.")
            .arg(m_settings.broker.toHtmlEscaped(), m_settings.site.toHtmlEscaped())
            .arg(online).arg(m_crateOnline.size());
}

// The order is crate name (QMap) and then the address order that take() sorted each list into.
QStringList MqttController::moduleList()
{
    QStringList list;
    for (const ModuleInfo &module : modules())
        list.append(key(module.crate, module.serial));
    return list;
}

bool MqttController::connected()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_brokerConnected;
}

QList<MqttController::ModuleInfo> MqttController::modules() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    QList<ModuleInfo> all;
    // QMap: crates by name; each crate's list is kept by address.
    for (const QList<ModuleInfo> &crate : m_crateModules)
        all.append(crate);
    return all;
}

int MqttController::onlineCrates() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return int(std::count(m_crateOnline.cbegin(), m_crateOnline.cend(), true));
}

// Both the module list's "answering" flag and the module's own state must say answering. The
// crate's online entry is cleared on each disconnection, so this stays false until a status
// arrives again.
bool MqttController::moduleAnswers(const QString &crate, int serial) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_brokerConnected || !m_crateOnline.value(crate, false) || !m_moduleAnswering.value(key(crate, serial), false))
        return false;
    const auto state = m_moduleStates.constFind(key(crate, serial));
    return state != m_moduleStates.cend() && state->value(QStringLiteral("answering")).toBool();
}

QJsonObject MqttController::moduleState(const QString &crate, int serial) const
{
    if (!moduleAnswers(crate, serial))
        return QJsonObject();
    // The mutex is not recursive, so moduleAnswers() has already released it. The state could
    // change between the two locks.
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_moduleStates.value(key(crate, serial));
}

QJsonObject MqttController::channelState(const QString &crate, int serial, int channel) const
{
    if (!moduleAnswers(crate, serial))
        return QJsonObject();
    const std::lock_guard<std::mutex> lock(m_mutex);
    const QJsonObject state = m_channelStates.value(key(crate, serial, channel));
    // A channel also needs its own "answering" flag to be shown.
    return state.value(QStringLiteral("answering")).toBool() ? state : QJsonObject();
}

MqttController::Answer MqttController::command(const QString &crate, int serial, int channel,
                                               const QJsonObject &payload, int timeout)
{
    Answer answer;
    // No handle means open() never reached mosquitto_new.
    if (!m_handle) {
        answer.error = tr("not connected to the MQTT broker");
        return answer;
    }
    // Site "s", crate "c1", serial 12 and channel 3 give "orvo/s/c1/12/3/set"; channel -1 gives
    // "orvo/s/c1/12/set".
    QString topic = QStringLiteral("orvo/%1/%2/%3").arg(m_settings.site, crate).arg(serial);
    if (channel >= 0)
        topic += QLatin1Char('/') + QString::number(channel);
    topic += QStringLiteral("/set");
    // Five levels with "reply" fourth, which is the shape onMessage recognises as an answer.
    const QString responseTopic = QStringLiteral("orvo/%1/%2/reply/%3").arg(m_settings.site, crate, m_clientId);
    const QByteArray body = QJsonDocument(payload).toJson(QJsonDocument::Compact);

    QByteArray correlation;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_brokerConnected) {
            answer.error = tr("no answer from the MQTT broker");
            return answer;
        }
        // For example "<clientId>-5". The entry is filed before publishing, so an answer arriving
        // quickly on the network thread finds it.
        correlation = m_clientId.toUtf8() + '-' + QByteArray::number(++m_correlation);
        m_pending.insert(correlation, Pending());
    }

    mosquitto_property *properties = nullptr;
    mosquitto_property_add_string(&properties, MQTT_PROP_RESPONSE_TOPIC, responseTopic.toUtf8().constData());
    mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA, correlation.constData(),
                                  uint16_t(correlation.size()));
    mosquitto_property_add_string_pair(&properties, MQTT_PROP_USER_PROPERTY, "client-id", m_clientId.toUtf8().constData());
    int mid = 0;
    const int result = mosquitto_publish_v5(m_handle, &mid, topic.toUtf8().constData(), int(body.size()),
                                            body.constData(), 1, false, properties);
    mosquitto_property_free_all(&properties);
    qCInfo(lcControllers) << "MQTT command" << topic << body;

    std::unique_lock<std::mutex> lock(m_mutex);
    if (result != MOSQ_ERR_SUCCESS) {
        m_pending.remove(correlation);
        answer.error = tr("the command could not be sent: %1").arg(QString::fromUtf8(mosquitto_strerror(result)));
        return answer;
    }
    // The mid is known only once publishing returns, but onPublish may already have run for it on
    // the network thread. Such refusals wait in m_earlyRefusals.
    m_pending[correlation].mid = mid;
    // An acknowledgement that came before the mid was known.
    const auto early = m_earlyRefusals.constFind(mid);
    if (early != m_earlyRefusals.cend()) {
        m_pending[correlation].answered = true;
        m_pending[correlation].answer.error = *early;
        m_earlyRefusals.erase(early);
    }
    // value() yields a default Pending (answered false) while the entry is missing, so the
    // predicate is always safe to evaluate.
    m_changed.wait_for(lock, std::chrono::milliseconds(timeout), [&] { return m_pending.value(correlation).answered; });
    // Taking the entry out means an answer arriving after the time-out finds nothing in takeAnswer
    // and is dropped.
    const Pending pending = m_pending.take(correlation);
    if (!pending.answered) {
        // The time-out is shown in seconds: 5000 ms reads "5 s".
        answer.error = tr("no answer from the gateway of crate %1 within %2 s").arg(crate).arg(timeout / 1000.0);
        return answer;
    }
    return pending.answer;
}

void MqttController::subscribeAll()
{
    const QString root = QStringLiteral("orvo/%1/").arg(m_settings.site);
    // Status and module lists per crate, module states, channel states, and this client's replies,
    // all at QoS 1.
    const QStringList filters = { root + QStringLiteral("+/status"), root + QStringLiteral("+/modules"),
                                  root + QStringLiteral("+/+/state"), root + QStringLiteral("+/+/+/state"),
                                  m_replyTopic };
    for (const QString &filter : filters)
        mosquitto_subscribe_v5(m_handle, nullptr, filter.toUtf8().constData(), 1, 0, nullptr);
}

void MqttController::onConnect(mosquitto *, void *self, int reason, int, const mosquitto_property *)
{
    auto *controller = static_cast<MqttController *>(self);
    // Runs on every successful connection, including reconnections, because the clean session
    // dropped the earlier subscriptions.
    if (reason == 0)
        controller->subscribeAll();
    const std::lock_guard<std::mutex> lock(controller->m_mutex);
    controller->m_answered = true;
    controller->m_connectReason = reason;
    controller->m_brokerConnected = reason == 0;
    controller->m_changed.notify_all();
}

void MqttController::onDisconnect(mosquitto *, void *self, int, const mosquitto_property *)
{
    auto *controller = static_cast<MqttController *>(self);
    const std::lock_guard<std::mutex> lock(controller->m_mutex);
    // Module lists and their answering flags are kept. moduleAnswers() still reports false because
    // the crate's online entry is gone.
    controller->m_brokerConnected = false;
    // What was retained is no longer known to be current: it comes again
    // from the broker on the next connection.
    controller->m_crateOnline.clear();
    controller->m_moduleStates.clear();
    controller->m_channelStates.clear();
    controller->m_changed.notify_all();
}

void MqttController::onMessage(mosquitto *, void *self, const mosquitto_message *message,
                               const mosquitto_property *properties)
{
    auto *controller = static_cast<MqttController *>(self);
    const QString topic = QString::fromUtf8(message->topic);
    const QByteArray payload(static_cast<const char *>(message->payload), message->payloadlen);
    QByteArray correlation;
    void *data = nullptr;
    uint16_t length = 0;
    // The property is read as a newly allocated copy, freed below with std::free.
    if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &data, &length, false) && data) {
        correlation = QByteArray(static_cast<const char *>(data), length);
        std::free(data);
    }
    // Parsing happens before the lock to keep the locked part short.
    const QStringList levels = topic.split(QLatin1Char('/'));
    const std::lock_guard<std::mutex> lock(controller->m_mutex);
    ++controller->m_messages;
    // A module state "orvo/s/c1/12/state" also has five levels, but its fourth level is the
    // serial, not "reply".
    if (levels.size() == 5 && levels.at(3) == QLatin1String("reply"))
        controller->takeAnswer(correlation, payload);
    else if (levels.size() >= 4 && levels.at(0) == QLatin1String("orvo") && levels.at(1) == controller->m_settings.site)
        controller->take(levels.mid(2), payload);
    controller->m_changed.notify_all();
}

void MqttController::onPublish(mosquitto *, void *self, int mid, int reason, const mosquitto_property *)
{
    // MQTT 5 reason codes below 0x80 mean success; only refusals matter here.
    if (reason < 0x80)
        return;
    auto *controller = static_cast<MqttController *>(self);
    const std::lock_guard<std::mutex> lock(controller->m_mutex);
    const QString refusal = tr("the MQTT broker refused the command (%1): this login may not give commands")
                                    .arg(QString::fromUtf8(mosquitto_reason_string(reason)));
    for (auto it = controller->m_pending.begin(); it != controller->m_pending.end(); ++it) {
        if (it->mid == mid) {
            it->answered = true;
            it->answer.ok = false;
            it->answer.error = refusal;
            controller->m_changed.notify_all();
            return;
        }
    }
    // No Pending carries this mid yet, so command() picks the refusal up once it knows its mid.
    controller->m_earlyRefusals.insert(mid, refusal);
}

// CRATE/status, CRATE/modules, CRATE/SERIAL/state, CRATE/SERIAL/CH/state.
void MqttController::take(const QStringList &levels, const QByteArray &payload)
{
    const QString &crate = levels.at(0);
    int serial = 0;
    int channel = 0;
    if (levels.size() == 2 && levels.at(1) == QLatin1String("status")) {
        // Any payload other than "online" counts as offline.
        m_crateOnline.insert(crate, payload.trimmed() == "online");
    } else if (levels.size() == 2 && levels.at(1) == QLatin1String("modules")) {
        QList<ModuleInfo> list;
        // A payload that is not JSON yields an empty array, and the crate's list is replaced by an
        // empty one.
        const QJsonArray modules = QJsonDocument::fromJson(payload).object().value(QStringLiteral("modules")).toArray();
        for (const QJsonValue &value : modules) {
            const QJsonObject entry = value.toObject();
            const QJsonValue serialValue = entry.value(QStringLiteral("serial"));
            // A module that never answered has no serial: nothing to show or command.
            if (!serialValue.isString() || !isNumber(serialValue.toString(), &serial))
                continue;
            ModuleInfo info;
            info.crate = crate;
            info.serial = serial;
            info.address = entry.value(QStringLiteral("address")).toString();
            info.channels = entry.value(QStringLiteral("channels")).toInt();
            info.firmwareName = entry.value(QStringLiteral("firmwareName")).toString();
            info.firmwareRelease = entry.value(QStringLiteral("firmwareRelease")).toString();
            info.deviceClass = entry.value(QStringLiteral("deviceClass")).toInt();
            m_moduleAnswering.insert(key(crate, serial), entry.value(QStringLiteral("answering")).toBool());
            list.append(info);
        }
        std::sort(list.begin(), list.end(), [](const ModuleInfo &a, const ModuleInfo &b) {
            return addressOrder(a.address) < addressOrder(b.address);
        });
        // The crate's whole list is replaced by each new publication.
        m_crateModules.insert(crate, list);
    } else if (levels.size() == 3 && levels.at(2) == QLatin1String("state") && isNumber(levels.at(1), &serial)) {
        // Invalid JSON stores an empty object, which has no "answering" flag, so moduleAnswers()
        // reports false.
        m_moduleStates.insert(key(crate, serial), QJsonDocument::fromJson(payload).object());
    } else if (levels.size() == 4 && levels.at(3) == QLatin1String("state") && isNumber(levels.at(1), &serial)
               && isNumber(levels.at(2), &channel)) {
        m_channelStates.insert(key(crate, serial, channel), QJsonDocument::fromJson(payload).object());
    }
}

void MqttController::takeAnswer(const QByteArray &correlation, const QByteArray &payload)
{
    const auto pending = m_pending.find(correlation);
    // Answers for entries that timed out or were already refused by the broker are ignored.
    if (pending == m_pending.end() || pending->answered)
        return;
    const QJsonObject answer = QJsonDocument::fromJson(payload).object();
    pending->answered = true;
    // A missing "ok" counts as refused.
    pending->answer.ok = answer.value(QStringLiteral("ok")).toBool();
    if (!pending->answer.ok) {
        pending->answer.error = answer.value(QStringLiteral("error")).toString();
        if (pending->answer.error.isEmpty())
            pending->answer.error = tr("the gateway refused the command");
    }
}
