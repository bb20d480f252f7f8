// Module profiles end to end: the main window with scripted file choosers
// and answers, the VM-USB back-end, the stand-in bus library and a private
// simulated crate. What reached the modules is read by a second bridge, as
// another bus master would see it, not through the window's own objects.

#include "basemodule.h"
#include "channeltable.h"
#include "dialogwriteprofile.h"
#include "moduleprofile.h"
#include "moduleprofilefile.h"
#include "orvocontrol.h"
#include "profilewriter.h"
#include "scriptedprompts.h"
#include "showmodule.h"
#include "simulatorfixture.h"
#include "vmemodule.h"
#include "vmusb.h"
#include "windowtestenvironment.h"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <functional>
#include <memory>

namespace {

const QString Title = QStringLiteral("orvo VME Control");
const QString Written = QStringLiteral("Profile written into device!");
// The bit of the module's Control word that failedWrites tests on the modules' registers to tell
// whether a failed write left the module in Stop.
constexpr quint32 StopRequest = 0x0004;

// The modules' registers as a second bus master reads them.
ModuleProfile moduleRegisters(quint16 base)
{
    // Each call builds its own bridge and module object and drops them on return, so no state is
    // kept between two reads and each read goes over the bus again.
    VmUsb bridge;
    VmeModule module(&bridge, base);
    module.deviceClass();
    return ModuleProfile::fromModule(&module);
}

// Keys of the form "Group/Key" land in the INI group Group. Keys not in the list keep what the
// file already held, so a test can change a few values of a saved profile and leave the rest as
// the window wrote them.
void setKeys(const QString &fileName, const QList<QPair<QString, QString>> &keys)
{
    QSettings settings(fileName, QSettings::IniFormat);
    for (const auto &key : keys)
        settings.setValue(key.first, key.second);
}

// The profile in the file against what the module holds.
bool sameProfile(const ModuleProfile &module, const ModuleProfile &file, QString *difference)
{
    // Fills *difference and returns false, so each check below can end the comparison with a
    // single return; difference must therefore not be null.
    auto differs = [difference](const QString &what, double a, double b) {
        *difference = QStringLiteral("%1: module %2, file %3").arg(what).arg(a).arg(b);
        return false;
    };
    // Control, RestartTime and EventMask must match exactly. The ramp speed is compared through
    // ProfileWriter::sameValue, the same rule the writer itself uses.
    if (module.control != file.control)
        return differs(QStringLiteral("Control"), module.control, file.control);
    if (module.restartTime != file.restartTime)
        return differs(QStringLiteral("RestartTime"), module.restartTime, file.restartTime);
    if (!ProfileWriter::sameValue(file.voltageRampSpeed, module.voltageRampSpeed))
        return differs(QStringLiteral("VoltageRampSpeed"), module.voltageRampSpeed, file.voltageRampSpeed);
    if (module.eventMask != file.eventMask)
        return differs(QStringLiteral("EventMask"), module.eventMask, file.eventMask);
    // The loop runs over the module's channel count and indexes the file's channels with the same
    // number. Callers therefore read the file with that module's count, for example 12 for the
    // module at 0x4000.
    for (int ch = 0; ch < module.channelCount; ++ch) {
        const ChannelProfile &m = module.channels[size_t(ch)];
        const ChannelProfile &f = file.channels[size_t(ch)];
        const QString name = QStringLiteral("Channel%1.").arg(ch);
        if (m.control != f.control)
            return differs(name + QStringLiteral("Control"), m.control, f.control);
        // The position in this list names a value in the failure text: 0 is VoltageSet, 1
        // CurrentSet, 2 and 3 the interlock limits, 4 and 5 the nominal values.
        const QList<QPair<float, float>> values = {
            { m.voltageSet, f.voltageSet }, { m.currentSet, f.currentSet },
            { m.voltageInterlockMaxSet, f.voltageInterlockMaxSet }, { m.currentInterlockMaxSet, f.currentInterlockMaxSet },
            { m.voltageMaxSet, f.voltageMaxSet }, { m.currentMaxSet, f.currentMaxSet } };
        for (int i = 0; i < values.size(); ++i) {
            // The file keeps amperes to a microampere.
            if (qAbs(values[i].first - values[i].second) > 1e-6 * qMax(1.0f, qAbs(values[i].second)))
                return differs(name + QString::number(i), values[i].first, values[i].second);
        }
    }
    return true;
}

} // namespace

// Each test starts from reset settings and a new simulated crate, opens its own window with
// scripted prompts, drives the window's actions and then checks the modules' registers and the
// prompts that were asked.
class ProfilesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void saveWritesTheModuleInVoltsAndAmperes();
    void loadWritesVerifiesAndStores_data();
    void loadWritesVerifiesAndStores();
    void channelCountDiffers_data();
    void channelCountDiffers();
    void failedWrites_data();
    void failedWrites();
    void cancelledPreviewWritesNothing();
    void fileWithoutAProfileIsRefused_data();
    void fileThatIsNoProfileFileIsNotRead_data();
    void fileThatIsNoProfileFileIsNotRead();
    void fileWithoutAProfileIsRefused();
    void noAnsweringModuleNoProfile();
    void unwritableFileIsReported();
    void windowDuringTheWrite();
    void moduleListRebuiltDuringTheWrite();

private:
    // Returns whether showModule succeeded. The prompts are cleared afterwards, so asked() and the
    // answer queue only hold what the test itself causes.
    bool openWindow(int moduleIndex);
    QString save(const QString &name);
    // Loads the file and answers the preview; *log gets the preview as shown.
    void load(const QString &fileName, bool accept, QString *log = nullptr,
              std::function<void()> whileWriting = {});
    // Looks the action up by object name. Callers use the result directly, so a renamed action
    // ends the test with a null pointer.
    QAction *action(const char *name) const { return m_window->findChild<QAction *>(QLatin1String(name)); }
    QString statusMessage() const { return m_window->statusBar()->currentMessage(); }
    QStringList messages() const;

    // Checked once in initTestCase; shared by all tests.
    WindowTestEnvironment m_environment;
    // One directory for the whole run. Tests reuse names such as "profile", and each save
    // overwrites the file left by an earlier test.
    QTemporaryDir m_files;
    // Created in init and reset in cleanup, so each test sees the simulated modules' initial
    // values.
    std::unique_ptr<SimulatedCrate> m_crate;
    // Deleted in cleanup. m_prompts is handed to the window and is only set back to null there.
    OrvoControl *m_window = nullptr;
    ScriptedPrompts *m_prompts = nullptr;
};

void ProfilesTest::initTestCase()
{
    QVERIFY(m_environment.isValid());
    QVERIFY(m_files.isValid());
}

void ProfilesTest::init()
{
    // Without the reset, a folder remembered by an earlier test would replace the home path that
    // saveWritesTheModuleInVoltsAndAmperes expects as the first proposal.
    WindowTestEnvironment::resetSettings();
    m_crate = std::make_unique<SimulatedCrate>();
    // A crate that did not start fails the test with the crate's own error text.
    QVERIFY2(m_crate->isRunning(), qPrintable(m_crate->errorString()));
}

void ProfilesTest::cleanup()
{
    // The window is deleted first, while the crate it talks to is still running.
    delete m_window;
    m_window = nullptr;
    m_prompts = nullptr;
    m_crate.reset();
}

bool ProfilesTest::openWindow(int moduleIndex)
{
    m_prompts = new ScriptedPrompts;
    // The scripted prompts stand in for the window's file choosers, message boxes and dialogs.
    // Each prompt takes the next queued answer.
    m_window = new OrvoControl(nullptr, m_prompts);
    const bool shown = showModule(m_window, moduleIndex);
    m_prompts->clear();
    return shown;
}

QString ProfilesTest::save(const QString &name)
{
    // The name as typed, without a suffix. withSuffix gives the path the window actually writes:
    // "second.TXT" comes back unchanged.
    const QString typed = m_files.filePath(name);
    // The answer must be queued before the trigger, because the whole save, chooser included, runs
    // inside trigger().
    m_prompts->answerValue(typed);
    action("actionSaveProfile")->trigger();
    return ModuleProfileFile::withSuffix(typed);
}

void ProfilesTest::load(const QString &fileName, bool accept, QString *log, std::function<void()> whileWriting)
{
    m_prompts->answerValue(fileName);
    // [=] captures this, accept, the log pointer and the callback. The pointer may point at a
    // caller's local, because the dialog answer is used before trigger() returns.
    m_prompts->answerDialog([=](QDialog *dialog) {
        if (log)
            *log = static_cast<DialogWriteProfile *>(dialog)->log();
        if (whileWriting)
            QTimer::singleShot(150, m_window, whileWriting);
        return accept ? QDialog::Accepted : QDialog::Rejected;
    });
    action("actionLoadProfile")->trigger();
}

QStringList ProfilesTest::messages() const
{
    QStringList texts;
    // Only Information and Question prompts count; file choosers and the preview dialog do not. A
    // prompt with another title is kept as "title: text".
    for (const Prompt &prompt : m_prompts->asked()) {
        if (prompt.kind == Prompt::Information || prompt.kind == Prompt::Question) {
            if (prompt.title == Title)
                texts.append(prompt.text);
            else
                texts.append(prompt.title + QStringLiteral(": ") + prompt.text);
        }
    }
    return texts;
}

void ProfilesTest::saveWritesTheModuleInVoltsAndAmperes()
{
    QVERIFY(openWindow(0));
    const QString fileName = save(QStringLiteral("first"));

    // value(0) gives a default Prompt when nothing was asked, so a missing chooser fails the kind
    // comparison instead of crashing.
    const Prompt chooser = m_prompts->asked().value(0);
    QCOMPARE(chooser.kind, Prompt::SaveFile);
    QCOMPARE(chooser.title, QStringLiteral("Save Module Profile"));
    // With reset settings, the first proposal is the home folder. The default file name carries
    // the module's serial number, sn. 480112.
    QCOMPARE(chooser.directory, QDir::homePath() + QStringLiteral("/480112.txt"));
    QCOMPARE(chooser.filter, QStringLiteral("Profile Files (*.txt)"));
    QCOMPARE(statusMessage(), QStringLiteral("Profile saved to file %1.").arg(fileName));
    // The window's refresh timer runs again once the save is done.
    QVERIFY(m_window->refreshTimerActive());

    QSettings file(fileName, QSettings::IniFormat);
    QStringList groups = file.childGroups();
    // 13 groups: Module plus Channel0 to Channel11 for this 12-channel module.
    QCOMPARE(groups.size(), 13);
    QVERIFY(groups.contains(QStringLiteral("Channel11")));
    QVERIFY(!groups.contains(QStringLiteral("Channel12")));
    // Currents are written with six decimals in amperes and voltages with three in volts, whatever
    // unit the window shows.
    QCOMPARE(file.value(QStringLiteral("Channel0/CurrentSet")).toString(), QStringLiteral("0.003000"));
    QCOMPARE(file.value(QStringLiteral("Channel11/VoltageMaxSet")).toString(), QStringLiteral("3000.000"));
    QCOMPARE(file.value(QStringLiteral("Channel11/CurrentMaxSet")).toString(), QStringLiteral("0.003000"));
    QString difference;
    QVERIFY2(sameProfile(moduleRegisters(0x4000), ModuleProfileFile::read(fileName, 12), &difference),
             qPrintable(difference));

    // In kilovolts and microamperes on screen, the file still holds volts and amperes;
    // the next proposal is in the folder of the last file.
    const LockedModule module(m_window, m_window->currentModule());
    module->setVoltageUnit(QStringLiteral("kV"));
    module->setCurrentUnit(QStringLiteral("µA"));
    m_prompts->clear();
    // Saved with the window in kV and µA; the values checked below must still be the volt and
    // ampere texts of the first file.
    const QString second = save(QStringLiteral("second.TXT"));
    // The default name stays the same, but the proposed folder is now the one of the first saved
    // file.
    QCOMPARE(m_prompts->asked().value(0).directory, m_files.filePath(QStringLiteral("480112.txt")));
    QCOMPARE(second, m_files.filePath(QStringLiteral("second.TXT")));
    QCOMPARE(QSettings(second, QSettings::IniFormat).value(QStringLiteral("Channel0/CurrentSet")).toString(),
             QStringLiteral("0.003000"));
    QCOMPARE(QSettings(second, QSettings::IniFormat).value(QStringLiteral("Channel0/VoltageMaxSet")).toString(),
             QStringLiteral("3000.000"));
}

void ProfilesTest::loadWritesVerifiesAndStores_data()
{
    QTest::addColumn<int>("moduleIndex");
    QTest::addColumn<QString>("voltageUnit");
    // Pairs flattened into one list: even positions are keys, odd ones their values.
    QTest::addColumn<QStringList>("edits");     // key, value, key, value, ...

    QTest::newRow("12 channels written back unchanged") << 0 << QStringLiteral("V") << QStringList();
    QTest::newRow("new control, ramp speed, restart time and nominal") << 0 << QStringLiteral("V")
            << QStringList{ QStringLiteral("Module/Control"), QStringLiteral("0x4800"),
                            QStringLiteral("Module/VoltageRampSpeed"), QStringLiteral("4.5"),
                            QStringLiteral("Module/RestartTime"), QStringLiteral("2000"),
                            QStringLiteral("Channel5/VoltageMaxSet"), QStringLiteral("2200.000"),
                            QStringLiteral("Channel5/VoltageSet"), QStringLiteral("1100.000") };
    QTest::newRow("CurrentMaxSet 0.005") << 1 << QStringLiteral("V")
            << QStringList{ QStringLiteral("Channel0/CurrentMaxSet"), QStringLiteral("0.005"),
                            QStringLiteral("Channel0/CurrentSet"), QStringLiteral("0.004") };
    QTest::newRow("CurrentMaxSet 0.005, table in kV") << 1 << QStringLiteral("kV")
            << QStringList{ QStringLiteral("Channel0/CurrentMaxSet"), QStringLiteral("0.005"),
                            QStringLiteral("Channel0/CurrentSet"), QStringLiteral("0.004") };
}

void ProfilesTest::loadWritesVerifiesAndStores()
{
    QFETCH(int, moduleIndex);
    QFETCH(QString, voltageUnit);
    QFETCH(QStringList, edits);
    QVERIFY(openWindow(moduleIndex));
    // Read before the save, and used later to read this module's registers over the second bridge.
    const quint16 base = lockedCurrentModule(m_window)->baseAddress();
    const QString fileName = save(QStringLiteral("profile"));
    QList<QPair<QString, QString>> keys;
    // The bound i + 1 < size skips a trailing key that has no value.
    for (int i = 0; i + 1 < edits.size(); i += 2)
        keys.append({ edits.at(i), edits.at(i + 1) });
    setKeys(fileName, keys);
    // The unit is changed after saving, so the file still holds volts while the table shows
    // voltageUnit. The "kV" row checks that the write does not take the file's numbers as
    // kilovolts.
    lockedCurrentModule(m_window)->setVoltageUnit(voltageUnit);
    m_prompts->clear();

    QString preview;
    load(fileName, true, &preview);
    const Prompt chooser = m_prompts->asked().value(0);
    QCOMPARE(chooser.kind, Prompt::OpenFile);
    QCOMPARE(chooser.title, QStringLiteral("Load Module Profile"));
    // The open chooser starts in the folder of the profile just saved.
    QCOMPARE(chooser.directory, m_files.path());
    QCOMPARE(chooser.filter, QStringLiteral("Profile Files (*.txt)"));
    QVERIFY(preview.startsWith(QStringLiteral("Using profile from file %1\n\nModule.Control\t\t0x").arg(fileName)));
    // Exactly one message: the success notice, and no warning or question.
    QCOMPARE(messages(), QStringList{ Written });
    QVERIFY(m_window->refreshTimerActive());
    // The status line names the file without its folder, as "profile.txt".
    QVERIFY(statusMessage().startsWith(QStringLiteral("Profile profile.txt written into module sn. ")));
    // The preview dialog is still a child of the window after it closed, so its final log can be
    // read.
    auto *dialog = m_window->findChild<DialogWriteProfile *>();
    QVERIFY(dialog->log().contains(QStringLiteral("Set values saved.")));

    // The module took the file, left Stop and keeps the values over a power cycle.
    const ModuleProfile file = ModuleProfileFile::read(fileName, lockedCurrentModule(m_window)->channelNumber());
    QString difference;
    // The first pass checks the registers right after the write. The second pass switches the
    // crate off and on first, so it checks that the values were stored.
    for (const char *moment : { "written", "after power cycle" }) {
        if (QByteArray(moment) != "written") {
            QVERIFY(m_crate->control({ QStringLiteral("power"), QStringLiteral("off") }));
            QVERIFY(m_crate->control({ QStringLiteral("power"), QStringLiteral("on") }));
        }
        QVERIFY2(sameProfile(moduleRegisters(base), file, &difference),
                 qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(moment), difference)));
    }
}

void ProfilesTest::channelCountDiffers_data()
{
    QTest::addColumn<int>("fileModule");     // the module the file is saved from
    QTest::addColumn<int>("targetModule");
    QTest::addColumn<bool>("agreed");
    QTest::addColumn<QString>("question");
    // %1 is filled with the file name when the question is compared.
    const QString twelveIntoEight = QStringLiteral(
            "The profile in %1 holds 12 channels, the module sn. 480245 has 8.\n"
            "Only channels 0 to 7 would be written; the profile's channels 8 to 11 are left out.\n\nLoad it anyway?");
    QTest::newRow("12 channels into 8, agreed") << 0 << 1 << true << twelveIntoEight;
    QTest::newRow("12 channels into 8, refused") << 0 << 1 << false << twelveIntoEight;
    QTest::newRow("8 channels into 12, agreed") << 1 << 0 << true << QStringLiteral(
            "The profile in %1 holds 8 channels, the module sn. 480112 has 12.\n"
            "Only channels 0 to 7 would be written; the module's channels 8 to 11 keep their values.\n\n"
            "Load it anyway?");
}

// A file for another channel count is said before anything is written, and
// written only after the operator agreed: the channels both have, no more.
void ProfilesTest::channelCountDiffers()
{
    QFETCH(int, fileModule);
    QFETCH(int, targetModule);
    QFETCH(bool, agreed);
    QFETCH(QString, question);
    QVERIFY(openWindow(fileModule));
    const QString fileName = save(QStringLiteral("other"));
    const int fileChannels = lockedCurrentModule(m_window)->channelNumber();
    QList<QPair<QString, QString>> keys;
    // Every channel gets the same limits, and a VoltageSet of ten times its number: channel 7 gets
    // 70, which the preview must show. Only channel 2 gets a Control word of 0x0008, and the
    // preview ends by saying that the profile switches on channel 2.
    for (int ch = 0; ch < fileChannels; ++ch) {
        const QString section = QStringLiteral("Channel%1/").arg(ch);
        keys.append({ section + QStringLiteral("VoltageMaxSet"), QStringLiteral("450") });
        keys.append({ section + QStringLiteral("CurrentMaxSet"), QStringLiteral("0.001") });
        keys.append({ section + QStringLiteral("VoltageSet"), QString::number(10 * ch) });
        keys.append({ section + QStringLiteral("CurrentSet"), QStringLiteral("0.0005") });
        keys.append({ section + QStringLiteral("Control"), ch == 2 ? QStringLiteral("0x0008") : QStringLiteral("0") });
    }
    setKeys(fileName, keys);

    // The same window moves to the target module, so the file saved from one module is loaded into
    // another.
    QVERIFY(showModule(m_window, targetModule));
    const quint16 base = lockedCurrentModule(m_window)->baseAddress();
    const int moduleChannels = lockedCurrentModule(m_window)->channelNumber();
    const ModuleProfile before = moduleRegisters(base);
    m_prompts->clear();
    QString preview;
    // Three answers in the order they are used: the file name, the Yes or No to the channel-count
    // question, then the preview dialog.
    m_prompts->answerValue(fileName);
    m_prompts->answerButton(agreed ? QMessageBox::Yes : QMessageBox::No);
    m_prompts->answerDialog([&preview](QDialog *dialog) {
        preview = static_cast<DialogWriteProfile *>(dialog)->log();
        return QDialog::Accepted;
    });
    action("actionLoadProfile")->trigger();

    // Prompt 0 is the open chooser, prompt 1 the question about the differing channel count.
    const Prompt asked = m_prompts->asked().value(1);
    QCOMPARE(asked.kind, Prompt::Question);
    QCOMPARE(asked.text, question.arg(fileName));
    const ModuleProfile after = moduleRegisters(base);
    if (!agreed) {
        // After a No, the dialog answer is still queued, so the preview was never opened. Channel
        // 7 exists in both counts, so its value is comparable.
        QCOMPARE(m_prompts->pendingAnswers(), 1);   // no preview was shown
        QCOMPARE(after.channels[7].voltageMaxSet, before.channels[7].voltageMaxSet);
        QCOMPARE(after.control, before.control);
        return;
    }
    QCOMPARE(messages().last(), Written);
    QVERIFY(preview.contains(QStringLiteral("\nChannel7.VoltageSet (V)\t\t70\n")));
    QVERIFY(!preview.contains(QStringLiteral("Channel8")));
    QVERIFY2(preview.endsWith(QStringLiteral("\nThe profile switches on channel(s) 2.\n")), qPrintable(preview));
    // Channels 0 to 7 carry the file's values. For 12 into 8 that covers every channel; for 8 into
    // 12, channels 8 to 11 must still hold their earlier values.
    for (int ch = 0; ch < moduleChannels; ++ch) {
        const float expected = ch < 8 ? 450.0f : before.channels[size_t(ch)].voltageMaxSet;
        QCOMPARE(after.channels[size_t(ch)].voltageMaxSet, expected);
        QCOMPARE(after.channels[size_t(ch)].voltageSet, ch < 8 ? float(10 * ch) : before.channels[size_t(ch)].voltageSet);
    }
    // The table's nominal column shows what the module holds now.
    const auto *table = m_window->findChild<ChannelTable *>(QStringLiteral("table"));
    // QTRY because the table shows the new values only after a later refresh. formatVoltage
    // applies the table's current unit.
    QTRY_COMPARE(table->item(0, ChannelTable::ColumnVoltageNominal)->text(),
                 lockedCurrentModule(m_window)->formatVoltage(450.0f));
}

// A write that fails says why; checked before anything is written, or
// given up midway with the module's earlier values written back, the module
// is as it was and out of Stop. Only a module that could not store its set
// values waits in Stop for the operator.
void ProfilesTest::failedWrites_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("firstLine");
    QTest::addColumn<bool>("leftInStop");
    // For "refuse-control" and "refuse-set" the fault text is also the crate command that makes
    // it. "no-acknowledge" is passed to the crate's save-fault command.
    QTest::newRow("a channel is on") << QStringLiteral("channel on")
            << QStringLiteral("Error setting Module to mode STOP. Giving up.") << false;
    QTest::newRow("control word refused") << QStringLiteral("refuse-control")
            << QStringLiteral("Error setting Channel 2 Control word to 0800 (read back 0000). Giving up.") << false;
    QTest::newRow("set value refused") << QStringLiteral("refuse-set")
            << QStringLiteral("Error setting Channel 2 VoltageSet to 22 V (read back 0 V). Giving up.") << false;
    QTest::newRow("nominal above the hardware") << QStringLiteral("nominal")
            << QStringLiteral("The profile does not fit the module's limits:") << false;
    QTest::newRow("DoSaveSetValues never acknowledged") << QStringLiteral("no-acknowledge")
            << QStringLiteral("Error setting ModuleControl.DoSaveSetValues. Try again?") << true;
}

void ProfilesTest::failedWrites()
{
    QFETCH(QString, fault);
    QFETCH(QString, firstLine);
    QFETCH(bool, leftInStop);
    QVERIFY(openWindow(0));
    const QString fileName = save(QStringLiteral("profile"));
    // Every row edits these two values, so the checks below can see whether anything of the
    // profile stayed in the module.
    setKeys(fileName, { { QStringLiteral("Channel3/VoltageSet"), QStringLiteral("33") },
                        { QStringLiteral("Module/RestartTime"), QStringLiteral("777") } });
    // Over a second bridge, channel 4 is given 20 V and switched on, so the write cannot put the
    // module into Stop.
    if (fault == QLatin1String("channel on")) {
        VmUsb bridge;
        VmeModule module(&bridge, 0x4000);
        module.deviceClass();
        module.setChannelVoltageSet(4, 20);
        module.setChannelOn(4);
    } else if (fault == QLatin1String("refuse-control")) {
        // The crate refuses Control writes to channel 2 of the module at 0x4000. The file then
        // asks for 0x0800 on that channel, which gives the expected "0800 (read back 0000)".
        QVERIFY(m_crate->control({ fault, QStringLiteral("0x4000"), QStringLiteral("2"), QStringLiteral("on") }));
        setKeys(fileName, { { QStringLiteral("Channel2/Control"), QStringLiteral("0x0800") } });
    } else if (fault == QLatin1String("refuse-set")) {
        QVERIFY(m_crate->control({ fault, QStringLiteral("0x4000"), QStringLiteral("2"), QStringLiteral("on") }));
        setKeys(fileName, { { QStringLiteral("Channel2/VoltageSet"), QStringLiteral("22") } });
    } else if (fault == QLatin1String("nominal")) {
        // Raises channel 0's nominal voltage beyond the module's limits, which the write must find
        // before writing anything.
        setKeys(fileName, { { QStringLiteral("Channel0/VoltageMaxSet"), QStringLiteral("4000") } });
    } else {
        QVERIFY(m_crate->control({ QStringLiteral("save-fault"), QStringLiteral("0x4000"), fault }));
    }
    // Taken after the fault is set up, so for "channel on" the snapshot already has channel 4 on.
    const ModuleProfile before = moduleRegisters(0x4000);
    m_prompts->clear();
    if (fault == QLatin1String("no-acknowledge")) {
        m_prompts->answerValue(fileName);
        m_prompts->answerDialog([](QDialog *) { return QDialog::Accepted; });
        // The third answer is the No to "Try again?", after the save of the set values failed.
        m_prompts->answerButton(QMessageBox::No);
        action("actionLoadProfile")->trigger();
    } else {
        load(fileName, true);
    }

    QCOMPARE(messages().size(), 1);
    // Only the first line of the message is compared; further lines may list details.
    QCOMPARE(messages().first().section(QLatin1Char('\n'), 0, 0), firstLine);
    QVERIFY(m_window->refreshTimerActive());
    QVERIFY(action("actionLoadProfile")->isEnabled());
    const ModuleProfile after = moduleRegisters(0x4000);
    // Only the unacknowledged save leaves the Stop bit set.
    QCOMPARE(bool(after.control & StopRequest), leftInStop);
    if (leftInStop) {
        // In Stop, the written value 33 is in the module but was not stored: after the power
        // cycle, channel 3 is back at its earlier value.
        QCOMPARE(after.channels[3].voltageSet, 33.0f);
        QVERIFY(m_crate->control({ QStringLiteral("power"), QStringLiteral("off") }));
        QVERIFY(m_crate->control({ QStringLiteral("power"), QStringLiteral("on") }));
        QCOMPARE(moduleRegisters(0x4000).channels[3].voltageSet, before.channels[3].voltageSet);
    } else {
        // Nothing of the profile stayed in the module.
        QVERIFY(!m_window->findChild<DialogWriteProfile *>()->log().contains(QStringLiteral("Channel 2 written.")));
        QCOMPARE(after.control, before.control);
        QCOMPARE(after.restartTime, before.restartTime);
        QCOMPARE(after.channels[3].voltageSet, before.channels[3].voltageSet);
        QCOMPARE(after.channels[0].voltageMaxSet, before.channels[0].voltageMaxSet);
    }
}

void ProfilesTest::cancelledPreviewWritesNothing()
{
    QVERIFY(openWindow(0));
    const QString fileName = save(QStringLiteral("profile"));
    setKeys(fileName, { { QStringLiteral("Module/RestartTime"), QStringLiteral("1200") },
                        { QStringLiteral("Channel1/VoltageMaxSet"), QStringLiteral("1000") },
                        { QStringLiteral("Channel1/VoltageSet"), QStringLiteral("500") } });
    const ModuleProfile before = moduleRegisters(0x4000);
    m_prompts->clear();

    QString preview;
    // The preview is rejected. The log taken from it must still show the file's values.
    load(fileName, false, &preview);
    QVERIFY(preview.contains(QStringLiteral("Module.RestartTime (ms)\t\t1200\n")));
    QVERIFY(preview.contains(QStringLiteral("\nChannel1.VoltageMaxSet (V)\t\t1000\n")));
    QVERIFY(messages().isEmpty());
    QVERIFY(m_window->refreshTimerActive());
    // Gives a delayed write time to reach the module before the registers are read.
    QTest::qWait(500);
    const ModuleProfile after = moduleRegisters(0x4000);
    QCOMPARE(after.control, before.control);
    QCOMPARE(after.restartTime, before.restartTime);
    QCOMPARE(after.channels[1].voltageMaxSet, before.channels[1].voltageMaxSet);
    QCOMPARE(after.channels[1].voltageSet, before.channels[1].voltageSet);
}

void ProfilesTest::fileWithoutAProfileIsRefused_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("plain note") << QByteArray("Module 480112: remember to check channel 3.\nControl after lunch\n");
    QTest::newRow("garbage") << QByteArray("[Module\nControl==\n\x01\x02 = = [[]]\nAdcSamples\n");
    QByteArray binary;
    for (int i = 0; i < 8192; ++i)
        binary.append(char((i * 2654435761u) >> 24));
    QTest::newRow("random bytes") << binary;
}

// A file that holds no profile is refused before anything is shown or
// written: no preview, no Stop request.
void ProfilesTest::fileWithoutAProfileIsRefused()
{
    QFETCH(QByteArray, data);
    QVERIFY(openWindow(0));
    const QString fileName = m_files.filePath(QStringLiteral("damaged.txt"));
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(file.write(data) == data.size());
    file.close();
    const ModuleProfile before = moduleRegisters(0x4000);

    // Only the file name is queued. A refused file must ask nothing more, neither a preview nor a
    // question.
    m_prompts->answerValue(fileName);
    action("actionLoadProfile")->trigger();
    QCOMPARE(messages(), QStringList{ QStringLiteral("The file %1 holds no module profile. Nothing was written.")
                                      .arg(fileName) });
    QCOMPARE(m_prompts->unanswered(), 0);
    auto *dialog = m_window->findChild<DialogWriteProfile *>();
    // The dialog may never have been created, or may exist from an earlier use and be hidden.
    QVERIFY(!dialog || !dialog->isVisible());
    QVERIFY(m_window->refreshTimerActive());
    const ModuleProfile after = moduleRegisters(0x4000);
    QCOMPARE(after.control, before.control);
    QCOMPARE(after.channels[0].control, before.channels[0].control);
}

void ProfilesTest::fileThatIsNoProfileFileIsNotRead_data()
{
    QTest::addColumn<bool>("pipe");
    QTest::addColumn<QString>("reason");
    QTest::newRow("pipe") << true << QStringLiteral("%1 is not a regular file.");
    QTest::newRow("far too large") << false
                                   << QStringLiteral("%1 holds 67108864 bytes, far more than any module profile "
                                                     "(at most 1048576).");
}

// A pipe (which would hold the window until someone writes into it) and a
// file far larger than any profile are refused before they are read.
void ProfilesTest::fileThatIsNoProfileFileIsNotRead()
{
    QFETCH(bool, pipe);
    QFETCH(QString, reason);
    QVERIFY(openWindow(0));
    const QString fileName = m_files.filePath(pipe ? QStringLiteral("pipe.ini") : QStringLiteral("large.ini"));
    if (pipe) {
        // A FIFO with no writer, which an open for reading would wait on.
        QCOMPARE(::mkfifo(QFile::encodeName(fileName).constData(), 0600), 0);
    } else {
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.write("[Module]\nControl=0\n") > 0);
        // 64 × 1024 × 1024 = 67108864 bytes, the size named in the expected text. Only the small
        // header holds real data.
        QVERIFY(file.resize(64 * 1024 * 1024));     // sparse: costs no disk
    }
    const ModuleProfile before = moduleRegisters(0x4000);

    m_prompts->answerValue(fileName);
    action("actionLoadProfile")->trigger();
    QCOMPARE(messages(), QStringList{ reason.arg(fileName) + QStringLiteral(" Nothing was written.") });
    QVERIFY(m_window->refreshTimerActive());
    QCOMPARE(moduleRegisters(0x4000).control, before.control);
}

void ProfilesTest::noAnsweringModuleNoProfile()
{
    QVERIFY(openWindow(0));
    // Removes the module at 0x4000 from the crate. QTRY waits until the window's refresh has seen
    // it go.
    QVERIFY(m_crate->control({ QStringLiteral("pull"), QStringLiteral("0x4000") }));
    QTRY_VERIFY(!lockedCurrentModule(m_window)->connected());

    const QString fileName = m_files.filePath(QStringLiteral("nothing.txt"));
    m_prompts->answerValue(fileName);
    action("actionSaveProfile")->trigger();
    m_prompts->answerValue(fileName);
    action("actionLoadProfile")->trigger();
    const QString refusal = QStringLiteral("No module answers. Please select a connected module and try again.");
    QCOMPARE(messages(), (QStringList{ refusal, refusal }));
    // Both queued file names are still pending: the refusal comes before any chooser.
    QCOMPARE(m_prompts->pendingAnswers(), 2);   // no file was asked for
    QVERIFY(!QFile::exists(fileName));
    QVERIFY(statusMessage().isEmpty());
}

void ProfilesTest::unwritableFileIsReported()
{
    QVERIFY(openWindow(0));
    // A regular file in the place of a folder, so no path below it can be created.
    const QString blocker = m_files.filePath(QStringLiteral("blocker"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString fileName = blocker + QStringLiteral("/profile.txt");

    m_prompts->answerValue(fileName);
    action("actionSaveProfile")->trigger();
    QCOMPARE(messages(), QStringList{ QStringLiteral("The profile was not saved: %1 could not be written.").arg(fileName) });
    QVERIFY(!statusMessage().contains(QStringLiteral("Profile saved")));
    QVERIFY(m_window->refreshTimerActive());
}

void ProfilesTest::windowDuringTheWrite()
{
    QVERIFY(openWindow(0));
    const QString fileName = save(QStringLiteral("profile"));
    auto *list = m_window->findChild<QListWidget *>(QStringLiteral("lstModules"));

    // QVERIFY in the callback only leaves the callback, though QtTest still records the failure.
    // checked shows that the callback ran at all.
    bool checked = false;
    QString logWhileWriting;
    load(fileName, true, nullptr, [&] {
        checked = true;
        QVERIFY(m_window->profileWriteRunning());
        QVERIFY(!m_window->refreshTimerActive());
        auto *dialog = m_window->findChild<DialogWriteProfile *>();
        QVERIFY(dialog->isVisible());
        logWhileWriting = dialog->log();
        QVERIFY(m_window->findChild<QLabel *>(QStringLiteral("messageLabel"))->text()
                .contains(QStringLiteral("Writing profile into module sn. 480112")));
        for (const char *name : { "actionLoadProfile", "actionSaveProfile", "actionController", "actionNextModule",
                                  "actionPreviousModule", "actionSelectModule", "actionAutomatic",
                                  "actionSetChannelVoltage", "actionSetAllChannelsOn" })
            QVERIFY2(!action(name)->isEnabled(), name);
        QVERIFY(!list->isEnabled());
        QVERIFY(action("actionAbout")->isEnabled());
        // Neither a module change nor closing the window gets through.
        action("actionNextModule")->trigger();
        QCOMPARE(lockedCurrentModule(m_window)->baseAddress(), quint16(0x4000));
        QVERIFY(!m_window->close());
    });
    QVERIFY(checked);
    // The log taken mid-write has started the Stop step but has not yet reached the saving of the
    // set values.
    QVERIFY2(logWhileWriting.contains(QStringLiteral("Setting Module to mode STOP ...")), qPrintable(logWhileWriting));
    QVERIFY(!logWhileWriting.contains(QStringLiteral("Set values saved.")));
    QCOMPARE(messages(), QStringList{ Written });

    // Afterwards everything is as it was.
    QVERIFY(!m_window->profileWriteRunning());
    QVERIFY(m_window->refreshTimerActive());
    QVERIFY(action("actionNextModule")->isEnabled());
    QVERIFY(action("actionSetChannelVoltage")->isEnabled());
    QVERIFY(list->isEnabled());
    QVERIFY(m_window->findChild<QLabel *>(QStringLiteral("messageLabel"))->text().isEmpty());
}

void ProfilesTest::moduleListRebuiltDuringTheWrite()
{
    QVERIFY(openWindow(0));
    const QString fileName = save(QStringLiteral("profile"));
    setKeys(fileName, { { QStringLiteral("Channel3/VoltageSet"), QStringLiteral("33") } });

    // Rebuilds the window's module access while the write runs, so the write must notice that its
    // module is gone.
    load(fileName, true, nullptr, [this] { m_window->initModuleAccess(); });
    QCOMPARE(messages(), QStringList{ QStringLiteral("The module is no longer there. Giving up.") });
    QCOMPARE(statusMessage(), QStringLiteral("The module went away during the write."));
    QVERIFY(m_window->refreshTimerActive());
    // The write ended where it was: in the Stop wait, before any channel.
    QCOMPARE(moduleRegisters(0x4000).channels[3].voltageSet, 0.0f);
}

QTEST_MAIN(ProfilesTest)
#include "tst_profiles.moc"
