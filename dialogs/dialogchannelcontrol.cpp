/*
 * Shows four channel words (status, event status, event mask and control), each held in a Word
 * with its value, a known flag and its BitBoxes; the status and event-status boxes are display
 * only. Updates for the shown channel repaint a word's boxes only when its value changes. Writes
 * of the mask or control start from the last word read and replace only the bits that have a box.
 * A change of channel or write target marks all words unknown, which disables the two write
 * buttons until the words are read again. Nominal values and module words are only stored.
 */
#include "dialogchannelcontrol.h"
#include "ui_dialogchannelcontrol.h"

namespace {

// Only the load module has the external and ripple measurement.
const char LoadModuleType[] = "TXH01";

// Rows 0 to 15 hold bits, and row 16 takes the spare height.
constexpr int BitRows = 16;          // row n shows bit 15 - n in every column
// This is the minimum row height in pixels, used when the box's size hint is smaller: a hint of 18
// gives 22.
constexpr int MinimumRowHeight = 22;

} // namespace

DialogChannelControl::DialogChannelControl(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DialogChannelControl)
{
    ui->setupUi(this);
    // Bits 9, 8, 1 and 0 have no status box; the event words use the same bit list.
    m_status.boxes = BitBoxes(this, {
        { 15, "chk_isVLIM" }, { 14, "chk_isILIM" }, { 13, "chk_isTRIP" }, { 12, "chk_isEINH" },
        { 11, "chk_isVBNDs" }, { 10, "chk_isIBNDs" }, { 7, "chk_isCV" }, { 6, "chk_isCC" },
        { 5, "chk_isEMCY" }, { 4, "chk_isRAMP" }, { 3, "chk_isON" }, { 2, "chk_isIERR" } });
    m_eventStatus.boxes = BitBoxes(this, {
        { 15, "chk_EVLIM" }, { 14, "chk_EILIM" }, { 13, "chk_ETRIP" }, { 12, "chk_EEINH" },
        { 11, "chk_EVBNDs" }, { 10, "chk_EIBNDs" }, { 7, "chk_ECV" }, { 6, "chk_ECC" },
        { 5, "chk_EEMCY" }, { 4, "chk_EEOR" }, { 3, "chk_EON2OFF" }, { 2, "chk_EIERR" } });
    m_eventMask.boxes = BitBoxes(this, {
        { 15, "chk_MEVLIM" }, { 14, "chk_MEILIM" }, { 13, "chk_METRIP" }, { 12, "chk_MEEINH" },
        { 11, "chk_MEVBNDs" }, { 10, "chk_MEIBNDs" }, { 7, "chk_MECV" }, { 6, "chk_MECC" },
        { 5, "chk_MEEMCY" }, { 4, "chk_MEEOR" }, { 3, "chk_MEON2OFF" }, { 2, "chk_MEIERR" } });
    // Only these six bits are replaced on a write; every other control bit is sent back as read.
    m_control.boxes = BitBoxes(this, {
        { 11, "chk_setAVBND" }, { 10, "chk_setAIBND" }, { 5, "chk_setEMCY" }, { 3, "chk_setON" },
        { 2, "setRippleMeasurementOn" }, { 1, "setExternalMeasurementOn" } });
    m_status.boxes.makeDisplayOnly();
    m_eventStatus.boxes.makeDisplayOnly();
    // Every column has the same rows, whether a row holds a box or not, and
    // spare height goes below the last row: a control box sits level with the
    // status and event boxes of its bit.
    const int rowHeight = qMax(MinimumRowHeight, ui->chk_isON->sizeHint().height());
    for (QGridLayout *grid : { ui->layout_grpStatus, ui->layout_grpEventStatus, ui->layout_grpEventMask,
                               ui->layout_grpControl }) {
        for (int row = 0; row < BitRows; ++row)
            grid->setRowMinimumHeight(row, rowHeight);
        grid->setRowStretch(BitRows, 1);
    }
    // An empty firmware name disables the two measurement boxes until the load module reports its
    // name.
    updateModuleFirmwareName(0, QString());
    updateButtons();
}

DialogChannelControl::~DialogChannelControl()
{
    delete ui;
}

void DialogChannelControl::setWriteTarget(const WriteTarget &target)
{
    // Setting the same target again keeps the shown words.
    if (target == m_target)
        return;
    m_target = target;
    forgetWords();
    // A valid target also moves the dialog to its channel, and the title follows.
    if (target.isValid())
        currentChannelChanged(target.serialNumber, target.channel);
}

void DialogChannelControl::forgetWords()
{
    // The boxes may hold the previous channel's words or the operator's
    // unsent ticks: the next update for this channel repaints them all.
    for (Word *word : { &m_status, &m_eventStatus, &m_eventMask, &m_control })
        word->known = false;
    updateButtons();
}

void DialogChannelControl::currentChannelChanged(int serialNumber, int channel)
{
    // Words are forgotten only on a real change; the title and buttons are renewed every time.
    if (serialNumber != m_serialNumber || channel != m_channel)
        forgetWords();
    m_serialNumber = serialNumber;
    m_channel = channel;
    setWindowTitle(tr("%1: Channel %2 Status / Control").arg(serialNumber).arg(channel));
    updateButtons();
}

void DialogChannelControl::update(Word *word, int serialNumber, int channel, quint32 value)
{
    // A word is taken only for the shown channel, and only for the target's module once a target
    // is set. A repeated value is skipped, so the operator's unsent ticks survive steady polling;
    // a changed value repaints every box of the word.
    if (channel != m_channel || (m_target.isValid() && serialNumber != m_target.serialNumber)
            || (word->known && value == word->value))
        return;
    word->value = value;
    word->known = true;
    word->boxes.show(value);
    updateButtons();
}

void DialogChannelControl::updateChannelStatus(int serialNumber, int channel, quint32 status)
{
    update(&m_status, serialNumber, channel, status);
}

void DialogChannelControl::updateChannelEventStatus(int serialNumber, int channel, quint32 eventStatus)
{
    update(&m_eventStatus, serialNumber, channel, eventStatus);
}

void DialogChannelControl::updateChannelEventMask(int serialNumber, int channel, quint32 eventMask)
{
    update(&m_eventMask, serialNumber, channel, eventMask);
}

void DialogChannelControl::updateChannelControl(int serialNumber, int channel, quint32 control)
{
    update(&m_control, serialNumber, channel, control);
}

// The serial number is ignored; any other name, including an empty one, disables the two boxes.
void DialogChannelControl::updateModuleFirmwareName(int, QString firmwareName)
{
    const bool loadModule = firmwareName == QLatin1String(LoadModuleType);
    ui->setExternalMeasurementOn->setEnabled(loadModule);
    ui->setRippleMeasurementOn->setEnabled(loadModule);
}

void DialogChannelControl::updateChannelVoltageNominal(int, int channel, float vnominal, QString unit)
{
    // Only the channel number is compared, not the module, and the value is kept with its unit.
    if (channel != m_channel)
        return;
    m_voltageNominal = vnominal;
    m_voltageUnit = unit;
}

void DialogChannelControl::updateChannelCurrentNominal(int, int channel, float inominal, QString unit)
{
    if (channel != m_channel)
        return;
    m_currentNominal = inominal;
    m_currentUnit = unit;
}

void DialogChannelControl::updateChannelVoltageHardwareNominal(int, int channel, float vmax, QString)
{
    if (channel == m_channel)
        m_voltageHardwareNominal = vmax;
}

void DialogChannelControl::updateChannelCurrentHardwareNominal(int, int channel, float imax, QString)
{
    if (channel == m_channel)
        m_currentHardwareNominal = imax;
}

void DialogChannelControl::updateModuleControl(int, quint32 control)
{
    // Module words are stored but not shown.
    m_moduleControl = control;
}

void DialogChannelControl::updateModuleStatus(int, quint32 status)
{
    m_moduleStatus = status;
}

void DialogChannelControl::updateButtons()
{
    const bool channelShown = m_channel >= 0;
    ui->btnClearEvents->setEnabled(channelShown);
    // The write buttons need the word that was read, since apply starts from it.
    ui->btnSetControl->setEnabled(channelShown && m_control.known);
    ui->btnSetMask->setEnabled(channelShown && m_eventMask.known);
}

void DialogChannelControl::on_btnSetControl_clicked()
{
    if (m_channel < 0 || !m_control.known)
        return;
    // Example: a read word of 0x8009 with setON (bit 3) unticked gives 0x8001; bits 15 and 0 have
    // no box and are sent as read.
    m_control.value = m_control.boxes.apply(m_control.value);
    emit setChannelControl(m_serialNumber, m_channel, m_control.value);
}

void DialogChannelControl::on_btnClearEvents_clicked()
{
    // Clearing events needs no read word, only a shown channel.
    if (m_channel >= 0)
        emit clearChannelEvents(m_serialNumber, m_channel);
}

void DialogChannelControl::on_btnSetMask_clicked()
{
    if (m_channel < 0 || !m_eventMask.known)
        return;
    // The mask is written the same way, starting from the last mask read.
    m_eventMask.value = m_eventMask.boxes.apply(m_eventMask.value);
    emit setChannelEventMask(m_serialNumber, m_channel, m_eventMask.value);
}
