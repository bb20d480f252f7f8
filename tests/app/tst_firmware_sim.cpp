#include "basemodule.h"
#include "channeltable.h"
#include "dialogspecial.h"
#include "orvocontrol.h"
#include "scriptedprompts.h"
#include "showmodule.h"
#include "simulatorfixture.h"
#include "srecords.h"
#include "windowtestenvironment.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QtTest>

#include <memory>

// The firmware update as an operator runs it: the main window on a private
// simulated crate, the special-mode dialog opened from the menu after the
// password, the file chosen through the (scripted) file prompt. The module
// refresh, which clocks the update, is called as fast as the simulator
// answers instead of every 2.2 s, and a second of the update's waits is
// 20 ms; the simulator's post flash takes 0.2 s.
class FirmwareSimulatorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void writeRunStoresTheFile_data();
    void writeRunStoresTheFile();
    void compareOnly();
    void checksumErrors_data();
    void checksumErrors();
    void missingFile();
    void closingMidRunLetsItFinish();
    void windowStaysOpenWhileTheUpdateRuns();
    void powerCycleDuringPostFlashIsReported();
    void nextModuleMidRunEndsIt();
    void noServiceProcedureMidRun();

private:
    bool openWindow(int moduleIndex);
    DialogSpecial *openDialog();
    void selectFile(DialogSpecial *dialog, const QString &path);
    // The module at 0xC000 shown, the file chosen, Write clicked: the dialog
    // once the update writes records (null if it does not get there).
    DialogSpecial *startWriting();
    void click(DialogSpecial *dialog, const char *button);
    // Module refreshes until the condition holds or the time is up.
    bool pump(const std::function<bool()> &condition, int milliseconds = 60000);
    bool runFinished(DialogSpecial *dialog);
    QString dump(quint32 base);
    QMap<quint32, quint8> flash(quint32 base);
    QStringList warnings() const;
    QStringList informations() const;

    WindowTestEnvironment m_environment;
    std::unique_ptr<SimulatedCrate> m_crate;
    OrvoControl *m_window = nullptr;
    ScriptedPrompts *m_prompts = nullptr;
    QStringList m_addressTexts;
    QString m_file;
    QList<QByteArray> m_records;
};

namespace {

// ms for one second of the update's waits: its 30 s answer time-out is 1.5 s here,
// which a loaded machine's module refreshes (read on the refresh thread) still meet.
constexpr int TickInterval = 50;

QString hex(quint32 value)
{
    return QStringLiteral("0x%1").arg(value, 4, 16, QLatin1Char('0'));
}

} // namespace

void FirmwareSimulatorTest::initTestCase()
{
    QVERIFY(m_environment.isValid());
}

void FirmwareSimulatorTest::init()
{
    m_crate = std::make_unique<SimulatedCrate>();
    QVERIFY2(m_crate->isRunning(), qPrintable(m_crate->errorString()));
    for (const char *base : { "0x4000", "0x8000", "0xC000" })
        QVERIFY(m_crate->control({ QStringLiteral("flash-time"), QLatin1String(base), QStringLiteral("0.2") }));
    m_addressTexts.clear();
    m_records = { SRecords::data(0x1000, QByteArray::fromHex("00112233445566778899AABBCCDDEEFF")),
                  SRecords::data(0x1010, QByteArray::fromHex("DEADBEEF")),
                  SRecords::data(0x0E8000, QByteArray::fromHex("0102030405")) };
    m_file = m_environment.path() + QStringLiteral("/firmware.hex");
    const QList<QByteArray> lines = QList<QByteArray>{ "S00600004844521B" } + m_records
            + QList<QByteArray>{ "S9030000FC" };
    QVERIFY(SRecords::write(m_file, lines));
}

void FirmwareSimulatorTest::cleanup()
{
    delete m_window;
    m_window = nullptr;
    m_prompts = nullptr;
    m_crate.reset();
}

bool FirmwareSimulatorTest::openWindow(int moduleIndex)
{
    m_prompts = new ScriptedPrompts;
    m_window = new OrvoControl(nullptr, m_prompts);
    return showModule(m_window, moduleIndex, 15000);
}

DialogSpecial *FirmwareSimulatorTest::openDialog()
{
    QAction *special = m_window->findChild<QAction *>(QStringLiteral("actionSpecialMode"));
    if (special->isEnabled())
        return nullptr;     // the menu entry is for service staff only
    m_prompts->answerValue(QStringLiteral("lum4quart"));
    m_window->findChild<QAction *>(QStringLiteral("actionPassword"))->trigger();
    if (!special->isEnabled())
        return nullptr;
    special->trigger();
    auto *dialog = m_window->findChild<DialogSpecial *>();
    if (!dialog || !dialog->isVisible() || dialog->windowTitle() != QLatin1String("Special Mode"))
        return nullptr;
    dialog->setTickInterval(TickInterval);
    connect(dialog->findChild<QLineEdit *>(QStringLiteral("txtAddress")), &QLineEdit::textChanged, this,
            [this](const QString &text) { m_addressTexts.append(text); });
    return dialog;
}

void FirmwareSimulatorTest::selectFile(DialogSpecial *dialog, const QString &path)
{
    m_prompts->answerValue(path);
    click(dialog, "btnSelectFile");
    const Prompt asked = m_prompts->last();
    QCOMPARE(int(asked.kind), int(Prompt::OpenFile));
    QCOMPARE(asked.title, QStringLiteral("Open HEX file"));
    QCOMPARE(asked.filter, QStringLiteral("Motorola HEX files (*.hex)"));
    QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("txtFileName"))->text(), path);
}

DialogSpecial *FirmwareSimulatorTest::startWriting()
{
    if (!openWindow(2))
        return nullptr;
    DialogSpecial *dialog = openDialog();
    if (!dialog)
        return nullptr;
    m_prompts->answerValue(m_file);
    click(dialog, "btnSelectFile");
    if (dialog->findChild<QLineEdit *>(QStringLiteral("txtFileName"))->text() != m_file)
        return nullptr;
    click(dialog, "btnSendHexFile");
    if (!pump([&] { return dialog->state() == FirmwareUpdate::State::Writing; }))
        return nullptr;
    return dialog;
}

void FirmwareSimulatorTest::click(DialogSpecial *dialog, const char *button)
{
    dialog->findChild<QPushButton *>(QLatin1String(button))->click();
}

bool FirmwareSimulatorTest::pump(const std::function<bool()> &condition, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // While the update's preparation holds the polling, no refresh comes.
        if (m_window->refreshTimerActive())
            m_window->refreshModule();
        QTest::qWait(15);
    }
    return true;
}

bool FirmwareSimulatorTest::runFinished(DialogSpecial *dialog)
{
    return !dialog->running();
}

QString FirmwareSimulatorTest::dump(quint32 base)
{
    QString output;
    m_crate->control({ QStringLiteral("dump"), hex(base) }, &output);
    return output;
}

QMap<quint32, quint8> FirmwareSimulatorTest::flash(quint32 base)
{
    QString output;
    if (!m_crate->control({ QStringLiteral("flash-show"), hex(base) }, &output))
        return {};
    return SRecords::shownFlash(output);
}

QStringList FirmwareSimulatorTest::warnings() const
{
    QStringList texts;
    for (const Prompt &prompt : m_prompts->asked())
        if (prompt.kind == Prompt::Warning)
            texts.append(prompt.text);
    return texts;
}

QStringList FirmwareSimulatorTest::informations() const
{
    QStringList texts;
    for (const Prompt &prompt : m_prompts->asked())
        if (prompt.kind == Prompt::Information)
            texts.append(prompt.text);
    return texts;
}

void FirmwareSimulatorTest::writeRunStoresTheFile_data()
{
    QTest::addColumn<int>("moduleIndex");
    QTest::addColumn<quint32>("base");
    QTest::addColumn<QStringList>("burning");
    // The 16-bit modules see addresses from 0E0000 on in 16-kilobyte pages
    // at 8000; records of other types show characters 7 to 10 of the line.
    QTest::newRow("16-bit layout") << 0 << quint32(0x4000)
                                   << QStringList{ "Burning: 00:0048", "Burning: 00:0000", "Burning: 00:10DE",
                                                   "Burning: 3A:8000", "Burning: 00:00FC" };
    QTest::newRow("32-bit layout") << 2 << quint32(0xC000)
                                   << QStringList{ "Burning: 00:0048", "Burning: 10:0000", "Burning: 10:10DE",
                                                   "Burning: 0E:8000", "Burning: 00:00FC" };
}

void FirmwareSimulatorTest::writeRunStoresTheFile()
{
    QFETCH(int, moduleIndex);
    QFETCH(quint32, base);
    QFETCH(QStringList, burning);
    QVERIFY(openWindow(moduleIndex));
    DialogSpecial *dialog = openDialog();
    QVERIFY(dialog);
    selectFile(dialog, m_file);
    QVERIFY(dialog->findChild<QRadioButton *>(QStringLiteral("chkS19ModeWrite"))->isChecked());
    click(dialog, "btnSendHexFile");
    QVERIFY(dialog->running());
    QVERIFY(!dialog->findChild<QPushButton *>(QStringLiteral("btnSelectFile"))->isEnabled());

    QVERIFY(pump([&] { return runFinished(dialog); }));
    QCOMPARE(dialog->state(), FirmwareUpdate::State::Idle);
    QCOMPARE(warnings(), QStringList());
    // Done only once the module confirmed post flash and answers outside special mode.
    QCOMPARE(informations().size(), 1);
    QVERIFY(informations().first().startsWith(QLatin1String("Firmware update done")));
    // The echo of "end special" takes the module out of special mode and Stop.
    QVERIFY2(pump([&] { return dump(base).contains(QLatin1String("in Stop: no, special mode: no")); }),
             qPrintable(dump(base)));

    QStringList expected = QStringList{ QStringLiteral("Waiting...") } + burning;
    for (QString text : std::as_const(burning))
        expected.append(text.replace(QLatin1String("Burning"), QLatin1String("Comparing")));
    expected.append(QStringLiteral("PostFlash"));
    QCOMPARE(m_addressTexts, expected);
    QVERIFY(dialog->findChild<QPushButton *>(QStringLiteral("btnSendHexFile"))->isEnabled());
    QVERIFY(dialog->findChild<QPushButton *>(QStringLiteral("btnSelectFile"))->isEnabled());
    auto *progress = dialog->findChild<QProgressBar *>(QStringLiteral("progressBar"));
    QCOMPARE(progress->value(), progress->maximum());

    // The flash holds the file's bytes, and keeps them over a power cycle.
    QCOMPARE(flash(base), SRecords::bytes(m_records));
    QVERIFY(m_crate->control({ QStringLiteral("power"), QStringLiteral("off") }));
    QVERIFY(m_crate->control({ QStringLiteral("power"), QStringLiteral("on") }));
    QCOMPARE(flash(base), SRecords::bytes(m_records));
}

void FirmwareSimulatorTest::compareOnly()
{
    QVERIFY(openWindow(1));
    QVERIFY(m_crate->control({ QStringLiteral("flash-load"), QStringLiteral("0x8000"), m_file }));
    DialogSpecial *dialog = openDialog();
    QVERIFY(dialog);
    selectFile(dialog, m_file);
    dialog->findChild<QRadioButton *>(QStringLiteral("chkS19ModeCompare"))->click();
    click(dialog, "btnSendHexFile");
    QVERIFY(pump([&] { return runFinished(dialog); }));
    QCOMPARE(dialog->state(), FirmwareUpdate::State::Idle);
    QCOMPARE(informations(), QStringList{ "HEX file compare complete!" });
    QVERIFY(!m_addressTexts.contains(QStringLiteral("PostFlash")));
    QVERIFY(!m_addressTexts.filter(QStringLiteral("Burning")).size());

    // Against another image: the first difference ends the run.
    QList<QByteArray> other = m_records;
    other[1] = SRecords::data(0x1010, QByteArray::fromHex("DEADBEEE"));
    const QString otherFile = m_environment.path() + QStringLiteral("/other.hex");
    QVERIFY(SRecords::write(otherFile, other));
    selectFile(dialog, otherFile);
    click(dialog, "btnSendHexFile");
    QVERIFY(pump([&] { return runFinished(dialog); }));
    QCOMPARE(dialog->state(), FirmwareUpdate::State::Failed);
    QCOMPARE(warnings(), QStringList{ "Compare Error: Programs in Controller and HEX fileare not identical!\n\n"
                                      "Special mode was ended." });
    QVERIFY(dialog->findChild<QPushButton *>(QStringLiteral("btnSendHexFile"))->isEnabled());
    // A compare never changes the flash.
    QCOMPARE(flash(0x8000), SRecords::bytes(m_records));
}

void FirmwareSimulatorTest::checksumErrors_data()
{
    QTest::addColumn<int>("errors");
    QTest::addColumn<QString>("info");
    QTest::addColumn<QStringList>("warnings");
    QTest::newRow("one, sent again") << 1 << "1 HEX Lines sent again." << QStringList();
    QTest::newRow("three in a row") << 3 << "3 HEX Lines sent again."
                                    << QStringList{ "3 Checksum Errors while transmitting HEX File. Giving Up!\n\n"
                                                    "Special mode was ended." };
}

void FirmwareSimulatorTest::checksumErrors()
{
    QFETCH(int, errors);
    QFETCH(QString, info);
    QFETCH(QStringList, warnings);
    QVERIFY(openWindow(2));
    DialogSpecial *dialog = openDialog();
    QVERIFY(dialog);
    selectFile(dialog, m_file);
    QVERIFY(m_crate->control({ QStringLiteral("flash-checksum"), QStringLiteral("0xC000"), QString::number(errors) }));
    click(dialog, "btnSendHexFile");
    QVERIFY(pump([&] { return runFinished(dialog); }));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("txtInfo"))->text(), info);
    QCOMPARE(this->warnings(), warnings);
    if (warnings.isEmpty()) {
        QCOMPARE(dialog->state(), FirmwareUpdate::State::Idle);
        QCOMPARE(flash(0xC000), SRecords::bytes(m_records));
    } else {
        QCOMPARE(dialog->state(), FirmwareUpdate::State::Failed);
        QVERIFY(flash(0xC000).isEmpty());
    }
}

void FirmwareSimulatorTest::missingFile()
{
    QVERIFY(openWindow(0));
    DialogSpecial *dialog = openDialog();
    QVERIFY(dialog);
    click(dialog, "btnSendHexFile");    // disabled: nothing happens without a file
    QCOMPARE(m_prompts->asked().size(), 1);     // the password
    const QString missing = m_environment.path() + QStringLiteral("/missing.hex");
    selectFile(dialog, missing);
    click(dialog, "btnSendHexFile");
    QCOMPARE(warnings(), QStringList{ QStringLiteral("Can not open HEX file %1!").arg(missing) });
    QCOMPARE(m_prompts->last().title, QStringLiteral("orvo VME Control"));
    QCOMPARE(dialog->state(), FirmwareUpdate::State::Idle);
    QVERIFY(dump(0x4000).contains(QLatin1String("special command 0x0000")));
}

void FirmwareSimulatorTest::closingMidRunLetsItFinish()
{
    DialogSpecial *dialog = startWriting();
    QVERIFY(dialog);

    m_prompts->answerButton(QMessageBox::No);
    dialog->close();
    QCOMPARE(m_prompts->last().text, QStringLiteral("Update is running! Close anyway? (Update will continue in background)"));
    QVERIFY(dialog->isVisible());
    m_prompts->answerButton(QMessageBox::Yes);
    dialog->close();
    QVERIFY(!dialog->isVisible());

    QVERIFY(pump([&] { return runFinished(dialog); }));
    QCOMPARE(dialog->state(), FirmwareUpdate::State::Idle);
    QCOMPARE(flash(0xC000), SRecords::bytes(m_records));
    // Opened again, it shows how the update ended.
    m_window->findChild<QAction *>(QStringLiteral("actionSpecialMode"))->trigger();
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("txtAddress"))->text(), QStringLiteral("PostFlash"));
}

// Closed mid-run, the program would leave the module in special mode in
// the middle of its flash: the window stays until the update has ended.
void FirmwareSimulatorTest::windowStaysOpenWhileTheUpdateRuns()
{
    DialogSpecial *dialog = startWriting();
    QVERIFY(dialog);
    QVERIFY(!m_window->close());
    QCOMPARE(m_prompts->last().kind, Prompt::Information);
    QVERIFY(m_prompts->last().text.startsWith(QLatin1String("A firmware update is running.")));
    QVERIFY(pump([&] { return runFinished(dialog); }));
    QCOMPARE(dialog->state(), FirmwareUpdate::State::Idle);
    QCOMPARE(flash(0xC000), SRecords::bytes(m_records));
}

// The crate loses power while the new image burns: the module comes back
// without confirming, and the update is reported as not confirmed, not done.
void FirmwareSimulatorTest::powerCycleDuringPostFlashIsReported()
{
    QVERIFY(m_crate->control({ QStringLiteral("flash-time"), QStringLiteral("0xC000"), QStringLiteral("30") }));
    DialogSpecial *dialog = startWriting();
    QVERIFY(dialog);
    QVERIFY(pump([&] { return dialog->state() == FirmwareUpdate::State::PostFlash; }));
    QVERIFY(m_crate->control({ QStringLiteral("power"), QStringLiteral("off") }));
    QVERIFY(m_crate->control({ QStringLiteral("power"), QStringLiteral("on") }));
    QVERIFY(pump([&] { return runFinished(dialog); }));
    QCOMPARE(dialog->state(), FirmwareUpdate::State::Failed);
    QCOMPARE(informations(), QStringList());
    QCOMPARE(warnings().size(), 1);
    QVERIFY2(warnings().first().contains(QLatin1String("The update is not confirmed")), qPrintable(warnings().first()));
    QVERIFY(flash(0xC000).isEmpty());
    QVERIFY(dialog->findChild<QPushButton *>(QStringLiteral("btnSendHexFile"))->isEnabled());
}

void FirmwareSimulatorTest::nextModuleMidRunEndsIt()
{
    DialogSpecial *dialog = startWriting();
    QVERIFY(dialog);

    m_window->findChild<QAction *>(QStringLiteral("actionNextModule"))->trigger();     // PgDown
    QCOMPARE(m_window->currentModule(), m_window->modules().at(0));
    QCOMPARE(dialog->state(), FirmwareUpdate::State::Failed);
    QCOMPARE(warnings().size(), 1);
    QVERIFY(warnings().first().contains(QLatin1String("current module changed")));
    QVERIFY(m_window->refreshTimerActive());
    // Refreshes of the other module leave it as it was: never in special mode, no command, no record.
    QVERIFY(!pump([&] { return dialog->running(); }, 3000));
    const QString after = dump(0x4000);
    QVERIFY(after.contains(QLatin1String("special mode: no")));
    QVERIFY(after.contains(QLatin1String("special command 0x0000 status 0x00")));
    QVERIFY(after.contains(QLatin1String("pass none")));
    QVERIFY(flash(0x4000).isEmpty());
    // The update's own module was taken out of special mode and Stop, its flash untouched.
    QVERIFY2(pump([&] { return dump(0xC000).contains(QLatin1String("in Stop: no, special mode: no")); }),
             qPrintable(dump(0xC000)));
    QVERIFY(flash(0xC000).isEmpty());
}

// A factory reset or a new base address would write into the module the
// update is flashing: both refuse while it runs, and the update goes on.
void FirmwareSimulatorTest::noServiceProcedureMidRun()
{
    DialogSpecial *dialog = startWriting();
    QVERIFY(dialog);

    QStringList failures;
    connect(m_window, &OrvoControl::factoryResetFailed, this, [&](const QString &reason) { failures << reason; });
    const int asked = m_prompts->asked().size();
    QVERIFY(QMetaObject::invokeMethod(m_window, "storeFactorySettings"));
    QCOMPARE(failures, QStringList { QStringLiteral("A firmware update is running. Nothing was written.") });
    QVERIFY(QMetaObject::invokeMethod(m_window, "on_actionProgramNewBaseAddress_triggered"));
    QCOMPARE(m_prompts->asked().size(), asked);      // no address offered
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("A firmware update is running. Nothing was written."));
    // Nor is a profile written into the crate meanwhile: no file is asked for.
    m_window->statusBar()->clearMessage();
    m_window->findChild<QAction *>(QStringLiteral("actionLoadProfile"))->trigger();
    QCOMPARE(m_prompts->asked().size(), asked);
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("A firmware update is running. Nothing was written."));
    QVERIFY(dialog->running());

    QVERIFY(pump([&] { return runFinished(dialog); }));
    QCOMPARE(dialog->state(), FirmwareUpdate::State::Idle);
    QCOMPARE(flash(0xC000), SRecords::bytes(m_records));
}

QTEST_MAIN(FirmwareSimulatorTest)

#include "tst_firmware_sim.moc"
