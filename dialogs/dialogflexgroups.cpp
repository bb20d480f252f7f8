/*
 * Edits one variable channel group at a time. The group number spin box picks the group, and
 * getFlexGroupData asks for its two words at once and then on every poll tick while the dialog is
 * shown. updateModuleFlexGroups takes the answer and passes only changed words to showMembers and
 * showType. memberWord and typeWord pack the boxes back into words for setFlexGroup, and wide()
 * makes the type word's layout depend on the device class, so setDeviceClass must come before
 * words are shown or built. m_haveShownWords, m_member and m_type remember what was last shown,
 * and forgetShownWords clears them so the next answer is shown in full.
 */
#include "dialogflexgroups.h"
#include "ui_dialogflexgroups.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QMessageBox>
#include <QTimer>

namespace {

// Type-word fields.
constexpr int KindShift = 14;
// Action field, bits 12-13, of monitor and timeout groups; the kind field at KindShift is two bits
// wide too, read with FieldMask2.
constexpr int ActionShift = 12;
constexpr quint32 FieldMask2 = 0x3;
constexpr quint32 ModeBit = 0x0100;          // set group: permanent; monitor group: MOD0
constexpr int SelectorShift = 4;             // copy selector or status bit number
constexpr quint32 SelectorMask = 0xF;
constexpr quint32 MasterMask = 0xF;          // bits 0-3
constexpr int WideShift = 16;                // class 29: master channel or timeout
constexpr quint32 WideMasterMask = 0x1F;     // bits 16-20
constexpr quint32 TimeoutMask = 0xFFF;       // bits 0-11
constexpr quint32 WideTimeoutMask = 0xFFFF;  // bits 16-31

// Status bit numbers of the channel status word a status or monitor group can watch.
const QList<int> statusBits = { 3, 4, 6, 7, 10, 11, 12, 13, 14, 15 };
// Copy selectors of a set group, in the order of the boxes.
const QList<int> copySelectors = { 1, 2, 4, 5, 6, 7, 10, 11, 15 };
// Ids of the four action boxes in their order on the form; each id is the value of the two-bit
// action field.
const QList<int> actionCodes = { 0, 1, 2, 3 };

// Action id 3; typeWord uses it when no action box is checked.
constexpr int ActionSwitchOffModule = 3;

} // namespace

DialogFlexGroups::DialogFlexGroups(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DialogFlexGroups)
{
    ui->setupUi(this);

    // The form must hold boxes chkChannel00 to chkChannel31, numbered with two digits; box n
    // becomes bit n of the member word, e.g. chkChannel05 is bit 5.
    for (int n = 0; n < GroupCount; ++n) {
        QCheckBox *box = findChild<QCheckBox *>(QStringLiteral("chkChannel%1").arg(n, 2, 10, QLatin1Char('0')));
        Q_ASSERT(box);
        m_memberBoxes.append(box);
    }

    // One choice per field: the action and selector boxes behave as a radio
    // set, so the operator can never leave a group without an action (which
    // the word would read as "switch the module off").
    m_copyBoxes = makeGroup({ ui->chkCopyVset, ui->chkCopyIset, ui->chkCopyVIlkMax, ui->chkCopyIIlkMax,
                              ui->chkCopyVIlkMin, ui->chkCopyIIlkMin, ui->chkCopySetON, ui->chkCopySetEMCY,
                              ui->chkCopyAll }, copySelectors, true);
    // Both status box sets take the status bit numbers as ids, so the checked box's id goes
    // straight into the selector field; e.g. the fourth box stands for bit 7.
    m_statusBoxes = makeGroup({ ui->chk_StatIsON, ui->chk_StatIsRAMP, ui->chk_StatIsCC, ui->chk_StatIsCV,
                                ui->chk_StatIsIBND, ui->chk_StatIsVBND, ui->chk_StatIsEINH, ui->chk_StatIsTRIP,
                                ui->chk_StatIsILIM, ui->chk_StatIsVLIM }, statusBits, true);
    m_monitorStatusBoxes = makeGroup({ ui->chk_isON, ui->chk_isRAMP, ui->chk_isCC, ui->chk_isCV, ui->chk_isIBND,
                                       ui->chk_isVBND, ui->chk_isEINH, ui->chk_isTRIP, ui->chk_isILIM,
                                       ui->chk_isVLIM }, statusBits, true);
    // Action boxes take ids 0 to 3, so the checked id is the action field itself.
    m_monitorActionBoxes = makeGroup({ ui->chkMonNoAction, ui->chkMonRampDown, ui->chkMonSwitchOffGroup,
                                       ui->chkMonSwitchOffModule }, actionCodes, true);
    m_timeoutActionBoxes = makeGroup({ ui->chkNoAction, ui->chkRampDown, ui->chkSwitchOffGroup,
                                       ui->chkSwitchOffModule }, actionCodes, true);

    // Polls the shown group every PollInterval ms; showEvent starts it and hideEvent stops it, so
    // reads are only asked for while the dialog is shown.
    m_timer = new QTimer(this);
    m_timer->setInterval(PollInterval);
    connect(m_timer, &QTimer::timeout, this, &DialogFlexGroups::timeout);

    ui->txtHelp->hide();
    // Defaults until setModule gives the real module: the 12-bit layout (timeout at most 4095),
    // all 32 member boxes enabled and a master channel of up to 31.
    setDeviceClass(0);
    setChannelNumber(GroupCount);
}

DialogFlexGroups::~DialogFlexGroups()
{
    delete ui;
}

QButtonGroup *DialogFlexGroups::makeGroup(const QList<QCheckBox *> &boxes, const QList<int> &ids, bool exclusive)
{
    // Owned by the dialog through its parent; ids pair with boxes by index, so both lists must
    // have the same length.
    auto *group = new QButtonGroup(this);
    group->setExclusive(exclusive);
    for (int i = 0; i < boxes.size(); ++i)
        group->addButton(boxes.at(i), ids.at(i));
    return group;
}

void DialogFlexGroups::setDeviceClass(int deviceClass)
{
    m_deviceClass = deviceClass;
    // The spin box limits the timeout to what its field holds: 16 bits on class 29, 12 bits
    // otherwise.
    ui->spbTimeout->setMaximum(wide() ? 65535 : 4095);
}

void DialogFlexGroups::setChannelNumber(int channelNumber)
{
    // Channels come in blocks of 4 up to 16, then 8.
    const struct { int first; int last; bool enabled; } blocks[] = {
        { 0, 3, channelNumber > 3 },
        { 4, 7, channelNumber > 7 },
        { 8, 11, channelNumber > 11 },
        { 12, 15, channelNumber > 15 },
        { 16, 23, channelNumber > 23 },
        { 24, 31, channelNumber == 32 },
    };
    // Example: 12 channels enable boxes 0-11 and disable 12-31; 32 enable all of them; 0 disables
    // every box.
    for (const auto &block : blocks) {
        for (int n = block.first; n <= block.last; ++n)
            m_memberBoxes.at(n)->setEnabled(block.enabled);
    }
    // The master channel runs from 0 to channels-1, e.g. 0-11 for 12 channels, and never goes
    // below 0.
    ui->spbMasterChannel->setMaximum(qMax(0, channelNumber - 1));
}

void DialogFlexGroups::setModule(int deviceClass, int channelNumber)
{
    setDeviceClass(deviceClass);
    setChannelNumber(channelNumber);
    // Forgetting the words makes the next answer redraw every box, even when it matches the
    // previous module's words.
    forgetShownWords();
    // When the dialog is hidden, showEvent asks for the group instead.
    if (isVisible())
        emit getFlexGroupData(ui->spbGroupNumber->value());
}

quint32 DialogFlexGroups::memberWord() const
{
    quint32 member = 0;
    // Bit n is set for each checked box n, e.g. channels 0 and 2 give 0x5; a checked box counts
    // even when it is disabled.
    for (int n = 0; n < GroupCount; ++n) {
        if (m_memberBoxes.at(n)->isChecked())
            member |= 1u << n;
    }
    return member;
}

// The id of the checked box: with several checked, the first or the last in
// the order of the boxes; -1 with none.
int DialogFlexGroups::checkedId(QButtonGroup *group, bool lastWins)
{
    int id = -1;
    // Buttons come in the order makeGroup added them; typeWord reads the first checked box for
    // actions and the last for selectors.
    for (QAbstractButton *button : group->buttons()) {
        if (!button->isChecked())
            continue;
        id = group->id(button);
        if (!lastWins)
            break;
    }
    return id;
}

void DialogFlexGroups::checkOnly(QButtonGroup *group, int id)
{
    // An exclusive group does not let its last box go; lift that for a moment.
    const bool exclusive = group->exclusive();
    // Setting every box explicitly leaves all of them unchecked when id belongs to none, e.g.
    // selector 3 in a set group checks no copy box.
    group->setExclusive(false);
    for (QAbstractButton *button : group->buttons())
        button->setChecked(group->id(button) == id);
    group->setExclusive(exclusive);
}

quint32 DialogFlexGroups::typeWord() const
{
    // The current tab is taken as the kind, so the tabs must stand in the order of Kind.
    const int kind = ui->tabWidget->currentIndex();
    const auto action = [](QButtonGroup *boxes) {
        const int id = checkedId(boxes, false);
        // No checked action box gives 3, the switch-off-module code.
        return quint32(id < 0 ? ActionSwitchOffModule : id);
    };
    const auto selector = [](QButtonGroup *boxes) {
        // No checked box puts 0 into the selector field.
        return quint32(qMax(0, checkedId(boxes, true)));
    };

    // Example, a monitor group with ramp down (1), MOD0 and status bit 7: 2<<14 | 1<<12 | 0x100 |
    // 7<<4 = 0x9170.
    quint32 type = quint32(kind) << KindShift;
    switch (kind) {
    case SetGroup: {
        const quint32 master = quint32(ui->spbMasterChannel->value());
        type |= selector(m_copyBoxes) << SelectorShift;
        if (ui->chkSetPermanent->isChecked())
            type |= ModeBit;
        // Class 29 puts the master into bits 16-20, e.g. 20 gives 0x140000; other classes keep
        // only bits 0-3, so a master above 15 is cut to its low four bits.
        if (wide())
            type |= (master & WideMasterMask) << WideShift;
        else
            type |= master & MasterMask;
        break;
    }
    case StatusGroup:
        type |= selector(m_statusBoxes) << SelectorShift;
        break;
    case MonitorGroup:
        type |= action(m_monitorActionBoxes) << ActionShift;
        if (ui->chkMonMOD0->isChecked())
            type |= ModeBit;
        type |= selector(m_monitorStatusBoxes) << SelectorShift;
        break;
    case TimeoutGroup: {
        const quint32 timeout = quint32(ui->spbTimeout->value());
        type |= action(m_timeoutActionBoxes) << ActionShift;
        // Example: timeout 5000 becomes 5000<<16 on class 29; on other classes the spin box holds
        // the value to 4095 and the mask keeps 12 bits.
        if (wide())
            type |= (timeout & WideTimeoutMask) << WideShift;
        else
            type |= timeout & TimeoutMask;
        break;
    }
    }
    return type;
}

void DialogFlexGroups::updateModuleFlexGroups(int, int groupNumber, quint32 member, quint32 type)
{
    // Answers that are out of range, or for a group other than the one the spin box shows, are
    // dropped; the serial number is not checked here.
    if (groupNumber < 0 || groupNumber >= GroupCount || groupNumber != ui->spbGroupNumber->value())
        return;
    // Each word redraws its boxes only on the first answer or when the module's word changed, so
    // edits the operator made in the other word stay.
    if (!m_haveShownWords || member != m_member) {
        m_member = member;
        showMembers(member);
    }
    if (!m_haveShownWords || type != m_type) {
        m_type = type;
        showType(type);
    }
    m_haveShownWords = true;
}

void DialogFlexGroups::showMembers(quint32 member)
{
    for (int n = 0; n < GroupCount; ++n)
        m_memberBoxes.at(n)->setChecked(member & (1u << n));
}

void DialogFlexGroups::showType(quint32 type)
{
    // Every field is decoded whatever the kind; only the fields that kind uses reach the boxes.
    const int kind = int((type >> KindShift) & FieldMask2);
    const int action = int((type >> ActionShift) & FieldMask2);
    const int selector = int((type >> SelectorShift) & SelectorMask);
    const bool mode = type & ModeBit;
    // Selecting the tab of the word's kind also fixes which tab typeWord reads later.
    ui->tabWidget->setCurrentIndex(kind);
    switch (kind) {
    case SetGroup:
        // Reads the master from the same bits that typeWord writes for this device class.
        ui->spbMasterChannel->setValue(int(wide() ? (type >> WideShift) & WideMasterMask : type & MasterMask));
        checkOnly(m_copyBoxes, selector);
        ui->chkSetPermanent->setChecked(mode);
        break;
    case StatusGroup:
        checkOnly(m_statusBoxes, selector);
        break;
    case MonitorGroup:
        checkOnly(m_monitorActionBoxes, action);
        ui->chkMonMOD0->setChecked(mode);
        checkOnly(m_monitorStatusBoxes, selector);
        break;
    case TimeoutGroup:
        checkOnly(m_timeoutActionBoxes, action);
        ui->spbTimeout->setValue(int(wide() ? (type >> WideShift) & WideTimeoutMask : type & TimeoutMask));
        break;
    }
}

void DialogFlexGroups::setWriteTarget(const WriteTarget &target)
{
    // An unchanged target keeps what is shown; a new target makes the next answer show both words
    // in full.
    if (target == m_target)
        return;
    m_target = target;
    forgetShownWords();
}

void DialogFlexGroups::forgetShownWords()
{
    m_haveShownWords = false;
    m_member = 0;
    m_type = 0;
}

void DialogFlexGroups::timeout()
{
    emit getFlexGroupData(ui->spbGroupNumber->value());
}

void DialogFlexGroups::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Each show starts on the set group tab with default action and status choices; the words that
    // come back then overwrite what the module holds.
    ui->tabWidget->setCurrentIndex(SetGroup);
    checkOnly(m_timeoutActionBoxes, 0);
    checkOnly(m_monitorActionBoxes, 0);
    checkOnly(m_monitorStatusBoxes, statusBits.first());
    checkOnly(m_statusBoxes, statusBits.first());
    // Whatever the module holds now is shown in full, even when it equals what
    // was shown before the dialog was closed.
    forgetShownWords();
    // Asks at once rather than waiting a full poll interval.
    emit getFlexGroupData(ui->spbGroupNumber->value());
    m_timer->start();
}

void DialogFlexGroups::hideEvent(QHideEvent *event)
{
    // Stopping the timer first keeps requests from being sent for a hidden dialog.
    m_timer->stop();
    QDialog::hideEvent(event);
}

void DialogFlexGroups::on_spbGroupNumber_valueChanged(int num)
{
    // A different group, so its words are shown in full when they arrive.
    forgetShownWords();
    emit getFlexGroupData(num);
}

void DialogFlexGroups::on_btnErase_clicked()
{
    // Writes both words of the shown group as zero.
    emit setFlexGroup(ui->spbGroupNumber->value(), 0, 0);
}

void DialogFlexGroups::on_btnSet_clicked()
{
    const int kind = ui->tabWidget->currentIndex();
    // Guards against a tab index outside the four kinds, which typeWord has no case for.
    if (kind < SetGroup || kind > TimeoutGroup) {
        QMessageBox::information(this, tr("orvo VME Control"), tr("Error: Invalid Tab selected (How did you do this?!)!"));
        ui->tabWidget->setCurrentIndex(SetGroup);
        return;
    }
    emit setFlexGroup(ui->spbGroupNumber->value(), memberWord(), typeWord());
}

void DialogFlexGroups::on_btnMemberSelection_clicked()
{
    // Only the channels the module has are selected; absent ones stay as they are.
    const bool select = ui->btnMemberSelection->text() == tr("Select &All");
    // The button's text carries the state: while it reads Select All, the enabled boxes are
    // checked, and with the other text they are unchecked; the text then flips.
    for (QCheckBox *box : std::as_const(m_memberBoxes)) {
        if (box->isEnabled())
            box->setChecked(select);
    }
    ui->btnMemberSelection->setText(select ? tr("Unselect &All") : tr("Select &All"));
}

void DialogFlexGroups::on_btnHelp_clicked()
{
    // Toggles the help text and the arrow in the button's label together.
    const bool show = ui->txtHelp->isHidden();
    ui->txtHelp->setVisible(show);
    ui->btnHelp->setText(show ? tr("&Help <<") : tr("&Help >>"));
}
