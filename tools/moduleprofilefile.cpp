/*
 * Stores a ModuleProfile as an INI file with a Module section and one Channel<n> section per
 * channel, checks whether a file looks like such a profile, and reads it back. Every value is
 * written as text: hexadecimal words, decimal counts, and volts and amperes with fixed decimals.
 * Reading goes through SectionReader, which opens one section at a time and parses each key with
 * its own default and failure rule. It can also add one preview line per key. inspect only looks
 * for numeric values under the known keys and for the highest channel section, so a caller can
 * turn other files away before reading.
 */
#include "moduleprofilefile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QtMath>

const char ModuleProfileFile::Suffix[] = ".txt";

namespace {

const char ModuleSection[] = "Module";
const char ChannelSection[] = "Channel";

QString translate(const char *text)
{
    return QCoreApplication::translate("ModuleProfileFile", text);
}

QString hexWord(quint32 value)
{
    // This gives at least four hexadecimal digits; a larger value gets more, such as 0x12345.
    return QString::asprintf("0x%04X", value);
}

QString hexLong(quint32 value)
{
    return QString::asprintf("0x%08X", value);
}

// The section being read and the preview lines it produces.
class SectionReader
{
public:
    // The group opens on construction and closes on destruction. One reader must be gone before
    // the next opens, or the next section would be nested inside.
    SectionReader(QSettings *settings, const QString &name, QStringList *lines)
        : m_settings(settings), m_name(name), m_lines(lines)
    {
        m_settings->beginGroup(name);
    }
    ~SectionReader() { m_settings->endGroup(); }

    // Control and event words: base taken from the text ("0x" hexadecimal).
    quint32 word(const char *key, const char *line, int digits, quint32 used = 0xFFFFFFFF)
    {
        quint32 value = 0;
        // A missing key gives 0, as does text that does not parse; a word has no other default.
        if (m_settings->contains(QLatin1String(key))) {
            bool ok = false;
            // Base 0 follows the text's prefix: "0x1F" and "31" both read as 31 and "017" as 15,
            // and the mask then keeps only the used bits, so Control's "0x12345" gives 0x2345.
            value = text(key).toUInt(&ok, 0) & used;
            if (!ok)
                value = 0;
        }
        // The preview is padded to the given digits: 0x2A with 4 digits shows as 002A.
        preview(line, QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')));
        return value;
    }

    quint32 number(const char *key, const char *line, quint32 defaultValue)
    {
        quint32 value = defaultValue;
        if (m_settings->contains(QLatin1String(key))) {
            bool ok = false;
            value = text(key).toUInt(&ok, 10);
            // A missing key keeps the default, but text that does not parse gives 0, not the
            // default.
            if (!ok)
                value = 0;
        }
        preview(line, QString::number(value));
        return value;
    }

    float real(const char *key, const char *line, float defaultValue = 0)
    {
        float value = defaultValue;
        if (m_settings->contains(QLatin1String(key))) {
            bool ok = false;
            value = text(key).toFloat(&ok);
            // nan and inf are no settings a module can take.
            if (!ok || !qIsFinite(value))
                value = 0;
        }
        preview(line, QString::number(double(value)));
        return value;
    }

private:
    QString text(const char *key) const
    {
        // The value is trimmed so that surrounding spaces do not make a number unparsable.
        return m_settings->value(QLatin1String(key)).toString().trimmed();
    }

    void preview(const char *line, const QString &value)
    {
        // Each key's template gets the section name and the value text, such as "Module.Control"
        // followed by tabs and "0x0001".
        if (m_lines)
            m_lines->append(translate(line).arg(m_name, value));
    }

    QSettings *m_settings;
    QString m_name;
    QStringList *m_lines;
};

} // namespace

QString ModuleProfileFile::withSuffix(const QString &fileName)
{
    // The check ignores case: "a.TXT" stays as it is, and "a" becomes "a.txt".
    if (fileName.endsWith(QLatin1String(Suffix), Qt::CaseInsensitive))
        return fileName;
    return fileName + QLatin1String(Suffix);
}

bool ModuleProfileFile::write(const QString &fileName, const ModuleProfile &profile, QString *error)
{
    const QFileInfo info(fileName);
    // A folder is refused before QSettings is created on the path.
    if (info.isDir()) {
        *error = translate("%1 is a folder.").arg(fileName);
        return false;
    }

    // QSettings works on the existing file, so its sections other than the profile's are kept.
    QSettings settings(fileName, QSettings::IniFormat);

    // A profile is the module's configuration as a whole: drop the sections
    // of the profile that was there before.
    static const QRegularExpression channelSection(QStringLiteral("^%1\\d+$").arg(QLatin1String(ChannelSection)));
    const QStringList groups = settings.childGroups();
    for (const QString &group : groups) {
        // For example, an old profile with Channel0 to Channel7 saved over by one with 4 channels
        // loses Channel4 to Channel7 instead of keeping them as stale settings.
        if (group == QLatin1String(ModuleSection) || channelSection.match(group).hasMatch())
            settings.remove(group);
    }

    settings.beginGroup(QLatin1String(ModuleSection));
    // Words are stored as hexadecimal text, which read parses back with base 0.
    settings.setValue(QStringLiteral("Control"), hexWord(profile.control));
    settings.setValue(QStringLiteral("EventMask"), hexWord(profile.eventMask));
    settings.setValue(QStringLiteral("EventChannelMask"), hexLong(profile.eventChannelMask));
    settings.setValue(QStringLiteral("EventGroupMask"), hexLong(profile.eventGroupMask));
    settings.setValue(QStringLiteral("RestartTime"), QString::number(profile.restartTime));
    settings.setValue(QStringLiteral("AdcSamples"), QString::number(profile.adcSamples));
    settings.setValue(QStringLiteral("DigitalFilter"), QString::number(profile.digitalFilter));
    settings.setValue(QStringLiteral("VoltageRampSpeed"), QString::asprintf("%.3f", double(profile.voltageRampSpeed)));
    settings.setValue(QStringLiteral("CurrentRampSpeed"), QString::asprintf("%.3f", double(profile.currentRampSpeed)));
    settings.endGroup();

    // The count is bounded again, so a profile with an out-of-range channelCount writes at most
    // MaxChannels sections.
    const int channels = ModuleProfile::boundedChannelCount(profile.channelCount);
    for (int ch = 0; ch < channels; ++ch) {
        const ChannelProfile &channel = profile.channels[size_t(ch)];
        settings.beginGroup(QLatin1String(ChannelSection) + QString::number(ch));
        settings.setValue(QStringLiteral("Control"), hexWord(channel.control));
        settings.setValue(QStringLiteral("EventMask"), hexWord(channel.eventMask));
        // Voltages keep 3 decimals and currents 6, which is a millivolt and a microampere when the
        // values are in volts and amperes.
        settings.setValue(QStringLiteral("VoltageSet"), QString::asprintf("%.3f", double(channel.voltageSet)));
        settings.setValue(QStringLiteral("CurrentSet"), QString::asprintf("%.6f", double(channel.currentSet)));
        settings.setValue(QStringLiteral("VoltageIlkMinSet"),
                          QString::asprintf("%.3f", double(channel.voltageInterlockMinSet)));
        settings.setValue(QStringLiteral("VoltageIlkMaxSet"),
                          QString::asprintf("%.3f", double(channel.voltageInterlockMaxSet)));
        settings.setValue(QStringLiteral("CurrentIlkMinSet"),
                          QString::asprintf("%.6f", double(channel.currentInterlockMinSet)));
        settings.setValue(QStringLiteral("CurrentIlkMaxSet"),
                          QString::asprintf("%.6f", double(channel.currentInterlockMaxSet)));
        settings.setValue(QStringLiteral("VoltageMaxSet"), QString::asprintf("%.3f", double(channel.voltageMaxSet)));
        settings.setValue(QStringLiteral("CurrentMaxSet"), QString::asprintf("%.6f", double(channel.currentMaxSet)));
        settings.endGroup();
    }

    // sync writes the file now so that status reports this write. A file that still does not exist
    // afterwards counts as a failure too.
    settings.sync();
    if (settings.status() != QSettings::NoError || !QFileInfo::exists(fileName)) {
        *error = translate("%1 could not be written.").arg(fileName);
        return false;
    }
    return true;
}

ModuleProfileFile::Contents ModuleProfileFile::inspect(const QString &fileName)
{
    static const char *const moduleKeys[] = { "Control", "EventMask", "EventChannelMask", "EventGroupMask",
                                              "RestartTime", "AdcSamples", "DigitalFilter", "VoltageRampSpeed",
                                              "CurrentRampSpeed" };
    static const char *const channelKeys[] = { "Control", "EventMask", "VoltageSet", "CurrentSet",
                                               "VoltageIlkMinSet", "VoltageIlkMaxSet", "CurrentIlkMinSet",
                                               "CurrentIlkMaxSet", "VoltageMaxSet", "CurrentMaxSet" };
    static const QRegularExpression channelSection(QStringLiteral("^%1(\\d{1,4})$").arg(QLatin1String(ChannelSection)));

    Contents contents;
    const QFileInfo info(fileName);
    // Anything but a regular file, such as a folder or a device, is refused with a reason.
    if (!info.isFile()) {
        contents.refusal = translate("%1 is not a regular file.").arg(fileName);
        return contents;
    }
    // The size is checked before QSettings parses the whole file.
    if (info.size() > MaximumFileSize) {
        contents.refusal = translate("%1 holds %2 bytes, far more than any module profile (at most %3).")
                                   .arg(fileName).arg(info.size()).arg(MaximumFileSize);
        return contents;
    }
    QSettings settings(fileName, QSettings::IniFormat);
    // A file QSettings cannot parse yields contents with neither a refusal nor a profile.
    if (settings.status() != QSettings::NoError)
        return contents;
    // A key of a profile with a number as its value.
    const auto hasKey = [&settings](const QString &group, const auto &keys) {
        settings.beginGroup(group);
        bool found = false;
        for (const char *key : keys) {
            if (found || !settings.contains(QLatin1String(key)))
                continue;
            const QString text = settings.value(QLatin1String(key)).toString().trimmed();
            text.toUInt(&found, 0);
            if (!found)
                text.toDouble(&found);
        }
        settings.endGroup();
        return found;
    };
    const QStringList groups = settings.childGroups();
    for (const QString &group : groups) {
        if (group == QLatin1String(ModuleSection)) {
            // The Module section marks a profile but adds no channels.
            contents.holdsProfile = contents.holdsProfile || hasKey(group, moduleKeys);
            continue;
        }
        const QRegularExpressionMatch match = channelSection.match(group);
        if (match.hasMatch() && hasKey(group, channelKeys)) {
            contents.holdsProfile = true;
            // The highest section number decides, gaps included: Channel0 and Channel5 give 6. A
            // channel section without a numeric value does not count.
            contents.channelCount = qMax(contents.channelCount, match.captured(1).toInt() + 1);
        }
    }
    return contents;
}

ModuleProfile ModuleProfileFile::read(const QString &fileName, int channelCount, QStringList *previewLines)
{
    QSettings settings(fileName, QSettings::IniFormat);
    if (previewLines)
        previewLines->append(translate("Using profile from file %1\n").arg(settings.fileName()));

    ModuleProfile profile;
    {
        SectionReader module(&settings, QLatin1String(ModuleSection), previewLines);
        profile.control = module.word("Control", "%1.Control\t\t0x%2", 4, 0xFFFF);
        profile.eventMask = module.word("EventMask", "%1.EventMask\t\t0x%2", 4);
        profile.eventChannelMask = module.word("EventChannelMask", "%1.EventChannelMask\t\t0x%2", 8);
        profile.eventGroupMask = module.word("EventGroupMask", "%1.EventGroupMask\t\t0x%2", 8);
        profile.restartTime = module.number("RestartTime", "%1.RestartTime (ms)\t\t%2", 0);
        profile.adcSamples = module.number("AdcSamples", "%1.AdcSamples (1/s)\t\t%2",
                                           ModuleProfile::DefaultAdcSamples);
        profile.digitalFilter = module.number("DigitalFilter", "%1.DigitalFilter\t\t%2",
                                              ModuleProfile::DefaultDigitalFilter);
        profile.voltageRampSpeed = module.real("VoltageRampSpeed", "%1.VoltageRampSpeed (%)\t%2",
                                               ModuleProfile::DefaultVoltageRampSpeed);
        profile.currentRampSpeed = module.real("CurrentRampSpeed", "%1.CurrentRampSpeed (%)\t%2",
                                               ModuleProfile::DefaultCurrentRampSpeed);
    }

    // The channel count comes from the caller, not from the file. Sections missing from the file
    // read as zeros, and sections beyond the count are ignored.
    profile.channelCount = ModuleProfile::boundedChannelCount(channelCount);
    for (int ch = 0; ch < profile.channelCount; ++ch) {
        ChannelProfile &channel = profile.channels[size_t(ch)];
        if (previewLines)
            previewLines->append(QString());
        // Each loop pass destroys its reader at the end, so the next channel's group opens at the
        // top level again.
        SectionReader section(&settings, QLatin1String(ChannelSection) + QString::number(ch), previewLines);
        channel.control = section.word("Control", "%1.Control\t\t0x%2", 4);
        channel.eventMask = section.word("EventMask", "%1.EventMask\t\t0x%2", 4);
        // A channel value that is missing or unusable reads as 0, unlike the module's ramp speeds,
        // which keep their defaults when missing.
        channel.voltageSet = section.real("VoltageSet", "%1.VoltageSet (V)\t\t%2");
        channel.currentSet = section.real("CurrentSet", "%1.CurrentSet (A)\t\t%2");
        channel.voltageInterlockMinSet = section.real("VoltageIlkMinSet", "%1.VoltageIlkMinSet (V)\t%2");
        channel.voltageInterlockMaxSet = section.real("VoltageIlkMaxSet", "%1.VoltageIlkMaxSet (V)\t%2");
        channel.currentInterlockMinSet = section.real("CurrentIlkMinSet", "%1.CurrentIlkMinSet (A)\t%2");
        channel.currentInterlockMaxSet = section.real("CurrentIlkMaxSet", "%1.CurrentIlkMaxSet (A)\t%2");
        channel.voltageMaxSet = section.real("VoltageMaxSet", "%1.VoltageMaxSet (V)\t\t%2");
        channel.currentMaxSet = section.real("CurrentMaxSet", "%1.CurrentMaxSet (A)\t%2");
    }
    return profile;
}
