// The simulator and its control tool as programs: crate files, command
// lines, the socket they meet on, and the real back-ends reaching the crate
// through the stand-in libraries.

#include "inprocesscrate.h"
#include "simulatorfixture.h"
#include "treepaths.h"
#include "v1718.h"
#include "vmemodule.h"
#include "vmusb.h"
#include "writejournal.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>

namespace {

// Any text other than "V1718" gives a VM-USB controller, so the "VM-USB" rows and a misspelt
// bridge name both end up with VmUsb; the caller owns the returned controller.
std::unique_ptr<VmeController> makeController(const QString &kind)
{
    if (kind == QLatin1String("V1718"))
        return std::make_unique<V1718>();
    return std::make_unique<VmUsb>();
}

// A module the simulator accepts; the bad rows are made by text replacement on it, so each
// searched piece must match its spelling exactly, or replace() changes nothing and the row hands
// over a valid crate. Its channel mask 0x000F sets four bits, so it has 4 channels.
const char goodModule[] = R"({ "baseAddress": "0x4000", "deviceClass": 20, "channelMask": "0x000F",
    "serialNumber": 1, "voltageNominal": 1000, "currentNominal": 0.001, "load": 1e7 })";

// No comma is added between modules, so callers that want several join them with "," themselves.
QByteArray crateWith(const QByteArray &modules)
{
    return "{ \"name\": \"test\", \"modules\": [" + modules + "] }";
}

// The crates a verb can be tried on: the MPOD and OPC verbs need their sections.
QString crateFileFor(const QString &verb)
{
    // The crate file is chosen by the verb's prefix: "mpod-trip" gets mpod.json, "opc-set" gets
    // opc.json, and "flash-load" or "list" get default.json.
    const char *name = verb.startsWith(QLatin1String("mpod-")) ? "mpod.json"
            : verb.startsWith(QLatin1String("opc-"))           ? "opc.json"
                                                               : "default.json";
    return TreePaths::sourceFile(QStringLiteral("sim/crates/") + QLatin1String(name));
}

// A file that cannot be opened gives an empty array rather than an error, so a missing crate file
// shows up only in the caller's isValid() check.
QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each slot with a _data partner runs once per row that the partner adds; the others run once.
class TestSimulatorProcess : public QObject
{
    Q_OBJECT

private slots:
    void refusesBadCrateFiles_data();
    void refusesBadCrateFiles();
    void refusesACrateFileThatIsNotAFile();
    void controlToolRefusesBadArguments_data();
    void controlToolRefusesBadArguments();
    void controlToolHelpListsEveryVerb();
    void everyVerbRefusesTheWrongNumberOfWords_data();
    void everyVerbRefusesTheWrongNumberOfWords();
    void unknownVerbsAreRefused();
    void socketIsPrivateAndCleanedUp();
    void detectsEveryModuleOfTheDefaultCrate_data();
    void detectsEveryModuleOfTheDefaultCrate();
    void pulledModuleIsNotConnected();
    void injectedFaults();
    void writeJournalListsEveryBusWrite_data();
    void writeJournalListsEveryBusWrite();
    void writeJournalNamesOpcAndMpodWrites();
    void writeJournalKeepsTheNewestWrites();
};

// The message is compared as a prefix of standard error after "orvo-crate-sim: FILE: ", so a row
// fixes only the start of the diagnostic.
void TestSimulatorProcess::refusesBadCrateFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");     // after "FILE: "

    // The trailing space and missing column number let the column differ while the line must be 1.
    QTest::newRow("syntax") << QByteArray("{ \"modules\": [ }\n") << "line 1, column ";
    QTest::newRow("syntax on a later line") << QByteArray("{\n  \"modules\": [\n    { ]\n}") << "line 3, column";
    QTest::newRow("unknown top-level key") << QByteArray("{ \"modules\": [], \"colour\": 1 }") << "colour: unknown key";
    QTest::newRow("unknown module key")
            << crateWith(QByteArray(goodModule).replace("\"load\"", "\"lode\""))
            << "modules[0].lode: unknown key";
    // The second copy keeps the address but takes another serial number, so the only fault left is
    // the shared base address.
    QTest::newRow("two modules at one address")
            << crateWith(QByteArray(goodModule) + "," + QByteArray(goodModule).replace("\"serialNumber\": 1", "\"serialNumber\": 2"))
            << "modules[1].baseAddress: modules[0] already sits at 0x4000";
    // The first module is moved to 0x4400, and a class 29 module at 0x4000 is expected to reach
    // over it, although both addresses are multiples of 0x400.
    QTest::newRow("overlapping 32-bit module")
            << crateWith(QByteArray(goodModule).replace("0x4000", "0x4400") + ","
                         + R"({ "baseAddress": "0x4000", "deviceClass": 29, "channels": 4, "serialNumber": 2,
                                "voltageNominal": 1000, "currentNominal": 0.001, "load": 1e7 })")
            << "modules[1].baseAddress: 0x4000 overlaps modules[0] at 0x4400";
    // 0x4100 lies 0x100 past the slot at 0x4000.
    QTest::newRow("address not on a slot")
            << crateWith(QByteArray(goodModule).replace("0x4000", "0x4100"))
            << "modules[0].baseAddress: 0x4100 is not a multiple of 0x400";
    // The mask 0x1FFF sets 13 bits, one more than the 12 channels of class 20.
    QTest::newRow("too many channels, 16-bit layout")
            << crateWith(QByteArray(goodModule).replace("0x000F", "0x1FFF"))
            << "modules[0].channelMask: 13 channels are more than the 12 of device class 20";
    QTest::newRow("too many channels, 32-bit layout")
            << crateWith(R"({ "baseAddress": 0, "deviceClass": 29, "channels": 25, "serialNumber": 2,
                              "voltageNominal": 1000, "currentNominal": 0.001, "load": 1e7 })")
            << "modules[0].channels: 25 channels are more than the 24 of device class 29";
    // Two load values meet the 4 channels of mask 0x000F.
    QTest::newRow("list of the wrong length")
            << crateWith(QByteArray(goodModule).replace("\"load\": 1e7", "\"load\": [1e7, 1e7]"))
            << "modules[0].load: 2 values for 4 channels";
    // The comma goes with the key, so the remaining JSON stays valid and only the missing key is
    // left to report.
    QTest::newRow("missing key")
            << crateWith(QByteArray(goodModule).replace("\"serialNumber\": 1,", ""))
            << "modules[0]: the key \"serialNumber\" is missing";
    QTest::newRow("name that is not a plain word")
            << QByteArray("{ \"name\": \"../elsewhere\", \"modules\": [] }")
            << "name: \"../elsewhere\" is not a plain name";
    QTest::newRow("name that is not a text") << QByteArray("{ \"name\": 123, \"modules\": [] }")
                                             << "name: a text is expected";
    // The key holds an escaped newline and a bell character; the message must show them escaped
    // again, so the error stays on one line ending in a single newline.
    QTest::newRow("key over two lines, quoted on one")
            << QByteArray("{ \"modules\": [], \"co\\nlour\\u0007\": 1 }") << "\"co\\nlour\\u0007\": unknown key\n";
    // The quoted address is replaced by a bare number, and the message prints it back in the form
    // 1e+300.
    QTest::newRow("base address far out of range")
            << crateWith(QByteArray(goodModule).replace("\"0x4000\"", "1e300"))
            << "modules[0].baseAddress: 1e+300 is outside 0..65535";
    // 1e39 is above the largest float, about 3.4e38, although a double holds it.
    QTest::newRow("nominal voltage beyond a float")
            << crateWith(QByteArray(goodModule).replace("\"voltageNominal\": 1000", "\"voltageNominal\": 1e39"))
            << "modules[0].voltageNominal: 1e+39 is more than a float register holds";
    QTest::newRow("bridge serial over two lines")
            << QByteArray("{ \"bridgeSerial\": \"VM\\n01\", \"modules\": [] }")
            << "bridgeSerial: 1 to 32 printable ASCII characters are expected";

    // A slot that passes on its own, so each MPOD row below changes one thing in it.
    const QByteArray mpodSlot = R"({ "slot": 3, "type": "TXC02", "channels": 4, "serialNumber": 7,
                                      "voltageNominal": 3000, "currentNominal": 0.001, "load": 1e7 })";
    // Builds a crate with no VME modules and an "mpod" section with the given address and the
    // slots, which the caller joins with ",".
    const auto mpodCrate = [](const QByteArray &address, const QByteArray &modules) -> QByteArray {
        return "{ \"modules\": [], \"mpod\": { \"address\": \"" + address + "\", \"slots\": [" + modules + "] } }";
    };
    QTest::newRow("MPOD address with three parts") << mpodCrate("192.168.1", mpodSlot)
                                                   << "mpod.address: an IPv4 address";
    QTest::newRow("MPOD slot taken twice") << mpodCrate("10.0.0.1", mpodSlot + "," + mpodSlot)
                                           << "mpod.slots[1].slot: slot 3 is taken already";
    // Slot 10 is one past the 0..9 range.
    QTest::newRow("MPOD slot out of the crate")
            << mpodCrate("10.0.0.1", QByteArray(mpodSlot).replace("\"slot\": 3", "\"slot\": 10"))
            << "mpod.slots[0].slot: a whole number 0..9 is expected";
    QTest::newRow("MPOD module with too many channels")
            << mpodCrate("10.0.0.1", QByteArray(mpodSlot).replace("\"channels\": 4", "\"channels\": 33"))
            << "mpod.slots[0].channels: a whole number 1..32 is expected";
    QTest::newRow("MPOD unknown key") << mpodCrate("10.0.0.1", QByteArray(mpodSlot).replace("\"load\"", "\"lode\""))
                                      << "mpod.slots[0].lode: unknown key";
}

// The simulator gets its own socket and state paths inside the temporary folder, so each row runs
// apart from any other simulator.
void TestSimulatorProcess::refusesBadCrateFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("bad.json"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(content);
    out.close();

    QProcess simulator;
    simulator.start(SimulatedCrate::simulatorProgram(),
                    { QStringLiteral("--crate"), file, QStringLiteral("--socket"), folder.filePath(QStringLiteral("s")),
                      QStringLiteral("--state"), folder.filePath(QStringLiteral("state")) });
    // Ten seconds is a limit for a refusal that should come at once; waitForFinished returns false
    // on time-out.
    QVERIFY(simulator.waitForFinished(10000));
    QCOMPARE(simulator.exitCode(), 1);
    const QString errors = QString::fromLocal8Bit(simulator.readAllStandardError());
    // Only the start is checked, so text after the expected message may vary.
    QVERIFY2(errors.startsWith(QStringLiteral("orvo-crate-sim: %1: %2").arg(file, message)), qPrintable(errors));
    // A refused crate file must leave no socket at the path it was given.
    QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("s"))));
}

void TestSimulatorProcess::refusesACrateFileThatIsNotAFile()
{
    // A FIFO would block the simulator's start waiting for a writer.
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("crate.json"));
    // The FIFO stands in the crate file's place with owner-only rights.
    QCOMPARE(mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    QProcess simulator;
    simulator.start(SimulatedCrate::simulatorProgram(),
                    { QStringLiteral("--crate"), file, QStringLiteral("--socket"), folder.filePath(QStringLiteral("s")),
                      QStringLiteral("--state"), folder.filePath(QStringLiteral("state")) });
    QVERIFY(simulator.waitForFinished(10000));
    QCOMPARE(simulator.exitCode(), 1);
    // The whole of standard error is compared here, including its final newline.
    QCOMPARE(QString::fromLocal8Bit(simulator.readAllStandardError()),
             QStringLiteral("orvo-crate-sim: %1: not a regular file\n").arg(file));
}

// In these rows exit code 2 comes with an unknown verb or a wrong number of words, and 1 with a
// refused value or a request the crate's state refuses.
void TestSimulatorProcess::controlToolRefusesBadArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("no command") << QStringList() << 2 << "a command is missing";
    QTest::newRow("unknown command") << QStringList { "explode" } << 2 << "unknown command \"explode\"";
    QTest::newRow("missing argument") << QStringList { "trip", "0x4000" } << 2 << "\"trip\" takes 2 arguments";
    QTest::newRow("surplus argument") << QStringList { "power", "on", "now" } << 2 << "\"power\" takes 1 argument";
    QTest::newRow("bad switch") << QStringList { "power", "sideways" } << 1 << "usage: power on|off";
    // The default crate starts powered on, so "power on" is refused.
    QTest::newRow("crate on already") << QStringList { "power", "on" } << 1 << "the crate is on already";
    QTest::newRow("empty slot") << QStringList { "pull", "0x1000" } << 1 << "no module at 0x1000";
    QTest::newRow("not an address") << QStringList { "dump", "sixteen" } << 1 << "\"sixteen\" is not a base address";
    QTest::newRow("no such channel") << QStringList { "trip", "0x8000", "8" } << 1 << "channel 8 does not exist";
    QTest::newRow("bad load") << QStringList { "load", "0x4000", "0", "-5" } << 1 << "\"-5\" is not a resistance";
    QTest::newRow("bad inhibit") << QStringList { "inhibit", "0x4000", "0", "maybe" } << 1
                                 << "usage: inhibit BASE CHANNEL on|off";
    QTest::newRow("bad count") << QStringList { "fail", "many" } << 1 << "\"many\" is not a number of cycles";
    QTest::newRow("latency too long") << QStringList { "latency", "5000000" } << 1
                                      << "\"5000000\" is not a latency of 0 to 1000000 microseconds";
    // The module at 0x4000 is in the crate from the start, so inserting it again is refused.
    QTest::newRow("insert twice") << QStringList { "insert", "0x4000" } << 1 << "is inserted already";
    // The default crate file has no "mpod" section, so every MPOD verb is refused whatever its
    // arguments.
    QTest::newRow("MPOD verb without an MPOD") << QStringList { "mpod-main", "off" } << 1
                                               << "this crate file has no \"mpod\" section";
    QTest::newRow("MPOD verb arguments") << QStringList { "mpod-trip", "3" } << 2 << "\"mpod-trip\" takes 2 arguments";
}

void TestSimulatorProcess::controlToolRefusesBadArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    QProcess tool;
    // No --socket is given, so the tool relies on its default socket reaching the fixture's
    // simulator; otherwise the rows with exit code 1 could not get their answers.
    tool.start(SimulatedCrate::controlProgram(), arguments);
    QVERIFY(tool.waitForFinished(10000));
    QCOMPARE(tool.exitCode(), exitCode);
    const QString errors = QString::fromLocal8Bit(tool.readAllStandardError());
    QVERIFY2(errors.contains(message), qPrintable(errors));
    // A refused command changes nothing.
    QString list;
    QVERIFY(crate.control({ QStringLiteral("list") }, &list));
    // The default crate has three modules, and all three must still answer after the refusal.
    QCOMPARE(list.count(QLatin1String("answering")), 3);
}

void TestSimulatorProcess::controlToolHelpListsEveryVerb()
{
    // The help needs no simulator.
    QProcess tool;
    tool.start(SimulatedCrate::controlProgram(), { QStringLiteral("--help") });
    QVERIFY(tool.waitForFinished(10000));
    QCOMPARE(tool.exitCode(), 0);
    const QStringList lines = QString::fromLocal8Bit(tool.readAllStandardOutput()).split(QLatin1Char('\n'));
    int verbs = 0;
    // A section with an empty heading is not looked for in the help; any other heading must be a
    // whole line of it.
    for (const SimVerbSection &section : simVerbSections()) {
        if (!section.heading.empty())
            QVERIFY2(lines.contains(QString::fromStdString(section.heading)), section.heading.c_str());
        for (const SimVerb &verb : section.verbs) {
            ++verbs;
            // The form is a line's start; its explanation ends that line or is the next.
            const QString form = QStringLiteral("  ") + QLatin1String(verb.form);
            // Only the first line of a verb's help text is looked for.
            const QString explanation = QString::fromLatin1(verb.help).section(QLatin1Char('\n'), 0, 0);
            // The form must be the whole line or be followed by a space, so a form that is the
            // start of a longer one, such as "  trip" before "  tripped", does not match the wrong
            // line.
            const qsizetype at = lines.indexOf(QRegularExpression(
                    QStringLiteral("%1( .*)?").arg(QRegularExpression::escape(form))));
            QVERIFY2(at >= 0, verb.form);
            // The explanation ends the form's line, or a long form pushes it to the next line,
            // which is compared without its indentation.
            QVERIFY2(lines.at(at).endsWith(explanation) || lines.value(at + 1).trimmed() == explanation, verb.form);
        }
    }
    // Every part of the crate: the VME crate, the flash, the MPOD crate, the OPC server.
    QVERIFY(verbs >= 50);
    // One verb of each part, so a whole verb table left out of simVerbSections() is caught.
    for (const char *verb : { "list", "trip", "flash-load", "mpod-trip", "opc-set", "journal", "data-line" })
        QVERIFY2(simVerbNamed(verb), verb);
}

// The simulator refuses a verb with too few or too many words with its usage,
// and the control tool refuses it before it reaches for the simulator.
void TestSimulatorProcess::everyVerbRefusesTheWrongNumberOfWords_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("usage");

    // Each verb gets one row with a word too many and, when it has required arguments, one with a
    // word too few.
    for (const SimVerbSection &section : simVerbSections()) {
        for (const SimVerb &verb : section.verbs) {
            const QString usage = QStringLiteral("usage: %1").arg(QLatin1String(verb.form));
            QStringList command { QString::fromLatin1(verb.name) };
            // Required plus optional plus one words are added; "0x4000" is a valid base address,
            // so only the count is wrong. A verb with 2 required and 1 optional argument gets the
            // name and 4 words.
            for (int i = 0; i < verb.arguments + verb.optional + 1; ++i)
                command << QStringLiteral("0x4000");
            QTest::addRow("%s, one word too many", verb.name) << command << usage;
            // mid(0, arguments) keeps the name and one word fewer than the required ones: for 2
            // required arguments, the name and one word.
            if (verb.arguments > 0)
                QTest::addRow("%s, one word too few", verb.name) << command.mid(0, verb.arguments) << usage;
        }
    }
}

void TestSimulatorProcess::everyVerbRefusesTheWrongNumberOfWords()
{
    QFETCH(QStringList, command);
    QFETCH(QString, usage);

    // The in-process crate checks the simulator's answer without starting a process.
    InProcessCrate crate(fileContent(crateFileFor(command.first())));
    QVERIFY(crate.isValid());
    QString reply;
    // A refused command returns false with the usage, and nothing else, as the reply.
    QVERIFY(!crate.crate()->control(command, crate.now(), &reply));
    QCOMPARE(reply, usage);

    QTemporaryDir folder;
    QProcess tool;
    // The socket path names nothing in an empty folder, so exit code 2 shows the tool refused the
    // words before it tried to connect; a failed connection gives 3.
    tool.start(SimulatedCrate::controlProgram(),
               QStringList { QStringLiteral("--socket"), folder.filePath(QStringLiteral("none")) } + command);
    QVERIFY(tool.waitForFinished(10000));
    QCOMPARE(tool.exitCode(), 2);
    const QString errors = QString::fromLocal8Bit(tool.readAllStandardError());
    QVERIFY2(errors.startsWith(QStringLiteral("orvo-crate-simctl: \"%1\" takes ").arg(command.first())),
             qPrintable(errors));
}

// The verbs are tried on each of the three crates, so an MPOD or OPC prefix is refused whether or
// not the crate has that section.
void TestSimulatorProcess::unknownVerbsAreRefused()
{
    // Also a verb that looks like one of the MPOD or OPC verbs: no table has it.
    for (const QString &file : { crateFileFor(QStringLiteral("list")), crateFileFor(QStringLiteral("mpod-dump")),
                                 crateFileFor(QStringLiteral("opc-list")) }) {
        InProcessCrate crate(fileContent(file));
        QVERIFY(crate.isValid());
        // The empty verb is included: the reply then quotes " now", with a leading space, since
        // the whole command is joined with spaces.
        for (const QString &verb : { QStringLiteral("explode"), QStringLiteral("mpod-explode"),
                                     QStringLiteral("opc-explode"), QStringLiteral("flash-explode"), QString() }) {
            QString reply;
            QVERIFY(!crate.crate()->control({ verb, QStringLiteral("now") }, crate.now(), &reply));
            // The reply quotes the whole command, not only the verb: "explode now" for the first
            // one.
            QCOMPARE(reply, QStringLiteral("unknown command \"%1 now\"").arg(verb));
        }
    }
}

void TestSimulatorProcess::socketIsPrivateAndCleanedUp()
{
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    const QString path = crate.socketPath();
    // No group or other read or write bit may be set on the socket.
    QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
             QFile::Permissions());

    // A second simulator on a live socket refuses to start and leaves it alone.
    QProcess second;
    // The second simulator gets the same crate file, socket and state folder as the running one.
    second.start(SimulatedCrate::simulatorProgram(), { QStringLiteral("--crate"), crate.crateFile(),
                                                       QStringLiteral("--socket"), path,
                                                       QStringLiteral("--state"), crate.stateFolder() });
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitCode(), 1);
    // It has to find the socket answered and refuse, not remove it and take it over.
    QVERIFY(QString::fromLocal8Bit(second.readAllStandardError()).contains(QLatin1String("another simulator is serving")));
    // The first simulator must still answer after the second has given up.
    QVERIFY(crate.control({ QStringLiteral("list") }));

    // Stopped by SIGTERM, the simulator removes its socket.
    crate.stop();
    // The socket file is gone after stop().
    QVERIFY(!QFileInfo::exists(path));
    QString output;
    QProcess tool;
    tool.start(SimulatedCrate::controlProgram(), { QStringLiteral("list") });
    QVERIFY(tool.waitForFinished(10000));
    // With no socket the tool cannot connect, which it reports with exit code 3.
    QCOMPARE(tool.exitCode(), 3);

    // A socket left behind by a simulator that died is replaced.
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    // A socket bound and then closed without listening leaves a file that refuses every
    // connection, as after a simulator that died.
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path);
    QCOMPARE(bind(stale, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    close(stale);
    QVERIFY(QFileInfo::exists(path));
    // restart() must start again on that path, so the simulator has to tell a dead socket file
    // from a live one and replace the dead one.
    QVERIFY2(crate.restart(), qPrintable(crate.errorString()));
    QVERIFY(crate.control({ QStringLiteral("list") }));
}

void TestSimulatorProcess::detectsEveryModuleOfTheDefaultCrate_data()
{
    QTest::addColumn<QString>("bridge");
    QTest::newRow("VM-USB") << QStringLiteral("VM-USB");
    QTest::newRow("V1718") << QStringLiteral("V1718");
}

void TestSimulatorProcess::detectsEveryModuleOfTheDefaultCrate()
{
    QFETCH(QString, bridge);
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    auto controller = makeController(bridge);
    QVERIFY(controller->connected());

    // The scan of the main window: every base address, kept when class 20 or 29 answers.
    QStringList found;
    // 64 base addresses, 0x0000 to 0xFC00 in steps of 0x400; the loop variable is 32 bits, since a
    // 16-bit one would wrap after 0xFC00 and never end.
    for (quint32 base = 0; base <= 0xFC00; base += 0x400) {
        VmeModule module(controller.get(), quint16(base));
        const int deviceClass = module.deviceClass();
        // Only device classes 20 and 29 are kept; an empty address is expected to give some other
        // class.
        if (deviceClass != 20 && deviceClass != 29)
            continue;
        QVERIFY(module.connected());
        // The decoder release is printed in hex, so "1000004" in the last row is hex digits.
        found << QStringLiteral("%1 %2 %3 %4 %5 %6")
                         .arg(module.address()).arg(deviceClass).arg(module.channelNumber())
                         .arg(module.serialNumber()).arg(module.firmwareRelease()).arg(module.decoderRelease(), 0, 16);
    }
    // The default crate holds these three modules: two of class 20 with 12 and 8 channels and one
    // of class 29 with 24.
    QCOMPARE(found, QStringList({ QStringLiteral("VME BA 0x4000 20 12 480112 12.05 0"),
                                  QStringLiteral("VME BA 0x8000 20 8 480245 12.07 0"),
                                  QStringLiteral("VME BA 0xc000 29 24 490031 20.103 1000004") }));
}

void TestSimulatorProcess::pulledModuleIsNotConnected()
{
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    VmUsb controller;
    VmeModule pulled(&controller, 0x8000);
    VmeModule staying(&controller, 0x4000);
    QVERIFY(pulled.connected());
    // Pulling goes through the simulator, not the bridge, and the module objects keep pointing at
    // the same address.
    QVERIFY(crate.control({ QStringLiteral("pull"), QStringLiteral("0x8000") }));
    QVERIFY(!pulled.connected());
    QVERIFY(staying.connected());
    // A pulled module reads as device class 0, which the scan in the main window skips.
    QCOMPARE(pulled.deviceClass(), 0);
    QVERIFY(crate.control({ QStringLiteral("insert"), QStringLiteral("0x8000") }));
    QVERIFY(pulled.connected());
    // Insertion brings the module back with class 20, and the same object sees it connected again.
    QCOMPARE(pulled.deviceClass(), 20);
}

void TestSimulatorProcess::injectedFaults()
{
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    VmUsb controller;
    int status = 0;

    // "fail 2" makes the next two bus cycles fail; the third succeeds.
    QVERIFY(crate.control({ QStringLiteral("fail"), QStringLiteral("2") }));
    for (int cycle = 0; cycle < 2; ++cycle) {
        // A failed read gives 0 with a non-zero status.
        QCOMPARE(controller.read16(0x405C, VME_AM_A16_USER, &status), quint16(0));
        QVERIFY(status != 0);
    }
    // The third cycle answers with the register's value and status 0 again.
    QCOMPARE(controller.read16(0x405C, VME_AM_A16_USER, &status), quint16(0x6F72));
    QCOMPARE(status, 0);

    // Every cycle takes at least the added latency, a sleep cut short included.
    QVERIFY(crate.control({ QStringLiteral("latency"), QStringLiteral("3000") }));
    QElapsedTimer timer;
    // Ten cycles, each at least 3 ms: the latency is given in microseconds, so 3000 makes
    // 3,000,000 ns.
    for (int cycle = 0; cycle < 10; ++cycle) {
        timer.start();
        QCOMPARE(controller.read16(0x405C, VME_AM_A16_USER, &status), quint16(0x6F72));
        QVERIFY2(timer.nsecsElapsed() >= 3000000, qPrintable(QString::number(timer.nsecsElapsed())));
    }
    // The latency is set back to 0 so the rest of the test runs at full speed.
    QVERIFY(crate.control({ QStringLiteral("latency"), QStringLiteral("0") }));

    // A channel refusing its control word keeps the old one: what a read-back check must catch.
    VmeModule module(&controller, 0x4000);
    module.deviceClass();
    QVERIFY(crate.control({ QStringLiteral("refuse-control"), QStringLiteral("0x4000"), QStringLiteral("6"),
                            QStringLiteral("on") }));
    // Writing 0x0800 to the refusing channel 6 leaves its old word, 0, in place.
    module.setChannelControl(6, 0x0800);
    QCOMPARE(module.channelControl(6), 0u);
    // Channel 7 of the same module still takes the same word, so the refusal is per channel.
    module.setChannelControl(7, 0x0800);
    QCOMPARE(module.channelControl(7), 0x0800u);
    QString dump;
    QVERIFY(crate.control({ QStringLiteral("dump"), QStringLiteral("0x4000") }, &dump));
    QVERIFY2(dump.contains(QLatin1String("refusing-control")), qPrintable(dump));
    // The serial number 480112 is that of the module at 0x4000 in the default crate.
    QVERIFY(dump.contains(QLatin1String("serial number 480112")));
}

namespace {

// The journal's lines without their time stamps.
QStringList journalWithoutTimes(const QString &text)
{
    // Lines starting with "#" are notes and kept whole; from any other line the first field, the
    // time, is cut, so "5.000000 bridge 0x4000 ..." becomes "bridge 0x4000 ...". Empty lines are
    // skipped.
    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines << (line.startsWith(QLatin1Char('#')) ? line : line.section(QLatin1Char(' '), 1));
    return lines;
}

} // namespace

void TestSimulatorProcess::writeJournalListsEveryBusWrite_data()
{
    QTest::addColumn<QString>("bridge");
    QTest::newRow("VM-USB") << "VM-USB";
    QTest::newRow("V1718") << "V1718";
}

void TestSimulatorProcess::writeJournalListsEveryBusWrite()
{
    QFETCH(QString, bridge);
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    std::unique_ptr<VmeController> controller = makeController(bridge);
    int status = 0;
    QString text;
    // The journal is emptied first, so only this test's writes are listed.
    QVERIFY(crate.control({ QStringLiteral("journal"), QStringLiteral("clear") }));

    controller->read16(0x4066, VME_AM_A16_USER, &status);      // reads are not journalled
    controller->write16(0x4066, VME_AM_A16_USER, 0x0008, &status);
    QCOMPARE(status, 0);
    // "fail 1" spoils only the next cycle, the write to 0xC10E.
    QVERIFY(crate.control({ QStringLiteral("fail"), QStringLiteral("1") }));
    controller->write16(0xC10E, VME_AM_A16_USER, 0x1234, &status);
    QVERIFY(status != 0);
    // The write to the pulled module at 0x8000 is journalled with a bus error.
    QVERIFY(crate.control({ QStringLiteral("pull"), QStringLiteral("0x8000") }));
    controller->write16(0x8068, VME_AM_A16_USER, 0x43FA, &status);
    QVERIFY(status != 0);
    // 0x2000 is in no module's range, so its module shows as "none" in the journal.
    controller->write16(0x2000, VME_AM_A16_USER, 0x0001, &status);
    // A write made by the control tool is journalled with the source "simctl" and the same layout
    // as a bridge write.
    QVERIFY(crate.control({ QStringLiteral("write"), QStringLiteral("0x4000"), QStringLiteral("0x96"),
                            QStringLiteral("0x0800") }));

    QVERIFY(crate.control({ QStringLiteral("journal") }, &text));
    const QStringList expected = {
        "bridge 0x4000 0x0066 0x0008 ok",
        "bridge 0xc000 0x010e 0x1234 bus-error",    // the injected fault
        "bridge 0x8000 0x0068 0x43fa bus-error",    // the module is pulled
        "bridge none 0x2000 0x0001 bus-error",      // no module there
        "simctl 0x4000 0x0096 0x0800 ok",
    };
    // The writes must appear in the order they were made, each with its result, the failed ones
    // included.
    QCOMPARE(journalWithoutTimes(text), expected);
    // Times in seconds since the start, in order.
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Times must never go backwards and must stay under 60 s from the simulator's start.
    double previous = 0;
    for (const QString &line : lines) {
        bool ok = false;
        const double time = line.section(QLatin1Char(' '), 0, 0).toDouble(&ok);
        QVERIFY2(ok && time >= previous && time < 60, qPrintable(line));
        previous = time;
    }

    // Listed and emptied in one request; listing alone keeps it.
    QVERIFY(crate.control({ QStringLiteral("journal"), QStringLiteral("clear") }, &text));
    QCOMPARE(journalWithoutTimes(text), expected);
    QVERIFY(crate.control({ QStringLiteral("journal") }, &text));
    // A listing of an empty journal is an empty text.
    QCOMPARE(text, QString());
    // An unknown word after "journal" is refused with its usage, and the command returns false.
    QVERIFY(!crate.control({ QStringLiteral("journal"), QStringLiteral("all") }, &text));
    QVERIFY2(text.contains(QLatin1String("usage: journal [clear]")), qPrintable(text));
}

void TestSimulatorProcess::writeJournalNamesOpcAndMpodWrites()
{
    for (const char *file : { "opc.json", "mpod.json" }) {
        QFile crateFile(TreePaths::sourceFile(QStringLiteral("sim/crates/")) + QLatin1String(file));
        QVERIFY(crateFile.open(QIODevice::ReadOnly));
        // The in-process crate handles OPC and SNMP requests by direct calls, with no server in
        // between.
        InProcessCrate crate(crateFile.readAll());
        QVERIFY2(crate.isValid(), file);
        std::string answer;
        QString reply;
        if (QLatin1String(file) == QLatin1String("opc.json")) {
            crate.crate()->opcRequest({ "set", "can0.m05.ch07.VSet", "1.2" }, crate.now(), &answer);
            // The "get" requests here and below are not journalled: only writes are.
            crate.crate()->opcRequest({ "get", "can0.m05.ch07.VSet" }, crate.now(), &answer);
            // With the OPC server offline, the set that follows is refused but still journalled.
            QVERIFY(crate.control({ "opc-offline", "on" }));
            crate.crate()->opcRequest({ "set", "can0.m05.ch07.VSet", "1.5" }, crate.now(), &answer);
            QVERIFY(crate.control({ "journal" }, &reply));
            QCOMPARE(journalWithoutTimes(reply),
                     QStringList({ "opc can0.m05.ch07.VSet = 1.2 ok", "opc can0.m05.ch07.VSet = 1.5 refused" }));
        } else {
            // The same reply string takes each SNMP answer and then the journal's listing.
            crate.crate()->snmpRequest({ "192.168.1.50", "setOutputVoltage", "305", "12.5" }, crate.now(), &reply);
            crate.crate()->snmpRequest({ "192.168.1.50", "getOutputVoltage", "305" }, crate.now(), &reply);
            // A set sent to another address is journalled as refused.
            crate.crate()->snmpRequest({ "192.168.1.99", "setChannelSwitch", "305", "1" }, crate.now(), &reply);
            QVERIFY(crate.control({ "journal" }, &reply));
            QCOMPARE(journalWithoutTimes(reply),
                     QStringList({ "mpod 192.168.1.50 setOutputVoltage = 305 12.5 ok",
                                   "mpod 192.168.1.99 setChannelSwitch = 305 1 refused" }));
        }
    }
}

void TestSimulatorProcess::writeJournalKeepsTheNewestWrites()
{
    // Going by the times below, 100 is the time the journal starts from and 3 the number of writes
    // kept.
    WriteJournal journal(100, 3);
    // Five writes at times 101 to 105 with values 1 to 5; with 3 kept, values 1 and 2 are dropped
    // and counted.
    for (quint16 value = 1; value <= 5; ++value)
        journal.busWrite(100 + value, WriteJournal::Source::Bridge, 0x4000, 0x66, value, true);
    QCOMPARE(journalWithoutTimes(journal.text()),
             QStringList({ "# 2 older writes dropped (the journal keeps the last 3)",
                           "bridge 0x4000 0x0066 0x0003 ok", "bridge 0x4000 0x0066 0x0004 ok",
                           "bridge 0x4000 0x0066 0x0005 ok" }));
    // Times count from the start, with six decimals: the write at 105 shows as 5.000000.
    QVERIFY(journal.text().contains(QLatin1String("\n5.000000 bridge")));
    // An answer has a size limit: what does not fit stays for the next take, nothing is lost.
    const QString first = journal.listing(300, true);
    QCOMPARE(journalWithoutTimes(first),
             QStringList({ "# 2 older writes dropped (the journal keeps the last 3)", "bridge 0x4000 0x0066 0x0003 ok",
                           "# 2 newer writes did not fit: list again to see them" }));
    // The second take lists the two writes left and empties the journal, since the second argument
    // is true.
    QCOMPARE(journalWithoutTimes(journal.listing(300, true)),
             QStringList({ "bridge 0x4000 0x0066 0x0004 ok", "bridge 0x4000 0x0066 0x0005 ok" }));
    // Nothing is left after the second take.
    QCOMPARE(journal.text(), QString());
    journal.busWrite(106, WriteJournal::Source::Bridge, 0x4000, 0x66, 6, true);
    QCOMPARE(journal.size(), 1);
    // Taking the journal also resets the drop count, so the write at 106 starts afresh with none
    // dropped.
    QCOMPARE(journal.dropped(), 0);
}

QTEST_GUILESS_MAIN(TestSimulatorProcess)

#include "tst_simulatorprocess.moc"
