/*
 * Shows the interlock words of the current module in bit boxes and writes the control word back.
 * Each update slot passes its value to update(), which redraws a word's boxes only when the value
 * is new or has changed, so edits in the control boxes survive repeated reads. setWriteTarget and
 * currentModuleChanged mark every word unknown and disable the set button until
 * updateInterlockControl delivers the target's control word; of all the update slots, only that
 * one checks the serial number.
 */
#include "dialoginterlockout.h"
#include "ui_dialoginterlockout.h"

namespace {

constexpr int ChannelBoxes = 16;

} // namespace

DialogInterlockOut::DialogInterlockOut(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DialogInterlockOut)
{
    ui->setupUi(this);
    // Each pair ties a bit number to a box name; bits with no box are not shown.
    m_status.boxes = BitBoxes(this, {
        { 15, "chkIsIlkEna" }, { 14, "chkIsIlkAct" }, { 13, "chkIsIlkStby" }, { 3, "chkIsIlkTestLoops3" },
        { 2, "chkIsIlkTestLoops2" }, { 1, "chkIsIlkTestLoops1" }, { 0, "chkIsIlkTestLoops0" } });
    m_lastTrigger.boxes = BitBoxes(this, {
        { 14, "chkIsIlkTest" }, { 9, "chkIsIlkIBnds" }, { 8, "chkIsIlkVlim" }, { 7, "chkIsIlkVBnds" },
        { 6, "chkIsIlkIlim" }, { 5, "chkIsIlkIset" }, { 4, "chkChannel4" }, { 3, "chkChannel3" },
        { 2, "chkChannel2" }, { 1, "chkChannel1" }, { 0, "chkChannel0" } });
    m_control.boxes = BitBoxes(this, {
        { 15, "chkSetIlkEna" }, { 14, "chkClrIlkRegs" }, { 9, "chkSetIlkIbnds" }, { 8, "chkSetlIlkVlim" },
        { 7, "chkSetIlkVbnds" }, { 6, "chkSetIlkIlim" }, { 5, "chkSetIlkIset" }, { 3, "chkDoIlkTestLoops3" },
        { 2, "chkDoIlkTestLoops2" }, { 1, "chkDoIlkTestLoops1" }, { 0, "chkDoIlkTestLoops0" } });
    // Sixteen boxes for the channel bits 0-15, named from the given prefix.
    m_actualActive.boxes = BitBoxes::numbered(this, QStringLiteral("chk_ICAA"), ChannelBoxes);
    m_everTriggered.boxes = BitBoxes::numbered(this, QStringLiteral("chk_ICET"), ChannelBoxes);
    // Every word but the control word is read-only on screen.
    for (const Word *word : { &m_status, &m_lastTrigger, &m_actualActive, &m_everTriggered })
        word->boxes.makeDisplayOnly();
    ui->btnSetInterlockControl->setEnabled(false);
}

DialogInterlockOut::~DialogInterlockOut()
{
    delete ui;
}

void DialogInterlockOut::setWriteTarget(const WriteTarget &target)
{
    if (target == m_target)
        return;
    m_target = target;
    // Handled as a module change, because the words shown so far belong to the old target.
    currentModuleChanged(target.serialNumber);
}

void DialogInterlockOut::currentModuleChanged(int serialNumber)
{
    m_serialNumber = serialNumber;
    for (Word *word : { &m_status, &m_control, &m_lastTrigger, &m_actualActive, &m_everTriggered })
        word->known = false;
    ui->txtInterlockCount->clear();
    ui->btnSetInterlockControl->setEnabled(false);
}

void DialogInterlockOut::update(Word *word, quint32 value)
{
    // A repeat of the shown value leaves the boxes alone, so the operator's unsent changes stay.
    if (word->known && value == word->value)
        return;
    word->value = value;
    word->known = true;
    word->boxes.show(value);
}

void DialogInterlockOut::updateInterlockStatus(int, quint32 value)
{
    update(&m_status, value);
}

void DialogInterlockOut::updateInterlockControl(int serialNumber, quint32 value)
{
    // Without a valid target, any module's control word is taken, and its serial number becomes
    // the one written to.
    if (m_target.isValid() && serialNumber != m_target.serialNumber)
        return;
    m_serialNumber = serialNumber;
    update(&m_control, value);
    ui->btnSetInterlockControl->setEnabled(true);
}

void DialogInterlockOut::updateInterlockCount(int, quint32 count)
{
    ui->txtInterlockCount->setText(QString::number(count));
}

void DialogInterlockOut::updateInterlockLastTrigger(int, quint32 value)
{
    update(&m_lastTrigger, value);
}

void DialogInterlockOut::updateInterlockChannelActualActive(int, quint32 value)
{
    update(&m_actualActive, value);
}

void DialogInterlockOut::updateInterlockChannelEverTriggered(int, quint32 value)
{
    update(&m_everTriggered, value);
}

void DialogInterlockOut::on_btnSetInterlockControl_clicked()
{
    if (!m_control.known)
        return;
    // The boxes are applied to the last control word read, and the result is kept as the known
    // value, so a later read of the same word does not redraw the boxes.
    m_control.value = m_control.boxes.apply(m_control.value);
    emit setInterlockControl(m_serialNumber, m_control.value);
}
