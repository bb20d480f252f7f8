// The modules' state files as the simulator reads them back: values the
// hardware could not have stored, files that are not files, and addresses
// taken by another module are refused with a one-line message, and the
// module comes up as a blank one would.

#include "inprocesscrate.h"
#include "vmemodule.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Control bit that asks the module to store its set values; the test waits until the module clears
// it again.
constexpr quint32 ControlSaveSetValues = 0x8000;

QString stateFile(const InProcessCrate &crate, int serialNumber)
{
    // One file per module, named by serial number, for example module-480112.json in the crate's
    // state folder.
    return QDir(crate.stateFolder()).filePath(QStringLiteral("module-%1.json").arg(serialNumber));
}

// Replaces the value at a path like "settings/channels/0/2" in a JSON document.
QJsonValue replaced(const QJsonValue &node, QStringList path, const QJsonValue &value)
{
    // An empty path replaces the node itself. Otherwise each level is copied, changed and
    // returned, since QJsonArray and QJsonObject are handled as values; for
    // "settings/channels/0/2" the object settings, the array channels and the array at index 0 are
    // rebuilt in turn, and index 2 gets the new value.
    if (path.isEmpty())
        return value;
    const QString step = path.takeFirst();
    if (node.isArray()) {
        QJsonArray array = node.toArray();
        // A step that is not a number gives index 0.
        const int index = step.toInt();
        array[index] = replaced(array.at(index), path, value);
        return array;
    }
    // A node that is neither array nor object becomes an empty object, so the step is added to it
    // as a new key.
    QJsonObject object = node.toObject();
    object[step] = replaced(object.value(step), path, value);
    return object;
}

} // namespace

class TestNonVolatileMemory : public QObject
{
    Q_OBJECT

private slots:
    void refusesValuesTheHardwareCannotHold_data();
    void refusesValuesTheHardwareCannotHold();
    void refusesAFileThatIsNotAFile();
    void refusesABaseAddressAnotherModuleHolds();
};

// Each row names a path in the state file, its new value as JSON text, and the start of the one
// message expected for it.
void TestNonVolatileMemory::refusesValuesTheHardwareCannotHold_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("value");      // JSON
    QTest::addColumn<QString>("message");

    // The module at 0x4000: class 20 (16-bit registers), 12 channels of 3000 V and 3 mA.
    QTest::newRow("set value above the nominal") << "settings/channels/0/0" << QByteArray("3000.5")
            << "settings.channels[0][0]: 3000.5 is not within 0..3000";
    QTest::newRow("negative set value") << "settings/channels/3/1" << QByteArray("-0.001")
            << "settings.channels[3][1]: -0.001 is not within 0..";
    QTest::newRow("beyond a float") << "settings/channels/0/4" << QByteArray("1e39")
            << "settings.channels[0][4]: 1e+39 is not within 0..";
    QTest::newRow("nominal above the hardware's") << "settings/channels/0/2" << QByteArray("5000")
            << "settings.channels[0][2]: 5000 is not within 0..3000";
    QTest::newRow("nominal of zero") << "settings/channels/0/2" << QByteArray("0")
            << "settings.channels[0][2]: a nominal voltage above 0 is expected";
    QTest::newRow("word beyond 16 bits") << "settings/restartTime" << QByteArray("70000")
            << "settings.restartTime: 70000 is not a whole number within 0..65535";
    QTest::newRow("text for a number") << "settings/control" << QByteArray("\"0x4000\"")
            << "settings.control: a number is expected";
    QTest::newRow("ramp speed beyond a float") << "settings/voltageRampSpeed" << QByteArray("1e300")
            << "settings.voltageRampSpeed: 1e+300 is not within 0..";
    QTest::newRow("missing channel") << "settings/channels/11" << QByteArray("null")
            << "settings.channels[11]: a list of 10 values is expected";
    QTest::newRow("base address far out of range") << "baseAddress" << QByteArray("1e300")
            << "baseAddress: 1e+300 is not a whole number within 0..65535";
    QTest::newRow("base address off a slot") << "baseAddress" << QByteArray("16640")
            << "baseAddress: 0x4100 is not a multiple of 0x400";
    QTest::newRow("flash that is not a list") << "flash" << QByteArray("5")
            << "flash: a list of runs is expected";
    QTest::newRow("flash run beyond 32 bits") << "flash" << QByteArray("[{\"address\": 4294967295, \"data\": \"0102\"}]")
            << "flash[0]: an object with a 32-bit \"address\" and hexadecimal \"data\" is expected";
    QTest::newRow("flash run that is not hexadecimal") << "flash" << QByteArray("[{\"address\": 4096, \"data\": \"0x12\"}]")
            << "flash[0]: an object with a 32-bit \"address\" and hexadecimal \"data\" is expected";
    QTest::newRow("settings that are not an object") << "settings" << QByteArray("[1, 2]")
            << "settings: an object is expected";
}

void TestNonVolatileMemory::refusesValuesTheHardwareCannotHold()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, value);
    QFETCH(QString, message);
    InProcessCrate crate;
    QVERIFY2(crate.isValid(), qPrintable(crate.errorString()));
    {
        // A good file, written by the module itself.
        VmeModule module(&crate, 0x4000);
        // The result is ignored; the call only makes a first cycle to the module.
        module.deviceClass();
        module.setChannelVoltageSet(0, 1500);
        module.setControl(module.control() | ControlSaveSetValues);
        // Waits at most 2 s of simulated time for the module to clear the save bit after storing
        // its state file.
        QVERIFY(crate.stepUntil([&] { return !(module.control() & ControlSaveSetValues); }, 2) >= 0);
    }
    // The first restart reads back the file the module wrote; it must give no storage errors
    // before one value in it is changed.
    crate.restart();
    QVERIFY(crate.crate()->storageErrors().isEmpty());

    // 480112 is the serial number of the module at 0x4000.
    QFile file(stateFile(crate, 480112));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    file.close();
    // The value is parsed inside a list because QJsonDocument only parses an array or an object,
    // not a bare number, string or null.
    const QJsonValue newValue = QJsonDocument::fromJson("[" + value + "]").array().at(0);
    document.setObject(replaced(document.object(), path.split(QLatin1Char('/')), newValue).toObject());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(document.toJson());
    file.close();

    crate.restart();
    const QStringList errors = crate.crate()->storageErrors();
    QCOMPARE(errors.size(), 1);
    // The rows give only the start of each message, for example "is not within 0.." with the bound
    // left out, so only a prefix and the ", ignored" ending are compared.
    const QString expected = QStringLiteral("%1: %2").arg(stateFile(crate, 480112), message);
    QVERIFY2(errors.first().startsWith(expected) && errors.first().endsWith(QLatin1String(", ignored")),
             qPrintable(errors.first()));
    QVERIFY(!errors.first().contains(QLatin1Char('\n')));
    // A refused memory reads as a blank one.
    VmeModule module(&crate, 0x4000);
    // Blank means the class still reads 20 but the set value of 1500 stored before is back to 0.
    QCOMPARE(module.deviceClass(), 20);
    QCOMPARE(module.channelVoltageSet(0), 0.0f);
}

void TestNonVolatileMemory::refusesAFileThatIsNotAFile()
{
    InProcessCrate crate;
    QVERIFY2(crate.isValid(), qPrintable(crate.errorString()));
    QVERIFY(QDir().mkpath(crate.stateFolder()));
    // The FIFO takes the name of the state file of the module at 0x8000, serial number 480245.
    QCOMPARE(mkfifo(QFile::encodeName(stateFile(crate, 480245)).constData(), 0600), 0);
    crate.restart();     // would wait for a writer forever if the FIFO were opened for reading
    QCOMPARE(crate.crate()->storageErrors(),
             QStringList { stateFile(crate, 480245) + QStringLiteral(": not a regular file, ignored") });
    VmeModule module(&crate, 0x8000);
    // The module still answers with its class after its state file is refused.
    QCOMPARE(module.deviceClass(), 20);
}

void TestNonVolatileMemory::refusesABaseAddressAnotherModuleHolds()
{
    InProcessCrate crate;
    QVERIFY2(crate.isValid(), qPrintable(crate.errorString()));
    {
        // The module at 0x4000 is programmed to the address of the one at 0x8000.
        VmeModule module(&crate, 0x4000);
        module.deviceClass();
        module.programBaseAddress(0x8000);
        // The EEPROM takes 0x8000 and reads it back, and the collision is only found when the
        // state is read again at restart.
        QCOMPARE(module.verifyBaseAddress(), quint16(0x8000));
    }
    QVERIFY(crate.control({ QStringLiteral("power"), QStringLiteral("off") }));
    crate.restart();

    QCOMPARE(crate.crate()->storageErrors(),
             QStringList { stateFile(crate, 480112)
                           + QStringLiteral(": baseAddress: 0x8000 collides with the module at 0x8000 "
                                            "(serial number 480245); the module answers at 0x4000") });
    VmeModule stayed(&crate, 0x4000);
    QCOMPARE(stayed.deviceClass(), 20);
    // The module keeps answering at its old address, and the other module at 0x8000 keeps its own
    // serial number.
    QCOMPARE(stayed.serialNumber(), 480112);
    VmeModule other(&crate, 0x8000);
    QCOMPARE(other.deviceClass(), 20);
    QCOMPARE(other.serialNumber(), 480245);
}

QTEST_GUILESS_MAIN(TestNonVolatileMemory)

#include "tst_nonvolatilememory.moc"
