/*
 * Shows and edits the module-level words of the current module: status, event status and mask,
 * control, restart time, and the 32-bit event channel and group grids. Every word slot goes
 * through update(), and the restart time repeats the same steps: words of a module other than the
 * target are dropped, boxes are redrawn only for new or changed values, and the buttons are
 * re-checked. A set button is enabled only once its word is known; forgetWords runs on each target
 * or module change and disables them again. The Select All toggles are static, so all instances
 * share their state.
 */
#include "dialogmodulecontrol.h"
#include "ui_dialogmodulecontrol.h"

#include "modulebits.h"

#include <QCheckBox>
#include <QSignalBlocker>

namespace {

// The Stop bit of the module status; the restart time can only be set while it is on.
constexpr quint32 ModuleStatusStop = quint32(ModuleStatusBit::Stopped);
constexpr int GridSize = 32;

// Blocks of event channel mask boxes: a module with at least `channels`
// channels has the boxes first ... last.
struct ChannelBlock
{
    int channels;
    int first;
    int last;
};
// Example: 12 channels give boxes 0-11, 20 give 0-15, and only 32 enable all 32 boxes.
const ChannelBlock channelBlocks[] = {
    { 4, 0, 3 }, { 8, 4, 7 }, { 12, 8, 11 }, { 16, 12, 15 }, { 24, 16, 23 },
};

} // namespace

// Shared by every instance; each constructor labels its buttons from them.
bool DialogModuleControl::s_channelMaskSelected = false;
bool DialogModuleControl::s_groupMaskSelected = false;

DialogModuleControl::DialogModuleControl(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DialogModuleControl)
{
    ui->setupUi(this);
    m_status.boxes = BitBoxes(this, {
        { 15, "chk_isKILLena" }, { 14, "chk_isTEMPgd" }, { 13, "chk_isSPLYgd" }, { 12, "chk_isMODgd" },
        { 11, "chk_isEVNTact" }, { 10, "chk_isSFLPgd" }, { 9, "chk_isnoRAMP" }, { 8, "chk_isnoSERR" },
        { 7, "chk_isCCMPL" }, { 6, "chk_isSPMD" }, { 5, "chk_isIERR" }, { 4, "chk_isSRVC" },
        { 2, "chk_isSTOP" }, { 1, "chk_isILKO" }, { 0, "chk_isADJ" } });
    m_eventStatus.boxes = BitBoxes(this, {
        { 14, "chk_ETEMPngd" }, { 13, "chk_ESPLYngd" }, { 10, "chk_ESFLPngd" }, { 5, "chk_EIERR" },
        { 4, "chk_ESRVC" }, { 1, "chk_ERSTA" }, { 0, "chk_EPF" } });
    m_eventMask.boxes = BitBoxes(this, {
        { 14, "chk_METEMPngd" }, { 13, "chk_MESPLYngd" }, { 10, "chk_MESFLPngd" }, { 5, "chk_MEIERR" },
        { 4, "chk_MESRVC" }, { 1, "chk_MERSTA" } });
    m_control.boxes = BitBoxes(this, {
        { 15, "chk_doSVSV" }, { 14, "chk_setKILLena" }, { 12, "chk_setADJ" }, { 10, "chk_setILVL2" },
        { 9, "chk_setILVL1" }, { 8, "chk_setILVL0" }, { 6, "chk_doCLEAR" }, { 3, "chk_setAON" },
        { 2, "chk_setSTOP" }, { 1, "chk_doRCSV" }, { 0, "chk_setSPMD" } });
    m_eventChannelStatus.boxes = BitBoxes::numbered(this, QStringLiteral("chk_ECS"), GridSize);
    m_eventChannelMask.boxes = BitBoxes::numbered(this, QStringLiteral("chk_ECM"), GridSize);
    m_eventGroupStatus.boxes = BitBoxes::numbered(this, QStringLiteral("chk_EGS"), GridSize);
    m_eventGroupMask.boxes = BitBoxes::numbered(this, QStringLiteral("chk_EGM"), GridSize);
    // The status grids are read-only; the mask grids and the control word stay editable.
    for (const Word *word : { &m_status, &m_eventStatus, &m_eventChannelStatus, &m_eventGroupStatus })
        word->boxes.makeDisplayOnly();

    ui->btnSelectECM->setText(s_channelMaskSelected ? tr("Unselect All") : tr("Select All"));
    ui->btnSelectEGM->setText(s_groupMaskSelected ? tr("Unselect All") : tr("Select All"));
    // No event channel mask box is enabled until the real channel count is set.
    setChannelNumber(0);
    updateButtons();
}

DialogModuleControl::~DialogModuleControl()
{
    delete ui;
}

void DialogModuleControl::setChannelNumber(int channels)
{
    for (int n = 0; n < GridSize; ++n) {
        // A box stays disabled unless the grid is full or a block the module reaches covers n.
        bool present = channels == GridSize;
        for (const ChannelBlock &block : channelBlocks)
            present = present || (channels >= block.channels && n >= block.first && n <= block.last);
        m_eventChannelMask.boxes.box(n)->setEnabled(present);
    }
}

void DialogModuleControl::setWriteTarget(const WriteTarget &target)
{
    if (target == m_target)
        return;
    m_target = target;
    // From here on, writes go to the new target's serial number.
    m_serialNumber = target.serialNumber;
    forgetWords();
}

void DialogModuleControl::currentModuleChanged(int serialNumber)
{
    m_serialNumber = serialNumber;
    forgetWords();
}

void DialogModuleControl::forgetWords()
{
    for (Word *word : { &m_status, &m_eventStatus, &m_eventMask, &m_control, &m_eventChannelStatus,
                        &m_eventChannelMask, &m_eventGroupStatus, &m_eventGroupMask })
        word->known = false;
    // The restart time is shown afresh as well, and updateButtons then disables every set button.
    m_restartTimeKnown = false;
    updateButtons();
}

bool DialogModuleControl::update(Word *word, int serialNumber, quint32 value)
{
    // A word read for another module than the one shown is not this module's.
    if (m_target.isValid() && serialNumber != m_target.serialNumber)
        return false;
    // Without a valid target, each answer's serial number becomes the one written to.
    m_serialNumber = serialNumber;
    if (word->known && value == word->value)
        return false;
    word->value = value;
    word->known = true;
    word->boxes.show(value);
    // Returns true only when the boxes were redrawn; the slots here ignore the result.
    updateButtons();
    return true;
}

void DialogModuleControl::updateModuleStatus(int serialNumber, quint32 status)
{
    update(&m_status, serialNumber, status);
}

void DialogModuleControl::updateModuleEventStatus(int serialNumber, quint32 eventStatus)
{
    update(&m_eventStatus, serialNumber, eventStatus);
}

void DialogModuleControl::updateModuleEventMask(int serialNumber, quint32 eventMask)
{
    update(&m_eventMask, serialNumber, eventMask);
}

void DialogModuleControl::updateModuleControl(int serialNumber, quint32 control)
{
    update(&m_control, serialNumber, control);
}

void DialogModuleControl::updateModuleRestartTime(int serialNumber, quint32 restartTime)
{
    if (m_target.isValid() && serialNumber != m_target.serialNumber)
        return;
    m_serialNumber = serialNumber;
    if (m_restartTimeKnown && restartTime == m_restartTime)
        return;
    m_restartTime = restartTime;
    m_restartTimeKnown = true;
    // Blocks valueChanged while the spin box is filled, so the read value does not pass for an
    // operator change; a value above the spin box maximum is shown as the maximum.
    const QSignalBlocker blocker(ui->spbRestartTime);
    ui->spbRestartTime->setValue(int(qMin<quint32>(restartTime, quint32(ui->spbRestartTime->maximum()))));
}

void DialogModuleControl::updateModuleEventChannelStatus(int serialNumber, quint32 status)
{
    update(&m_eventChannelStatus, serialNumber, status);
}

void DialogModuleControl::updateModuleEventChannelMask(int serialNumber, quint32 mask)
{
    update(&m_eventChannelMask, serialNumber, mask);
}

void DialogModuleControl::updateModuleEventGroupStatus(int serialNumber, quint32 status)
{
    update(&m_eventGroupStatus, serialNumber, status);
}

void DialogModuleControl::updateModuleEventGroupMask(int serialNumber, quint32 mask)
{
    update(&m_eventGroupMask, serialNumber, mask);
}

void DialogModuleControl::updateButtons()
{
    ui->btnSetControl->setEnabled(m_control.known);
    ui->btnSetMask->setEnabled(m_eventMask.known);
    // The grids of the event channel and group masks are written whole: not
    // before this module's words are shown in them.
    ui->btnSetECM->setEnabled(m_eventChannelMask.known);
    ui->btnSetEGM->setEnabled(m_eventGroupMask.known);
    // The module takes a new restart time only in Stop.
    ui->btnSetRestartTime->setEnabled(m_status.known && (m_status.value & ModuleStatusStop));
}

void DialogModuleControl::on_btnSetControl_clicked()
{
    if (!m_control.known)
        return;
    // The boxes are applied over the last control word read, and the result becomes the known
    // word.
    m_control.value = m_control.boxes.apply(m_control.value);
    emit setModuleControl(m_serialNumber, m_control.value);
}

void DialogModuleControl::on_btnSetMask_clicked()
{
    if (!m_eventMask.known)
        return;
    m_eventMask.value = m_eventMask.boxes.apply(m_eventMask.value);
    emit setModuleEventMask(m_serialNumber, m_eventMask.value);
}

void DialogModuleControl::on_btnClearEvents_clicked()
{
    // Sent without checking whether any word is known.
    emit clearModuleEvents(m_serialNumber);
}

void DialogModuleControl::on_btnSetRestartTime_clicked()
{
    // Repeats the condition updateButtons uses to enable the button.
    if (!(m_status.known && (m_status.value & ModuleStatusStop)))
        return;
    emit setRestartTime(m_serialNumber, quint32(ui->spbRestartTime->value()));
}

void DialogModuleControl::on_btnClearECS_clicked()
{
    emit clearModuleEventChannelStatus(m_serialNumber);
}

void DialogModuleControl::on_btnSelectECM_clicked()
{
    // Only the boxes change here; nothing is sent until the set button is pressed.
    s_channelMaskSelected = !s_channelMaskSelected;
    m_eventChannelMask.boxes.show(s_channelMaskSelected ? 0xFFFFFFFFu : 0u);
    ui->btnSelectECM->setText(s_channelMaskSelected ? tr("Unselect All") : tr("Select All"));
}

void DialogModuleControl::on_btnSetECM_clicked()
{
    if (!m_eventChannelMask.known)
        return;
    // Built from zero, so the boxes alone decide every bit; e.g. all boxes checked give
    // 0xFFFFFFFF.
    emit setModuleEventChannelMask(m_serialNumber, m_eventChannelMask.boxes.apply(0));
}

void DialogModuleControl::on_btnClearEGS_clicked()
{
    emit clearModuleEventGroupStatus(m_serialNumber);
}

void DialogModuleControl::on_btnSelectEGM_clicked()
{
    s_groupMaskSelected = !s_groupMaskSelected;
    m_eventGroupMask.boxes.show(s_groupMaskSelected ? 0xFFFFFFFFu : 0u);
    ui->btnSelectEGM->setText(s_groupMaskSelected ? tr("Unselect All") : tr("Select All"));
}

void DialogModuleControl::on_btnSetEGM_clicked()
{
    if (!m_eventGroupMask.known)
        return;
    // Like the channel mask, the group mask is built from zero, so only the boxes decide it.
    emit setModuleEventGroupMask(m_serialNumber, m_eventGroupMask.boxes.apply(0));
}
