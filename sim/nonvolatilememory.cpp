#include "nonvolatilememory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

NonVolatileMemory::NonVolatileMemory(const QString &file, quint32 serialNumber)
    : m_file(file)
    , m_serialNumber(serialNumber)
{
}

void NonVolatileMemory::setSettings(const ModuleSettings &settings)
{
    m_settings = settings;
    m_hasSettings = true;
}

QJsonObject NonVolatileMemory::settingsToJson(const ModuleSettings &settings)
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
    for (int g = 0; g < ModuleSettings::FlexGroupCount; ++g)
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

bool NonVolatileMemory::settingsFromJson(const QJsonObject &object, const ModuleSettings &factory,
                                         ModuleSettings *settings)
{
    ModuleSettings result = factory;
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
    for (int g = 0; g < ModuleSettings::FlexGroupCount && g < groups.size(); ++g) {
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

void NonVolatileMemory::load(quint16 factoryBaseAddress, quint32 windowSize, const ModuleSettings &factory)
{
    m_baseAddress = factoryBaseAddress;
    m_hasSettings = false;
    m_firmware.clear();
    QFile file(m_file);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("%1: %2").arg(m_file, file.errorString());
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (!document.isObject()) {
        // A damaged memory reads as a blank one, as a fresh module would.
        m_error = QStringLiteral("%1: %2, ignored").arg(m_file, error.errorString());
        return;
    }
    const QJsonObject object = document.object();
    const int base = object.value(QStringLiteral("baseAddress")).toInt(-1);
    if (base >= 0 && base <= 0xFFFF && quint32(base) % windowSize == 0)
        m_baseAddress = quint16(base);
    if (object.contains(QStringLiteral("settings")))
        m_hasSettings = settingsFromJson(object.value(QStringLiteral("settings")).toObject(), factory, &m_settings);
    for (const QJsonValue &line : object.value(QStringLiteral("firmware")).toArray())
        m_firmware.append(line.toString());
}

bool NonVolatileMemory::save()
{
    QJsonObject object;
    object[QStringLiteral("serialNumber")] = double(m_serialNumber);
    object[QStringLiteral("baseAddress")] = int(m_baseAddress);
    if (m_hasSettings)
        object[QStringLiteral("settings")] = settingsToJson(m_settings);
    object[QStringLiteral("firmware")] = QJsonArray::fromStringList(m_firmware);

    QDir().mkpath(QFileInfo(m_file).absolutePath());
    QSaveFile file(m_file);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("%1: %2").arg(m_file, file.errorString());
        return false;
    }
    file.write(QJsonDocument(object).toJson());
    if (!file.commit()) {
        m_error = QStringLiteral("%1: %2").arg(m_file, file.errorString());
        return false;
    }
    m_error.clear();
    return true;
}
