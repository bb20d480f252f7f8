/*
 * Tests the firmware update procedure by driving it with a Bench. The Bench forwards the update's
 * control, special-command and record signals to a simulated module and records each one, then
 * feeds the module's status, control word and special status back through refresh. Each test
 * starts a run with start(path) and then steps the simulated crate with until or finished until
 * the update reaches the wanted state. It then checks the records sent, the special commands, the
 * warnings and information texts, and the flash contents the simulator reports. Polling follows
 * the special commands, so the module's words are fed back only while the Bench has polling on.
 */
#include "firmwareupdate.h"
#include "../sim/inprocesscrate.h"
#include "srecords.h"
#include "vmemodule.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// The firmware-update procedure against the simulated crate in process, on a
// stepped clock: a bench plays the window's part (the refresh that feeds the
// module's words in, the forwarding of the requests to the module, the
// polling held during the preparation). A second of the procedure's waits is
// 5 ms.
namespace {

// All signal wiring is done in the constructor, so signals emitted from the first start onward are
// captured; the module and update must exist before it runs.
class Bench
{
public:
    explicit Bench(quint16 base)
        : module(&crate, base)
    {
        // The first device-class read is discarded; the value read on the next line is the one
        // handed to the update.
        module.deviceClass();
        update.setDeviceClass(module.deviceClass());
        // The record window comes from the module here; the refused-file test overrides it with
        // setRecordWindow before calling start.
        update.setRecordWindow(module.hexRecordWindow());
        update.setTickInterval(5);
        // A half-second burn by default keeps post flash short; the post-flash test sets 30 s on
        // its own crate.
        crate.control({ QStringLiteral("flash-time"), QString::number(base), QStringLiteral("0.5") });
        QObject::connect(&update, &FirmwareUpdate::setModuleControl, [this](quint32 control) {
            module.setControl(control);
        });
        // Each command is recorded first. For 3, 4 and 7, polling turns on before the module gets
        // the command; for 14, it turns off after. The run checked in
        // writesComparesAndSkipsBlankLines starts with 14 and then 3, so polling is off only
        // between those two commands.
        QObject::connect(&update, &FirmwareUpdate::setSpecialControl, [this](quint32 command) {
            commands.append(command);
            if (command == 3 || command == 4 || command == 7)
                polling = true;
            module.setSpecialControlCommand(command);
            if (command == 14)
                polling = false;
        });
        // Every record is recorded before it reaches the module, so a record the module then drops
        // still appears in sent.
        QObject::connect(&update, &FirmwareUpdate::sendHexLine, [this](const QByteArray &line) {
            sent.append(line);
            module.sendHexLine(line);
        });
        QObject::connect(&update, &FirmwareUpdate::warning, [this](const QString &text) { warnings.append(text); });
        QObject::connect(&update, &FirmwareUpdate::information, [this](const QString &text) {
            informations.append(text);
        });
    }

    // One module refresh as the window makes it.
    void refresh()
    {
        // Only the low 16 bits of the status are passed on, and the special-status words are read
        // only while the special-mode bit is set in them.
        const quint32 status = module.status() & 0xFFFF;
        update.moduleStatus(status);
        update.moduleControl(module.control());
        if (status & FirmwareUpdate::StatusSpecialMode)
            update.specialStatus(module.specialControlCommand(), module.specialControlStatus());
    }

    // The condition is checked before each step. A step advances the crate by 0.2 s, refreshes if
    // polling is on, and lets 1 ms of real time pass so the update's 5 ms tick timer can fire. The
    // default of 3000 steps covers 600 s of simulated time; the condition is checked once more
    // after the last step.
    bool until(const std::function<bool()> &condition, int refreshes = 3000)
    {
        for (int i = 0; i < refreshes; ++i) {
            if (condition())
                return true;
            crate.step(0.2);
            if (polling)
                refresh();
            QTest::qWait(1);
        }
        return condition();
    }

    bool finished() { return until([this] { return !update.running(); }); }

    // Returns an empty path if the file cannot be written, so start then fails on that path.
    QString file(const QString &name, const QList<QByteArray> &lines)
    {
        const QString path = folder.filePath(name);
        return SRecords::write(path, lines) ? path : QString();
    }

    // Asks the simulator to show the module's flash and parses the text into an address-to-byte
    // map, the form that SRecords::bytes gives for an image.
    QMap<quint32, quint8> flash()
    {
        QString shown;
        crate.control({ QStringLiteral("flash-show"), QString::number(module.baseAddress()) }, &shown);
        return SRecords::shownFlash(shown);
    }

    InProcessCrate crate;
    VmeModule module;
    FirmwareUpdate update;
    QTemporaryDir folder;
    // Polling starts on, so the update sees the module's words from its first tick.
    bool polling = true;
    QList<quint32> commands;
    QList<QByteArray> sent;
    QStringList warnings;
    QStringList informations;
};

// Two different images: imageB is preloaded where a test must show that a refused or unconfirmed
// run left the old firmware.
const QList<QByteArray> imageA = {
    SRecords::data(0x2000, QByteArray::fromHex("000102030405060708090A0B0C0D0E0F")),
    SRecords::data(0x2010, QByteArray::fromHex("1011121314")),
    SRecords::data(0x3000, QByteArray::fromHex("A0A1")),
};
const QList<QByteArray> imageB = {
    SRecords::data(0x4000, QByteArray::fromHex("B0B1B2B3")),
    SRecords::data(0x4004, QByteArray::fromHex("B4B5")),
};

} // namespace

class TestFirmwareUpdate : public QObject
{
    Q_OBJECT

private slots:
    void writesComparesAndSkipsBlankLines_data();
    void writesComparesAndSkipsBlankLines();
    void postFlashWaitsForTheModulesReport_data();
    void postFlashWaitsForTheModulesReport();
    void unknownSpecialStatusEndsTheRun();
    void checksumErrorsAreCountedPerLine();
    void lostRecordIsSentAgainAfterTheAcknowledgeTimeout();
    void runAfterAFailedRunStartsAfresh();
    void fileRefusedBeforeTheRun_data();
    void fileRefusedBeforeTheRun();
    void silentModuleEndsTheRun();
    void moduleThatStaysOutOfSpecialModeEndsTheRun();
    void changedModuleEndsTheRun();
};

void TestFirmwareUpdate::writesComparesAndSkipsBlankLines_data()
{
    // The same write-and-compare run is repeated at two base addresses, one for each register
    // layout the row names give.
    QTest::addColumn<int>("base");
    QTest::newRow("16-bit layout") << 0x4000;
    QTest::newRow("32-bit layout") << 0xC000;
}

void TestFirmwareUpdate::writesComparesAndSkipsBlankLines()
{
    QFETCH(int, base);
    Bench bench{ quint16(base) };
    QVERIFY2(bench.crate.isValid(), qPrintable(bench.crate.errorString()));
    // Blank lines, a line with leading spaces and a carriage return are written into the file
    // around the records.
    const QString path = bench.file(QStringLiteral("a.hex"), { imageA.at(0), "", "  " + imageA.at(1) + "\r", imageA.at(2), "" });
    QVERIFY(bench.update.start(path));
    QVERIFY(bench.finished());
    QCOMPARE(bench.update.state(), FirmwareUpdate::State::Idle);
    QCOMPARE(bench.warnings, QStringList());
    QCOMPARE(bench.informations.size(), 1);
    QVERIFY(bench.informations.first().startsWith(QLatin1String("Firmware update done")));
    // Each record twice (written, then compared), as it stands in the file without its blanks.
    QCOMPARE(bench.sent, imageA + imageA);
    QCOMPARE(bench.flash(), SRecords::bytes(imageA));
    // Only the order of the first two commands, the presence of 5 and the last command are
    // checked; anything sent in between is left free.
    QCOMPARE(bench.commands.mid(0, 2), (QList<quint32>{ 14, 3 }));
    QVERIFY(bench.commands.contains(5));
    QVERIFY(bench.commands.endsWith(7));
    // After the information, the module must still leave the masked status and control bits.
    QVERIFY(bench.until([&] { return !(bench.module.status() & 0x0040) && !(bench.module.control() & 0x0005); }));

    bench.sent.clear();
    bench.update.setMode(FirmwareUpdate::Mode::Compare);
    QVERIFY(bench.update.start(path));
    // Cleared after start, so only the information given during the compare run is checked.
    bench.informations.clear();
    QVERIFY(bench.finished());
    QCOMPARE(bench.informations, QStringList{ "HEX file compare complete!" });
    // Compare mode sends each record once, against the two sends of a write run.
    QCOMPARE(bench.sent, imageA);
}

void TestFirmwareUpdate::postFlashWaitsForTheModulesReport_data()
{
    QTest::addColumn<QString>("flashSeconds");
    QTest::addColumn<bool>("powerCycle");
    QTest::addColumn<bool>("confirmed");
    // A burn longer than the 20 s post flash usually takes.
    QTest::newRow("long burn") << "30" << false << true;
    QTest::newRow("power cycle while burning") << "30" << true << false;
}

// Post flash ends on the module's own report and the module answering
// outside special mode; a module that restarts before it reports is never
// counted as updated, and its old firmware stays.
void TestFirmwareUpdate::postFlashWaitsForTheModulesReport()
{
    QFETCH(QString, flashSeconds);
    QFETCH(bool, powerCycle);
    QFETCH(bool, confirmed);
    Bench bench(0xC000);
    // The old firmware is imageB, so a run that ends unconfirmed can be shown to leave it in
    // flash.
    QVERIFY(bench.crate.control({ QStringLiteral("flash-load"), QStringLiteral("0xC000"), QString::fromLatin1(imageB.join(' ')) }));
    QVERIFY(bench.crate.control({ QStringLiteral("flash-time"), QStringLiteral("0xC000"), flashSeconds }));
    QVERIFY(bench.update.start(bench.file(QStringLiteral("a.hex"), imageA)));
    QVERIFY(bench.until([&] { return bench.update.state() == FirmwareUpdate::State::PostFlash; }));
    if (powerCycle) {
        // Two seconds into the burn.
        for (int refresh = 0; refresh < 10; ++refresh) {
            bench.crate.step(0.2);
            bench.refresh();
        }
        QCOMPARE(bench.update.state(), FirmwareUpdate::State::PostFlash);
        // Power off for one simulated second, then on: the module restarts before it has reported
        // the end of the burn.
        QVERIFY(bench.crate.control({ QStringLiteral("power"), QStringLiteral("off") }));
        bench.crate.step(1);
        QVERIFY(bench.crate.control({ QStringLiteral("power"), QStringLiteral("on") }));
    } else {
        // 25 s of the module's burn, with as many ticks of the procedure's
        // clock: more than the 20 s it used to wait blindly.
        for (int second = 0; second < 25; ++second) {
            bench.crate.step(1.0);
            bench.refresh();
            // 6 ms of real time lets at least one 5 ms tick pass per simulated second, so each
            // second of the burn counts as one second of the procedure's clock.
            QTest::qWait(6);
        }
        QCOMPARE(bench.update.state(), FirmwareUpdate::State::PostFlash);
        // Command 7 is not sent while the module has not yet reported, even after 25 of the
        // procedure's seconds.
        QVERIFY(!bench.commands.contains(7));
    }
    QVERIFY(bench.finished());
    if (confirmed) {
        QCOMPARE(bench.update.state(), FirmwareUpdate::State::Idle);
        QCOMPARE(bench.warnings, QStringList());
        QCOMPARE(bench.informations, QStringList{ "Firmware update done: the module confirmed post flash and "
                                                  "answers again outside special mode." });
        QCOMPARE(bench.flash(), SRecords::bytes(imageA));
        QVERIFY(!(bench.module.status() & 0x0040));
    } else {
        QCOMPARE(bench.update.state(), FirmwareUpdate::State::Failed);
        QCOMPARE(bench.informations, QStringList());
        QCOMPARE(bench.warnings.size(), 1);
        QVERIFY2(bench.warnings.first().contains(QLatin1String("The update is not confirmed")),
                 qPrintable(bench.warnings.first()));
        QCOMPARE(bench.flash(), SRecords::bytes(imageB));
    }
}

// A special status the update does not know, held, ends the run after the
// answer time-out and takes the module out of special mode.
void TestFirmwareUpdate::unknownSpecialStatusEndsTheRun()
{
    Bench bench(0x4000);
    QVERIFY(bench.update.start(bench.file(QStringLiteral("a.hex"), imageA)));
    QVERIFY(bench.until([&] { return bench.update.state() == FirmwareUpdate::State::Writing; }));
    // The simulator holds the unknown special status 0x55 well past the 30 s answer time-out that
    // the warning names.
    QVERIFY(bench.crate.control({ QStringLiteral("flash-status"), QStringLiteral("0x4000"), QStringLiteral("0x55"),
                                  QStringLiteral("1000000") }));
    QVERIFY(bench.finished());
    QCOMPARE(bench.update.state(), FirmwareUpdate::State::Failed);
    QCOMPARE(bench.warnings, QStringList{ "The module reported special status 0x55, which the update does not know, "
                                          "for 30 s. The update was stopped. Giving up.\n\nSpecial mode was ended." });
    QVERIFY(bench.until([&] { return !(bench.module.status() & 0x0040) && !(bench.module.control() & 0x0005); }));
}

void TestFirmwareUpdate::checksumErrorsAreCountedPerLine()
{
    Bench bench(0x4000);
    const QString path = bench.file(QStringLiteral("a.hex"), imageA);
    QVERIFY(bench.update.start(path));
    // Two errors on the first line, two on the second: each line is given
    // up only after three in a row, so the run goes through.
    QVERIFY(bench.crate.control({ QStringLiteral("flash-checksum"), QStringLiteral("0x4000"), QStringLiteral("2") }));
    // Three sends of the first line: the original and two resends after the two checksum errors.
    // Only then are two more errors armed for the next line.
    QVERIFY(bench.until([&] { return bench.sent.count(imageA.at(0)) == 3; }));
    QVERIFY(bench.crate.control({ QStringLiteral("flash-checksum"), QStringLiteral("0x4000"), QStringLiteral("2") }));
    QVERIFY(bench.finished());
    QCOMPARE(bench.update.state(), FirmwareUpdate::State::Idle);
    // Four resends in all, two per line. The second line is sent 4 times: once plus twice again
    // while writing, and once in the compare pass.
    QCOMPARE(bench.update.linesSentAgain(), 4);
    QCOMPARE(bench.sent.count(imageA.at(1)), 4);
    QCOMPARE(bench.flash(), SRecords::bytes(imageA));
}

void TestFirmwareUpdate::lostRecordIsSentAgainAfterTheAcknowledgeTimeout()
{
    Bench bench(0xC000);
    // The module ignores one record, so no acknowledge comes for it.
    QVERIFY(bench.crate.control({ QStringLiteral("flash-ignore"), QStringLiteral("0xC000"), QStringLiteral("1") }));
    QVERIFY(bench.update.start(bench.file(QStringLiteral("a.hex"), imageA)));
    QVERIFY(bench.finished());
    QCOMPARE(bench.update.state(), FirmwareUpdate::State::Idle);
    QCOMPARE(bench.sent.mid(0, 2), (QList<QByteArray>{ imageA.at(0), imageA.at(0) }));
    // A resend after an acknowledge timeout does not count as a line sent again; only the checksum
    // resends in the test above do.
    QCOMPARE(bench.update.linesSentAgain(), 0);
    QCOMPARE(bench.flash(), SRecords::bytes(imageA));
}

void TestFirmwareUpdate::runAfterAFailedRunStartsAfresh()
{
    Bench bench(0xC000);
    // Three checksum errors on one line, the limit, so the run fails on its first record.
    QVERIFY(bench.crate.control({ QStringLiteral("flash-checksum"), QStringLiteral("0xC000"), QStringLiteral("3") }));
    QVERIFY(bench.update.start(bench.file(QStringLiteral("a.hex"), imageA)));
    QVERIFY(bench.finished());
    QCOMPARE(bench.update.state(), FirmwareUpdate::State::Failed);
    QCOMPARE(bench.warnings, QStringList{ "3 Checksum Errors while transmitting HEX File. Giving Up!\n\n"
                                          "Special mode was ended." });
    // The module does not stay in special mode and Stop after the failure.
    QVERIFY(bench.until([&] { return !(bench.module.status() & 0x0040) && !(bench.module.control() & 0x0005); }));

    // The next run sends its own first line first, and nothing of the old file.
    bench.sent.clear();
    bench.warnings.clear();
    QVERIFY(bench.update.start(bench.file(QStringLiteral("b.hex"), imageB)));
    QVERIFY(bench.finished());
    QCOMPARE(bench.update.state(), FirmwareUpdate::State::Idle);
    QCOMPARE(bench.warnings, QStringList());
    // Both passes of the second run send only imageB's records, starting with its first.
    QCOMPARE(bench.sent, imageB + imageB);
    QCOMPARE(bench.flash(), SRecords::bytes(imageB));
}

void TestFirmwareUpdate::fileRefusedBeforeTheRun_data()
{
    // The kind column picks how the file is made; a window of 0 keeps the module's own record
    // window.
    QTest::addColumn<QString>("kind");     // "lines", "missing", "fifo" or "large"
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<int>("window");
    QTest::addColumn<QString>("warning");
    const QString noData = QStringLiteral("HEX file %1 holds no data records: it would erase the module's firmware "
                                          "and write nothing. Nothing was sent.");
    QTest::newRow("missing") << "missing" << QList<QByteArray>() << 0 << "Can not open HEX file %1!";
    QTest::newRow("fifo") << "fifo" << QList<QByteArray>() << 0
                          << "HEX file %1 is not a regular file. Nothing was sent.";
    QTest::newRow("far too large") << "large" << QList<QByteArray>() << 0
            << "HEX file %1 is 17.0 MB large, far more than the firmware of a module (at most 16 MB). Nothing was sent.";
    QTest::newRow("empty") << "lines" << QList<QByteArray>() << 0 << noData;
    QTest::newRow("header and end only") << "lines" << QList<QByteArray>{ "S00600004844521B", "S9030000FC" } << 0
                                         << noData;
    QTest::newRow("short line") << "lines" << QList<QByteArray>{ imageA.at(0), "S1" } << 0
                                << "Line 2 of HEX file %1 is not a Motorola S-record. Nothing was sent.";
    QTest::newRow("not hexadecimal") << "lines" << QList<QByteArray>{ "S1051000GG11E9" } << 0
                                     << "Line 1 of HEX file %1 is not a Motorola S-record. Nothing was sent.";
    QTest::newRow("count disagrees") << "lines" << QList<QByteArray>{ "S10610000102E6" } << 0
                                     << "Line 1 of HEX file %1 is not a Motorola S-record. Nothing was sent.";
    QTest::newRow("unknown type") << "lines" << QList<QByteArray>{ "S4051000010208" } << 0
                                  << "Line 1 of HEX file %1 is not a Motorola S-record. Nothing was sent.";
    // 42 characters go as 44 in 32-bit words.
    QTest::newRow("longer than the window") << "lines" << QList<QByteArray>{ imageB.at(1), imageA.at(0) } << 42
            << "The record in line 2 of HEX file %1 is 44 characters long; the module takes at most 42. Nothing was sent.";
}

void TestFirmwareUpdate::fileRefusedBeforeTheRun()
{
    QFETCH(QString, kind);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(int, window);
    QFETCH(QString, warning);
    Bench bench(0xC000);
    QVERIFY(bench.crate.control({ QStringLiteral("flash-load"), QStringLiteral("0xC000"), QString::fromLatin1(imageB.join(' ')) }));
    if (window)
        bench.update.setRecordWindow(window);
    // For "missing" the path is left pointing at a file that was never made.
    QString path = bench.folder.filePath(QStringLiteral("bad.hex"));
    if (kind == QLatin1String("lines")) {
        path = bench.file(QStringLiteral("bad.hex"), lines);
    } else if (kind == QLatin1String("fifo")) {
        // A named pipe at the path: opening it for reading would block, so it must be refused
        // before any read.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("large")) {
        QFile large(path);
        QVERIFY(large.open(QIODevice::WriteOnly));
        // Sparse 17 MiB (17 * 1024 * 1024 bytes), just over the 16 MB limit, shown as 17.0 MB in
        // the warning.
        QVERIFY(large.resize(17 * 1024 * 1024));
    }
    // Records any control request the update sends, since a refused file must not send one.
    QSignalSpy controls(&bench.update, &FirmwareUpdate::setModuleControl);
    // The refusal is synchronous: start returns false with the warning already given, and the
    // state stays Idle.
    QVERIFY(!bench.update.start(path));
    QCOMPARE(bench.update.state(), FirmwareUpdate::State::Idle);
    QCOMPARE(bench.warnings, QStringList{ warning.arg(path) });
    // 20 refreshes, 4 simulated seconds, in which nothing may start a run or touch the control
    // word; until returns false.
    QVERIFY(!bench.until([&] { return bench.update.running() || !controls.isEmpty(); }, 20));
    QVERIFY(bench.commands.isEmpty());
    // The flash still holds the preloaded imageB.
    QCOMPARE(bench.flash(), SRecords::bytes(imageB));
}

void TestFirmwareUpdate::silentModuleEndsTheRun()
{
    Bench bench(0xC000);
    QVERIFY(bench.update.start(bench.file(QStringLiteral("a.hex"), imageA)));
    QVERIFY(bench.until([&] { return bench.update.state() == FirmwareUpdate::State::Writing; }));
    QVERIFY(bench.crate.control({ QStringLiteral("flash-hang"), QStringLiteral("0xC000"), QStringLiteral("on") }));
    // The count of records sent is taken once the module stops answering; no record may follow it.
    const int sent = int(bench.sent.size());
    QVERIFY(bench.finished());
    QCOMPARE(bench.update.state(), FirmwareUpdate::State::Failed);
    QCOMPARE(bench.warnings, QStringList{ "The module stopped answering: no special status for 30 s. "
                                          "The update was stopped. Giving up." });
    QCOMPARE(int(bench.sent.size()), sent);
}

void TestFirmwareUpdate::moduleThatStaysOutOfSpecialModeEndsTheRun()
{
    Bench bench(0x4000);
    // A channel that is on keeps the module out of Stop, so out of special mode.
    bench.module.setChannelVoltageSet(0, 10);
    bench.module.setChannelOn(0);
    QVERIFY(bench.update.start(bench.file(QStringLiteral("a.hex"), imageA)));
    // Waits until the special-mode request shows in the control word, before the 30 s wait runs
    // out.
    QVERIFY(bench.until([&] { return bench.module.control() & 0x0005; }));
    QVERIFY(bench.finished());
    QCOMPARE(bench.update.state(), FirmwareUpdate::State::Failed);
    QCOMPARE(bench.warnings.size(), 1);
    QVERIFY(bench.warnings.first().startsWith(QLatin1String("The module did not enter special mode within 30 s")));
    // The request is withdrawn, the rest of the control word kept.
    QCOMPARE(bench.module.control() & 0x0005, 0u);
    // No special command is sent, since special mode was never entered.
    QVERIFY(bench.commands.isEmpty());
}

void TestFirmwareUpdate::changedModuleEndsTheRun()
{
    Bench bench(0xC000);
    QSignalSpy controls(&bench.update, &FirmwareUpdate::fileControlsEnabled);
    QVERIFY(bench.update.start(bench.file(QStringLiteral("a.hex"), imageA)));
    QVERIFY(bench.until([&] { return bench.sent.size() == 1; }));
    // moduleChanged ends the run at once: the state is Failed with no stepping, and the text given
    // becomes the warning unchanged.
    bench.update.moduleChanged(QStringLiteral("changed"));
    QCOMPARE(bench.update.state(), FirmwareUpdate::State::Failed);
    QCOMPARE(bench.warnings, QStringList{ "changed" });
    // The last emission turns the file controls back on for the next run.
    QCOMPARE(controls.last().first().toBool(), true);
    const int commands = int(bench.commands.size());
    // Over 50 more refreshes, no record and no special command may follow the end of the run.
    QVERIFY(!bench.until([&] { return bench.sent.size() > 1 || bench.commands.size() > commands; }, 50));
}

// QTEST_MAIN creates the application object and runs every private slot in declaration order,
// including the data rows.
QTEST_MAIN(TestFirmwareUpdate)

#include "tst_firmwareupdate.moc"
