#ifndef ORVO_SIM_NONVOLATILEMEMORY_H
#define ORVO_SIM_NONVOLATILEMEMORY_H

#include "modulesettings.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

// A module's non-volatile memory: the saved set values, the programmed base
// address and the firmware image, kept in one file of the state folder so
// that a simulated power cycle behaves like a real one.
class NonVolatileMemory
{
public:
    NonVolatileMemory(const QString &file, quint32 serialNumber);

    // Reads the file. A missing file is a blank memory: the factory base
    // address, no saved settings, no firmware records.
    void load(quint16 factoryBaseAddress, quint32 windowSize, const ModuleSettings &factory);
    // Writes the whole memory; false (and error()) when it could not.
    bool save();

    QString file() const { return m_file; }
    // Last error (empty when fine).
    QString error() const { return m_error; }

    quint16 baseAddress() const { return m_baseAddress; }
    void setBaseAddress(quint16 address) { m_baseAddress = address; }
    bool hasSettings() const { return m_hasSettings; }
    const ModuleSettings &settings() const { return m_settings; }
    void setSettings(const ModuleSettings &settings);
    const QStringList &firmware() const { return m_firmware; }
    void setFirmware(const QStringList &records) { m_firmware = records; }

private:
    static QJsonObject settingsToJson(const ModuleSettings &settings);
    static bool settingsFromJson(const QJsonObject &object, const ModuleSettings &factory, ModuleSettings *settings);

    QString m_file;
    quint32 m_serialNumber;
    QString m_error;
    quint16 m_baseAddress = 0;
    bool m_hasSettings = false;
    ModuleSettings m_settings;
    QStringList m_firmware;
};

#endif // ORVO_SIM_NONVOLATILEMEMORY_H
