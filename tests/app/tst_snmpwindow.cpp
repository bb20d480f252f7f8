// The main window on an MPOD crate: the SNMP back-end chosen in the settings,
// the stand-in WIENER_SNMP library and the simulated MPOD crate; and the
// crate-address command, on the MPOD crate and on the VME bus.

#include "basemodule.h"
#include "channeltable.h"
#include "dialogcrate.h"
#include "ipv4inputdialog.h"
#include "orvocontrol.h"
#include "scriptedprompts.h"
#include "simulatorfixture.h"
#include "treepaths.h"
#include "windowtestenvironment.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

namespace {

const char CrateAddressLabel[] = "<p>Input a new static IP Address for the MPOD Crate:</p>"
                                 "<p>Note: The address 0.0.0.0 switches the MPOD to DHCP mode.</p>";

QByteArray mpodCrateFile()
{
    QFile file(TreePaths::sourceFile(QStringLiteral("sim/crates/mpod.json")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

template<typename T>
T *child(QObject *parent, const char *name)
{
    return parent->findChild<T *>(QLatin1String(name));
}

QStringList journal(SimulatedCrate &crate)
{
    QString output;
    if (!crate.control({ QStringLiteral("mpod-journal") }, &output))
        return { QStringLiteral("journal not readable: ") + output };
    return output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString storedAddress()
{
    return WindowTestEnvironment::settings().value(QStringLiteral("IpAddress")).toString();
}

// The once-per-second part of the refresh runs on every fifth tick; it reads
// on the refresh thread and is shown when its values are back.
bool secondOfTicks(OrvoControl &window)
{
    for (int i = 0; i < 5; ++i)
        window.refreshCrateData();
    return QTest::qWaitFor([&window]() { return !window.refreshPending(); }, 10000);
}

// Answers the crate-address dialog with this text as if typed (the dialog's
// own validator is bypassed, so the window's check is what is tested), and
// records what the dialog showed.
struct AddressEntry
{
    QString label;
    QString shown;
};

void answerAddress(ScriptedPrompts *prompts, const QString &typed, AddressEntry *entry)
{
    prompts->answerDialog([typed, entry](QDialog *dialog) {
        auto *input = qobject_cast<IpV4InputDialog *>(dialog);
        if (!input)
            return int(QDialog::Rejected);
        entry->label = input->labelText();
        entry->shown = input->address();
        input->findChild<QLineEdit *>(QStringLiteral("txtAddress"))->setText(typed);
        return int(QDialog::Accepted);
    });
}

// The crate-address command is hidden until the access code is given; the
// tests trigger it as the code would make it possible.
void triggerCrateAddress(OrvoControl &window)
{
    auto *setAddress = child<QAction>(&window, "actionSetCrateAddress");
    setAddress->setEnabled(true);
    setAddress->trigger();
}

} // namespace

class SnmpWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void slotsBecomeModules();
    void unreachableCrateIsReported();
    void lostSwitchOffIsReported();
    void crateThatStopsAnsweringIsMarked_data();
    void crateThatStopsAnsweringIsMarked();
    void crateDialogShowsAndSwitchesTheCrate();
    void crateAddressReachesTheCrate_data();
    void crateAddressReachesTheCrate();
    void crateAddressRefusedOrCancelled_data();
    void crateAddressRefusedOrCancelled();
    void crateAddressOnTheVmeBus();

private:
    void selectMpod(const QString &address);

    WindowTestEnvironment m_environment;
};

void SnmpWindowTest::init()
{
    WindowTestEnvironment::resetSettings();
}

void SnmpWindowTest::selectMpod(const QString &address)
{
    QSettings settings = WindowTestEnvironment::settings();
    settings.setValue(QStringLiteral("ControllerBackend"), QStringLiteral("SNMP"));
    settings.setValue(QStringLiteral("IpAddress"), address);
}

void SnmpWindowTest::slotsBecomeModules()
{
    SimulatedCrate crate(mpodCrateFile());
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    selectMpod(QStringLiteral("192.168.1.50"));

    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);
    QCOMPARE(prompts->asked().size(), 0);
    QCOMPARE(window.modules().size(), 3);
    auto *list = child<QListWidget>(&window, "lstModules");
    QCOMPARE(list->item(0)->text(), QStringLiteral("Slot 0\n5100210"));
    QCOMPARE(list->item(1)->text(), QStringLiteral("Slot 3\n5100321"));
    QCOMPARE(list->item(2)->text(), QStringLiteral("Slot 5\n5100544"));
    QCOMPARE(child<QLabel>(&window, "connectedModules")->text(), QStringLiteral("3 Modules found."));
    QCOMPARE(child<QLabel>(&window, "connectionLabel")->text(),
             QStringLiteral("Connected to 192.168.1.50. Bus status: OK"));
    QVERIFY(child<QAction>(&window, "actionSetCrateAddress")->isVisible());
    QVERIFY(!child<QAction>(&window, "actionSetCrateAddress")->isEnabled());
    QVERIFY(child<QAction>(&window, "actionCrates")->isVisible());
    QVERIFY(!child<QAction>(&window, "actionSetLiveInsertion")->isVisible());
    QVERIFY(!child<QAction>(&window, "actionController")->isEnabled());
    QVERIFY(window.refreshTimerActive());

    // The refresh reads the slot's channels in bulk and fills the table.
    auto *table = child<ChannelTable>(&window, "table");
    QTRY_COMPARE(child<QLabel>(&window, "lblSerial")->text(), QStringLiteral("5100210"));
    QCOMPARE(child<QLabel>(&window, "lblModuleType")->text(), QStringLiteral("TXA03"));
    QCOMPARE(table->rowCount(), 8);
    const LockedModule module(&window, window.modules().at(0));
    QCOMPARE(table->item(7, ChannelTable::ColumnVoltageNominal)->text(), module->formatVoltage(500.0));

    // A channel switched on at the crate shows in the table's state.
    module->setChannelVoltageSet(2, 20);
    module->setChannelOn(2);
    QTRY_COMPARE_WITH_TIMEOUT(table->item(2, ChannelTable::ColumnVoltageMeasure)->text(), module->formatVoltage(20.0),
                              10000);
}

void SnmpWindowTest::unreachableCrateIsReported()
{
    SimulatedCrate crate(mpodCrateFile());
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    selectMpod(QStringLiteral("192.168.1.99"));

    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);
    QCOMPARE(prompts->asked().size(), 1);
    QCOMPARE(prompts->last().kind, Prompt::Warning);
    QVERIFY(prompts->last().text.startsWith(QStringLiteral("Can not init VME controller SnmpController!")));
    QVERIFY(!window.refreshTimerActive());
    QCOMPARE(child<QListWidget>(&window, "lstModules")->count(), 0);

    // Without a crate the address command asks nothing and sends nothing.
    triggerCrateAddress(window);
    QCOMPARE(prompts->asked().size(), 1);
    QCOMPARE(journal(crate), QStringList());
}

// The crate stops answering and an Off never reaches it: the read-back after
// the command finds the channel still on and the status bar names it. When
// the crate answers again, the channel is indeed still on.
void SnmpWindowTest::lostSwitchOffIsReported()
{
    SimulatedCrate crate(mpodCrateFile());
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    selectMpod(QStringLiteral("192.168.1.50"));
    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);
    const LockedModule module(&window, window.modules().at(0));
    const auto channelOn = [module](int channel) {
        module->channelStatus(0);   // the bulk read that fills every channel's status
        return (module->channelStatus(channel) & 0x8) != 0;
    };
    module->setChannelVoltageSet(1, 20);
    module->setChannelOn(1);
    QTRY_VERIFY(channelOn(1));

    auto *message = child<QLabel>(&window, "messageLabel");
    QVERIFY(crate.control({ QStringLiteral("mpod-unreachable"), QStringLiteral("on") }));
    child<QAction>(&window, "actionSetAllChannelsOff")->trigger();
    // The read-back cannot read the crate: no stale value is taken for the channel's state.
    QTRY_VERIFY_WITH_TIMEOUT(message->text().contains(QStringLiteral("could not be read back")), 10000);
    QVERIFY2(message->text().startsWith(QStringLiteral("<font color=\"red\">Set All Channels Off on ")),
             qPrintable(message->text()));
    QVERIFY2(message->text().contains(QStringLiteral("Slot 0: all channels could not be read back and may still be on")),
             qPrintable(message->text()));

    QVERIFY(crate.control({ QStringLiteral("mpod-unreachable"), QStringLiteral("off") }));
    QVERIFY(channelOn(1));
}

// The crate stops answering, or its main switch goes off from outside: within
// two seconds the table and the panel are greyed, the list entry is marked
// with the fault in its tool tip, and the status bar tells the two apart.
// When the crate answers again, the values come back.
void SnmpWindowTest::crateThatStopsAnsweringIsMarked_data()
{
    QTest::addColumn<QStringList>("fault");
    QTest::addColumn<QStringList>("mend");
    QTest::addColumn<QString>("connection");
    QTest::newRow("unreachable") << QStringList { "mpod-unreachable", "on" } << QStringList { "mpod-unreachable", "off" }
                                 << "<font color=\"red\">No answer from the MPOD crate at 192.168.1.50!";
    QTest::newRow("main switch off") << QStringList { "mpod-main", "off" } << QStringList { "mpod-main", "on" }
                                     << "Connected to 192.168.1.50. <font color=\"red\">MPOD is powered off!";
}

void SnmpWindowTest::crateThatStopsAnsweringIsMarked()
{
    QFETCH(QStringList, fault);
    QFETCH(QStringList, mend);
    QFETCH(QString, connection);
    SimulatedCrate crate(mpodCrateFile());
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    selectMpod(QStringLiteral("192.168.1.50"));
    OrvoControl window(nullptr, new ScriptedPrompts);
    auto *table = child<ChannelTable>(&window, "table");
    auto *list = child<QListWidget>(&window, "lstModules");
    auto *connectionLabel = child<QLabel>(&window, "connectionLabel");
    const LockedModule module(&window, window.modules().at(0));
    module->setChannelVoltageSet(2, 20);
    module->setChannelOn(2);
    const auto shows = [table](int row, int column, const QString &text) {
        return table->item(row, column) && table->item(row, column)->text() == text;
    };
    QTRY_VERIFY_WITH_TIMEOUT(shows(2, ChannelTable::ColumnVoltageMeasure, module->formatVoltage(20.0)), 10000);
    QVERIFY(table->isEnabled());

    QVERIFY(crate.control(fault));
    QTRY_VERIFY_WITH_TIMEOUT(!table->isEnabled(), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(list->item(0)->toolTip(), QStringLiteral("Not connected"), 2000);
    QCOMPARE(list->item(0)->text(), QStringLiteral("Slot 0\nNot connected"));
    QCOMPARE(list->item(2)->toolTip(), QStringLiteral("Not connected"));
    QVERIFY(!child<QLabel>(&window, "lblModuleStatus")->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(connectionLabel->text(), connection, 2000);
    // Greyed, the table keeps what it last read; it is not overwritten with the zeros of failed reads.
    QTest::qWait(1000);
    QCOMPARE(table->item(2, ChannelTable::ColumnVoltageMeasure)->text(), module->formatVoltage(20.0));

    QVERIFY(crate.control(mend));
    QTRY_VERIFY_WITH_TIMEOUT(table->isEnabled(), 10000);
    QCOMPARE(connectionLabel->text(), QStringLiteral("Connected to 192.168.1.50. Bus status: OK"));
    QTRY_COMPARE(list->item(0)->toolTip(), QString());
    QCOMPARE(list->item(0)->text(), QStringLiteral("Slot 0\n5100210"));
    module->setChannelVoltageSet(3, 30);
    QTRY_COMPARE_WITH_TIMEOUT(table->item(3, ChannelTable::ColumnVoltageSet)->text(), module->formatVoltage(30.0), 5000);
}

void SnmpWindowTest::crateDialogShowsAndSwitchesTheCrate()
{
    SimulatedCrate crate(mpodCrateFile());
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    selectMpod(QStringLiteral("192.168.1.50"));

    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);
    child<QAction>(&window, "actionCrates")->trigger();
    auto *dialog = window.findChild<DialogCrate *>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QVERIFY(secondOfTicks(window));

    // The crate is known by the number in its system description.
    auto *crates = child<QListWidget>(dialog, "crateList");
    QCOMPARE(crates->count(), 1);
    QCOMPARE(crates->item(0)->text(), QStringLiteral("4711"));
    QCOMPARE(child<QLineEdit>(dialog, "txtFirmware")->text(), QStringLiteral("MPOD 2.1.3.4"));
    QCOMPARE(child<QLineEdit>(dialog, "txtSupply24")->text(), QStringLiteral("24"));
    QCOMPARE(child<QLineEdit>(dialog, "txtFan1")->text(), QStringLiteral("1800"));
    auto *power = child<QPushButton>(dialog, "btnPowerOn");
    QCOMPARE(power->text(), QStringLiteral("O&ff"));

    // Main switch off: the crate says so, the window stops commanding modules.
    power->click();
    QCOMPARE(journal(crate), QStringList { QStringLiteral("setMainSwitch 0") });
    QCOMPARE(child<QLabel>(&window, "connectionLabel")->text(),
             QStringLiteral("Connected to 192.168.1.50. <font color=\"red\">MPOD is powered off!"));
    QVERIFY(!child<QWidget>(&window, "table")->isEnabled());
    QVERIFY(secondOfTicks(window));
    QCOMPARE(power->text(), QStringLiteral("&On"));

    // On again: the window looks for the modules 5 s later.
    power->click();
    QCOMPARE(journal(crate).last(), QStringLiteral("setMainSwitch 1"));
    QCOMPARE(child<QLabel>(&window, "messageLabel")->text(),
             QStringLiteral("<font color=\"yellow\"><b>Waiting 5 seconds for Crate to switch on..."));
    const QPointer<BaseModule> before = window.modules().first();
    QTRY_VERIFY_WITH_TIMEOUT(!before, 15000);
    QCOMPARE(window.modules().size(), 3);
    QVERIFY(window.refreshTimerActive());
    QTRY_VERIFY(child<QWidget>(&window, "table")->isEnabled());
}

void SnmpWindowTest::crateAddressReachesTheCrate_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("stored");

    QTest::newRow("static address") << "192.168.1.2" << "192 168 1 2" << "192.168.1.2";
    QTest::newRow("leading zeros") << "010.001.000.100" << "10 1 0 100" << "10.1.0.100";
}

void SnmpWindowTest::crateAddressReachesTheCrate()
{
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    QFETCH(QString, stored);
    SimulatedCrate crate(mpodCrateFile());
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    selectMpod(QStringLiteral("192.168.1.50"));

    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);
    QCOMPARE(window.modules().size(), 3);
    AddressEntry entry;
    answerAddress(prompts, typed, &entry);
    triggerCrateAddress(window);
    QCOMPARE(prompts->last().kind, Prompt::Dialog);
    QCOMPARE(prompts->last().title, QStringLiteral("orvo VME Control"));
    QCOMPARE(entry.label, QLatin1String(CrateAddressLabel));
    QCOMPARE(entry.shown, QStringLiteral("192.168.1.50"));
    QCOMPARE(journal(crate), QStringList { QStringLiteral("setIpStaticAddress ") + sent });
    QCOMPARE(storedAddress(), stored);
    QVERIFY(!child<ChannelTable>(&window, "table")->isEnabled());
    QVERIFY(!window.refreshTimerActive());

    // Five seconds later the window connects again, at the crate's new address.
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(&window, "connectionLabel")->text(),
                              QStringLiteral("Connected to %1. Bus status: OK").arg(stored), 15000);
    QCOMPARE(window.modules().size(), 3);
    QVERIFY(window.refreshTimerActive());
    QTRY_VERIFY(child<ChannelTable>(&window, "table")->isEnabled());
}

void SnmpWindowTest::crateAddressRefusedOrCancelled_data()
{
    QTest::addColumn<QString>("typed"); // empty: the dialog is cancelled
    QTest::addColumn<bool>("refused");

    QTest::newRow("cancelled") << QString() << false;
    QTest::newRow("sign") << "-0.1.2.3" << true;
    QTest::newRow("three parts") << "192.168.1" << true;
}

void SnmpWindowTest::crateAddressRefusedOrCancelled()
{
    QFETCH(QString, typed);
    QFETCH(bool, refused);
    SimulatedCrate crate(mpodCrateFile());
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    selectMpod(QStringLiteral("192.168.1.50"));

    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);
    QCOMPARE(window.modules().size(), 3);
    const QPointer<BaseModule> firstModule = window.modules().first();
    AddressEntry entry;
    if (typed.isEmpty())
        prompts->answerCancel();
    else
        answerAddress(prompts, typed, &entry);
    triggerCrateAddress(window);
    if (refused) {
        QCOMPARE(prompts->last().kind, Prompt::Warning);
        QCOMPARE(prompts->last().text, QStringLiteral("\"%1\" is not an IPv4 address (four numbers 0...255 "
                                                      "separated by dots).\n\nNothing was sent to the crate.")
                                                .arg(typed));
    } else {
        QCOMPARE(prompts->last().kind, Prompt::Dialog);
    }
    // Nothing sent, nothing stored, the refresh goes on at the old address.
    QCOMPARE(journal(crate), QStringList());
    QCOMPARE(storedAddress(), QStringLiteral("192.168.1.50"));
    QVERIFY(window.refreshTimerActive());
    QVERIFY(child<ChannelTable>(&window, "table")->isEnabled());
    // And no new discovery follows (none is due): the module objects stay.
    QVERIFY(window.findChildren<QTimer *>(QStringLiteral("crateAddressSearch")).isEmpty());
    QVERIFY(firstModule);
    QCOMPARE(window.modules().size(), 3);
}

// The VME bridges have no network address: the command still keeps the
// address and looks for the modules again 5 s later.
void SnmpWindowTest::crateAddressOnTheVmeBus()
{
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);
    QCOMPARE(window.modules().size(), 3);
    QVERIFY(!child<QAction>(&window, "actionSetCrateAddress")->isVisible());

    AddressEntry entry;
    answerAddress(prompts, QStringLiteral("0.0.0.0"), &entry);
    triggerCrateAddress(window);
    QCOMPARE(entry.label, QLatin1String(CrateAddressLabel));
    QCOMPARE(entry.shown, QString());
    QCOMPARE(storedAddress(), QStringLiteral("0.0.0.0"));
    QVERIFY(!child<ChannelTable>(&window, "table")->isEnabled());
    QVERIFY(!window.refreshTimerActive());
    QCOMPARE(window.findChildren<QTimer *>(QStringLiteral("crateAddressSearch")).size(), 1);

    // A module taken out meanwhile is gone after the new discovery.
    QVERIFY(crate.control({ QStringLiteral("pull"), QStringLiteral("0x8000") }));
    QCOMPARE(window.modules().size(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(window.modules().size(), 2, 15000);
    QVERIFY(window.refreshTimerActive());
    QTRY_VERIFY(child<ChannelTable>(&window, "table")->isEnabled());
    QCOMPARE(prompts->asked().size(), 1);
}

QTEST_MAIN(SnmpWindowTest)

#include "tst_snmpwindow.moc"
