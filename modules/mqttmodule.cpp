/*
 * Serves a module's reads from the state its gateway last published and turns its writes into
 * gateway commands. moduleValue and channelValue pick a number out of that state; when it is
 * missing or not a number they return 0 and count a failed read. send checks the channel, the
 * value and whether the module answers before making one waited-for command; each failure stores
 * its reason in m_writeFailure and counts a failed write. Values cross the gateway in volts and
 * amperes, scaled to and from the display units by voltageFactor and currentFactor.
 */
#include "mqttmodule.h"

#include "moduleslogging.h"

#include <cmath>

namespace {

// The command and state keys the gateway uses; Vset and Iset serve both reads and writes.
const QString Vset = QStringLiteral("Vset");
const QString Iset = QStringLiteral("Iset");
const QString On = QStringLiteral("on");
const QString EmergencyOff = QStringLiteral("emergencyOff");
const QString ClearEvents = QStringLiteral("clearEvents");

} // namespace

MqttModule::MqttModule(MqttController *controller, const MqttController::ModuleInfo &info)
    : m_controller(controller)
    , m_info(info)
{
    // When the firmware name set from the device class stays empty, the firmware name the gateway
    // publishes takes its place.
    m_deviceClass = info.deviceClass;
    setFirmwareName(info.deviceClass);
    if (m_firmwareName.isEmpty())
        m_firmwareName = info.firmwareName;
}

// The gateway sets values within 0 ... nominal, switches, and clears events:
// nothing of what the capabilities name.
BaseModule::Capabilities MqttModule::capabilities() const
{
    return {};
}

QString MqttModule::writeFailureReason() const
{
    return m_writeFailure;
}

bool MqttModule::connected()
{
    return m_controller->moduleAnswers(m_info.crate, m_info.serial);
}

int MqttModule::serialNumber()
{
    return m_info.serial;
}

QString MqttModule::firmwareRelease()
{
    return m_info.firmwareRelease;
}

// The crate first: the site's modules share addresses across crates.
QString MqttModule::address()
{
    return QStringLiteral("%1: %2").arg(m_info.crate, m_info.address);
}

int MqttModule::channelNumber()
{
    return m_info.channels;
}

double MqttModule::moduleValue(const QString &name)
{
    // Any non-number, an absent key included, is a failed read; the returned 0 alone cannot tell a
    // failure from a real zero, only failedReads can.
    const QJsonValue value = m_controller->moduleState(m_info.crate, m_info.serial).value(name);
    if (!value.isDouble()) {
        ++m_failedReads;
        return 0;
    }
    return value.toDouble();
}

double MqttModule::channelValue(int channel, const QString &name)
{
    const QJsonValue value = m_controller->channelState(m_info.crate, m_info.serial, channel).value(name);
    // A channel outside 0 ... channels-1 is a failed read, whatever the state holds.
    if (channel < 0 || channel >= m_info.channels || !value.isDouble()) {
        ++m_failedReads;
        return 0;
    }
    return value.toDouble();
}

double MqttModule::voltageFactor() const
{
    // Display values times this factor give volts, so 2.5 kV becomes 2500 V; any other voltage
    // unit counts as volts.
    return m_voltageUnit == UnitKilovolt ? 1e3 : 1.0;
}

double MqttModule::currentFactor() const
{
    // 150 µA times 1e-6 gives 1.5e-4 A on the wire, and reads divide by the same factor. An
    // unlisted unit is taken as amperes.
    switch (m_currentUnit) {
    case UnitNanoampere:
        return 1e-9;
    case UnitMicroampere:
        return 1e-6;
    case UnitMilliampere:
        return 1e-3;
    default:
        return 1.0;
    }
}

// ---- Module values ----------------------------------------------------------

float MqttModule::temperature(int index)
{
    // The gateway publishes the module's first sensor.
    if (index != 0) {
        ++m_failedReads;
        return 0;
    }
    return float(moduleValue(QStringLiteral("temperature")));
}

float MqttModule::temperature()
{
    return temperature(0);
}

// Not published by the gateway: no reading.
float MqttModule::supplyP5()
{
    // Counted as a failed read so that callers see the value is missing rather than a real 0.
    ++m_failedReads;
    return 0;
}

float MqttModule::supplyP12()
{
    ++m_failedReads;
    return 0;
}

quint32 MqttModule::adcSamplesPerSecond()
{
    ++m_failedReads;
    return 0;
}

float MqttModule::voltageLimit()
{
    ++m_failedReads;
    return 0;
}

float MqttModule::currentLimit()
{
    ++m_failedReads;
    return 0;
}

float MqttModule::voltageRampSpeed()
{
    return float(moduleValue(QStringLiteral("voltageRampSpeed")));
}

float MqttModule::currentRampSpeed()
{
    return float(moduleValue(QStringLiteral("currentRampSpeed")));
}

bool MqttModule::currentControl()
{
    // True when the gateway publishes a current ramp speed for the module; no failed read is
    // counted when it does not.
    return m_controller->moduleState(m_info.crate, m_info.serial).contains(QStringLiteral("currentRampSpeed"));
}

void MqttModule::setVoltageRampSpeed(float)
{
    // A refused write sends no command; it only sets the reason and counts a failed write.
    refuse(tr("Setting the voltage ramp speed"));
}

void MqttModule::setCurrentRampSpeed(float)
{
    refuse(tr("Setting the current ramp speed"));
}

quint32 MqttModule::status()
{
    return quint32(moduleValue(QStringLiteral("status")));
}

quint32 MqttModule::eventStatus()
{
    return quint32(moduleValue(QStringLiteral("eventStatus")));
}

void MqttModule::clearEventStatus()
{
    // clearEventStatus and doClear send the same module-wide command.
    send(-1, ClearEvents, true);
}

void MqttModule::doClear()
{
    send(-1, ClearEvents, true);
}

void MqttModule::setControl(quint32)
{
    refuse(tr("Setting the module's control word"));
}

void MqttModule::setKillEnable(bool)
{
    refuse(tr("Kill enable"));
}

// ---- Many channels ------------------------------------------------------------

void MqttModule::setSelectedChannelsOn(quint32 mask)
{
    sendToChannels(mask, On, true);
}

void MqttModule::setSelectedChannelsOff(quint32 mask)
{
    sendToChannels(mask, On, false);
}

void MqttModule::setSelectedChannelsEmergencyOff(quint32 mask)
{
    sendToChannels(mask, EmergencyOff, true);
}

void MqttModule::clearSelectedChannelsEmergencyOff(quint32 mask)
{
    sendToChannels(mask, EmergencyOff, false);
}

void MqttModule::setAllChannelsVoltageSet(float vset)
{
    // Channel -1 sends one module-wide command rather than one command per channel.
    send(-1, Vset, vset * voltageFactor());
}

void MqttModule::setAllChannelsCurrentSet(float iset)
{
    send(-1, Iset, iset * currentFactor());
}

// ---- Channels -------------------------------------------------------------------

quint32 MqttModule::channelStatus(int channel)
{
    return quint32(channelValue(channel, QStringLiteral("status")));
}

// The gateway publishes no channel event words; their events show in the status.
quint32 MqttModule::channelEventStatus(int)
{
    // Always 0, and never counted as a failed read.
    return 0;
}

void MqttModule::clearChannelEventStatus(int channel)
{
    send(channel, ClearEvents, true);
}

quint32 MqttModule::channelControl(int channel)
{
    return quint32(channelValue(channel, QStringLiteral("control")));
}

void MqttModule::setChannelOn(int channel)
{
    send(channel, On, true);
}

void MqttModule::setChannelOff(int channel)
{
    send(channel, On, false);
}

void MqttModule::setChannelEmergencyOff(int channel)
{
    send(channel, EmergencyOff, true);
}

void MqttModule::clearChannelEmergencyOff(int channel)
{
    send(channel, EmergencyOff, false);
}

float MqttModule::channelVoltageNominal(int channel)
{
    return float(channelValue(channel, QStringLiteral("Vnom")) / voltageFactor());
}

float MqttModule::channelCurrentNominal(int channel)
{
    return float(channelValue(channel, QStringLiteral("Inom")) / currentFactor());
}

float MqttModule::channelVoltageSet(int channel)
{
    return float(channelValue(channel, Vset) / voltageFactor());
}

void MqttModule::setChannelVoltageSet(int channel, float vset)
{
    send(channel, Vset, vset * voltageFactor());
}

float MqttModule::channelVoltageMeasure(int channel)
{
    return float(channelValue(channel, QStringLiteral("Vmeas")) / voltageFactor());
}

float MqttModule::channelCurrentSet(int channel)
{
    return float(channelValue(channel, Iset) / currentFactor());
}

void MqttModule::setChannelCurrentSet(int channel, float iset)
{
    send(channel, Iset, iset * currentFactor());
}

float MqttModule::channelCurrentMeasure(int channel)
{
    return float(channelValue(channel, QStringLiteral("Imeas")) / currentFactor());
}

// The gateway publishes the nominal values in force.
float MqttModule::channelVoltageHardwareNominal(int channel)
{
    return channelVoltageNominal(channel);
}

float MqttModule::channelCurrentHardwareNominal(int channel)
{
    return channelCurrentNominal(channel);
}

// ---- Commands ---------------------------------------------------------------------

bool MqttModule::send(int channel, const QString &name, const QJsonValue &value)
{
    // -1 is the module as a whole; anything below it, or at or above the channel count, fails
    // before any command is sent.
    if (channel >= m_info.channels || channel < -1) {
        m_writeFailure = tr("the module has no channel %1").arg(channel);
        countFailedWrite();
        return false;
    }
    // Only NaN and infinities are caught here; booleans and other JSON values pass through.
    if (value.isDouble() && !std::isfinite(value.toDouble())) {
        m_writeFailure = tr("the value is no number");
        countFailedWrite();
        return false;
    }
    // A crate that is offline, or a module its gateway publishes as not
    // answering, cannot take a command: no waiting for an answer that cannot come.
    if (!connected()) {
        m_writeFailure = tr("crate %1 is offline or the module does not answer").arg(m_info.crate);
        countFailedWrite();
        return false;
    }
    // Waits for the gateway's answer; the command carries just the one key and its value.
    const MqttController::Answer answer = m_controller->command(m_info.crate, m_info.serial, channel,
                                                                QJsonObject { { name, value } });
    if (answer.ok)
        return true;
    // The gateway's error becomes the reason writeFailureReason returns, until a later failure
    // replaces it.
    qCWarning(lcModules) << "Command" << name << "on" << address() << "channel" << channel << "failed:" << answer.error;
    m_writeFailure = answer.error;
    countFailedWrite();
    return false;
}

void MqttModule::sendToChannels(quint32 mask, const QString &name, const QJsonValue &value)
{
    // With 4 channels, all is 0xF: mask 0x1F holds every channel and goes as one module command,
    // while mask 0x5 sends channels 0 and 2 one at a time. The 32-channel case avoids shifting by
    // the full width of the word.
    const quint32 all = m_info.channels >= 32 ? 0xFFFFFFFFu : (1u << m_info.channels) - 1;
    // A module with no channels gives all = 0, which sends nothing here or in the loop.
    if (all != 0 && (mask & all) == all) {
        send(-1, name, value);
        return;
    }
    // Mask bits at or above the channel count are ignored. Each channel's failure is recorded on
    // its own, and the last reason remains.
    for (int channel = 0; channel < m_info.channels; ++channel) {
        if (mask & (1u << channel))
            send(channel, name, value);
    }
}

void MqttModule::refuse(const QString &what)
{
    // "Kill enable" becomes "Kill enable is not offered through the gateway".
    m_writeFailure = tr("%1 is not offered through the gateway").arg(what);
    countFailedWrite();
}
