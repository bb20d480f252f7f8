// The factory-settings dialog on its own, clocked by hand: a small stand-in
// module answers its requests as the main window would forward them, and
// each refresh() delivers the module words in the window's order.

#include "dialogfactory.h"

#include <QPushButton>
#include <QtTest>

namespace {

constexpr int Serial = 480112;
constexpr quint32 StopRequest = 0x0004;
constexpr quint32 InStop = 0x0004;

// What the main window would do with the dialog's requests, on a module
// whose data lines may be stuck.
struct StandInModule
{
    quint32 control = 0x4800;       // kill enable and the bit that always reads 1
    quint32 status = 0;
    quint32 eventMask = 0x2410;
    quint32 eventChannelMask = 0x0FFF;
    quint32 stuckLow = 0;           // data lines that carry 0 whatever is written
    bool entersStop = true;
    int resets = 0;
    QList<quint32> eventMaskWrites;
    QList<quint32> channelMaskWrites;

    void connectTo(DialogFactory *dialog)
    {
        // Requests name their module: this one takes only those for its own serial number.
        QObject::connect(dialog, &DialogFactory::setModuleControl, dialog, [this](int serial, quint32 value) {
            if (serial != Serial)
                return;
            control = value;
            if (entersStop && (value & StopRequest))
                status |= InStop;
        });
        QObject::connect(dialog, &DialogFactory::setModuleEventMask, dialog, [this](int serial, quint32 mask) {
            if (serial != Serial)
                return;
            eventMask = mask & ~stuckLow;
            eventMaskWrites.append(mask);
        });
        QObject::connect(dialog, &DialogFactory::setModuleEventChannelMask, dialog, [this](int serial, quint32 mask) {
            if (serial != Serial)
                return;
            eventChannelMask = mask & ~stuckLow;
            channelMaskWrites.append(mask);
        });
    }

    // The window reads every word first and then tells them.
    void refresh(DialogFactory *dialog, int serial = Serial) const
    {
        const StandInModule read = *this;
        dialog->updateModuleStatus(serial, read.status);
        dialog->updateModuleControl(serial, read.control);
        dialog->updateModuleEventMask(serial, read.eventMask);
        dialog->updateModuleEventChannelMask(serial, read.eventChannelMask);
    }
};

QPushButton *button(DialogFactory *dialog, const char *name)
{
    return dialog->findChild<QPushButton *>(QLatin1String(name));
}

QStringList logLines(const DialogFactory &dialog)
{
    return dialog.log().split(QLatin1Char('\n'));
}

int countStarting(const QStringList &lines, const QString &start)
{
    int count = 0;
    for (const QString &line : lines)
        count += line.startsWith(start) ? 1 : 0;
    return count;
}

// Refreshes until the dialog is idle again; the number of refreshes it took.
int runToIdle(DialogFactory &dialog, const StandInModule &module, int limit = 200)
{
    int refreshes = 0;
    while (dialog.state() != DialogFactory::Idle && refreshes < limit) {
        module.refresh(&dialog);
        ++refreshes;
    }
    return refreshes;
}

} // namespace

class TestDialogFactory : public QObject
{
    Q_OBJECT

private slots:
    void buttonsWaitForTheWordsTheyStartFrom();
    void vmeTestWalksEveryDataLine_data();
    void vmeTestWalksEveryDataLine();
    void vmeTestStopsAtAStuckLine();
    void vmeTestEndsWhenTheModuleChanges();
    void resetWaitsForStopAndLogsTheNominals();
    void failedResetSaysSo();
    void waitingResetTakenBack();
};

void TestDialogFactory::buttonsWaitForTheWordsTheyStartFrom()
{
    DialogFactory dialog;
    StandInModule module;
    module.connectTo(&dialog);
    dialog.setChannelNumber(12);
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Factory Settings"));
    QCOMPARE(button(&dialog, "btnVmeTest")->text(), QStringLiteral("&VME Test"));
    QCOMPARE(button(&dialog, "btnFactoryReset")->text(), QStringLiteral("&Factory Reset"));
    // Before the first refresh, a Stop request would be written over a control word never read.
    QVERIFY(!button(&dialog, "btnVmeTest")->isEnabled());
    QVERIFY(!button(&dialog, "btnFactoryReset")->isEnabled());
    button(&dialog, "btnFactoryReset")->click();
    QCOMPARE(dialog.state(), DialogFactory::Idle);
    QCOMPARE(module.control, 0x4800u);

    module.refresh(&dialog);
    QVERIFY(button(&dialog, "btnVmeTest")->isEnabled());
    QVERIFY(button(&dialog, "btnFactoryReset")->isEnabled());
    dialog.setChannelNumber(0);
    QVERIFY(!button(&dialog, "btnVmeTest")->isEnabled());
}

void TestDialogFactory::vmeTestWalksEveryDataLine_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<quint32>("eventMask");
    QTest::addColumn<QString>("lastChannelLine");
    QTest::newRow("8 channels") << 8 << 0x2410u << QStringLiteral("Module EventChannelMask 0x0080 passed");
    QTest::newRow("12 channels") << 12 << 0x2410u << QStringLiteral("Module EventChannelMask 0x0800 passed");
    QTest::newRow("16 channels") << 16 << 0x2410u << QStringLiteral("Module EventChannelMask 0x8000 passed");
    // The 32-bit layout keeps event bits above bit 15: they come back too.
    QTest::newRow("32 channels, bit 16 set") << 32 << 0x12410u
                                             << QStringLiteral("Module EventChannelMask 0x80000000 passed");
}

void TestDialogFactory::vmeTestWalksEveryDataLine()
{
    QFETCH(int, channels);
    QFETCH(quint32, eventMask);
    QFETCH(QString, lastChannelLine);
    DialogFactory dialog;
    StandInModule module;
    module.eventMask = eventMask;
    module.connectTo(&dialog);
    dialog.setChannelNumber(channels);
    dialog.show();
    module.refresh(&dialog);

    button(&dialog, "btnVmeTest")->click();
    QCOMPARE(dialog.state(), DialogFactory::EventMaskWalk);
    QVERIFY(!button(&dialog, "btnFactoryReset")->isEnabled());
    QCOMPARE(runToIdle(dialog, module), 16 + channels);

    const QStringList lines = logLines(dialog);
    QCOMPARE(lines.size(), 1 + 16 + channels + 1);
    QCOMPARE(lines.first(), QStringLiteral("Starting Test..."));
    QCOMPARE(lines.at(1), QStringLiteral("Module EventMask 0x0001 passed"));
    QCOMPARE(lines.at(16), QStringLiteral("Module EventMask 0x8000 passed"));
    QCOMPARE(lines.at(17), QStringLiteral("Module EventChannelMask 0x0001 passed"));
    QCOMPARE(countStarting(lines, QStringLiteral("Module EventMask")), 16);
    QCOMPARE(countStarting(lines, QStringLiteral("Module EventChannelMask")), channels);
    QCOMPARE(lines.at(lines.size() - 2), lastChannelLine);
    QCOMPARE(lines.last(), QStringLiteral("Test finished!"));
    // Both masks hold again what they held before the test.
    QCOMPARE(module.eventMask, eventMask);
    QCOMPARE(module.eventChannelMask, 0x0FFFu);
    QCOMPARE(module.eventMaskWrites.first(), 1u);
    QVERIFY(button(&dialog, "btnVmeTest")->isEnabled());
}

void TestDialogFactory::vmeTestStopsAtAStuckLine()
{
    DialogFactory dialog;
    StandInModule module;
    module.stuckLow = 0x0004;
    module.connectTo(&dialog);
    dialog.setChannelNumber(12);
    dialog.show();
    module.refresh(&dialog);

    button(&dialog, "btnVmeTest")->click();
    const int refreshes = runToIdle(dialog, module);
    QCOMPARE(refreshes, 2 + DialogFactory::MaskPolls);
    QCOMPARE(logLines(dialog), (QStringList{ QStringLiteral("Starting Test..."),
                                             QStringLiteral("Module EventMask 0x0001 passed"),
                                             QStringLiteral("Module EventMask 0x0002 passed"),
                                             QStringLiteral("Module EventMask 0x0004 failed: the module returned 0x0000."),
                                             QStringLiteral("Test failed!") }));
    QCOMPARE(module.eventMaskWrites.last(), 0x2410u);
    QCOMPARE(module.channelMaskWrites.last(), 0x0FFFu);
}

void TestDialogFactory::vmeTestEndsWhenTheModuleChanges()
{
    DialogFactory dialog;
    StandInModule module;
    module.connectTo(&dialog);
    dialog.setChannelNumber(12);
    dialog.show();
    module.refresh(&dialog);
    button(&dialog, "btnVmeTest")->click();
    module.refresh(&dialog);
    const int writes = module.eventMaskWrites.size();

    // The window selects another module: the test ends, and its own module
    // gets its masks back before the dialog lets go of it.
    module.eventMask = 0x0002;
    dialog.currentModuleChanged(480245);
    QCOMPARE(dialog.state(), DialogFactory::Idle);
    QCOMPARE(module.eventMaskWrites.size(), writes + 1);
    QCOMPARE(module.eventMask, 0x2410u);
    QCOMPARE(module.eventChannelMask, 0x0FFFu);
    QVERIFY(logLines(dialog).contains(QStringLiteral("Test stopped: module sn. 480112 is no longer the current "
                                                     "module; its event masks were given back.")));
    // The buttons wait for the new module's words.
    QVERIFY(!button(&dialog, "btnVmeTest")->isEnabled());
    module.refresh(&dialog, 480245);
    QVERIFY(button(&dialog, "btnVmeTest")->isEnabled());

    // A refresh that reads another module than the one under test ends it too.
    button(&dialog, "btnVmeTest")->click();
    module.refresh(&dialog, 480245);
    const int written = module.eventMaskWrites.size();
    module.refresh(&dialog, Serial);
    QCOMPARE(dialog.state(), DialogFactory::Idle);
    // Nothing of that test reached this module.
    QCOMPARE(module.eventMaskWrites.size(), written);
}

void TestDialogFactory::resetWaitsForStopAndLogsTheNominals()
{
    DialogFactory dialog;
    StandInModule module;
    module.entersStop = false;      // a channel is on
    module.connectTo(&dialog);
    QObject::connect(&dialog, &DialogFactory::storeFactorySettings, &dialog, [&] {
        ++module.resets;
        // The main window's reset reports each channel and ends.
        dialog.updateChannelVoltageNominal(Serial, 0, 3000.0f, QStringLiteral("V"));
        dialog.updateChannelCurrentNominal(Serial, 0, 3.0f, QStringLiteral("mA"));
        dialog.updateChannelVoltageNominal(Serial, 1, 0.5f, QStringLiteral("kV"));
        dialog.updateChannelCurrentNominal(Serial, 1, 0.003f, QStringLiteral("A"));
        dialog.factoryResetDone();
    });
    dialog.setChannelNumber(2);
    dialog.show();
    module.refresh(&dialog);

    button(&dialog, "btnFactoryReset")->click();
    QCOMPARE(module.control, 0x4804u);      // the Stop request added to the word as read
    for (int i = 0; i < 5; ++i)
        module.refresh(&dialog);
    QCOMPARE(dialog.state(), DialogFactory::ResetRequested);
    QCOMPARE(dialog.log(), QStringLiteral("Setting Module to Mode STOP..."));
    QCOMPARE(module.resets, 0);

    module.status |= InStop;
    module.refresh(&dialog);
    QCOMPARE(module.resets, 1);
    QCOMPARE(dialog.state(), DialogFactory::ResetDone);
    QCOMPARE(dialog.log(), QStringLiteral("Setting Module to Mode STOP...\n"
                                          "\nModule is now in Mode STOP.\n"
                                          "Resetting Module to Factory settings ...\n"
                                          "Channel 0: Voltage Hardware Nominal 3000 V\n"
                                          "Channel 0: Current Hardware Nominal 3 mA\n"
                                          "Channel 1: Voltage Hardware Nominal 0.5 kV\n"
                                          "Channel 1: Current Hardware Nominal 0.003 A\n"
                                          "\nReset to Factory Settings done!"));
    QVERIFY(runToIdle(dialog, module) <= 2);
    QCOMPARE(module.resets, 1);
    QVERIFY(button(&dialog, "btnFactoryReset")->isEnabled());
}

void TestDialogFactory::failedResetSaysSo()
{
    DialogFactory dialog;
    StandInModule module;
    module.connectTo(&dialog);
    QObject::connect(&dialog, &DialogFactory::storeFactorySettings, &dialog, [&] {
        dialog.factoryResetFailed(QStringLiteral("Error resetting Channel 0 Control word. Giving up."));
        dialog.factoryResetDone();
    });
    dialog.setChannelNumber(12);
    dialog.show();
    module.refresh(&dialog);
    button(&dialog, "btnFactoryReset")->click();
    module.refresh(&dialog);

    const QStringList lines = logLines(dialog);
    QVERIFY(!dialog.log().contains(QStringLiteral("done")));
    QCOMPARE(lines.mid(lines.size() - 2), (QStringList{ QStringLiteral("Error resetting Channel 0 Control word. Giving up."),
                                                        QStringLiteral("Reset to Factory Settings failed!") }));
    QCOMPARE(dialog.state(), DialogFactory::Idle);
}

void TestDialogFactory::waitingResetTakenBack()
{
    DialogFactory dialog;
    StandInModule module;
    module.entersStop = false;
    module.connectTo(&dialog);
    dialog.setChannelNumber(12);
    dialog.show();
    module.refresh(&dialog);
    button(&dialog, "btnFactoryReset")->click();
    module.refresh(&dialog);
    QCOMPARE(module.control, 0x4804u);

    dialog.close();
    QCOMPARE(module.control, 0x4800u);
    QCOMPARE(dialog.state(), DialogFactory::Idle);
    // Reaching Stop later does not start a reset behind the closed window.
    module.status |= InStop;
    module.refresh(&dialog);
    QCOMPARE(module.resets, 0);

    // Shown again, the dialog starts afresh.
    dialog.show();
    QVERIFY(dialog.log().isEmpty());

    // Another module becomes current while the reset waits for Stop: the
    // request is taken back from the module it was set on.
    module.status = 0;
    module.refresh(&dialog);
    button(&dialog, "btnFactoryReset")->click();
    module.refresh(&dialog);
    QCOMPARE(module.control, 0x4804u);
    dialog.currentModuleChanged(480245);
    QCOMPARE(module.control, 0x4800u);
    QCOMPARE(dialog.state(), DialogFactory::Idle);
    QCOMPARE(logLines(dialog).last(), QStringLiteral("Factory reset abandoned: module sn. 480112 is no longer the "
                                                     "current module."));

    // A module that never reports Stop (it restarted and lost the request):
    // the wait ends with a message, and the request is taken back.
    dialog.setStopWaitLimit(100);
    module.refresh(&dialog);
    button(&dialog, "btnFactoryReset")->click();
    QCOMPARE(module.control, 0x4804u);
    QTRY_COMPARE(dialog.state(), DialogFactory::Idle);
    QCOMPARE(module.control, 0x4800u);
    QVERIFY(logLines(dialog).last().startsWith(QStringLiteral("Factory reset abandoned: the module did not reach "
                                                              "mode STOP within")));
    QCOMPARE(module.resets, 0);

    // An operator's own Stop request stays.
    module.control = 0x4804;
    module.refresh(&dialog);
    button(&dialog, "btnFactoryReset")->click();
    dialog.close();
    QCOMPARE(module.control, 0x4804u);
}

QTEST_MAIN(TestDialogFactory)

#include "tst_dialogfactory.moc"
