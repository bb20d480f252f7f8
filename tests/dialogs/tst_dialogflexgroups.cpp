/*
 * Drives the flex-group dialog through its widgets, found by object name, and checks the words it
 * emits with setFlexGroup and the ones it shows after updateModuleFlexGroups. init gives every
 * test row a new, shown dialog with 12 channels, and cleanup deletes it. The typed rows set the
 * group number, tick boxes on one tab, set the master channel and timeout, and tick member boxes 0
 * to 3; the emitted type word is then compared in hex. Other tests feed words as the module
 * reports them and read back the current tab, the boxes, memberWord and typeWord. Polling is
 * watched through getFlexGroupData, and the help pane and the selection button are checked by
 * their texts.
 */
#include "dialogflexgroups.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextBrowser>
#include <QtTest>

class TestDialogFlexGroups : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void typeWords_data();
    void typeWords();
    void wordsShownFromTheModule_data();
    void wordsShownFromTheModule();
    void eraseAndOtherGroups();
    void memberBoxesInBlocks_data();
    void memberBoxesInBlocks();
    void actionAlwaysChosen();
    void pollAndReshowOnShow();
    void helpPane();

private:
    // Looks up a child of the dialog by object name. qFatal aborts the whole run when no child
    // matches, so callers use the pointer without a null check.
    template<typename T>
    T *widget(const QString &name) const
    {
        T *child = m_dialog->findChild<T *>(name);
        if (!child)
            qFatal("missing widget %s", qPrintable(name));
        return child;
    }
    QCheckBox *box(const QString &name) const { return widget<QCheckBox>(name); }
    // Member boxes carry a two-digit channel number. For example, member(5) finds chkChannel05 and
    // member(12) finds chkChannel12.
    QCheckBox *member(int n) const { return box(QStringLiteral("chkChannel%1").arg(n, 2, 10, QLatin1Char('0'))); }
    void check(const QStringList &names);

    DialogFlexGroups *m_dialog = nullptr;
};

// Runs before each test function and each data row, so every row starts from a new dialog. show()
// matters because polling and the help pane's visibility both depend on the dialog being shown.
void TestDialogFlexGroups::init()
{
    m_dialog = new DialogFlexGroups;
    m_dialog->setChannelNumber(12);
    m_dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog));
}

void TestDialogFlexGroups::cleanup()
{
    delete m_dialog;
    m_dialog = nullptr;
}

// Clicks each named box once, which toggles it. An empty list leaves the tab's preset choice in
// place.
void TestDialogFlexGroups::check(const QStringList &names)
{
    for (const QString &name : names)
        box(name)->click();
}

// The columns are device class, tab index, boxes to click, master channel, timeout, and the type
// word setFlexGroup must carry. The paired class 20 and class 29 rows show the same choices giving
// different words.
void TestDialogFlexGroups::typeWords_data()
{
    QTest::addColumn<int>("deviceClass");
    QTest::addColumn<int>("tab");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<int>("master");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<quint32>("type");

    const QStringList vsetPermanent = { "chkCopyVset", "chkSetPermanent" };
    QTest::newRow("set, class 20") << 20 << 0 << vsetPermanent << 2 << 0 << quint32(0x0112);
    QTest::newRow("set, class 29") << 29 << 0 << vsetPermanent << 2 << 0 << quint32(0x00020110);
    QTest::newRow("set master 11, clone") << 20 << 0 << QStringList { "chkCopyAll" } << 11 << 0 << quint32(0x00FB);
    QTest::newRow("set SetEMCY, class 29 master 11") << 29 << 0 << QStringList { "chkCopySetEMCY" } << 11 << 0
                                                   << quint32(0x000B00B0);
    QTest::newRow("timeout ramp, class 20") << 20 << 3 << QStringList { "chkRampDown" } << 0 << 500 << quint32(0xD1F4);
    QTest::newRow("timeout ramp, class 29") << 29 << 3 << QStringList { "chkRampDown" } << 0 << 500
                                          << quint32(0x01F4D000);
    QTest::newRow("timeout max, class 29") << 29 << 3 << QStringList { "chkSwitchOffModule" } << 0 << 65535
                                         << quint32(0xFFFFF000);
    // No box is clicked, so the timeout tab keeps No Action, which actionAlwaysChosen shows is
    // checked at start. 4095 is the class 20 maximum.
    QTest::newRow("timeout no action") << 20 << 3 << QStringList() << 0 << 4095 << quint32(0xCFFF);
    QTest::newRow("status trip") << 20 << 1 << QStringList { "chk_StatIsTRIP" } << 0 << 0 << quint32(0x40D0);
    // No box is clicked, so the status tab's preset choice alone yields this word.
    QTest::newRow("status on (preset)") << 29 << 1 << QStringList() << 0 << 0 << quint32(0x4030);
    QTest::newRow("monitor off group, MOD0, inhibit") << 20 << 2
                                                  << QStringList { "chkMonSwitchOffGroup", "chkMonMOD0", "chk_isEINH" }
                                                  << 0 << 0 << quint32(0xA1C0);
    QTest::newRow("monitor ramp on voltage limit") << 20 << 2 << QStringList { "chkMonRampDown", "chk_isVLIM" }
                                               << 0 << 0 << quint32(0x90F0);
}

void TestDialogFlexGroups::typeWords()
{
    QFETCH(int, deviceClass);
    QFETCH(int, tab);
    QFETCH(QStringList, boxes);
    QFETCH(int, master);
    QFETCH(int, timeout);
    QFETCH(quint32, type);

    m_dialog->setDeviceClass(deviceClass);
    // Class 29 rows get 24 channels and class 20 rows get 12. Either way member boxes 0 to 3 are
    // enabled, so the clicks below count.
    m_dialog->setChannelNumber(deviceClass == 29 ? 24 : 12);
    // Only btnSet emits setFlexGroup in this sequence, so the spy must see exactly one emission.
    QSignalSpy sent(m_dialog, &DialogFlexGroups::setFlexGroup);
    widget<QSpinBox>("spbGroupNumber")->setValue(5);
    widget<QTabWidget>("tabWidget")->setCurrentIndex(tab);
    check(boxes);
    widget<QSpinBox>("spbMasterChannel")->setValue(master);
    widget<QSpinBox>("spbTimeout")->setValue(timeout);
    // Ticks channels 0 to 3, which gives the member word 0xF checked below.
    for (int n = 0; n < 4; ++n)
        member(n)->click();

    widget<QPushButton>("btnSet")->click();
    // The arguments are the group number, the member word and the type word, in that order.
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.at(0).at(0).toInt(), 5);
    QCOMPARE(sent.at(0).at(1).value<quint32>(), quint32(0xF));
    // Comparing hex strings makes a failure print both words in hex.
    QCOMPARE(QString::number(sent.at(0).at(2).value<quint32>(), 16), QString::number(type, 16));
}

// Each row gives a type word as the module reports it, the tab it must select and the boxes it
// must tick. Every row is fed with member word 0x00A5.
void TestDialogFlexGroups::wordsShownFromTheModule_data()
{
    QTest::addColumn<int>("deviceClass");
    QTest::addColumn<quint32>("type");
    QTest::addColumn<int>("tab");
    QTest::addColumn<QStringList>("checked");
    QTest::newRow("set 20") << 20 << quint32(0x0112) << 0 << QStringList { "chkCopyVset", "chkSetPermanent" };
    QTest::newRow("set 29") << 29 << quint32(0x001700A0) << 0 << QStringList { "chkCopySetON" };
    QTest::newRow("status") << 20 << quint32(0x40D0) << 1 << QStringList { "chk_StatIsTRIP" };
    QTest::newRow("monitor") << 20 << quint32(0xB1C0) << 2
                             << QStringList { "chkMonSwitchOffModule", "chkMonMOD0", "chk_isEINH" };
    QTest::newRow("timeout 20") << 20 << quint32(0xD1F4) << 3 << QStringList { "chkRampDown" };
    QTest::newRow("timeout 29") << 29 << quint32(0x1388E000) << 3 << QStringList { "chkSwitchOffGroup" };
}

// What the module holds is shown on the tab of its kind, and "Set Group"
// without any change sends it back unchanged.
void TestDialogFlexGroups::wordsShownFromTheModule()
{
    QFETCH(int, deviceClass);
    QFETCH(quint32, type);
    QFETCH(int, tab);
    QFETCH(QStringList, checked);

    m_dialog->setDeviceClass(deviceClass);
    m_dialog->setChannelNumber(24);
    widget<QSpinBox>("spbGroupNumber")->setValue(9);
    // The group 9 matches the spin box, so the words are taken over. 0x00A5 has bits 0, 2, 5 and 7
    // set, which the member checks below follow.
    m_dialog->updateModuleFlexGroups(4711, 9, 0x00A5, type);
    QCOMPARE(widget<QTabWidget>("tabWidget")->currentIndex(), tab);
    for (const QString &name : checked)
        QVERIFY2(box(name)->isChecked(), qPrintable(name));
    QVERIFY(member(0)->isChecked() && member(2)->isChecked() && member(7)->isChecked());
    QVERIFY(!member(1)->isChecked());
    QCOMPARE(m_dialog->memberWord(), quint32(0x00A5));
    QCOMPARE(QString::number(m_dialog->typeWord(), 16), QString::number(type, 16));

    // The next poll with the same words leaves the operator's edits alone.
    member(1)->click();
    m_dialog->updateModuleFlexGroups(4711, 9, 0x00A5, type);
    QVERIFY(member(1)->isChecked());
}

void TestDialogFlexGroups::eraseAndOtherGroups()
{
    QSignalSpy sent(m_dialog, &DialogFlexGroups::setFlexGroup);
    widget<QSpinBox>("spbGroupNumber")->setValue(5);
    // Erase sends the selected group with both words zero.
    widget<QPushButton>("btnErase")->click();
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.at(0), (QList<QVariant> { 5, QVariant::fromValue(quint32(0)), QVariant::fromValue(quint32(0)) }));

    widget<QSpinBox>("spbGroupNumber")->setValue(3);
    // Only this update is for the selected group 3. Groups 7 and 35 are ignored, so the dialog
    // still shows tab 1, 0x3 and 0x40D0.
    m_dialog->updateModuleFlexGroups(1, 3, 0x3, 0x40D0);
    m_dialog->updateModuleFlexGroups(1, 7, 0xFF, 0xD1F4);
    m_dialog->updateModuleFlexGroups(1, 35, 0xFF, 0xD1F4);
    QCOMPARE(widget<QTabWidget>("tabWidget")->currentIndex(), 1);
    QCOMPARE(m_dialog->memberWord(), quint32(0x3));
    QCOMPARE(m_dialog->typeWord(), quint32(0x40D0));
}

// The channel count given to the dialog, and how many member boxes from 0 upward it enables. For
// example, 2 channels enable none and 31 enable only 24.
void TestDialogFlexGroups::memberBoxesInBlocks_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("enabled");
    QTest::newRow("2") << 2 << 0;
    QTest::newRow("4") << 4 << 4;
    QTest::newRow("8") << 8 << 8;
    QTest::newRow("12") << 12 << 12;
    QTest::newRow("16") << 16 << 16;
    QTest::newRow("24") << 24 << 24;
    QTest::newRow("31") << 31 << 24;
    QTest::newRow("32") << 32 << 32;
}

void TestDialogFlexGroups::memberBoxesInBlocks()
{
    QFETCH(int, channels);
    QFETCH(int, enabled);
    m_dialog->setChannelNumber(channels);
    for (int n = 0; n < 32; ++n)
        QCOMPARE(member(n)->isEnabled(), n < enabled);
    // The master channel ranges from 0 to channels-1 and never goes below 0.
    QCOMPARE(widget<QSpinBox>("spbMasterChannel")->maximum(), qMax(0, channels - 1));

    // "Select All" takes the channels the module has, and turns into "Unselect All".
    auto *selection = widget<QPushButton>("btnMemberSelection");
    QCOMPARE(selection->text(), QStringLiteral("Select &All"));
    selection->click();
    // Below 32 channels the expected word is the low enabled bits; 12 channels give 0xFFF. 32 is
    // spelled out because shifting a 32-bit value by 32 is undefined.
    QCOMPARE(m_dialog->memberWord(), enabled == 32 ? 0xFFFFFFFFu : (1u << enabled) - 1);
    QCOMPARE(selection->text(), QStringLiteral("Unselect &All"));
    selection->click();
    QCOMPARE(m_dialog->memberWord(), quint32(0));
    QCOMPARE(selection->text(), QStringLiteral("Select &All"));
}

// The timeout maximum follows the device class: 4095 for class 20 and 65535 for class 29. It
// returns to 4095 when the class goes back to 20.
void TestDialogFlexGroups::actionAlwaysChosen()
{
    QCOMPARE(widget<QSpinBox>("spbTimeout")->maximum(), 4095);
    m_dialog->setDeviceClass(29);
    QCOMPARE(widget<QSpinBox>("spbTimeout")->maximum(), 65535);
    m_dialog->setDeviceClass(20);
    QCOMPARE(widget<QSpinBox>("spbTimeout")->maximum(), 4095);

    // The operator cannot leave a timeout group without an action: a click on
    // the chosen box keeps it chosen instead of sending "switch the module off".
    widget<QTabWidget>("tabWidget")->setCurrentIndex(3);
    QVERIFY(box("chkNoAction")->isChecked());
    box("chkNoAction")->click();
    QVERIFY(box("chkNoAction")->isChecked());
    box("chkSwitchOffGroup")->click();
    QVERIFY(!box("chkNoAction")->isChecked());
    // Only bits 12 to 15 are compared, which leaves the lower bits of the word out.
    QCOMPARE(m_dialog->typeWord() & 0xF000, quint32(0xE000));
}

// The shown group is read at once and every second while the dialog is shown.
// Reopened, the dialog shows the group as the module holds it, even when it
// is what was shown before, so "Set Group" never turns a timeout group it did
// not show into a set group.
void TestDialogFlexGroups::pollAndReshowOnShow()
{
    // init already showed the dialog, so its first read came before this spy existed. The count
    // therefore starts with the read caused by choosing group 4.
    QSignalSpy asked(m_dialog, &DialogFlexGroups::getFlexGroupData);
    widget<QSpinBox>("spbGroupNumber")->setValue(4);
    QCOMPARE(asked.count(), 1);
    QCOMPARE(asked.last().at(0).toInt(), 4);
    m_dialog->updateModuleFlexGroups(1, 4, 0x10, 0xD1F4);
    QCOMPARE(widget<QTabWidget>("tabWidget")->currentIndex(), 3);
    // Waits up to three seconds for the one-second poll to ask for group 4 again.
    QTRY_VERIFY_WITH_TIMEOUT(asked.count() >= 2, 3000);
    QCOMPARE(asked.last().at(0).toInt(), 4);

    m_dialog->hide();
    asked.clear();
    // 1.3 s hidden is longer than one poll period, so a timer left running would have asked at
    // least once.
    QTest::qWait(1300);
    QCOMPARE(asked.count(), 0);

    m_dialog->show();
    // Showing the dialog again asks at once and resets to tab 0 until the module answers.
    QCOMPARE(asked.count(), 1);
    QCOMPARE(widget<QTabWidget>("tabWidget")->currentIndex(), 0);
    m_dialog->updateModuleFlexGroups(1, 4, 0x10, 0xD1F4);
    QCOMPARE(widget<QTabWidget>("tabWidget")->currentIndex(), 3);
    QCOMPARE(m_dialog->typeWord(), quint32(0xD1F4));

    // Another group with the same words as the one before is shown as well.
    member(0)->click();
    // After the switch to group 6, the member word comes back as 0x10. This holds although member
    // 0 was clicked and the words equal the last ones, because the group changed.
    widget<QSpinBox>("spbGroupNumber")->setValue(6);
    m_dialog->updateModuleFlexGroups(1, 6, 0x10, 0xD1F4);
    QCOMPARE(m_dialog->memberWord(), quint32(0x10));
}

void TestDialogFlexGroups::helpPane()
{
    auto *help = widget<QTextBrowser>("txtHelp");
    auto *button = widget<QPushButton>("btnHelp");
    // The help text is already filled in while the pane is still hidden.
    QVERIFY(!help->isVisible());
    QCOMPARE(button->text(), QStringLiteral("&Help >>"));
    QVERIFY(!help->toPlainText().isEmpty());
    button->click();
    QVERIFY(help->isVisible());
    QCOMPARE(button->text(), QStringLiteral("&Help <<"));
    button->click();
    QVERIFY(!help->isVisible());
    QCOMPARE(button->text(), QStringLiteral("&Help >>"));
    QCOMPARE(m_dialog->windowTitle(), QStringLiteral("Variable Groups"));
}

QTEST_MAIN(TestDialogFlexGroups)
#include "tst_dialogflexgroups.moc"
