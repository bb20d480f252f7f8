/*
 * Drives the main window with no crate attached and checks its layout, prompts, access codes,
 * settings handling and refresh cycle. TestWindow overrides createModule so that each module
 * object the window builds is a TestModule from a factory; tests then set that module's fields and
 * read the calls it recorded. ScriptedPrompts records every message box or input the window raises
 * and returns the answer queued before the action that raises it. init clears the settings before
 * each test, and refreshed() waits for the window's threaded read to land before anything shown is
 * compared. Two tests start processes: the built program, for --help and --version, and this
 * binary itself with ORVO_FATAL_CHILD set, which main routes to runFatalChild.
 */
#include "accesscodes.h"
// The main window without a crate: the bridge's stand-in library finds no
// device, so discovery takes its failure path and keeps one module object,
// which this test substitutes with an in-memory module.

#include "orvocontrol.h"
#include "scriptedprompts.h"
#include "testmodule.h"
#include "treepaths.h"
#include "windowtestenvironment.h"

#include <QAction>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QProcess>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTextDocumentFragment>
#include <QtTest>

#include <cstdio>

#include <sys/stat.h>

#include "channeltable.h"

namespace {

// Turns OrvoControl into a window over TestModules. When a factory is given, every module the
// window asks for comes from it; without one, the class behaves exactly as its base.
class TestWindow : public OrvoControl
{
public:
    // The prompts and arguments go straight to the base. A virtual call made inside the base
    // constructor reaches OrvoControl::createModule, not this override, so the factory only takes
    // effect when initModuleAccess runs again in the body.
    TestWindow(ScriptedPrompts *prompts, const QStringList &arguments = QStringList(),
               std::function<TestModule *(quint16)> factory = nullptr)
        : OrvoControl(nullptr, prompts, arguments)
        , m_factory(std::move(factory))
    {
        // The base constructor built its module objects before this class existed.
        if (m_factory)
            initModuleAccess();
    }

    // qobject_cast yields nullptr when the module is no TestModule, for example in a window built
    // without a factory, and QList::value yields nullptr for an index past the end.
    TestModule *testModule(int index = 0) const { return qobject_cast<TestModule *>(modules().value(index)); }

protected:
    // The controller is never used on the factory path, so a TestModule never touches a bus; each
    // base address the discovery asks for gets a new module from the factory.
    BaseModule *createModule(VmeController *controller, quint16 baseAddress) override
    {
        // An empty std::function converts to false, so this test is what makes the factory
        // optional.
        if (m_factory)
            return m_factory(baseAddress);
        // Without a factory, discovery takes the base's route, which is the failure path these
        // tests rely on.
        return OrvoControl::createModule(controller, baseAddress);
    }

private:
    // Set once in the constructor and never changed afterwards.
    std::function<TestModule *(quint16)> m_factory;
};

// Builds a module whose channels hold distinct set values, so each table row can be checked on its
// own; channels defaults to 4.
TestModule *makeModule(const QString &type, int serial, int channels = 4)
{
    // The last two arguments are the voltage and current nominals: the tests compare the nominal
    // columns with formatVoltage(3000.0) and formatCurrent(2.0), and a current entry of 4 is
    // refused for being above 2.
    auto *module = new TestModule(type, serial, channels, 3000.0f, 2.0f);
    for (int ch = 0; ch < channels; ++ch) {
        // Channel ch is set to 100 * (ch + 1) V, so row 1 shows 200 V, which
        // firstTickInitialisesTheModule compares.
        module->channels[ch].voltageSet = 100.0f * (ch + 1);
        module->channels[ch].currentSet = 0.5f;
    }
    return module;
}

// The refresh reads on a thread of its own; waits until what it read is shown.
bool refreshed(const OrvoControl &window)
{
    // qWaitFor keeps processing events while it polls, which lets the refresh thread's results
    // reach the window; it gives false after 10 s, and callers wrap it in QVERIFY so a stuck
    // refresh fails the test rather than hanging it.
    return QTest::qWaitFor([&window]() { return !window.refreshPending(); }, 10000);
}

QString hashOf(const QString &text)
{
    // Lowercase hex SHA-256 of the UTF-8 bytes, 64 characters long, written to the settings as the
    // unsalted form of a code.
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QAction *action(QWidget *window, const char *name)
{
    // Searches all descendants by objectName and gives nullptr when none matches.
    return window->findChild<QAction *>(QLatin1String(name));
}

template<typename T>
T *child(QWidget *window, const char *name)
{
    // Same lookup as action(), for any QObject type; a name that exists with another type also
    // gives nullptr.
    return window->findChild<T *>(QLatin1String(name));
}

// Takes the URLs the desktop is asked to open.
class UrlReceiver : public QObject
{
    Q_OBJECT

public:
    // URLs in the order the handler received them.
    QList<QUrl> opened;

public slots:
    // QDesktopServices::setUrlHandler calls this by the method name "open" with a QUrl, so the
    // name and signature must stay as they are.
    void open(const QUrl &url) { opened.append(url); }
};

// Run as a child with ORVO_FATAL_CHILD set, on a library folder that holds the
// V1718's stand-in but not the VM-USB's: the window starts on the V1718, and
// the operator then chooses the VM-USB, whose library is missing. The
// critical message goes through the prompts and the event loop ends with 1.
int runFatalChild()
{
    // The child never creates the test object, so it sets up its own environment before touching
    // the settings.
    WindowTestEnvironment environment;
    // The stored choice is read when the window is built, so this line has to come before the
    // window exists.
    WindowTestEnvironment::settings().setValue(QStringLiteral("VmeController"), QStringLiteral("V1718"));
    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);
    // Printed below as started=1; the parent expects it, which shows the first back-end loaded
    // without a fatal error.
    const bool startedWithoutError = window.fatalError().isEmpty();
    // Dropping the start-up prompts means only the chooser and the critical message are printed,
    // and the parent compares exactly those two lines.
    prompts->clear();
    // Queued for the chooser that the action opens.
    prompts->answerValue(QStringLiteral("Wiener VM-USB"));
    // A zero timer fires only once exec() below is running, so when the error path ends the event
    // loop, its code becomes the value exec returns.
    QTimer::singleShot(0, &window, [&window] {
        window.findChild<QAction *>(QStringLiteral("actionController"))->trigger();
    });
    // A loop the error did not end stops here, with another code.
    QTimer::singleShot(20000, &window, [] { QCoreApplication::exit(7); });
    // 1 when the error ended the loop, 7 when the 20 s watchdog did.
    const int code = QCoreApplication::exec();
    // Each prompt is printed as its kind number, title and text; the parent builds the same lines
    // from Prompt::Item and Prompt::Critical.
    for (const Prompt &prompt : prompts->asked())
        std::printf("%d: %s: %s\n", int(prompt.kind), qPrintable(prompt.title), qPrintable(prompt.text));
    // The exit code is printed as well as returned, so the parent sees both in the output.
    std::printf("started=%d exit=%d\n", int(startedWithoutError), code);
    return code;
}

} // namespace

// Every test constructs its own window; the settings it reads live under m_environment, and init
// empties them before each test.
class OrvoControlTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void formAndInitialStates();
    void failurePath();
    void closeBehavior_data();
    void closeBehavior();
    void password_data();
    void password();
    void passwordHashesComeFromTheSettings();
    void startupAccessWord_data();
    void startupAccessWord();
    void accessWordFromAPromptOrAFile();
    void controllerChooser();
    void firstTickInitialisesTheModule();
    void serialZeroAndDecoderLabels();
    void moduleTextsShowAsTheyAre();
    void moduleRefresh();
    void overviewRatings();
    void tableEntries_data();
    void tableEntries();
    void helpIndex();
    void unwritableSettingsKeepTheControllerChoice();
    void settingsFileThatIsNoRegularFile();
    void commandLineHelpAndVersion();
    void channelSelection();
    void windowContextMenuTriggersTheActions();
    void fatalErrorGoesThroughThePrompts();

private:
    // Lives as long as the test object. Tests that redirect QSettings set it back to this
    // environment's "/config" folder when they finish.
    WindowTestEnvironment m_environment;
};

// Qt Test calls init before each test function and before each data row, so a stored controller,
// code or close behaviour never carries over into the next case.
void OrvoControlTest::init()
{
    WindowTestEnvironment::resetSettings();
}

// Checks a freshly built window, never shown, against fixed titles, sizes, actions and menus.
void OrvoControlTest::formAndInitialStates()
{
    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);

    QCOMPARE(window.windowTitle(), QStringLiteral("orvo VME Control Version 1.0.8.7"));
    QCOMPARE(window.size(), QSize(895, 503));
    QCOMPARE(window.minimumSize(), QSize(800, 400));
    QCOMPARE(child<QListWidget>(&window, "lstModules")->maximumWidth(), 150);
    QCOMPARE(child<ChannelTable>(&window, "table")->columnCount(), 7);

    // An empty shortcut string gives an empty QKeySequence, which is what an action without a
    // shortcut reports.
    struct Expected { const char *name; const char *text; const char *shortcut; bool enabled; bool visible; };
    const Expected expected[] = {
        { "actionController", "Select Controller...", "F6", true, true },
        { "actionPassword", "&Password...", "Ctrl+P", true, true },
        { "actionSpecialMode", "Special mode...", "F12", false, true },
        { "actionSystemReset", "System Reset", "", false, true },
        { "actionScript", "Script...", "", true, false },
        { "actionAutomatic", "Automatic...", "", true, true },
        { "actionSetCrateAddress", "Set Crate Address...", "", false, false },
        { "actionSetLiveInsertion", "Set Live Insertion mode...", "", true, false },
        { "actionCrates", "Crates...", "F4", true, false },
        { "actionSetAllModulesFineAdjustmentOn", "Set All Modules Fine Adjustment On", "", false, true },
        { "actionSetFineAdjustmentOff", "Set Fine Adjustment Off", "", false, true },
        { "actionSetChannelNominalValues", "Set Nominal Values...", "", false, true },
        { "actionPreviousModule", "Previous Module", "PgUp", true, true },
        { "actionNextModule", "Next Module", "PgDown", true, true },
        { "actionSetModulesCurrentRamp", "Set Current R&amp...", "Shift+R", false, true },
        { "actionSetAllChannelsVoltageIncremental", "Set Voltage &Incremental", "Ctrl+Alt+V", false, true },
        { "actionClearAllModulesEvents", "Clear All Modules Events", "Shift+F10", false, true },
        { "actionIndex", "&Index", "F1", true, true },
    };
    // Each action is looked up by name; QVERIFY2 stops the loop at a missing one before it is
    // used.
    for (const Expected &entry : expected) {
        QAction *a = action(&window, entry.name);
        QVERIFY2(a, entry.name);
        QCOMPARE(a->text(), QString::fromUtf8(entry.text));
        QCOMPARE(a->shortcut(), QKeySequence(QString::fromLatin1(entry.shortcut)));
        // Visibility must be compared before setVisible(true) below changes it.
        QVERIFY2(a->isVisible() == entry.visible, entry.name);
        // A hidden action reports itself disabled; look at its own state.
        a->setVisible(true);
        // Once the action is visible, isEnabled reports the action's own state.
        QVERIFY2(a->isEnabled() == entry.enabled, entry.name);
    }
    // The tool tip equals the text with the menu markers stripped.
    QCOMPARE(action(&window, "actionSystemReset")->toolTip(), QStringLiteral("System Reset"));
    QCOMPARE(action(&window, "actionSetAllModulesVoltageRamp")->toolTip(),
             QStringLiteral("Set All Modules Voltage Ramp"));
    QVERIFY(action(&window, "actionAutoSwitchMeasurement")->isCheckable());

    // View holds the alarm list and the journal.
    const QStringList menus = { "&File", "&System", "&Module", "&Channel", "&View", "&Help" };
    // Order matters: the top-level menus are compared by position.
    const QList<QAction *> menuBarActions = window.menuBar()->actions();
    QCOMPARE(menuBarActions.size(), menus.size());
    for (int i = 0; i < menus.size(); ++i)
        QCOMPARE(menuBarActions.at(i)->text(), menus.at(i));
}

// With no controller attached, construction alone runs the connection attempt and its warning.
void OrvoControlTest::failurePath()
{
    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);

    // Exactly one prompt is raised during construction: the connection warning, with nothing asked
    // of the operator.
    QCOMPARE(prompts->asked().size(), 1);
    const Prompt warning = prompts->last();
    QCOMPARE(warning.kind, Prompt::Warning);
    QCOMPARE(warning.title, QStringLiteral("orvo VME Control"));
    QCOMPARE(warning.text, QStringLiteral(
                 "Can not init VME controller Wiener VM-USB!\nMaybe there is no controller connected via USB?\n\n"
                 "You can try resetting the crate and replugging the USB cord\n"
                 "and then select menu File --> Select VME Controller --> Yes."));
    QCOMPARE(child<QLabel>(&window, "connectionLabel")->text(),
             QStringLiteral("<font color=\"red\">Not connected to VME controller Wiener VM-USB!"));

    // One placeholder module without a list entry; no polling; module actions off.
    QCOMPARE(window.modules().size(), 1);
    // The single placeholder module is the current one, at base address 0.
    QCOMPARE(window.currentModule(), window.modules().first());
    QCOMPARE(window.currentModule()->baseAddress(), quint16(0));
    QCOMPARE(child<QListWidget>(&window, "lstModules")->count(), 0);
    // Neither timer is started when the connection fails.
    QVERIFY(!window.refreshTimerActive());
    QVERIFY(!window.autoTimerActive());
    QVERIFY(!action(&window, "actionSetChannelOn")->isEnabled());
    QVERIFY(!action(&window, "actionModuleOverview")->isEnabled());
    QVERIFY(!child<QMenu>(&window, "menuChannel")->menuAction()->isEnabled());
}

// behavior is the stored CloseBehavior value; answer is a QMessageBox button, with 0 meaning
// nothing is queued because no question is expected.
void OrvoControlTest::closeBehavior_data()
{
    QTest::addColumn<int>("behavior");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("switchedOff");

    // 0 asks. Yes ramps down and closes, No closes and leaves the voltages on, and Cancel keeps
    // the window open.
    QTest::newRow("ask, yes") << 0 << int(QMessageBox::Yes) << true << true << true;
    QTest::newRow("ask, no") << 0 << int(QMessageBox::No) << true << true << false;
    QTest::newRow("ask, cancel") << 0 << int(QMessageBox::Cancel) << true << false << false;
    // 1 switches off without asking and 2 leaves the channels on without asking.
    QTest::newRow("switch off") << 1 << 0 << false << true << true;
    QTest::newRow("leave on") << 2 << 0 << false << true << false;
    // A value outside 0 to 2 acts like 1, so an unknown setting never leaves the voltages on
    // silently.
    QTest::newRow("unknown value switches off") << 7 << 0 << false << true << true;
}

// Runs one close per row and checks the question, the outcome, the module calls and the polling
// timer.
void OrvoControlTest::closeBehavior()
{
    QFETCH(int, behavior);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(bool, closed);
    QFETCH(bool, switchedOff);

    // Written before the window is built, so the setting is already in place when the window
    // starts.
    WindowTestEnvironment::settings().setValue(QStringLiteral("CloseBehavior"), behavior);
    auto *prompts = new ScriptedPrompts;
    TestWindow window(prompts, {}, [](quint16) { return makeModule(QStringLiteral("TXJ02"), 1001); });
    // Start-up prompts are cleared so that asked() counts only the close question.
    prompts->clear();
    if (answer)
        prompts->answerButton(QMessageBox::StandardButton(answer));
    // The window is shown so that close() runs on a visible window.
    window.show();

    // close() returns false when the close event is ignored, which happens only in the Cancel row.
    QCOMPARE(window.close(), closed);
    QCOMPARE(prompts->asked().size(), asked ? 1 : 0);
    if (asked) {
        QCOMPARE(prompts->last().kind, Prompt::Question);
        QCOMPARE(prompts->last().title, QStringLiteral("orvo VME Control"));
        QCOMPARE(prompts->last().text, QStringLiteral("Ramp down all high voltages?"));
        QCOMPARE(prompts->last().buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    }
    // The mask 0xffffffff selects every channel, so one call switches off the whole module.
    QCOMPARE(window.testModule()->callsOf(QStringLiteral("setSelectedChannelsOff")),
             switchedOff ? QStringList { QStringLiteral("setSelectedChannelsOff(0xffffffff)") } : QStringList());
    // Polling stops for the close and comes back when the close is cancelled.
    QCOMPARE(window.refreshTimerActive(), !closed);
}

// Each row lists the words typed into the password box, one trigger per word, and the guarded
// actions that must end up enabled.
void OrvoControlTest::password_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("enabled");

    // The four fine-adjustment actions that the expert word unlocks together.
    const QStringList fine = { "actionSetFineAdjustmentOn", "actionSetFineAdjustmentOff",
                               "actionSetAllModulesFineAdjustmentOn", "actionSetAllModulesFineAdjustmentOff" };
    QTest::newRow("special mode") << QStringList { "lum4quart" } << QStringList { "actionSpecialMode" };
    QTest::newRow("crate address") << QStringList { "pelvon" } << QStringList { "actionSetCrateAddress" };
    QTest::newRow("expert") << QStringList { "trud" } << fine;
    // A wrong entry after a right one takes back nothing that was already unlocked, and entering
    // the same word twice changes nothing.
    QTest::newRow("twice, then wrong") << QStringList { "trud", "trud", "nonsense" } << fine;
    // Each word unlocks only its own actions, so all three together give the union.
    QTest::newRow("all three") << QStringList { "lum4quart", "pelvon", "trud" }
                               << (QStringList { "actionSpecialMode", "actionSetCrateAddress" } + fine);
    // Matching is case-sensitive.
    QTest::newRow("case matters") << QStringList { "Trud", "LUM4QUART" } << QStringList();
    // Leading or trailing blanks, a longer word and an empty entry are all refused, so only an
    // exact match counts.
    QTest::newRow("exact match only") << QStringList { "trud ", " pelvon", "lum4quartz", "" } << QStringList();
}

// Types each word through the prompt and then checks the guarded actions and what reached the
// settings file.
void OrvoControlTest::password()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, enabled);

    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);
    // Start-up prompts are cleared so that last() below is always the password box.
    prompts->clear();
    for (const QString &entry : entries) {
        prompts->answerValue(entry);
        action(&window, "actionPassword")->trigger();
        const Prompt asked = prompts->last();
        QCOMPARE(asked.kind, Prompt::Text);
        QCOMPARE(asked.title, QStringLiteral("orvo VME Control"));
        QCOMPARE(asked.text, QStringLiteral("Please enter password:"));
        QCOMPARE(asked.echoMode, QLineEdit::Password);
        // The box opens empty every time; no earlier entry is pre-filled.
        QCOMPARE(asked.value.toString(), QString());
    }
    // A cancelled box changes nothing either.
    action(&window, "actionPassword")->trigger();
    QCOMPARE(prompts->unanswered(), 1);

    // The six actions any access code can enable; every one not listed for the row must stay
    // disabled.
    const QStringList guarded = { "actionSpecialMode", "actionSetCrateAddress",
                                  "actionSetFineAdjustmentOn", "actionSetFineAdjustmentOff",
                                  "actionSetAllModulesFineAdjustmentOn", "actionSetAllModulesFineAdjustmentOff" };
    // The crate-address action stays hidden with the VME controllers.
    QVERIFY(!action(&window, "actionSetCrateAddress")->isVisible());
    // Each action is made visible first, because a hidden action reports itself disabled.
    for (const QString &name : guarded) {
        QAction *a = action(&window, qPrintable(name));
        a->setVisible(true);   // a hidden action reports itself disabled
        QVERIFY2(a->isEnabled() == enabled.contains(name), qPrintable(name));
    }
    // Nothing of the entries is kept in the settings.
    const QString stored = QString::fromUtf8(
                [] { QFile file(WindowTestEnvironment::settings().fileName());
                     return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(); }());
    QVERIFY(!stored.contains(QStringLiteral("trud")) && !stored.contains(QStringLiteral("Hash")));
}

// A code of the settings in the older unsalted form works once and is then
// stored salted; the settings file is the owner's alone.
void OrvoControlTest::passwordHashesComeFromTheSettings()
{
    // A settings entry replaces the built-in expert word, which the next trigger shows no longer
    // works.
    WindowTestEnvironment::settings().setValue(QStringLiteral("ExpertPasswordHash"), hashOf(QStringLiteral("gamma ray")));
    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);

    prompts->answerValue(QStringLiteral("trud"));
    action(&window, "actionPassword")->trigger();
    QVERIFY(!action(&window, "actionSetFineAdjustmentOn")->isEnabled());

    prompts->answerValue(QStringLiteral("gamma ray"));
    action(&window, "actionPassword")->trigger();
    QVERIFY(action(&window, "actionSetFineAdjustmentOn")->isEnabled());
    QVERIFY(action(&window, "actionSetAllModulesFineAdjustmentOff")->isEnabled());
    // The expert code opens the expert actions only; special mode stays locked.
    QVERIFY(!action(&window, "actionSpecialMode")->isEnabled());

    // The successful match rewrote the entry with the "pbkdf2-sha256$" prefix in place of the
    // plain hex hash.
    const QString stored = WindowTestEnvironment::settings().value(QStringLiteral("ExpertPasswordHash")).toString();
    QVERIFY2(stored.startsWith(QLatin1String("pbkdf2-sha256$")), qPrintable(stored));
    QVERIFY(!stored.contains(hashOf(QStringLiteral("gamma ray"))));
    // Salted afresh each time: the same code never gives the same entry.
    QVERIFY(AccessCodes::saltedHash(QStringLiteral("gamma ray")) != AccessCodes::saltedHash(QStringLiteral("gamma ray")));
    const QString fileName = WindowTestEnvironment::settings().fileName();
    // Only the owner may read or write. The User flags mirror the Owner flags here because the
    // test runs as the file's owner.
    QCOMPARE(QFile::permissions(fileName), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                   | QFileDevice::ReadUser | QFileDevice::WriteUser);

    // The salted entry goes on working; a wrong code still does not.
    auto *againPrompts = new ScriptedPrompts;
    // A new window reads the salted entry back from the settings and matches it again.
    OrvoControl again(nullptr, againPrompts);
    againPrompts->answerValue(QStringLiteral("gamma rays"));
    action(&again, "actionPassword")->trigger();
    QVERIFY(!action(&again, "actionSetFineAdjustmentOn")->isEnabled());
    againPrompts->answerValue(QStringLiteral("gamma ray"));
    action(&again, "actionPassword")->trigger();
    QVERIFY(action(&again, "actionSetFineAdjustmentOn")->isEnabled());
    // An empty entry turns the code off.
    WindowTestEnvironment::settings().setValue(QStringLiteral("ExpertPasswordHash"), QString());
    QVERIFY(!AccessCodes::matches(AccessCodes::Expert, QString()));
    QVERIFY(!AccessCodes::matches(AccessCodes::Expert, QStringLiteral("gamma ray")));
}

// The access word asked for at start-up or read from a file, so that it
// does not show in the process list.
void OrvoControlTest::accessWordFromAPromptOrAFile()
{
    // Runs the start-up options in a table, each on a new window with its own prompts.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Gives the full path of the written file, ready to pass as an argument.
    const auto writeFile = [&](const char *name, const QByteArray &content) {
        QFile file(folder.filePath(QLatin1String(name)));
        file.open(QIODevice::WriteOnly);
        file.write(content);
        return file.fileName();
    };
    // warned is true when a warning starting "The access word file" was raised.
    struct Case
    {
        QStringList arguments;
        QString answer;     // for the prompt; empty: cancelled
        bool enabled;
        bool warned;
    };
    // The file ends with a newline and is still accepted, so the newline is not taken as part of
    // the word.
    const QString right = writeFile("right", "kelp\n");
    // Both "--access-word-file FILE" and "--access-word-file=FILE" are accepted. A missing file, a
    // folder, or the option with no file after it all warn and unlock nothing.
    const QList<Case> cases = {
        { { "--ask-access-word" }, "kelp", true, false },
        { { "--ask-access-word" }, "kelps", false, false },
        { { "--ask-access-word" }, QString(), false, false },
        { { "--access-word-file", right }, QString(), true, false },
        { { "--access-word-file=" + right }, QString(), true, false },
        { { "--access-word-file", writeFile("wrong", "kelps\n") }, QString(), false, false },
        { { "--access-word-file", folder.filePath("missing") }, QString(), false, true },
        { { "--access-word-file", folder.path() }, QString(), false, true },
        { { "--access-word-file" }, QString(), false, true },
    };
    for (const Case &test : cases) {
        auto *prompts = new ScriptedPrompts;
        // Only the ask cases queue an answer; an empty answer is queued as a cancel.
        if (test.arguments.first() == QLatin1String("--ask-access-word")) {
            if (test.answer.isEmpty())
                prompts->answerCancel();
            else
                prompts->answerValue(test.answer);
        }
        OrvoControl window(nullptr, prompts, test.arguments);
        // Labels a failing case by its arguments and answer.
        const QString name = test.arguments.join(QLatin1Char(' ')) + QLatin1Char(' ') + test.answer;
        QVERIFY2(action(&window, "actionSpecialMode")->isEnabled() == test.enabled, qPrintable(name));
        bool warned = false;
        for (const Prompt &prompt : prompts->asked())
            warned = warned || (prompt.kind == Prompt::Warning && prompt.text.startsWith(QLatin1String("The access word file")));
        QVERIFY2(warned == test.warned, qPrintable(name));
        // The first prompt of an ask case is the word box, which hides what is typed; value(0)
        // yields a default Prompt when nothing was asked, and then the comparison fails.
        if (test.arguments.first() == QLatin1String("--ask-access-word"))
            QCOMPARE(prompts->asked().value(0).echoMode, QLineEdit::Password);
    }
}

// A word given as a bare argument counts only when it is the first argument and matches exactly;
// the password-box codes do not count here.
void OrvoControlTest::startupAccessWord_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("none") << QStringList() << false;
    QTest::newRow("first") << QStringList { "kelp" } << true;
    QTest::newRow("first of two") << QStringList { "kelp", "-v" } << true;
    QTest::newRow("second") << QStringList { "-v", "kelp" } << false;
    QTest::newRow("capitalised") << QStringList { "Kelp" } << false;
    QTest::newRow("longer") << QStringList { "kelps" } << false;
    QTest::newRow("a password is no access word") << QStringList { "lum4quart" } << false;
}

void OrvoControlTest::startupAccessWord()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, enabled);

    // The prompts are never inspected; the window is only built so that the action's state can be
    // read.
    OrvoControl window(nullptr, new ScriptedPrompts, arguments);
    QCOMPARE(action(&window, "actionSpecialMode")->isEnabled(), enabled);
}

// Cancels the chooser, picks each of the two back-ends in turn, then stores an unknown name,
// checking the settings and prompts at each step.
void OrvoControlTest::controllerChooser()
{
    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);
    prompts->clear();

    // Cancel while polling is off leaves it off.
    action(&window, "actionController")->trigger();
    QCOMPARE(prompts->last().kind, Prompt::Item);
    QCOMPARE(prompts->last().title, QStringLiteral("orvo VME Control"));
    QCOMPARE(prompts->last().text, QStringLiteral("Please select the VME controller to connect to:"));
    QCOMPARE(prompts->last().items, QStringList({ "Wiener VM-USB", "CAEN V1718" }));
    // With nothing stored, the first entry is preselected.
    QCOMPARE(prompts->last().current, 0);
    QVERIFY(!prompts->last().editable);
    QVERIFY(!window.refreshTimerActive());
    // A cancelled chooser writes nothing to the settings.
    QVERIFY(!WindowTestEnvironment::settings().contains(QStringLiteral("VmeController")));

    // Choosing the V1718 stores it and reconnects at once, now through the CAEN library.
    prompts->clear();
    prompts->answerValue(QStringLiteral("CAEN V1718"));
    action(&window, "actionController")->trigger();
    QCOMPARE(WindowTestEnvironment::settings().value(QStringLiteral("VmeController")).toString(),
             QStringLiteral("V1718"));
    // Two prompts: the chooser and the failed connection that follows it at once.
    QCOMPARE(prompts->asked().size(), 2);
    QCOMPARE(prompts->last().kind, Prompt::Warning);
    QVERIFY(prompts->last().text.startsWith(QStringLiteral("Can not init VME controller CAEN V1718!")));
    QCOMPARE(child<QLabel>(&window, "connectionLabel")->text(),
             QStringLiteral("<font color=\"red\">Not connected to VME controller CAEN V1718!"));

    // The stored choice is preselected next time; back to the VM-USB.
    prompts->clear();
    prompts->answerValue(QStringLiteral("Wiener VM-USB"));
    action(&window, "actionController")->trigger();
    // The stored choice moves the preselection to index 1.
    QCOMPARE(prompts->asked().first().current, 1);
    // The setting holds a short key, not the label shown in the chooser.
    QCOMPARE(WindowTestEnvironment::settings().value(QStringLiteral("VmeController")).toString(),
             QStringLiteral("VM-USB"));

    // Any other stored value falls back to the VM-USB back-end.
    WindowTestEnvironment::settings().setValue(QStringLiteral("VmeController"), QStringLiteral("VME-9000"));
    prompts->clear();
    window.initModuleAccess();
    QVERIFY(prompts->last().text.startsWith(QStringLiteral("Can not init VME controller Wiener VM-USB!")));
}

// The first call to refreshChannelTable runs the once-per-second module check along with the
// channel poll; later calls poll only the channels.
void OrvoControlTest::firstTickInitialisesTheModule()
{
    auto *prompts = new ScriptedPrompts;
    TestWindow window(prompts, {}, [](quint16) { return makeModule(QStringLiteral("TXJ01"), 4711); });
    TestModule *module = window.testModule();
    QVERIFY(module);
    auto *table = child<ChannelTable>(&window, "table");
    // The spies are created before the first tick, so they count every signal it emits.
    QSignalSpy firmware(&window, &OrvoControl::updateModuleFirmwareName);
    QSignalSpy units(&window, &OrvoControl::updateChannelVoltageUnit);
    QSignalSpy voltages(&window, &OrvoControl::updateChannelVoltage);
    QSignalSpy statusSpy(&window, &OrvoControl::updateModuleStatus);
    // Gives channel 2 a status value that the table shows as "On".
    module->channels[2].status = 0x0008;

    // The once-per-second check runs on the first tick and finds the module answering.
    window.refreshChannelTable();
    QVERIFY(refreshed(window));
    QCOMPARE(module->connectionState(), BaseModule::ConnectionActive);
    // The firmware name is emitted once; argument 1 carries the name.
    QCOMPARE(firmware.size(), 1);
    QCOMPARE(firmware.first().at(1).toString(), QStringLiteral("TXJ01"));
    QCOMPARE(units.size(), 1);
    QCOMPARE(child<QLabel>(&window, "lblSerial")->text(), QStringLiteral("4711"));
    QCOMPARE(child<QLabel>(&window, "lblModuleType")->text(), QStringLiteral("TXJ01"));
    QCOMPARE(child<QLabel>(&window, "lblFirmware")->text(), QStringLiteral("1.00"));
    QCOMPARE(child<QLabel>(&window, "lblConnect")->text(), QStringLiteral("Connected to TXJ01 sn. 4711 at test 4711"));
    QVERIFY(child<QLabel>(&window, "vmeDecoderVersion")->text().isEmpty());
    QVERIFY(table->isEnabled());
    QCOMPARE(table->rowCount(), 4);
    // Row 3 shows the nominals passed to makeModule, formatted by the module itself.
    QCOMPARE(table->item(3, ChannelTable::ColumnVoltageNominal)->text(), module->formatVoltage(3000.0));
    QCOMPARE(table->item(3, ChannelTable::ColumnCurrentNominal)->text(), module->formatCurrent(2.0));
    QCOMPARE(table->item(1, ChannelTable::ColumnVoltageSet)->text(), module->formatVoltage(200.0));
    QCOMPARE(table->item(2, ChannelTable::ColumnStatus)->text(), QStringLiteral("On"));
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Vset (V)"));
    // One voltage signal per channel; the second emission's third argument is 200, the value
    // makeModule set for channel 1.
    QCOMPARE(voltages.size(), 4);
    QCOMPARE(voltages.at(1).at(2).toFloat(), 200.0f);

    // The module refresh follows 20 ms later.
    QVERIFY(statusSpy.isEmpty());
    // QTRY_COMPARE waits up to its default 5 s for the deferred module refresh.
    QTRY_COMPARE(statusSpy.size(), 1);

    // The following ticks poll the channels only.
    firmware.clear();
    voltages.clear();
    module->channels[0].voltageSet = 123.0f;
    window.refreshChannelTable();
    QVERIFY(refreshed(window));
    QCOMPARE(firmware.size(), 0);
    QCOMPARE(voltages.size(), 4);
    // A changed set value is shown on the next tick, without any module check.
    QCOMPARE(table->item(0, ChannelTable::ColumnVoltageSet)->text(), module->formatVoltage(123.0));
}

// A firmware name with markup in it shows its characters, never bold or red.
void OrvoControlTest::moduleTextsShowAsTheyAre()
{
    // Static storage lets the factory lambda, which captures nothing, use the name.
    static const QString name = QStringLiteral("<b>TX</b><font color=\"red\" size=\"7\">J</font>");
    auto *prompts = new ScriptedPrompts;
    TestWindow window(prompts, {}, [](quint16) { return makeModule(name, 4711); });
    // The window must be shown and exposed for grab() below to render the labels.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.refreshChannelTable();
    QVERIFY(refreshed(window));

    auto *type = child<QLabel>(&window, "lblModuleType");
    auto *connect = child<QLabel>(&window, "lblConnect");
    // The type label holds the markup text unchanged.
    QCOMPARE(type->text(), name);
    // lblConnect may hold rich text. Converting it from HTML gives back the name's tags as
    // characters, which shows they were escaped rather than applied.
    QCOMPARE(QTextDocumentFragment::fromHtml(connect->text()).toPlainText(),
             QStringLiteral("Connected to %1 sn. 4711 at test 4711").arg(name));
    // Every label that shows module text must be plain text.
    for (const char *label : { "lblSerial", "lblModuleType", "lblFirmware", "vmeDecoderVersion", "lblVRampSpeed",
                               "lblIRampSpeed" })
        QVERIFY2(child<QLabel>(&window, label)->textFormat() == Qt::PlainText, label);
    // Renders each label and looks for any strongly red pixel (red above 150, green and blue below
    // 100), which the name's font colour would produce if it were applied; the scan stops at the
    // first hit.
    for (QLabel *shown : { type, connect }) {
        const QImage image = shown->grab().toImage();
        bool red = false;
        for (int y = 0; y < image.height() && !red; ++y) {
            for (int x = 0; x < image.width() && !red; ++x) {
                const QColor c = image.pixelColor(x, y);
                red = c.red() > 150 && c.green() < 100 && c.blue() < 100;
            }
        }
        QVERIFY2(!red, qPrintable(shown->objectName()));
    }
}

// A serial of 0 drops the "sn." part from the connection text; compare
// firstTickInitialisesTheModule.
void OrvoControlTest::serialZeroAndDecoderLabels()
{
    auto *prompts = new ScriptedPrompts;
    TestWindow window(prompts, {}, [](quint16) { return makeModule(QStringLiteral("TXJ02"), 0); });
    window.refreshChannelTable();
    QVERIFY(refreshed(window));
    QCOMPARE(child<QLabel>(&window, "lblConnect")->text(), QStringLiteral("Connected to TXJ02 at test 0"));
    QCOMPARE(child<QLabel>(&window, "vmeDecoderDescription")->text(), QStringLiteral("VME Decoder:"));
    // TestModule reports decoder release 0.
    QCOMPARE(child<QLabel>(&window, "vmeDecoderVersion")->text(), QStringLiteral("0.0 / 0.0"));
}

// Sets fields on the module, runs a module refresh and checks the labels and signals it produces,
// once without and once with the bits that open the extra reads.
void OrvoControlTest::moduleRefresh()
{
    auto *prompts = new ScriptedPrompts;
    TestWindow window(prompts, {}, [](quint16) { return makeModule(QStringLiteral("TXJ02"), 77, 2); });
    TestModule *module = window.testModule();
    // Only the low 16 bits, 0x8400, are emitted, as the check below shows.
    module->moduleStatus = 0x12348400;
    module->moduleControl = 0x0840;
    module->moduleEventMask = 0xFF;
    module->voltageRamp = 0.1234567f;   // seven digits: shown in full
    // Without current control, the current ramp label reads "---".
    module->hasCurrentControl = false;
    module->channels[1].voltageInterlockMax = 2900.0f;
    QSignalSpy deferred(&window, &OrvoControl::updateModuleStatus);
    // The first tick queues a module refresh. Waiting for it here keeps it out of the spies below,
    // so they count only the explicit refreshModule.
    window.refreshChannelTable();   // builds the two table rows
    QVERIFY(refreshed(window));
    QTRY_COMPARE(deferred.size(), 1);   // the module refresh that follows the first tick
    QVERIFY(refreshed(window));

    QSignalSpy status(&window, &OrvoControl::updateModuleStatus);
    QSignalSpy control(&window, &OrvoControl::updateModuleControl);
    QSignalSpy bounds(&window, &OrvoControl::updateChannelVoltageInterlockMaxSet);
    QSignalSpy temperature(&window, &OrvoControl::updateModuleTemperature);
    QSignalSpy special(&window, &OrvoControl::updateModuleSpecialControlStatus);
    QSignalSpy hardware(&window, &OrvoControl::updateChannelVoltageHardwareNominal);
    window.refreshModule();
    QVERIFY(refreshed(window));

    QCOMPARE(status.size(), 1);
    // Argument 1 of the status signal is the status word, cut to its low half.
    QCOMPARE(status.first().at(1).value<quint32>(), quint32(0x8400));
    QCOMPARE(control.first().at(1).value<quint32>(), quint32(0x0840));
    QCOMPARE(child<QLabel>(&window, "lblVRampSpeed")->text(), QStringLiteral("0.1234567 %/s"));
    QCOMPARE(child<QLabel>(&window, "lblIRampSpeed")->text(), QStringLiteral("---"));
    QCOMPARE(child<QLabel>(&window, "lblModuleStatus")->text(), QStringLiteral("isSFLPgd,isKILena"));
    QCOMPARE(child<QLabel>(&window, "lblModuleControl")->text(), QStringLiteral("doCLEAR,1"));
    // The event mask is shown as four hex digits, so 0xFF reads "0x00ff".
    QCOMPARE(child<QLabel>(&window, "lblModuleEventMask")->text(), QStringLiteral("0x00ff"));
    // One bounds signal per channel; the second carries channel 1's 2900 V with its unit in
    // argument 3.
    QCOMPARE(bounds.size(), 2);
    QCOMPARE(bounds.at(1).at(2).toFloat(), 2900.0f);
    QCOMPARE(bounds.at(1).at(3).toString(), QStringLiteral("V"));
    // No dialog is open: temperatures are not read, bits 6 and 2 are clear.
    QCOMPARE(temperature.size(), 0);
    QCOMPARE(special.size(), 0);
    QCOMPARE(hardware.size(), 0);

    // Status 0x0044 sets bits 6 and 2. With them set, the special control status is emitted once
    // and the hardware nominal once per channel.
    module->moduleStatus = 0x0044;
    module->hasCurrentControl = true;
    window.refreshModule();
    QVERIFY(refreshed(window));
    QCOMPARE(special.size(), 1);
    QCOMPARE(hardware.size(), 2);
    // With current control, the label shows the module's current ramp.
    QCOMPARE(child<QLabel>(&window, "lblIRampSpeed")->text(), QStringLiteral("50 %/s"));
}

// Each case sets the three channel statuses, then runs one overview refresh and reads the single
// rating it emits.
void OrvoControlTest::overviewRatings()
{
    auto *prompts = new ScriptedPrompts;
    TestWindow window(prompts, {}, [](quint16) { return makeModule(QStringLiteral("TXJ02"), 5, 3); });
    TestModule *module = window.testModule();
    QSignalSpy state(&window, &OrvoControl::updateModuleRunningState);
    QSignalSpy started(&window, &OrvoControl::updateAllModulesStarted);
    QSignalSpy completed(&window, &OrvoControl::updateAllModulesCompleted);

    // Taken together, the cases show that any error bit a channel carries turns a row that would
    // be Ramping or HV On into Error.
    const QList<QPair<QList<quint32>, QString>> cases = {
        { { 0x0000, 0x0000, 0x0000 }, "HV Off" },
        { { 0x0000, 0x0008, 0x0000 }, "HV On" },
        { { 0x0008, 0x0018, 0x0000 }, "Ramping" },
        { { 0x0008, 0x0018, 0x0020 }, "Error" },
        { { 0x1000, 0x0000, 0x0000 }, "Error" },
        { { 0x0000, 0x2008, 0x0000 }, "Error" },
    };
    for (const auto &entry : cases) {
        for (int ch = 0; ch < 3; ++ch)
            module->channels[ch].status = entry.first.at(ch);
        state.clear();
        window.refreshOverview();
        QVERIFY(refreshed(window));
        QCOMPARE(state.size(), 1);
        QCOMPARE(state.first().at(1).toString(), entry.second);
        // Every rating here is drawn in black; only the text differs.
        QCOMPARE(state.first().at(2).value<QColor>(), QColor(Qt::black));
    }
    // Each overview refresh emits started and completed once.
    QCOMPARE(started.size(), cases.size());
    QCOMPARE(completed.size(), cases.size());
}

// Each row edits row 1 of a three-channel table in the given locale. call is the one module call
// expected, empty when nothing may reach the module, and refusal is the status-bar text expected
// when a set column refuses the entry.
void OrvoControlTest::tableEntries_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("firmware");   // TXA05: the bipolar type, whose voltages go below zero
    QTest::addColumn<QString>("refusal");    // what the status bar says of a refused entry

    // The call text holds the row and the parsed value, so 1234.5 typed in row 1 gives
    // "setChannelVoltageSet(1,1234.5)".
    QTest::newRow("voltage") << "C" << 0 << "1234.5" << "setChannelVoltageSet(1,1234.5)" << "TXJ02" << "";
    // Surrounding blanks are trimmed before parsing.
    QTest::newRow("voltage, blanks") << "C" << 0 << " 42 " << "setChannelVoltageSet(1,42)" << "TXJ02" << "";
    QTest::newRow("current") << "C" << 3 << "0.25" << "setChannelCurrentSet(1,0.25)" << "TXJ02" << "";
    QTest::newRow("negative") << "C" << 0 << "-250" << "setChannelVoltageSet(1,-250)" << "TXA05" << "";
    // Letters, a group separator in the C locale, inf, nan and values beyond float range are all
    // refused as not a number, so no non-finite value reaches the module.
    QTest::newRow("not a number") << "C" << 0 << "abc" << "" << "TXJ02" << "is not a number";
    QTest::newRow("group separator") << "C" << 0 << "1,234" << "" << "TXJ02" << "is not a number";
    QTest::newRow("infinite") << "C" << 0 << "inf" << "" << "TXJ02" << "is not a number";
    QTest::newRow("not a number, spelled") << "C" << 3 << "nan" << "" << "TXJ02" << "is not a number";
    QTest::newRow("beyond a float") << "C" << 0 << "1e39" << "" << "TXJ02" << "is not a number";
    // The measured column takes no entry at all: no call is made and nothing is refused.
    QTest::newRow("measured column") << "C" << 1 << "12" << "" << "TXJ02" << "";
    // A comma-decimal locale: its decimal comma and the point are both decimal separators.
    QTest::newRow("de, comma") << "de_DE" << 0 << "1500,5" << "setChannelVoltageSet(1,1500.5)" << "TXJ02" << "";
    QTest::newRow("de, point") << "de_DE" << 0 << "1500.5" << "setChannelVoltageSet(1,1500.5)" << "TXJ02" << "";
    QTest::newRow("de, current") << "de_DE" << 3 << "0,125" << "setChannelCurrentSet(1,0.125)" << "TXJ02" << "";
    QTest::newRow("de, negative") << "de_DE" << 0 << "-2,5" << "setChannelVoltageSet(1,-2.5)" << "TXA05" << "";
    // A group separator is refused in the comma locale too.
    QTest::newRow("de, group separator") << "de_DE" << 0 << "1.500,5" << "" << "TXJ02" << "is not a number";
    QTest::newRow("de, two commas") << "de_DE" << 3 << "1,5,0" << "" << "TXJ02" << "is not a number";
    // Outside the channel's range (the unipolar type: from 0 up to its
    // nominal): refused as well, never cut to fit.
    QTest::newRow("negative, unipolar") << "C" << 0 << "-250" << "" << "TXJ02" << "is outside 0...";
    QTest::newRow("above the nominal") << "C" << 3 << "4" << "" << "TXJ02" << "is outside 0...";
    // A locale whose minus sign is not the hyphen.
    QTest::newRow("sv, minus sign") << "sv_SE" << 0 << QString(QChar(0x2212)) + "12,5" << "setChannelVoltageSet(1,-12.5)" << "TXA05" << "";
}

// An entry that is no number is refused where the operator looks: the cell
// flashes and the status bar says why; nothing reaches the module.
void OrvoControlTest::tableEntries()
{
    // Feeds one edit per row and checks the call, the red flash and the status-bar message.
    QFETCH(QString, locale);
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(QString, call);
    QFETCH(QString, firmware);
    QFETCH(QString, refusal);

    // Set before the window exists, so the window parses in that locale from the start.
    QLocale::setDefault(QLocale(locale));
    // The guard restores the C locale even when a check fails and returns early.
    const auto restoreLocale = qScopeGuard([] { QLocale::setDefault(QLocale::c()); });
    auto *prompts = new ScriptedPrompts;
    // firmware is captured by reference, which holds because the factory runs inside the
    // constructor while it is still alive.
    TestWindow window(prompts, {}, [&](quint16) { return makeModule(firmware, 5, 3); });
    TestModule *module = window.testModule();
    auto *table = child<ChannelTable>(&window, "table");
    // Builds the three rows directly, without waiting for a refresh.
    table->setChannelCount(3);
    // A starting value, so the refused case can be told apart from an edit that went through.
    table->setCellText(1, column, QStringLiteral("1"));
    // Calls from construction are dropped, so only the edit's call is counted.
    module->calls.clear();
    // Emitting the signal acts as a finished cell edit.
    emit table->cellDataChanged(1, column, text);
    QCOMPARE(module->calls, call.isEmpty() ? QStringList() : QStringList { call });

    const bool setColumn = column == ChannelTable::ColumnVoltageSet || column == ChannelTable::ColumnCurrentSet;
    // Only the two set columns refuse; an ignored edit in a measured column is not a refusal.
    const bool refused = call.isEmpty() && setColumn;
    QCOMPARE(table->isFlashing(1, column), refused);
    QCOMPARE(table->item(1, column)->background().color() == QColor(Qt::red), refused);
    // Keeps the data rows consistent: a refusal text is given exactly when a refusal is expected.
    QCOMPARE(!refusal.isEmpty(), refused);
    if (refused)
        QVERIFY2(window.statusBar()->currentMessage().contains(refusal), qPrintable(window.statusBar()->currentMessage()));
    else
        QCOMPARE(window.statusBar()->currentMessage(), QString());
    // A refresh writing new text during the flash keeps the red mark; within 3 s the flash ends
    // and the background brush is cleared.
    if (refused) {
        // The refresh keeps the mark while it lasts, then the cell is plain again.
        table->setCellText(1, column, QStringLiteral("2"));
        QCOMPARE(table->item(1, column)->background().color(), QColor(Qt::red));
        QTRY_VERIFY_WITH_TIMEOUT(!table->isFlashing(1, column), 3000);
        QCOMPARE(table->item(1, column)->background().style(), Qt::NoBrush);
    }
}

// The index is looked for under the current folder, so the test moves into an empty temporary
// folder and a guard moves it back.
void OrvoControlTest::helpIndex()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
    const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
    const QString index = QDir::currentPath() + QStringLiteral("/documentation/index.html");

    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);
    prompts->clear();
    // No documentation folder exists yet, so the first trigger warns and names the full path.
    action(&window, "actionIndex")->trigger();
    QCOMPARE(prompts->asked().size(), 1);
    QCOMPARE(prompts->last().kind, Prompt::Warning);
    QCOMPARE(prompts->last().text, QStringLiteral("The help index %1 does not exist.").arg(index));

    // An empty page is enough; only its existence is checked.
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("documentation")));
    QFile page(index);
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.close();

    // A desktop that opens it: no message.
    UrlReceiver receiver;
    // File URLs go to receiver.open while the handler is set.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &receiver, "open");
    prompts->clear();
    action(&window, "actionIndex")->trigger();
    // Removed right away, so the third trigger reaches the offscreen platform, which opens
    // nothing.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(receiver.opened, QList<QUrl> { QUrl::fromLocalFile(index) });
    QCOMPARE(prompts->asked().size(), 0);

    // The offscreen platform opens nothing: the message names the file.
    action(&window, "actionIndex")->trigger();
    // Without a handler the opening fails, and the window says so.
    QCOMPARE(prompts->asked().size(), 1);
    QCOMPARE(prompts->last().text,
             QStringLiteral("No program could open the help index %1.\nOpen it with a web browser.").arg(index));
}

// A settings folder that cannot be written: one warning naming the file, and
// the choice holds for the rest of the run.
// A pipe in place of the settings file would block the window on its first
// read: the program runs on with its settings in memory and says that the
// controller choice was not saved.
void OrvoControlTest::settingsFileThatIsNoRegularFile()
{
    // Puts a named pipe where the INI file would be and checks that the window neither blocks on
    // it nor replaces it.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // QSettings places the file at the path, then the "Orvotronik" folder, then "orvocontrol.ini",
    // as the next test's expected message shows.
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("Orvotronik")));
    const QString fifo = folder.path() + QStringLiteral("/Orvotronik/orvocontrol.ini");
    // mkfifo returns 0 on success; mode 0600 allows only the owner.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
    // The path is restored to this environment's config folder however the test ends.
    auto restore = qScopeGuard([&] {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_environment.path() + QStringLiteral("/config"));
    });

    auto *prompts = new ScriptedPrompts;
    // Built after the redirect, so the window meets the pipe at start-up.
    OrvoControl window(nullptr, prompts);
    prompts->clear();
    prompts->answerValue(QStringLiteral("CAEN V1718"));
    action(&window, "actionController")->trigger();
    // The second prompt, after the chooser, is the warning; value(1) gives a default Prompt when
    // fewer were raised, and then the comparison fails.
    QCOMPARE(prompts->asked().value(1).kind, Prompt::Warning);
    QCOMPARE(prompts->asked().value(1).text,
             QStringLiteral("The controller choice could not be saved in %1.\nIt holds until the program ends.").arg(fifo));
    // The window left the pipe in place and did not replace it with a regular file.
    QVERIFY(QFileInfo(fifo).isFile() == false);
}

// A regular file at the settings path means no settings folder can be created beneath it.
void OrvoControlTest::unwritableSettingsKeepTheControllerChoice()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // A plain file where the settings folder would be: no one can create it.
    const QString blocked = folder.path() + QStringLiteral("/blocked");
    QFile blocker(blocked);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    auto *prompts = new ScriptedPrompts;
    // Built before the redirect, so the window starts on the normal settings.
    OrvoControl window(nullptr, prompts);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, blocked);
    auto restore = qScopeGuard([&] {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_environment.path() + QStringLiteral("/config"));
    });
    prompts->clear();
    prompts->answerValue(QStringLiteral("CAEN V1718"));
    action(&window, "actionController")->trigger();
    // Three prompts: the chooser, the warning that the choice could not be saved, and the failed
    // connection.
    QCOMPARE(prompts->asked().size(), 3);
    QCOMPARE(prompts->asked().at(1).kind, Prompt::Warning);
    QCOMPARE(prompts->asked().at(1).text,
             QStringLiteral("The controller choice could not be saved in %1.\nIt holds until the program ends.")
             .arg(blocked + QStringLiteral("/Orvotronik/orvocontrol.ini")));
    QVERIFY(prompts->last().text.startsWith(QStringLiteral("Can not init VME controller CAEN V1718!")));

    // Reconnecting keeps to the choice, and the chooser offers it.
    prompts->clear();
    // Reconnecting reads the choice kept in memory, not the unwritable file.
    window.initModuleAccess();
    QVERIFY(prompts->last().text.startsWith(QStringLiteral("Can not init VME controller CAEN V1718!")));
    prompts->clear();
    // No answer is queued, so only the preselection is looked at.
    action(&window, "actionController")->trigger();   // cancelled
    QCOMPARE(prompts->last().current, 1);

    // Once the file can be written again, the stored choice is the one that counts.
    restore.dismiss();
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_environment.path() + QStringLiteral("/config"));
    prompts->clear();
    prompts->answerValue(QStringLiteral("Wiener VM-USB"));
    action(&window, "actionController")->trigger();
    // Two prompts, the chooser and the connection warning; there is no save warning now that the
    // file can be written.
    QCOMPARE(prompts->asked().size(), 2);
    QVERIFY(prompts->last().text.startsWith(QStringLiteral("Can not init VME controller Wiener VM-USB!")));
    QCOMPARE(WindowTestEnvironment::settings().value(QStringLiteral("VmeController")).toString(),
             QStringLiteral("VM-USB"));
}

// Answered without a display, before any window.
void OrvoControlTest::commandLineHelpAndVersion()
{
    // Starts the built program with no display variables, so the answers must come before any
    // window is made.
    const QString program = TreePaths::binFolder() + QStringLiteral("/orvo-vme-control");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));

    // Gives -1 on a timeout or an abnormal exit; only standard output is kept.
    const auto run = [&](const QString &argument, QString *output) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, { argument });
        if (!process.waitForFinished(20000))
            return -1;
        *output = QString::fromLocal8Bit(process.readAllStandardOutput());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    };
    QString output;
    QCOMPARE(run(QStringLiteral("--version"), &output), 0);
    // The version line carries a trailing newline.
    QCOMPARE(output, QStringLiteral("orvo VME Control 1.0.8.7\n"));
    QCOMPARE(run(QStringLiteral("--help"), &output), 0);
    QVERIFY(output.startsWith(QStringLiteral(
            "Usage: orvo-vme-control [ACCESS-WORD | --ask-access-word | --access-word-file FILE]\n")));
    QVERIFY(output.contains(QStringLiteral("--version")));
    QVERIFY(output.contains(QStringLiteral("--access-word-file FILE")));
}

// The selected row drives a label and a signal; changing the column within the same row does not
// count as a change.
void OrvoControlTest::channelSelection()
{
    auto *prompts = new ScriptedPrompts;
    TestWindow window(prompts, {}, [](quint16) { return makeModule(QStringLiteral("TXH01"), 9, 3); });
    window.refreshChannelTable();
    QVERIFY(refreshed(window));
    auto *table = child<ChannelTable>(&window, "table");
    TestModule *module = window.testModule();
    QSignalSpy channel(&window, &OrvoControl::currentChannelChanged);

    // Argument 0 of the signal is 9, the number the module was made with, and argument 1 is the
    // row.
    table->setCurrentCell(2, 0);
    QCOMPARE(child<QLabel>(&window, "lblChannel")->text(), QStringLiteral("Channel 2 selected"));
    QCOMPARE(channel.size(), 1);
    QCOMPARE(channel.first().at(0).toInt(), 9);
    QCOMPARE(channel.first().at(1).toInt(), 2);
    // The same row again (another column) is no change.
    table->setCurrentCell(2, 3);
    QCOMPARE(channel.size(), 1);

    // With auto-switch on, a load module measures on the newly selected channel.
    QVERIFY(module->callsOf(QStringLiteral("setChannelBothMeasurementsEnabled")).isEmpty());
    // Once auto-switch is checked, the next row change also switches measurement on for that
    // channel.
    action(&window, "actionAutoSwitchMeasurement")->setChecked(true);
    table->setCurrentCell(1, 0);
    QCOMPARE(channel.size(), 2);
    // Only the move to row 1 made the call; the earlier move to row 2 came before auto-switch was
    // on.
    QCOMPARE(module->callsOf(QStringLiteral("setChannelBothMeasurementsEnabled")),
             QStringList { QStringLiteral("setChannelBothMeasurementsEnabled(1,1)") });
    // The load module's table draws the measurement state and opens its sub-menus.
    QVERIFY(child<QMenu>(&window, "menuChannelLoadModule")->menuAction()->isEnabled());
    // Row 0 of this module type shows "Off" in the status column.
    QCOMPARE(table->item(0, ChannelTable::ColumnStatus)->text(), QStringLiteral("Off"));
}

// The context menu runs its own loop inside sendEvent, so a timer inspects the popup while it is
// open, triggers one entry and closes it.
void OrvoControlTest::windowContextMenuTriggersTheActions()
{
    auto *prompts = new ScriptedPrompts;
    TestWindow window(prompts, {}, [](quint16) { return makeModule(QStringLiteral("TXJ02"), 5, 3); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The entries trigger the actions; enable one to see it fire.
    QAction *clearEvents = action(&window, "actionClearAllEvents");
    // Enabled by hand so that triggering it can be seen; the module actions are otherwise off.
    clearEvents->setEnabled(true);
    QSignalSpy triggered(clearEvents, &QAction::triggered);

    QStringList entries;
    QStringList enabledEntries;
    QString titleWeight;
    // Re-arms itself every 20 ms until the popup exists. It refers to itself, so it must be a
    // std::function captured by reference.
    std::function<void()> inspect = [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu) {
            QTimer::singleShot(20, inspect);
            return;
        }
        const QList<QAction *> actions = menu->actions();
        for (QAction *entry : actions) {
            entries.append(entry->isSeparator() ? QStringLiteral("-") : entry->text());
            if (!entry->isSeparator() && entry->isEnabled())
                enabledEntries.append(entry->text());
        }
        // Records the weight and enabled state of the first entry, the menu title, as a string
        // such as the bold weight followed by "-".
        titleWeight = QString::number(actions.first()->font().weight()) + (actions.first()->isEnabled() ? "+" : "-");
        for (QAction *entry : actions) {
            if (entry->text() == QLatin1String("Clear All Events"))
                entry->trigger();
        }
        // Closing ends the popup's loop, so sendEvent below returns.
        menu->close();
    };
    // Armed before the send, because sendEvent does not return while the menu is open.
    QTimer::singleShot(20, inspect);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), window.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&window, &event);

    // The entries in order, with "-" for each separator.
    QCOMPARE(entries, QStringList({ "Module Menu", "-", "Set All Voltages...", "Set All Currents...", "-",
                                    "Set All On", "Set All Off", "-", "Set All Emergency Off",
                                    "Clear All Emergency Off", "-", "Clear All Events", "-",
                                    "Status / Control...", "-", "Set Voltage Ramp...", "Set Current Ramp..." }));
    QCOMPARE(titleWeight, QString::number(QFont::Bold) + "-");
    // Without a bridge the module actions are disabled, and so are their entries.
    QCOMPARE(enabledEntries, QStringList({ "Clear All Events" }));
    QCOMPARE(triggered.size(), 1);
}

// Runs this binary as a child on a library folder holding only one back-end's library, then checks
// the child's printed prompts and its exit code.
void OrvoControlTest::fatalErrorGoesThroughThePrompts()
{
    // A back-end whose library is missing reports through the window before the program ends.
    QTemporaryDir libraries;
    // Links a single library into the empty folder, so the other back-end's library cannot be
    // found there.
    QVERIFY(QFile::link(TreePaths::libFolder() + QStringLiteral("/libCAENVME.so"), libraries.filePath(QStringLiteral("libCAENVME.so"))));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORVO_FATAL_CHILD"), QStringLiteral("1"));
    // The dynamic loader searches this folder, so the loads depend on what the folder holds.
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), libraries.path());
    QProcess child;
    child.setProcessEnvironment(environment);
    // The child is this same executable; ORVO_FATAL_CHILD makes its main run runFatalChild.
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
    // 1 comes from the error path; the child's watchdog would give 7.
    QCOMPARE(child.exitCode(), 1);
    // Compared exactly: the chooser, then the critical message, then the summary line, with kinds
    // printed as numbers.
    QCOMPARE(output, QStringLiteral("%1: orvo VME Control: Please select the VME controller to connect to:\n"
                                    "%2: orvo VME Control: Error while loading shared library 'xx_usb' or one of it's "
                                    "dependencies!\n\nProgram will be terminated.\n"
                                    "started=1 exit=1\n").arg(int(Prompt::Item)).arg(int(Prompt::Critical)));
}

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // Makes the window assume 96 DPI, so sizes and font metrics are the same on every display the
    // tests run on.
    application.setAttribute(Qt::AA_Use96Dpi, true);
    // Checked before qExec, so the child never runs the test functions.
    if (qEnvironmentVariableIsSet("ORVO_FATAL_CHILD"))
        return runFatalChild();
    OrvoControlTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_orvocontrol.moc"
