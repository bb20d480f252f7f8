// The control room: the window on every crate of a site, each crate a
// simulator behind a gateway of its own, all on a private broker with
// passwords and the shipped ACL.

#include "basemodule.h"
#include "channeltable.h"
#include "mqttcontroller.h"
#include "orvocontrol.h"
#include "privatebroker.h"
#include "scriptedprompts.h"
#include "session.h"
#include "simulatorfixture.h"
#include "treepaths.h"
#include "writetarget.h"
#include "windowtestenvironment.h"

#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QListWidget>
#include <QProcess>
#include <QUuid>
#include <QtTest>

#include <memory>

namespace {

// Goes into the gateways' --site argument, the window's MqttSite setting and the watcher, so all
// of them meet under one site; the expected labels spell it out as "site lab".
const QString Site = QStringLiteral("lab");
// Index i names gateway i and crate i. The window lists modules crate by crate in this order, so
// rows 0 to 2 belong to hall-a and rows 3 to 5 to hall-b.
const QStringList CrateNames = { QStringLiteral("hall-a"), QStringLiteral("hall-b") };

// Looks up a descendant by object name with Qt's recursive findChild, which gives nullptr when no
// child matches. The tests dereference the result straight away, so a renamed widget ends in a
// crash rather than a failed check.
template<typename T>
T *child(QObject *parent, const char *name)
{
    return parent->findChild<T *>(QLatin1String(name));
}

// The writes that reached a simulated crate from its bus bridge since the last look.
QStringList bridgeWrites(SimulatedCrate &crate)
{
    // The "journal clear" command hands back the journal and empties it, so each call sees only
    // the writes made since the previous call. For that reason the tests call this once, throwing
    // the result away, before the step they want to observe.
    QString output;
    if (!crate.control({ QStringLiteral("journal"), QStringLiteral("clear") }, &output))
        return { QStringLiteral("journal not readable: ") + output };
    QStringList writes;
    for (const QString &line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Only lines that contain " bridge " count, and simplified() squeezes their whitespace so
        // callers can split them on single spaces.
        if (line.contains(QStringLiteral(" bridge ")))
            writes.append(line.simplified());
    }
    return writes;
}

} // namespace

// The fixture keeps one broker, two simulated crates and two gateway processes for the whole run.
// init() only rewrites the window settings, so any change a test makes to a crate lasts into the
// following tests. Tests that change a value therefore either set it back or only check things no
// later test relies on.
class ControlRoomTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before every other slot. It starts the broker, the crates and the gateways, and
    // does not return until the site is fully published.
    void initTestCase();
    // Runs before each test and logs in as the operator. A test that needs another login overrides
    // the settings before it builds its window.
    void init();
    void cleanupTestCase();
    void sixModulesUnderTwoCrates();
    void vsetReachesTheChosenModuleOnly();
    void refusedCommandShowsTheGatewaysReason();
    void viewerCannotChangeAnything();
    void loginRefusedIsExplained();
    // The _data slot supplies one row per scenario, and QtTest runs the test of the same name once
    // per row.
    void everyModuleOfTheSiteIsConfirmedTwice_data();
    void everyModuleOfTheSiteIsConfirmedTwice();
    void moduleNotAnsweringIsMarked();
    void killedGatewayGreysItsCrateOnly();
    void crateComingOnlineIsFound();
    // QtTest runs private slots in the order they are declared. This test stops the broker for
    // good, so it has to stay last.
    void brokerAwayIsShownInRed();

private:
    // Points the window at the MQTT back-end with this user's credentials. Each window reads these
    // settings when it is constructed, so call this before building the window.
    void selectSite(const QString &user);
    bool startGateway(QProcess &gateway, const QString &crate, const QString &socket);
    // Restarts the gateway at index i against crate i's socket. Killed-gateway recovery relies on
    // this to bring hall-a back under the same name.
    bool startGateway(int index) { return startGateway(m_gateways[index], CrateNames.at(index), m_crates[index]->socketPath()); }
    // Each password file sits in the test environment's folder as <user>.password. The broker and
    // the gateway both read the same secret from here.
    QString passwordFile(const QString &user) const { return m_environment.path() + QLatin1Char('/') + user + QStringLiteral(".password"); }

    WindowTestEnvironment m_environment;
    // Maps each user to a random UUID password that is created fresh on every run. The broker is
    // given the same map, so a password only works for its own user.
    QMap<QString, QByteArray> m_passwords;
    std::unique_ptr<PrivateBroker> m_broker;
    std::unique_ptr<SimulatedCrate> m_crates[2];
    // The gateway processes are members so that they live across tests. cleanupTestCase stops
    // them.
    QProcess m_gateways[2];
};

void ControlRoomTest::initTestCase()
{
    QVERIFY(m_environment.isValid());
    // There are three logins: the gateway that publishes the crates, an operator allowed to
    // command them, and a viewer that may only read.
    for (const char *user : { "gateway", "operator", "viewer" })
        m_passwords.insert(QLatin1String(user), QUuid::createUuid().toByteArray(QUuid::WithoutBraces));
    for (auto it = m_passwords.cbegin(); it != m_passwords.cend(); ++it) {
        QFile file(passwordFile(it.key()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The password is written with a trailing newline, as the password file is read.
        file.write(it.value() + '\n');
    }
    m_broker = std::make_unique<PrivateBroker>(m_passwords);
    QVERIFY2(m_broker->start(), qPrintable(m_broker->errorString()));
    for (int i = 0; i < 2; ++i) {
        m_crates[i] = std::make_unique<SimulatedCrate>();
        QVERIFY2(m_crates[i]->isRunning(), qPrintable(m_crates[i]->errorString()));
        // Noise is switched off on each crate before its gateway connects.
        QVERIFY(m_crates[i]->control({ QStringLiteral("noise"), QStringLiteral("off") }));
        QVERIFY(startGateway(i));
    }

    // Ready once both gateways list their three modules, all answering.
    MqttController::Settings settings { QStringLiteral("mqtt://127.0.0.1:%1").arg(m_broker->port()), Site,
                                        QStringLiteral("viewer"), passwordFile(QStringLiteral("viewer")), QString() };
    // The watcher logs in as the viewer, because it only needs to read what the gateways publish.
    MqttController watcher(settings);
    QVERIFY2(watcher.open(10000), qPrintable(watcher.errorString()));
    // Waits for six modules, three per crate. Each must have published a state for its last
    // channel (channels - 1), which shows the gateway has gone through every channel. The wait
    // allows up to 30 s.
    QVERIFY(QTest::qWaitFor([&watcher] {
        const QList<MqttController::ModuleInfo> modules = watcher.modules();
        return modules.size() == 6 && std::all_of(modules.begin(), modules.end(), [&](const MqttController::ModuleInfo &m) {
            return !watcher.channelState(m.crate, m.serial, m.channels - 1).isEmpty();
        });
    }, 30000));
}

bool ControlRoomTest::startGateway(QProcess &gateway, const QString &crate, const QString &socket)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Gives the gateway a private config folder, so the settings of the user running the tests
    // cannot reach it.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_environment.path() + QStringLiteral("/gateway-config"));
    // Makes the gateway load the libraries from this build tree rather than from any copy
    // installed on the system.
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), TreePaths::libFolder());
    // Tells the gateway which simulator socket stands for its crate.
    environment.insert(QStringLiteral("ORVO_CRATE_SIM_SOCKET"), socket);
    gateway.setProcessEnvironment(environment);
    // The gateway's stderr goes into the test log, which helps when it fails to connect.
    gateway.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    gateway.start(TreePaths::binFolder() + QStringLiteral("/orvo-hv-gateway"),
                  { QStringLiteral("--broker"), QStringLiteral("mqtt://127.0.0.1:%1").arg(m_broker->port()),
                    QStringLiteral("--site"), Site, QStringLiteral("--crate"), crate,
                    QStringLiteral("--username"), QStringLiteral("gateway"),
                    QStringLiteral("--password-file"), passwordFile(QStringLiteral("gateway")) });
    // waitForStarted only confirms that the process was launched, not that it has reached the
    // broker. Callers that need the crate online wait for that on their own.
    return gateway.waitForStarted();
}

void ControlRoomTest::init()
{
    // Clears the settings a previous test left behind before the operator login is written again.
    WindowTestEnvironment::resetSettings();
    selectSite(QStringLiteral("operator"));
}

void ControlRoomTest::cleanupTestCase()
{
    for (QProcess &gateway : m_gateways) {
        // A gateway that a test killed and did not restart is skipped. Otherwise terminate is
        // tried first, with kill as a fallback after 5 s, and the final wait collects the process.
        if (gateway.state() != QProcess::NotRunning) {
            gateway.terminate();
            if (!gateway.waitForFinished(5000))
                gateway.kill();
            gateway.waitForFinished();
        }
    }
}

void ControlRoomTest::selectSite(const QString &user)
{
    // The QSettings object writes these values out when it goes out of scope at the end of this
    // function, so a window built afterwards reads them.
    QSettings settings = WindowTestEnvironment::settings();
    settings.setValue(QStringLiteral("ControllerBackend"), QStringLiteral("MQTT"));
    settings.setValue(QStringLiteral("MqttBroker"), QStringLiteral("mqtt://127.0.0.1:%1").arg(m_broker->port()));
    settings.setValue(QStringLiteral("MqttSite"), Site);
    settings.setValue(QStringLiteral("MqttUsername"), user);
    settings.setValue(QStringLiteral("MqttPasswordFile"), passwordFile(user));
}

// Every module of the site, named with its crate, by crate then address;
// the status bar names the broker and the site.
void ControlRoomTest::sixModulesUnderTwoCrates()
{
    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);
    // With a working login, building the window raises no prompt at all.
    QCOMPARE(prompts->asked().size(), 0);
    auto *list = child<QListWidget>(&window, "lstModules");
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries.append(list->item(i)->text());
    QStringList expected;
    for (const QString &crate : CrateNames) {
        // Each entry is "<crate>: VME BA <address>" on the first line and the serial number on the
        // second. Both crates run the default simulator set, so hall-a and hall-b show the same
        // addresses and serials.
        expected << crate + QStringLiteral(": VME BA 0x4000\n480112") << crate + QStringLiteral(": VME BA 0x8000\n480245")
                 << crate + QStringLiteral(": VME BA 0xc000\n490031");
    }
    QCOMPARE(entries, expected);
    QCOMPARE(child<QLabel>(&window, "connectedModules")->text(), QStringLiteral("6 Modules found."));
    const QString broker = QStringLiteral("mqtt://127.0.0.1:%1").arg(m_broker->port());
    // The online count comes from the broker after the window is built, so the check retries until
    // it turns up.
    QTRY_COMPARE(child<QLabel>(&window, "connectionLabel")->text(),
                 QStringLiteral("MQTT broker %1, site lab: 2 of 2 crates online.").arg(broker));

    // The first module's channels come from its gateway.
    auto *table = child<ChannelTable>(&window, "table");
    // The nominal-voltage column fills only once the gateway has answered for the first module's
    // channels.
    QTRY_VERIFY_WITH_TIMEOUT(table->isEnabled() && table->rowCount() > 0
                                     && !table->item(0, ChannelTable::ColumnVoltageNominal)->text().isEmpty(), 10000);
}

// A set voltage typed into a channel of the second crate's module reaches
// that module, and nothing else is written on either crate.
void ControlRoomTest::vsetReachesTheChosenModuleOnly()
{
    OrvoControl window(nullptr, new ScriptedPrompts);
    auto *list = child<QListWidget>(&window, "lstModules");
    auto *table = child<ChannelTable>(&window, "table");
    QCOMPARE(list->count(), 6);
    // Row 4 is the second of hall-b's modules, the one at 0x8000.
    const int row = 4;   // hall-b, the second module
    // Takes the first line of the entry, "hall-b: VME BA 0x8000", and keeps its last word,
    // "0x8000". That address is used below to match the journal lines.
    const QString address = list->item(row)->text().section(QLatin1Char('\n'), 0, 0).section(QLatin1Char(' '), -1);
    list->setCurrentRow(row);
    // Channel 2 must already show 0.0. This confirms the module's values have arrived and that
    // earlier tests left it at zero.
    QTRY_VERIFY_WITH_TIMEOUT(table->isEnabled() && table->rowCount() > 2
                                     && table->item(2, ChannelTable::ColumnVoltageSet)->text() == QStringLiteral("0.0"),
                             10000);
    // Both journals are drained here, so that the checks below only see writes made by this test.
    bridgeWrites(*m_crates[0]);
    bridgeWrites(*m_crates[1]);

    // The same serial number at the same address in the other crate is another module.
    auto *session = window.findChild<Session *>();
    WriteTarget target;
    // Captures a write target for channel 2 of the hall-b module. Row 1 is hall-a's module with
    // the same serial and address, and handing it this target must be refused.
    session->onModule(window.modules().at(row), [&](BaseModule &module) { target = WriteTarget::of(module, 2); });
    QVERIFY(!session->onTarget(window.modules().at(row - 3), target, [](BaseModule &module) {
        // If the target were wrongly accepted, this write would appear in hall-a's journal, and
        // the check further down that hall-a's journal is empty would fail.
        module.setChannelVoltageSet(2, 5);
    }));

    window.tableCellDataChanged(2, ChannelTable::ColumnVoltageSet, QStringLiteral("12"));
    QTRY_COMPARE_WITH_TIMEOUT(table->item(2, ChannelTable::ColumnVoltageSet)->text(), QStringLiteral("12.0"), 10000);
    const QStringList written = bridgeWrites(*m_crates[1]);
    QVERIFY2(!written.isEmpty(), "no write reached the crate");
    for (const QString &line : written)
        QVERIFY2(line.section(QLatin1Char(' '), 2, 2).compare(address, Qt::CaseInsensitive) == 0, qPrintable(line));
    QCOMPARE(bridgeWrites(*m_crates[0]), QStringList());
    QCOMPARE(child<QLabel>(&window, "messageLabel")->text(), QString());

    // Back to 0 for the next test.
    window.tableCellDataChanged(2, ChannelTable::ColumnVoltageSet, QStringLiteral("0"));
    QTRY_COMPARE_WITH_TIMEOUT(table->item(2, ChannelTable::ColumnVoltageSet)->text(), QStringLiteral("0.0"), 10000);
}

// A set value beyond the channel's nominal value is the gateway's to refuse:
// the status bar shows it in red with the gateway's reason, nothing is written.
void ControlRoomTest::refusedCommandShowsTheGatewaysReason()
{
    OrvoControl window(nullptr, new ScriptedPrompts);
    auto *session = window.findChild<Session *>();
    QVERIFY(session);
    bridgeWrites(*m_crates[0]);
    // 1e6 V is far above any channel's nominal value. The command has to return false, and the
    // refusal has to come from the gateway, which the "outside" in the message shows.
    QVERIFY(!session->commandOnCurrentModule(QStringLiteral("Set Voltage"), 0x2, [](BaseModule &module) {
        module.setChannelVoltageSet(1, 1e6);
    }));
    const QString message = child<QLabel>(&window, "messageLabel")->text();
    QVERIFY2(message.startsWith(QStringLiteral("<font color=\"red\">Set Voltage did not go through on module ")),
             qPrintable(message));
    // The module is named with its crate, "hall-a: VME BA", because the current module is the
    // first one in the list.
    QVERIFY2(message.contains(QStringLiteral("hall-a: VME BA")) && message.contains(QStringLiteral("outside")),
             qPrintable(message));
    // The refused value must not reach hall-a's bus.
    QCOMPARE(bridgeWrites(*m_crates[0]), QStringList());
}

// A viewer's login may only read: every command is refused by the broker, and
// the status bar says so.
void ControlRoomTest::viewerCannotChangeAnything()
{
    selectSite(QStringLiteral("viewer"));
    OrvoControl window(nullptr, new ScriptedPrompts);
    auto *table = child<ChannelTable>(&window, "table");
    QCOMPARE(child<QListWidget>(&window, "lstModules")->count(), 6);
    QTRY_VERIFY_WITH_TIMEOUT(table->isEnabled() && table->rowCount() > 2
                                     && table->item(2, ChannelTable::ColumnVoltageSet)->text() == QStringLiteral("0.0"),
                             10000);
    bridgeWrites(*m_crates[0]);
    window.tableCellDataChanged(2, ChannelTable::ColumnVoltageSet, QStringLiteral("12"));
    auto *message = child<QLabel>(&window, "messageLabel");
    // The refusal comes back from the broker some time after the edit, so the check retries for up
    // to 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(message->text().contains(QStringLiteral("may not give commands")), 10000);
    QVERIFY2(message->text().startsWith(QStringLiteral("<font color=\"red\">")), qPrintable(message->text()));
    // The pause gives any late write a chance to land before the cell and the journal are checked.
    QTest::qWait(500);
    QCOMPARE(table->item(2, ChannelTable::ColumnVoltageSet)->text(), QStringLiteral("0.0"));
    QCOMPARE(bridgeWrites(*m_crates[0]), QStringList());
}

// A password the broker does not take: the operator is told why, nothing is listed.
void ControlRoomTest::loginRefusedIsExplained()
{
    QSettings settings = WindowTestEnvironment::settings();
    // init() logged in as the operator. Pointing that user at the viewer's password file produces
    // a password the broker refuses.
    settings.setValue(QStringLiteral("MqttPasswordFile"), passwordFile(QStringLiteral("viewer")));
    // The window reads the settings through a different QSettings object, so they are flushed to
    // storage before it is built.
    settings.sync();
    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);
    // A refused login gives exactly one prompt, a warning.
    QCOMPARE(prompts->asked().size(), 1);
    QCOMPARE(prompts->last().kind, Prompt::Warning);
    QVERIFY2(prompts->last().text.startsWith(QStringLiteral("Can not connect to the site through the MQTT broker:\n"
                                                            "The MQTT broker mqtt://127.0.0.1:%1 refused the connection: ")
                                                     .arg(m_broker->port())),
             qPrintable(prompts->last().text));
    // The warning must not contain the password that was refused.
    QVERIFY(!prompts->last().text.contains(QString::fromUtf8(m_passwords.value(QStringLiteral("viewer")))));
    QCOMPARE(child<QListWidget>(&window, "lstModules")->count(), 0);
    QVERIFY(child<QLabel>(&window, "connectionLabel")->text().startsWith(QStringLiteral("<font color=\"red\">The MQTT broker")));
}

// A command to every module of the site is asked for, then confirmed with
// the number of crates and modules it reaches; either answer No and nothing
// is sent.
void ControlRoomTest::everyModuleOfTheSiteIsConfirmedTwice_data()
{
    QTest::addColumn<QString>("action");
    // Answers are used in order. "1" answers the value prompt with 1.0, and "yes" or "no" answers
    // a Yes/No question.
    QTest::addColumn<QStringList>("answers");   // "1": the value prompt's answer
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<bool>("sent");
    const QString events = QStringLiteral("Clear All Modules Events reaches 6 modules in 2 crates. Really go ahead?");
    const QString voltage = QStringLiteral("Set All Modules Voltage reaches 6 modules in 2 crates. Really go ahead?");
    QTest::newRow("events, second refused") << "actionClearAllModulesEvents" << QStringList { "yes", "no" } << events << false;
    // If the first question is answered No, no confirmation follows, so the empty confirmation
    // means the last prompt's text goes unchecked.
    QTest::newRow("events, first refused") << "actionClearAllModulesEvents" << QStringList { "no" } << QString() << false;
    QTest::newRow("voltage, confirmed") << "actionSetAllModulesVoltage" << QStringList { "1", "yes" } << voltage << true;
    QTest::newRow("voltage, refused") << "actionSetAllModulesVoltage" << QStringList { "1", "no" } << voltage << false;
}

void ControlRoomTest::everyModuleOfTheSiteIsConfirmedTwice()
{
    QFETCH(QString, action);
    QFETCH(QStringList, answers);
    QFETCH(QString, confirmation);
    QFETCH(bool, sent);
    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);
    QCOMPARE(child<QListWidget>(&window, "lstModules")->count(), 6);
    // All answers are queued before the action is triggered, because the prompts appear while
    // trigger() is running.
    for (const QString &answer : answers) {
        if (answer == QLatin1String("1"))
            prompts->answerValue(1.0);
        else
            prompts->answerButton(answer == QLatin1String("yes") ? QMessageBox::Yes : QMessageBox::No);
    }
    bridgeWrites(*m_crates[0]);
    bridgeWrites(*m_crates[1]);

    window.findChild<QAction *>(action)->trigger();
    // Exactly as many prompts as answers, with none left over: the command asked neither more nor
    // fewer questions than scripted.
    QCOMPARE(prompts->asked().size(), answers.size());
    QCOMPARE(prompts->pendingAnswers(), 0);
    if (!confirmation.isEmpty())
        QCOMPARE(prompts->last().text, confirmation);
    // A confirmed command has to write on both crates, and a refused one on neither.
    for (auto &crate : m_crates)
        QCOMPARE(!bridgeWrites(*crate).isEmpty(), sent);
    QCOMPARE(child<QLabel>(&window, "messageLabel")->text(), QString());
}

// A module its gateway publishes as not answering (pulled from its crate) is
// marked as a pulled VME module is, and answers again when it is back.
void ControlRoomTest::moduleNotAnsweringIsMarked()
{
    OrvoControl window(nullptr, new ScriptedPrompts);
    auto *list = child<QListWidget>(&window, "lstModules");
    QCOMPARE(list->count(), 6);
    // Pulls hall-b's module at 0x8000, which is list row 4.
    QVERIFY(m_crates[1]->control({ QStringLiteral("pull"), QStringLiteral("0x8000") }));
    QTRY_COMPARE_WITH_TIMEOUT(list->item(4)->toolTip(), QStringLiteral("Not connected"), 5000);
    for (int i : { 0, 1, 2, 3, 5 })
        QVERIFY2(list->item(i)->toolTip().isEmpty(), qPrintable(list->item(i)->toolTip()));
    QVERIFY(m_crates[1]->control({ QStringLiteral("insert"), QStringLiteral("0x8000") }));
    QTRY_VERIFY_WITH_TIMEOUT(list->item(4)->toolTip().isEmpty(), 10000);
}

// A gateway that dies leaves its crate offline at the broker (its will): its
// three modules are marked and their values greyed within a few seconds, the
// other crate's modules stay live; the gateway back, its values come back.
void ControlRoomTest::killedGatewayGreysItsCrateOnly()
{
    OrvoControl window(nullptr, new ScriptedPrompts);
    auto *list = child<QListWidget>(&window, "lstModules");
    auto *table = child<ChannelTable>(&window, "table");
    QCOMPARE(list->count(), 6);
    QTRY_VERIFY_WITH_TIMEOUT(table->isEnabled() && table->rowCount() > 0, 10000);

    // The gateway is killed rather than terminated, which gives it no chance to publish anything
    // before it goes.
    m_gateways[0].kill();
    QVERIFY(m_gateways[0].waitForFinished());
    QElapsedTimer elapsed;
    elapsed.start();
    // The current module is row 0, on hall-a, so the table greys out.
    QTRY_VERIFY_WITH_TIMEOUT(!table->isEnabled(), 5000);
    for (int i = 0; i < 3; ++i)
        QTRY_COMPARE_WITH_TIMEOUT(list->item(i)->toolTip(), QStringLiteral("Not connected"), 5000);
    qInfo("Crate marked after %lld ms", elapsed.elapsed());
    for (int i = 3; i < 6; ++i)
        QVERIFY2(list->item(i)->toolTip().isEmpty(), qPrintable(list->item(i)->toolTip()));

    // Switching to a hall-b module shows that the live crate's values still come through.
    list->setCurrentRow(3);
    QTRY_VERIFY_WITH_TIMEOUT(table->isEnabled(), 5000);

    // A command to a module of the offline crate fails at once, with the reason.
    auto *session = window.findChild<Session *>();
    QElapsedTimer commandTime;
    commandTime.start();
    QVERIFY(!session->command(window.modules().at(0), QStringLiteral("Set Voltage"), 0x1, [](BaseModule &module) {
        module.setChannelVoltageSet(0, 5);
    }));
    // The command has to fail straight away with the offline reason, rather than after a timeout.
    QVERIFY(commandTime.elapsed() < 1000);
    QVERIFY2(child<QLabel>(&window, "messageLabel")->text().contains(QStringLiteral("crate hall-a is offline")),
             qPrintable(child<QLabel>(&window, "messageLabel")->text()));

    QVERIFY(startGateway(0));
    list->setCurrentRow(0);
    // The 30 s limit is the same one initTestCase allows a freshly started gateway.
    QTRY_VERIFY_WITH_TIMEOUT(table->isEnabled(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(list->item(0)->toolTip().isEmpty(), 10000);
}

// A crate whose gateway comes online while the window runs is found: its
// modules join the list in their place.
void ControlRoomTest::crateComingOnlineIsFound()
{
    OrvoControl window(nullptr, new ScriptedPrompts);
    auto *list = child<QListWidget>(&window, "lstModules");
    QCOMPARE(list->count(), 6);
    // The new crate uses the default configuration, so it has the same three modules as hall-a.
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    QProcess gateway;
    QVERIFY(startGateway(gateway, QStringLiteral("hall-0"), crate.socketPath()));
    // "hall-0" sorts before "hall-a", so its modules go to rows 0 to 2 and hall-a's move down to
    // rows 3 to 5.
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 9, 20000);
    QCOMPARE(list->item(0)->text(), QStringLiteral("hall-0: VME BA 0x4000\n480112"));
    QCOMPARE(list->item(3)->text(), QStringLiteral("hall-a: VME BA 0x4000\n480112"));
    QCOMPARE(child<QLabel>(&window, "connectedModules")->text(), QStringLiteral("9 Modules found."));
    // The local gateway is stopped before the local crate it serves is destroyed at the end of
    // scope.
    gateway.terminate();
    QVERIFY(gateway.waitForFinished());
}

// The broker gone, the status bar says so in red and no module's values are
// shown as measurements. (Last: the broker does not come back.)
void ControlRoomTest::brokerAwayIsShownInRed()
{
    OrvoControl window(nullptr, new ScriptedPrompts);
    auto *list = child<QListWidget>(&window, "lstModules");
    auto *table = child<ChannelTable>(&window, "table");
    // The check is at least six because modules from a crate that came online earlier in the run
    // may still be listed.
    QVERIFY(list->count() >= 6);
    QTRY_VERIFY_WITH_TIMEOUT(table->isEnabled(), 10000);
    m_broker->stop();
    const QString broker = QStringLiteral("mqtt://127.0.0.1:%1").arg(m_broker->port());
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(&window, "connectionLabel")->text(),
                              QStringLiteral("<font color=\"red\">No answer from MQTT broker %1, site lab!").arg(broker),
                              5000);
    QTRY_VERIFY_WITH_TIMEOUT(!table->isEnabled(), 5000);
    // Every listed module has to be marked, whichever crate it belongs to.
    for (int i = 0; i < list->count(); ++i)
        QTRY_COMPARE_WITH_TIMEOUT(list->item(i)->toolTip(), QStringLiteral("Not connected"), 5000);
}

// Builds the application object and runs the slots. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_MAIN(ControlRoomTest)
#include "tst_controlroom_sim.moc"
