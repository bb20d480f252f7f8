// Profile files on disk: what is written, what is read back, the preview,
// and files that are damaged, foreign or cannot be written.

#include "moduleprofile.h"
#include "moduleprofilefile.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Returns the raw bytes of a file, or an empty array if it cannot be opened.
QByteArray contents(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool writeFile(const QString &fileName, const QByteArray &data)
{
    QFile file(fileName);
    // Returns true only if the file opened and every byte was written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Fills every field with a distinct value, so a field that is swapped or dropped shows up in a
// comparison. Channel values depend on the index, such as the control word and VoltageSet.
ModuleProfile sampleProfile(int channels)
{
    ModuleProfile profile;
    profile.control = 0x4800;
    profile.eventMask = 0x00a1;
    profile.eventChannelMask = 0x00000fff;
    profile.eventGroupMask = 0x80000001;
    profile.restartTime = 1500;
    profile.adcSamples = 100;
    profile.digitalFilter = 16;
    profile.voltageRampSpeed = 2.5f;
    profile.currentRampSpeed = 12.125f;
    profile.channelCount = channels;
    for (int ch = 0; ch < channels; ++ch) {
        ChannelProfile &channel = profile.channels[size_t(ch)];
        // The index is OR-ed into the low bits, so channel 11 gets 0x080B.
        channel.control = 0x0800 | quint32(ch);
        channel.eventMask = 0x0010;
        channel.voltageSet = 100.0f * float(ch + 1);
        channel.currentSet = 0.003f;
        channel.voltageInterlockMinSet = 10.0f;
        channel.voltageInterlockMaxSet = 2900.5f;
        channel.currentInterlockMinSet = 0.000125f;
        channel.currentInterlockMaxSet = 0.0029f;
        channel.voltageMaxSet = 3000.0f;
        channel.currentMaxSet = 0.005f;
    }
    return profile;
}

} // namespace

// Checks ModuleProfileFile's text format, its read-back and the preview lines. It also covers how
// damaged or partial files and unwritable paths are handled.
class ModuleProfileFileTest : public QObject
{
    Q_OBJECT

private slots:
    void writesTextInVoltsAndAmperes();
    void readsBackWhatWasWritten();
    void previewLines();
    void missingAndUnconvertibleValues_data();
    void missingAndUnconvertibleValues();
    void damagedFilesPreviewAsDefaults_data();
    void damagedFilesPreviewAsDefaults();
    void whatAFileHolds_data();
    void whatAFileHolds();
    void savingOverAProfileReplacesItsSections();
    void channelCountIsBounded();
    void suffix_data();
    void suffix();
    void unwritableFileIsReported();

private:
    // One temporary folder shared by every test in this class. Tests that need a clean file use
    // their own file name.
    QTemporaryDir m_folder;
};

void ModuleProfileFileTest::writesTextInVoltsAndAmperes()
{
    const QString fileName = m_folder.filePath(QStringLiteral("written.txt"));
    QString error;
    // The error text is passed to QVERIFY2 so that a failed write shows its reason.
    QVERIFY2(ModuleProfileFile::write(fileName, sampleProfile(12), &error), qPrintable(error));

    const QByteArray text = contents(fileName);
    // Hex words are written in upper case with fixed widths, and floats with three or six
    // decimals. "Control=0x080B" and "VoltageSet=1200.000" can only come from Channel11 (100 ×
    // 12).
    for (const char *line : { "Control=0x4800", "EventMask=0x00A1", "EventChannelMask=0x00000FFF",
                              "EventGroupMask=0x80000001", "RestartTime=1500", "AdcSamples=100",
                              "DigitalFilter=16", "VoltageRampSpeed=2.500", "CurrentRampSpeed=12.125",
                              "Control=0x080B", "VoltageSet=1200.000", "CurrentSet=0.003000",
                              "VoltageIlkMinSet=10.000", "VoltageIlkMaxSet=2900.500", "CurrentIlkMinSet=0.000125",
                              "CurrentIlkMaxSet=0.002900", "VoltageMaxSet=3000.000", "CurrentMaxSet=0.005000" })
        QVERIFY2(text.contains(line), line);

    QSettings settings(fileName, QSettings::IniFormat);
    QStringList groups = settings.childGroups();
    // The file has one Module section plus Channel0 to Channel11, so no section exists beyond the
    // profile's channel count.
    QCOMPARE(groups.size(), 13);
    QVERIFY(groups.contains(QStringLiteral("Module")));
    QVERIFY(groups.contains(QStringLiteral("Channel11")));
    QVERIFY(!groups.contains(QStringLiteral("Channel12")));
    settings.beginGroup(QStringLiteral("Channel5"));
    // Each channel section has exactly the ten keys listed above.
    QCOMPARE(settings.childKeys().size(), 10);
}

void ModuleProfileFileTest::readsBackWhatWasWritten()
{
    const QString fileName = m_folder.filePath(QStringLiteral("roundtrip.txt"));
    const ModuleProfile written = sampleProfile(24);
    QString error;
    QVERIFY2(ModuleProfileFile::write(fileName, written, &error), qPrintable(error));

    // The channel count passed in is the module's; with 24 here, every written channel is read
    // back.
    const ModuleProfile read = ModuleProfileFile::read(fileName, 24);
    QCOMPARE(read.control, written.control);
    QCOMPARE(read.eventMask, written.eventMask);
    QCOMPARE(read.eventChannelMask, written.eventChannelMask);
    QCOMPARE(read.eventGroupMask, written.eventGroupMask);
    QCOMPARE(read.restartTime, written.restartTime);
    QCOMPARE(read.adcSamples, written.adcSamples);
    QCOMPARE(read.digitalFilter, written.digitalFilter);
    QCOMPARE(read.voltageRampSpeed, written.voltageRampSpeed);
    QCOMPARE(read.currentRampSpeed, written.currentRampSpeed);
    // The comparisons are exact, so floats must survive being written as text and read back.
    QCOMPARE(read.channelCount, 24);
    for (int ch = 0; ch < 24; ++ch) {
        const ChannelProfile &a = read.channels[size_t(ch)];
        const ChannelProfile &b = written.channels[size_t(ch)];
        QCOMPARE(a.control, b.control);
        QCOMPARE(a.eventMask, b.eventMask);
        QCOMPARE(a.voltageSet, b.voltageSet);
        QCOMPARE(a.currentSet, b.currentSet);
        QCOMPARE(a.voltageInterlockMinSet, b.voltageInterlockMinSet);
        QCOMPARE(a.voltageInterlockMaxSet, b.voltageInterlockMaxSet);
        QCOMPARE(a.currentInterlockMinSet, b.currentInterlockMinSet);
        QCOMPARE(a.currentInterlockMaxSet, b.currentInterlockMaxSet);
        QCOMPARE(a.voltageMaxSet, b.voltageMaxSet);
        QCOMPARE(a.currentMaxSet, b.currentMaxSet);
    }
}

void ModuleProfileFileTest::previewLines()
{
    const QString fileName = m_folder.filePath(QStringLiteral("preview.txt"));
    QString error;
    QVERIFY2(ModuleProfileFile::write(fileName, sampleProfile(2), &error), qPrintable(error));

    QStringList lines;
    // The third argument asks read() to fill in the preview lines while loading.
    ModuleProfileFile::read(fileName, 2, &lines);
    const QStringList expected = {
        QStringLiteral("Using profile from file %1\n").arg(fileName),
        QStringLiteral("Module.Control\t\t0x4800"),
        QStringLiteral("Module.EventMask\t\t0x00a1"),
        QStringLiteral("Module.EventChannelMask\t\t0x00000fff"),
        QStringLiteral("Module.EventGroupMask\t\t0x80000001"),
        QStringLiteral("Module.RestartTime (ms)\t\t1500"),
        QStringLiteral("Module.AdcSamples (1/s)\t\t100"),
        QStringLiteral("Module.DigitalFilter\t\t16"),
        QStringLiteral("Module.VoltageRampSpeed (%)\t2.5"),
        QStringLiteral("Module.CurrentRampSpeed (%)\t12.125"),
        QString(),
        QStringLiteral("Channel0.Control\t\t0x0800"),
        QStringLiteral("Channel0.EventMask\t\t0x0010"),
        QStringLiteral("Channel0.VoltageSet (V)\t\t100"),
        QStringLiteral("Channel0.CurrentSet (A)\t\t0.003"),
        QStringLiteral("Channel0.VoltageIlkMinSet (V)\t10"),
        QStringLiteral("Channel0.VoltageIlkMaxSet (V)\t2900.5"),
        QStringLiteral("Channel0.CurrentIlkMinSet (A)\t0.000125"),
        QStringLiteral("Channel0.CurrentIlkMaxSet (A)\t0.0029"),
        QStringLiteral("Channel0.VoltageMaxSet (V)\t\t3000"),
        QStringLiteral("Channel0.CurrentMaxSet (A)\t0.005"),
        QString(),
        QStringLiteral("Channel1.Control\t\t0x0801"),
    };
    // One heading, nine module lines, and for each channel a blank separator followed by ten
    // values: 1 + 9 + 2·11 = 32. No blank line follows the last channel.
    QCOMPARE(lines.size(), 1 + 9 + 2 * 11);
    QCOMPARE(lines.mid(0, expected.size()), expected);
    QCOMPARE(lines.last(), QStringLiteral("Channel1.CurrentMaxSet (A)\t0.005"));
}

void ModuleProfileFileTest::missingAndUnconvertibleValues_data()
{
    // Each row gives the file text and the values expected back for a few representative fields.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<quint32>("control");
    QTest::addColumn<quint32>("adcSamples");
    QTest::addColumn<float>("voltageRampSpeed");
    QTest::addColumn<quint32>("channelControl");
    QTest::addColumn<float>("voltageSet");
    QTest::addColumn<float>("currentMaxSet");

    // A missing Module section gives the module defaults (control 0, 500 samples, ramp 1.0), while
    // the channel value is still read.
    QTest::newRow("no Module section")
            << QByteArray("[Channel0]\nVoltageSet=12.5\n") << 0u << 500u << 1.0f << 0u << 12.5f << 0.0f;
    // Words without a 0x prefix are read as decimal: 64 and 2048.
    QTest::newRow("decimal words")
            << QByteArray("[Module]\nControl=64\n[Channel0]\nControl=2048\n") << 64u << 500u << 1.0f << 2048u
            << 0.0f << 0.0f;
    // A value that is present but does not convert becomes 0, unlike a missing one, which keeps
    // its default.
    QTest::newRow("text that does not convert")
            << QByteArray("[Module]\nControl=on\nAdcSamples=many\nVoltageRampSpeed=fast\n"
                          "[Channel0]\nControl=0xZZ\nVoltageSet=12 V\nCurrentMaxSet=\n")
            << 0u << 0u << 0.0f << 0u << 0.0f << 0.0f;
    // Non-finite floats are turned into 0. AdcSamples is absent here and so keeps 500.
    QTest::newRow("nan and inf")
            << QByteArray("[Module]\nVoltageRampSpeed=nan\n[Channel0]\nVoltageSet=inf\nCurrentMaxSet=-inf\n")
            << 0u << 500u << 0.0f << 0u << 0.0f << 0.0f;
    // 1e40 cannot be held in a float, so it reads as 0 and not as infinity.
    QTest::newRow("beyond a float")
            << QByteArray("[Channel0]\nVoltageSet=1e40\n") << 0u << 500u << 1.0f << 0u << 0.0f << 0.0f;
    // A negative word and one above 32 bits are both turned into 0.
    QTest::newRow("negative and oversized words")
            << QByteArray("[Module]\nControl=-1\n[Channel0]\nControl=0x100000000\n")
            << 0u << 500u << 1.0f << 0u << 0.0f << 0.0f;
    // Only the low 16 bits of the module control word are kept: 0x12345 becomes 0x2345.
    QTest::newRow("module control uses 16 bits")
            << QByteArray("[Module]\nControl=0x12345\n") << 0x2345u << 500u << 1.0f << 0u << 0.0f << 0.0f;
}

void ModuleProfileFileTest::missingAndUnconvertibleValues()
{
    QFETCH(QByteArray, text);
    const QString fileName = m_folder.filePath(QStringLiteral("values.txt"));
    QVERIFY(writeFile(fileName, text));

    QStringList lines;
    const ModuleProfile profile = ModuleProfileFile::read(fileName, 1, &lines);
    // QTEST compares against the column of the same name in the current data row.
    QTEST(profile.control, "control");
    QTEST(profile.adcSamples, "adcSamples");
    QTEST(profile.voltageRampSpeed, "voltageRampSpeed");
    QTEST(profile.channels[0].control, "channelControl");
    QTEST(profile.channels[0].voltageSet, "voltageSet");
    QTEST(profile.channels[0].currentMaxSet, "currentMaxSet");
    // The preview shows what will be written, not the text of the file.
    QFETCH(quint32, control);
    // The preview shows four lower-case hex digits of the value as read: 64 gives "0x0040", and
    // 0x12345 gives "0x2345".
    QCOMPARE(lines.at(1), QStringLiteral("Module.Control\t\t0x%1").arg(control, 4, 16, QLatin1Char('0')));
}

void ModuleProfileFileTest::damagedFilesPreviewAsDefaults_data()
{
    QTest::addColumn<QByteArray>("data");
    // An empty file, prose that looks a little like INI text, and 4096 generated bytes that are
    // not text.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("prose") << QByteArray("This is not a profile.\nJust some = text, [and brackets\n");
    QByteArray binary;
    for (int i = 0; i < 4096; ++i)
        binary.append(char((i * 7919 + 13) % 256));
    QTest::newRow("binary") << binary;
}

void ModuleProfileFileTest::damagedFilesPreviewAsDefaults()
{
    QFETCH(QByteArray, data);
    const QString fileName = m_folder.filePath(QStringLiteral("damaged.txt"));
    QVERIFY(writeFile(fileName, data));

    QStringList lines;
    const ModuleProfile profile = ModuleProfileFile::read(fileName, 12, &lines);
    // Even a damaged file gives a full preview for 12 channels: 1 + 9 + 12·11 = 142 lines.
    QCOMPARE(lines.size(), 1 + 9 + 12 * 11);
    QCOMPARE(profile.control, 0u);
    // The defaults a damaged file falls back to: 500 samples, filter 64, ramp speeds 1.0 and 50.0,
    // and zero for channel values.
    QCOMPARE(profile.adcSamples, 500u);
    QCOMPARE(profile.digitalFilter, 64u);
    QCOMPARE(profile.voltageRampSpeed, 1.0f);
    QCOMPARE(profile.currentRampSpeed, 50.0f);
    for (int ch = 0; ch < 12; ++ch) {
        QCOMPARE(profile.channels[size_t(ch)].voltageMaxSet, 0.0f);
        QCOMPARE(profile.channels[size_t(ch)].control, 0u);
    }
}

void ModuleProfileFileTest::whatAFileHolds_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("holdsProfile");
    QTest::addColumn<int>("channels");
    // holdsProfile is true only when a recognised key has a value that converts; channels is the
    // count that inspect() finds.
    QTest::newRow("empty") << QByteArray() << false << 0;
    QTest::newRow("prose") << QByteArray("This is not a profile.\nJust some = text, [and brackets\n") << false << 0;
    // A Module section whose only value is words does not count as a profile.
    QTest::newRow("profile words without numbers") << QByteArray("[Module]\nControl=see the manual\n") << false << 0;
    QByteArray binary;
    for (int i = 0; i < 4096; ++i)
        binary.append(char((i * 7919 + 13) % 256));
    QTest::newRow("binary") << binary << false << 0;
    QTest::newRow("module section only") << QByteArray("[Module]\nRestartTime=100\n") << true << 0;
    // The highest channel section counts; a gap reads as defaults.
    QTest::newRow("channels 0 and 5") << QByteArray("[Channel0]\nVoltageSet=1\n[Channel5]\nControl=0x0008\n")
                                      << true << 6;
    // Channel9 has no recognised key, so the count comes from Channel2 (index 2 gives 3 channels).
    QTest::newRow("foreign section ignored") << QByteArray("[Channel2]\nVoltageSet=1\n[Channel9]\nColour=7\n")
                                             << true << 3;
}

void ModuleProfileFileTest::whatAFileHolds()
{
    QFETCH(QByteArray, data);
    const QString fileName = m_folder.filePath(QStringLiteral("inspected.txt"));
    QVERIFY(writeFile(fileName, data));
    // inspect() reports what the file holds without needing a module's channel count.
    const ModuleProfileFile::Contents contents = ModuleProfileFile::inspect(fileName);
    QTEST(contents.holdsProfile, "holdsProfile");
    QTEST(contents.channelCount, "channels");

    // A saved profile holds its channels.
    const QString saved = m_folder.filePath(QStringLiteral("saved.txt"));
    QString error;
    QVERIFY(ModuleProfileFile::write(saved, sampleProfile(12), &error));
    QCOMPARE(ModuleProfileFile::inspect(saved).channelCount, 12);
    QVERIFY(ModuleProfileFile::inspect(saved).holdsProfile);
}

void ModuleProfileFileTest::savingOverAProfileReplacesItsSections()
{
    const QString fileName = m_folder.filePath(QStringLiteral("replace.txt"));
    QString error;
    // 32 channels written first, so Channel16 to Channel31 exist before the second write.
    QVERIFY(ModuleProfileFile::write(fileName, sampleProfile(32), &error));
    {
        // Scoped so these QSettings write their keys to disk when they go out of scope, before the
        // profile is written again.
        QSettings settings(fileName, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Notes/Author"), QStringLiteral("shift crew"));
        settings.setValue(QStringLiteral("Module/Comment"), QStringLiteral("old module"));
        settings.setValue(QStringLiteral("ChannelMap/Channel3"), QStringLiteral("wire 7"));
    }

    // Writing 16 channels over the 32-channel file has to clear the sections it owns and keep the
    // others.
    QVERIFY2(ModuleProfileFile::write(fileName, sampleProfile(16), &error), qPrintable(error));

    QSettings settings(fileName, QSettings::IniFormat);
    const QStringList groups = settings.childGroups();
    QVERIFY(groups.contains(QStringLiteral("Channel15")));
    for (int ch = 16; ch < 32; ++ch)
        QVERIFY2(!groups.contains(QStringLiteral("Channel%1").arg(ch)), qPrintable(QString::number(ch)));
    // The Module section is replaced as a whole, so a key that write() does not produce is gone.
    QVERIFY(!settings.contains(QStringLiteral("Module/Comment")));
    QCOMPARE(settings.value(QStringLiteral("Notes/Author")).toString(), QStringLiteral("shift crew"));
    QCOMPARE(settings.value(QStringLiteral("ChannelMap/Channel3")).toString(), QStringLiteral("wire 7"));

    // Loaded for a 32-channel module, the channels the profile does not hold are 0.
    const ModuleProfile profile = ModuleProfileFile::read(fileName, 32);
    // Channel15 still has the sample value 3000, and Channel16 has nothing left to read, so it
    // gets 0.
    QCOMPARE(profile.channels[15].voltageMaxSet, 3000.0f);
    QCOMPARE(profile.channels[16].voltageMaxSet, 0.0f);
    QCOMPARE(profile.channels[31].control, 0u);
}

void ModuleProfileFileTest::channelCountIsBounded()
{
    const QString fileName = m_folder.filePath(QStringLiteral("bounded.txt"));
    QString error;
    ModuleProfile wide = sampleProfile(ModuleProfile::MaxChannels);
    // Asks for more channels than the profile can hold.
    wide.channelCount = 100;
    QVERIFY(ModuleProfileFile::write(fileName, wide, &error));
    QSettings settings(fileName, QSettings::IniFormat);
    // Only MaxChannels channel sections and the Module section are written.
    QCOMPARE(settings.childGroups().size(), 1 + ModuleProfile::MaxChannels);

    QStringList lines;
    // A request above the maximum is clamped to MaxChannels, both in the profile and in the
    // preview's length.
    QCOMPARE(ModuleProfileFile::read(fileName, 100, &lines).channelCount, ModuleProfile::MaxChannels);
    QCOMPARE(lines.size(), 1 + 9 + ModuleProfile::MaxChannels * 11);
    // A negative channel count is clamped to 0.
    QCOMPARE(ModuleProfileFile::read(fileName, -1).channelCount, 0);
}

void ModuleProfileFileTest::suffix_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("saved");
    // ".txt" is added unless the name already ends in ".txt", in any case.
    QTest::newRow("plain") << QStringLiteral("/p/myprofile") << QStringLiteral("/p/myprofile.txt");
    QTest::newRow("lower") << QStringLiteral("/p/a.txt") << QStringLiteral("/p/a.txt");
    QTest::newRow("upper") << QStringLiteral("/p/a.TXT") << QStringLiteral("/p/a.TXT");
    // Another suffix is kept, and ".txt" is added after it.
    QTest::newRow("other suffix") << QStringLiteral("/p/a.ini") << QStringLiteral("/p/a.ini.txt");
    // "txt" with no dot before it is not a suffix.
    QTest::newRow("txt without dot") << QStringLiteral("/p/atxt") << QStringLiteral("/p/atxt.txt");
}

void ModuleProfileFileTest::suffix()
{
    QFETCH(QString, typed);
    // withSuffix() is a pure function of the typed name; no file is touched.
    QTEST(ModuleProfileFile::withSuffix(typed), "saved");
}

void ModuleProfileFileTest::unwritableFileIsReported()
{
    // A folder in place of the file, and a file in place of the folder
    // (permissions do not stop the tests' user).
    const QString blocker = m_folder.filePath(QStringLiteral("blocker"));
    // A regular file used as a folder in the path below, so creating the profile inside it must
    // fail.
    QVERIFY(writeFile(blocker, "x"));
    const QString folder = m_folder.filePath(QStringLiteral("folder.txt"));
    // A folder at the profile's own path cannot be opened as a file.
    QVERIFY(QDir().mkpath(folder));

    for (const QString &fileName : { blocker + QStringLiteral("/profile.txt"), folder }) {
        QString error;
        QVERIFY2(!ModuleProfileFile::write(fileName, sampleProfile(2), &error), qPrintable(fileName));
        // The error text must name the path that failed.
        QVERIFY2(error.contains(fileName), qPrintable(error));
    }
}

// Builds a main() with a non-GUI application object that runs every private slot, including the
// data-driven rows.
QTEST_GUILESS_MAIN(ModuleProfileFileTest)
#include "tst_moduleprofilefile.moc"
