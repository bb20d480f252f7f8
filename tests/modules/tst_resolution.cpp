/*
 * Tests the Resolution unit store against real INI text written into a temporary config folder.
 * Each test writes raw INI content, builds a Resolution object with a serial number and a firmware
 * name, and then checks what its getters return or what save leaves in the file. A lookup tries
 * the serial-number group first, then the firmware group, then "default", and finally the built-in
 * values. A setter's value wins over any lookup. initTestCase must point the user scope at the
 * temporary folder before any Resolution is built, and init deletes the file so that no test sees
 * another test's store.
 */
#include "resolution.h"
#include "testmodule.h"

#include <QtTest>

// The unit store against a real INI file in a temporary user-scope folder.
class TestResolution : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void defaultsWithEmptyStore();
    void lookupChain_data();
    void lookupChain();
    void settersOverrideLookup();
    void saveAtLevel_data();
    void saveAtLevel();
    void saveStoresMicroAsU();
    void saveRefusesUnknownScope_data();
    void saveRefusesUnknownScope();
    void unreadableNumbersFallBack();
    void applyStoredToModule_data();
    void applyStoredToModule();

private:
    QString storePath() const;
    void writeStore(const QString &text);
    QString readStore() const;
    // One group of the file as "key=value" lines, sorted.
    QStringList groupContents(const QString &group) const;

    QTemporaryDir m_dir;
};

QString TestResolution::storePath() const
{
    // Every helper goes through this single path, so the file the tests write is the same file
    // Resolution reads and saves.
    return m_dir.filePath(QStringLiteral("Orvotronik/resolution.ini"));
}

void TestResolution::writeStore(const QString &text)
{
    // A fresh temporary directory has no subfolder, and without mkpath the open below fails, which
    // QVERIFY records as a failure.
    QDir().mkpath(m_dir.filePath(QStringLiteral("Orvotronik")));
    QFile file(storePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

QString TestResolution::readStore() const
{
    QFile file(storePath());
    // A missing file reads as an empty string instead of failing, so callers can compare contents
    // whether or not a save created the file.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QStringList TestResolution::groupContents(const QString &group) const
{
    // The group is read through QSettings rather than as text, so quoting and key order in the
    // file do not affect the comparison. The sort makes the result comparable to a fixed expected
    // list.
    QSettings settings(storePath(), QSettings::IniFormat);
    settings.beginGroup(group);
    QStringList lines;
    const QStringList keys = settings.childKeys();
    for (const QString &key : keys)
        lines << key + QLatin1Char('=') + settings.value(key).toString();
    lines.sort();
    return lines;
}

void TestResolution::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The environment variable and setPath both point at the same folder, so QStandardPaths
    // lookups on XDG systems and QSettings user-scope INI files both land inside the temporary
    // directory.
    qputenv("XDG_CONFIG_HOME", m_dir.path().toUtf8());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
}

void TestResolution::init()
{
    // This also runs before the first test. Removing a file that does not exist is harmless, and
    // the return value is ignored.
    QFile::remove(storePath());
}

void TestResolution::defaultsWithEmptyStore()
{
    Resolution resolution;
    resolution.setSerialNumber(4711);
    resolution.setFirmwareName("TXJ01");
    QCOMPARE(resolution.useControllerUnits(), true);
    QCOMPARE(resolution.voltageUnit(), QStringLiteral("V"));
    QCOMPARE(resolution.voltagePrecision(), 2);
    QCOMPARE(resolution.currentUnit(), QStringLiteral("mA"));
    QCOMPARE(resolution.currentPrecision(), 2);
    // Reading values must not create the file: only save writes it.
    QVERIFY(!QFile::exists(storePath()));
}

void TestResolution::lookupChain_data()
{
    QTest::addColumn<QString>("store");
    QTest::addColumn<QString>("voltageUnit");
    // All three groups name the key here, and the serial group's "kV" wins over the "V" in the
    // other two.
    QTest::newRow("serial group wins")
        << "[4711]\nvoltageUnit=kV\n[TXJ01]\nvoltageUnit=V\n[default]\nvoltageUnit=V\n" << "kV";
    QTest::newRow("firmware group before default")
        << "[TXJ01]\nvoltageUnit=kV\n[default]\nvoltageUnit=V\n" << "kV";
    // A serial group that exists but lacks the key does not stop the lookup, so "kV" comes from
    // default.
    QTest::newRow("only default, serial group without the key")
        << "[4711]\ncurrentUnit=nA\n[default]\nvoltageUnit=kV\n" << "kV";
    // An empty value counts as absent, so the lookup passes on to the firmware group's "kV".
    QTest::newRow("empty value is skipped")
        << "[4711]\nvoltageUnit=\n[TXJ01]\nvoltageUnit=kV\n" << "kV";
    // Groups for serial 4712 and firmware TXJ02 match nothing, so the built-in "V" is returned.
    QTest::newRow("other module's groups are ignored")
        << "[4712]\nvoltageUnit=kV\n[TXJ02]\nvoltageUnit=kV\n" << "V";
    QTest::newRow("key absent everywhere") << "[default]\ncurrentUnit=nA\n" << "V";
}

void TestResolution::lookupChain()
{
    QFETCH(QString, store);
    QFETCH(QString, voltageUnit);
    writeStore(store);
    Resolution resolution;
    resolution.setSerialNumber(4711);
    resolution.setFirmwareName("TXJ01");
    QCOMPARE(resolution.voltageUnit(), voltageUnit);
}

void TestResolution::settersOverrideLookup()
{
    writeStore("[default]\nvoltageUnit=kV\nvoltagePrecision=4\n");
    Resolution resolution;
    QCOMPARE(resolution.voltagePrecision(), 4);
    resolution.setVoltagePrecision(0);
    resolution.setCurrentUnit(QString(QChar(0x00B5)) + "A");
    QCOMPARE(resolution.voltagePrecision(), 0);
    QCOMPARE(resolution.currentUnit(), QStringLiteral("uA"));
    // Setting other keys does not stop this key from coming from the store.
    QCOMPARE(resolution.voltageUnit(), QStringLiteral("kV"));
}

void TestResolution::saveAtLevel_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("group");
    // The int passed to save picks the group: 2 is the serial number, 1 the firmware name and 0
    // default.
    QTest::newRow("serial number") << 2 << "4711";
    QTest::newRow("firmware name") << 1 << "TXJ01";
    QTest::newRow("all modules") << 0 << "default";
}

// All five keys go into the chosen group; the other groups stay as they were.
void TestResolution::saveAtLevel()
{
    QFETCH(int, level);
    QFETCH(QString, group);
    // Group 9999 belongs to no module in this test and must come through every save unchanged.
    writeStore("[4711]\nvoltageUnit=V\n[TXJ01]\ncurrentUnit=nA\n[default]\nvoltagePrecision=5\n[9999]\nvoltageUnit=kV\n");
    const QStringList groups = { "4711", "TXJ01", "default", "9999" };
    // The snapshot is taken through QSettings before save, so the later comparison covers exactly
    // the groups that save must leave alone.
    QHash<QString, QStringList> before;
    for (const QString &g : groups)
        before.insert(g, groupContents(g));

    Resolution resolution;
    resolution.setSerialNumber(4711);
    resolution.setFirmwareName("TXJ01");
    resolution.setUseControllerUnits(false);
    resolution.setVoltageUnit("kV");
    resolution.setVoltagePrecision(3);
    resolution.setCurrentUnit("A");
    resolution.setCurrentPrecision(1);
    QVERIFY(resolution.save(level));

    const QStringList expected = { "currentPrecision=1", "currentUnit=A", "useControllerUnits=0",
                                   "voltagePrecision=3", "voltageUnit=kV" };
    QCOMPARE(groupContents(group), expected);
    for (const QString &g : groups) {
        if (g != group)
            QCOMPARE(groupContents(g), before.value(g));
    }

    // A fresh object for the same module sees the saved values where nothing more specific overrides.
    Resolution reader;
    reader.setSerialNumber(4711);
    reader.setFirmwareName("TXJ01");
    // No group more specific than the saved one holds currentPrecision or useControllerUnits, so
    // the saved 1 and false show at every level.
    QCOMPARE(reader.currentPrecision(), 1);
    QCOMPARE(reader.useControllerUnits(), false);
    // The serial-number group names "V" unless this save replaced it.
    QCOMPARE(reader.voltageUnit(), QString(level == 2 ? "kV" : "V"));
}

void TestResolution::saveStoresMicroAsU()
{
    Resolution resolution;
    resolution.setFirmwareName("TXJ02");
    resolution.setCurrentUnit(QString(QChar(0x00B5)) + "A");
    // No serial number is set: the firmware level needs only the firmware name.
    QVERIFY(resolution.save(Resolution::ModulesWithFirmwareName));
    QVERIFY(readStore().contains("currentUnit=uA"));
    // The micro sign must not appear anywhere in the file, not only in this key.
    QVERIFY(!readStore().contains(QChar(0x00B5)));
    // Keys never set are saved with their effective values.
    QCOMPARE(groupContents("TXJ02"), QStringList({ "currentPrecision=2", "currentUnit=uA",
                                                   "useControllerUnits=1", "voltagePrecision=2",
                                                   "voltageUnit=V" }));
}

void TestResolution::saveRefusesUnknownScope_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("serial");
    QTest::addColumn<QString>("firmware");
    // An empty firmware name counts as no firmware name, and levels outside 0 to 2 are refused
    // whatever the module's identity.
    QTest::newRow("serial level without serial number") << 2 << false << "TXJ01";
    QTest::newRow("firmware level without firmware name") << 1 << true << "";
    QTest::newRow("level 3") << 3 << true << "TXJ01";
    QTest::newRow("level -1") << -1 << true << "TXJ01";
}

void TestResolution::saveRefusesUnknownScope()
{
    QFETCH(int, level);
    QFETCH(bool, serial);
    QFETCH(QString, firmware);
    writeStore("[default]\nvoltageUnit=kV\n");
    const QString before = readStore();
    Resolution resolution;
    if (serial)
        resolution.setSerialNumber(4711);
    resolution.setFirmwareName(firmware);
    resolution.setVoltageUnit("V");
    QVERIFY(!resolution.save(level));
    // A refused save must leave the file byte-for-byte as it was, not merely hold the same values.
    QCOMPARE(readStore(), before);
}

void TestResolution::unreadableNumbersFallBack()
{
    writeStore("[default]\nvoltagePrecision=abc\ncurrentPrecision=4\nuseControllerUnits=0\n");
    Resolution resolution;
    // "abc" cannot be read as a number, so the built-in 2 is used. The 4 and the 0 in the same
    // group are still read.
    QCOMPARE(resolution.voltagePrecision(), 2);
    QCOMPARE(resolution.currentPrecision(), 4);
    QCOMPARE(resolution.useControllerUnits(), false);

    // A non-number in a more specific group passes the lookup on down the chain.
    writeStore("[4711]\nvoltagePrecision=x\ncurrentPrecision=1\n[TXJ01]\nvoltagePrecision=\"3\"\n"
               "currentPrecision=5\nuseControllerUnits=yes\n[default]\nvoltagePrecision=4\nuseControllerUnits=0\n");
    Resolution module;
    module.setSerialNumber(4711);
    module.setFirmwareName(QStringLiteral("TXJ01"));
    // Trace for voltagePrecision: "x" in group 4711 is skipped, and the quoted "3" in TXJ01 reads
    // as 3 because QSettings removes the quotes. For currentPrecision, group 4711 already answers
    // 1. For useControllerUnits, "yes" in TXJ01 is not readable as a boolean, so default's 0 gives
    // false.
    QCOMPARE(module.voltagePrecision(), 3);
    QCOMPARE(module.currentPrecision(), 1);
    QCOMPARE(module.useControllerUnits(), false);
}

// What a module shows at start: the stored values along its chain, and its
// own values for every key that no group holds.
void TestResolution::applyStoredToModule_data()
{
    QTest::addColumn<QString>("store");
    QTest::addColumn<QString>("shown");   // voltage unit, precision, current unit, precision
    // With no groups, every key keeps the module's own value.
    QTest::newRow("empty store keeps the module's own") << "" << "V 1 mA 3";
    QTest::newRow("all modules") << "[default]\nvoltageUnit=kV\nvoltagePrecision=3\ncurrentUnit=uA\ncurrentPrecision=1\n"
                                 << "kV 3 \u00b5A 1";
    QTest::newRow("each key along the chain")
        << "[4711]\ncurrentUnit=nA\n[TXJ01]\nvoltageUnit=kV\ncurrentPrecision=x\n[default]\ncurrentPrecision=0\n"
        << "kV 1 nA 0";
    QTest::newRow("another module's group") << "[4712]\nvoltageUnit=kV\n[TXJ02]\ncurrentUnit=A\n" << "V 1 mA 3";
}

void TestResolution::applyStoredToModule()
{
    QFETCH(QString, store);
    QFETCH(QString, shown);
    writeStore(store);
    // The firmware name and serial number match the store's groups. The check below fixes the
    // module's own display before anything is applied.
    TestModule module(QStringLiteral("TXJ01"), 4711, 2, 3000.0f, 0.003f);
    QCOMPARE(QStringLiteral("%1 %2 %3 %4").arg(module.voltageUnit(0)).arg(module.voltagePrecision())
                     .arg(module.currentUnit(0)).arg(module.currentPrecision()),
             QStringLiteral("V 1 mA 3"));
    // applyStored is static and changes the module in place, one key at a time, leaving alone any
    // key that no group along the chain holds.
    Resolution::applyStored(module);
    QCOMPARE(QStringLiteral("%1 %2 %3 %4").arg(module.voltageUnit(0)).arg(module.voltagePrecision())
                     .arg(module.currentUnit(0)).arg(module.currentPrecision()),
             shown);
}

QTEST_GUILESS_MAIN(TestResolution)
#include "tst_resolution.moc"
