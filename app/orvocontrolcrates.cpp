// The main window's side of the crate-capable back-ends: the crate dialog, the
// live-insertion command and the crate's network address.

#include "orvocontrol.h"
#include "ui_orvocontrol.h"

#include "bringtofront.h"

#include "applicationsettings.h"
#include "dialogcrate.h"
#include "ipv4inputdialog.h"
#include "ipv4validator.h"
#include "operatorprompts.h"
#include "session.h"

#include <QTimer>

namespace {

// An MPOD crate restarts its network interface on a new address before it
// answers there.
constexpr int CrateAddressWait = 5000; // ms

QString programName()
{
    return QCoreApplication::translate("OrvoControl", "orvo VME Control");
}

// Four decimal parts 0 to 255 and nothing else: a sign, a missing part or a
// blank would otherwise reach the crate as some other address.
bool isIpV4Address(QString text)
{
    int position = 0;
    return IpV4Validator().validate(text, position) == QValidator::Acceptable;
}

} // namespace

void OrvoControl::on_actionCrates_triggered()
{
    auto *dialog = WindowDialogs::obtain(m_dialogs.crates, this, [this](DialogCrate *dialog) {
        OperatorPrompts *prompts = m_prompts.get();
        dialog->setPrompts(
                    [prompts](QWidget *parent, const QString &title, const QString &label, int value, int minimum,
                              int maximum, int step, bool *ok) {
                        return prompts->getInt(parent, title, label, value, minimum, maximum, step, ok);
                    },
                    [prompts](QWidget *parent, const QString &title, const QString &text) {
                        prompts->warning(parent, title, text);
                    });
        connect(this, &OrvoControl::updateCrateFirmwareRelease, dialog, &DialogCrate::updateFirmwareRelease);
        connect(this, &OrvoControl::updateCrateSupply5V, dialog, &DialogCrate::updateSupply5V);
        connect(this, &OrvoControl::updateCrateSupply24V, dialog, &DialogCrate::updateSupply24V);
        connect(this, &OrvoControl::updateCrateBattery24V, dialog, &DialogCrate::updateBattery24V);
        connect(this, &OrvoControl::updateCrateTemperatureBackPlane, dialog, &DialogCrate::updateTemperatureBackPlane);
        connect(this, &OrvoControl::updateCrateTemperaturePowerSupply, dialog,
                &DialogCrate::updateTemperaturePowerSupply);
        connect(this, &OrvoControl::updateCrateFanSpeed, dialog, &DialogCrate::updateCrateFanSpeed);
        connect(this, &OrvoControl::updateCrateStatus, dialog, &DialogCrate::updateStatus);
        connect(this, &OrvoControl::updateCratePowerOn, dialog, &DialogCrate::updatePowerOn);
        connect(dialog, &DialogCrate::setPowerOn, this, &OrvoControl::setCratePowerOn);
        connect(dialog, &DialogCrate::setFanSpeed, this, &OrvoControl::setCrateFanSpeed);
    });
    dialog->clearCrateList();
    bringToFront(dialog);
}

void OrvoControl::on_actionSetLiveInsertion_triggered()
{
    const bool active = m_session->liveInsertionMode();
    const QString text = active
            ? tr("End the Live Insertion mode for the whole system?")
            : tr("Begin the Live Insertion mode for the whole system?\n\n"
                 "Note: to plug out a module, turn off all channels in this module first!");
    if (m_prompts->question(this, programName(), text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
        m_session->setLiveInsertionMode(!active);
}

void OrvoControl::on_actionSetCrateAddress_triggered()
{
    if (!m_session->controllerConnected())
        return;
    m_refreshTimer->stop();

    IpV4InputDialog dialog(this);
    dialog.setWindowTitle(programName());
    dialog.setLabelText(tr("<p>Input a new static IP Address for the MPOD Crate:</p>"
                           "<p>Note: The address 0.0.0.0 switches the MPOD to DHCP mode.</p>"));
    dialog.setAddress(ApplicationSettings::open().value(QLatin1String(ApplicationSettings::IpAddress)).toString());
    if (m_prompts->exec(&dialog) != QDialog::Accepted) {
        m_refreshTimer->start();
        return;
    }

    const QString address = dialog.address();
    if (!isIpV4Address(address)) {
        m_prompts->warning(this, programName(),
                           tr("\"%1\" is not an IPv4 address (four numbers 0...255 separated by dots).\n\n"
                              "Nothing was sent to the crate.").arg(address));
        m_refreshTimer->start();
        return;
    }

    // Whether the controller took it or has no network address at all (the VME
    // bridges), the address is kept and the crate is looked for again once it
    // has had time to move.
    m_session->setStaticIpAddress(address);
    QSettings settings = ApplicationSettings::open();
    settings.setValue(QLatin1String(ApplicationSettings::IpAddress), address);
    settings.sync();
    ui->table->setEnabled(false);
    // A timer the window owns, named, so that a search still due can be seen.
    auto *search = new QTimer(this);
    search->setObjectName(QStringLiteral("crateAddressSearch"));
    search->setSingleShot(true);
    connect(search, &QTimer::timeout, this, &OrvoControl::initModuleAccess);
    connect(search, &QTimer::timeout, search, &QObject::deleteLater);
    search->start(CrateAddressWait);
}
