/*
 * Renders a MetricsSnapshot in the Prometheus text format. A Writer collects the lines and
 * prefixes every sample's labels with the crate's site and crate, while prometheusText walks the
 * snapshot one family at a time, each HELP and TYPE pair followed by all of that family's samples.
 * Channel values come first, then module values, then crate-wide counters. Status words are split
 * into one 0/1 gauge per named bit through the two tables, and the words of modules that do not
 * answer or were not read are left out.
 */
#include "metricstext.h"

#include "modulebits.h"

#include <QLocale>

namespace {

// The status bits as gauges, named after the hardware's status words.
struct BitName
{
    quint32 bit;
    const char *name;
};

// The order here is the order of each channel's bit samples; bits not listed are not exported.
constexpr BitName ChannelStatusBits[] = {
    { quint32(ChannelStatusBit::Positive), "positive" },
    { quint32(ChannelStatusBit::InputError), "input_error" },
    { quint32(ChannelStatusBit::On), "on" },
    { quint32(ChannelStatusBit::Ramping), "ramping" },
    { quint32(ChannelStatusBit::EmergencyOff), "emergency_off" },
    { quint32(ChannelStatusBit::ConstantCurrent), "constant_current" },
    { quint32(ChannelStatusBit::ConstantVoltage), "constant_voltage" },
    { quint32(ChannelStatusBit::CurrentBounds), "current_bounds" },
    { quint32(ChannelStatusBit::VoltageBounds), "voltage_bounds" },
    { quint32(ChannelStatusBit::ExternalInhibit), "external_inhibit" },
    { quint32(ChannelStatusBit::Trip), "trip" },
    { quint32(ChannelStatusBit::CurrentLimit), "current_limit" },
    { quint32(ChannelStatusBit::VoltageLimit), "voltage_limit" },
};

constexpr BitName ModuleStatusBits[] = {
    { quint32(ModuleStatusBit::Adjustment), "adjustment" },
    { quint32(ModuleStatusBit::Stopped), "stopped" },
    { quint32(ModuleStatusBit::Service), "service" },
    { quint32(ModuleStatusBit::SpecialMode), "special_mode" },
    { quint32(ModuleStatusBit::NoSumError), "no_sum_error" },
    { quint32(ModuleStatusBit::NoRamp), "no_ramp" },
    { quint32(ModuleStatusBit::SafetyLoopGood), "safety_loop_good" },
    { quint32(ModuleStatusBit::EventActive), "event_active" },
    { quint32(ModuleStatusBit::ModuleGood), "module_good" },
    { quint32(ModuleStatusBit::SupplyGood), "supply_good" },
    { quint32(ModuleStatusBit::TemperatureGood), "temperature_good" },
    { quint32(ModuleStatusBit::KillEnabled), "kill_enabled" },
};

// A label value with backslash, double quote and line feed escaped.
QByteArray labelValue(const QString &value)
{
    // Works on the UTF-8 bytes: multi-byte characters pass through unchanged, since none of their
    // bytes equals one of the three escaped ones. For example, a"b becomes a\"b.
    QByteArray escaped;
    for (const char c : value.toUtf8()) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

QByteArray number(double value)
{
    // Ten significant digits in 'g' form: 1234.5 stays 1234.5, and 0.000001 becomes 1e-06, which
    // Prometheus reads as a float.
    return QByteArray::number(value, 'g', 10);
}

class Writer
{
public:
    explicit Writer(const MetricsSnapshot &snapshot)
        : m_crateLabels("site=\"" + labelValue(snapshot.site) + "\",crate=\"" + labelValue(snapshot.crate) + "\"")
    {
    }

    // Prometheus wants every sample of a family after its TYPE line and each family once, which is
    // why prometheusText loops over the channels separately for each family.
    void family(const char *name, const char *type, const char *help)
    {
        m_text += QByteArray("# HELP ") + name + ' ' + help + '\n';
        m_text += QByteArray("# TYPE ") + name + ' ' + type + '\n';
    }
    void sample(const char *name, const QByteArray &labels, const QByteArray &value)
    {
        // Labels must begin with a comma, because they are appended straight after the crate
        // labels; empty labels leave only site and crate, as in name{site="lab",crate="c1"} 3.
        m_text += QByteArray(name) + '{' + m_crateLabels + labels + "} " + value + '\n';
    }
    QByteArray text() const { return m_text; }

private:
    QByteArray m_crateLabels;
    QByteArray m_text;
};

QByteArray channelLabels(const MetricsSnapshot::Channel &channel)
{
    // The channel index is written as a plain decimal number.
    return ",module=\"" + labelValue(channel.module) + "\",channel=\"" + QByteArray::number(channel.channel) + '"';
}

QByteArray moduleLabels(const MetricsSnapshot::Module &module)
{
    return ",module=\"" + labelValue(module.module) + '"';
}

} // namespace

QByteArray prometheusText(const MetricsSnapshot &snapshot)
{
    Writer out(snapshot);

    out.family("orvo_channel_voltage_volts", "gauge", "Channel voltage, set and measured, in volts.");
    for (const auto &channel : snapshot.channels) {
        // Set and measured values share one family and differ only in the kind label.
        out.sample("orvo_channel_voltage_volts", channelLabels(channel) + ",kind=\"set\"", number(channel.state.voltageSet));
        out.sample("orvo_channel_voltage_volts", channelLabels(channel) + ",kind=\"measured\"",
                   number(channel.state.voltageMeasured));
    }
    out.family("orvo_channel_current_amperes", "gauge", "Channel current, set and measured, in amperes.");
    for (const auto &channel : snapshot.channels) {
        out.sample("orvo_channel_current_amperes", channelLabels(channel) + ",kind=\"set\"", number(channel.state.currentSet));
        out.sample("orvo_channel_current_amperes", channelLabels(channel) + ",kind=\"measured\"",
                   number(channel.state.currentMeasured));
    }
    out.family("orvo_channel_nominal_voltage_volts", "gauge", "Channel nominal voltage in volts.");
    for (const auto &channel : snapshot.channels)
        out.sample("orvo_channel_nominal_voltage_volts", channelLabels(channel), number(channel.state.voltageNominal));
    out.family("orvo_channel_nominal_current_amperes", "gauge", "Channel nominal current in amperes.");
    for (const auto &channel : snapshot.channels)
        out.sample("orvo_channel_nominal_current_amperes", channelLabels(channel), number(channel.state.currentNominal));
    out.family("orvo_channel_status", "gauge", "Channel status bits, 1 when set.");
    for (const auto &channel : snapshot.channels) {
        // Each channel gets one sample per listed bit, 1 where its status word has that bit set.
        for (const BitName &bit : ChannelStatusBits)
            out.sample("orvo_channel_status", channelLabels(channel) + ",bit=\"" + bit.name + '"',
                       (channel.state.status & bit.bit) ? "1" : "0");
    }

    out.family("orvo_module_answering", "gauge", "1 when the module answers on the bus.");
    // Every module gets this sample, answering or not, so a silent module shows as 0 instead of
    // disappearing.
    for (const auto &module : snapshot.modules)
        out.sample("orvo_module_answering", moduleLabels(module), module.answering ? "1" : "0");
    out.family("orvo_module_status", "gauge", "Module status bits, 1 when set.");
    for (const auto &module : snapshot.modules) {
        // An unanswered or unread status word is left out, so it never shows as all bits 0.
        if (!module.answering || !module.wordsRead)
            continue;
        for (const BitName &bit : ModuleStatusBits)
            out.sample("orvo_module_status", moduleLabels(module) + ",bit=\"" + bit.name + '"',
                       (module.status & bit.bit) ? "1" : "0");
    }
    out.family("orvo_module_event_status", "gauge", "Module event status word.");
    for (const auto &module : snapshot.modules) {
        if (module.answering && module.wordsRead)
            out.sample("orvo_module_event_status", moduleLabels(module), QByteArray::number(module.eventStatus));
    }
    out.family("orvo_module_temperature_celsius", "gauge", "Module temperature in degrees Celsius.");
    for (const auto &module : snapshot.modules) {
        if (module.answering && module.wordsRead)
            out.sample("orvo_module_temperature_celsius", moduleLabels(module), number(module.temperature));
    }

    out.family("orvo_refresh_ticks_total", "counter", "Refresh passes over every module.");
    // Crate-wide counters carry only the site and crate labels.
    out.sample("orvo_refresh_ticks_total", QByteArray(), QByteArray::number(snapshot.refreshPasses));
    out.family("orvo_failed_reads_total", "counter", "Module register reads that failed in the refresh.");
    out.sample("orvo_failed_reads_total", QByteArray(), QByteArray::number(snapshot.failedReads));
    // A negative count leaves the whole family out, its HELP and TYPE lines included.
    if (snapshot.busCycles >= 0) {
        out.family("orvo_bus_cycles_total", "counter", "VME bus cycles made through the bridge.");
        out.sample("orvo_bus_cycles_total", QByteArray(), QByteArray::number(snapshot.busCycles));
    }
    out.family("orvo_mqtt_published_total", "counter", "Messages handed to the broker connection.");
    out.sample("orvo_mqtt_published_total", QByteArray(), QByteArray::number(snapshot.published));
    out.family("orvo_mqtt_dropped_total", "counter", "Messages dropped while the broker was away.");
    out.sample("orvo_mqtt_dropped_total", QByteArray(), QByteArray::number(snapshot.dropped));
    out.family("orvo_mqtt_queued_messages", "gauge", "Messages waiting for the broker.");
    out.sample("orvo_mqtt_queued_messages", QByteArray(), QByteArray::number(snapshot.queued));
    out.family("orvo_commands_total", "counter", "Commands taken from clients, by outcome.");
    // Both outcomes share one family and differ in the outcome label.
    out.sample("orvo_commands_total", ",outcome=\"done\"", QByteArray::number(snapshot.commandsTaken));
    out.sample("orvo_commands_total", ",outcome=\"refused\"", QByteArray::number(snapshot.commandsRefused));
    out.family("orvo_broker_connected", "gauge", "1 while the broker connection is up.");
    out.sample("orvo_broker_connected", QByteArray(), snapshot.brokerConnected ? "1" : "0");
    return out.text();
}
