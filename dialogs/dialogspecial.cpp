/*
 * Drives a FirmwareUpdate from a dialog. The constructor relays each signal of the update either
 * to the dialog's own outgoing signals or straight to widgets. The update* slots feed the update
 * the module's control, status and special registers as the main window re-broadcasts them. The
 * buttons start a run or emit special-control commands. The prompts are replaceable function
 * objects, and the slots share the current serial number, module presence and the last running
 * state, which is compared so that runningChanged is emitted only on a change.
 */
#include "dialogspecial.h"
#include "ui_dialogspecial.h"

#include <QFileDialog>

namespace {

// Only marked for translation here; each use goes through tr(messageTitle) in the DialogSpecial
// context.
const char *const messageTitle = QT_TRANSLATE_NOOP("DialogSpecial", "orvo VME Control");

} // namespace

DialogSpecial::DialogSpecial(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DialogSpecial)
    , m_ask([](QWidget *parent, const QString &title, const QString &text, QMessageBox::StandardButtons buttons) {
        return QMessageBox::question(parent, title, text, buttons);
    })
    , m_inform([](QWidget *parent, const QString &title, const QString &text) {
        QMessageBox::information(parent, title, text);
    })
    , m_warn([](QWidget *parent, const QString &title, const QString &text) {
        QMessageBox::warning(parent, title, text);
    })
    , m_openFile([](QWidget *parent, const QString &caption, const QString &dir, const QString &filter) {
        return QFileDialog::getOpenFileName(parent, caption, dir, filter);
    })
{
    ui->setupUi(this);
    // These four stay disabled until updateDeviceClass or updateModuleStatus enables them; send
    // needs a file name in the field.
    ui->btnSync->setEnabled(false);
    ui->btnStandby->setEnabled(false);
    ui->btnPostFlash->setEnabled(false);
    ui->btnLiveInsertion->setEnabled(false);
    ui->btnSendHexFile->setEnabled(!ui->txtFileName->text().isEmpty());

    // The update's signal carries no serial number; the dialog adds the one stored by the last
    // update* slot so the window can address the module.
    connect(&m_update, &FirmwareUpdate::setModuleControl, this, [this](quint32 control) {
        emit setModuleControl(m_serialNumber, control);
    });
    connect(&m_update, &FirmwareUpdate::setSpecialControl, this, &DialogSpecial::setSpecialControl);
    connect(&m_update, &FirmwareUpdate::sendHexLine, this, &DialogSpecial::sendHexLine);
    connect(&m_update, &FirmwareUpdate::fileControlsEnabled, this, &DialogSpecial::setFileControlsEnabled);
    connect(&m_update, &FirmwareUpdate::progressRange, ui->progressBar, [this](int maximum) {
        ui->progressBar->setRange(0, maximum);
    });
    connect(&m_update, &FirmwareUpdate::progressValue, ui->progressBar, &QProgressBar::setValue);
    connect(&m_update, &FirmwareUpdate::addressText, ui->txtAddress, &QLineEdit::setText);
    connect(&m_update, &FirmwareUpdate::infoText, ui->txtInfo, &QLabel::setText);
    connect(&m_update, &FirmwareUpdate::timeLeftText, ui->lblTimeLeft, &QLabel::setText);
    connect(&m_update, &FirmwareUpdate::information, this, [this](const QString &text) {
        m_inform(this, tr(messageTitle), text);
    });
    connect(&m_update, &FirmwareUpdate::warning, this, [this](const QString &text) {
        m_warn(this, tr(messageTitle), text);
    });
    // stateChanged can fire for any state change; comparing with m_wasRunning narrows it to the
    // edges, so runningChanged(true) is emitted once per run start and false once per end.
    connect(&m_update, &FirmwareUpdate::stateChanged, this, [this] {
        const bool running = m_update.running();
        if (running != m_wasRunning) {
            m_wasRunning = running;
            emit runningChanged(running);
        }
    });
}

DialogSpecial::~DialogSpecial()
{
    delete ui;
}

void DialogSpecial::setPrompts(Ask ask, Tell inform, Tell warn, OpenFile openFile)
{
    m_ask = std::move(ask);
    m_inform = std::move(inform);
    m_warn = std::move(warn);
    m_openFile = std::move(openFile);
}

void DialogSpecial::setFileControlsEnabled(bool enabled)
{
    // Called from the update's fileControlsEnabled to lock the file controls during a run; send
    // additionally needs a non-empty name, the same rule as on_txtFileName_textChanged.
    ui->grpS19Mode->setEnabled(enabled);
    ui->btnSelectFile->setEnabled(enabled);
    ui->txtFileName->setEnabled(enabled);
    ui->btnSendHexFile->setEnabled(enabled && !ui->txtFileName->text().isEmpty());
}

// ---- values from the refresh ------------------------------------------------

void DialogSpecial::updateModuleControl(int serialNumber, quint32 control)
{
    m_serialNumber = serialNumber;
    // Kept as 16 bits only for the status label; the update still receives the full 32-bit value.
    m_moduleControl = quint16(control);
    m_update.moduleControl(control);
}

void DialogSpecial::updateModuleStatus(int serialNumber, quint32 status)
{
    m_serialNumber = serialNumber;
    m_moduleStatus = quint16(status);
    ui->lblModuleControlStatus->setText(QString::asprintf("ModuleControl = 0x%04X, ModuleStatus = 0x%04X",
                                                          m_moduleControl, m_moduleStatus));
    // Live insertion is offered only while the status has the special-mode bit.
    ui->btnLiveInsertion->setEnabled(status & FirmwareUpdate::StatusSpecialMode);
    m_update.moduleStatus(status);
}

void DialogSpecial::updateModuleSpecialControlStatus(int serialNumber, quint32 control, quint32 status)
{
    m_serialNumber = serialNumber;
    ui->lblSpecialControlStatus->setText(QString::asprintf("SpecialControl = 0x%08X, SpecialStatus = 0x%08X",
                                                           control, status));
    m_update.specialStatus(control, status);
}

void DialogSpecial::updateDeviceClass(quint16 dc)
{
    m_deviceClass = dc;
    // A run keeps the class of the module it started on.
    if (!m_update.running())
        m_update.setDeviceClass(dc);
    // Class 20 disables live insertion and sync; any other class enables standby and sync. Standby
    // is left as it is for 20, and live insertion otherwise follows updateModuleStatus.
    if (dc == 20) {
        ui->btnLiveInsertion->setEnabled(false);
        ui->btnSync->setEnabled(false);
    } else {
        ui->btnStandby->setEnabled(true);
        ui->btnSync->setEnabled(true);
    }
}

void DialogSpecial::setHexFilename(QString filename)
{
    ui->txtFileName->setText(filename);
}

void DialogSpecial::setRecordWindow(int characters)
{
    // Like the device class, the record window is not changed under a running update.
    if (!m_update.running())
        m_update.setRecordWindow(characters);
}

void DialogSpecial::setModulePresent(bool present)
{
    m_modulePresent = present;
}

void DialogSpecial::currentModuleChanged()
{
    // The dialog hands the message to the update without checking whether a run is active.
    m_update.moduleChanged(tr("The current module changed while the HEX file was being sent. The update was "
                              "stopped and its module taken out of special mode; no more of the file is sent."));
}

// ---- closing ----------------------------------------------------------------

// Closing only hides the dialog; a running update goes on in the background.
bool DialogSpecial::mayClose()
{
    // Without a running update nothing is asked. With one, any answer from m_ask other than Yes
    // keeps the dialog open.
    return !m_update.running()
            || m_ask(this, tr(messageTitle), tr("Update is running! Close anyway? (Update will continue in background)"),
                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void DialogSpecial::reject()
{
    if (mayClose())
        QDialog::reject();
}

// ---- the firmware tab -------------------------------------------------------

void DialogSpecial::on_txtFileName_textChanged(QString text)
{
    // Both the text and the field's enabled state gate the button, so a name set while a run has
    // the file controls disabled leaves send off.
    ui->btnSendHexFile->setEnabled(!text.isEmpty() && ui->txtFileName->isEnabled());
}

void DialogSpecial::on_btnSelectFile_clicked()
{
    // An empty result, as from a cancelled chooser, clears the field, and textChanged then
    // disables send.
    ui->txtFileName->setText(m_openFile(this, tr("Open HEX file"), ui->txtFileName->text(),
                                        tr("Motorola HEX files (*.hex)")));
}

void DialogSpecial::on_btnSendHexFile_clicked()
{
    const QString fileName = ui->txtFileName->text();
    if (fileName.isEmpty()) {
        m_inform(this, tr(messageTitle), tr("Please select a HEX file first!"));
        return;
    }
    // Without a module or during a run the click is ignored without a message. The write or
    // compare mode is read from the checkbox only here, at start.
    if (!m_modulePresent || m_update.running())
        return;
    m_update.setMode(ui->chkS19ModeWrite->isChecked() ? FirmwareUpdate::Mode::Write
                                                      : FirmwareUpdate::Mode::Compare);
    m_update.start(fileName);
}

// ---- the special-control tab ------------------------------------------------

void DialogSpecial::command(quint32 command)
{
    // Every command button goes through here; without a current module nothing is emitted.
    if (m_modulePresent)
        emit setSpecialControl(command);
}

void DialogSpecial::on_btnSetSpecial_clicked()
{
    // Entering special mode is left to the update, unlike the other commands, which are emitted
    // directly.
    if (m_modulePresent)
        m_update.requestSpecialMode();
}

void DialogSpecial::on_btnEndSpecial_clicked()
{
    command(FirmwareUpdate::CommandEndSpecial);
}

void DialogSpecial::on_btnSync_clicked()
{
    command(FirmwareUpdate::CommandSync);
}

void DialogSpecial::on_btnStandby_clicked()
{
    command(FirmwareUpdate::CommandStandby);
}

void DialogSpecial::on_btnPostFlash_clicked()
{
    command(FirmwareUpdate::CommandPostFlash);
}

void DialogSpecial::on_btnFpgaUpdate_clicked()
{
    command(FirmwareUpdate::CommandFpgaUpdate);
}

void DialogSpecial::on_btnLiveInsertion_clicked()
{
    command(FirmwareUpdate::CommandLiveInsertion);
}
