/*
 * Resolves a module's display settings, namely the unit choice, the voltage and current units and
 * their precisions, from three sources in turn: values set on the object, then a user-scope INI
 * store, then built-in defaults. The store is searched group by group, from the module's serial
 * number through its firmware name to a shared default group, and groups without a name are
 * skipped. save() writes the fully resolved values into one group. applyStored() copies to a
 * module only the settings the store actually holds.
 */
#include "resolution.h"

#include "basemodule.h"

#include <QSettings>

namespace {

const char KeyUseControllerUnits[] = "useControllerUnits";
const char KeyVoltageUnit[] = "voltageUnit";
const char KeyVoltagePrecision[] = "voltagePrecision";
const char KeyCurrentUnit[] = "currentUnit";
const char KeyCurrentPrecision[] = "currentPrecision";

// The defaults are texts, so they go through the same number parsing as stored values.
const char DefaultUseControllerUnits[] = "1";
const char DefaultVoltageUnit[] = "V";
const char DefaultVoltagePrecision[] = "2";
const char DefaultCurrentUnit[] = "mA";
const char DefaultCurrentPrecision[] = "2";

const char DefaultGroup[] = "default";

// Accepts every text; lookup already skips empty ones.
bool anyText(const QString &)
{
    return true;
}

bool isNumber(const QString &text)
{
    bool ok = false;
    text.toInt(&ok);
    return ok;
}

// The store keeps the micro sign out of the file.
QString storedCurrentUnit(const QString &unit)
{
    // Applied both when a unit is set and when one is read, so a micro sign already in the store
    // also comes back as "uA".
    if (unit == QString(QChar(0x00B5)) + QLatin1Char('A'))
        return QStringLiteral("uA");
    return unit;
}

} // namespace

// Together with applicationName, this picks the user-scope INI file that lookup() and save() open.
const char *const Resolution::organizationName = "Orvotronik";
const char *const Resolution::applicationName = "resolution";

Resolution::Resolution(QObject *parent)
    : QObject(parent)
{
}

void Resolution::setSerialNumber(int serialNumber)
{
    m_serialNumber = serialNumber;
    // Any number that is set counts, 0 included, which then names the group "0".
    m_hasSerialNumber = true;
}

int Resolution::serialNumber() const
{
    return m_serialNumber;
}

bool Resolution::hasSerialNumber() const
{
    return m_hasSerialNumber;
}

void Resolution::setFirmwareName(const QString &firmwareName)
{
    m_firmwareName = firmwareName;
}

QString Resolution::firmwareName() const
{
    return m_firmwareName;
}

void Resolution::setUseControllerUnits(bool useControllerUnits)
{
    // Kept as text like the other pending values; intValue takes it only when it parses as a
    // number.
    m_useControllerUnits = useControllerUnits ? QStringLiteral("1") : QStringLiteral("0");
}

void Resolution::setVoltageUnit(const QString &unit)
{
    m_voltageUnit = unit;
}

void Resolution::setVoltagePrecision(int precision)
{
    m_voltagePrecision = QString::number(precision);
}

void Resolution::setCurrentUnit(const QString &unit)
{
    m_currentUnit = storedCurrentUnit(unit);
}

void Resolution::setCurrentPrecision(int precision)
{
    m_currentPrecision = QString::number(precision);
}

bool Resolution::useControllerUnits() const
{
    // A 0 gives false and any other number true; with nothing pending or stored, the default "1"
    // applies.
    return intValue(KeyUseControllerUnits, m_useControllerUnits, DefaultUseControllerUnits) != 0;
}

QString Resolution::voltageUnit() const
{
    return value(KeyVoltageUnit, m_voltageUnit, DefaultVoltageUnit);
}

int Resolution::voltagePrecision() const
{
    return intValue(KeyVoltagePrecision, m_voltagePrecision, DefaultVoltagePrecision);
}

QString Resolution::currentUnit() const
{
    return storedCurrentUnit(value(KeyCurrentUnit, m_currentUnit, DefaultCurrentUnit));
}

int Resolution::currentPrecision() const
{
    return intValue(KeyCurrentPrecision, m_currentPrecision, DefaultCurrentPrecision);
}

QString Resolution::groupName(int level) const
{
    switch (level) {
    case ModuleWithSerialNumber:
        // Without a serial number, the most specific group is skipped.
        return m_hasSerialNumber ? QString::number(m_serialNumber) : QString();
    case ModulesWithFirmwareName:
        return m_firmwareName;
    case AllModules:
        return QLatin1String(DefaultGroup);
    default:
        return QString();
    }
}

QString Resolution::lookup(const QString &key) const
{
    return lookup(key, [](const QString &) { return true; });
}

QString Resolution::lookup(const QString &key, const std::function<bool(const QString &)> &usable) const
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope,
                       QLatin1String(organizationName), QLatin1String(applicationName));
    // Levels run from ModuleWithSerialNumber down to AllModules, and a level without a group name
    // is skipped. The first non-empty text that the filter accepts wins.
    for (int level = ModuleWithSerialNumber; level >= AllModules; --level) {
        const QString group = groupName(level);
        if (group.isEmpty())
            continue;
        const QString text = settings.value(group + QLatin1Char('/') + key).toString();
        if (!text.isEmpty() && usable(text))
            return text;
    }
    return QString();
}

QString Resolution::value(const char *key, const QString &pending, const char *fallback) const
{
    // A non-empty pending value wins without opening the store.
    if (!pending.isEmpty())
        return pending;
    const QString found = lookup(QLatin1String(key));
    return found.isEmpty() ? QLatin1String(fallback) : found;
}

// A stored value that is not a number counts as absent: the lookup goes on
// to the less specific groups, and to the built-in default after them.
int Resolution::intValue(const char *key, const QString &pending, const char *fallback) const
{
    bool ok = false;
    int number = pending.toInt(&ok);
    if (ok)
        return number;
    const QString found = lookup(QLatin1String(key), isNumber);
    number = found.toInt(&ok);
    return ok ? number : QByteArray(fallback).toInt();
}

bool Resolution::save(int level) const
{
    // A level without a group name, such as the serial level before a serial number is set, saves
    // nothing and returns false.
    const QString group = groupName(level);
    if (group.isEmpty())
        return false;
    // Read everything first: the lookup opens the store itself.
    const int useController = useControllerUnits() ? 1 : 0;
    const QString vUnit = voltageUnit();
    const int vPrecision = voltagePrecision();
    const QString cUnit = currentUnit();
    const int cPrecision = currentPrecision();

    QSettings settings(QSettings::IniFormat, QSettings::UserScope,
                       QLatin1String(organizationName), QLatin1String(applicationName));
    settings.beginGroup(group);
    // All five keys are written, including those that came only from defaults, so this group then
    // overrides every less specific one.
    settings.setValue(QLatin1String(KeyUseControllerUnits), useController);
    settings.setValue(QLatin1String(KeyVoltageUnit), vUnit);
    settings.setValue(QLatin1String(KeyVoltagePrecision), vPrecision);
    settings.setValue(QLatin1String(KeyCurrentUnit), cUnit);
    settings.setValue(QLatin1String(KeyCurrentPrecision), cPrecision);
    settings.endGroup();
    settings.sync();
    // Reports whether the sync left the store without an error.
    return settings.status() == QSettings::NoError;
}

void Resolution::applyStored(BaseModule &module)
{
    // A new object has no pending values, so its getters read only the store and the defaults.
    Resolution stored;
    stored.setSerialNumber(module.serialNumber());
    stored.setFirmwareName(module.firmwareName());
    // True when some group holds a usable text for the key; numeric keys need a number.
    const auto holds = [&stored](const char *key, bool number) {
        return !stored.lookup(QLatin1String(key), number ? isNumber : anyText).isEmpty();
    };
    // Settings missing from the store are not applied, so the module keeps its own value rather
    // than a built-in default.
    if (holds(KeyUseControllerUnits, true))
        module.setUseControllerUnits(stored.useControllerUnits());
    if (holds(KeyVoltageUnit, false))
        module.setVoltageUnit(stored.voltageUnit());
    if (holds(KeyVoltagePrecision, true))
        module.setVoltagePrecision(stored.voltagePrecision());
    if (holds(KeyCurrentUnit, false))
        module.setCurrentUnit(stored.currentUnit());
    if (holds(KeyCurrentPrecision, true))
        module.setCurrentPrecision(stored.currentPrecision());
}
