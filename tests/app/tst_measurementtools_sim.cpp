/*
 * Exercises the measurement recorder, the automatic voltage stepper and the trend plot through the
 * main window, on a three-module SimulatedCrate. openWindow first makes a temporary folder the
 * working directory, because the stepper writes autologfile.csv there. cleanup restores the old
 * directory after the window and the crate are gone. Stepping is driven by calling autoTimerUpdate
 * for a step and autoTimerControlUpdate for its check, instead of waiting for the timers.
 * Recording and the trend plot follow the window's own refresh in real time.
 */
#include "basemodule.h"
#include "channeltable.h"
#include "dialogautomatic.h"
#include "dialogstatistic.h"
#include "dialogtrend.h"
#include "orvocontrol.h"
#include "scriptedprompts.h"
#include "showmodule.h"
#include "simulatorfixture.h"
#include "windowtestenvironment.h"

#include <QAction>
#include <QDoubleSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextEdit>
#include <QtTest>

#include <memory>

// Measurement recording and automatic stepping as the operator uses them:
// the real dialogs opened from the main window on a private simulated crate
// with its noise off, the files in a temporary working folder.
class MeasurementToolsSimulatorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void recordingFollowsTheRefresh();
    void onceRecordsEveryModuleOnce();
    void unwritableFileWarnsOnce();

    void steppingTurnsAtTheLimits();
    void steppingScopes_data();
    void steppingScopes();
    void deviationIsLogged();
    void limitsAreVoltsWhenTheTableShowsKilovolts();
    void noStepWithoutAChannelOrWithCrossedLimits();
    void noStepWithoutPolledModules();
    void moduleThatDoesNotAnswer();

    void trendShowsARamp();
    void trendPlotsARecording();

private:
    bool openWindow(int moduleIndex);
    ChannelTable *table() const { return m_window->findChild<ChannelTable *>(QStringLiteral("table")); }
    QAction *action(const char *name) const { return m_window->findChild<QAction *>(QLatin1String(name)); }
    // Finds a child by object name and aborts the whole run with qFatal when it is missing, so
    // callers use the result without a null check.
    template<typename T>
    T *child(QObject *parent, const char *name) const
    {
        T *found = parent->findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("missing %s", name);
        return found;
    }
    DialogStatistic *openStatistic(const QString &fileName);
    DialogAutomatic *openAutomatic(double increment, int scope);
    QStringList fileLines(const QString &fileName) const;
    QList<float> setVoltages(BaseModule *module) const;

    WindowTestEnvironment m_environment;
    // Working directory at start; cleanup restores it before the temporary folder is removed.
    QString m_previousFolder;
    // Created by openWindow, or directly by noStepWithoutPolledModules, and removed in cleanup.
    std::unique_ptr<QTemporaryDir> m_folder;
    // Left empty by noStepWithoutPolledModules, which starts no crate.
    std::unique_ptr<SimulatedCrate> m_crate;
    // Created in openWindow and deleted in cleanup through this raw pointer.
    OrvoControl *m_window = nullptr;
    // cleanup only clears this pointer and does not delete the object.
    ScriptedPrompts *m_prompts = nullptr;
};

void MeasurementToolsSimulatorTest::initTestCase()
{
    QVERIFY(m_environment.isValid());
    m_previousFolder = QDir::currentPath();
}

void MeasurementToolsSimulatorTest::cleanup()
{
    delete m_window;
    m_window = nullptr;
    m_prompts = nullptr;
    m_crate.reset();
    // The old directory is made current again before the folder is deleted, so the folder being
    // removed is no longer the working directory.
    QDir::setCurrent(m_previousFolder);
    m_folder.reset();
}

bool MeasurementToolsSimulatorTest::openWindow(int moduleIndex)
{
    // The automatic log file is written into the working folder.
    m_folder = std::make_unique<QTemporaryDir>();
    // Fails when the folder cannot be created or entered; the crate is not started in that case.
    if (!m_folder->isValid() || !QDir::setCurrent(m_folder->path()))
        return false;
    m_crate = std::make_unique<SimulatedCrate>();
    // With noise off, measured values are exact, and the comparisons of file fields against read
    // values rely on that.
    if (!m_crate->isRunning() || !m_crate->control({ QStringLiteral("noise"), QStringLiteral("off") }))
        return false;
    m_prompts = new ScriptedPrompts;
    m_window = new OrvoControl(nullptr, m_prompts);
    return showModule(m_window, moduleIndex);
}

DialogStatistic *MeasurementToolsSimulatorTest::openStatistic(const QString &fileName)
{
    action("actionStatistic")->trigger();
    auto *dialog = m_window->findChild<DialogStatistic *>();
    if (dialog)
        child<QLineEdit>(dialog, "txtFilename")->setText(fileName);
    return dialog;
}

DialogAutomatic *MeasurementToolsSimulatorTest::openAutomatic(double increment, int scope)
{
    action("actionAutomatic")->trigger();
    auto *dialog = m_window->findChild<DialogAutomatic *>();
    if (!dialog)
        return nullptr;
    child<QDoubleSpinBox>(dialog, "sbIncrement")->setValue(increment);
    // scope indexes this array: 0 channel, 1 module, 2 system, 3 special. The tests pass
    // DialogAutomatic values as scope, so those values must follow this order and stay in 0..3.
    const char *const scopes[] = { "chkChannel", "chkModule", "chkSystem", "chkSpecial" };
    child<QRadioButton>(dialog, scopes[scope])->click();
    return dialog;
}

QStringList MeasurementToolsSimulatorTest::fileLines(const QString &fileName) const
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // Empty lines are dropped, including the one after the final newline; a file that cannot be
    // opened gives an empty list.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QList<float> MeasurementToolsSimulatorTest::setVoltages(BaseModule *windowModule) const
{
    const LockedModule module(m_window, windowModule);
    QList<float> values;
    // Values as channelVoltageSet returns them, in the unit the module shows: 350 V reads 0.35 in
    // kV.
    for (int ch = 0; ch < module->channelNumber(); ++ch)
        values.append(module->channelVoltageSet(ch));
    return values;
}

// Continuous recording of the current module, about five records a second,
// going on with the dialog closed; a second recording appends to the file.
void MeasurementToolsSimulatorTest::recordingFollowsTheRefresh()
{
    QVERIFY(openWindow(0));
    // Crate temperature for the module at 0x4000, expected as the last field of every record.
    QVERIFY(m_crate->control({ "temperature", "0x4000", "31.5" }));
    const LockedModule module(m_window, m_window->currentModule());
    // A fast ramp, so that channel 2 reaches 1000 V within the 10 s allowed below.
    module->setVoltageRampSpeed(50);
    module->setChannelCurrentSet(2, module->channelCurrentNominal(2));
    module->setChannelVoltageSet(2, 1000);
    module->setChannelOn(2);
    QTRY_COMPARE_WITH_TIMEOUT(module->channelVoltageMeasure(2), 1000.0f, 10000);

    const QString fileName = m_folder->filePath(QStringLiteral("measurement.txt"));
    DialogStatistic *dialog = openStatistic(fileName);
    QVERIFY(dialog && dialog->isVisible());
    // The temperature arrives with the module values the opener asked for.
    QTest::qWait(600);
    child<QPushButton>(dialog, "btnStart")->click();
    // While recording runs, Start and the file name are locked.
    QVERIFY(!child<QPushButton>(dialog, "btnStart")->isEnabled());
    QVERIFY(!child<QLineEdit>(dialog, "txtFilename")->isEnabled());
    QTest::qWait(2200);
    child<QPushButton>(dialog, "btnStop")->click();

    QStringList lines = fileLines(fileName);
    // The header covers the largest module of the crate (24 channels).
    QString header = QStringLiteral("Date;Time;Serial no.");
    for (int i = 0; i < 24; ++i)
        header += QStringLiteral(";Vmeasure%1;Imeasure%1").arg(i);
    header += QStringLiteral(";Temperature");
    QCOMPARE(lines.value(0), header);
    const int records = int(lines.size()) - 1;
    // Records counted without the header; the wide range covers how many refreshes fall into the
    // 2.2 s of recording.
    QVERIFY2(records >= 5 && records <= 13, qPrintable(QString::number(records)));
    QCOMPARE(child<QLineEdit>(dialog, "txtLinesWritten")->text(), QString::number(records));

    const QString voltage = module->formatVoltage(module->channelVoltageMeasure(2));
    const QString current = module->formatCurrent(module->channelCurrentMeasure(2));
    const QString idleCurrent = module->formatCurrent(module->channelCurrentMeasure(0));
    for (int i = 1; i < lines.size(); ++i) {
        const QStringList fields = lines.at(i).split(QLatin1Char(';'));
        // Three leading fields, one voltage and one current for each of 24 channels, and the
        // temperature: 52 fields.
        QCOMPARE(fields.size(), 3 + 48 + 1);
        QCOMPARE(fields.at(2), QStringLiteral("480112"));
        // Channel 2's values sit at indices 3 + 2 * 2 = 7 and 8.
        QCOMPARE(fields.at(3 + 2 * 2), voltage);
        QCOMPARE(fields.at(4 + 2 * 2), current);
        // Channel 0 is off, so its voltage is 0 in the module's format.
        QCOMPARE(fields.at(3), module->formatVoltage(0));
        QCOMPARE(fields.at(4), idleCurrent);
        // 12 channels: the fields of channels 12 to 23 are empty.
        for (int f = 3 + 24; f < 3 + 48; ++f)
            QVERIFY(fields.at(f).isEmpty());
        QCOMPARE(fields.last(), QStringLiteral("31.5"));
    }

    // Closed, the dialog goes on recording; a second recording appends.
    dialog->close();
    // Start and Stop are called as slots by name while the dialog is hidden.
    QMetaObject::invokeMethod(dialog, "on_btnStart_clicked");
    QTest::qWait(1000);
    QVERIFY(dialog->recording());
    QMetaObject::invokeMethod(dialog, "on_btnStop_clicked");
    lines = fileLines(fileName);
    // The second recording writes a header of its own, so the file has two.
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^Date;"))).size(), 2);
    QVERIFY(lines.size() >= records + 1 + 3);
    // The counter covers the records of both recordings: every line except the two headers.
    QCOMPARE(child<QLineEdit>(dialog, "txtLinesWritten")->text(), QString::number(lines.size() - 2));
    QCOMPARE(m_prompts->asked().size(), 0);
}

// Once: one header and one record per module, all channels or one channel.
void MeasurementToolsSimulatorTest::onceRecordsEveryModuleOnce()
{
    QVERIFY(openWindow(1));
    const QString fileName = m_folder->filePath(QStringLiteral("once.txt"));
    DialogStatistic *dialog = openStatistic(fileName);
    QVERIFY(dialog);
    auto *once = child<QPushButton>(dialog, "pushButtonOnce");
    auto *start = child<QPushButton>(dialog, "btnStart");
    auto *stop = child<QPushButton>(dialog, "btnStop");

    once->click();
    // The pending flag is set at once on the click, and Start stays disabled until the pass over
    // all modules is done.
    QVERIFY(dialog->singleMeasurementPending());
    QVERIFY(!start->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->singleMeasurementPending() && !dialog->recording(), 5000);
    QVERIFY(start->isEnabled() && once->isEnabled() && !stop->isEnabled());
    QStringList lines = fileLines(fileName);
    // One header and one record for each of the three modules.
    QCOMPARE(lines.size(), 4);
    // The header reaches channel 23 although the current module has only 8 channels.
    QVERIFY(lines.at(0).endsWith(QLatin1String(";Vmeasure23;Imeasure23;Temperature")));
    QStringList serials;
    for (int i = 1; i < lines.size(); ++i)
        serials.append(lines.at(i).section(QLatin1Char(';'), 2, 2));
    // Records in the order of the modules.
    QCOMPARE(serials, QStringList({ "480112", "480245", "490031" }));
    // Module 480245 has 8 channels: its record ends after channel 7 with empty fields.
    QCOMPARE(lines.at(2).split(QLatin1Char(';')).size(), 3 + 48 + 1);
    // Eight channels fill fields 3 to 18, so field 19 (3 + 16) is the first empty one, and field
    // 18 is the last filled one.
    QVERIFY(lines.at(2).split(QLatin1Char(';')).at(3 + 16).isEmpty());
    QVERIFY(!lines.at(2).split(QLatin1Char(';')).at(3 + 15).isEmpty());

    child<QRadioButton>(dialog, "chkSingleChannel")->click();
    QVERIFY(child<QSpinBox>(dialog, "spbChannelNumber")->isEnabled());
    // Eight channels allow channel numbers 0 to 7.
    QCOMPARE(child<QSpinBox>(dialog, "spbChannelNumber")->maximum(), 7);
    child<QSpinBox>(dialog, "spbChannelNumber")->setValue(3);
    once->click();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->singleMeasurementPending() && !dialog->recording(), 5000);
    // Skips the four lines written by the first pass.
    lines = fileLines(fileName).mid(4);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.at(0), QStringLiteral("Date;Time;Serial no.;Channel no.;Vmeasure;Imeasure;Temperature"));
    for (int i = 1; i < lines.size(); ++i)
        QCOMPARE(lines.at(i).section(QLatin1Char(';'), 3, 3), QStringLiteral("3"));
    // Three records from each pass: 6, headers not counted.
    QCOMPARE(child<QLineEdit>(dialog, "txtLinesWritten")->text(), QStringLiteral("6"));
    QCOMPARE(m_prompts->asked().size(), 0);
}

// A file that cannot be opened: one warning, and no passes over all modules
// keep asking for it.
void MeasurementToolsSimulatorTest::unwritableFileWarnsOnce()
{
    QVERIFY(openWindow(0));
    const QString fileName = m_folder->filePath(QStringLiteral("no-such-folder/m.txt"));
    DialogStatistic *dialog = openStatistic(fileName);
    QVERIFY(dialog);
    // Counts the window's passes over all modules.
    QSignalSpy passes(m_window, &OrvoControl::updateAllModulesStarted);
    child<QPushButton>(dialog, "pushButtonOnce")->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_prompts->asked().size(), 1, 5000);
    // (A tick that came late may have asked for a second pass before the first ran.)
    const qsizetype passesBefore = passes.size();
    QVERIFY(passesBefore >= 1);
    QTest::qWait(1000);
    QCOMPARE(m_prompts->asked().size(), 1);
    // No further pass starts in the following second, and no second warning appears.
    QCOMPARE(passes.size(), passesBefore);
    QCOMPARE(m_prompts->last().kind, Prompt::Warning);
    QCOMPARE(m_prompts->last().title, QStringLiteral("orvo VME Control"));
    QCOMPARE(m_prompts->last().text, QStringLiteral("Can not open file '%1' for writing!").arg(fileName));
    QVERIFY(child<QPushButton>(dialog, "btnStart")->isEnabled());

    // Start with the same file warns again and does not record.
    child<QPushButton>(dialog, "btnStart")->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_prompts->asked().size(), 2, 5000);
    QVERIFY(!dialog->recording());

    // The file chooser fills the name in, with the suffix.
    m_prompts->answerValue(m_folder->filePath(QStringLiteral("chosen")));
    child<QPushButton>(dialog, "btnSelectFile")->click();
    QCOMPARE(m_prompts->last().kind, Prompt::SaveFile);
    QCOMPARE(m_prompts->last().title, QStringLiteral("Save measurement data"));
    QCOMPARE(m_prompts->last().filter, QStringLiteral("Measurement files (*.txt)"));
    // The chooser's answer gets the .txt suffix appended.
    QCOMPARE(child<QLineEdit>(dialog, "txtFilename")->text(), m_folder->filePath(QStringLiteral("chosen.txt")));
}

// From 350 V between 300 and 500 V in steps of 100 V; the direction is kept
// over Stop and Start; every step of the module is checked and logged.
void MeasurementToolsSimulatorTest::steppingTurnsAtTheLimits()
{
    QVERIFY(openWindow(0));
    // An older autologfile.csv in the working folder; stepping must append to it, as records.at(0)
    // checks.
    QFile earlier(QStringLiteral("autologfile.csv"));
    QVERIFY(earlier.open(QIODevice::WriteOnly | QIODevice::Text));
    earlier.write("earlier run\n");
    earlier.close();

    const LockedModule module(m_window, m_window->currentModule());
    const LockedModule other(m_window, m_window->modules().at(1));
    module->setAllChannelsVoltageSet(350);
    const QList<float> otherBefore = setVoltages(other);
    // Row 4 is selected, so channel 4's set value is the base of each step.
    table()->setCurrentCell(4, 0);
    DialogAutomatic *dialog = openAutomatic(100, DialogAutomatic::SelectedModule);
    QVERIFY(dialog && dialog->isVisible());
    auto *startStop = child<QPushButton>(dialog, "btnStartStop");

    startStop->click();
    QCOMPARE(startStop->text(), QStringLiteral("Stop"));
    QVERIFY(m_window->autoTimerActive());
    // The interval is changed while stepping runs; the loop below drives the timers by hand.
    child<QSpinBox>(dialog, "sbInterval")->setValue(4);

    // Between 300 and 500 V in steps of 100 V from 350: up to 450, then 500 clipped at the top,
    // turning down to 400 and 300, and up again to 400. Each 400 step follows a Stop and Start,
    // which must keep the direction.
    for (float expected : { 450.0f, 500.0f, 400.0f, 300.0f, 400.0f }) {
        if (expected == 400.0f) {
            startStop->click();
            QVERIFY(!m_window->autoTimerActive());
            startStop->click();
        }
        // A step and then its check, in the order the two timers would run them.
        m_window->autoTimerUpdate();
        QCOMPARE(setVoltages(module), QList<float>(12, expected));
        m_window->autoTimerControlUpdate();
    }
    startStop->click();
    QVERIFY(!m_window->autoTimerActive());
    // The other module is outside the scope and must be untouched.
    QCOMPARE(setVoltages(other), otherBefore);

    const QString log = child<QTextEdit>(dialog, "txtLog")->toPlainText();
    // One entry per channel and step: 5 steps × 12 channels.
    QCOMPARE(log.count(QStringLiteral("High Range Imeas")), 5 * 12);
    QVERIFY2(!log.contains(QStringLiteral("VSet =")), qPrintable(log));
    const QStringList records = fileLines(QStringLiteral("autologfile.csv"));
    // The earlier line plus one record per step.
    QCOMPARE(records.size(), 1 + 5);
    QCOMPARE(records.at(0), QStringLiteral("earlier run"));
    const QStringList fields = records.at(2).split(QLatin1Char(';'));
    // Record of the second step, at 500 V: two leading fields, the demand, three per channel for
    // 12 channels, and one more, 40 in all.
    QCOMPARE(fields.size(), 2 + 1 + 3 * 12 + 1);
    QCOMPARE(fields.at(2), QStringLiteral("500"));
    QCOMPARE(fields.at(3), QStringLiteral("500"));
}

void MeasurementToolsSimulatorTest::steppingScopes_data()
{
    QTest::addColumn<int>("scope");
    QTest::addColumn<QList<int>>("steppedModules");
    QTest::addColumn<bool>("oneChannel");
    QTest::newRow("selected channel") << int(DialogAutomatic::SelectedChannel) << QList<int>{ 0 } << true;
    QTest::newRow("whole system") << int(DialogAutomatic::WholeSystem) << QList<int>{ 0, 1, 2 } << false;
    // Modules 0 to 3 are asked for, but only three exist, so all three are stepped.
    QTest::newRow("modules 0 to 3 of three") << int(DialogAutomatic::SpecialModules) << QList<int>{ 0, 1, 2 }
                                            << false;
}

void MeasurementToolsSimulatorTest::steppingScopes()
{
    QFETCH(int, scope);
    QFETCH(QList<int>, steppedModules);
    QFETCH(bool, oneChannel);
    QVERIFY(openWindow(0));
    for (BaseModule *module : m_window->modules())
        LockedModule(m_window, module)->setAllChannelsVoltageSet(200);
    // The selected channel 4 of module 0 is the base: 350 + 100 = 450 for every stepped channel.
    lockedCurrentModule(m_window)->setChannelVoltageSet(4, 350);
    table()->setCurrentCell(4, 0);
    QVERIFY(openAutomatic(100, scope));

    m_window->autoTimerUpdate();
    for (int index = 0; index < m_window->modules().size(); ++index) {
        const LockedModule module(m_window, m_window->modules().at(index));
        QList<float> expected(module->channelNumber(), 200.0f);
        // Stepped modules reach 450 on every channel; with a single channel in scope, only channel
        // 4 of module 0 moves.
        if (steppedModules.contains(index))
            expected.fill(450.0f);
        if (oneChannel) {
            expected.fill(200.0f);
            if (index == 0)
                expected[4] = 450.0f;
        }
        QCOMPARE(setVoltages(module), expected);
    }
    m_window->autoTimerControlUpdate();
    // One log record per stepped module.
    QCOMPARE(fileLines(QStringLiteral("autologfile.csv")).size(), steppedModules.size());
    const QString log = child<QTextEdit>(m_window->findChild<DialogAutomatic *>(), "txtLog")->toPlainText();
    QVERIFY2(!log.contains(QStringLiteral("VSet =")), qPrintable(log));
}

// A channel that ignores set values is reported after the step.
void MeasurementToolsSimulatorTest::deviationIsLogged()
{
    QVERIFY(openWindow(0));
    const LockedModule module(m_window, m_window->currentModule());
    module->setAllChannelsVoltageSet(350);
    // From now on channel 5 of the module at 0x4000 ignores set values.
    QVERIFY(m_crate->control({ "refuse-set", "0x4000", "5", "on" }));
    table()->setCurrentCell(0, 0);
    DialogAutomatic *dialog = openAutomatic(100, DialogAutomatic::SelectedModule);
    QVERIFY(dialog);

    m_window->autoTimerUpdate();
    QCOMPARE(module->channelVoltageSet(0), 450.0f);
    QCOMPARE(module->channelVoltageSet(5), 350.0f);
    m_window->autoTimerControlUpdate();
    const QStringList log = child<QTextEdit>(dialog, "txtLog")->toPlainText().split(QLatin1Char('\n'));
    const QStringList deviations = log.filter(QStringLiteral("VSet ="));
    // Only channel 5 deviates, so exactly one line is logged.
    QCOMPARE(deviations.size(), 1);
    // Time of day, then the channel as address.channel, the value read back and the demand.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d: VME BA 0x4000\\.5\\.VSet = 350 \\(demand was 450\\)$"))
                     .match(deviations.at(0)).hasMatch(),
             qPrintable(deviations.at(0)));
}

void MeasurementToolsSimulatorTest::limitsAreVoltsWhenTheTableShowsKilovolts()
{
    QVERIFY(openWindow(0));
    const LockedModule module(m_window, m_window->currentModule());
    module->setAllChannelsVoltageSet(350);
    module->setVoltageUnit(QStringLiteral("kV"));
    // 350 V reads back as 0.35 in kV.
    QCOMPARE(module->channelVoltageSet(0), 0.35f);
    table()->setCurrentCell(0, 0);
    DialogAutomatic *dialog = openAutomatic(100, DialogAutomatic::WholeSystem);
    QVERIFY(dialog);
    m_window->autoTimerUpdate();
    // The base of 0.35 kV is taken as 350 V, stepped by 100 V to 450 V, and written back as 0.45
    // kV.
    QCOMPARE(module->channelVoltageSet(3), 0.45f);
    // A module that shows volts takes the same demand.
    QCOMPARE(lockedModuleAt(m_window, 1)->channelVoltageSet(3), 450.0f);
    m_window->autoTimerControlUpdate();
    QVERIFY(!child<QTextEdit>(dialog, "txtLog")->toPlainText().contains(QStringLiteral("VSet =")));
}

void MeasurementToolsSimulatorTest::noStepWithoutAChannelOrWithCrossedLimits()
{
    QVERIFY(openWindow(0));
    const LockedModule module(m_window, m_window->currentModule());
    module->setAllChannelsVoltageSet(350);
    DialogAutomatic *dialog = openAutomatic(100, DialogAutomatic::SelectedModule);
    QVERIFY(dialog);
    auto *log = child<QTextEdit>(dialog, "txtLog");

    // (-1, -1) clears the selection.
    table()->setCurrentCell(-1, -1);
    m_window->autoTimerUpdate();
    QVERIFY2(log->toPlainText().contains(QStringLiteral("No step: no channel is selected.")),
             qPrintable(log->toPlainText()));

    table()->setCurrentCell(0, 0);
    // A lower limit of 600 V, above the 500 V upper limit.
    child<QDoubleSpinBox>(dialog, "sbLower")->setValue(600);
    m_window->autoTimerUpdate();
    QVERIFY2(log->toPlainText().contains(QStringLiteral("No step: the lower limit (600 V) is above the upper limit (500 V).")),
             qPrintable(log->toPlainText()));
    // No check follows a step that was not made.
    m_window->autoTimerControlUpdate();
    // No step happened: every channel is still at 350 V, and no log file was created.
    QCOMPARE(setVoltages(module), QList<float>(12, 350.0f));
    QVERIFY(!QFile::exists(QStringLiteral("autologfile.csv")));
}

// Without a controller there is no module to step: the window keeps a
// placeholder module that answers nothing.
void MeasurementToolsSimulatorTest::noStepWithoutPolledModules()
{
    // openWindow is skipped on purpose: no crate is started, so the window finds no controller.
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir::setCurrent(m_folder->path()));
    m_prompts = new ScriptedPrompts;
    m_window = new OrvoControl(nullptr, m_prompts);
    QVERIFY(!m_window->refreshTimerActive());
    // Drops anything asked while the window opened, so the final check sees only what stepping
    // asks.
    m_prompts->clear();
    DialogAutomatic *dialog = openAutomatic(100, DialogAutomatic::WholeSystem);
    QVERIFY(dialog);
    m_window->autoTimerUpdate();
    m_window->autoTimerControlUpdate();
    const QString log = child<QTextEdit>(dialog, "txtLog")->toPlainText();
    QVERIFY2(log.contains(QStringLiteral("No step: the modules are not being polled")), qPrintable(log));
    QVERIFY(!QFile::exists(QStringLiteral("autologfile.csv")));
    QCOMPARE(m_prompts->asked().size(), 0);
}

// A module that does not answer: the check makes no deviation of its failed
// readings and its record says so instead of values; a step from its set
// value is not made, the stepping stops and says why, and no module is
// written.
void MeasurementToolsSimulatorTest::moduleThatDoesNotAnswer()
{
    QVERIFY(openWindow(0));
    const QList<BaseModule *> modules = m_window->modules();
    QCOMPARE(modules.size(), 3);
    for (BaseModule *module : modules)
        LockedModule(m_window, module)->setAllChannelsVoltageSet(350);
    table()->setCurrentCell(4, 0);
    DialogAutomatic *dialog = openAutomatic(100, DialogAutomatic::WholeSystem);
    QVERIFY(dialog);
    auto *startStop = child<QPushButton>(dialog, "btnStartStop");
    auto *log = child<QTextEdit>(dialog, "txtLog");

    // Steps all three modules to 450 V; then 0x8000 is pulled before the check.
    m_window->autoTimerUpdate();
    QVERIFY(m_crate->control({ QStringLiteral("pull"), QStringLiteral("0x8000") }));
    m_window->autoTimerControlUpdate();
    QVERIFY2(log->toPlainText().contains(QStringLiteral("VME BA 0x8000 does not answer: its set values were not checked.")),
             qPrintable(log->toPlainText()));
    QVERIFY2(!log->toPlainText().contains(QStringLiteral("VSet =")), qPrintable(log->toPlainText()));
    QStringList records = fileLines(QStringLiteral("autologfile.csv"));
    // Three records, one per module: 40 fields for the 12 channels of 0x4000, the note for 0x8000,
    // and 3 + 72 + 1 = 76 fields for the 24 channels of 0xC000.
    QCOMPARE(records.size(), 3);
    QCOMPARE(records.at(0).split(QLatin1Char(';')).size(), 3 + 3 * 12 + 1);
    QVERIFY2(records.at(1).endsWith(QLatin1String(";450;VME BA 0x8000 does not answer;")), qPrintable(records.at(1)));
    QCOMPARE(records.at(2).split(QLatin1Char(';')).size(), 3 + 3 * 24 + 1);

    // The module that gives the base value is pulled while stepping runs.
    QVERIFY(m_crate->control({ QStringLiteral("insert"), QStringLiteral("0x8000") }));
    // Waits until the window reaches the reinserted module again.
    QTRY_VERIFY(LockedModule(m_window, modules.at(1))->connected());
    startStop->click();
    QVERIFY(m_window->autoTimerActive());
    const QList<float> second = setVoltages(modules.at(1));
    const QList<float> third = setVoltages(modules.at(2));
    // The third module still holds 450 V from the first step.
    QCOMPARE(third, QList<float>(24, 450.0f));
    // 0x4000 holds channel 4, the base of the step, so the next step cannot read its base value.
    QVERIFY(m_crate->control({ QStringLiteral("pull"), QStringLiteral("0x4000") }));
    m_window->autoTimerUpdate();
    // Stepping stopped by itself, and the button reads Start again.
    QVERIFY(!m_window->autoTimerActive());
    QCOMPARE(startStop->text(), QStringLiteral("Start"));
    const QString reason = QStringLiteral("the set value of channel 4 of VME BA 0x4000 could not be read (the module "
                                          "does not answer). Nothing was written; automatic stepping stopped.");
    QVERIFY2(log->toPlainText().contains(QStringLiteral("No step: ") + reason), qPrintable(log->toPlainText()));
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("Automatic stepping stopped: ") + reason);
    // The other modules were not written, and no record was added.
    QCOMPARE(setVoltages(modules.at(1)), second);
    QCOMPARE(setVoltages(modules.at(2)), third);
    QCOMPARE(fileLines(QStringLiteral("autologfile.csv")).size(), 3);
    QCOMPARE(m_prompts->asked().size(), 0);
}

// A channel ramping up shows as a rising line in the voltage chart, in the
// unit the table shows; the other channels stay flat.
void MeasurementToolsSimulatorTest::trendShowsARamp()
{
    QVERIFY(openWindow(2));
    const LockedModule module(m_window, m_window->currentModule());
    action("actionTrend")->trigger();
    auto *dialog = m_window->findChild<DialogTrend *>();
    QVERIFY(dialog && dialog->isVisible());
    // The plot follows the current module, 490031 with 24 channels.
    QCOMPARE(dialog->serialNumber(), 490031);
    // Series exist for channels 0 to 23 only.
    QVERIFY(dialog->series(23, TrendBuffer::Voltage));
    QVERIFY(!dialog->series(24, TrendBuffer::Voltage));
    // Waits because the axis title is set after the dialog opens.
    QTRY_COMPARE(dialog->axisTitle(TrendBuffer::Voltage), QStringLiteral("Voltage (V)"));
    QCOMPARE(dialog->axisTitle(TrendBuffer::Current), QStringLiteral("Current (%1)").arg(module->currentUnit(0)));

    // 4000 V nominal at 5 %/s: 200 V/s, 2.5 s to 500 V.
    module->setVoltageRampSpeed(5);
    module->setChannelCurrentSet(7, module->channelCurrentNominal(7));
    module->setChannelVoltageSet(7, 500);
    module->setChannelOn(7);
    // 1.5 s is shorter than the 2.5 s ramp, so at 200 V/s the line has risen about 300 V and is
    // still rising.
    QTest::qWait(1500);
    dialog->redraw();
    const QList<QPointF> ramp = dialog->series(7, TrendBuffer::Voltage)->points();
    QVERIFY2(ramp.size() >= 4, qPrintable(QString::number(ramp.size())));
    for (int i = 1; i < ramp.size(); ++i) {
        // Points must not decrease in time or in voltage.
        QVERIFY(ramp.at(i).x() >= ramp.at(i - 1).x());
        QVERIFY(ramp.at(i).y() >= ramp.at(i - 1).y());
    }
    QVERIFY(ramp.last().y() - ramp.first().y() > 100);
    // Channel 6 stays off, flat at 0.
    for (const QPointF &point : dialog->series(6, TrendBuffer::Voltage)->points())
        QCOMPARE(point.y(), 0.0);

    // Paused, the chart stands still while the values keep coming.
    dialog->findChild<QPushButton *>(QStringLiteral("btnPause"))->click();
    QVERIFY(dialog->paused());
    const int shown = int(dialog->series(7, TrendBuffer::Voltage)->count());
    QTest::qWait(1500);
    QCOMPARE(int(dialog->series(7, TrendBuffer::Voltage)->count()), shown);
    dialog->findChild<QPushButton *>(QStringLiteral("btnPause"))->click();
    // On resume, values that came while paused show at once.
    QVERIFY(dialog->series(7, TrendBuffer::Voltage)->count() > shown);

    // Another module: the plot follows it.
    m_window->findChild<QListWidget *>(QStringLiteral("lstModules"))->setCurrentRow(1);
    QTRY_COMPARE(dialog->serialNumber(), 480245);
    QVERIFY(dialog->series(7, TrendBuffer::Voltage));
    // 480245 has 8 channels, so series 0 to 7.
    QVERIFY(!dialog->series(8, TrendBuffer::Voltage));
    QCOMPARE(m_prompts->asked().size(), 0);
}

// A file of the recorder opens in the trend window: one line per channel
// of the chosen module, one point per record.
void MeasurementToolsSimulatorTest::trendPlotsARecording()
{
    QVERIFY(openWindow(0));
    const QString fileName = m_folder->filePath(QStringLiteral("measurement.txt"));
    DialogStatistic *statistic = openStatistic(fileName);
    QVERIFY(statistic);
    // Two Once passes give two records per module.
    child<QPushButton>(statistic, "pushButtonOnce")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!statistic->singleMeasurementPending() && !statistic->recording(), 5000);
    child<QPushButton>(statistic, "pushButtonOnce")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!statistic->singleMeasurementPending() && !statistic->recording(), 5000);

    action("actionTrend")->trigger();
    auto *dialog = m_window->findChild<DialogTrend *>();
    QVERIFY(dialog);
    m_prompts->answerValue(fileName);
    child<QPushButton>(dialog, "btnOpenFile")->click();
    QCOMPARE(m_prompts->last().kind, Prompt::OpenFile);
    QVERIFY(dialog->showingFile());
    auto *modules = child<QComboBox>(dialog, "cmbModule");
    QCOMPARE(modules->count(), 3);
    // The combo box starts on the current module's serial.
    QCOMPARE(modules->currentData().toInt(), 480112);
    QVERIFY(dialog->series(11, TrendBuffer::Voltage));
    // 12 channels, series 0 to 11.
    QVERIFY(!dialog->series(12, TrendBuffer::Voltage));
    // One point per record.
    QCOMPARE(dialog->series(3, TrendBuffer::Voltage)->count(), 2);
    QCOMPARE(dialog->series(3, TrendBuffer::Current)->count(), 2);
    // Index 2 is the 24-channel module.
    modules->setCurrentIndex(2);
    QVERIFY(dialog->series(23, TrendBuffer::Current));
    QCOMPARE(dialog->series(23, TrendBuffer::Current)->count(), 2);

    // A file that is no recording: a warning, and the plot stays.
    const QString other = m_folder->filePath(QStringLiteral("other.txt"));
    QFile file(other);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("hello\n");
    file.close();
    m_prompts->answerValue(other);
    child<QPushButton>(dialog, "btnOpenFile")->click();
    QCOMPARE(m_prompts->last().kind, Prompt::Warning);
    QVERIFY(m_prompts->last().text.startsWith(QStringLiteral("Can not plot file '%1'").arg(other)));
    // The failed file leaves the earlier plot in place.
    QCOMPARE(dialog->series(23, TrendBuffer::Current)->count(), 2);

    child<QPushButton>(dialog, "btnLive")->click();
    QVERIFY(!dialog->showingFile());
    // Live mode goes back to the current module.
    QCOMPARE(dialog->serialNumber(), 480112);
}

QTEST_MAIN(MeasurementToolsSimulatorTest)
#include "tst_measurementtools_sim.moc"
