/*
 * Exercises DialogSpecial by feeding it module words through its update calls, clicking its
 * buttons, and watching the setSpecialControl and setModuleControl signals with QSignalSpy.
 * Message boxes and the file chooser are routed to a ScriptedPrompts object, which records each
 * question and answers with what was queued before it. Several buttons stay disabled until a
 * device class or status word enables them, so each slot first feeds the words it needs.
 */
#include "dialogspecial.h"
#include "scriptedprompts.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// The special-mode dialog without a module: its buttons, labels and the
// question on closing. The update itself is tested with the simulated crate.
class TestDialogSpecial : public QObject
{
    Q_OBJECT

private slots:
    void buttonsSendTheirCommands_data();
    void buttonsSendTheirCommands();
    void setSpecialKeepsTheControlWord();
    void deviceClassChoosesButtons();
    void labelsShowTheWords();
    void nothingWithoutAModule();
    void closingARunningUpdateAsks();
};

namespace {

// Routes all four prompts of the dialog to the scripted object. The lambdas keep only a reference,
// so prompts must stay alive while the dialog can ask. Questions pass NoButton as the default
// button.
void usePrompts(DialogSpecial &dialog, ScriptedPrompts &prompts)
{
    dialog.setPrompts(
            [&prompts](QWidget *parent, const QString &title, const QString &text, QMessageBox::StandardButtons buttons) {
                return prompts.question(parent, title, text, buttons, QMessageBox::NoButton);
            },
            [&prompts](QWidget *parent, const QString &title, const QString &text) {
                prompts.information(parent, title, text);
            },
            [&prompts](QWidget *parent, const QString &title, const QString &text) {
                prompts.warning(parent, title, text);
            },
            [&prompts](QWidget *parent, const QString &caption, const QString &dir, const QString &filter) {
                return prompts.getOpenFileName(parent, caption, dir, filter);
            });
}

// Returns null when no button has that object name.
QPushButton *button(DialogSpecial &dialog, const char *name)
{
    return dialog.findChild<QPushButton *>(QLatin1String(name));
}

} // namespace

void TestDialogSpecial::buttonsSendTheirCommands_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<quint32>("command");
    // Each button must emit its own command number, once.
    QTest::newRow("End Special") << "btnEndSpecial" << 7u;
    QTest::newRow("Sync") << "btnSync" << 11u;
    QTest::newRow("Standby") << "btnStandby" << 1u;
    QTest::newRow("Fpga Update") << "btnFpgaUpdate" << 13u;
    QTest::newRow("Live Insertion") << "btnLiveInsertion" << 12u;
}

void TestDialogSpecial::buttonsSendTheirCommands()
{
    QFETCH(QString, button);
    QFETCH(quint32, command);
    DialogSpecial dialog;
    // Class 29 enables Sync and Standby, which start disabled.
    dialog.updateDeviceClass(29);
    dialog.updateModuleStatus(7, 0x0040);   // live insertion only in special mode
    QSignalSpy commands(&dialog, &DialogSpecial::setSpecialControl);
    QPushButton *pushed = dialog.findChild<QPushButton *>(button);
    QVERIFY(pushed && pushed->isEnabled());
    pushed->click();
    QCOMPARE(commands.size(), 1);
    QCOMPARE(commands.first().first().toUInt(), command);
}

void TestDialogSpecial::setSpecialKeepsTheControlWord()
{
    DialogSpecial dialog;
    QSignalSpy controls(&dialog, &DialogSpecial::setModuleControl);
    // Before the module's control word has been read, nothing is written.
    button(dialog, "btnSetSpecial")->click();
    QVERIFY(controls.isEmpty());
    // The word 0x4000 read for module 4711 comes back as 0x4005: the read bit is kept and 0x0005
    // is added.
    dialog.updateModuleControl(4711, 0x4000);
    button(dialog, "btnSetSpecial")->click();
    QCOMPARE(controls.size(), 1);
    QCOMPARE(controls.first().at(0).toInt(), 4711);
    QCOMPARE(controls.first().at(1).toUInt(), 0x4005u);
    // The control word read from another module is not used for this one.
    dialog.currentModuleChanged();
    button(dialog, "btnSetSpecial")->click();
    QCOMPARE(controls.size(), 1);
}

void TestDialogSpecial::deviceClassChoosesButtons()
{
    DialogSpecial dialog;
    QVERIFY(!button(dialog, "btnSync")->isEnabled());
    QVERIFY(!button(dialog, "btnStandby")->isEnabled());
    QVERIFY(!button(dialog, "btnPostFlash")->isEnabled());
    QVERIFY(!button(dialog, "btnLiveInsertion")->isEnabled());
    dialog.updateDeviceClass(29);
    QVERIFY(button(dialog, "btnSync")->isEnabled());
    QVERIFY(button(dialog, "btnStandby")->isEnabled());
    // Class 20 disables Sync again, while Live Insertion follows only status bit 0x0040, under
    // either class.
    dialog.updateDeviceClass(20);
    QVERIFY(!button(dialog, "btnSync")->isEnabled());
    QVERIFY(!button(dialog, "btnLiveInsertion")->isEnabled());
    dialog.updateModuleStatus(1, 0x0040);
    QVERIFY(button(dialog, "btnLiveInsertion")->isEnabled());
    dialog.updateModuleStatus(1, 0x0000);
    QVERIFY(!button(dialog, "btnLiveInsertion")->isEnabled());
}

void TestDialogSpecial::labelsShowTheWords()
{
    DialogSpecial dialog;
    dialog.updateModuleControl(1, 0x0005);
    dialog.updateModuleStatus(1, 0x0044);
    dialog.updateModuleSpecialControlStatus(1, 3, 0x81);
    // Control and status are shown as four hex digits, the special words as eight.
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("lblModuleControlStatus"))->text(),
             QStringLiteral("ModuleControl = 0x0005, ModuleStatus = 0x0044"));
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("lblSpecialControlStatus"))->text(),
             QStringLiteral("SpecialControl = 0x00000003, SpecialStatus = 0x00000081"));
}

void TestDialogSpecial::nothingWithoutAModule()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("a.hex"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file must exist so that the send button has something to send.
    file.write("S1051000010208\n");
    file.close();

    DialogSpecial dialog;
    ScriptedPrompts prompts;
    usePrompts(dialog, prompts);
    dialog.updateDeviceClass(29);
    dialog.updateModuleControl(1, 0);
    dialog.updateModuleStatus(1, 0x0040);
    // With the module absent every button below must do nothing, despite the words that would
    // otherwise enable them.
    dialog.setModulePresent(false);
    dialog.setHexFilename(path);
    QSignalSpy commands(&dialog, &DialogSpecial::setSpecialControl);
    QSignalSpy controls(&dialog, &DialogSpecial::setModuleControl);
    for (const char *name : { "btnSendHexFile", "btnSetSpecial", "btnEndSpecial", "btnSync", "btnStandby",
                              "btnFpgaUpdate", "btnLiveInsertion" })
        button(dialog, name)->click();
    // A status update after the clicks must not start anything either.
    dialog.updateModuleStatus(1, 0x0040);
    QVERIFY(!dialog.running());
    QVERIFY(commands.isEmpty());
    QVERIFY(controls.isEmpty());
    // Not even a question or a file prompt is shown.
    QVERIFY(prompts.asked().isEmpty());
}

void TestDialogSpecial::closingARunningUpdateAsks()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("a.hex"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("S1051000010208\n");
    file.close();

    DialogSpecial dialog;
    ScriptedPrompts prompts;
    usePrompts(dialog, prompts);
    dialog.show();
    dialog.close();     // idle: no question
    QVERIFY(!dialog.isVisible());
    QVERIFY(prompts.asked().isEmpty());

    dialog.show();
    dialog.setHexFilename(path);
    // Starts the update, after which closing needs confirmation.
    button(dialog, "btnSendHexFile")->click();
    QVERIFY(dialog.running());
    // The answer is queued before the question is asked.
    prompts.answerButton(QMessageBox::No);
    dialog.close();
    // Answering No keeps the window open.
    QVERIFY(dialog.isVisible());
    QCOMPARE(prompts.last().text, QStringLiteral("Update is running! Close anyway? (Update will continue in background)"));
    QCOMPARE(prompts.last().buttons, QMessageBox::Yes | QMessageBox::No);
    prompts.answerButton(QMessageBox::No);
    // Escape goes through the same question, the second one asked.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(dialog.isVisible());
    QCOMPARE(prompts.asked().size(), 2);
    prompts.answerButton(QMessageBox::Yes);
    dialog.close();
    // Answering Yes closes the window, but the update keeps running.
    QVERIFY(!dialog.isVisible());
    QVERIFY(dialog.running());
}

QTEST_MAIN(TestDialogSpecial)

#include "tst_dialogspecial.moc"
