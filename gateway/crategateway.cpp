/*
 * Bridges a crate's modules to an MQTT broker. A timer-driven refresh reads all modules on the
 * refresh thread, and settle turns the results into retained state topics per module and per
 * channel, plus alarm messages from fault supervision. Commands arriving on set topics are queued
 * and run one at a time. One ModuleRecord per discovered module holds the last reading, what was
 * last published and the pacing. discover rebuilds that list from the session, and refresh does
 * nothing until a discovery has found modules.
 */
#include "crategateway.h"

#include "alarmlist.h"
#include "basemodule.h"
#include "decimalvalue.h"
#include "gatewaycommands.h"
#include "gatewaylogging.h"
#include "modulebits.h"
#include "modulewritelog.h"
#include "refreshthread.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

namespace {

// A controller that could not be opened (a crate not reachable yet) is tried again this often.
constexpr int DiscoveryRetryInterval = 10000;   // ms

// Ties a fault to the kind used in alarm keys and payloads and to its alarm text; clearing maps a
// kind back to its entry through the same table.
struct FaultName
{
    Session::Fault fault;
    const char *kind;
    const char *text;
};

constexpr FaultName FaultNames[] = {
    { Session::Fault::NotConnected, "notAnswering", "The module does not answer." },
    { Session::Fault::Trip, "trip", "Current trip." },
    { Session::Fault::VoltageLimit, "voltageLimit", "Hardware voltage limit exceeded." },
    { Session::Fault::CurrentLimit, "currentLimit", "Hardware current limit exceeded." },
    { Session::Fault::ExternalInhibit, "externalInhibit", "External inhibit." },
    { Session::Fault::EmergencyOff, "emergencyOff", "Emergency off." },
    { Session::Fault::SafetyLoop, "safetyLoop", "The safety loop is open." },
    { Session::Fault::Supply, "supply", "A supply voltage is not good." },
    { Session::Fault::Temperature, "temperature", "The module temperature is not good." },
};

// Linear search over the nine entries; a fault missing from the table gets the first entry's
// names.
const FaultName &faultName(Session::Fault fault)
{
    for (const FaultName &name : FaultNames) {
        if (name.fault == fault)
            return name;
    }
    return FaultNames[0];
}

// An alarm's key: module, kind and channel (-1: the module).
QString alarmKey(const QString &module, const char *kind, int channel)
{
    // The separator \x1f never appears in a kind, in a key built from a serial number, or in one
    // built by topicLevel. The key therefore splits back into exactly these three parts, which the
    // alarm clearing relies on.
    return module + QLatin1Char('\x1f') + QLatin1String(kind) + QLatin1Char('\x1f') + QString::number(channel);
}

// What a client sent, for one log line: control characters (a forged line
// break) shown as '?', and at most 200 characters.
QString printable(const QString &text)
{
    // Truncated first, so at most 200 characters are scanned.
    QString shown = text.left(200);
    for (QChar &c : shown) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char('?');
    }
    return shown;
}

// A module without a serial number is named by its address, as one topic level.
QString topicLevel(const QString &text)
{
    QString level;
    // Any character other than a letter, a digit, '-' or '.' becomes '_', so a '/' in an address
    // cannot add a topic level and '+' or '#' cannot act as wildcards.
    for (const QChar c : text)
        level += c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('.') ? c : QLatin1Char('_');
    return level;
}

} // namespace

CrateGateway::CrateGateway(const GatewayOptions &options, Session &session, MqttClient &client, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_root(options.topicRoot())
    , m_session(session)
    , m_client(client)
    , m_commands(new GatewayCommands(session))
{
    // Pass times are counted from ticks rather than read from the clock, so the timer is asked to
    // keep its interval closely.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(RefreshInterval);
    connect(&m_timer, &QTimer::timeout, this, &CrateGateway::refresh);
    m_discoveryRetry.setInterval(DiscoveryRetryInterval);
    connect(&m_discoveryRetry, &QTimer::timeout, this, &CrateGateway::retryDiscovery);
    connect(&m_client, &MqttClient::messageReceived, this, &CrateGateway::receive);
    connect(&m_session.switchOffCheck(), &SwitchOffCheck::notTaken, this, &CrateGateway::reportSwitchOff);
    connect(&m_session, &Session::commandFailed, this,
            [](const QString &message) { qCWarning(lcGateway, "%s", qPrintable(message)); });
    // Module pointers of a pass under way are not used once the modules go.
    connect(&m_session, &Session::modulesAboutToChange, this, [this] { m_passPending = false; });
}

CrateGateway::~CrateGateway()
{
    // stop clears m_passPending and discards the posted pass, so a delivery still in flight
    // settles nothing.
    stop();
    delete m_commands;
}

void CrateGateway::start(bool opened)
{
    m_stopped = false;
    // Retained, so a subscriber that connects later still sees the status.
    m_client.publish(topic(QStringLiteral("status")), QByteArrayLiteral("online"), true);
    discover(opened);
    // One level for module commands, two for channel commands; runCommand checks the levels again,
    // since '+' matches any text.
    m_client.subscribe({ topic(QStringLiteral("+/set")), topic(QStringLiteral("+/+/set")) });
    m_timer.start();
    // The first pass runs at once rather than one interval later.
    refresh();
}

void CrateGateway::stop()
{
    m_stopped = true;
    m_timer.stop();
    m_discoveryRetry.stop();
    m_session.refreshThread()->discard();
    m_passPending = false;
}

// The session was opened before the gateway started (so that a missing
// vendor library ends the program at once); a controller that found nothing
// then is opened again until it does.
void CrateGateway::retryDiscovery()
{
    discover(m_session.open());
}

void CrateGateway::discover(bool opened)
{
    // An opened session with no modules counts as not discovered, so the retry timer keeps
    // running.
    m_discovered = opened && !m_session.modules().isEmpty();
    // The failed reads of the module objects that went are kept in the count.
    m_failedReadsBefore = m_failedReads;
    // A bus cycle count of -1 (unknown) starts the new base at 0 instead of carrying -1 into later
    // sums.
    m_busCyclesBefore = qMax<qint64>(m_busCycles, 0);
    m_records.clear();
    if (m_discovered) {
        m_discoveryRetry.stop();
        for (BaseModule *module : m_session.modules()) {
            ModuleRecord record;
            record.module = module;
            m_session.onModule(module, [&](BaseModule &listed) { record.address = listed.address(); });
            // Each record starts with state pacing at the configured rate; the channel pacing
            // comes with the first identified tick.
            record.statePacing = PublishPacing(m_options.rate);
            m_records.append(record);
        }
        qCInfo(lcGateway, "%s: %d modules", qPrintable(m_session.controllerName()), int(m_records.size()));
    } else {
        // Only the first failure is logged; later retries restart the timer without a message.
        if (!m_discoveryRetry.isActive())
            qCWarning(lcGateway, "No module found (%s); trying again every %d s", qPrintable(m_session.connectionInfo()),
                      DiscoveryRetryInterval / 1000);
        m_discoveryRetry.start();
    }
    // Published in both cases, so a list from before is replaced even when nothing was found.
    publishModules();
}

// One pass: planned here, read on the refresh thread, settled here. A pass
// is skipped, not queued, while the one before is still reading.
void CrateGateway::refresh()
{
    // The counter advances even on skipped passes, so any two consecutive ticks are exactly one
    // RefreshInterval apart in scheduledAt.
    const qint64 scheduledAt = m_scheduleTicks++ * RefreshInterval;
    if (m_passPending || m_stopped || !m_discovered)
        return;
    // The bus-check plan decides whether this pass also runs the bus check; module words are read
    // only in such a pass.
    const Session::RefreshPlan busPlan = m_session.planBusCheck(false);
    QList<Session::RefreshPlan> plans;
    for (const ModuleRecord &record : std::as_const(m_records)) {
        Session::RefreshPlan plan;
        plan.commandCount = m_session.commandCount();
        plan.tick = true;
        plan.module = record.module;
        // Channel rows are requested only once the module's identity, and so its channel count, is
        // known.
        plan.tableRows = record.identified ? record.identity.channels : 0;
        plans.append(plan);
    }
    m_passPending = true;
    Session *session = &m_session;
    // The posted work may outlive the gateway; the QPointer lets the delivery find that out.
    QPointer<CrateGateway> self(this);
    // plans and busPlan are captured by value, so the work on the refresh thread never touches
    // m_records.
    m_session.refreshThread()->post([self, session, busPlan, plans, scheduledAt]() -> RefreshThread::Delivery {
        auto result = std::make_shared<PassResult>();
        result->check = session->readBus(busPlan);
        Session::ModuleReadRequest request;
        request.temperatures = true;
        for (const Session::RefreshPlan &plan : plans) {
            // A cancelled pass, or a null module pointer, returns no delivery, and the partial
            // result is dropped.
            if (session->refreshThread()->cancelled() || !plan.module)
                return nullptr;
            const Session::Tick tick = session->readTick(plan);
            result->ticks.append(tick);
            // Module words are read only in a bus-check pass and only from a module whose tick
            // read succeeded and whose connection state is known and up.
            const bool readModule = busPlan.busCheck && !tick.readFailed
                    && tick.state != BaseModule::ConnectionFailed && tick.state != BaseModule::ConnectionUnknown;
            result->readings.append(readModule ? session->readModule(plan.module, request) : Session::ModuleReading());
            // ticks, readings and readingsTaken each get one entry per plan, so all three stay
            // index-aligned with plans.
            result->readingsTaken.append(readModule);
            session->onModule(plan.module, [&](BaseModule &module) { result->failedReads += module.failedReads(); });
        }
        result->busCycles = session->busCycles();
        // Both self and m_passPending are checked: stop and a module change clear the flag, and a
        // pass read before that is thrown away.
        return [self, scheduledAt, plans, result]() {
            if (self && self->m_passPending)
                self->settle(scheduledAt, plans, *result);
        };
    });
}

void CrateGateway::settle(qint64 scheduledAt, const QList<Session::RefreshPlan> &plans, const PassResult &result)
{
    m_passPending = false;
    m_passTime = scheduledAt;
    ++m_refreshPasses;
    // The total is the count kept at the last discovery plus the failed reads of the current
    // module objects.
    m_failedReads = m_failedReadsBefore + result.failedReads;
    // A negative count from the session means unknown and is passed on as -1.
    m_busCycles = result.busCycles < 0 ? -1 : m_busCyclesBefore + result.busCycles;

    const Session::BusCheck &check = result.check;
    if (check.done) {
        for (const Session::ModuleFaults &faults : check.faults) {
            if (faults.index >= m_records.size())
                continue;
            for (const Session::FaultReport &report : faults.faults) {
                // A module the bus check finds disconnected is marked not answering before its
                // tick is taken.
                if (report.fault == Session::Fault::NotConnected)
                    setAnswering(m_records[faults.index], false);
            }
        }
        superviseFaults(check);
        if (check.serverAnswersAgain) {
            // The OPC server lists its modules again: they are discovered as at start.
            discover(m_session.open());
            // Returning here drops this pass's ticks and readings, which refer to the module list
            // just replaced.
            return;
        }
    }

    for (int i = 0; i < result.ticks.size() && i < plans.size(); ++i) {
        ModuleRecord *record = nullptr;
        // Records are matched by module pointer, not by position.
        for (ModuleRecord &candidate : m_records) {
            if (candidate.module == plans.at(i).module)
                record = &candidate;
        }
        if (!record)
            continue;
        takeTick(*record, result.ticks.at(i), m_session.overtaken(plans.at(i)));
        // A reading is kept only if it was taken, read without failure, and the tick left the
        // module answering.
        if (result.readingsTaken.value(i) && !result.readings.at(i).readFailed && record->answering) {
            record->reading = result.readings.at(i);
            record->readingValid = true;
            // force is false, so the state topic follows the same pacing as the channel topics.
            publishModuleState(*record, false);
        }
    }
}

void CrateGateway::takeTick(ModuleRecord &record, const Session::Tick &tick, bool stale)
{
    if (!tick.hasModule)
        return;
    // A failed connection or a failed read marks the module not answering; an unknown connection
    // state changes nothing and waits for a later tick.
    if (tick.state == BaseModule::ConnectionFailed || tick.readFailed) {
        setAnswering(record, false);
        return;
    }
    if (tick.state == BaseModule::ConnectionUnknown)
        return;
    // A new identification resets the channel pacing and the published values to the new channel
    // count, so the next publication of each is treated as the first.
    if (tick.identified) {
        record.identity = tick.identity;
        record.firmwareName = tick.firmwareName;
        record.identified = true;
        // Serial number 0 falls back to the address, turned into one topic level.
        record.key = tick.serialNumber != 0 ? QString::number(tick.serialNumber) : topicLevel(tick.identity.address);
        record.channelPacing = QList<PublishPacing>(tick.identity.channels, PublishPacing(m_options.rate));
        record.publishedChannels = QList<ChannelState>(tick.identity.channels);
        record.channelsRead = false;
        record.answeringPublished = false;
    }
    // Until it is identified, a module is neither set answering nor published.
    if (!record.identified)
        return;
    setAnswering(record, true);
    // A command reached the module while it was read: the values may be from before it.
    if (stale || tick.channels.size() != record.identity.channels)
        return;

    const Session::ModuleIdentity &identity = record.identity;
    // unitFactor converts a shown unit to volts or amperes, and 0 marks a unit it cannot convert;
    // a reading of 1.5 with factor 1000 is published as 1500.
    const double nominalVolts = SetValueRule::unitFactor(SetQuantity::Voltage, identity.voltageUnit);
    const double nominalAmperes = SetValueRule::unitFactor(SetQuantity::Current, identity.currentUnit);
    QList<ChannelState> channels;
    QStringList voltageUnits;
    QStringList currentUnits;
    for (int ch = 0; ch < tick.channels.size(); ++ch) {
        const Session::ChannelReading &reading = tick.channels.at(ch);
        const double volts = SetValueRule::unitFactor(SetQuantity::Voltage, reading.voltageUnit);
        const double amperes = SetValueRule::unitFactor(SetQuantity::Current, reading.currentUnit);
        // One unconvertible unit stops the whole module: record.channels keeps its last complete
        // values, and channelsRead stays as it was.
        if (volts == 0.0 || amperes == 0.0 || nominalVolts == 0.0 || nominalAmperes == 0.0) {
            // No value is published in a unit it cannot be converted from.
            qCWarning(lcGateway, "Module %s shows units %s and %s, which are not converted; its channels are not published",
                      qPrintable(record.key), qPrintable(reading.voltageUnit), qPrintable(reading.currentUnit));
            return;
        }
        ChannelState state;
        state.voltageSet = decimalValue(reading.voltageSet) * volts;
        state.voltageMeasured = decimalValue(reading.voltageMeasure) * volts;
        state.currentSet = decimalValue(reading.currentSet) * amperes;
        state.currentMeasured = decimalValue(reading.currentMeasure) * amperes;
        state.voltageNominal = decimalValue(identity.voltageNominals.value(ch)) * nominalVolts;
        state.currentNominal = decimalValue(identity.currentNominals.value(ch)) * nominalAmperes;
        state.status = reading.status;
        state.control = reading.control;
        // The switch state is taken from the On bit of the status word.
        state.on = ChannelStatusFlags::fromInt(reading.status).testFlag(ChannelStatusBit::On);
        channels.append(state);
        voltageUnits.append(reading.voltageUnit);
        currentUnits.append(reading.currentUnit);
    }
    // The record is updated only after every channel has converted, so it never mixes old and new
    // channels.
    record.channels = channels;
    record.voltageUnits = voltageUnits;
    record.currentUnits = currentUnits;
    record.channelsRead = true;
    publishChannels(record);
}

void CrateGateway::setAnswering(ModuleRecord &record, bool answering)
{
    const bool changed = record.answering != answering;
    record.answering = answering;
    if (!answering) {
        record.readingValid = false;
        record.channelsRead = false;
        // The not-answering message goes out when it is news, or when a state was published since
        // the last one. A module never identified has no key, so nothing is published for it.
        if (record.identified && (record.answeringPublished || changed))
            publishNotAnswering(record);
    }
    if (changed) {
        qCInfo(lcGateway, "Module %s at %s %s", qPrintable(record.key), qPrintable(record.address),
               answering ? "answers" : "does not answer");
        // The module list carries the answering flag, so it is sent again whenever that flag
        // changes.
        publishModules();
    }
}

QJsonObject CrateGateway::stamped(QJsonObject object) const
{
    // UTC with milliseconds, taken when the message is built, not when the values were read.
    object.insert(QStringLiteral("t"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    return object;
}

QByteArray CrateGateway::json(const QJsonObject &object) const
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void CrateGateway::publishModules()
{
    QJsonArray modules;
    for (const ModuleRecord &record : std::as_const(m_records)) {
        QJsonObject entry { { QStringLiteral("address"), record.address },
                            { QStringLiteral("answering"), record.answering } };
        if (record.identified) {
            entry.insert(QStringLiteral("serial"), record.key);
            entry.insert(QStringLiteral("channels"), record.identity.channels);
            entry.insert(QStringLiteral("firmwareName"), record.firmwareName);
            entry.insert(QStringLiteral("firmwareRelease"), record.identity.firmwareRelease);
            entry.insert(QStringLiteral("deviceClass"), record.identity.deviceClass);
        }
        modules.append(entry);
    }
    const QByteArray list = QJsonDocument(modules).toJson(QJsonDocument::Compact);
    // The comparison is made before stamping, so the retained list is sent again only when its
    // content changes.
    if (list == m_publishedModules)
        return;
    m_publishedModules = list;
    m_client.publish(topic(QStringLiteral("modules")),
                     json(stamped(QJsonObject { { QStringLiteral("modules"), modules } })), true);
}

void CrateGateway::publishModuleState(ModuleRecord &record, bool force)
{
    if (!record.identified || !record.readingValid)
        return;
    const Session::ModuleReading &reading = record.reading;
    QJsonObject state { { QStringLiteral("answering"), true },
                        { QStringLiteral("status"), qint64(reading.status) },
                        { QStringLiteral("eventStatus"), qint64(reading.eventStatus) },
                        { QStringLiteral("temperature"), decimalValue(reading.temperatures[0]) },
                        { QStringLiteral("voltageRampSpeed"), decimalValue(reading.voltageRampSpeed) } };
    // Only modules with current control get a current ramp speed.
    if (reading.currentControl)
        state.insert(QStringLiteral("currentRampSpeed"), decimalValue(reading.currentRampSpeed));
    // Compared before stamping, so the timestamp alone never counts as a change.
    const bool changed = state != record.publishedState;
    const qint64 at = now();
    // force bypasses the pacing; settle passes false.
    if (!force && !record.statePacing.due(at, changed))
        return;
    record.statePacing.published(at);
    record.publishedState = state;
    // Once a state has been published, a later silence must be announced by a not-answering
    // message.
    record.answeringPublished = true;
    m_client.publish(topic(record.key + QStringLiteral("/state")), json(stamped(state)), true);
}

void CrateGateway::publishChannels(ModuleRecord &record)
{
    const qint64 at = now();
    for (int ch = 0; ch < record.channels.size() && ch < record.channelPacing.size(); ++ch) {
        const ChannelState &state = record.channels.at(ch);
        // Each channel has its own pacing and its own last published values.
        const bool changed = state.differsFrom(record.publishedChannels.at(ch));
        if (!record.channelPacing[ch].due(at, changed))
            continue;
        record.channelPacing[ch].published(at);
        record.publishedChannels[ch] = state;
        // Retained, so a new subscriber gets each channel's last value at once.
        m_client.publish(topic(QStringLiteral("%1/%2/state").arg(record.key).arg(ch)), json(stamped(state.toJson())),
                         true, 0);
    }
}

// The module and each of its channels as not answering: a subscriber keeps
// no earlier value as if it were current.
void CrateGateway::publishNotAnswering(ModuleRecord &record)
{
    // Stamped once, so the module message and all its channel messages carry the same time.
    const QByteArray payload = json(stamped(QJsonObject { { QStringLiteral("answering"), false } }));
    m_client.publish(topic(record.key + QStringLiteral("/state")), payload, true);
    // With the published state cleared and the pacing reset, the first state after recovery goes
    // out at once, even if its values equal the old ones.
    record.publishedState = QJsonObject();
    record.statePacing.reset();
    for (int ch = 0; ch < record.identity.channels; ++ch) {
        m_client.publish(topic(QStringLiteral("%1/%2/state").arg(record.key).arg(ch)), payload, true);
        if (ch < record.channelPacing.size())
            record.channelPacing[ch].reset();
    }
    record.answeringPublished = false;
}

// Each finding of the supervision raised or cleared: one message per module,
// channel and kind.
void CrateGateway::superviseFaults(const Session::BusCheck &check)
{
    // The alarm list, when one is set, gets the same findings.
    if (m_alarmList)
        m_alarmList->supervise(check.faults);
    for (const Session::ModuleFaults &faults : check.faults) {
        if (faults.index >= m_records.size())
            continue;
        const ModuleRecord &record = m_records.at(faults.index);
        if (!record.identified)
            continue;
        // found holds this check's findings under the same keys as m_activeAlarms; a fault without
        // channels is a module alarm under channel -1.
        QHash<QString, QPair<const FaultName *, int>> found;
        for (const Session::FaultReport &report : faults.faults) {
            const FaultName &name = faultName(report.fault);
            if (report.channels.isEmpty())
                found.insert(alarmKey(record.key, name.kind, -1), { &name, -1 });
            for (int channel : report.channels)
                found.insert(alarmKey(record.key, name.kind, channel), { &name, channel });
        }
        const QString prefix = record.key + QLatin1Char('\x1f');
        for (auto it = found.cbegin(); it != found.cend(); ++it) {
            // Only new findings are raised; one already active sends nothing again.
            if (m_activeAlarms.contains(it.key()))
                continue;
            m_activeAlarms.insert(it.key());
            publishAlarm(record, it.value().second, QLatin1String(it.value().first->kind),
                         QLatin1String(it.value().first->text), true);
        }
        for (auto it = m_activeAlarms.begin(); it != m_activeAlarms.end();) {
            // Keys of other modules are skipped. The prefix ends in the separator, so module 12
            // never matches the keys of module 123.
            if (!it->startsWith(prefix) || found.contains(*it)) {
                ++it;
                continue;
            }
            const QStringList parts = it->split(QLatin1Char('\x1f'));
            const QByteArray kind = parts.value(1).toLatin1();
            const FaultName *name = nullptr;
            for (const FaultName &candidate : FaultNames) {
                if (kind == candidate.kind)
                    name = &candidate;
            }
            // The kind and channel are taken back from the key; a kind not in the table is cleared
            // with an empty text.
            publishAlarm(record, parts.value(2).toInt(), QString::fromLatin1(kind),
                         name ? QLatin1String(name->text) : QString(), false);
            it = m_activeAlarms.erase(it);
        }
    }
}

void CrateGateway::publishAlarm(const ModuleRecord &record, int channel, const QString &kind, const QString &text,
                                bool raised)
{
    QJsonObject alarm { { QStringLiteral("module"), record.key },
                        { QStringLiteral("address"), record.address },
                        { QStringLiteral("channel"), channel >= 0 ? QJsonValue(channel) : QJsonValue() },
                        { QStringLiteral("kind"), kind },
                        { QStringLiteral("text"), text },
                        { QStringLiteral("state"), raised ? QStringLiteral("raised") : QStringLiteral("cleared") } };
    qCInfo(lcGateway, "Alarm %s: module %s channel %d: %s", raised ? "raised" : "cleared", qPrintable(record.key),
           channel, qPrintable(text));
    // Not retained, so a subscriber that connects later receives no past alarm event.
    m_client.publish(topic(QStringLiteral("alarms")), json(stamped(alarm)), false);
}

void CrateGateway::reportSwitchOff(const QString &message)
{
    qCWarning(lcGateway, "%s", qPrintable(message));
    // The switch-off check names no module or channel; this code only ever raises it.
    QJsonObject alarm { { QStringLiteral("module"), QJsonValue() },
                        { QStringLiteral("channel"), QJsonValue() },
                        { QStringLiteral("kind"), QStringLiteral("switchOffNotTaken") },
                        { QStringLiteral("text"), message },
                        { QStringLiteral("state"), QStringLiteral("raised") } };
    m_client.publish(topic(QStringLiteral("alarms")), json(stamped(alarm)), false);
}

// ---------------------------------------------------------------------------
// Commands

void CrateGateway::receive(const MqttClient::Message &message)
{
    // The queue is bounded while a command waits for its read-back; a refused command is still
    // answered when the client gave a response topic.
    if (int(m_commandQueue.size()) >= CommandQueueLimit) {
        ++m_commandsRefused;
        const QJsonObject answer = GatewayCommands::refusal(QStringLiteral("Too many commands are waiting. Nothing was written."));
        qCWarning(lcGateway, "Command from %s on %s refused: too many waiting",
                  qPrintable(message.clientId.isEmpty() ? QStringLiteral("unknown client") : printable(message.clientId)),
                  qPrintable(printable(message.topic)));
        if (!message.responseTopic.isEmpty())
            m_client.publish(message.responseTopic, json(answer), false, 1, message.correlationData);
        return;
    }
    m_commandQueue.push_back(message);
    // Runs at once unless a command is already running; in that case the running loop picks this
    // message up.
    runQueuedCommands();
}

// One command at a time, in the order they came: a command waits with the
// event loop running while its write is read back, and one that arrives
// meanwhile waits for it.
void CrateGateway::runQueuedCommands()
{
    // A command waiting for its read-back keeps the event loop running, so a message received
    // meanwhile would otherwise start a second loop here.
    if (m_commandRunning)
        return;
    m_commandRunning = true;
    while (!m_commandQueue.empty()) {
        // Copied out before pop_front, since the queue may grow while the command runs.
        const MqttClient::Message message = m_commandQueue.front();
        m_commandQueue.pop_front();
        QString target;
        const QString client = message.clientId.isEmpty() ? QStringLiteral("unknown client") : printable(message.clientId);
        QJsonObject answer;
        {
            // The journal names the client as the source of what this command writes.
            const WriteOrigin origin(WriteOrigin::remoteClientSource(client));
            answer = runCommand(message, &target);
        }
        const bool ok = answer.value(QStringLiteral("ok")).toBool();
        if (ok)
            ++m_commandsTaken;
        else
            ++m_commandsRefused;
        // Logged after the command has run, with the answer, so the log line shows the outcome.
        qCInfo(lcGateway, "Command from %s to %s: %s -> %s", qPrintable(client), qPrintable(printable(target)),
               qPrintable(printable(QString::fromUtf8(message.payload))), json(answer).constData());

        const QString &reply = message.responseTopic;
        if (reply.isEmpty())
            continue;
        // The answer goes nowhere among the gateway's own topics but its reply space.
        if (reply.contains(QLatin1Char('+')) || reply.contains(QLatin1Char('#'))
                || (reply.startsWith(m_root + QLatin1Char('/')) && !reply.startsWith(topic(QStringLiteral("reply/"))))) {
            qCWarning(lcGateway, "Command from %s: no answer on the response topic %s (a topic of the gateway's own)",
                      qPrintable(client), qPrintable(printable(reply)));
            continue;
        }
        // The correlation data is sent back as received, so the client can match the answer to its
        // request.
        m_client.publish(reply, json(stamped(answer)), false, 1, message.correlationData);
    }
    m_commandRunning = false;
}

QJsonObject CrateGateway::runCommand(const MqttClient::Message &message, QString *target)
{
    const QString prefix = m_root + QLatin1Char('/');
    // Levels are counted after the root: "12/set" gives two levels for module 12, and "12/3/set"
    // gives three for its channel 3.
    const QStringList levels = message.topic.mid(prefix.size()).split(QLatin1Char('/'));
    *target = message.topic;
    if (!message.topic.startsWith(prefix) || levels.size() < 2 || levels.size() > 3 || levels.last() != QLatin1String("set"))
        return GatewayCommands::refusal(QStringLiteral("Not a command topic."));
    if (m_options.readOnly)
        return GatewayCommands::refusal(QStringLiteral("The gateway is read-only: it takes no commands."));

    const ModuleRecord *record = nullptr;
    for (const ModuleRecord &candidate : std::as_const(m_records)) {
        // Only identified modules can be addressed, and only by their key, which is the serial
        // number or the address as one topic level.
        if (candidate.identified && candidate.key == levels.first())
            record = &candidate;
    }
    if (!record)
        return GatewayCommands::refusal(QStringLiteral("There is no module %1 in this crate.").arg(levels.first()));

    int channel = -1;
    if (levels.size() == 3) {
        bool ok = false;
        channel = levels.at(1).toInt(&ok);
        // Comparing with QString::number refuses forms toInt accepts, such as "03" or "+3", so
        // each channel has exactly one command topic.
        if (!ok || channel < 0 || channel >= record->identity.channels || levels.at(1) != QString::number(channel))
            return GatewayCommands::refusal(QStringLiteral("Module %1 has no channel %2.").arg(record->key, levels.at(1)));
    }
    GatewayCommands::Target commandTarget;
    commandTarget.module = record->module;
    commandTarget.channels = record->identity.channels;
    commandTarget.answering = record->answering;
    WriteTarget &write = commandTarget.target;
    write.serialNumber = record->identity.serialNumber;
    write.address = record->identity.address;
    write.channel = channel;
    // A module command takes the units of channel 0; a channel not yet read falls back to the
    // module's identity units.
    const int unitChannel = qMax(0, channel);
    write.voltageUnit = record->voltageUnits.value(unitChannel, record->identity.voltageUnit);
    write.currentUnit = record->currentUnits.value(unitChannel, record->identity.currentUnit);
    *target = channel >= 0 ? QStringLiteral("module %1 channel %2").arg(record->key).arg(channel)
                           : QStringLiteral("module %1").arg(record->key);
    return m_commands->run(commandTarget, message.payload);
}

MetricsSnapshot CrateGateway::metrics() const
{
    MetricsSnapshot snapshot;
    snapshot.site = m_options.site;
    snapshot.crate = m_options.crate;
    for (const ModuleRecord &record : m_records) {
        MetricsSnapshot::Module module;
        // A module not yet identified is named by its address, converted as in the topics.
        module.module = record.identified ? record.key : topicLevel(record.address);
        module.answering = record.answering;
        module.wordsRead = record.readingValid;
        module.status = record.reading.status;
        module.eventStatus = record.reading.eventStatus;
        module.temperature = decimalValue(record.reading.temperatures[0]);
        snapshot.modules.append(module);
        // Channel values are reported only while they are current: the module answers and its
        // channels were read since the last identification or silence.
        if (!record.answering || !record.channelsRead)
            continue;
        for (int ch = 0; ch < record.channels.size(); ++ch)
            snapshot.channels.append({ record.key, ch, record.channels.at(ch) });
    }
    snapshot.refreshPasses = m_refreshPasses;
    snapshot.failedReads = m_failedReads;
    // -1 means the count is unknown.
    snapshot.busCycles = m_busCycles;
    snapshot.published = m_client.publishedCount();
    snapshot.dropped = m_client.droppedCount();
    snapshot.queued = m_client.queuedCount();
    snapshot.commandsTaken = m_commandsTaken;
    snapshot.commandsRefused = m_commandsRefused;
    snapshot.brokerConnected = m_client.isConnected();
    return snapshot;
}
