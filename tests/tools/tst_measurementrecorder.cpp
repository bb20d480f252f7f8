/*
 * Drives MeasurementRecorder with the same calls the refresh makes (texts for each channel's
 * voltage and current, module temperatures, and the start and end of a pass over all modules),
 * then reads back the semicolon files it writes. The tests cover the recorder's states: idle, a
 * pending single pass, and recording. They also cover how header columns are fixed at start,
 * appending, and failures from an unopenable path, a full disk or a non-regular file. The last
 * test parses a mixed file with MeasurementFile::read and checks it against the records written.
 * Each test gets its own temporary folder from init().
 */
#include "measurementfile.h"
#include "measurementrecorder.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

// The recorder fed as the refresh feeds it, writing real files in a
// temporary folder.
class MeasurementRecorderTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before every test function, so each test writes into a new, empty
    // temporary folder.
    void init();

    void allChannelsCoverTheLargestModule();
    void singleChannelRecordsOneChannelOfEachModule();
    void onceRecordsOnePassOverAllModules();
    void onceIsIgnoredWhileRecording();
    void recordingsAppend();
    void channelCountIsFixedAtStart();
    void temperatureIsEmptyUntilKnown();
    void unopenableFileFailsOnce();
    void fullDiskLeavesWholeRecords();
    void nonRegularFileIsRefused();
    void groupSeparatorsAreLeftOut();
    void fileReadsBack();

private:
    // One delivery of a module as the refresh makes it: channel by channel,
    // voltage then current.
    void deliver(MeasurementRecorder &recorder, int serial, int channels, double voltageBase = 100);
    // Returns the file's non-empty lines, or an empty list if the file cannot be opened, so a
    // missing file shows up as a size mismatch.
    QStringList lines(const QString &fileName) const;
    QString path(const QString &name) const { return m_folder->filePath(name); }

    // Replaced in every init(), so the previous test's folder and files are removed when the old
    // pointer is released.
    std::unique_ptr<QTemporaryDir> m_folder;
};

void MeasurementRecorderTest::init()
{
    // A fresh folder means names such as "m.txt" never collide with files left over from an
    // earlier test.
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

void MeasurementRecorderTest::deliver(MeasurementRecorder &recorder, int serial, int channels, double voltageBase)
{
    for (int ch = 0; ch < channels; ++ch) {
        // Voltage texts use one decimal: with the default base of 100, channel 1 gives "101.0".
        recorder.updateChannelVoltageMeasure(serial, ch, QString::number(voltageBase + ch, 'f', 1));
        // Current texts are "0.00" followed by the channel index, so channel 2 gives "0.002". For
        // channels 10 and above this becomes "0.0010", "0.0011" and so on, which still parses as a
        // number.
        recorder.updateChannelCurrentMeasure(serial, ch, QStringLiteral("0.00%1").arg(ch));
    }
}

QStringList MeasurementRecorderTest::lines(const QString &fileName) const
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // SkipEmptyParts drops the empty entry after the final newline, so a header plus two records
    // counts as 3.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void MeasurementRecorderTest::allChannelsCoverTheLargestModule()
{
    MeasurementRecorder recorder;
    recorder.setFileName(path("m.txt"));
    recorder.setChannelCount(2);
    // The channel count is 2, but module 22 has 3 channels, and the expected header has three
    // voltage/current pairs. The widest entry given here therefore sets the columns.
    recorder.setModuleChannels({ { 11, 2 }, { 22, 3 } });
    recorder.updateModuleTemperature(11, 0, 24.96f);
    recorder.updateModuleTemperature(11, 1, 99.0f);   // only the module temperature counts
    recorder.updateModuleTemperature(22, 0, 30.0f);
    QVERIFY(recorder.start());
    deliver(recorder, 11, 2);
    deliver(recorder, 22, 3, 200);
    deliver(recorder, 11, 2, 300);
    recorder.stop();

    const QStringList written = lines(path("m.txt"));
    QCOMPARE(written.size(), 4);
    // The header has three fixed columns, one pair per channel and a final temperature, so every
    // record here has 3 + 2·3 + 1 = 10 fields.
    QCOMPARE(written.at(0), QStringLiteral("Date;Time;Serial no.;Vmeasure0;Imeasure0;Vmeasure1;Imeasure1;"
                                           "Vmeasure2;Imeasure2;Temperature"));
    // Each record starts with a date and a time to the millisecond. section(';', 2) below drops
    // these two fields so the rest can be compared exactly.
    const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d;\\d\\d:\\d\\d:\\d\\d\\.\\d{3};"));
    for (int i = 1; i < written.size(); ++i)
        QVERIFY2(stamp.match(written.at(i)).hasMatch(), qPrintable(written.at(i)));
    // The smaller module leaves the third channel's fields empty.
    QCOMPARE(written.at(1).section(QLatin1Char(';'), 2), QStringLiteral("11;100.0;0.000;101.0;0.001;;;25.0"));
    QCOMPARE(written.at(2).section(QLatin1Char(';'), 2),
             QStringLiteral("22;200.0;0.000;201.0;0.001;202.0;0.002;30.0"));
    // The temperature 24.96 set before start is written with one decimal as "25.0" on both records
    // of module 11. The 99.0 given for index 1 never shows up.
    QCOMPARE(written.at(3).section(QLatin1Char(';'), 2), QStringLiteral("11;300.0;0.000;301.0;0.001;;;25.0"));
    // Only records are counted, not the header, and stop() returns the recorder to Idle.
    QCOMPARE(recorder.linesWritten(), 3);
    QCOMPARE(recorder.state(), MeasurementRecorder::State::Idle);
}

void MeasurementRecorderTest::singleChannelRecordsOneChannelOfEachModule()
{
    MeasurementRecorder recorder;
    recorder.setFileName(path("s.txt"));
    recorder.setChannelCount(12);
    recorder.setMode(MeasurementRecorder::Mode::SingleChannel);
    // Channel indices start at 0, so channel 3 selects the fourth voltage/current pair of each
    // delivery.
    recorder.setChannel(3);
    recorder.updateModuleTemperature(22, 0, 41.5f);
    QVERIFY(recorder.start());
    deliver(recorder, 11, 12);
    deliver(recorder, 22, 8, 500);
    deliver(recorder, 33, 2);    // has no channel 3
    recorder.stop();

    const QStringList written = lines(path("s.txt"));
    // Header plus two records: module 33, with only two channels, produces no line at all.
    QCOMPARE(written.size(), 3);
    QCOMPARE(written.at(0), QStringLiteral("Date;Time;Serial no.;Channel no.;Vmeasure;Imeasure;Temperature"));
    // Module 11 has no known temperature, so the line ends with an empty field; module 22's ends
    // with 41.5.
    QCOMPARE(written.at(1).section(QLatin1Char(';'), 2), QStringLiteral("11;3;103.0;0.003;"));
    QCOMPARE(written.at(2).section(QLatin1Char(';'), 2), QStringLiteral("22;3;503.0;0.003;41.5"));
}

void MeasurementRecorderTest::onceRecordsOnePassOverAllModules()
{
    MeasurementRecorder recorder;
    recorder.setFileName(path("o.txt"));
    recorder.setModuleChannels({ { 11, 2 }, { 22, 2 } });
    QSignalSpy states(&recorder, &MeasurementRecorder::stateChanged);

    // Deliveries before the pass are not recorded.
    QVERIFY(recorder.requestOnce());
    // requestOnce() only marks a pass as pending. Nothing is opened until
    // updateAllModulesStarted() comes.
    QVERIFY(recorder.oncePending());
    deliver(recorder, 11, 2);
    // The file is not even created by deliveries made while the pass is only pending.
    QVERIFY(!QFile::exists(path("o.txt")));

    // The start of the pass moves the recorder from pending to recording, and its completion moves
    // it back to Idle.
    recorder.updateAllModulesStarted();
    QVERIFY(recorder.isRecording());
    deliver(recorder, 11, 2);
    deliver(recorder, 22, 2);
    recorder.updateAllModulesCompleted();
    QCOMPARE(recorder.state(), MeasurementRecorder::State::Idle);
    // The next pass is not recorded.
    recorder.updateAllModulesStarted();
    deliver(recorder, 11, 2);
    recorder.updateAllModulesCompleted();

    const QStringList written = lines(path("o.txt"));
    QCOMPARE(written.size(), 3);
    QVERIFY(written.at(0).startsWith(QLatin1String("Date;")));
    QCOMPARE(written.at(1).section(QLatin1Char(';'), 2, 2), QStringLiteral("11"));
    QCOMPARE(written.at(2).section(QLatin1Char(';'), 2, 2), QStringLiteral("22"));
    QCOMPARE(states.size(), 3);   // pending, recording, idle
}

// A single measurement asked for while a recording runs would reopen the
// file, write a second header and end the recording.
void MeasurementRecorderTest::onceIsIgnoredWhileRecording()
{
    MeasurementRecorder recorder;
    recorder.setFileName(path("r.txt"));
    recorder.setChannelCount(1);
    QVERIFY(recorder.start());
    // While a recording runs, both requestOnce() and a second start() return false, so neither a
    // second header nor an early stop can happen.
    QVERIFY(!recorder.requestOnce());
    QVERIFY(!recorder.start());
    recorder.updateAllModulesStarted();
    deliver(recorder, 11, 1);
    recorder.updateAllModulesCompleted();
    // The end of a pass does not end a recording started with start(); only stop() does.
    QVERIFY(recorder.isRecording());
    deliver(recorder, 11, 1);
    recorder.stop();

    const QStringList written = lines(path("r.txt"));
    // One header and one record for each of the two deliveries.
    QCOMPARE(written.size(), 3);
    QCOMPARE(written.filter(QStringLiteral("Date;")).size(), 1);
}

void MeasurementRecorderTest::recordingsAppend()
{
    // The file has no trailing newline before recording starts, so the recorder must add one
    // before the header.
    QFile existing(path("a.txt"));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    // Cut off by another program: the header still starts a line of its own.
    existing.write("earlier line");
    existing.close();

    MeasurementRecorder recorder;
    recorder.setFileName(path("a.txt"));
    recorder.setChannelCount(1);
    for (int run = 0; run < 2; ++run) {
        QVERIFY(recorder.start());
        deliver(recorder, 11, 1);
        recorder.stop();
    }
    const QStringList written = lines(path("a.txt"));
    // The old line, then a header and a record for each of the two runs.
    QCOMPARE(written.size(), 5);
    QCOMPARE(written.at(0), QStringLiteral("earlier line"));
    QCOMPARE(written.filter(QRegularExpression(QStringLiteral("^Date;"))).size(), 2);
    // Lines written counts the records of the dialog's life, not the headers.
    QCOMPARE(recorder.linesWritten(), 2);
}

void MeasurementRecorderTest::channelCountIsFixedAtStart()
{
    MeasurementRecorder recorder;
    recorder.setFileName(path("f.txt"));
    recorder.setChannelCount(2);
    // Columns come from the module list and the channel count as they are when start() is called.
    recorder.setModuleChannels({ { 11, 2 } });
    QVERIFY(recorder.start());
    deliver(recorder, 11, 2);
    // Another module becomes current meanwhile: the running recording keeps its header.
    recorder.setChannelCount(4);
    recorder.setModuleChannels({ { 11, 2 }, { 22, 4 } });
    // Module 22 delivers four channels, but only the two columns fixed at start are written (see
    // the expected line below).
    deliver(recorder, 22, 4);
    deliver(recorder, 11, 2);
    recorder.stop();

    const QStringList written = lines(path("f.txt"));
    QCOMPARE(written.size(), 4);
    for (const QString &line : written)
        QCOMPARE(line.count(QLatin1Char(';')), written.at(0).count(QLatin1Char(';')));
    // Only channels 0 and 1 of module 22 appear, followed by an empty temperature field, so the
    // semicolon count matches the header's.
    QCOMPARE(written.at(2).section(QLatin1Char(';'), 2), QStringLiteral("22;100.0;0.000;101.0;0.001;"));
}

// A module whose temperature has not arrived yet gets no made-up one.
void MeasurementRecorderTest::temperatureIsEmptyUntilKnown()
{
    MeasurementRecorder recorder;
    recorder.setFileName(path("t.txt"));
    recorder.setChannelCount(1);
    QVERIFY(recorder.start());
    deliver(recorder, 11, 1);
    // A temperature of exactly 0.0 still counts as known, so it is written as "0.0" and not left
    // empty.
    recorder.updateModuleTemperature(11, 0, 0.0f);
    deliver(recorder, 11, 1);
    recorder.stop();
    const QStringList written = lines(path("t.txt"));
    QCOMPARE(written.size(), 3);
    // The first record comes before any temperature, so its last field is empty.
    QVERIFY(written.at(1).endsWith(QLatin1String(";0.000;")));
    QVERIFY(written.at(2).endsWith(QLatin1String(";0.000;0.0")));
}

void MeasurementRecorderTest::unopenableFileFailsOnce()
{
    const QString fileName = path("missing-folder/m.txt");
    MeasurementRecorder recorder;
    recorder.setFileName(fileName);
    QSignalSpy failures(&recorder, &MeasurementRecorder::failed);
    // When told, the recorder no longer asks for a pass over all modules.
    bool pendingWhenTold = true;
    connect(&recorder, &MeasurementRecorder::failed, this,
            [&] { pendingWhenTold = recorder.oncePending(); });

    // The folder does not exist, so start() fails and reports the path through failed().
    QVERIFY(!recorder.start());
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures.at(0).at(0).toString(), QStringLiteral("Can not open file '%1' for writing!").arg(fileName));

    // Even after a failed start, a single pass can still be requested; the open is tried again
    // when the pass begins.
    QVERIFY(recorder.requestOnce());
    recorder.updateAllModulesStarted();
    // The second failure comes from the attempt at the start of the pass. By the time the handler
    // runs, the pending request has already been cleared.
    QCOMPARE(failures.size(), 2);
    QVERIFY(!pendingWhenTold);
    recorder.updateAllModulesCompleted();
    // A later pass neither tries to open the file nor reports again.
    recorder.updateAllModulesStarted();
    QCOMPARE(failures.size(), 2);
    QCOMPARE(recorder.state(), MeasurementRecorder::State::Idle);
}

// A disk that fills up at 16 KiB: the recording stops and says so, and the
// file ends on the last whole record, never in a cut-off one.
void MeasurementRecorderTest::fullDiskLeavesWholeRecords()
{
    struct rlimit before;
    // The current limit is kept so it can be put back once the recorder stops.
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
    // A write past the limit is cut short (EFBIG) as on a full disk, instead
    // of raising SIGXFSZ.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    // 16 KiB is the largest size the process may give any file until the limit is restored.
    small.rlim_cur = 16 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);

    MeasurementRecorder recorder;
    recorder.setFileName(path("full.txt"));
    recorder.setChannelCount(12);
    QSignalSpy failures(&recorder, &MeasurementRecorder::failed);
    const bool started = recorder.start();
    // Capped at 1000 deliveries so the loop ends even if the recorder never fails.
    for (int delivery = 0; delivery < 1000 && recorder.isRecording(); ++delivery)
        deliver(recorder, 11, 12, 1000 + delivery);
    // The limit and the signal handler are restored before any check. A failing QVERIFY returns at
    // once and would otherwise leave later tests under the limit.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(started);
    QCOMPARE(recorder.state(), MeasurementRecorder::State::Idle);
    QCOMPARE(failures.size(), 1);
    QVERIFY(failures.at(0).at(0).toString().startsWith(QLatin1String("Can not write to file '%1'").arg(path("full.txt"))));
    QFile file(path("full.txt"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    // Nothing beyond the limit was written.
    QVERIFY(content.size() <= 16 * 1024);
    QVERIFY(content.endsWith('\n'));
    const QStringList written = lines(path("full.txt"));
    QVERIFY(written.size() > 2);
    // Every line after the header is a whole record that the recorder counted.
    QCOMPARE(recorder.linesWritten(), int(written.size()) - 1);
    for (const QString &line : written.mid(1))
        QCOMPARE(line.count(QLatin1Char(';')), 3 + 2 * 12);

    // The next recording appends after the last whole record.
    QVERIFY(recorder.start());
    deliver(recorder, 11, 12);
    recorder.stop();
    const QStringList appended = lines(path("full.txt"));
    // One new header and one new record follow the old lines, and the header begins a line of its
    // own.
    QCOMPARE(appended.size(), written.size() + 2);
    QVERIFY(appended.at(written.size()).startsWith(QLatin1String("Date;Time;Serial no.;Vmeasure0")));
}

// A pipe, or a device, as the recording file would block the window once its
// reader stops: it is refused before anything is written.
void MeasurementRecorderTest::nonRegularFileIsRefused()
{
    const QString fifo = path("pipe.txt");
    // A named pipe in the temp folder; 0600 lets only the test's user open it.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Covers both a FIFO and a character device.
    for (const QString &fileName : { fifo, QStringLiteral("/dev/null") }) {
        MeasurementRecorder recorder;
        recorder.setFileName(fileName);
        QSignalSpy failures(&recorder, &MeasurementRecorder::failed);
        // start() refuses both before opening, so the test does not block waiting for a reader of
        // the pipe.
        QVERIFY(!recorder.start());
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.at(0).at(0).toString(),
                 QStringLiteral("Can not record into '%1': it is not a regular file.").arg(fileName));
        QCOMPARE(recorder.state(), MeasurementRecorder::State::Idle);
    }
}

// Measured texts shown with group separators ("1,270.06" in English) are
// recorded without them: in a semicolon file a reader takes a comma for a
// decimal separator.
void MeasurementRecorderTest::groupSeparatorsAreLeftOut()
{
    const QLocale previous;
    // Sets the default locale to English (US), where "," is the group separator, to match the
    // texts given below.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    MeasurementRecorder recorder;
    recorder.setFileName(path("g.txt"));
    recorder.setChannelCount(1);
    QVERIFY(recorder.start());
    recorder.updateChannelVoltageMeasure(11, 0, QStringLiteral("1,270.06"));
    recorder.updateChannelCurrentMeasure(11, 0, QStringLiteral("1,000.5"));
    // Changing the mode during a recording does not change that recording's format. It applies
    // from the next start(), where the expected line includes a channel field.
    recorder.setMode(MeasurementRecorder::Mode::SingleChannel);
    recorder.stop();
    QVERIFY(recorder.start());
    recorder.updateChannelVoltageMeasure(11, 0, QStringLiteral("2,000.0"));
    recorder.updateChannelCurrentMeasure(11, 0, QStringLiteral("12.5"));
    recorder.stop();
    QLocale::setDefault(previous);
    const QStringList written = lines(path("g.txt"));
    // Each of the two recordings adds a header and one record.
    QCOMPARE(written.size(), 4);
    QVERIFY2(written.at(1).endsWith(QLatin1String(";11;1270.06;1000.5;")), qPrintable(written.at(1)));
    // SingleChannel with no setChannel() call writes channel 0, as the ";0;" field shows.
    QVERIFY2(written.at(3).endsWith(QLatin1String(";11;0;2000.0;12.5;")), qPrintable(written.at(3)));
}

void MeasurementRecorderTest::fileReadsBack()
{
    MeasurementRecorder recorder;
    recorder.setFileName(path("b.txt"));
    recorder.setModuleChannels({ { 11, 2 }, { 22, 3 } });
    QVERIFY(recorder.start());
    deliver(recorder, 11, 2);
    deliver(recorder, 22, 3, 200);
    recorder.stop();
    recorder.setMode(MeasurementRecorder::Mode::SingleChannel);
    recorder.setChannel(1);
    QVERIFY(recorder.start());
    deliver(recorder, 11, 2, 400);
    recorder.stop();
    QFile file(path("b.txt"));
    QVERIFY(file.open(QIODevice::Append | QIODevice::Text));
    file.write("not a record\n");
    file.close();

    MeasurementFile::Content content;
    QString error;
    // The file holds an all-channels recording, a single-channel recording and one line that is
    // neither.
    QVERIFY(MeasurementFile::read(path("b.txt"), &content, &error));
    // Two all-channels records plus one single-channel record. The two header lines are not
    // counted among the skipped lines, only "not a record" is.
    QCOMPARE(content.records, 3);
    QCOMPARE(content.skippedLines, 1);
    // Traces are grouped first by serial number and then by channel.
    QCOMPARE(content.traces.keys(), QList<int>({ 11, 22 }));
    QCOMPARE(content.traces.value(22).size(), 3);
    // Module 11 has no third channel: nothing is made up for it.
    QCOMPARE(content.traces.value(11).keys(), QList<int>({ 0, 1 }));
    const MeasurementFile::Trace channel1 = content.traces.value(11).value(1);
    // 101.0 comes from the first recording (base 100, channel 1) and 401.0 from the second (base
    // 400, channel 1).
    QCOMPARE(channel1.voltages, QList<double>({ 101.0, 401.0 }));
    QCOMPARE(channel1.currents, QList<double>({ 0.001, 0.001 }));
    QVERIFY(channel1.times.at(0) <= channel1.times.at(1));
    // Reading a file that does not exist returns false and fills in the error text.
    QVERIFY(!MeasurementFile::read(path("nothing.txt"), &content, &error));
    QVERIFY(!error.isEmpty());
}

// Builds a main() with a non-GUI application object that runs every private slot as a test.
QTEST_GUILESS_MAIN(MeasurementRecorderTest)
#include "tst_measurementrecorder.moc"
