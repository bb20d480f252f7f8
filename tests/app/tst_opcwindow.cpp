// The main window with the settings key that selects the maker's OPC server,
// against the OPC section of a private crate simulator.

#include "basemodule.h"
#include "channeltable.h"
#include "dialogcrate.h"
#include "orvocontrol.h"
#include "scriptedprompts.h"
#include "showmodule.h"
#include "simulatorfixture.h"
#include "treepaths.h"
#include "windowtestenvironment.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <cstdio>

namespace {

QByteArray opcCrateFile()
{
    QFile file(TreePaths::sourceFile(QStringLiteral("sim/crates/opc.json")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QAction *action(QWidget *window, const char *name)
{
    return window->findChild<QAction *>(QLatin1String(name));
}

bool opcLibraryLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("liborvoOpcClientLibrary");
}

// The once-per-second part of the refresh runs on every fifth tick; it reads
// on the refresh thread and is shown when its values are back.
bool secondOfTicks(OrvoControl &window)
{
    for (int i = 0; i < 5; ++i)
        window.refreshCrateData();
    return QTest::qWaitFor([&window]() { return !window.refreshPending(); }, 10000);
}

// Prompts of a child process: a critical message is printed before the program ends.
class PrintingPrompts : public ScriptedPrompts
{
public:
    void critical(QWidget *parent, const QString &title, const QString &text) override
    {
        std::printf("critical: %s: %s\n", qPrintable(title), qPrintable(text));
        std::fflush(stdout);
        ScriptedPrompts::critical(parent, title, text);
    }
};

int runChild()
{
    WindowTestEnvironment environment;
    WindowTestEnvironment::settings().setValue(QStringLiteral("ControllerBackend"), QStringLiteral("OPC"));
    OrvoControl window(nullptr, new PrintingPrompts);
    // What main does with a back-end that cannot be used at all.
    if (!window.fatalError().isEmpty()) {
        window.showFatalError();
        std::printf("modules=%d refresh=%d\n", int(window.modules().size()), int(window.refreshTimerActive()));
        return 1;
    }
    std::printf("window built\n");
    return 0;
}

} // namespace

class OpcWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void withoutTheKeyNothingChanges();
    void modulesAndCratesFromTheServer();
    void crateDialogSwitchesCratePower();
    void serverLostWhileRunning();
    void serverOfflineAtStart();
    void liveInsertion();
    void lostSwitchOffIsReported();
    void allModulesValueIsOneQuantity();
    void missingLibraryEndsTheProgram();

private:
    WindowTestEnvironment m_environment;
};

void OpcWindowTest::init()
{
    WindowTestEnvironment::resetSettings();
}

void OpcWindowTest::withoutTheKeyNothingChanges()
{
    SimulatedCrate crate(opcCrateFile());
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);
    QVERIFY(!action(&window, "actionCrates")->isVisible());
    QVERIFY(!action(&window, "actionSetLiveInsertion")->isVisible());
    QVERIFY(!action(&window, "actionSetCrateAddress")->isVisible());
    QVERIFY(action(&window, "actionController")->isEnabled());
    // The VM-USB bridge was looked for (the crate file has no VME modules).
    QCOMPARE(window.modules().size(), 0);
    QVERIFY(!opcLibraryLoaded());
}

void OpcWindowTest::modulesAndCratesFromTheServer()
{
    SimulatedCrate crate(opcCrateFile());
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    WindowTestEnvironment::settings().setValue(QStringLiteral("ControllerBackend"), QStringLiteral("OPC"));
    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);
    QCOMPARE(prompts->asked().size(), 0);
    QVERIFY(action(&window, "actionCrates")->isVisible());
    QVERIFY(action(&window, "actionSetLiveInsertion")->isVisible());
    QVERIFY(!action(&window, "actionSetCrateAddress")->isVisible());
    QVERIFY(!action(&window, "actionController")->isEnabled());
    QVERIFY(window.refreshTimerActive());

    auto *list = window.findChild<QListWidget *>(QStringLiteral("lstModules"));
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->item(0)->text(), QStringLiteral("can0.m05\n510005"));
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("connectedModules"))->text(),
             QStringLiteral("3 Modules found."));
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("connectionLabel"))->text(),
             QStringLiteral("Connected to orvo OPC Server. Bus status: OK"));

    // A tick reads the current module's channels into the table.
    QVERIFY(crate.control({ "opc-set", "can0.m05.ch07.VMeas", "1.5" }));
    window.refreshChannelTable();
    window.refreshChannelTable();
    QTRY_VERIFY_WITH_TIMEOUT(window.findChild<QWidget *>(QStringLiteral("table"))->isEnabled(), 5000);
    window.refreshChannelTable();
    QString output;
    QVERIFY(crate.control({ "opc-journal" }, &output));
    QCOMPARE(output, QStringLiteral("init 200\n"));   // polling writes nothing
}

void OpcWindowTest::crateDialogSwitchesCratePower()
{
    SimulatedCrate crate(opcCrateFile());
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    WindowTestEnvironment::settings().setValue(QStringLiteral("ControllerBackend"), QStringLiteral("OPC"));
    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);
    action(&window, "actionCrates")->trigger();
    auto *dialog = window.findChild<DialogCrate *>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QVERIFY(secondOfTicks(window));
    auto *crates = dialog->findChild<QListWidget *>(QStringLiteral("crateList"));
    QCOMPARE(crates->count(), 3);
    QCOMPARE(crates->item(0)->text(), QStringLiteral("3"));
    QCOMPARE(crates->item(2)->text(), QStringLiteral("7"));
    QCOMPARE(dialog->currentCrate(), 7);
    QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("txtFirmware"))->text(), QStringLiteral("3.1.2"));
    auto *power = dialog->findChild<QPushButton *>(QStringLiteral("btnPowerOn"));
    QCOMPARE(power->text(), QStringLiteral("O&ff"));

    // Crate 7 holds can0.m05 (current) and can0.m06; can1.m01 sits in crate 3.
    auto *list = window.findChild<QListWidget *>(QStringLiteral("lstModules"));
    auto *table = window.findChild<ChannelTable *>(QStringLiteral("table"));
    auto *count = window.findChild<QLabel *>(QStringLiteral("connectedModules"));
    QVERIFY(showModule(&window, 0));
    const QList<BaseModule *> modules = window.modules();
    power->click();
    QString output;
    QVERIFY(crate.control({ "opc-get", "can0.cr07.On" }, &output));
    QCOMPARE(output, QStringLiteral("0\n"));
    // The crate that is off answers, its modules do not: they alone are marked.
    QVERIFY(!crate.control({ "opc-get", "can0.m05.Alive" }));
    QVERIFY(!table->isEnabled());
    QCOMPARE(list->item(0)->text(), QStringLiteral("can0.m05\nNot connected"));
    QCOMPARE(list->item(1)->text(), QStringLiteral("can0.m06\nNot connected"));
    QTRY_COMPARE_WITH_TIMEOUT(list->item(0)->toolTip(), QStringLiteral("Not connected"), 2000);
    QCOMPARE(list->item(2)->text(), QStringLiteral("can1.m01\n510101"));
    QCOMPARE(list->item(2)->toolTip(), QString());
    QCOMPARE(window.modules(), modules);
    QCOMPARE(list->count(), 3);
    QCOMPARE(count->text(), QStringLiteral("3 Modules found."));

    // The module of the other crate is still commanded from the window.
    QVERIFY(showModule(&window, 2));
    QVERIFY(crate.control({ "opc-clear-journal" }));
    window.tableCellDataChanged(1, ChannelTable::ColumnVoltageSet, QStringLiteral("12"));
    QVERIFY(crate.control({ "opc-journal" }, &output));
    QCOMPARE(output, QStringLiteral("can1.m01.ch01.VSet = 12\n"));
    QTRY_COMPARE(table->item(1, ChannelTable::ColumnVoltageSet)->text(), modules.at(2)->formatVoltage(12.0));
    QVERIFY(table->isEnabled());

    power->click();
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("messageLabel"))->text(),
             QStringLiteral("<font color=\"yellow\"><b>Waiting 5 seconds for Crate to switch on..."));
    QVERIFY(crate.control({ "opc-get", "can0.cr07.On" }, &output));
    QCOMPARE(output, QStringLiteral("1\n"));
    // The crate's modules answer again; no module object was replaced.
    QTRY_COMPARE_WITH_TIMEOUT(list->item(0)->text(), QStringLiteral("can0.m05\n510005"), 10000);
    QTRY_COMPARE(list->item(0)->toolTip(), QString());
    QCOMPARE(window.modules(), modules);
    QVERIFY(table->isEnabled());
    QVERIFY(showModule(&window, 0));
    QTRY_COMPARE_WITH_TIMEOUT(window.findChild<QLabel *>(QStringLiteral("messageLabel"))->text(), QString(), 10000);

    // Reopening empties the list; the next second fills it again.
    action(&window, "actionCrates")->trigger();
    QCOMPARE(crates->count(), 0);
    QVERIFY(secondOfTicks(window));
    QCOMPARE(crates->count(), 3);
}

// The server goes away while the window runs: within two seconds the status
// bar says so in red and the current module is greyed and marked; when the
// server answers again, the same modules come back to life.
void OpcWindowTest::serverLostWhileRunning()
{
    SimulatedCrate crate(opcCrateFile());
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    WindowTestEnvironment::settings().setValue(QStringLiteral("ControllerBackend"), QStringLiteral("OPC"));
    OrvoControl window(nullptr, new ScriptedPrompts);
    QVERIFY(showModule(&window, 0));
    auto *table = window.findChild<ChannelTable *>(QStringLiteral("table"));
    auto *list = window.findChild<QListWidget *>(QStringLiteral("lstModules"));
    auto *connection = window.findChild<QLabel *>(QStringLiteral("connectionLabel"));
    const QList<BaseModule *> modules = window.modules();

    QVERIFY(crate.control({ "opc-offline", "on" }));
    QTRY_COMPARE_WITH_TIMEOUT(connection->text(), QStringLiteral("<font color=\"red\">No answer from the orvo OPC Server!"),
                              2000);
    QTRY_VERIFY_WITH_TIMEOUT(!table->isEnabled(), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(list->item(0)->toolTip(), QStringLiteral("Not connected"), 2000);

    QVERIFY(crate.control({ "opc-offline", "off" }));
    QTRY_COMPARE_WITH_TIMEOUT(connection->text(), QStringLiteral("Connected to orvo OPC Server. Bus status: OK"), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(table->isEnabled(), 5000);
    QTRY_COMPARE(list->item(0)->toolTip(), QString());
    QCOMPARE(window.modules(), modules);
}

// A server that is offline when the program starts: the status bar says so in
// red, and once it answers the list is filled as at start, without a restart.
void OpcWindowTest::serverOfflineAtStart()
{
    SimulatedCrate crate(opcCrateFile());
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    QVERIFY(crate.control({ "opc-offline", "on" }));
    WindowTestEnvironment::settings().setValue(QStringLiteral("ControllerBackend"), QStringLiteral("OPC"));
    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);
    auto *list = window.findChild<QListWidget *>(QStringLiteral("lstModules"));
    auto *connection = window.findChild<QLabel *>(QStringLiteral("connectionLabel"));
    QCOMPARE(connection->text(), QStringLiteral("<font color=\"red\">No answer from the orvo OPC Server!"));
    QCOMPARE(list->count(), 0);
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("connectedModules"))->text(), QStringLiteral("0 Modules found."));
    // Asked again and again, it stays so while the server is silent.
    QTest::qWait(4000);
    QCOMPARE(connection->text(), QStringLiteral("<font color=\"red\">No answer from the orvo OPC Server!"));
    QCOMPARE(list->count(), 0);

    QVERIFY(crate.control({ "opc-offline", "off" }));
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 3, 10000);
    QCOMPARE(list->item(0)->text(), QStringLiteral("can0.m05\n510005"));
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("connectedModules"))->text(), QStringLiteral("3 Modules found."));
    QCOMPARE(connection->text(), QStringLiteral("Connected to orvo OPC Server. Bus status: OK"));
    QVERIFY(showModule(&window, 0));
    QCOMPARE(window.currentModule()->voltageUnit(0), QStringLiteral("kV"));
    QCOMPARE(prompts->asked().size(), 0);
}

void OpcWindowTest::liveInsertion()
{
    SimulatedCrate crate(opcCrateFile());
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    WindowTestEnvironment::settings().setValue(QStringLiteral("ControllerBackend"), QStringLiteral("opc"));
    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);
    prompts->answerButton(QMessageBox::Yes);
    action(&window, "actionSetLiveInsertion")->trigger();
    QCOMPARE(prompts->last().text, QStringLiteral("Begin the Live Insertion mode for the whole system?\n\n"
                                                  "Note: to plug out a module, turn off all channels in this module first!"));
    QVERIFY(secondOfTicks(window));
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("liveInsertionLabel"))->text(),
             QStringLiteral("<font color=\"green\">Live Insertion active."));
    prompts->answerButton(QMessageBox::No);
    action(&window, "actionSetLiveInsertion")->trigger();
    QCOMPARE(prompts->last().text, QStringLiteral("End the Live Insertion mode for the whole system?"));
    QString output;
    QVERIFY(crate.control({ "opc-get", "Status.LiveInsertionMode" }, &output));
    QCOMPARE(output, QStringLiteral("1\n"));
}

// With the server offline the Off cannot even read the mask it changes, so
// nothing is written and the status bar says so at once; the read-back then
// cannot confirm the channels and says that too. The channel is indeed still
// on when the server is back.
void OpcWindowTest::lostSwitchOffIsReported()
{
    SimulatedCrate crate(opcCrateFile());
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    WindowTestEnvironment::settings().setValue(QStringLiteral("ControllerBackend"), QStringLiteral("OPC"));
    OrvoControl window(nullptr, new ScriptedPrompts);
    const LockedModule module(&window, window.modules().at(0));
    module->setChannelOn(1);
    QVERIFY(module->channelControl(1) & 0x8);

    auto *message = window.findChild<QLabel *>(QStringLiteral("messageLabel"));
    QVERIFY(crate.control({ "opc-offline", "on" }));
    action(&window, "actionSetAllChannelsOff")->trigger();
    QCOMPARE(message->text(), QStringLiteral("<font color=\"red\">Set All Channels Off did not go through on "
                                             "the module at can0.m05, all channels.</font>"));
    QTRY_COMPARE_WITH_TIMEOUT(message->text(),
                              QStringLiteral("<font color=\"red\">Set All Channels Off on the module at can0.m05: "
                                             "all channels could not be read back and may still be on.</font>"),
                              10000);

    QVERIFY(crate.control({ "opc-offline", "off" }));
    QVERIFY(module->channelControl(1) & 0x8);
}

void OpcWindowTest::missingLibraryEndsTheProgram()
{
    QTemporaryDir empty;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORVO_OPC_WINDOW_CHILD"), QStringLiteral("1"));
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), empty.path());
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(20000));
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
    QCOMPARE(child.exitCode(), 1);
    QVERIFY2(output.contains(QStringLiteral("critical: orvo VME Control: Error while loading shared library "
                                            "'orvoOpcClientLibrary' or one of it's dependencies!\n\n"
                                            "Program will be terminated.\nmodules=0 refresh=0")),
             qPrintable(output));
    QVERIFY2(!output.contains(QLatin1String("window built")), qPrintable(output));
}

// "Set All Modules Voltage" on a kV module and a V module (and a load module,
// which has no set voltage): the operator's value is one voltage, asked in
// the current module's unit and range, and each module takes it in its own
// unit. A value one module cannot take is refused for all, naming it.
void OpcWindowTest::allModulesValueIsOneQuantity()
{
    SimulatedCrate crate(opcCrateFile());
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    WindowTestEnvironment::settings().setValue(QStringLiteral("ControllerBackend"), QStringLiteral("OPC"));
    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);
    QVERIFY(showModule(&window, 0));   // can0.m05: 3000 V shown in kV
    QCOMPARE(lockedCurrentModule(&window)->voltageUnit(0), QStringLiteral("kV"));

    const auto written = [&crate]() {
        QString output;
        crate.control({ "opc-journal" }, &output);
        QMap<QString, double> items;
        for (const QString &line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList parts = line.split(QStringLiteral(" = "));
            if (parts.size() == 2 && parts.at(0).endsWith(QLatin1String(".VSetAllChannels")))
                items.insert(parts.at(0).section(QLatin1Char('.'), 0, 1), parts.at(1).toDouble());
        }
        return items;
    };

    QVERIFY(crate.control({ "opc-clear-journal" }));
    prompts->answerValue(0.4);
    action(&window, "actionSetAllModulesVoltage")->trigger();
    const Prompt asked = prompts->last();
    QCOMPARE(asked.kind, Prompt::Double);
    QCOMPARE(asked.maximum, 3.0);
    QVERIFY2(asked.text.startsWith(QStringLiteral("Input a Set voltage (0...3 kV)")), qPrintable(asked.text));
    const QMap<QString, double> items = written();
    QCOMPARE(items.keys(), (QStringList { "can0.m05", "can1.m01" }));
    QVERIFY(qAbs(items.value("can0.m05") - 0.4) < 1e-6);
    QVERIFY(qAbs(items.value("can1.m01") - 400.0) < 1e-3);

    // From the 4000 V module, in volts: 3500 V is more than the 3 kV module
    // can take, and nothing is written anywhere.
    QVERIFY(showModule(&window, 2));
    QCOMPARE(lockedCurrentModule(&window)->voltageUnit(0), QStringLiteral("V"));
    QVERIFY(crate.control({ "opc-clear-journal" }));
    prompts->answerValue(3500.0);
    action(&window, "actionSetAllModulesVoltage")->trigger();
    QCOMPARE(prompts->last().kind, Prompt::Warning);
    QCOMPARE(prompts->last().text,
             QStringLiteral("Module can0.m05: All channels: 3.5 kV is outside 0...3 kV. Nothing was written."));
    QVERIFY(written().isEmpty());
}

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (qEnvironmentVariableIsSet("ORVO_OPC_WINDOW_CHILD"))
        return runChild();
    OpcWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_opcwindow.moc"
