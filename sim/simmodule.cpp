#include "simmodule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <cstring>

enum class SimModule::Reg : quint8 {
    Status, Control, EventStatus, EventMask, EventChannelStatus, EventChannelMask,
    EventGroupStatus, EventGroupMask, VoltageRampSpeed, CurrentRampSpeed, VoltageLimit, CurrentLimit,
    SupplyP5, SupplyP12, SupplyN12, Temperature, SerialNumber, FirmwareRelease, ChannelWord,
    InterlockStatus, InterlockControl, InterlockCount, InterlockLastTrigger, InterlockActualActive,
    InterlockEverTriggered, RestartTime, AdcSamples, DigitalFilter, VendorCode, DecoderRelease,
    NewBaseAddress, NewBaseAddressComplement, BaseAddressInUse, SpecialStatus, SpecialCommand,
    VoltageSetAll, CurrentSetAll, EmergencyAll, OnOffAll, FlexMember, FlexType,
    HardwareVoltageNominal, HardwareCurrentNominal,
    ChannelStatus, ChannelControl, ChannelEventStatus, ChannelEventMask, ChannelVoltageSet,
    ChannelCurrentSet, ChannelVoltageMeasure, ChannelCurrentMeasure, ChannelVoltageInterlockMax,
    ChannelCurrentInterlockMax, ChannelVoltageNominal, ChannelCurrentNominal,
    ChannelVoltageInterlockMin, ChannelCurrentInterlockMin
};

namespace {

using Reg = SimModule::Reg;
using Width = SimModule::Width;

struct RegisterEntry
{
    quint16 offset;
    Width width;
    Reg reg;
};

// Module registers of the 16-bit layout (device class 20), offsets from the base address.
const RegisterEntry moduleRegisters16[] = {
    { 0x000, Width::Bits16, Reg::Status },
    { 0x002, Width::Bits16, Reg::Control },
    { 0x004, Width::Bits16, Reg::EventStatus },
    { 0x006, Width::Bits16, Reg::EventMask },
    { 0x008, Width::Bits16, Reg::EventChannelStatus },
    { 0x00A, Width::Bits16, Reg::EventChannelMask },
    { 0x00C, Width::Bits32, Reg::EventGroupStatus },
    { 0x010, Width::Bits32, Reg::EventGroupMask },
    { 0x014, Width::Float, Reg::VoltageRampSpeed },
    { 0x018, Width::Float, Reg::CurrentRampSpeed },
    { 0x01C, Width::Float, Reg::VoltageLimit },
    { 0x020, Width::Float, Reg::CurrentLimit },
    { 0x024, Width::Float, Reg::SupplyP5 },
    { 0x028, Width::Float, Reg::SupplyP12 },
    { 0x02C, Width::Float, Reg::SupplyN12 },
    { 0x030, Width::Float, Reg::Temperature },
    { 0x034, Width::Bits32, Reg::SerialNumber },
    { 0x038, Width::Bits32, Reg::FirmwareRelease },
    { 0x03C, Width::Bits32, Reg::ChannelWord },
    { 0x040, Width::Bits16, Reg::InterlockStatus },
    { 0x042, Width::Bits16, Reg::InterlockControl },
    { 0x044, Width::Bits16, Reg::InterlockCount },
    { 0x046, Width::Bits16, Reg::InterlockLastTrigger },
    { 0x048, Width::Bits16, Reg::InterlockActualActive },
    { 0x04A, Width::Bits16, Reg::InterlockEverTriggered },
    { 0x050, Width::Bits16, Reg::RestartTime },
    { 0x058, Width::Bits16, Reg::AdcSamples },
    { 0x05A, Width::Bits16, Reg::DigitalFilter },
    { 0x05C, Width::Bits32, Reg::VendorCode },
    { 0x2A0, Width::Float, Reg::VoltageSetAll },
    { 0x2A4, Width::Float, Reg::CurrentSetAll },
    { 0x2B0, Width::Bits32, Reg::EmergencyAll },
    { 0x2B4, Width::Bits32, Reg::OnOffAll },
    { 0x3A0, Width::Bits16, Reg::NewBaseAddress },
    { 0x3A2, Width::Bits16, Reg::NewBaseAddressComplement },
    { 0x3A6, Width::Bits16, Reg::BaseAddressInUse },
    { 0x3B0, Width::Bits16, Reg::SpecialStatus },
    { 0x3B2, Width::Bits16, Reg::SpecialCommand },
};

// Module registers of the 32-bit layout (device class 29).
const RegisterEntry moduleRegisters32[] = {
    { 0x000, Width::Bits32, Reg::Status },
    { 0x004, Width::Bits32, Reg::EventStatus },
    { 0x008, Width::Bits32, Reg::EventMask },
    { 0x00C, Width::Bits32, Reg::Control },
    { 0x010, Width::Bits32, Reg::EventChannelStatus },
    { 0x014, Width::Bits32, Reg::EventChannelMask },
    { 0x018, Width::Bits32, Reg::EventGroupStatus },
    { 0x01C, Width::Bits32, Reg::EventGroupMask },
    { 0x020, Width::Float, Reg::VoltageRampSpeed },
    { 0x024, Width::Float, Reg::CurrentRampSpeed },
    { 0x028, Width::Float, Reg::VoltageLimit },
    { 0x02C, Width::Float, Reg::CurrentLimit },
    { 0x030, Width::Bits32, Reg::SerialNumber },
    { 0x034, Width::Bits32, Reg::FirmwareRelease },
    { 0x03C, Width::Bits32, Reg::ChannelWord },
    { 0x040, Width::Float, Reg::SupplyP5 },
    { 0x044, Width::Float, Reg::SupplyP12 },
    { 0x048, Width::Float, Reg::SupplyN12 },
    { 0x04C, Width::Float, Reg::Temperature },
    { 0x050, Width::Bits32, Reg::RestartTime },
    { 0x054, Width::Bits32, Reg::AdcSamples },
    { 0x058, Width::Bits32, Reg::DigitalFilter },
    { 0x05C, Width::Bits32, Reg::VendorCode },
    { 0x07C, Width::Bits32, Reg::DecoderRelease },
    { 0x0A0, Width::Bits16, Reg::NewBaseAddress },
    { 0x0A2, Width::Bits16, Reg::NewBaseAddressComplement },
    { 0x0A8, Width::Bits16, Reg::BaseAddressInUse },
    { 0x0AC, Width::Bits32, Reg::SpecialStatus },
    { 0x0B0, Width::Bits32, Reg::SpecialCommand },
    { 0x0D0, Width::Float, Reg::VoltageSetAll },
    { 0x0D4, Width::Float, Reg::CurrentSetAll },
    { 0x0E0, Width::Bits32, Reg::EmergencyAll },
    { 0x0E4, Width::Bits32, Reg::OnOffAll },
};

// Channel registers, offsets within a channel block.
const RegisterEntry channelRegisters16[] = {
    { 0x00, Width::Bits16, Reg::ChannelStatus },
    { 0x02, Width::Bits16, Reg::ChannelControl },
    { 0x04, Width::Bits16, Reg::ChannelEventStatus },
    { 0x06, Width::Bits16, Reg::ChannelEventMask },
    { 0x08, Width::Float, Reg::ChannelVoltageSet },
    { 0x0C, Width::Float, Reg::ChannelCurrentSet },
    { 0x10, Width::Float, Reg::ChannelVoltageMeasure },
    { 0x14, Width::Float, Reg::ChannelCurrentMeasure },
    { 0x18, Width::Float, Reg::ChannelVoltageInterlockMax },
    { 0x1C, Width::Float, Reg::ChannelCurrentInterlockMax },
    { 0x20, Width::Float, Reg::ChannelVoltageNominal },
    { 0x24, Width::Float, Reg::ChannelCurrentNominal },
    { 0x28, Width::Float, Reg::ChannelVoltageInterlockMin },
    { 0x2C, Width::Float, Reg::ChannelCurrentInterlockMin },
};

const RegisterEntry channelRegisters32[] = {
    { 0x00, Width::Bits32, Reg::ChannelStatus },
    { 0x04, Width::Bits32, Reg::ChannelEventStatus },
    { 0x08, Width::Bits32, Reg::ChannelEventMask },
    { 0x0C, Width::Bits32, Reg::ChannelControl },
    { 0x10, Width::Float, Reg::ChannelVoltageSet },
    { 0x14, Width::Float, Reg::ChannelCurrentSet },
    { 0x18, Width::Float, Reg::ChannelVoltageMeasure },
    { 0x1C, Width::Float, Reg::ChannelCurrentMeasure },
    { 0x20, Width::Float, Reg::ChannelVoltageInterlockMax },
    { 0x24, Width::Float, Reg::ChannelVoltageInterlockMin },
    { 0x28, Width::Float, Reg::ChannelCurrentInterlockMax },
    { 0x2C, Width::Float, Reg::ChannelCurrentInterlockMin },
    { 0x30, Width::Float, Reg::ChannelVoltageNominal },
    { 0x34, Width::Float, Reg::ChannelCurrentNominal },
};

// Layout of the blocks that repeat.
constexpr quint32 FirstChannel16 = 0x060;
constexpr quint32 ChannelStride16 = 0x30;
constexpr quint32 FlexGroups16 = 0x2C0;        // member at +0, type at +2, 4 bytes per group
constexpr quint32 HardwareNominals16 = 0x340;  // voltage at +0, current at +4, 8 bytes per channel
constexpr quint32 HexWindow16 = 0x240;         // special mode: record window at the first channel block
constexpr quint32 Window16 = 0x400;

constexpr quint32 FirstChannel32 = 0x100;
constexpr quint32 ChannelStride32 = 0x40;
constexpr quint32 FlexGroups32 = 0x700;        // member at +0, type at +4, 8 bytes per group
constexpr quint32 HexWindow32 = 0x600;
constexpr quint32 Window32 = 0x800;

constexpr int FlexGroupCount = 32;
constexpr quint32 VendorCodeOrvo = 0x6F72766F;  // "orvo"

// Module control bits.
constexpr quint32 ControlSpecialRequest = 0x0001;
constexpr quint32 ControlStopRequest = 0x0004;
constexpr quint32 ControlDoClear = 0x0040;
constexpr quint32 ControlAlwaysOne = 0x0800;
constexpr quint32 ControlSetAdjust = 0x1000;
constexpr quint32 ControlKillEnable = 0x4000;
constexpr quint32 ControlSaveSetValues = 0x8000;

// Module status bits.
constexpr quint32 StatusAdjusting = 0x0001;
constexpr quint32 StatusStop = 0x0004;
constexpr quint32 StatusSpecialMode = 0x0040;
constexpr quint32 StatusNoSumError = 0x0100;
constexpr quint32 StatusNoRamp = 0x0200;
constexpr quint32 StatusSafetyLoopGood = 0x0400;
constexpr quint32 StatusEventActive = 0x0800;
constexpr quint32 StatusModuleGood = 0x1000;
constexpr quint32 StatusSupplyGood = 0x2000;
constexpr quint32 StatusTemperatureGood = 0x4000;
constexpr quint32 StatusKillEnable = 0x8000;

// Channel control, status and event bits.
constexpr quint32 ChannelSetOn = 0x0008;
constexpr quint32 ChannelSetEmergency = 0x0020;
constexpr quint32 ChannelAsymmetricCurrentBounds = 0x0400;
constexpr quint32 ChannelAsymmetricVoltageBounds = 0x0800;

constexpr quint32 IsPositive = 0x0001;
constexpr quint32 IsInputError = 0x0004;
constexpr quint32 IsOn = 0x0008;
constexpr quint32 IsRamping = 0x0010;
constexpr quint32 IsEmergency = 0x0020;
constexpr quint32 IsConstantCurrent = 0x0040;
constexpr quint32 IsConstantVoltage = 0x0080;
constexpr quint32 IsCurrentBounds = 0x0400;
constexpr quint32 IsVoltageBounds = 0x0800;
constexpr quint32 IsExternalInhibit = 0x1000;
constexpr quint32 IsTrip = 0x2000;
constexpr quint32 IsCurrentLimit = 0x4000;
constexpr quint32 IsVoltageLimit = 0x8000;

constexpr quint32 EventTrip = 0x2000;
constexpr quint32 EventInputError = 0x0004;
// Events raised when a status bit comes on, and those raised when it goes off
// (on-to-off at bit 3, end of ramp at bit 4).
constexpr quint32 RisingEvents = 0xFCE4;
constexpr quint32 FallingEvents = 0x0018;
constexpr quint32 SumErrorBits = IsInputError | IsEmergency | IsCurrentBounds | IsVoltageBounds
        | IsExternalInhibit | IsTrip | IsCurrentLimit | IsVoltageLimit;

// Interlock output (16-bit layout): control and status bits.
constexpr quint32 InterlockEnable = 0x8000;
constexpr quint32 InterlockClearRegisters = 0x4000;
constexpr quint32 InterlockActive = 0x4000;
constexpr quint32 InterlockStandby = 0x2000;
constexpr quint32 InterlockSources = 0x03E0;    // current bounds, voltage limit, voltage bounds, current limit, CC/trip
constexpr quint32 InterlockTestLoops = 0x000F;

// Flex-group type word of a timeout group.
constexpr quint32 GroupKindMask = 0xC000;
constexpr quint32 GroupKindTimeout = 0xC000;

// Timing of the module's own procedures, seconds.
constexpr double StopDelay = 0.3;
constexpr double SaveDuration = 0.4;

// Special-mode status codes.
constexpr quint32 SpecialReady = 0x84;
constexpr quint32 SpecialWaitingForLine = 0x81;
constexpr quint32 SpecialChecksumError = 0x92;
constexpr quint32 SpecialCompareError = 0x96;

quint32 floatBits(float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float bitsFloat(quint32 bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

QString hex(quint32 value, int digits)
{
    return QStringLiteral("0x%1").arg(value, digits, 16, QLatin1Char('0'));
}

// A Motorola S-record: 'S', type, byte count, then count bytes whose sum with
// the count is 0xFF modulo 256 (the last byte is the checksum).
bool validRecord(const QByteArray &line)
{
    if (line.size() < 4 || line.at(0) != 'S')
        return false;
    bool ok = false;
    const int count = line.mid(2, 2).toInt(&ok, 16);
    if (!ok || count < 1 || line.size() != 4 + 2 * count)
        return false;
    unsigned sum = count;
    for (int i = 0; i < count; ++i) {
        const int byte = line.mid(4 + 2 * i, 2).toInt(&ok, 16);
        if (!ok)
            return false;
        sum += unsigned(byte);
    }
    return (sum & 0xFF) == 0xFF;
}

} // namespace

SimModule::SimModule(const ModuleDescription &description, const QString &stateFile)
    : m_description(description)
    , m_stateFile(stateFile)
    , m_random(description.serialNumber + 1)
{
    m_firstChannel = is32() ? FirstChannel32 : FirstChannel16;
    m_channelStride = is32() ? ChannelStride32 : ChannelStride16;
    m_hexWindowSize = is32() ? HexWindow32 : HexWindow16;
    for (const ChannelDescription &channel : m_description.channels) {
        m_loads.append(channel.load);
        m_inhibits.append(false);
        m_refusingControl.append(false);
    }
    buildMap();
    loadStorage();
}

int SimModule::windowSize() const
{
    return int(is32() ? Window32 : Window16);
}

void SimModule::mapRegister(quint32 offset, Width width, Reg reg, int index)
{
    const int slot = int(offset / 2);
    m_map[slot] = Slot { reg, qint8(index), false, width };
    if (width != Width::Bits16)
        m_map[slot + 1] = Slot { reg, qint8(index), true, width };
}

void SimModule::buildMap()
{
    // Unmapped words carry an index below -1 and read as 0.
    m_map = QVector<Slot>(windowSize() / 2, Slot { Reg::Status, qint8(-2), false, Width::Bits16 });
    if (is32()) {
        for (const RegisterEntry &entry : moduleRegisters32)
            mapRegister(entry.offset, entry.width, entry.reg);
        for (int n = 0; n < m_description.channelCount; ++n)
            for (const RegisterEntry &entry : channelRegisters32)
                mapRegister(FirstChannel32 + ChannelStride32 * n + entry.offset, entry.width, entry.reg, n);
        // The hardware-nominal reads of this layout land on the same words.
        for (int g = 0; g < FlexGroupCount; ++g) {
            mapRegister(FlexGroups32 + 8 * g, Width::Bits32, Reg::FlexMember, g);
            mapRegister(FlexGroups32 + 8 * g + 4, Width::Bits32, Reg::FlexType, g);
        }
    } else {
        for (const RegisterEntry &entry : moduleRegisters16)
            mapRegister(entry.offset, entry.width, entry.reg);
        for (int n = 0; n < m_description.channelCount; ++n) {
            for (const RegisterEntry &entry : channelRegisters16)
                mapRegister(FirstChannel16 + ChannelStride16 * n + entry.offset, entry.width, entry.reg, n);
            mapRegister(HardwareNominals16 + 8 * n, Width::Float, Reg::HardwareVoltageNominal, n);
            mapRegister(HardwareNominals16 + 8 * n + 4, Width::Float, Reg::HardwareCurrentNominal, n);
        }
        for (int g = 0; g < FlexGroupCount; ++g) {
            mapRegister(FlexGroups16 + 4 * g, Width::Bits16, Reg::FlexMember, g);
            mapRegister(FlexGroups16 + 4 * g + 2, Width::Bits16, Reg::FlexType, g);
        }
    }
}

const SimModule::Slot *SimModule::slotAt(quint32 offset) const
{
    const quint32 slot = offset / 2;
    if (slot >= quint32(m_map.size()) || m_map.at(int(slot)).index < -1)
        return nullptr;
    return &m_map.at(int(slot));
}

SimModule::Settings SimModule::factorySettings() const
{
    Settings settings;
    settings.voltageRampSpeed = float(m_description.voltageRampSpeed);
    settings.currentRampSpeed = float(m_description.currentRampSpeed);
    for (const ChannelDescription &channel : m_description.channels) {
        ChannelSettings set;
        set.voltageNominal = float(channel.voltageNominal);
        set.currentNominal = float(channel.currentNominal);
        set.currentSet = float(channel.currentNominal);
        settings.channels.append(set);
    }
    return settings;
}

void SimModule::powerOn(double now)
{
    m_powered = true;
    m_baseAddress = m_storedBaseAddress;
    m_settings = m_haveSaved ? m_saved : factorySettings();
    m_channels = QVector<Channel>(m_description.channelCount);
    for (int n = 0; n < m_channels.size(); ++n) {
        m_channels[n].set = m_settings.channels.at(n);
        m_channels[n].lastStatus = channelStatus(n);
    }
    m_eventStatus = 0;
    m_eventGroupStatus = 0;
    m_onOffAll = 0;
    m_emergencyAll = 0;
    m_voltageSetAll = 0;
    m_currentSetAll = 0;
    m_inStop = false;
    m_special = false;
    m_stopRequestedSince = -1;
    m_savingUntil = -1;
    m_newBaseAddress = m_baseAddress;
    m_newBaseAddressComplement = quint16(~m_baseAddress);
    m_baseAddressInUse = m_baseAddress;
    m_interlockCount = 0;
    m_interlockLastTrigger = 0;
    m_interlockActualActive = 0;
    m_interlockEverTriggered = 0;
    m_interlockActive = false;
    m_specialCommand = 0;
    m_specialStatus = 0;
    m_hexWindow = QByteArray(int(m_hexWindowSize), '\0');
    m_pass = Pass::None;
    m_newImage.clear();
    m_readLatchOffset = -1;
    m_writeLatchOffset = -1;
    m_lastAdvance = now;
}

void SimModule::powerOff()
{
    // A save still in progress is lost with the power.
    m_powered = false;
    m_savingUntil = -1;
}

// ---- non-volatile memory -------------------------------------------------

QJsonObject SimModule::settingsToJson(const Settings &settings) const
{
    QJsonObject object;
    object[QStringLiteral("control")] = double(settings.control);
    object[QStringLiteral("eventMask")] = double(settings.eventMask);
    object[QStringLiteral("eventChannelMask")] = double(settings.eventChannelMask);
    object[QStringLiteral("eventGroupMask")] = double(settings.eventGroupMask);
    object[QStringLiteral("restartTime")] = double(settings.restartTime);
    object[QStringLiteral("adcSamplesPerSecond")] = double(settings.adcSamplesPerSecond);
    object[QStringLiteral("digitalFilter")] = double(settings.digitalFilter);
    object[QStringLiteral("voltageRampSpeed")] = double(settings.voltageRampSpeed);
    object[QStringLiteral("currentRampSpeed")] = double(settings.currentRampSpeed);
    object[QStringLiteral("interlockControl")] = double(settings.interlockControl);
    QJsonArray groups;
    for (int g = 0; g < FlexGroupCount; ++g)
        groups.append(QJsonArray { double(settings.flexMember[g]), double(settings.flexType[g]) });
    object[QStringLiteral("flexGroups")] = groups;
    QJsonArray channels;
    for (const ChannelSettings &set : settings.channels) {
        channels.append(QJsonArray { double(set.voltageSet), double(set.currentSet), double(set.voltageNominal),
                                     double(set.currentNominal), double(set.voltageInterlockMax),
                                     double(set.voltageInterlockMin), double(set.currentInterlockMax),
                                     double(set.currentInterlockMin), double(set.control),
                                     double(set.eventMask) });
    }
    object[QStringLiteral("channels")] = channels;
    return object;
}

bool SimModule::settingsFromJson(const QJsonObject &object, Settings *settings) const
{
    Settings result = factorySettings();
    auto word = [&object](const char *key, quint32 fallback) {
        const QJsonValue value = object.value(QLatin1String(key));
        return value.isDouble() ? quint32(value.toDouble()) : fallback;
    };
    result.control = word("control", result.control);
    result.eventMask = word("eventMask", result.eventMask);
    result.eventChannelMask = word("eventChannelMask", result.eventChannelMask);
    result.eventGroupMask = word("eventGroupMask", result.eventGroupMask);
    result.restartTime = word("restartTime", result.restartTime);
    result.adcSamplesPerSecond = word("adcSamplesPerSecond", result.adcSamplesPerSecond);
    result.digitalFilter = word("digitalFilter", result.digitalFilter);
    result.interlockControl = word("interlockControl", result.interlockControl);
    result.voltageRampSpeed = float(object.value(QStringLiteral("voltageRampSpeed")).toDouble(result.voltageRampSpeed));
    result.currentRampSpeed = float(object.value(QStringLiteral("currentRampSpeed")).toDouble(result.currentRampSpeed));
    const QJsonArray groups = object.value(QStringLiteral("flexGroups")).toArray();
    for (int g = 0; g < FlexGroupCount && g < groups.size(); ++g) {
        const QJsonArray pair = groups.at(g).toArray();
        result.flexMember[g] = quint32(pair.at(0).toDouble());
        result.flexType[g] = quint32(pair.at(1).toDouble());
    }
    const QJsonArray channels = object.value(QStringLiteral("channels")).toArray();
    if (channels.size() != result.channels.size())
        return false;
    for (int n = 0; n < channels.size(); ++n) {
        const QJsonArray values = channels.at(n).toArray();
        if (values.size() != 10)
            return false;
        ChannelSettings &set = result.channels[n];
        set.voltageSet = float(values.at(0).toDouble());
        set.currentSet = float(values.at(1).toDouble());
        set.voltageNominal = float(values.at(2).toDouble());
        set.currentNominal = float(values.at(3).toDouble());
        set.voltageInterlockMax = float(values.at(4).toDouble());
        set.voltageInterlockMin = float(values.at(5).toDouble());
        set.currentInterlockMax = float(values.at(6).toDouble());
        set.currentInterlockMin = float(values.at(7).toDouble());
        set.control = quint32(values.at(8).toDouble());
        set.eventMask = quint32(values.at(9).toDouble());
    }
    *settings = result;
    return true;
}

void SimModule::loadStorage()
{
    m_storedBaseAddress = m_description.baseAddress;
    m_haveSaved = false;
    m_firmwareImage.clear();
    QFile file(m_stateFile);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_storageError = QStringLiteral("%1: %2").arg(m_stateFile, file.errorString());
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (!document.isObject()) {
        // A damaged memory reads as a blank one, as a fresh module would.
        m_storageError = QStringLiteral("%1: %2, ignored").arg(m_stateFile, error.errorString());
        return;
    }
    const QJsonObject object = document.object();
    const int base = object.value(QStringLiteral("baseAddress")).toInt(-1);
    if (base >= 0 && base <= 0xFFFF && base % windowSize() == 0)
        m_storedBaseAddress = quint16(base);
    if (object.contains(QStringLiteral("settings")))
        m_haveSaved = settingsFromJson(object.value(QStringLiteral("settings")).toObject(), &m_saved);
    for (const QJsonValue &line : object.value(QStringLiteral("firmware")).toArray())
        m_firmwareImage.append(line.toString());
}

void SimModule::saveStorage()
{
    QJsonObject object;
    object[QStringLiteral("serialNumber")] = double(m_description.serialNumber);
    object[QStringLiteral("baseAddress")] = int(m_storedBaseAddress);
    if (m_haveSaved)
        object[QStringLiteral("settings")] = settingsToJson(m_saved);
    object[QStringLiteral("firmware")] = QJsonArray::fromStringList(m_firmwareImage);

    QDir().mkpath(QFileInfo(m_stateFile).absolutePath());
    QSaveFile file(m_stateFile);
    if (!file.open(QIODevice::WriteOnly)) {
        m_storageError = QStringLiteral("%1: %2").arg(m_stateFile, file.errorString());
        return;
    }
    file.write(QJsonDocument(object).toJson());
    if (!file.commit()) {
        m_storageError = QStringLiteral("%1: %2").arg(m_stateFile, file.errorString());
        return;
    }
    m_storageError.clear();
}

// ---- bus cycles ----------------------------------------------------------

bool SimModule::read16(quint32 offset, quint16 *datum, double now)
{
    if (!m_powered || offset % 2 != 0 || offset >= quint32(windowSize()))
        return false;
    advance(now);
    if (m_special && offset >= m_firstChannel && offset < m_firstChannel + m_hexWindowSize) {
        const int at = int(offset - m_firstChannel);
        *datum = quint16((quint8(m_hexWindow.at(at)) << 8) | quint8(m_hexWindow.at(at + 1)));
        return true;
    }
    const Slot *slot = slotAt(offset);
    quint32 value = 0;
    if (!slot) {
        value = 0;
    } else if (slot->width == Width::Bits16) {
        value = readRegister(slot->reg, slot->index, now) & 0xFFFF;
    } else if (!slot->lowHalf) {
        // The first word latches the whole register, so a value read in two
        // cycles never mixes two measurements.
        m_readLatch = readRegister(slot->reg, slot->index, now);
        m_readLatchOffset = offset;
        *datum = quint16(m_readLatch >> 16);
        return true;
    } else {
        value = m_readLatchOffset == qint64(offset) - 2 ? m_readLatch : readRegister(slot->reg, slot->index, now);
        value &= 0xFFFF;
    }
    m_readLatchOffset = -1;
    *datum = quint16(value);
    return true;
}

bool SimModule::write16(quint32 offset, quint16 datum, double now)
{
    if (!m_powered || offset % 2 != 0 || offset >= quint32(windowSize()))
        return false;
    advance(now);
    m_readLatchOffset = -1;
    if (m_special && offset >= m_firstChannel && offset < m_firstChannel + m_hexWindowSize) {
        const int at = int(offset - m_firstChannel);
        m_hexWindow[at] = char(datum >> 8);
        m_hexWindow[at + 1] = char(datum & 0xFF);
        if (is32() && offset % 4 == 2)
            hexWindowWritten(quint32(at + 2));
        return true;
    }
    const Slot *slot = slotAt(offset);
    if (!slot)
        return true;
    if (slot->width == Width::Bits16) {
        writeRegister(slot->reg, slot->index, datum, now);
    } else if (!slot->lowHalf) {
        // The high word waits for the low word; the register changes once.
        m_writeLatchOffset = offset;
        m_writeLatchHigh = datum;
        return true;
    } else {
        quint32 high = m_writeLatchOffset == qint64(offset) - 2
                ? m_writeLatchHigh : readRegister(slot->reg, slot->index, now) >> 16;
        writeRegister(slot->reg, slot->index, (high << 16) | datum, now);
    }
    m_writeLatchOffset = -1;
    advance(now);
    return true;
}

quint32 SimModule::readRegister(Reg reg, int index, double now)
{
    Q_UNUSED(now);
    const quint32 mask = is32() ? 0xFFFFFFFFu : 0xFFFFu;
    switch (reg) {
    case Reg::Status:
        return moduleStatus();
    case Reg::Control:
        return (m_settings.control | ControlAlwaysOne | (m_savingUntil >= 0 ? ControlSaveSetValues : 0)) & mask;
    case Reg::EventStatus:
        return m_eventStatus;
    case Reg::EventMask:
        return m_settings.eventMask;
    case Reg::EventChannelStatus:
        return eventChannelStatus();
    case Reg::EventChannelMask:
        return m_settings.eventChannelMask;
    case Reg::EventGroupStatus:
        return m_eventGroupStatus;
    case Reg::EventGroupMask:
        return m_settings.eventGroupMask;
    case Reg::VoltageRampSpeed:
        return floatBits(m_settings.voltageRampSpeed);
    case Reg::CurrentRampSpeed:
        return floatBits(m_settings.currentRampSpeed);
    case Reg::VoltageLimit:
        return floatBits(float(m_description.voltageLimit));
    case Reg::CurrentLimit:
        return floatBits(float(m_description.currentLimit));
    case Reg::SupplyP5:
        return floatBits(5.02f + noise(0.01));
    case Reg::SupplyP12:
        return floatBits(12.05f + noise(0.02));
    case Reg::SupplyN12:
        return floatBits(-11.97f + noise(0.02));
    case Reg::Temperature:
        return floatBits(31.5f + noise(0.2));
    case Reg::SerialNumber:
        return m_description.serialNumber;
    case Reg::FirmwareRelease:
        return m_description.firmwareRelease;
    case Reg::ChannelWord:
        return (quint32(is32() ? m_description.channelCount : m_description.channelMask) << 16)
                | quint32(m_description.deviceClass);
    case Reg::InterlockStatus:
        return (m_settings.interlockControl & InterlockEnable)
                | (m_interlockActive ? InterlockActive : 0)
                | ((m_settings.interlockControl & InterlockEnable) && !m_interlockActive ? InterlockStandby : 0)
                | (m_settings.interlockControl & InterlockTestLoops);
    case Reg::InterlockControl:
        return m_settings.interlockControl;
    case Reg::InterlockCount:
        return m_interlockCount;
    case Reg::InterlockLastTrigger:
        return m_interlockLastTrigger;
    case Reg::InterlockActualActive:
        return m_interlockActualActive;
    case Reg::InterlockEverTriggered:
        return m_interlockEverTriggered;
    case Reg::RestartTime:
        return m_settings.restartTime;
    case Reg::AdcSamples:
        return m_settings.adcSamplesPerSecond;
    case Reg::DigitalFilter:
        return m_settings.digitalFilter;
    case Reg::VendorCode:
        return VendorCodeOrvo;
    case Reg::DecoderRelease:
        return m_description.decoderRelease;
    case Reg::NewBaseAddress:
        return m_newBaseAddress;
    case Reg::NewBaseAddressComplement:
        return m_newBaseAddressComplement;
    case Reg::BaseAddressInUse:
        return m_baseAddressInUse;
    case Reg::SpecialStatus:
        return m_specialStatus;
    case Reg::SpecialCommand:
        return m_specialCommand;
    case Reg::VoltageSetAll:
        return floatBits(m_voltageSetAll);
    case Reg::CurrentSetAll:
        return floatBits(m_currentSetAll);
    case Reg::EmergencyAll:
        return m_emergencyAll;
    case Reg::OnOffAll:
        return m_onOffAll;
    case Reg::FlexMember:
        return m_settings.flexMember[index];
    case Reg::FlexType:
        return m_settings.flexType[index];
    case Reg::HardwareVoltageNominal:
        return floatBits(float(m_description.channels.at(index).voltageNominal));
    case Reg::HardwareCurrentNominal:
        return floatBits(float(m_description.channels.at(index).currentNominal));
    default:
        break;
    }

    const Channel &channel = m_channels.at(index);
    switch (reg) {
    case Reg::ChannelStatus:
        return channelStatus(index);
    case Reg::ChannelControl:
        return channel.set.control;
    case Reg::ChannelEventStatus:
        return channel.events;
    case Reg::ChannelEventMask:
        return channel.set.eventMask;
    case Reg::ChannelVoltageSet:
        return floatBits(channel.set.voltageSet);
    case Reg::ChannelCurrentSet:
        return floatBits(channel.set.currentSet);
    case Reg::ChannelVoltageMeasure: {
        const double amplitude = channel.voltage > 0 ? 2e-5 * m_description.channels.at(index).voltageNominal : 0;
        return floatBits(float(std::max(0.0, channel.voltage + noise(amplitude))));
    }
    case Reg::ChannelCurrentMeasure: {
        const double amplitude = channel.voltage > 0 ? 1e-5 * m_description.channels.at(index).currentNominal : 0;
        return floatBits(float(std::max(0.0, channel.voltage / m_loads.at(index) + noise(amplitude))));
    }
    case Reg::ChannelVoltageInterlockMax:
        return floatBits(channel.set.voltageInterlockMax);
    case Reg::ChannelCurrentInterlockMax:
        return floatBits(channel.set.currentInterlockMax);
    case Reg::ChannelVoltageNominal:
        return floatBits(channel.set.voltageNominal);
    case Reg::ChannelCurrentNominal:
        return floatBits(channel.set.currentNominal);
    case Reg::ChannelVoltageInterlockMin:
        return floatBits(channel.set.voltageInterlockMin);
    case Reg::ChannelCurrentInterlockMin:
        return floatBits(channel.set.currentInterlockMin);
    default:
        return 0;
    }
}

void SimModule::writeRegister(Reg reg, int index, quint32 value, double now)
{
    const quint32 mask = is32() ? 0xFFFFFFFFu : 0xFFFFu;
    const float number = bitsFloat(value);
    switch (reg) {
    case Reg::Control: {
        if (value & ControlDoClear)
            clearAllEvents();
        if ((value & ControlSaveSetValues) && m_savingUntil < 0)
            m_savingUntil = now + SaveDuration;
        const bool stopWasRequested = m_settings.control & ControlStopRequest;
        m_settings.control = value & mask & ~(ControlDoClear | ControlSaveSetValues | ControlAlwaysOne);
        if (!(m_settings.control & ControlStopRequest)) {
            m_inStop = false;
            m_stopRequestedSince = -1;
        } else if (!stopWasRequested) {
            m_stopRequestedSince = anyChannelActive() ? -1 : now;
        }
        return;
    }
    case Reg::EventStatus:
        m_eventStatus &= ~value;
        return;
    case Reg::EventMask:
        m_settings.eventMask = value & mask;
        return;
    case Reg::EventChannelStatus:
        for (int n = 0; n < m_channels.size() && n < 32; ++n) {
            if (value & (1u << n)) {
                m_channels[n].events = 0;
                m_channels[n].tripped = false;
                m_channels[n].inputError = false;
                m_channels[n].lastStatus = channelStatus(n);
            }
        }
        return;
    case Reg::EventChannelMask:
        m_settings.eventChannelMask = value & mask;
        return;
    case Reg::EventGroupStatus:
        m_eventGroupStatus &= ~value;
        return;
    case Reg::EventGroupMask:
        m_settings.eventGroupMask = value;
        return;
    case Reg::VoltageRampSpeed:
        if (std::isfinite(number) && number >= 0)
            m_settings.voltageRampSpeed = number;
        return;
    case Reg::CurrentRampSpeed:
        if (std::isfinite(number) && number >= 0)
            m_settings.currentRampSpeed = number;
        return;
    case Reg::InterlockControl:
        if (value & InterlockClearRegisters) {
            m_interlockCount = 0;
            m_interlockLastTrigger = 0;
            m_interlockEverTriggered = 0;
        }
        m_settings.interlockControl = value & ~InterlockClearRegisters & 0xFFFF;
        return;
    case Reg::RestartTime:
        m_settings.restartTime = value & mask;
        return;
    case Reg::AdcSamples:
        m_settings.adcSamplesPerSecond = value & mask;
        return;
    case Reg::DigitalFilter:
        m_settings.digitalFilter = value & mask;
        return;
    case Reg::NewBaseAddress:
        m_newBaseAddress = quint16(value);
        return;
    case Reg::NewBaseAddressComplement:
        m_newBaseAddressComplement = quint16(value);
        // The EEPROM takes the address only when the complement matches and the
        // address fits the module's decoder; it is used from the next restart.
        if (quint16(~m_newBaseAddress) == m_newBaseAddressComplement && m_newBaseAddress % windowSize() == 0) {
            m_baseAddressInUse = m_newBaseAddress;
            m_storedBaseAddress = m_newBaseAddress;
            saveStorage();
        }
        return;
    case Reg::SpecialCommand:
        m_specialCommand = value & mask;
        if (m_special)
            specialCommand(m_specialCommand, now);
        return;
    case Reg::VoltageSetAll:
        m_voltageSetAll = number;
        for (int n = 0; n < m_channels.size(); ++n)
            writeSetValue(n, &m_channels[n].set.voltageSet, number, m_channels[n].set.voltageNominal);
        return;
    case Reg::CurrentSetAll:
        m_currentSetAll = number;
        for (int n = 0; n < m_channels.size(); ++n)
            writeSetValue(n, &m_channels[n].set.currentSet, number, m_channels[n].set.currentNominal);
        return;
    case Reg::EmergencyAll:
        m_emergencyAll = value;
        for (int n = 0; n < m_channels.size(); ++n) {
            const quint32 control = m_channels.at(n).set.control;
            writeChannelControl(n, value ? control | ChannelSetEmergency : control & ~ChannelSetEmergency, now);
        }
        return;
    case Reg::OnOffAll:
        m_onOffAll = value;
        for (int n = 0; n < m_channels.size(); ++n) {
            const quint32 control = m_channels.at(n).set.control;
            writeChannelControl(n, value ? control | ChannelSetOn : control & ~ChannelSetOn, now);
        }
        return;
    case Reg::FlexMember:
        m_settings.flexMember[index] = value & mask;
        return;
    case Reg::FlexType:
        m_settings.flexType[index] = value & mask;
        return;
    default:
        break;
    }

    if (index < 0)
        return;     // read-only module registers
    Channel &channel = m_channels[index];
    const float hardwareVoltage = float(m_description.channels.at(index).voltageNominal);
    const float hardwareCurrent = float(m_description.channels.at(index).currentNominal);
    switch (reg) {
    case Reg::ChannelControl:
        writeChannelControl(index, value, now);
        return;
    case Reg::ChannelEventStatus:
        channel.events &= ~value;
        if (value & EventTrip)
            channel.tripped = false;
        if (value & EventInputError)
            channel.inputError = false;
        channel.lastStatus = channelStatus(index);
        return;
    case Reg::ChannelEventMask:
        channel.set.eventMask = value & mask;
        return;
    case Reg::ChannelVoltageSet:
        writeSetValue(index, &channel.set.voltageSet, number, channel.set.voltageNominal);
        return;
    case Reg::ChannelCurrentSet:
        writeSetValue(index, &channel.set.currentSet, number, channel.set.currentNominal);
        return;
    case Reg::ChannelVoltageInterlockMax:
        writeSetValue(index, &channel.set.voltageInterlockMax, number, 1.01f * channel.set.voltageNominal);
        return;
    case Reg::ChannelVoltageInterlockMin:
        writeSetValue(index, &channel.set.voltageInterlockMin, number, channel.set.voltageNominal);
        return;
    case Reg::ChannelCurrentInterlockMax:
        writeSetValue(index, &channel.set.currentInterlockMax, number, 1.01f * channel.set.currentNominal);
        return;
    case Reg::ChannelCurrentInterlockMin:
        writeSetValue(index, &channel.set.currentInterlockMin, number, channel.set.currentNominal);
        return;
    case Reg::ChannelVoltageNominal:
        // Nominal values change only in Stop and only within the hardware's range.
        if (m_inStop && std::isfinite(number) && number > 0 && number <= hardwareVoltage) {
            channel.set.voltageNominal = number;
            channel.set.voltageSet = std::min(channel.set.voltageSet, number);
        }
        return;
    case Reg::ChannelCurrentNominal:
        if (m_inStop && std::isfinite(number) && number > 0 && number <= hardwareCurrent) {
            channel.set.currentNominal = number;
            channel.set.currentSet = std::min(channel.set.currentSet, number);
        }
        return;
    default:
        return;     // status and measurements are read-only
    }
}

void SimModule::writeSetValue(int channel, float *target, float value, float ceiling)
{
    // A value outside 0..ceiling is an input error; a value too high is cut to the ceiling.
    if (!std::isfinite(value) || value < 0) {
        m_channels[channel].inputError = true;
        return;
    }
    if (value > ceiling) {
        m_channels[channel].inputError = true;
        value = ceiling;
    }
    *target = value;
}

void SimModule::writeChannelControl(int index, quint32 value, double now)
{
    Q_UNUSED(now);
    if (m_refusingControl.at(index))
        return;
    Channel &channel = m_channels[index];
    value &= is32() ? 0xFFFFFFFFu : 0xFFFFu;
    const quint32 old = channel.set.control;
    if ((value & ChannelSetEmergency) && !(old & ChannelSetEmergency))
        switchOffAtOnce(index);
    // No channel goes on during an emergency off; a new on request clears a trip.
    if (value & ChannelSetEmergency)
        value &= ~ChannelSetOn;
    if ((value & ChannelSetOn) && !(old & ChannelSetOn))
        channel.tripped = false;
    channel.set.control = value;
}

// ---- physics -------------------------------------------------------------

float SimModule::noise(double amplitude)
{
    if (amplitude <= 0)
        return 0;
    std::uniform_real_distribution<double> spread(-amplitude, amplitude);
    return float(spread(m_random));
}

bool SimModule::anyChannelActive() const
{
    for (const Channel &channel : m_channels)
        if (channel.on || channel.ramping || channel.voltage > 0)
            return true;
    return false;
}

void SimModule::switchOffAtOnce(int index)
{
    Channel &channel = m_channels[index];
    channel.voltage = 0;
    channel.on = false;
    channel.ramping = false;
    channel.constantCurrent = false;
    channel.overCurrentSince = -1;
    channel.set.control &= ~ChannelSetOn;
}

int SimModule::delayedTripGroup(int channel) const
{
    for (int g = 0; g < FlexGroupCount; ++g) {
        if ((m_settings.flexType[g] & GroupKindMask) == GroupKindTimeout
                && (m_settings.flexMember[g] & (1u << channel)))
            return g;
    }
    return -1;
}

void SimModule::fireDelayedTrip(int index, int group, double now)
{
    Q_UNUSED(now);
    const int action = int((m_settings.flexType[group] >> 12) & 3);
    Channel &channel = m_channels[index];
    switch (action) {
    case 1:     // ramp the channel down
        channel.set.control &= ~ChannelSetOn;
        channel.overCurrentSince = -1;
        break;
    case 2:     // switch the channel off
        switchOffAtOnce(index);
        break;
    case 3:     // switch the whole module off
        for (int n = 0; n < m_channels.size(); ++n)
            switchOffAtOnce(n);
        break;
    default:
        return;
    }
    channel.tripped = true;
    m_eventGroupStatus |= 1u << group;
}

void SimModule::advanceChannel(int index, double from, double to)
{
    Channel &channel = m_channels[index];
    const ChannelDescription &hardware = m_description.channels.at(index);
    const bool wantOn = (channel.set.control & ChannelSetOn) && !(channel.set.control & ChannelSetEmergency)
            && !m_inhibits.at(index) && !m_inStop;
    if (!wantOn && m_inhibits.at(index) && channel.on)
        switchOffAtOnce(index);
    channel.on = wantOn;

    const double voltageLimit = m_description.voltageLimit / 100 * hardware.voltageNominal;
    const double currentLimit = m_description.currentLimit / 100 * hardware.currentNominal;
    double target = channel.on ? std::min(double(channel.set.voltageSet), voltageLimit) : 0;
    const double currentAvailable = std::min(double(channel.set.currentSet), currentLimit);
    const double constantCurrentVoltage = currentAvailable * m_loads.at(index);
    const bool overCurrent = channel.on && target > constantCurrentVoltage;
    if (overCurrent)
        target = constantCurrentVoltage;

    const double rate = std::max(1e-9, double(m_settings.voltageRampSpeed) / 100 * channel.set.voltageNominal);
    const double distance = target - channel.voltage;
    const double step = rate * std::max(0.0, to - from);
    double reachedAt = -1;
    if (std::fabs(distance) <= step) {
        reachedAt = from + std::fabs(distance) / rate;
        channel.voltage = target;
    } else {
        channel.voltage += distance > 0 ? step : -step;
    }
    channel.ramping = channel.voltage != target;
    channel.constantCurrent = overCurrent && !channel.ramping;

    if (!channel.constantCurrent) {
        channel.overCurrentSince = -1;
        return;
    }
    if (channel.overCurrentSince < 0)
        channel.overCurrentSince = reachedAt >= 0 ? reachedAt : from;
    const int group = delayedTripGroup(index);
    if (group >= 0) {
        const double delay = double(m_settings.flexType[group] & 0xFFF) / 1000;
        if (to - channel.overCurrentSince >= delay)
            fireDelayedTrip(index, group, to);
    } else if (killEnabled()) {
        switchOffAtOnce(index);
        channel.tripped = true;
    }
}

void SimModule::advance(double now)
{
    if (!m_powered)
        return;
    const double from = std::min(m_lastAdvance, now);

    if (m_savingUntil >= 0 && now >= m_savingUntil) {
        m_savingUntil = -1;
        m_saved = m_settings;
        m_saved.control &= ~(ControlSpecialRequest | ControlStopRequest);
        for (int n = 0; n < m_channels.size(); ++n) {
            m_saved.channels[n] = m_channels.at(n).set;
            m_saved.channels[n].control &= ~(ChannelSetOn | ChannelSetEmergency);
        }
        m_haveSaved = true;
        saveStorage();
    }

    if (m_settings.control & ControlStopRequest) {
        if (anyChannelActive()) {
            m_inStop = false;
            m_stopRequestedSince = -1;
        } else if (!m_inStop) {
            if (m_stopRequestedSince < 0)
                m_stopRequestedSince = from;
            if (now - m_stopRequestedSince >= StopDelay)
                m_inStop = true;
        }
    }
    const bool special = m_inStop && (m_settings.control & ControlSpecialRequest);
    if (special && !m_special) {
        m_specialStatus = SpecialReady;
        m_pass = Pass::None;
        m_hexWindow.fill('\0');
    }
    m_special = special;

    for (int n = 0; n < m_channels.size(); ++n) {
        advanceChannel(n, from, now);
        noteEvents(n);
    }
    if (!is32())
        updateInterlock();
    m_lastAdvance = now;
}

quint32 SimModule::channelStatus(int index) const
{
    const Channel &channel = m_channels.at(index);
    const ChannelDescription &hardware = m_description.channels.at(index);
    quint32 status = m_description.positive ? IsPositive : 0;
    if (channel.inputError)
        status |= IsInputError;
    if (channel.on)
        status |= IsOn;
    if (channel.ramping)
        status |= IsRamping;
    if (channel.set.control & ChannelSetEmergency)
        status |= IsEmergency;
    if (channel.on && channel.constantCurrent)
        status |= IsConstantCurrent;
    if (channel.on && !channel.ramping && !channel.constantCurrent)
        status |= IsConstantVoltage;
    if (channel.on && !channel.ramping) {
        // Symmetric bounds lie around the set value; asymmetric ones are an upper and a lower interlock level.
        const double voltage = channel.voltage;
        const double current = voltage / m_loads.at(index);
        const ChannelSettings &set = channel.set;
        bool voltageOut = false;
        if (set.control & ChannelAsymmetricVoltageBounds)
            voltageOut = (set.voltageInterlockMax > 0 && voltage > set.voltageInterlockMax)
                    || (set.voltageInterlockMin > 0 && voltage < set.voltageInterlockMin);
        else
            voltageOut = set.voltageInterlockMax > 0 && std::fabs(voltage - set.voltageSet) > set.voltageInterlockMax;
        bool currentOut = false;
        if (set.control & ChannelAsymmetricCurrentBounds)
            currentOut = (set.currentInterlockMax > 0 && current > set.currentInterlockMax)
                    || (set.currentInterlockMin > 0 && current < set.currentInterlockMin);
        else
            currentOut = set.currentInterlockMax > 0 && std::fabs(current - set.currentSet) > set.currentInterlockMax;
        if (voltageOut)
            status |= IsVoltageBounds;
        if (currentOut)
            status |= IsCurrentBounds;
    }
    if (m_inhibits.at(index))
        status |= IsExternalInhibit;
    if (channel.tripped)
        status |= IsTrip;
    if (channel.set.currentSet > m_description.currentLimit / 100 * hardware.currentNominal * (1 + 1e-6))
        status |= IsCurrentLimit;
    if (channel.set.voltageSet > m_description.voltageLimit / 100 * hardware.voltageNominal * (1 + 1e-6))
        status |= IsVoltageLimit;
    return status;
}

void SimModule::noteEvents(int index)
{
    Channel &channel = m_channels[index];
    const quint32 status = channelStatus(index);
    channel.events |= (status & ~channel.lastStatus & RisingEvents) | (~status & channel.lastStatus & FallingEvents);
    channel.lastStatus = status;
}

quint32 SimModule::eventChannelStatus() const
{
    quint32 status = 0;
    for (int n = 0; n < m_channels.size() && n < 32; ++n)
        if (m_channels.at(n).events & m_channels.at(n).set.eventMask)
            status |= 1u << n;
    return status;
}

quint32 SimModule::moduleStatus() const
{
    quint32 status = StatusSafetyLoopGood | StatusSupplyGood | StatusTemperatureGood;
    if (m_settings.control & ControlSetAdjust)
        status |= StatusAdjusting;
    if (m_inStop)
        status |= StatusStop;
    if (m_special)
        status |= StatusSpecialMode;
    bool sumError = false;
    bool ramping = false;
    for (int n = 0; n < m_channels.size(); ++n) {
        sumError = sumError || (channelStatus(n) & SumErrorBits);
        ramping = ramping || m_channels.at(n).ramping;
    }
    if (!sumError)
        status |= StatusNoSumError | StatusModuleGood;
    if (!ramping)
        status |= StatusNoRamp;
    if ((m_eventStatus & m_settings.eventMask) || (eventChannelStatus() & m_settings.eventChannelMask)
            || (m_eventGroupStatus & m_settings.eventGroupMask))
        status |= StatusEventActive;
    if (killEnabled())
        status |= StatusKillEnable;
    return status & (is32() ? 0xFFFFFFFFu : 0xFFFFu);
}

void SimModule::clearAllEvents()
{
    m_eventStatus = 0;
    m_eventGroupStatus = 0;
    for (int n = 0; n < m_channels.size(); ++n) {
        m_channels[n].events = 0;
        m_channels[n].tripped = false;
        m_channels[n].inputError = false;
        m_channels[n].lastStatus = channelStatus(n);
    }
}

void SimModule::updateInterlock()
{
    const quint32 control = m_settings.interlockControl;
    quint32 actual = 0;
    quint32 kinds = 0;
    for (int n = 0; n < m_channels.size() && n < 16; ++n) {
        const quint32 status = channelStatus(n);
        quint32 hit = 0;
        if ((control & 0x0200) && (status & IsCurrentBounds))
            hit |= 0x0200;
        if ((control & 0x0100) && (status & IsVoltageLimit))
            hit |= 0x0100;
        if ((control & 0x0080) && (status & IsVoltageBounds))
            hit |= 0x0080;
        if ((control & 0x0040) && (status & IsCurrentLimit))
            hit |= 0x0040;
        if ((control & 0x0020) && (status & (IsConstantCurrent | IsTrip)))
            hit |= 0x0020;
        if (hit) {
            if (!actual)
                kinds = hit | quint32(n);
            actual |= 1u << n;
        }
    }
    const bool active = (control & InterlockEnable) && (control & InterlockSources) && actual;
    if (active && !m_interlockActive) {
        ++m_interlockCount;
        m_interlockLastTrigger = kinds;
    }
    m_interlockActive = active;
    m_interlockActualActive = actual;
    m_interlockEverTriggered |= actual;
}

// ---- special mode ----------------------------------------------------------

void SimModule::specialCommand(quint32 command, double now)
{
    switch (command) {
    case 1:     // receive a record line
        m_specialStatus = m_pass == Pass::None ? SpecialReady : SpecialWaitingForLine;
        m_hexWindow.fill('\0');
        break;
    case 2:     // record line complete (16-bit layout)
        processHexLine();
        break;
    case 3:     // start a write run
        m_pass = Pass::Write;
        m_newImage.clear();
        m_specialStatus = SpecialReady;
        break;
    case 4:     // compare with the flash
        m_pass = Pass::Compare;
        m_compareIndex = 0;
        m_compareWithNew = false;
        m_specialStatus = SpecialReady;
        break;
    case 5:     // compare with what was just written
        m_pass = Pass::Compare;
        m_compareIndex = 0;
        m_compareWithNew = true;
        m_specialStatus = SpecialReady;
        break;
    case 6:     // post flash: the new image becomes the firmware
        if (!m_newImage.isEmpty()) {
            m_firmwareImage = m_newImage;
            m_newImage.clear();
            saveStorage();
        }
        m_pass = Pass::None;
        m_specialStatus = SpecialReady;
        break;
    case 9:     // restart: a new base address takes effect
        powerOn(now);
        break;
    default:    // end special, sync, standby, live insertion, FPGA update, preparation
        m_pass = Pass::None;
        m_specialStatus = SpecialReady;
        break;
    }
}

void SimModule::hexWindowWritten(quint32 end)
{
    // The 32-bit layout has no "line complete" command: the record's own
    // length tells when its last word has arrived.
    if (m_pass == Pass::None || m_hexWindow.at(0) != 'S' || end < 4)
        return;
    bool ok = false;
    const int count = m_hexWindow.mid(2, 2).toInt(&ok, 16);
    const quint32 length = ok ? quint32(4 + 2 * count) : 4;
    if (end >= ((length + 3) / 4) * 4)
        processHexLine();
}

void SimModule::processHexLine()
{
    QByteArray line = m_hexWindow;
    bool ok = false;
    const int count = line.mid(2, 2).toInt(&ok, 16);
    if (ok && 4 + 2 * count <= line.size())
        line.truncate(4 + 2 * count);
    else
        line.truncate(line.indexOf('\0') < 0 ? line.size() : line.indexOf('\0'));
    m_hexWindow.fill('\0');
    if (m_pass == Pass::None) {
        m_specialStatus = SpecialReady;
        return;
    }
    if (!validRecord(line)) {
        m_specialStatus = SpecialChecksumError;
        return;
    }
    const QString record = QString::fromLatin1(line);
    if (m_pass == Pass::Write) {
        m_newImage.append(record);
        m_specialStatus = SpecialReady;
        return;
    }
    const QStringList &reference = m_compareWithNew ? m_newImage : m_firmwareImage;
    if (m_compareIndex >= reference.size() || reference.at(m_compareIndex) != record) {
        m_specialStatus = SpecialCompareError;
        return;
    }
    ++m_compareIndex;
    m_specialStatus = SpecialReady;
}

// ---- faults from the control tool -----------------------------------------

bool SimModule::tripChannel(int index, double now, QString *why)
{
    if (index < 0 || index >= m_channels.size()) {
        *why = QStringLiteral("channel %1 does not exist (the module has %2)").arg(index).arg(m_channels.size());
        return false;
    }
    advance(now);
    switchOffAtOnce(index);
    m_channels[index].tripped = true;
    advance(now);
    return true;
}

bool SimModule::setInhibit(int index, bool on, double now, QString *why)
{
    if (index < 0 || index >= m_inhibits.size()) {
        *why = QStringLiteral("channel %1 does not exist (the module has %2)").arg(index).arg(m_inhibits.size());
        return false;
    }
    advance(now);
    m_inhibits[index] = on;
    if (on && m_powered) {
        switchOffAtOnce(index);
        advance(now);
    }
    return true;
}

bool SimModule::setLoad(int index, double ohms, double now, QString *why)
{
    if (index < 0 || index >= m_loads.size()) {
        *why = QStringLiteral("channel %1 does not exist (the module has %2)").arg(index).arg(m_loads.size());
        return false;
    }
    advance(now);
    m_loads[index] = ohms;
    advance(now);
    return true;
}

bool SimModule::setRefuseControl(int index, bool on, QString *why)
{
    if (index < 0 || index >= m_refusingControl.size()) {
        *why = QStringLiteral("channel %1 does not exist (the module has %2)").arg(index).arg(m_refusingControl.size());
        return false;
    }
    m_refusingControl[index] = on;
    return true;
}

QString SimModule::dump(double now)
{
    advance(now);
    const ModuleDescription &d = m_description;
    QString text;
    const quint32 release = d.firmwareRelease;
    text += QStringLiteral("module at %1: device class %2 (%3 layout), %4 channels, serial number %5, "
                           "firmware %6.%7.%8.%9\n")
            .arg(hex(m_baseAddress, 4)).arg(d.deviceClass).arg(is32() ? "32-bit" : "16-bit")
            .arg(d.channelCount).arg(d.serialNumber)
            .arg(release >> 24).arg((release >> 16) & 0xFF).arg((release >> 8) & 0xFF).arg(release & 0xFF);
    if (!m_powered) {
        text += QStringLiteral("  not answering (no power or pulled)\n");
        return text;
    }
    text += QStringLiteral("  in Stop: %1, special mode: %2, saving set values: %3, saved values: %4\n")
            .arg(m_inStop ? "yes" : "no", m_special ? "yes" : "no", m_savingUntil >= 0 ? "yes" : "no",
                 m_haveSaved ? "yes" : "no");
    text += QStringLiteral("  status %1  control %2  event status %3  event mask %4\n")
            .arg(hex(moduleStatus(), 4), hex(readRegister(Reg::Control, -1, now), 4), hex(m_eventStatus, 4),
                 hex(m_settings.eventMask, 4));
    text += QStringLiteral("  event channel status %1 mask %2  event group status %3 mask %4\n")
            .arg(hex(eventChannelStatus(), 8), hex(m_settings.eventChannelMask, 8), hex(m_eventGroupStatus, 8),
                 hex(m_settings.eventGroupMask, 8));
    text += QStringLiteral("  ramp speed V %1 %/s, I %2 %/s  restart time %3 ms  ADC %4/s  filter %5\n")
            .arg(double(m_settings.voltageRampSpeed)).arg(double(m_settings.currentRampSpeed))
            .arg(m_settings.restartTime).arg(m_settings.adcSamplesPerSecond).arg(m_settings.digitalFilter);
    text += QStringLiteral("  new base address %1 (complement %2), in use %3, special command %4 status %5\n")
            .arg(hex(m_newBaseAddress, 4), hex(m_newBaseAddressComplement, 4), hex(m_baseAddressInUse, 4),
                 hex(m_specialCommand, 4), hex(m_specialStatus, 2));
    if (!is32()) {
        text += QStringLiteral("  interlock out control %1 count %2 last trigger %3 active %4 ever %5\n")
                .arg(hex(m_settings.interlockControl, 4)).arg(m_interlockCount)
                .arg(hex(m_interlockLastTrigger, 4), hex(m_interlockActualActive, 4),
                     hex(m_interlockEverTriggered, 4));
    }
    for (int g = 0; g < FlexGroupCount; ++g) {
        if (m_settings.flexMember[g] || m_settings.flexType[g])
            text += QStringLiteral("  flex group %1: member %2 type %3\n")
                    .arg(g).arg(hex(m_settings.flexMember[g], 8), hex(m_settings.flexType[g], 8));
    }
    text += QStringLiteral("  ch control status events    Vset/V     Vout/V   Iset/A       Iout/A       "
                           "Vnom/V   Inom/A     load/ohm   state\n");
    for (int n = 0; n < m_channels.size(); ++n) {
        const Channel &c = m_channels.at(n);
        QStringList state;
        if (c.on)
            state << QStringLiteral("on");
        if (c.ramping)
            state << QStringLiteral("ramping");
        if (c.constantCurrent)
            state << QStringLiteral("CC");
        if (c.tripped)
            state << QStringLiteral("tripped");
        if (c.set.control & ChannelSetEmergency)
            state << QStringLiteral("emergency-off");
        if (m_inhibits.at(n))
            state << QStringLiteral("inhibit");
        if (m_refusingControl.at(n))
            state << QStringLiteral("refusing-control");
        text += QStringLiteral("  %1 %2  %3 %4 %5 %6 %7 %8 %9 %10 %11 %12\n")
                .arg(n, 2).arg(hex(c.set.control, 4), hex(channelStatus(n), 4), hex(c.events, 4))
                .arg(double(c.set.voltageSet), 9, 'f', 2).arg(c.voltage, 9, 'f', 2)
                .arg(double(c.set.currentSet), 11, 'e', 4).arg(c.voltage / m_loads.at(n), 11, 'e', 4)
                .arg(double(c.set.voltageNominal), 8, 'f', 1).arg(double(c.set.currentNominal), 10, 'e', 3)
                .arg(m_loads.at(n), 10, 'e', 3)
                .arg(state.isEmpty() ? QStringLiteral("off") : state.join(QLatin1Char(',')));
    }
    if (!m_storageError.isEmpty())
        text += QStringLiteral("  non-volatile memory: %1\n").arg(m_storageError);
    return text;
}
