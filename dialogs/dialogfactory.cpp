/*
 * Runs the factory reset and the VME test as a state machine clocked only by the module refresh
 * slots. Each refresh slot first passes sameModule, which ties a procedure to the module it
 * started on. The test saves both masks and writes single bits that each event mask or event
 * channel mask refresh must read back. endTest then restores both masks. The reset sets the Stop
 * request bit and waits in ResetRequested until a refresh shows both the request and Stop; it then
 * emits storeFactorySettings and steps through ResetDone and Settling to Idle on later refreshes.
 * Two single-shot timers bound the waits: m_silence for the test and m_stopWait for the Stop
 * request.
 */
#include "dialogfactory.h"
#include "ui_dialogfactory.h"

#include <QScrollBar>
#include <QTextCursor>

namespace {

// The highest module event mask bit walked; once m_testBit goes past it, the walk moves on to the
// channel mask.
constexpr quint64 LastEventMaskBit = 0x8000;

// A value in the shortest general form of the float itself: 3000, 0.003.
QString numberText(float value)
{
    // Seven significant digits, enough for a float to print back as the value it holds.
    return QString::number(double(value), 'g', 7);
}

} // namespace

DialogFactory::DialogFactory(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DialogFactory)
{
    ui->setupUi(this);
    m_silence.setSingleShot(true);
    m_silence.setInterval(SilenceLimit);
    connect(&m_silence, &QTimer::timeout, this, &DialogFactory::silenceTimeout);
    m_stopWait.setSingleShot(true);
    m_stopWait.setInterval(StopWaitLimit);
    connect(&m_stopWait, &QTimer::timeout, this, &DialogFactory::stopWaitTimeout);
    enableButtons();
}

DialogFactory::~DialogFactory()
{
    delete ui;
}

QString DialogFactory::log() const
{
    return ui->txtLog->toPlainText();
}

QString DialogFactory::hexValue(quint64 value)
{
    // Hex padded to at least four digits, e.g. 0001 or 8000; a wider value prints wider, as 10000.
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

void DialogFactory::addToLog(const QString &line)
{
    QTextCursor cursor(ui->txtLog->document());
    cursor.movePosition(QTextCursor::End);
    // A newline goes only between lines, so the log never starts with a blank line.
    if (!ui->txtLog->document()->isEmpty())
        cursor.insertText(QStringLiteral("\n"));
    cursor.insertText(line);
    // Keeps the newest line in view.
    ui->txtLog->verticalScrollBar()->setValue(ui->txtLog->verticalScrollBar()->maximum());
}

void DialogFactory::showEvent(QShowEvent *event)
{
    // Each showing starts over: the have flags are cleared, so the buttons wait for fresh reads,
    // and the log is emptied.
    m_state = Idle;
    m_pollCount = 0;
    m_moduleControl = 0;
    m_moduleStatus = 0;
    m_haveControl = false;
    m_haveStatus = false;
    m_haveEventMask = false;
    m_haveEventChannelMask = false;
    ui->txtLog->clear();
    startState(Idle);
    QDialog::showEvent(event);
}

// A procedure does not go on behind a closed window: the VME test ends with
// the masks given back, a Stop request still waiting is taken back.
void DialogFactory::hideEvent(QHideEvent *event)
{
    // A reset whose settings are being stored is left to finish; only a Stop request still waiting
    // is taken back.
    if (m_state == EventMaskWalk || m_state == EventChannelMaskWalk)
        endTest(tr("Test stopped: the window was closed."));
    else if (m_state == ResetRequested && !m_resetRunning)
        abandon(tr("Factory reset abandoned: the window was closed."));
    QDialog::hideEvent(event);
}

void DialogFactory::reject()
{
    // While storeFactorySettings is being handled, Escape and the close button do nothing.
    if (!m_resetRunning)
        QDialog::reject();
}

void DialogFactory::setChannelNumber(int channelNumber)
{
    m_channelNumber = channelNumber;
    enableButtons();
}

void DialogFactory::startState(State state)
{
    m_state = state;
    // m_stopWait runs only in ResetRequested; entering any other state stops it.
    if (state != ResetRequested)
        m_stopWait.stop();
    switch (state) {
    case Idle:
        ui->lblActivity->clear();
        // Only the two walk states start m_silence, and Idle stops it, so an idle dialog never
        // times out.
        m_silence.stop();
        break;
    case EventMaskWalk:
    case EventChannelMaskWalk:
        ui->lblActivity->setText(tr("VME test running ..."));
        m_silence.start();
        break;
    case ResetRequested:
        ui->lblActivity->setText(tr("Factory reset: waiting for the module to enter mode STOP ..."));
        m_stopWait.start();
        break;
    case ResetDone:
    case Settling:
        ui->lblActivity->setText(tr("Factory reset: waiting for the module ..."));
        break;
    }
    enableButtons();
}

void DialogFactory::enableButtons()
{
    // Both procedures need Idle and a known channel count above zero, besides the words each one
    // starts from.
    const bool idle = m_state == Idle && m_channelNumber > 0;
    ui->btnVmeTest->setEnabled(idle && m_haveEventMask && m_haveEventChannelMask);
    // The Stop request is added to the control word as read: without it the
    // request would clear the operator's other control bits.
    ui->btnFactoryReset->setEnabled(idle && m_haveControl && m_haveStatus);
}

// The refresh tells which module it read; a procedure stays with its module.
bool DialogFactory::sameModule(int serialNumber)
{
    // During a procedure, a refresh from another module counts as a module change and ends the
    // procedure. In Idle, any serial number is taken.
    if (m_state != Idle && serialNumber != m_procedureSerial) {
        currentModuleChanged(serialNumber);
        return false;
    }
    return true;
}

void DialogFactory::currentModuleChanged(int serialNumber)
{
    m_serialNumber = serialNumber;
    m_haveControl = false;
    m_haveStatus = false;
    m_haveEventMask = false;
    m_haveEventChannelMask = false;
    switch (m_state) {
    case EventMaskWalk:
    case EventChannelMaskWalk:
        // The requests name the test's module: its masks are given back.
        endTest(tr("Test stopped: module sn. %1 is no longer the current module; its event masks were "
                   "given back.").arg(m_procedureSerial));
        break;
    case ResetRequested:
        // The Stop request is taken back from the module it was set on.
        if (!m_resetRunning)
            abandon(tr("Factory reset abandoned: module sn. %1 is no longer the current module.")
                            .arg(m_procedureSerial));
        break;
    case ResetDone:
    case Settling:
        // The reset has already been stored, so only the wait for the module ends.
        startState(Idle);
        break;
    case Idle:
        enableButtons();
        break;
    }
}

void DialogFactory::updateModuleControl(int serialNumber, quint32 control)
{
    if (!sameModule(serialNumber))
        return;
    m_serialNumber = serialNumber;
    // Only the low 16 bits are kept; the Stop request and Stop bits are tested on this value.
    m_moduleControl = control & 0xFFFF;
    m_haveControl = true;
    enableButtons();
}

void DialogFactory::updateModuleStatus(int serialNumber, quint32 status)
{
    if (!sameModule(serialNumber))
        return;
    m_serialNumber = serialNumber;
    m_moduleStatus = status & 0xFFFF;
    m_haveStatus = true;
    enableButtons();
}

void DialogFactory::updateModuleEventMask(int serialNumber, quint32 eventMask)
{
    if (!sameModule(serialNumber))
        return;
    m_serialNumber = serialNumber;
    m_eventMask = eventMask;
    m_haveEventMask = true;

    // Built from the latest control and status refreshes; the event mask refresh serves as the
    // clock for the reset states.
    const bool stopRequestedAndReached = (m_moduleControl & ControlStopRequest) && (m_moduleStatus & StatusStop);
    switch (m_state) {
    case EventMaskWalk:
        m_silence.start();
        ++m_pollCount;
        // For example, bit 1 reading back 1 logs a pass and writes 2. After 0x8000 passes,
        // m_testBit is 0x10000, above LastEventMaskBit, so the mask written is 0x10000 & 0xFFFF =
        // 0 and the channel walk starts at 1.
        if (eventMask == m_testBit) {
            addToLog(tr("Module EventMask 0x%1 passed").arg(hexValue(m_testBit)));
            m_testBit *= 2;
            emit setModuleEventMask(m_procedureSerial, quint32(m_testBit & 0xFFFF));
            m_pollCount = 0;
            if (m_testBit > LastEventMaskBit) {
                m_testBit = 1;
                emit setModuleEventChannelMask(m_procedureSerial, 1);
                startState(EventChannelMaskWalk);
            }
        } else if (m_pollCount >= MaskPolls) {
            endTest(tr("Module EventMask 0x%1 failed: the module returned 0x%2.")
                    .arg(hexValue(m_testBit), hexValue(eventMask)));
        }
        break;
    case ResetRequested:
        // m_resetRunning is set around the emit so that hiding, reject, the Stop timeout and a
        // module change reached while it is handled leave the reset alone. m_resetFailed, set by
        // factoryResetFailed, chooses Idle over ResetDone. The state is checked again because a
        // handler may have moved it.
        if (stopRequestedAndReached && !m_resetRunning) {
            addToLog(tr("\nModule is now in Mode STOP."));
            addToLog(tr("Resetting Module to Factory settings ..."));
            ui->lblActivity->setText(tr("Factory reset running ..."));
            m_resetRunning = true;
            m_resetFailed = false;
            emit storeFactorySettings();
            m_resetRunning = false;
            if (m_state == ResetRequested)
                startState(m_resetFailed ? Idle : ResetDone);
        }
        break;
    case ResetDone:
        // After the reset, a refresh that again shows the Stop request and Stop moves to Settling,
        // and the next refresh returns to Idle.
        if (stopRequestedAndReached)
            startState(Settling);
        break;
    case Settling:
        startState(Idle);
        break;
    default:
        enableButtons();
        break;
    }
}

void DialogFactory::updateModuleEventChannelMask(int serialNumber, quint32 eventMask)
{
    if (!sameModule(serialNumber))
        return;
    m_serialNumber = serialNumber;
    m_eventChannelMask = eventMask;
    m_haveEventChannelMask = true;
    if (m_state != EventChannelMaskWalk) {
        enableButtons();
        return;
    }

    m_silence.start();
    ++m_pollCount;
    if (eventMask == m_testBit) {
        addToLog(tr("Module EventChannelMask 0x%1 passed").arg(hexValue(m_testBit)));
        m_testBit *= 2;
        m_pollCount = 0;
        // The walk ends once the bit reaches 1 << channel count, clamped to 0 to 32. With 8
        // channels, 0x01 to 0x80 pass and 0x100 ends the test. The 64-bit shift keeps 32 channels
        // defined.
        if (m_testBit >= (quint64(1) << qBound(0, m_channelNumber, 32)))
            endTest(QString());
        else
            emit setModuleEventChannelMask(m_procedureSerial, quint32(m_testBit));
    } else if (m_pollCount >= MaskPolls) {
        endTest(tr("Module EventChannelMask 0x%1 failed: the module returned 0x%2.")
                .arg(hexValue(m_testBit), hexValue(eventMask)));
    }
}

void DialogFactory::silenceTimeout()
{
    // A late timeout after a test has ended is ignored.
    if (m_state == EventMaskWalk || m_state == EventChannelMaskWalk)
        endTest(tr("No answer from the module for %1 s.").arg(SilenceLimit / 1000));
}

void DialogFactory::stopWaitTimeout()
{
    if (m_state == ResetRequested && !m_resetRunning)
        abandon(tr("Factory reset abandoned: the module did not reach mode STOP within %1 s (a channel is on, or "
                   "the module restarted and lost the request). Nothing was reset.")
                        .arg(m_stopWait.interval() / 1000));
}

// The test is over: the masks get back what they held before, and the last
// line says how it ended.
void DialogFactory::endTest(const QString &failure)
{
    // Both masks are given back on success and on failure alike, from the values saved when the
    // test started.
    emit setModuleEventMask(m_procedureSerial, m_savedEventMask);
    emit setModuleEventChannelMask(m_procedureSerial, m_savedEventChannelMask);
    if (failure.isEmpty()) {
        addToLog(tr("Test finished!"));
    } else {
        addToLog(failure);
        addToLog(tr("Test failed!"));
    }
    startState(Idle);
}

// A Stop request that has not led to the reset is taken back.
void DialogFactory::abandon(const QString &why)
{
    // If the operator had already requested Stop, the control word goes back unchanged; otherwise
    // only the request bit is cleared. For example, control 0x0001 became 0x0005 for the reset and
    // is written back as 0x0001.
    const quint32 control = m_stopWasRequested ? m_moduleControl : (m_moduleControl & ~ControlStopRequest);
    emit setModuleControl(m_procedureSerial, control);
    addToLog(why);
    startState(Idle);
}

void DialogFactory::updateChannelVoltageNominal(int, int channel, float vnominal, QString unit)
{
    // Nominals are logged only while a reset is requested.
    if (m_state == ResetRequested)
        addToLog(tr("Channel %1: Voltage Hardware Nominal %2 %3").arg(channel).arg(numberText(vnominal), unit));
}

void DialogFactory::updateChannelCurrentNominal(int, int channel, float inominal, QString unit)
{
    if (m_state == ResetRequested)
        addToLog(tr("Channel %1: Current Hardware Nominal %2 %3").arg(channel).arg(numberText(inominal), unit));
}

void DialogFactory::factoryResetDone()
{
    // A failure has already been logged by factoryResetFailed, so the success line is left out.
    if (!m_resetFailed)
        addToLog(tr("\nReset to Factory Settings done!"));
}

void DialogFactory::factoryResetFailed(QString reason)
{
    m_resetFailed = true;
    addToLog(QStringLiteral("\n") + reason);
    addToLog(tr("Reset to Factory Settings failed!"));
}

void DialogFactory::on_btnVmeTest_clicked()
{
    if (m_state != Idle || !m_haveEventMask || !m_haveEventChannelMask || m_channelNumber <= 0)
        return;
    // The test is bound to the module current at the click, and both masks are saved for endTest.
    m_procedureSerial = m_serialNumber;
    m_savedEventMask = m_eventMask;
    m_savedEventChannelMask = m_eventChannelMask;
    m_pollCount = 0;
    // The state is set before the first write, so a readback arriving right after the write finds
    // the walk running.
    startState(EventMaskWalk);
    addToLog(tr("Starting Test..."));
    m_testBit = 1;
    emit setModuleEventMask(m_procedureSerial, 1);
}

void DialogFactory::on_btnFactoryReset_clicked()
{
    if (m_state != Idle || !m_haveControl || !m_haveStatus || m_channelNumber <= 0)
        return;
    m_procedureSerial = m_serialNumber;
    m_pollCount = 0;
    startState(ResetRequested);
    addToLog(tr("Setting Module to Mode STOP..."));
    // The bit is added to the control word as last read; whether it was already set decides what
    // abandon writes back.
    m_stopWasRequested = m_moduleControl & ControlStopRequest;
    m_moduleControl |= ControlStopRequest;
    emit setModuleControl(m_procedureSerial, m_moduleControl);
}
