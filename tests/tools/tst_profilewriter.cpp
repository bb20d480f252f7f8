// The profile write procedure against a private crate simulator through the
// real VM-USB back-end, and its bounds on an in-memory module.

#include "moduleprofile.h"
#include "profilewriter.h"
#include "simulatorfixture.h"
#include "testmodule.h"
#include "vmemodule.h"
#include "vmusb.h"

#include <QEventLoop>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// The status bit these tests read as "module is in Stop". After a good write they wait for it to
// clear. After a fault that must leave the module stopped, they check that it is still set.
constexpr quint32 StatusStop = 0x0004;
// The module control bit that setKillEnable sets. Profiles set or clear it so that a write, a
// restore or a refused Stop shows up in the control word read back afterwards.
constexpr quint32 ControlKillEnable = 0x4000;

// Waits as the main window does: the event loop runs meanwhile.
void waitWithEvents(int milliseconds)
{
    // A local event loop ended by a single-shot timer, rather than a sleep, so that queued signals
    // and timers are still delivered during the wait.
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// The writer's polls as a test lets time pass: while inRealTime() holds, a
// poll waits in real time as the window does (the simulated module reaches
// Stop 0.3 s and stores its set values 0.4 s after the request, on the
// simulator's clock); after that a poll costs no time, so a writer whose
// module can not answer any more runs through its poll budget at once, with
// the same outcome.
std::function<void(int)> pollWaits(std::function<bool()> inRealTime)
{
    // inRealTime is asked again on every poll, not once, so one run can switch modes part way
    // through. In saveSetValuesFaults it turns false as soon as the log shows Stop was reached.
    // The processEvents branch still delivers queued signals such as logLine, so the predicate
    // sees the log as it grows.
    return [inRealTime = std::move(inRealTime)](int milliseconds) {
        if (inRealTime())
            waitWithEvents(milliseconds);
        else
            QCoreApplication::processEvents();
    };
}

// The operator as the procedure sees it: messages are recorded, questions
// answered from a script (No when the script is used up).
struct Operator
{
    // Every text passed to inform, in the order the writer sent it.
    QStringList messages;
    // Every question passed to askTryAgain, recorded before it is answered.
    QStringList questions;
    // Scripted answers, taken from the front one per question.
    QList<bool> answers;
    // Runs after a question is recorded and before its answer is taken, so a test can change the
    // crate before the writer tries again.
    std::function<void()> onQuestion;

    // The hooks capture this, so the Operator must outlive any writer built from them. The default
    // wait runs the event loop in real time.
    ProfileWriter::Hooks hooks(std::function<void(int)> wait = waitWithEvents)
    {
        ProfileWriter::Hooks hooks;
        hooks.wait = std::move(wait);
        hooks.inform = [this](const QString &text) { messages.append(text); };
        hooks.askTryAgain = [this](const QString &question) {
            questions.append(question);
            if (onQuestion)
                onQuestion();
            // Once the script is used up, every further question is answered No.
            return answers.isEmpty() ? false : answers.takeFirst();
        };
        return hooks;
    }
};

// Builds a writer, optionally collects its logLine signals, and runs it to its outcome. The
// connection is made before run(), so the first line, the Stop request, is captured. The writer is
// destroyed on return, which ends the connection before the log pointer can go stale.
ProfileWriter::Outcome writeProfile(BaseModule *module, const ModuleProfile &profile, Operator *person,
                                    QStringList *log = nullptr,
                                    std::function<void(int)> wait = waitWithEvents)
{
    ProfileWriter writer(module, profile, person->hooks(std::move(wait)));
    if (log)
        QObject::connect(&writer, &ProfileWriter::logLine, [log](const QString &line) { log->append(line); });
    return writer.run();
}

// A module of the simulated crate, reached as the program reaches it.
struct SimulatedModule
{
    // controller is declared before module, so it is constructed first and the pointer passed to
    // module is already valid. deviceClass() is called once here, as the other tests do, so the
    // module's layout is known before the test uses it.
    explicit SimulatedModule(quint16 base)
        : module(&controller, base)
    {
        module.deviceClass();
    }
    VmUsb controller;
    VmeModule module;
};

// An in-memory module that is always in Stop and stores its set values at once.
class StoringModule : public TestModule
{
public:
    using TestModule::TestModule;
    // Returns the stored word, then clears ControlSaveSetValues. The first read after a save
    // request still shows the bit, and every later read shows it cleared, so a writer polling for
    // completion sees the save done at its next poll.
    quint32 control() override
    {
        const quint32 value = moduleControl;
        moduleControl &= ~ProfileWriter::ControlSaveSetValues;
        return value;
    }
};

} // namespace

class ProfileWriterTest : public QObject
{
    Q_OBJECT

private slots:
    void writesVerifiesAndStores_data();
    void writesVerifiesAndStores();
    void displayUnitsDoNotChangeWhatIsWritten();
    void refusedValueEndsTheWrite_data();
    void refusedValueEndsTheWrite();
    void earlierValuesRefusedToo();
    void profileOutsideTheLimitsWritesNothing_data();
    void profileOutsideTheLimitsWritesNothing();
    void stopNotReached_data();
    void stopNotReached();
    void saveSetValuesFaults_data();
    void saveSetValuesFaults();
    void hardwareNominalsThatAreNoReading_data();
    void hardwareNominalsThatAreNoReading();
    void moduleGoneDuringTheWrite();
    void recordBoundsAndSpecialMode();
    void relativeTolerance_data();
    void relativeTolerance();
};

// Each row runs the same write against the module at that base; the row names give the register
// layout the simulator uses there.
void ProfileWriterTest::writesVerifiesAndStores_data()
{
    QTest::addColumn<int>("base");
    QTest::newRow("16-bit layout") << 0x4000;
    QTest::newRow("32-bit layout") << 0xC000;
}

void ProfileWriterTest::writesVerifiesAndStores()
{
    QFETCH(int, base);
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    SimulatedModule target{ quint16(base) };
    VmeModule &module = target.module;
    QVERIFY(module.connected());

    // Starting from the module's own values means only the fields changed below differ from what
    // the module already holds.
    ModuleProfile profile = ModuleProfile::fromModule(&module);
    const int channels = module.channelNumber();
    QCOMPARE(profile.channelCount, channels);
    const int last = channels - 1;
    profile.control |= ControlKillEnable;
    profile.eventMask = 0x0010;
    profile.restartTime = 2500;
    profile.voltageRampSpeed = 5.0f;
    profile.currentRampSpeed = 25.0f;
    for (int ch : { 0, last }) {
        ChannelProfile &channel = profile.channels[size_t(ch)];
        channel.voltageMaxSet = 2500.0f;
        channel.currentMaxSet = 0.0015f;
        // Channel 0 gets 1200 V and the last channel 1200 + last, so a value written to the wrong
        // channel would not read back as expected.
        channel.voltageSet = 1200.0f + float(ch);
        channel.currentSet = 0.001f;
        channel.voltageInterlockMaxSet = 2000.0f;
        channel.currentInterlockMaxSet = 0.0012f;
        channel.eventMask = 0x2000;
    }

    Operator person;
    QStringList log;
    // A full success gives exactly one message and asks no question.
    QCOMPARE(writeProfile(&module, profile, &person, &log), ProfileWriter::Outcome::Written);
    QCOMPARE(person.messages, QStringList{ QStringLiteral("Profile written into device!") });
    QVERIFY(person.questions.isEmpty());
    QCOMPARE(log.first(), QStringLiteral("\nSetting Module to mode STOP ..."));
    QVERIFY(log.contains(QStringLiteral("Channel %1 written.").arg(last)));
    QVERIFY(log.contains(QStringLiteral("Set values saved.")));
    // The module leaves Stop only some time after the write, so the check is retried until the bit
    // clears.
    QTRY_VERIFY(!(module.status() & StatusStop));

    // What the module holds now, and after a power cycle from its memory.
    for (const char *moment : { "written", "after power cycle" }) {
        if (QByteArray(moment) != "written") {
            QVERIFY(crate.control({ QStringLiteral("power"), QStringLiteral("off") }));
            QVERIFY(crate.control({ QStringLiteral("power"), QStringLiteral("on") }));
            QTRY_VERIFY(module.connected());
        }
        QVERIFY2(module.control() & ControlKillEnable, moment);
        QCOMPARE(module.eventMask(), 0x0010u);
        QCOMPARE(module.restartTime(), 2500u);
        QCOMPARE(module.voltageRampSpeed(), 5.0f);
        QCOMPARE(module.currentRampSpeed(), 25.0f);
        for (int ch : { 0, last }) {
            QCOMPARE(module.channelVoltageNominal(ch), 2500.0f);
            // The profile holds amperes (0.0015 A) and the module reads milliamperes (1.5 mA). The
            // conversion in single precision need not be exact, so sameValue is used instead of
            // QCOMPARE.
            QVERIFY(ProfileWriter::sameValue(1.5, module.channelCurrentNominal(ch)));
            QCOMPARE(module.channelVoltageSet(ch), 1200.0f + float(ch));
            QVERIFY(ProfileWriter::sameValue(1.0, module.channelCurrentSet(ch)));
            QCOMPARE(module.channelVoltageInterlockMaxSet(ch), 2000.0f);
            QCOMPARE(module.channelEventMask(ch), 0x2000u);
        }
        // Channel 1 is untouched only when it is not also the last channel; then it must still
        // hold the value read into the profile.
        if (channels > 2)
            QCOMPARE(module.channelVoltageNominal(1), profile.channels[1].voltageMaxSet);
    }
}

void ProfileWriterTest::displayUnitsDoNotChangeWhatIsWritten()
{
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    SimulatedModule target{ 0x8000 };
    target.module.setVoltageUnit(QStringLiteral("kV"));
    target.module.setCurrentUnit(QStringLiteral("µA"));

    ModuleProfile profile = ModuleProfile::fromModule(&target.module);
    // The profile holds volts and amperes whatever display units the module object uses: 500 V
    // rather than 0.5 kV, and 0.01 A rather than 10000 µA.
    QVERIFY(ProfileWriter::sameValue(500.0, profile.channels[0].voltageMaxSet));
    QVERIFY(ProfileWriter::sameValue(0.01, profile.channels[0].currentMaxSet));
    profile.channels[0].voltageMaxSet = 400.0f;
    profile.channels[0].currentMaxSet = 0.005f;
    profile.channels[0].voltageSet = 250.0f;
    profile.channels[0].currentSet = 0.0025f;
    // 402 V is above the 400 V nominal but within the 1.01 × 400 = 404 V that bounds may reach, as
    // the limit test's 2020 V for 2000 V shows.
    profile.channels[0].voltageInterlockMaxSet = 402.0f;
    profile.channels[0].voltageInterlockMinSet = 300.0f;
    profile.channels[0].currentInterlockMaxSet = 0.0045f;
    profile.channels[0].currentInterlockMinSet = 0.002f;

    Operator person;
    QCOMPARE(writeProfile(&target.module, profile, &person), ProfileWriter::Outcome::Written);
    QCOMPARE(person.messages, QStringList{ QStringLiteral("Profile written into device!") });

    // Read in volts and milliamperes by another module object.
    SimulatedModule check{ 0x8000 };
    QCOMPARE(check.module.channelVoltageNominal(0), 400.0f);
    // 0.005 A in the profile reads back as 5 mA.
    QVERIFY(ProfileWriter::sameValue(5.0, check.module.channelCurrentNominal(0)));
    QCOMPARE(check.module.channelVoltageSet(0), 250.0f);
    QVERIFY(ProfileWriter::sameValue(2.5, check.module.channelCurrentSet(0)));
    // Channel 6 was written back with the value read into the profile, in volts, not scaled by the
    // kV display unit.
    QCOMPARE(check.module.channelVoltageNominal(6), 6000.0f);
    // Every bound is stored in volts and amperes too.
    QVERIFY(ProfileWriter::sameValue(402.0, check.module.channelVoltageInterlockMaxSet(0)));
    QVERIFY(ProfileWriter::sameValue(300.0, check.module.channelVoltageInterlockMinSet(0)));
    QVERIFY(ProfileWriter::sameValue(4.5, check.module.channelCurrentInterlockMaxSet(0)));
    QVERIFY(ProfileWriter::sameValue(2.0, check.module.channelCurrentInterlockMinSet(0)));
}

// Two readings of a module's values, floats to single precision.
static bool sameValues(const ModuleProfile &a, const ModuleProfile &b, QString *difference)
{
    // Only the low 16 bits of the module control words are compared, along with the restart time,
    // the voltage ramp speed and the event mask.
    if ((a.control & 0xFFFF) != (b.control & 0xFFFF) || a.restartTime != b.restartTime
            || !ProfileWriter::sameValue(b.voltageRampSpeed, a.voltageRampSpeed) || a.eventMask != b.eventMask) {
        *difference = QStringLiteral("module words or settings");
        return false;
    }
    for (int ch = 0; ch < a.channelCount; ++ch) {
        const ChannelProfile &x = a.channels[size_t(ch)];
        const ChannelProfile &y = b.channels[size_t(ch)];
        // The two arrays list the same eight fields in the same order, so index i in the message
        // names one field in both; for example, value 0 is voltageSet. The first difference found
        // is reported and ends the check.
        const float xs[] = { x.voltageSet, x.currentSet, x.voltageInterlockMaxSet, x.voltageInterlockMinSet,
                             x.currentInterlockMaxSet, x.currentInterlockMinSet, x.voltageMaxSet, x.currentMaxSet };
        const float ys[] = { y.voltageSet, y.currentSet, y.voltageInterlockMaxSet, y.voltageInterlockMinSet,
                             y.currentInterlockMaxSet, y.currentInterlockMinSet, y.voltageMaxSet, y.currentMaxSet };
        for (size_t i = 0; i < std::size(xs); ++i) {
            if (!ProfileWriter::sameValue(ys[i], xs[i])) {
                *difference = QStringLiteral("channel %1 value %2: %3 against %4").arg(ch).arg(i).arg(xs[i]).arg(ys[i]);
                return false;
            }
        }
        if (x.control != y.control || x.eventMask != y.eventMask) {
            *difference = QStringLiteral("channel %1 words").arg(ch);
            return false;
        }
    }
    return true;
}

// A value that does not read back ends the write with its channel, name and
// both values; what was written is said, the module's earlier values are
// written back and it leaves Stop.
void ProfileWriterTest::refusedValueEndsTheWrite_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    // The profile asks channel 2 for control word 0x0800; the simulator refuses it, so it reads
    // back as 0000.
    QTest::newRow("control word refused") << QStringLiteral("refuse-control")
            << QStringLiteral("Error setting Channel 2 Control word to 0800 (read back 0000). Giving up.");
    // The nominal values are the module's own, so they read back; the set values do not.
    QTest::newRow("set values refused") << QStringLiteral("refuse-set")
            << QStringLiteral("Error setting Channel 2 VoltageSet to 102 V (read back 0 V). Giving up.");
}

void ProfileWriterTest::refusedValueEndsTheWrite()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    SimulatedModule target{ 0x4000 };
    VmeModule &module = target.module;
    // Kill enable is set before the earlier values are read, so the profile's clearing of it is a
    // change the restore must undo.
    module.setKillEnable(true);
    const ModuleProfile before = ModuleProfile::fromModule(&module);

    ModuleProfile profile = before;
    profile.control &= ~ControlKillEnable;
    profile.restartTime = 4321;
    // All twelve channels get a new 2000 V nominal and a set value of 100 + ch, so channel 2's is
    // 102 V, the value the refused-set message names.
    for (int ch = 0; ch < 12; ++ch) {
        profile.channels[size_t(ch)].voltageSet = 100.0f + float(ch);
        profile.channels[size_t(ch)].voltageMaxSet = 2000.0f;
    }
    // The fault is armed for channel 2 of module 0x4000 before anything is written.
    QVERIFY(crate.control({ fault, QStringLiteral("0x4000"), QStringLiteral("2"), QStringLiteral("on") }));
    if (fault == QLatin1String("refuse-control"))
        profile.channels[2].control = 0x0800;
    else
        profile.channels[2].voltageMaxSet = before.channels[2].voltageMaxSet;

    Operator person;
    QStringList log;
    QCOMPARE(writeProfile(&module, profile, &person, &log), ProfileWriter::Outcome::NotVerified);
    QCOMPARE(person.messages.size(), 1);
    const QStringList lines = person.messages.first().split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), message);
    QCOMPARE(lines.value(2), QStringLiteral("Already written: the control words and nominal values of channels 0 to 11 "
                                            "and the module settings, the set values and bounds of channels 0 to 1."));
    QCOMPARE(lines.value(3), QStringLiteral("The module's earlier values were written back and read back; the profile "
                                            "was not written."));
    QVERIFY(!log.contains(QStringLiteral("Channel 2 written.")));
    QVERIFY(!log.contains(QStringLiteral("Set values saved.")));

    // After a successful restore the module leaves Stop and holds, field for field, what it held
    // before.
    QTRY_VERIFY(!(module.status() & StatusStop));
    QString difference;
    QVERIFY2(sameValues(ModuleProfile::fromModule(&module), before, &difference), qPrintable(difference));
}

// The earlier values can not all be written back either: the operator must
// act, so the module stays in Stop and the message says so.
void ProfileWriterTest::earlierValuesRefusedToo()
{
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    SimulatedModule target{ 0x4000 };
    VmeModule &module = target.module;
    ModuleProfile profile = ModuleProfile::fromModule(&module);
    for (int ch = 0; ch < 12; ++ch)
        profile.channels[size_t(ch)].voltageMaxSet = 2000.0f;
    // Channel 2's control word is refused as in the test above, so the write fails and a restore
    // begins.
    profile.channels[2].control = 0x0800;
    QVERIFY(crate.control({ QStringLiteral("refuse-control"), QStringLiteral("0x4000"), QStringLiteral("2"),
                            QStringLiteral("on") }));

    // Channel 3 stops taking values once its new nominal value is in.
    bool armed = false;
    Operator person;
    // The wait hook runs at each of the writer's polls. The first time channel 3 reads its new
    // 2000 V nominal, refusals are switched on for channel 3, so restoring its earlier 3000 V
    // nominal fails. armed stays true, so the fault is switched on only once.
    ProfileWriter writer(&module, profile, person.hooks([&](int milliseconds) {
        if (!armed && module.channelVoltageNominal(3) == 2000.0f) {
            armed = crate.control({ QStringLiteral("refuse-set"), QStringLiteral("0x4000"), QStringLiteral("3"),
                                    QStringLiteral("on") });
        }
        waitWithEvents(milliseconds);
    }));
    // A failed restore is its own outcome, distinct from NotVerified.
    QCOMPARE(writer.run(), ProfileWriter::Outcome::NotRestored);
    QVERIFY(armed);
    QCOMPARE(person.messages.size(), 1);
    QVERIFY2(person.messages.first().contains(QStringLiteral(
                     "Writing the module's earlier values back failed too:\n"
                     "Error setting Channel 3 VoltagMaxSet to 3000 V (read back 2000 V). Giving up.\n\n"
                     "The module stays in mode STOP.")),
             qPrintable(person.messages.first()));
    // Checked at once and not retried: the module must already be in Stop and stay there.
    QVERIFY(module.status() & StatusStop);
}

// Checked before anything is written: the module is left exactly as it was,
// not even asked for Stop.
void ProfileWriterTest::profileOutsideTheLimitsWritesNothing_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("message");
    // 3000 V is this module's hardware nominal voltage.
    QTest::newRow("nominal above the hardware") << QStringLiteral("VoltageMaxSet") << 4000.0f
            << QStringLiteral("Channel 2 VoltageMaxSet 4000 V is above the hardware nominal voltage 3000 V.");
    // All problems are listed, not only the first. A 0 A nominal leaves the module's 3 mA current
    // set value outside 0 to 0 mA, so two lines appear.
    QTest::newRow("current nominal 0") << QStringLiteral("CurrentMaxSet") << 0.0f
            << QStringLiteral("Channel 2 CurrentMaxSet 0 mA: the module takes no nominal value of 0 or below.\n"
                              "Channel 2 CurrentSet 3 mA is outside 0 to 0 mA.");
    // The set value is checked against the channel's new 2000 V nominal from the profile, not the
    // hardware's 3000 V.
    QTest::newRow("set value above the nominal") << QStringLiteral("VoltageSet") << 2500.0f
            << QStringLiteral("Channel 2 VoltageSet 2500 V is outside 0 to 2000 V.");
    // Bounds may reach 1.01 times the nominal: 1.01 × 2000 = 2020 V, so 2030 V is refused.
    QTest::newRow("bound above 1.01 nominal") << QStringLiteral("VoltageIlkMaxSet") << 2030.0f
            << QStringLiteral("Channel 2 VoltageIlkMaxSet 2030 V is outside 0 to 2020 V.");
    // The value is given in amperes and reported in milliamperes: −0.004 A appears as −4 mA
    // against the 0 to 3 mA range.
    QTest::newRow("negative current bound") << QStringLiteral("CurrentIlkMinSet") << -0.004f
            << QStringLiteral("Channel 2 CurrentIlkMinSet -4 mA is outside 0 to 3 mA.");
}

void ProfileWriterTest::profileOutsideTheLimitsWritesNothing()
{
    QFETCH(QString, key);
    QFETCH(float, value);
    QFETCH(QString, message);
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    SimulatedModule target{ 0x4000 };
    VmeModule &module = target.module;
    const ModuleProfile before = ModuleProfile::fromModule(&module);
    // Read separately because sameValues compares only the low 16 bits of the control word; the
    // whole word must be unchanged, so no Stop request may appear.
    const quint32 controlBefore = module.control();

    ModuleProfile profile = before;
    profile.restartTime = 4321;
    for (int ch = 0; ch < 12; ++ch) {
        profile.channels[size_t(ch)].voltageMaxSet = 2000.0f;
        profile.channels[size_t(ch)].voltageSet = 100.0f;
    }
    ChannelProfile &broken = profile.channels[2];
    // Pointers and names are listed in the same order, so indexOf(key) picks the field that the
    // row sets.
    float *const fields[] = { &broken.voltageMaxSet, &broken.currentMaxSet, &broken.voltageSet,
                              &broken.voltageInterlockMaxSet, &broken.currentInterlockMinSet };
    const QStringList names = { "VoltageMaxSet", "CurrentMaxSet", "VoltageSet", "VoltageIlkMaxSet", "CurrentIlkMinSet" };
    // Guards against a key with no field, for which indexOf would give −1.
    QVERIFY(names.contains(key));
    *fields[names.indexOf(key)] = value;

    Operator person;
    QStringList log;
    QCOMPARE(writeProfile(&module, profile, &person, &log), ProfileWriter::Outcome::NotWritable);
    QCOMPARE(person.messages, QStringList{ QStringLiteral("The profile does not fit the module's limits:\n%1\n\n"
                                                          "Nothing was written. Giving up.").arg(message) });
    // The check fails before the Stop request, so that log line never appears.
    QVERIFY(!log.contains(QStringLiteral("\nSetting Module to mode STOP ...")));
    QCOMPARE(module.control(), controlBefore);
    QString difference;
    QVERIFY2(sameValues(ModuleProfile::fromModule(&module), before, &difference), qPrintable(difference));
}

void ProfileWriterTest::stopNotReached_data()
{
    // Stop is missed either because a channel is on or because the simulator's stop delay, set to
    // 30, is longer than the writer's poll budget.
    QTest::addColumn<bool>("channelOn");
    QTest::newRow("a channel is on") << true;
    QTest::newRow("the module is slower than the wait") << false;
}

void ProfileWriterTest::stopNotReached()
{
    QFETCH(bool, channelOn);
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    SimulatedModule target{ 0x4000 };
    VmeModule &module = target.module;
    if (channelOn) {
        // Channel 4 is switched on at 50 V, which keeps the module from reaching Stop.
        module.setChannelVoltageSet(4, 50.0f);
        module.setChannelOn(4);
    } else {
        QVERIFY(crate.control({ QStringLiteral("stop-delay"), QStringLiteral("0x4000"), QStringLiteral("30") }));
    }
    module.setKillEnable(true);
    const ModuleProfile before = ModuleProfile::fromModule(&module);
    // The aborted attempt must leave the event status as it found it.
    const quint32 eventsBefore = module.eventStatus();

    ModuleProfile profile = before;
    profile.control &= ~ControlKillEnable;
    profile.restartTime = 900;
    profile.voltageRampSpeed = 7.0f;
    for (int ch = 0; ch < 12; ++ch) {
        profile.channels[size_t(ch)].voltageMaxSet = 1000.0f;
        profile.channels[size_t(ch)].voltageSet = 10.0f;
    }

    // Neither module reaches Stop within the writer's polls, however long they wait.
    Operator person;
    QCOMPARE(writeProfile(&module, profile, &person, nullptr, pollWaits([] { return false; })),
             ProfileWriter::Outcome::StopNotReached);
    // Both causes give the same message to the operator.
    QCOMPARE(person.messages, QStringList{
                 QStringLiteral("Error setting Module to mode STOP. Giving up.\nPlease turn the channels off and try again!") });

    // The Stop request was taken back; kill enable and the events are as they were.
    const ModuleProfile after = ModuleProfile::fromModule(&module);
    QCOMPARE(after.control, before.control);
    QVERIFY(after.control & ControlKillEnable);
    QCOMPARE(module.eventStatus(), eventsBefore);
    // None of the profile's changes (restart time 900, ramp speed 7, 1000 V nominals, 10 V set
    // values) reached the module.
    QCOMPARE(after.restartTime, before.restartTime);
    QCOMPARE(after.voltageRampSpeed, before.voltageRampSpeed);
    for (int ch = 0; ch < 12; ++ch) {
        QCOMPARE(after.channels[size_t(ch)].voltageMaxSet, before.channels[size_t(ch)].voltageMaxSet);
        QCOMPARE(after.channels[size_t(ch)].voltageSet, before.channels[size_t(ch)].voltageSet);
        QCOMPARE(after.channels[size_t(ch)].control, before.channels[size_t(ch)].control);
    }
}

void ProfileWriterTest::saveSetValuesFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("clearedBeforeTheAnswer");
    QTest::addColumn<QString>("question");
    // The question differs by fault: notTaken when the save request is never acknowledged, notDone
    // when it is acknowledged but never completed.
    const QString notTaken = QStringLiteral("Error setting ModuleControl.DoSaveSetValues. Try again?");
    const QString notDone = QStringLiteral("Error completing ModuleControl.DoSaveSetValues. Try again?");
    QTest::newRow("never acknowledged, given up") << QStringLiteral("no-acknowledge") << false << notTaken;
    QTest::newRow("never acknowledged, mended, tried again") << QStringLiteral("no-acknowledge") << true << notTaken;
    QTest::newRow("never completed, given up") << QStringLiteral("no-completion") << false << notDone;
    QTest::newRow("never completed, mended, tried again") << QStringLiteral("no-completion") << true << notDone;
}

void ProfileWriterTest::saveSetValuesFaults()
{
    QFETCH(QString, fault);
    QFETCH(bool, clearedBeforeTheAnswer);
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    SimulatedModule target{ 0xC000 };
    VmeModule &module = target.module;
    // The save fault for module 0xC000 is armed before the write begins.
    QVERIFY(crate.control({ QStringLiteral("save-fault"), QStringLiteral("0xC000"), fault }));

    ModuleProfile profile = ModuleProfile::fromModule(&module);
    // Both values survive a power cycle only if the module stored them, which the checks at the
    // end rely on.
    profile.channels[7].voltageSet = 777.0f;
    profile.restartTime = 1234;

    // Real time until the module is in Stop; the faulty save then runs
    // through its polls at once; a mended save has real time again.
    QStringList log;
    bool mended = false;
    // Polls run in real time until the log shows Stop was reached. After that the faulty save runs
    // through its polls at once. Once mended, real time returns so the simulated module has its
    // 0.4 s to store.
    const auto inRealTime = [&log, &mended] {
        return mended || !log.contains(QStringLiteral("Module is in mode STOP."));
    };
    Operator person;
    if (clearedBeforeTheAnswer) {
        // Answers Yes once. Before the answer, the fault is cleared and mended is set, so the
        // writer's second attempt succeeds.
        person.answers = { true };
        person.onQuestion = [&crate, &mended] {
            crate.control({ QStringLiteral("save-fault"), QStringLiteral("0xC000"), QStringLiteral("none") });
            mended = true;
        };
    } else {
        person.answers = { false };
    }
    const ProfileWriter::Outcome outcome = writeProfile(&module, profile, &person, &log, pollWaits(inRealTime));
    // Exactly one question, whose text depends on the fault row.
    QTEST(person.questions.value(0), "question");
    QCOMPARE(person.questions.size(), 1);

    if (clearedBeforeTheAnswer) {
        QCOMPARE(outcome, ProfileWriter::Outcome::Written);
        QCOMPARE(person.messages, QStringList{ QStringLiteral("Profile written into device!") });
        QTRY_VERIFY(!(module.status() & StatusStop));
    } else {
        // No success is announced and the module waits in Stop.
        QCOMPARE(outcome, ProfileWriter::Outcome::NotSaved);
        QVERIFY(person.messages.isEmpty());
        QVERIFY(module.status() & StatusStop);
    }
    // In both cases the set value was written to the module's registers; only whether it was
    // stored differs.
    QCOMPARE(module.channelVoltageSet(7), 777.0f);
    QVERIFY(crate.control({ QStringLiteral("power"), QStringLiteral("off") }));
    QVERIFY(crate.control({ QStringLiteral("power"), QStringLiteral("on") }));
    QTRY_VERIFY(module.connected());
    // Values that were not stored do not survive the power cycle, and in this simulator they come
    // back as 0.
    QCOMPARE(module.channelVoltageSet(7), clearedBeforeTheAnswer ? 777.0f : 0.0f);
    QCOMPARE(module.restartTime(), clearedBeforeTheAnswer ? 1234u : 0u);
}

void ProfileWriterTest::hardwareNominalsThatAreNoReading_data()
{
    QTest::addColumn<double>("voltage");
    QTest::addColumn<double>("current");
    QTest::addColumn<int>("problems");
    // 1000 V and 1 mA are below the profile's 2000 V and 2 mA, so each gives one problem.
    QTest::newRow("a reading, both below the profile") << 1000.0 << 0.001 << 2;
    // A profile value equal to the hardware nominal is within the limit.
    QTest::newRow("a reading, the profile's own values") << 2000.0 << 0.002 << 0;
    // A 32-bit module answers its group words: 0, or tiny numbers.
    QTest::newRow("zero") << 0.0 << 0.0 << 0;
    QTest::newRow("group words") << 1.2e-38 << 1.2e-38 << 0;
    // NaN and infinity are no reading either, so they limit nothing.
    QTest::newRow("not a number") << double(qQNaN()) << double(qInf()) << 0;
}

// A hardware nominal that is no reading of the hardware limits nothing: a
// module that does not report them is not refused every profile.
void ProfileWriterTest::hardwareNominalsThatAreNoReading()
{
    QFETCH(double, voltage);
    QFETCH(double, current);
    ModuleProfile profile;
    profile.channelCount = 1;
    profile.channels[0].voltageMaxSet = 2000.0f;
    profile.channels[0].currentMaxSet = 0.002f;
    // Called directly with one channel and one pair of hardware nominal voltage and current, given
    // in the same units as the profile.
    const QStringList problems = ProfileWriter::limitProblems(profile, 1, { { voltage, current } });
    QTEST(int(problems.size()), "problems");
}

void ProfileWriterTest::moduleGoneDuringTheWrite()
{
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    // The module is on the heap so that the wait hook can delete it while the writer runs.
    VmUsb controller;
    auto *module = new VmeModule(&controller, 0x4000);
    module->deviceClass();
    const ModuleProfile profile = ModuleProfile::fromModule(module);

    // The module list is rebuilt while the writer waits for Stop.
    int waits = 0;
    Operator person;
    // The 20th poll deletes the module while the writer is still waiting for Stop.
    ProfileWriter writer(module, profile, person.hooks([&](int milliseconds) {
        if (++waits == 20)
            delete module;
        waitWithEvents(milliseconds);
    }));
    QCOMPARE(writer.run(), ProfileWriter::Outcome::ModuleLost);
    // Exactly 20 waits: the writer polls no more once the module is gone.
    QCOMPARE(waits, 20);
    QCOMPARE(person.messages, QStringList{ QStringLiteral("The module is no longer there. Giving up.") });
}

void ProfileWriterTest::recordBoundsAndSpecialMode()
{
    // A module with more channels than a profile has room for.
    StoringModule module(QStringLiteral("TXJ02"), 1, 70, 3000.0f, 3.0f);
    // The module starts in Stop, so the Stop request is met at the first poll.
    module.moduleStatus = StatusStop;
    ModuleProfile profile;
    profile.control = 0x4001;   // kill enable and a special-mode request
    // The profile uses every channel slot it has.
    profile.channelCount = ModuleProfile::MaxChannels;
    for (ChannelProfile &channel : profile.channels) {
        channel.voltageMaxSet = 3000.0f;
        channel.currentMaxSet = 0.003f;
    }

    Operator person;
    QCOMPARE(writeProfile(&module, profile, &person), ProfileWriter::Outcome::Written);
    // The sequence of control words is fixed exactly. None of them carries bit 0x0001 of the
    // profile's 0x4001, and the last three carry kill enable.
    QCOMPARE(module.callsOf(QStringLiteral("setControl(")),
             (QStringList{ QStringLiteral("setControl(0x4)"), QStringLiteral("setControl(0x4044)"),
                           QStringLiteral("setControl(0xc044)"), QStringLiteral("setControl(0x4040)") }));
    // Each channel control word of the profile is written twice.
    QCOMPARE(module.callsOf(QStringLiteral("setChannelControl(")).size(), 2 * ModuleProfile::MaxChannels);
    // The writer stops at the profile's channel count even though the module has more channels.
    QCOMPARE(module.callsOf(QStringLiteral("setChannelVoltageSet(63,")).size(), 1);
    QVERIFY(module.callsOf(QStringLiteral("setChannelVoltageSet(64,")).isEmpty());
    QVERIFY(module.callsOf(QStringLiteral("setChannelControl(64,")).isEmpty());
}

void ProfileWriterTest::relativeTolerance_data()
{
    QTest::addColumn<double>("written");
    QTest::addColumn<double>("readBack");
    QTest::addColumn<bool>("same");
    QTest::newRow("equal") << 3000.0 << 3000.0 << true;
    QTest::newRow("zero") << 0.0 << 0.0 << true;
    // 5.0 converted from mA to A and back in single precision need not be 5.0 exactly, yet counts
    // as the same value.
    QTest::newRow("float through two units") << 5.0 << double(5.0f * 0.001f * 1000.0f) << true;
    QTest::newRow("single precision of 0.005 A in mA") << 5.0 << 5.00000048 << true;
    // One part in 1e5 is already too far, so the tolerance is tighter than that.
    QTest::newRow("one part in 1e5") << 5.0 << 5.00005 << false;
    // The tolerance is relative, with no absolute floor, so 0 and 1e−30 differ.
    QTest::newRow("zero against tiny") << 0.0 << 1e-30 << false;
    // A NaN never matches any value.
    QTest::newRow("nan") << 5.0 << double(qQNaN()) << false;
}

void ProfileWriterTest::relativeTolerance()
{
    QFETCH(double, written);
    QFETCH(double, readBack);
    QTEST(ProfileWriter::sameValue(written, readBack), "same");
}

QTEST_GUILESS_MAIN(ProfileWriterTest)
#include "tst_profilewriter.moc"
