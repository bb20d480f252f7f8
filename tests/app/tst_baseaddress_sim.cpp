// Programming a new VME base address end to end: the candidates, the EEPROM
// read-back and the restart through special mode, on the simulated crate.

#include "maintenancewindow.h"
#include "treepaths.h"

using namespace MaintenanceWindow;

// Each test slot gets a fresh fixture from init() and loses it in cleanup(), so a crate's
// programmed EEPROM addresses, refusal switches and power state never carry over from one test to
// the next.
class BaseAddressTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void baseAddressCandidates_data();
    void baseAddressCandidates();
    void partlyOverlappingWindowIsNotOffered();
    void pendingAddressIsNotOffered();
    void newAddressUsedAfterPowerCycle();
    void newAddressUsedAfterRestart();
    void refusedAddress();
    void noRestartWhileAChannelIsOn();

private:
    // Valid only between init() and cleanup(); it dereferences the fixture without a check.
    MaintenanceWindowFixture &f() { return *m_fixture; }

    // Lives for the whole run; init() checks it before any fixture is built.
    WindowTestEnvironment m_environment;
    std::unique_ptr<MaintenanceWindowFixture> m_fixture;
};

void BaseAddressTest::init()
{
    QVERIFY(m_environment.isValid());
    // Assigning the new fixture directly would build it with make_unique while the old one still
    // exists, so for a moment two crates would run at once.
    m_fixture.reset();      // its crate first: one simulator at a time
    m_fixture = std::make_unique<MaintenanceWindowFixture>();
    // A crate that failed to start fails the test at once, with the fixture's own error text as
    // the message.
    QVERIFY2(f().crateRunning(), qPrintable(f().crateError()));
}

void BaseAddressTest::cleanup()
{
    // Destroying the fixture stops its crate before the next init() starts another one.
    m_fixture.reset();
}

// ---------------------------------------------------------------------------
// Base address

void BaseAddressTest::baseAddressCandidates_data()
{
    // Each row gives the module's place in the window's list, how many addresses the chooser must
    // offer, and addresses that must not be among them.
    QTest::addColumn<int>("moduleIndex");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("absent");

    // The 24-channel module at 0xC000 spans 0xC000 to 0xC7FF.
    QTest::newRow("0x4000") << 0 << 61
            << QStringList{ QStringLiteral("0x8000"), QStringLiteral("0xC000"), QStringLiteral("0xC400") };
    // Row 2 is the 24-channel module. Its candidates step by 0x800, so 0x0400, which is not a
    // multiple of 0x800, is absent. 0x4000 and 0x8000 are absent as well.
    QTest::newRow("0xC000, steps of 0x800") << 2 << 30
            << QStringList{ QStringLiteral("0x4000"), QStringLiteral("0x8000"), QStringLiteral("0x0400") };
}

// Opens the chooser and cancels it. It then checks the chooser's kind, title and text, its list
// and preselection. It also checks that nothing further was asked and that the refresh timer runs
// again after the cancel.
void BaseAddressTest::baseAddressCandidates()
{
    QFETCH(int, moduleIndex);
    QFETCH(int, count);
    QFETCH(QStringList, absent);
    QVERIFY(f().openWindow(moduleIndex));
    // The module's own address in the chooser's format, for example 0x4000 gives "0x4000". The
    // chooser must preselect exactly this string.
    const QString own = QString::asprintf("0x%04X", lockedCurrentModule(f().window())->baseAddress());

    // The answer is queued before the trigger, because the prompt is asked while trigger() runs.
    f().prompts()->answerCancel();
    f().action("actionProgramNewBaseAddress")->trigger();
    const Prompt chooser = f().prompts()->asked().value(0);
    QCOMPARE(chooser.kind, Prompt::Item);
    QCOMPARE(chooser.title, Title);
    QCOMPARE(chooser.text, QStringLiteral("Please choose a new VME Base Address for the module with serial number %1.\n\n"
                                          "This new address is programmed in the EEPROM of the module and used after a reset.\n\n"
                                          "Please make sure that the address jumper is not set!")
             .arg(lockedCurrentModule(f().window())->serialNumber()));
    QVERIFY(!chooser.editable);
    QCOMPARE(chooser.items.size(), count);
    // value() yields an empty string for an out-of-range index, so a wrong current index fails the
    // compare instead of crashing.
    QCOMPARE(chooser.items.value(chooser.current), own);
    QCOMPARE(chooser.items.first(), QStringLiteral("0x0000"));
    for (const QString &address : absent)
        QVERIFY2(!chooser.items.contains(address), qPrintable(address));
    // Exactly one prompt: a cancelled chooser leads to no further question.
    QCOMPARE(f().prompts()->asked().size(), 1);
    // After a cancel, the window must have restarted its periodic refresh.
    QVERIFY(f().window()->refreshTimerActive());
}

// The chooser's addresses for the current module (the chooser is cancelled).
static QStringList offered(MaintenanceWindowFixture &fixture)
{
    // Clearing first makes asked().value(0) this chooser and not a prompt from earlier in the
    // test.
    fixture.prompts()->clear();
    fixture.prompts()->answerCancel();
    fixture.action("actionProgramNewBaseAddress")->trigger();
    // Gives an empty list when no prompt was asked, since value(0) then returns a default Prompt.
    return fixture.prompts()->asked().value(0).items;
}

// A 0x800 window must not reach into a 0x400 module's window at 0x4400:
// 0x4000 would span 0x4000 to 0x47FF.
void BaseAddressTest::partlyOverlappingWindowIsNotOffered()
{
    // A second crate description, with a 0x400 module at 0x4400 next to the 0x800 module under
    // test.
    QFile crateFile(TreePaths::sourceFile(QStringLiteral("sim/crates/overlap.json")));
    QVERIFY(crateFile.open(QIODevice::ReadOnly));
    m_fixture.reset();      // its crate first: one simulator at a time
    // Builds the fixture from the crate file's bytes instead of the default crate.
    m_fixture = std::make_unique<MaintenanceWindowFixture>(crateFile.readAll());
    QVERIFY2(f().crateRunning(), qPrintable(f().crateError()));
    QVERIFY(f().openWindow(1));
    QCOMPARE(lockedCurrentModule(f().window())->baseAddress(), quint16(0xC000));
    const QStringList items = offered(f());
    QVERIFY(!items.contains(QStringLiteral("0x4000")));
    // 0x3800 (window ending at 0x3FFF) and 0x4800 both stay clear of the 0x4400 module, so they
    // stay offered. 0xC000 is the module's own address.
    QVERIFY(items.contains(QStringLiteral("0x3800")));
    QVERIFY(items.contains(QStringLiteral("0x4800")));
    QVERIFY(items.contains(QStringLiteral("0xC000")));
    QCOMPARE(items.size(), 31);
}

// An address stored in another module's EEPROM for its next restart is
// taken as much as the one it answers at now.
void BaseAddressTest::pendingAddressIsNotOffered()
{
    QVERIFY(f().openWindow(0));
    // Programs 0x8400 into module 0 and answers No to the restart question. The module keeps
    // answering at 0x4000, with 0x8400 pending for its next restart.
    f().prompts()->answerValue(QStringLiteral("0x8400"));
    f().prompts()->answerButton(QMessageBox::No);
    f().action("actionProgramNewBaseAddress")->trigger();
    QCOMPARE(lockedCurrentModule(f().window())->baseAddress(), quint16(0x4000));

    // Switches to module 1. Its chooser must treat module 0's present 0x4000 and its pending
    // 0x8400 as taken, while 0x8800 stays free.
    QVERIFY(showModule(f().window(), 1));
    const QStringList items = offered(f());
    // Without this check an empty list would pass every negative check below.
    QVERIFY(!items.isEmpty());
    QVERIFY(!items.contains(QStringLiteral("0x8400")));
    QVERIFY(!items.contains(QStringLiteral("0x4000")));
    QVERIFY(items.contains(QStringLiteral("0x8800")));
}

void BaseAddressTest::newAddressUsedAfterPowerCycle()
{
    QVERIFY(f().openWindow(0));
    f().prompts()->answerValue(QStringLiteral("0x8400"));
    f().prompts()->answerButton(QMessageBox::No);
    f().action("actionProgramNewBaseAddress")->trigger();

    // First the read-back question that was answered No, then the notice that the old address
    // stays in use until a hardware reset.
    QCOMPARE(f().messages(), (QStringList{
        QStringLiteral("Module returned new address = 0x8400, which seems to be ok.\n\n"
                       "Do you want to reset the module to use this new address?"),
        QStringLiteral("The Module still uses the old address 0x4000.\n\n"
                       "You can communicate with it till the next hardware reset.\n\n"
                       "Please note the new address 0x8400 and use this addressfor communication after the reset.") }));
    const LockedModule module(f().window(), f().window()->currentModule());
    QCOMPARE(module->baseAddress(), quint16(0x4000));
    QVERIFY(module->connected());
    // Each entry gives address, class, serial number and state. After a No, the simulated module
    // is still at its old address.
    QVERIFY(f().simulatorList().contains(QStringLiteral("0x4000 class 20 serial 480112 answering")));

    // A crate power cycle is the hardware reset that puts the EEPROM address into effect.
    QVERIFY(f().crate()->control({ QStringLiteral("power"), QStringLiteral("off") }));
    QVERIFY(f().crate()->control({ QStringLiteral("power"), QStringLiteral("on") }));
    QVERIFY(f().simulatorList().contains(QStringLiteral("0x8400 class 20 serial 480112 answering")));
    // The window's module object still addresses 0x4000, so it loses its connection once the
    // module has moved.
    QVERIFY(!module->connected());
}

void BaseAddressTest::newAddressUsedAfterRestart()
{
    QVERIFY(f().openWindow(0));
    f().prompts()->answerValue(QStringLiteral("0x8400"));
    // Yes makes the window restart the module itself instead of waiting for a power cycle.
    f().prompts()->answerButton(QMessageBox::Yes);
    f().action("actionProgramNewBaseAddress")->trigger();

    // The notice about the old address is not shown after a successful restart.
    QCOMPARE(f().messages().size(), 1);     // the question only
    QVERIFY(f().simulatorList().contains(QStringLiteral("0x8400 class 20 serial 480112 answering")));
    // Found again by the scan, in address order, and still the current module.
    QCOMPARE(f().window()->modules().size(), 3);
    // The rescan orders modules by address, so the moved module lands at index 1.
    QCOMPARE(lockedModuleAt(f().window(), 1)->baseAddress(), quint16(0x8400));
    // The current module follows the moved module to its new place in the list.
    QCOMPARE(f().window()->currentModule(), f().window()->modules().at(1));
    QCOMPARE(lockedCurrentModule(f().window())->serialNumber(), 480112);
    auto *list = f().window()->findChild<QListWidget *>(QStringLiteral("lstModules"));
    QCOMPARE(list->currentRow(), 1);
    QVERIFY(list->item(1)->text().startsWith(QStringLiteral("VME BA 0x8400")));
    QVERIFY(f().window()->refreshTimerActive());
    // The action is usable again once the restart has finished.
    QVERIFY(f().action("actionProgramNewBaseAddress")->isEnabled());
}

void BaseAddressTest::refusedAddress()
{
    QVERIFY(f().openWindow(0));
    // The simulated module at 0x4000 is made to refuse a new address. The read-back then fails,
    // and the window gives up without asking about a restart. That is why no button answer is
    // queued.
    QVERIFY(f().crate()->control({ QStringLiteral("refuse-address"), QStringLiteral("0x4000"), QStringLiteral("on") }));
    f().prompts()->answerValue(QStringLiteral("0x8400"));
    f().action("actionProgramNewBaseAddress")->trigger();
    QCOMPARE(f().messages(), QStringList{ QStringLiteral("It seems the module did not accept our new address 0x8400.\n\n"
                                                     "The module returned 0xffff instead. Giving up.") });
    QCOMPARE(lockedCurrentModule(f().window())->baseAddress(), quint16(0x4000));
    QVERIFY(f().window()->refreshTimerActive());
    // The power cycle proves nothing was left pending: the module still answers at 0x4000
    // afterwards.
    QVERIFY(f().crate()->control({ QStringLiteral("power"), QStringLiteral("off") }));
    QVERIFY(f().crate()->control({ QStringLiteral("power"), QStringLiteral("on") }));
    QVERIFY(lockedCurrentModule(f().window())->connected());
}

void BaseAddressTest::noRestartWhileAChannelIsOn()
{
    QVERIFY(f().openWindow(0));
    // `other.module` acts on the same simulated module at 0x4000 outside the window. Below, it
    // switches channel 0 on at 100 with kill enabled, so the restart must be refused.
    SecondMaster other(0x4000);
    other.module.setChannelVoltageSet(0, 100);
    other.module.setChannelOn(0);
    other.module.setKillEnable(true);
    // The low 16 bits of the module control word before the action. After the refused special mode
    // they must be unchanged.
    const quint32 control = other.module.control() & 0xFFFF;

    f().prompts()->answerValue(QStringLiteral("0x8400"));
    f().prompts()->answerButton(QMessageBox::Yes);
    f().action("actionProgramNewBaseAddress")->trigger();
    const QStringList texts = f().messages();
    // The read-back question and the warning that the reset is not possible.
    QCOMPARE(texts.size(), 2);
    QCOMPARE(f().prompts()->last().kind, Prompt::Warning);
    QCOMPARE(texts.last(), QStringLiteral("Can not set Module to special mode - reset is not possible!\n\n"
                                          "Please try a hardware reset by powering the crate off/on!\n\n"
                                          "Until then the module answers at its old address 0x4000, where the program "
                                          "keeps reaching it; after the reset it answers at 0x8400."));
    const LockedModule module(f().window(), f().window()->currentModule());
    QCOMPARE(module->baseAddress(), quint16(0x4000));
    QVERIFY(module->connected());
    // Neither request bit may be left set when the restart is abandoned.
    QCOMPARE(other.module.control() & 0xFFFF & (StopRequest | SpecialRequest), 0u);
    QCOMPARE(other.module.control() & 0xFFFF, control);
    // Channel 0 keeps its 0x0008 channel-control bit, so the abandoned restart did not switch it
    // off.
    QCOMPARE(other.module.channelControl(0) & 0x0008, 0x0008u);
    QVERIFY(f().window()->refreshTimerActive());
}

// QTEST_MAIN creates the application and runs every private slot. The moc include is needed
// because the Q_OBJECT class lives in this .cpp.
QTEST_MAIN(BaseAddressTest)

#include "tst_baseaddress_sim.moc"
