#ifndef RESOLUTION_H
#define RESOLUTION_H

#include <QObject>
#include <QString>

#include <functional>

class BaseModule;
class QSettings;

// The display units and precisions of one module, kept in their own settings
// store ("Orvotronik" / "resolution", INI, user scope). A key is looked up in
// the module's serial-number group, then its firmware-name group, then
// "default"; the first non-empty value wins (for a number, the first that is
// a number), else the built-in default.
//
// Values given to the setters override the lookup until the object goes away;
// save() writes all five current values into the group of one level.
class Resolution : public QObject
{
    Q_OBJECT

public:
    // Scope of a saved set of values, most specific last.
    enum Level {
        AllModules = 0,                 // group "default"
        ModulesWithFirmwareName = 1,    // group named by the firmware name
        ModuleWithSerialNumber = 2      // group named by the serial number
    };
    Q_ENUM(Level)

    explicit Resolution(QObject *parent = nullptr);

    static const char *const organizationName;
    static const char *const applicationName;

    void setSerialNumber(int serialNumber);
    int serialNumber() const;
    bool hasSerialNumber() const;
    void setFirmwareName(const QString &firmwareName);
    QString firmwareName() const;

    void setUseControllerUnits(bool useControllerUnits);
    void setVoltageUnit(const QString &unit);
    void setVoltagePrecision(int precision);
    void setCurrentUnit(const QString &unit);
    void setCurrentPrecision(int precision);

    bool useControllerUnits() const;
    QString voltageUnit() const;
    int voltagePrecision() const;
    // "uA" as stored; modules accept it as well as the micro sign.
    QString currentUnit() const;
    int currentPrecision() const;

    // The raw lookup of one key along the chain; empty when no group holds it.
    QString lookup(const QString &key) const;
    // The group name of a level; empty when the identity it needs is not known.
    QString groupName(int level) const;
    // Writes all five keys into the group of the level (2, 1 or 0). False for an
    // unknown level, a level whose identity is not set, or a settings error.
    bool save(int level) const;

    // Gives the module the values stored for it along its chain (serial
    // number, firmware name, "default"); a key no group holds leaves the
    // module's own value. Reads the module's identity: call it where the
    // module may be called.
    static void applyStored(BaseModule &module);

private:
    QString lookup(const QString &key, const std::function<bool(const QString &)> &usable) const;
    QString value(const char *key, const QString &pending, const char *fallback) const;
    int intValue(const char *key, const QString &pending, const char *fallback) const;

    int m_serialNumber = 0;
    bool m_hasSerialNumber = false;
    QString m_firmwareName;
    // Values set on this object; empty means "look it up".
    QString m_useControllerUnits;
    QString m_voltageUnit;
    QString m_voltagePrecision;
    QString m_currentUnit;
    QString m_currentPrecision;
};

#endif // RESOLUTION_H
