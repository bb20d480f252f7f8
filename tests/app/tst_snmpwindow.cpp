// The main window on an MPOD crate: the SNMP back-end chosen in the settings,
// the stand-in WIENER_SNMP library and the simulated MPOD crate.

#include "basemodule.h"
#include "channeltable.h"
#include "ipv4inputdialog.h"
#include "orvocontrol.h"
#include "scriptedprompts.h"
#include "simulatorfixture.h"
#include "windowtestenvironment.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QtTest>

namespace {

QByteArray mpodCrateFile()
{
    QFile file(QStringLiteral(ORVO_SOURCE_DIR "/sim/crates/mpod.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

template<typename T>
T *child(QWidget *window, const char *name)
{
    return window->findChild<T *>(QLatin1String(name));
}

QStringList journal(SimulatedCrate &crate)
{
    QString output;
    if (!crate.control({ QStringLiteral("mpod-journal") }, &output))
        return { QStringLiteral("journal not readable: ") + output };
    return output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class SnmpWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void slotsBecomeModules();
    void unreachableCrateIsReported();
    void crateAddressReachesTheCrate();
    void crateAddressCancelled();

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
    QVERIFY(!child<QAction>(&window, "actionController")->isEnabled());
    QVERIFY(window.refreshTimerActive());

    // The refresh reads the slot's channels in bulk and fills the table.
    auto *table = child<ChannelTable>(&window, "table");
    QTRY_COMPARE(child<QLabel>(&window, "lblSerial")->text(), QStringLiteral("5100210"));
    QCOMPARE(child<QLabel>(&window, "lblModuleType")->text(), QStringLiteral("TXA03"));
    QCOMPARE(table->rowCount(), 8);
    BaseModule *module = window.modules().at(0);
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
    auto *setAddress = child<QAction>(&window, "actionSetCrateAddress");
    setAddress->setEnabled(true);
    setAddress->trigger();
    QCOMPARE(prompts->asked().size(), 1);
    QCOMPARE(journal(crate), QStringList());
}

void SnmpWindowTest::crateAddressReachesTheCrate()
{
    SimulatedCrate crate(mpodCrateFile());
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    selectMpod(QStringLiteral("192.168.1.50"));

    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);
    QCOMPARE(window.modules().size(), 3);
    QString label;
    QString shown;
    prompts->answerDialog([&](QDialog *dialog) {
        auto *entry = qobject_cast<IpV4InputDialog *>(dialog);
        if (!entry)
            return int(QDialog::Rejected);
        label = entry->labelText();
        shown = entry->address();
        entry->setAddress(QStringLiteral("192.168.1.2"));
        return int(QDialog::Accepted);
    });
    auto *setAddress = child<QAction>(&window, "actionSetCrateAddress");
    setAddress->setEnabled(true);
    setAddress->trigger();
    QCOMPARE(prompts->last().kind, Prompt::Dialog);
    QCOMPARE(prompts->last().title, QStringLiteral("orvo VME Control"));
    QCOMPARE(label, QStringLiteral("<p>Input a new static IP Address for the MPOD Crate:</p>"
                                   "<p>Note: The address 0.0.0.0 switches the MPOD to DHCP mode.</p>"));
    QCOMPARE(shown, QStringLiteral("192.168.1.50"));
    QCOMPARE(journal(crate), QStringList { QStringLiteral("setIpStaticAddress 192 168 1 2") });
    QCOMPARE(WindowTestEnvironment::settings().value(QStringLiteral("IpAddress")).toString(),
             QStringLiteral("192.168.1.2"));
    QVERIFY(!child<ChannelTable>(&window, "table")->isEnabled());

    // Five seconds later the window connects again, at the crate's new address.
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(&window, "connectionLabel")->text(),
                              QStringLiteral("Connected to 192.168.1.2. Bus status: OK"), 15000);
    QCOMPARE(window.modules().size(), 3);
    QVERIFY(window.refreshTimerActive());
}

void SnmpWindowTest::crateAddressCancelled()
{
    SimulatedCrate crate(mpodCrateFile());
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    selectMpod(QStringLiteral("192.168.1.50"));

    auto *prompts = new ScriptedPrompts;
    OrvoControl window(nullptr, prompts);
    prompts->answerCancel();
    auto *setAddress = child<QAction>(&window, "actionSetCrateAddress");
    setAddress->setEnabled(true);
    setAddress->trigger();
    QCOMPARE(prompts->last().kind, Prompt::Dialog);
    QVERIFY(window.refreshTimerActive());
    QCOMPARE(journal(crate), QStringList());
    QCOMPARE(WindowTestEnvironment::settings().value(QStringLiteral("IpAddress")).toString(),
             QStringLiteral("192.168.1.50"));
}

QTEST_MAIN(SnmpWindowTest)

#include "tst_snmpwindow.moc"
