// The modules' non-volatile memory when the state disk fails: a save never
// destroys what was stored, and the failure shows where people look.

#include "simulatorfixture.h"
#include "treepaths.h"
#include "vmemodule.h"
#include "vmusb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

constexpr quint32 ControlSaveSetValues = 0x8000;
constexpr int Base = 0xC000;
constexpr int Channel = 4;

// Asks the module to store its set values; true when the save completed within the time.
bool saveSetValues(VmeModule &module, int milliseconds)
{
    module.setControl(module.control() | ControlSaveSetValues);
    QElapsedTimer timer;
    timer.start();
    while (module.control() & ControlSaveSetValues) {
        if (timer.elapsed() > milliseconds)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// The voltage set value of the channel as the state file holds it; -1 when unreadable.
double storedVoltageSet(const QString &stateFolder)
{
    QFile file(QDir(stateFolder).filePath(QStringLiteral("module-490031.json")));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QJsonObject settings = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("settings")).toObject();
    const QJsonArray channels = settings.value(QStringLiteral("channels")).toArray();
    return channels.at(Channel).toArray().at(0).toDouble(-1);
}

} // namespace

class TestSimulatorStorage : public QObject
{
    Q_OBJECT

private slots:
    void fullDiskKeepsTheStoredValues();
    void unusableStateFolderIsReported();
};

void TestSimulatorStorage::fullDiskKeepsTheStoredValues()
{
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    QTemporaryDir switches;
    const QString diskFull = switches.filePath(QStringLiteral("full"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), TreePaths::libFolder() + QStringLiteral("/testing/liborvo-full-disk.so"));
    environment.insert(QStringLiteral("ORVO_FULL_DISK_FOLDER"), QDir(crate.stateFolder()).absolutePath());
    environment.insert(QStringLiteral("ORVO_FULL_DISK_SWITCH"), diskFull);
    // The preloaded library comes before the sanitizer's runtime in a sanitizer build.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    crate.setSimulatorEnvironment(environment);
    QVERIFY2(crate.restart(), qPrintable(crate.errorString()));

    {
        VmUsb controller;
        VmeModule module(&controller, Base);
        module.deviceClass();
        module.setChannelVoltageSet(Channel, 123);
        QVERIFY(saveSetValues(module, 3000));
        QCOMPARE(storedVoltageSet(crate.stateFolder()), 123.0);

        // The disk fills up: the next save does not complete, the file keeps the previous values.
        QFile(diskFull).open(QIODevice::WriteOnly);
        module.setChannelVoltageSet(Channel, 456);
        QVERIFY(!saveSetValues(module, 1500));
        QVERIFY(module.control() & ControlSaveSetValues);
        QCOMPARE(storedVoltageSet(crate.stateFolder()), 123.0);
        QVERIFY(QDir(crate.stateFolder()).entryList(QDir::Files) == QStringList { QStringLiteral("module-490031.json") });
        QString dump;
        QVERIFY(crate.control({ QStringLiteral("dump"), QStringLiteral("0xc000") }, &dump));
        QVERIFY2(dump.contains(QLatin1String("saving set values: yes")), qPrintable(dump));
        QVERIFY2(dump.contains(QLatin1String("non-volatile memory: "))
                         && dump.contains(QLatin1String("No space left on device; the previous contents are kept")),
                 qPrintable(dump));
        const QString errors = crate.simulatorErrors();
        QVERIFY2(errors.contains(QLatin1String("module-490031.json: No space left on device")), qPrintable(errors));
        QCOMPARE(errors.count(QLatin1String("No space left")), 1);     // reported once, not at every retry

        // A power cycle brings back what the memory holds.
        QVERIFY(crate.control({ QStringLiteral("power"), QStringLiteral("off") }));
        QVERIFY(crate.control({ QStringLiteral("power"), QStringLiteral("on") }));
        QCOMPARE(module.channelVoltageSet(Channel), 123.0f);
        QCOMPARE(module.control() & ControlSaveSetValues, 0u);
    }

    // So does a new simulator.
    QVERIFY2(crate.restart(), qPrintable(crate.errorString()));
    VmUsb controller;
    VmeModule module(&controller, Base);
    module.deviceClass();
    QCOMPARE(module.channelVoltageSet(Channel), 123.0f);

    // A save pending while space comes back completes, and says so.
    module.setChannelVoltageSet(Channel, 789);
    QVERIFY(!saveSetValues(module, 1000));
    QFile::remove(diskFull);
    QVERIFY(saveSetValues(module, 3000));
    QCOMPARE(storedVoltageSet(crate.stateFolder()), 789.0);
    QTRY_VERIFY(crate.simulatorErrors().contains(QLatin1String("module-490031.json: stored again")));
}

void TestSimulatorStorage::unusableStateFolderIsReported()
{
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    VmUsb controller;
    VmeModule module(&controller, 0x4000);
    module.deviceClass();
    module.setChannelVoltageSet(0, 42);

    // The state folder is gone and a file stands in its place: nothing can be stored there.
    QVERIFY(QDir(crate.stateFolder()).removeRecursively());
    QFile blocker(crate.stateFolder());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QVERIFY(!saveSetValues(module, 1500));
    QString dump;
    QVERIFY(crate.control({ QStringLiteral("dump"), QStringLiteral("0x4000") }, &dump));
    QVERIFY2(dump.contains(QLatin1String("module-480112.json: cannot create the folder; the previous contents are kept")),
             qPrintable(dump));
    QVERIFY2(crate.simulatorErrors().contains(QLatin1String("cannot create the folder")), qPrintable(crate.simulatorErrors()));

    // A new base address is not taken either: the old one stays in use, so
    // the address written and the address in use differ.
    module.programBaseAddress(0x5000);
    QCOMPARE(module.verifyBaseAddress(), quint16(0xFFFF));
    QVERIFY(crate.control({ QStringLiteral("power"), QStringLiteral("off") }));
    QVERIFY(crate.control({ QStringLiteral("power"), QStringLiteral("on") }));
    QVERIFY(module.connected());
}

QTEST_GUILESS_MAIN(TestSimulatorStorage)

#include "tst_simulatorstorage.moc"
