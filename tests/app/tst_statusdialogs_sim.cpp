#include "basemodule.h"
#include "channeltable.h"
#include "dialogchannelbounds.h"
#include "dialogchannelcontrol.h"
#include "dialoginterlockout.h"
#include "dialogmodulecontrol.h"
#include "displayunits.h"
#include "orvocontrol.h"
#include "scriptedprompts.h"
#include "showmodule.h"
#include "simulatorfixture.h"
#include "windowtestenvironment.h"

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QtTest>

#include <cstring>
#include <memory>
#include <utility>

// The status and control dialogs as an operator uses them: opened from the
// main window on a private simulated crate, every box walked against the
// register it stands for. The simulator's registers are read and written by
// the control tool as a second bus master, so the check does not go through
// the program's own module code.
class StatusDialogsSimulatorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void channelDialogBoxesAndBits();
    void channelDialogShowsATripAndClearsIt();
    void moduleDialogBoxesAndBits();
    void moduleDialogShowsModuleEvents();
    void moduleDialogChannelMasksOnEachModule();
    void restartTimeOnlyInStop();
    void boundsDialogWritesNothingFromTheRefresh();
    void boundsReachTheChannelInItsUnits();
    void boundsDialogFollowsADisplayUnitChange();
    void boundsModeClickBeforeTheRefreshKeepsTheChannelOff();
    void boundsDialogFollowsTheCurrentRowWithoutASelection();
    void moduleDialogMasksWaitForTheNextModule();
    void interlockDialogBoxesAndTestLoops();

private:
    // One box and the bit it stands for in a register of the simulated module.
    struct BoxBit
    {
        const char *box;
        quint32 offset;
        int bit;
    };
    void walk(QDialog *dialog, quint32 base, const BoxBit &entry, const char *setButton, quint16 alwaysSet = 0);

    // One tick and one module refresh at once: the dialogs show the registers as they are now.
    void refreshNow();
    bool openWindow(int moduleIndex);
    void selectRow(int row);
    void trigger(const char *action);
    quint16 simRead(quint32 base, quint32 offset);
    float simReadFloat(quint32 base, quint32 offset);
    void simWrite(quint32 base, quint32 offset, quint16 value);
    bool sim(const QString &command);

    template <typename T>
    T *child(QWidget *parent, const char *name) { return parent->findChild<T *>(QLatin1String(name)); }

    WindowTestEnvironment m_environment;
    std::unique_ptr<SimulatedCrate> m_crate;
    OrvoControl *m_window = nullptr;
    ScriptedPrompts *m_prompts = nullptr;
};

namespace {

constexpr quint32 Module12 = 0x4000;    // 16-bit layout, 12 channels, 3000 V / 3 mA
constexpr quint32 Module24 = 0xC000;    // 32-bit layout, 24 channels
constexpr quint32 Channel3 = 0x60 + 3 * 0x30;
constexpr quint32 Channel5 = 0x60 + 5 * 0x30;
constexpr int RefreshTimeout = 15000;   // ms: a module refresh is due every 2.2 s, on a loaded machine

QString hex(quint32 value)
{
    return QStringLiteral("0x%1").arg(value, 0, 16);
}

} // namespace

void StatusDialogsSimulatorTest::initTestCase()
{
    QVERIFY(m_environment.isValid());
}

void StatusDialogsSimulatorTest::init()
{
    m_crate = std::make_unique<SimulatedCrate>();
    QVERIFY2(m_crate->isRunning(), qPrintable(m_crate->errorString()));
}

void StatusDialogsSimulatorTest::cleanup()
{
    delete m_window;
    m_window = nullptr;
    m_prompts = nullptr;
    m_crate.reset();
}

bool StatusDialogsSimulatorTest::openWindow(int moduleIndex)
{
    m_prompts = new ScriptedPrompts;
    m_window = new OrvoControl(nullptr, m_prompts);
    return showModule(m_window, moduleIndex);
}

void StatusDialogsSimulatorTest::refreshNow()
{
    // Both read on the refresh thread, and a tick under way (perhaps read
    // before the last command) would make this one skip: let it end first.
    const auto idle = [this]() { return !m_window->refreshPending(); };
    QVERIFY(QTest::qWaitFor(idle, 10000));
    m_window->refreshChannelTable();
    m_window->refreshModule();
    QVERIFY(QTest::qWaitFor(idle, 10000));
}

void StatusDialogsSimulatorTest::selectRow(int row)
{
    m_window->findChild<ChannelTable *>(QStringLiteral("table"))->setCurrentCell(row, 0);
}

void StatusDialogsSimulatorTest::trigger(const char *action)
{
    m_window->findChild<QAction *>(QLatin1String(action))->trigger();
}

bool StatusDialogsSimulatorTest::sim(const QString &command)
{
    QString output;
    const bool done = m_crate->control(command.split(QLatin1Char(' ')), &output);
    if (!done)
        qWarning("%s: %s", qPrintable(command), qPrintable(output));
    return done;
}

quint16 StatusDialogsSimulatorTest::simRead(quint32 base, quint32 offset)
{
    QString output;
    if (!m_crate->control({ QStringLiteral("read"), hex(base), hex(offset) }, &output))
        return 0xDEAD;
    return quint16(output.trimmed().mid(2).toUInt(nullptr, 16));
}

float StatusDialogsSimulatorTest::simReadFloat(quint32 base, quint32 offset)
{
    const quint32 bits = (quint32(simRead(base, offset)) << 16) | simRead(base, offset + 2);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void StatusDialogsSimulatorTest::simWrite(quint32 base, quint32 offset, quint16 value)
{
    QVERIFY(m_crate->control({ QStringLiteral("write"), hex(base), hex(offset), hex(value) }));
}

// Box ticked and set: the register holds exactly that bit. Register word
// written by the other bus master: the box follows at the next refresh.
void StatusDialogsSimulatorTest::walk(QDialog *dialog, quint32 base, const BoxBit &entry, const char *setButton,
                                      quint16 alwaysSet)
{
    const QByteArray what = QByteArray(entry.box) + " at " + hex(entry.offset).toLatin1();
    auto *box = child<QCheckBox>(dialog, entry.box);
    auto *set = child<QPushButton>(dialog, setButton);
    QVERIFY2(box && set, what);
    const quint16 bit = quint16(1u << entry.bit);

    simWrite(base, entry.offset, 0);
    refreshNow();
    QTRY_VERIFY2_WITH_TIMEOUT(!box->isChecked() && set->isEnabled(), what, RefreshTimeout);
    box->click();
    set->click();
    QCOMPARE(simRead(base, entry.offset), quint16(alwaysSet | bit));

    simWrite(base, entry.offset, 0);
    refreshNow();
    QTRY_VERIFY2_WITH_TIMEOUT(!box->isChecked(), what, RefreshTimeout);
    simWrite(base, entry.offset, bit);
    refreshNow();
    QTRY_VERIFY2_WITH_TIMEOUT(box->isChecked(), what, RefreshTimeout);
}

void StatusDialogsSimulatorTest::channelDialogBoxesAndBits()
{
    QVERIFY(openWindow(0));
    trigger("actionChannelStatusControl");
    auto *dialog = m_window->findChild<DialogChannelControl *>();
    QVERIFY(dialog && dialog->isVisible());
    // No channel chosen yet: nothing that writes can be pressed.
    QCOMPARE(dialog->channel(), -1);
    QVERIFY(!child<QPushButton>(dialog, "btnSetControl")->isEnabled());
    QVERIFY(!child<QPushButton>(dialog, "btnSetMask")->isEnabled());
    QVERIFY(!child<QPushButton>(dialog, "btnClearEvents")->isEnabled());
    selectRow(3);
    QCOMPARE(dialog->channel(), 3);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("480112: Channel 3 Status / Control"));

    const quint32 control = Channel3 + 0x02;
    const quint32 mask = Channel3 + 0x06;
    const BoxBit table[] = {
        { "chk_setAVBND", control, 11 }, { "chk_setAIBND", control, 10 }, { "chk_setEMCY", control, 5 },
        { "chk_setON", control, 3 },
        { "chk_MEVLIM", mask, 15 }, { "chk_MEILIM", mask, 14 }, { "chk_METRIP", mask, 13 },
        { "chk_MEEINH", mask, 12 }, { "chk_MEVBNDs", mask, 11 }, { "chk_MEIBNDs", mask, 10 },
        { "chk_MECV", mask, 7 }, { "chk_MECC", mask, 6 }, { "chk_MEEMCY", mask, 5 }, { "chk_MEEOR", mask, 4 },
        { "chk_MEON2OFF", mask, 3 }, { "chk_MEIERR", mask, 2 },
    };
    for (const BoxBit &entry : table)
        walk(dialog, Module12, entry, entry.offset == control ? "btnSetControl" : "btnSetMask");
    simWrite(Module12, control, 0);

    // Two mask boxes at once, as an operator sets them.
    simWrite(Module12, mask, 0);
    refreshNow();
    QVERIFY(!child<QCheckBox>(dialog, "chk_MEIERR")->isChecked());
    child<QCheckBox>(dialog, "chk_METRIP")->click();
    child<QCheckBox>(dialog, "chk_MEON2OFF")->click();
    child<QPushButton>(dialog, "btnSetMask")->click();
    QCOMPARE(simRead(Module12, mask), quint16(0x2008));

    // Measurement boxes belong to the load module only.
    QVERIFY(!child<QCheckBox>(dialog, "setExternalMeasurementOn")->isEnabled());
    QVERIFY(!child<QCheckBox>(dialog, "setRippleMeasurementOn")->isEnabled());
}

void StatusDialogsSimulatorTest::channelDialogShowsATripAndClearsIt()
{
    QVERIFY(openWindow(0));
    selectRow(3);
    trigger("actionChannelStatusControl");
    auto *dialog = m_window->findChild<DialogChannelControl *>();
    QVERIFY(dialog);
    auto *trip = child<QCheckBox>(dialog, "chk_isTRIP");
    auto *event = child<QCheckBox>(dialog, "chk_ETRIP");
    QTRY_VERIFY(child<QPushButton>(dialog, "btnSetControl")->isEnabled());
    QVERIFY(!trip->isChecked() && !event->isChecked());

    QVERIFY(sim(QStringLiteral("trip 0x4000 3")));
    QTRY_VERIFY_WITH_TIMEOUT(trip->isChecked() && event->isChecked(), RefreshTimeout);
    child<QPushButton>(dialog, "btnClearEvents")->click();
    QCOMPARE(simRead(Module12, Channel3 + 0x04), quint16(0));
    QTRY_VERIFY_WITH_TIMEOUT(!trip->isChecked() && !event->isChecked(), RefreshTimeout);

    // A trip on another channel is not this channel's.
    QVERIFY(sim(QStringLiteral("trip 0x4000 4")));
    QTest::qWait(600);
    QVERIFY(!trip->isChecked());
}

void StatusDialogsSimulatorTest::moduleDialogBoxesAndBits()
{
    QVERIFY(openWindow(0));
    trigger("actionModuleStatusControl");
    auto *dialog = m_window->findChild<DialogModuleControl *>();
    QVERIFY(dialog && dialog->isVisible());

    // Control bits the module keeps (bit 11 always reads 1), then the event mask.
    const BoxBit table[] = {
        { "chk_setKILLena", 0x02, 14 }, { "chk_setADJ", 0x02, 12 }, { "chk_setILVL2", 0x02, 10 },
        { "chk_setILVL1", 0x02, 9 }, { "chk_setILVL0", 0x02, 8 }, { "chk_setAON", 0x02, 3 },
        { "chk_doRCSV", 0x02, 1 }, { "chk_setSPMD", 0x02, 0 },
        { "chk_METEMPngd", 0x06, 14 }, { "chk_MESPLYngd", 0x06, 13 }, { "chk_MESFLPngd", 0x06, 10 },
        { "chk_MEIERR", 0x06, 5 }, { "chk_MESRVC", 0x06, 4 }, { "chk_MERSTA", 0x06, 1 },
    };
    for (const BoxBit &entry : table) {
        const bool control = entry.offset == 0x02;
        walk(dialog, Module12, entry, control ? "btnSetControl" : "btnSetMask", control ? 0x0800 : 0);
    }
    simWrite(Module12, 0x02, 0);

    // Kill enable set in the dialog shows in the main window's module panel.
    refreshNow();
    QTRY_VERIFY(!child<QCheckBox>(dialog, "chk_setKILLena")->isChecked());
    child<QCheckBox>(dialog, "chk_setKILLena")->click();
    child<QPushButton>(dialog, "btnSetControl")->click();
    QCOMPARE(simRead(Module12, 0x02), quint16(0x4800));
    QTRY_COMPARE_WITH_TIMEOUT(m_window->findChild<QLabel *>(QStringLiteral("lblModuleControl"))->text(),
                              QStringLiteral("1,setKILena"), RefreshTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(child<QCheckBox>(dialog, "chk_isKILLena")->isChecked(), RefreshTimeout);

    // doCLEAR clears the channels' events and is not kept.
    QVERIFY(sim(QStringLiteral("trip 0x4000 3")));
    QVERIFY(simRead(Module12, Channel3 + 0x04) & 0x2000);
    child<QCheckBox>(dialog, "chk_doCLEAR")->click();
    child<QPushButton>(dialog, "btnSetControl")->click();
    QCOMPARE(simRead(Module12, Channel3 + 0x04), quint16(0));
    QCOMPARE(simRead(Module12, 0x02), quint16(0x4800));
}

void StatusDialogsSimulatorTest::moduleDialogShowsModuleEvents()
{
    QVERIFY(openWindow(0));
    trigger("actionModuleStatusControl");
    auto *dialog = m_window->findChild<DialogModuleControl *>();
    QVERIFY(dialog);

    const struct {
        const char *bad;
        const char *good;
        const char *statusBox;
        bool statusWhenBad;
        const char *eventBox;
        const char *maskBox;
        const char *panelEvent;   // the event's name in the main window's module panel
    } table[] = {
        { "temperature 0x4000 70", "temperature 0x4000 30", "chk_isTEMPgd", false, "chk_ETEMPngd", "chk_METEMPngd",
          "ETMPngd" },
        { "supply 0x4000 p12 10", "supply 0x4000 p12 12", "chk_isSPLYgd", false, "chk_ESPLYngd", "chk_MESPLYngd",
          "ESPLYngd" },
        { "safety-loop 0x4000 open", "safety-loop 0x4000 closed", "chk_isSFLPgd", false, "chk_ESFLPngd",
          "chk_MESFLPngd", "ESFLPngd" },
        { "service 0x4000 on", "service 0x4000 off", "chk_isSRVC", true, "chk_ESRVC", "chk_MESRVC", "ESrvc" },
    };
    auto *panelEvents = m_window->findChild<QLabel *>(QStringLiteral("lblModuleEventStatus"));
    auto *eventActive = child<QCheckBox>(dialog, "chk_isEVNTact");
    auto *moduleGood = child<QCheckBox>(dialog, "chk_isMODgd");
    for (const auto &entry : table) {
        auto *status = child<QCheckBox>(dialog, entry.statusBox);
        auto *event = child<QCheckBox>(dialog, entry.eventBox);
        QTRY_VERIFY2_WITH_TIMEOUT(status->isChecked() != entry.statusWhenBad && moduleGood->isChecked(), entry.bad,
                                  RefreshTimeout);
        QVERIFY(!event->isChecked());

        QVERIFY(sim(QLatin1String(entry.bad)));
        refreshNow();
        QTRY_VERIFY2_WITH_TIMEOUT(status->isChecked() == entry.statusWhenBad && event->isChecked(), entry.bad,
                                  RefreshTimeout);
        QCOMPARE(moduleGood->isChecked(), entry.statusWhenBad);   // service needed leaves the module good
        QTRY_VERIFY2_WITH_TIMEOUT(panelEvents->text().split(QLatin1Char(',')).contains(QLatin1String(entry.panelEvent)),
                                  qPrintable(panelEvents->text()), RefreshTimeout);
        QVERIFY(!eventActive->isChecked());

        // Masked, the event makes the module's event active.
        child<QCheckBox>(dialog, entry.maskBox)->click();
        child<QPushButton>(dialog, "btnSetMask")->click();
        refreshNow();
        QTRY_VERIFY2_WITH_TIMEOUT(eventActive->isChecked(), entry.bad, RefreshTimeout);

        child<QPushButton>(dialog, "btnClearEvents")->click();
        QVERIFY(sim(QLatin1String(entry.good)));
        refreshNow();
        QTRY_VERIFY2_WITH_TIMEOUT(!event->isChecked() && !eventActive->isChecked(), entry.good, RefreshTimeout);
        child<QCheckBox>(dialog, entry.maskBox)->click();
        child<QPushButton>(dialog, "btnSetMask")->click();
    }
}

void StatusDialogsSimulatorTest::moduleDialogChannelMasksOnEachModule()
{
    QVERIFY(openWindow(0));
    trigger("actionModuleStatusControl");
    auto *dialog = m_window->findChild<DialogModuleControl *>();
    QVERIFY(dialog);
    auto *modules = m_window->findChild<QListWidget *>(QStringLiteral("lstModules"));

    const struct { int index; int enabled; quint32 base; quint32 maskOffset; int words; } table[] = {
        { 0, 12, 0x4000, 0x0A, 1 }, { 1, 8, 0x8000, 0x0A, 1 }, { 2, 24, 0xC000, 0x14, 2 },
    };
    for (const auto &entry : table) {
        modules->setCurrentRow(entry.index);
        refreshNow();
        QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(dialog, "btnSetECM")->isEnabled(), RefreshTimeout);
        for (int n = 0; n < 32; ++n) {
            QVERIFY2(child<QCheckBox>(dialog, qPrintable(QStringLiteral("chk_ECM%1").arg(n)))->isEnabled()
                             == (n < entry.enabled),
                     qPrintable(QStringLiteral("module %1 box %2").arg(entry.index).arg(n)));
        }
        // Select All then Set: every bit the register has.
        auto *select = child<QPushButton>(dialog, "btnSelectECM");
        if (select->text() != QLatin1String("Select All"))
            select->click();
        select->click();
        child<QPushButton>(dialog, "btnSetECM")->click();
        for (int word = 0; word < entry.words; ++word)
            QCOMPARE(simRead(entry.base, entry.maskOffset + 2 * word), quint16(0xFFFF));
        select->click();
        QCOMPARE(select->text(), QStringLiteral("Select All"));
        child<QPushButton>(dialog, "btnSetECM")->click();
        QCOMPARE(simRead(entry.base, entry.maskOffset), quint16(0));
    }
    QCOMPARE(simRead(Module24, 0x14 + 2), quint16(0));
}

void StatusDialogsSimulatorTest::restartTimeOnlyInStop()
{
    QVERIFY(openWindow(0));
    trigger("actionModuleStatusControl");
    auto *dialog = m_window->findChild<DialogModuleControl *>();
    QVERIFY(dialog);
    auto *restartTime = child<QSpinBox>(dialog, "spbRestartTime");
    auto *setRestartTime = child<QPushButton>(dialog, "btnSetRestartTime");

    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(dialog, "btnSetControl")->isEnabled(), RefreshTimeout);
    restartTime->setValue(1500);
    QVERIFY(!setRestartTime->isEnabled());
    setRestartTime->click();
    QCOMPARE(simRead(Module12, 0x50), quint16(0));

    child<QCheckBox>(dialog, "chk_setSTOP")->click();
    child<QPushButton>(dialog, "btnSetControl")->click();
    QTRY_VERIFY_WITH_TIMEOUT(child<QCheckBox>(dialog, "chk_isSTOP")->isChecked(), RefreshTimeout);
    QVERIFY(setRestartTime->isEnabled());
    QCOMPARE(restartTime->value(), 1500);     // the refreshes kept what the operator typed
    setRestartTime->click();
    QCOMPARE(simRead(Module12, 0x50), quint16(1500));

    child<QCheckBox>(dialog, "chk_setSTOP")->click();
    child<QPushButton>(dialog, "btnSetControl")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!setRestartTime->isEnabled(), RefreshTimeout);
}

void StatusDialogsSimulatorTest::boundsDialogWritesNothingFromTheRefresh()
{
    QVERIFY(openWindow(0));
    // Channels holding every mix of bound modes, some on, one in emergency off.
    const quint16 words[12] = { 0x0800, 0x0400, 0x0C00, 0x0000, 0x0C08, 0x0808, 0x0020, 0x0400,
                                0x0800, 0x0C00, 0x0408, 0x0000 };
    for (int channel = 0; channel < 12; ++channel)
        simWrite(Module12, 0x60 + 0x30 * quint32(channel) + 0x02, words[channel]);
    selectRow(3);
    trigger("actionBounds");
    auto *dialog = m_window->findChild<DialogChannelBounds *>();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->channel(), 3);
    QCOMPARE(child<QDoubleSpinBox>(dialog, "spbVoltageIlkMax")->maximum(), 3030.0);
    QCOMPARE(child<QDoubleSpinBox>(dialog, "spbVoltageIlkMin")->maximum(), 3000.0);

    // Four module refreshes with the values of every channel, each after a tick.
    for (int refresh = 0; refresh < 4; ++refresh)
        refreshNow();
    QVERIFY(!child<QCheckBox>(dialog, "chkAVBND")->isChecked());
    for (int channel = 0; channel < 12; ++channel)
        QCOMPARE(simRead(Module12, 0x60 + 0x30 * quint32(channel) + 0x02), words[channel]);

    // The operator's click changes that bit of this channel's present word.
    simWrite(Module12, Channel3 + 0x02, 0x0008);
    QTest::qWait(300);
    child<QCheckBox>(dialog, "chkAVBND")->click();
    QCOMPARE(simRead(Module12, Channel3 + 0x02), quint16(0x0808));
    child<QCheckBox>(dialog, "chkAVBND")->click();
    QCOMPARE(simRead(Module12, Channel3 + 0x02), quint16(0x0008));
    for (int channel = 0; channel < 12; ++channel)
        if (channel != 3)
            QCOMPARE(simRead(Module12, 0x60 + 0x30 * quint32(channel) + 0x02), words[channel]);

    // Another channel: the dialog follows the table's selection.
    selectRow(2);
    QCOMPARE(dialog->channel(), 2);
    QTRY_VERIFY(child<QCheckBox>(dialog, "chkAVBND")->isChecked() && child<QCheckBox>(dialog, "chkACBND")->isChecked());
}

void StatusDialogsSimulatorTest::boundsReachTheChannelInItsUnits()
{
    QVERIFY(openWindow(0));
    selectRow(3);
    trigger("actionBounds");
    auto *dialog = m_window->findChild<DialogChannelBounds *>();
    QVERIFY(dialog);
    auto *set = child<QPushButton>(dialog, "btnSetBounds");
    refreshNow();
    QTRY_VERIFY_WITH_TIMEOUT(set->isEnabled(), RefreshTimeout);

    child<QDoubleSpinBox>(dialog, "spbVoltageIlkMax")->setValue(50);    // V
    child<QDoubleSpinBox>(dialog, "spbCurrentIlkMax")->setValue(0.5);   // mA
    set->click();
    QCOMPARE(simReadFloat(Module12, Channel3 + 0x18), 50.0f);
    QVERIFY(qAbs(simReadFloat(Module12, Channel3 + 0x1C) - 0.0005f) < 1e-9f);
    QCOMPARE(simRead(Module12, Channel3 + 0x02) & 0x0C00, 0);

    // Asymmetric voltage bounds with a lower level: the mode first, then the levels.
    child<QCheckBox>(dialog, "chkAVBND")->click();
    QCOMPARE(simRead(Module12, Channel3 + 0x02) & 0x0C00, 0x0800);
    child<QDoubleSpinBox>(dialog, "spbVoltageIlkMax")->setValue(3100);  // clamped to 1.01 x 3000 V
    child<QDoubleSpinBox>(dialog, "spbVoltageIlkMin")->setValue(20);
    set->click();
    QCOMPARE(simReadFloat(Module12, Channel3 + 0x18), 3030.0f);
    QCOMPARE(simReadFloat(Module12, Channel3 + 0x28), 20.0f);
    refreshNow();
    QTRY_COMPARE(child<QDoubleSpinBox>(dialog, "spbVoltageIlkMax")->value(), 3030.0);
}

// A bound shown in volts is not written as kilovolts: a change of the display
// units reaches the open dialog at once (units, decimals, maxima), and the
// fields are written again only once they were read in the new units. The
// same when the dialog is closed and opened again on the same channel.
void StatusDialogsSimulatorTest::boundsDialogFollowsADisplayUnitChange()
{
    QVERIFY(openWindow(0));
    selectRow(3);
    trigger("actionBounds");
    auto *dialog = m_window->findChild<DialogChannelBounds *>();
    QVERIFY(dialog);
    auto *set = child<QPushButton>(dialog, "btnSetBounds");
    auto *voltageMax = child<QDoubleSpinBox>(dialog, "spbVoltageIlkMax");
    refreshNow();
    QTRY_VERIFY_WITH_TIMEOUT(set->isEnabled(), RefreshTimeout);
    voltageMax->setValue(50);
    set->click();
    QCOMPARE(simReadFloat(Module12, Channel3 + 0x18), 50.0f);

    const struct { const char *unit; int decimals; double maximum; double shown; bool reopen; } steps[] = {
        { "kV", 3, 3.03, 0.05, false },   // while the dialog is open
        { "V", 1, 3030.0, 50.0, true },   // closed, units changed, opened again
    };
    for (const auto &step : steps) {
        if (step.reopen)
            dialog->close();
        answerDisplayUnits(m_prompts, QLatin1String(step.unit), step.decimals);
        trigger("actionSettings");
        QCOMPARE(m_prompts->pendingAnswers(), 0);
        if (step.reopen)
            trigger("actionBounds");
        QCOMPARE(voltageMax->decimals(), step.decimals);
        QCOMPARE(voltageMax->maximum(), step.maximum);
        QVERIFY(child<QLabel>(dialog, "lblVoltageIlkMax")->text().endsWith(QStringLiteral("(%1)").arg(step.unit)));
        // What the field holds was read in the other unit: nothing to write yet.
        QVERIFY(!set->isEnabled());
        set->click();
        QCOMPARE(simReadFloat(Module12, Channel3 + 0x18), 50.0f);

        refreshNow();
        QTRY_VERIFY_WITH_TIMEOUT(set->isEnabled(), RefreshTimeout);
        QCOMPARE(voltageMax->value(), step.shown);
        set->click();
        QCOMPARE(simReadFloat(Module12, Channel3 + 0x18), 50.0f);
    }

    // Units changed behind the dialog's back (a script), clicked before the
    // dialog heard of it: the window refuses the write and says so.
    QSignalSpy messages(m_window->statusBar(), &QStatusBar::messageChanged);
    lockedCurrentModule(m_window)->setVoltageUnit(QStringLiteral("kV"));
    QVERIFY(set->isEnabled());
    set->click();
    QCOMPARE(simReadFloat(Module12, Channel3 + 0x18), 50.0f);
    QVERIFY(!messages.isEmpty());
    QCOMPARE(messages.first().value(0).toString(),
             QStringLiteral("Channel 3: the module or its display units changed since the values were shown. "
                            "Nothing was written."));
}

// The bounds boxes change bits 10 and 11 of the word the channel holds at
// the click, not of the word the dialog last saw: a channel switched off
// elsewhere just before stays off.
void StatusDialogsSimulatorTest::boundsModeClickBeforeTheRefreshKeepsTheChannelOff()
{
    QVERIFY(openWindow(0));
    simWrite(Module12, Channel3 + 0x02, 0x0008);   // on
    selectRow(3);
    trigger("actionBounds");
    auto *dialog = m_window->findChild<DialogChannelBounds *>();
    QVERIFY(dialog);
    auto *asymmetricVoltage = child<QCheckBox>(dialog, "chkAVBND");
    refreshNow();
    refreshNow();
    QTRY_VERIFY_WITH_TIMEOUT(asymmetricVoltage->isEnabled(), RefreshTimeout);

    simWrite(Module12, Channel3 + 0x02, 0x0000);   // switched off by another bus master
    asymmetricVoltage->click();
    QCOMPARE(simRead(Module12, Channel3 + 0x02), quint16(0x0800));
    simWrite(Module12, Channel3 + 0x02, 0x0820);   // and now in emergency off
    asymmetricVoltage->click();
    QCOMPARE(simRead(Module12, Channel3 + 0x02), quint16(0x0020));
}

// Ctrl+arrow moves the current row and leaves the selection: the open bounds
// dialog names the new row at once and waits for its values, instead of
// jumping there at the next refresh under the operator's typing.
void StatusDialogsSimulatorTest::boundsDialogFollowsTheCurrentRowWithoutASelection()
{
    QVERIFY(openWindow(0));
    selectRow(3);
    trigger("actionBounds");
    auto *dialog = m_window->findChild<DialogChannelBounds *>();
    QVERIFY(dialog);
    auto *set = child<QPushButton>(dialog, "btnSetBounds");
    refreshNow();
    QTRY_VERIFY_WITH_TIMEOUT(set->isEnabled(), RefreshTimeout);

    auto *table = m_window->findChild<ChannelTable *>(QStringLiteral("table"));
    table->clearSelection();
    table->setCurrentCell(5, 0, QItemSelectionModel::NoUpdate);
    QVERIFY(child<QLabel>(dialog, "lblChannel")->text().endsWith(QLatin1String(" 5")));
    QVERIFY(!set->isEnabled());
    refreshNow();
    QTRY_VERIFY_WITH_TIMEOUT(set->isEnabled(), RefreshTimeout);
    const float channel3Before = simReadFloat(Module12, Channel3 + 0x18);
    child<QDoubleSpinBox>(dialog, "spbVoltageIlkMax")->setValue(60);
    set->click();
    QCOMPARE(simReadFloat(Module12, Channel5 + 0x18), 60.0f);
    QCOMPARE(simReadFloat(Module12, Channel3 + 0x18), channel3Before);
}

// Ctrl+S, PgDown, Set at once: the event channel and group masks of the
// module shown before are not written into the next one; its own words are
// read first.
void StatusDialogsSimulatorTest::moduleDialogMasksWaitForTheNextModule()
{
    constexpr quint32 Module8 = 0x8000;
    QVERIFY(openWindow(0));
    // The group mask is a 32-bit register: its halves in order, high first.
    for (const auto &[base, mask] : { std::pair<quint32, quint16>(Module12, 0x0005), { Module8, 0x0002 } }) {
        simWrite(base, 0x0A, mask);
        simWrite(base, 0x10, 0x0000);
        simWrite(base, 0x12, mask);
    }
    trigger("actionModuleStatusControl");
    auto *dialog = m_window->findChild<DialogModuleControl *>();
    QVERIFY(dialog);
    auto *setChannelMask = child<QPushButton>(dialog, "btnSetECM");
    auto *setGroupMask = child<QPushButton>(dialog, "btnSetEGM");
    refreshNow();
    QTRY_VERIFY_WITH_TIMEOUT(setChannelMask->isEnabled() && setGroupMask->isEnabled()
                                     && child<QCheckBox>(dialog, "chk_ECM2")->isChecked()
                                     && child<QCheckBox>(dialog, "chk_EGM2")->isChecked(),
                             RefreshTimeout);

    trigger("actionNextModule");
    QCOMPARE(m_window->currentModule(), m_window->modules().at(1));
    QVERIFY(!setChannelMask->isEnabled());
    QVERIFY(!setGroupMask->isEnabled());
    setChannelMask->click();
    setGroupMask->click();
    QCOMPARE(simRead(Module8, 0x0A), quint16(0x0002));
    QCOMPARE(simRead(Module8, 0x12), quint16(0x0002));

    refreshNow();
    QTRY_VERIFY_WITH_TIMEOUT(setChannelMask->isEnabled() && setGroupMask->isEnabled(), RefreshTimeout);
    QVERIFY(child<QCheckBox>(dialog, "chk_ECM1")->isChecked());
    QVERIFY(!child<QCheckBox>(dialog, "chk_ECM0")->isChecked());
    setChannelMask->click();
    setGroupMask->click();
    QCOMPARE(simRead(Module8, 0x0A), quint16(0x0002));
    QCOMPARE(simRead(Module8, 0x12), quint16(0x0002));
    QCOMPARE(simRead(Module12, 0x0A), quint16(0x0005));
}

void StatusDialogsSimulatorTest::interlockDialogBoxesAndTestLoops()
{
    QVERIFY(openWindow(0));
    trigger("actionInterlockOut");
    auto *dialog = m_window->findChild<DialogInterlockOut *>();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Module InterlockOut"));

    const BoxBit table[] = {
        { "chkSetIlkEna", 0x42, 15 }, { "chkSetIlkIbnds", 0x42, 9 }, { "chkSetlIlkVlim", 0x42, 8 },
        { "chkSetIlkVbnds", 0x42, 7 }, { "chkSetIlkIlim", 0x42, 6 }, { "chkSetIlkIset", 0x42, 5 },
        { "chkDoIlkTestLoops3", 0x42, 3 }, { "chkDoIlkTestLoops2", 0x42, 2 }, { "chkDoIlkTestLoops1", 0x42, 1 },
        { "chkDoIlkTestLoops0", 0x42, 0 },
    };
    for (const BoxBit &entry : table)
        walk(dialog, Module12, entry, "btnSetInterlockControl");

    // Enabled with two test loops: the count goes up by two, the last trigger is the test.
    simWrite(Module12, 0x42, 0);
    refreshNow();
    QTRY_VERIFY_WITH_TIMEOUT(!child<QCheckBox>(dialog, "chkDoIlkTestLoops0")->isChecked(), RefreshTimeout);
    auto *count = child<QLineEdit>(dialog, "txtInterlockCount");
    QCOMPARE(count->text(), QStringLiteral("0"));
    child<QCheckBox>(dialog, "chkSetIlkEna")->click();
    child<QCheckBox>(dialog, "chkDoIlkTestLoops1")->click();
    child<QPushButton>(dialog, "btnSetInterlockControl")->click();
    QTRY_COMPARE_WITH_TIMEOUT(simRead(Module12, 0x44), quint16(2), 5000);
    refreshNow();
    QTRY_COMPARE_WITH_TIMEOUT(count->text(), QStringLiteral("2"), RefreshTimeout);
    QVERIFY(child<QCheckBox>(dialog, "chkIsIlkTest")->isChecked());
    QVERIFY(child<QCheckBox>(dialog, "chkIsIlkEna")->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(child<QCheckBox>(dialog, "chkIsIlkStby")->isChecked(), RefreshTimeout);

    // Clear Interlock Registers.
    child<QCheckBox>(dialog, "chkClrIlkRegs")->click();
    child<QPushButton>(dialog, "btnSetInterlockControl")->click();
    QCOMPARE(simRead(Module12, 0x44), quint16(0));
    refreshNow();
    QTRY_COMPARE_WITH_TIMEOUT(count->text(), QStringLiteral("0"), RefreshTimeout);
    QVERIFY(!child<QCheckBox>(dialog, "chkIsIlkTest")->isChecked());
}

QTEST_MAIN(StatusDialogsSimulatorTest)
#include "tst_statusdialogs_sim.moc"
