#ifndef ORVOCONTROL_H
#define ORVOCONTROL_H

#include "session.h"
#include "windowdialogs.h"

#include <QColor>
#include <QHash>
#include <QLabel>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class AutomaticStepper;
class JournalPanel;
class BaseModule;
class DialogSpecial;
class DialogFactory;
class DialogScriptConsole;
class DialogWriteProfile;
class OperatorPrompts;
class QTimer;
class RefreshPresenter;
class ScriptThread;
class VmeController;

namespace Ui {
class OrvoControl;
}

// The main window: a view over the session (session/), which owns the bus
// controller, the modules, the refresh schedule and the command procedures.
// The window drives the refresh timer, shows what the session reads and
// re-broadcasts every value as a signal, to which the dialogs connect;
// dialogs request changes through its slots, which forward to the session.
class OrvoControl : public QMainWindow
{
    Q_OBJECT

public:
    using Quantity = Session::Quantity;

    // A null prompts object means the toolkit's own message and input boxes.
    // The window owns the prompts. arguments: the command line after the
    // program name.
    explicit OrvoControl(QWidget *parent = nullptr, OperatorPrompts *prompts = nullptr,
                         const QStringList &arguments = QStringList());
    ~OrvoControl() override;

    // Why the back-end cannot be used at all (its vendor library is missing
    // or broken); empty when it can. The program shows it (showFatalError)
    // and ends: main at start-up, the window itself when it opens another
    // back-end later.
    QString fatalError() const { return m_fatalError; }
    void showFatalError();

    const QList<BaseModule *> &modules() const { return m_session->modules(); }
    BaseModule *currentModule() const { return m_session->currentModule(); }
    bool refreshTimerActive() const;
    bool autoTimerActive() const;
    // True while a profile is being written into a module.
    bool profileWriteRunning() const { return m_session->claim().holder() == Procedure::ProfileWrite; }
    // True while a read of the refresh (tick, module values, overview, bus
    // check) is under way on the refresh thread or its values are not yet shown.
    bool refreshPending() const;
    // The operator journal, the alarm list and their windows.
    JournalPanel *journalPanel() const { return m_journalPanel; }

signals:
    void currentModuleChanged(int serialNumber);
    void currentChannelChanged(int serialNumber, int channel);

    void updateModuleFirmwareName(int serialNumber, QString firmwareName);
    void updateModuleControl(int serialNumber, quint32 control);
    void updateModuleStatus(int serialNumber, quint32 status);
    void updateModuleEventStatus(int serialNumber, quint32 eventStatus);
    void updateModuleEventMask(int serialNumber, quint32 eventMask);
    void updateModuleRestartTime(int serialNumber, quint32 restartTime);
    void updateModuleSupplyP5(int serialNumber, float p5);
    void updateModuleSupplyP12(int serialNumber, float p12);
    void updateModuleSupplyN12(int serialNumber, float n12);
    void updateModuleTemperature(int serialNumber, int index, float temperature);
    void updateModuleVoltageHardwareLimit(int serialNumber, float value);
    void updateModuleCurrentHardwareLimit(int serialNumber, float value);
    void updateModuleEventChannelStatus(int serialNumber, quint32 status);
    void updateModuleEventChannelMask(int serialNumber, quint32 mask);
    void updateModuleEventGroupStatus(int serialNumber, quint32 status);
    void updateModuleEventGroupMask(int serialNumber, quint32 mask);
    void updateModuleFlexGroups(int serialNumber, int groupNumber, quint32 member, quint32 type);
    void updateModuleSpecialControlStatus(int serialNumber, quint32 control, quint32 status);
    void updateModuleRunningState(int serialNumber, QString runningState, QColor color);
    // Whether a module answered the last pass over all modules.
    void updateModuleAnswers(int serialNumber, bool answers);
    void updateAllModulesStarted();
    void updateAllModulesCompleted();
    void updateModuleStarted(int serialNumber);
    void updateModuleCompleted(int serialNumber);

    void updateChannelControl(int serialNumber, int channel, quint32 control);
    void updateChannelStatus(int serialNumber, int channel, quint32 status);
    void updateChannelEventStatus(int serialNumber, int channel, quint32 eventStatus);
    void updateChannelEventMask(int serialNumber, int channel, quint32 eventMask);
    void updateChannelVoltageNominal(int serialNumber, int channel, float vnominal, QString unit);
    void updateChannelCurrentNominal(int serialNumber, int channel, float inominal, QString unit);
    void updateChannelVoltageHardwareNominal(int serialNumber, int channel, float vmax, QString unit);
    void updateChannelCurrentHardwareNominal(int serialNumber, int channel, float imax, QString unit);
    void updateChannelVoltage(int serialNumber, int channel, float voltage, QString unit);
    void updateChannelCurrent(int serialNumber, int channel, float current, QString unit);
    void updateChannelVoltageUnit(int serialNumber, int channel, QString unit);
    void updateChannelCurrentUnit(int serialNumber, int channel, QString unit);
    void updateChannelVoltageMeasure(int serialNumber, int channel, QString value);
    void updateChannelCurrentMeasure(int serialNumber, int channel, QString value);
    void updateChannelVoltageInterlockMinSet(int serialNumber, int channel, float value, QString unit);
    void updateChannelVoltageInterlockMaxSet(int serialNumber, int channel, float value, QString unit);
    void updateChannelCurrentInterlockMinSet(int serialNumber, int channel, float value, QString unit);
    void updateChannelCurrentInterlockMaxSet(int serialNumber, int channel, float value, QString unit);

    void updateInterlockStatus(int serialNumber, quint32 value);
    void updateInterlockControl(int serialNumber, quint32 value);
    void updateInterlockCount(int serialNumber, quint32 value);
    void updateInterlockLastTrigger(int serialNumber, quint32 value);
    void updateInterlockChannelActualActive(int serialNumber, quint32 value);
    void updateInterlockChannelEverTriggered(int serialNumber, quint32 value);

    void updateCrateFirmwareRelease(int serialNumber, QString firmwareRelease);
    void updateCrateSupply5V(int serialNumber, float value);
    void updateCrateSupply24V(int serialNumber, float value);
    void updateCrateBattery24V(int serialNumber, float value);
    void updateCrateTemperatureBackPlane(int serialNumber, float value);
    void updateCrateTemperaturePowerSupply(int serialNumber, float value);
    void updateCrateFanSpeed(int serialNumber, int fanSpeed);
    void updateCrateStatus(int serialNumber, int status);
    void updateCratePowerOn(int serialNumber, bool powerOn);

    void factoryResetDone();
    // The factory reset ended without storing the settings; reason says why.
    void factoryResetFailed(QString reason);
    void addLineToWriteProfileLog(QString s);
    void autoTimerControlLog(QString message);

public slots:
    void initModuleAccess();
    void setCratePowerOn(int serialNumber, bool setOn);
    void setCrateFanSpeed(int serialNumber, int fanSpeed);

    // The refresh: forwards to the presenter (refreshpresenter.h).
    void refreshChannelTable();
    void refreshCrateData();
    void refreshModule();
    void refreshOverview();

    void tableCellDataChanged(int row, int column, QString text);

    // Script console: see orvocontrolscript.cpp. Starts the script thread;
    // an empty text runs the previous script again.
    void runScript(QString script);

    // Channel and module commands: see orvocontrolcommands.cpp
    // (begin of the command slots block)
    // Requests from the tool dialogs; the serial number is ignored, the
    // current module is addressed.
    void setModuleControl(int serialNumber, quint32 control);
    void setModuleEventMask(int serialNumber, quint32 eventMask);
    void clearModuleEvents(int serialNumber);
    void setModuleEventChannelMask(int serialNumber, quint32 mask);
    void clearModuleEventChannelStatus(int serialNumber);
    void setModuleEventGroupMask(int serialNumber, quint32 mask);
    void clearModuleEventGroupStatus(int serialNumber);
    void setRestartTime(int serialNumber, quint32 restartTime);
    void setInterlockOutControl(int serialNumber, quint32 control);
    void setChannelControl(int serialNumber, int channel, quint32 control);
    void setChannelEventMask(int serialNumber, int channel, quint32 eventMask);
    void clearChannelEvents(int serialNumber, int channel);
    void setFlexGroup(int groupNumber, quint32 member, quint32 type);
    void getFlexGroupData(int groupNumber);
    void setChannelVoltageNominal(int channel, float value);
    void setChannelCurrentNominal(int channel, float value);
    void setChannelBounds(int channel, bool asymmetricVoltageBounds, float voltageInterlockMaxSet,
                          float voltageInterlockMinSet, bool asymmetricCurrentBounds,
                          float currentInterlockMaxSet, float currentInterlockMinSet);
    // (end of the command slots block)

    // Automatic voltage stepping: see orvocontroltools.cpp
    void autoTimerIntervalChanged(int interval);
    void autoTimerEnabled(bool enabled);
    void autoTimerUpdate();
    void autoTimerControlUpdate();
    // Firmware update requests: see orvocontrolfirmware.cpp
    void setSpecialControl(quint32 control);
    void sendHexLine(QByteArray line);
    // Factory reset of the current module: see orvocontrolmaintenance.cpp
    void storeFactorySettings();

protected:
    // Makes the permanent module object for a base address found on the bus.
    virtual BaseModule *createModule(VmeController *controller, quint16 baseAddress);

    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private slots:
    void on_actionController_triggered();
    void on_actionPassword_triggered();
    void on_actionQuit_triggered();
    void on_actionSystemReset_triggered();
    void on_actionAbout_triggered();
    void on_actionAboutQt_triggered();
    void on_actionIndex_triggered();
    void on_actionCrates_triggered();
    void on_actionSetLiveInsertion_triggered();
    void on_actionSetCrateAddress_triggered();

    void on_actionSelectModule_triggered();
    void on_actionPreviousModule_triggered();
    void on_actionNextModule_triggered();
    void on_lstModules_currentRowChanged(int currentRow);
    void on_lstModules_customContextMenuRequested(const QPoint &pos);

    void on_table_itemSelectionChanged();
    void on_table_currentCellChanged(int currentRow, int currentColumn, int previousRow, int previousColumn);
    void tableEditStarted();
    void tableEditEnded();
    void on_table_customContextMenuRequested(const QPoint &pos);

    // Channel and module commands: see orvocontrolcommands.cpp
    // (begin of the private command slots block)
    void on_actionSetChannelOn_triggered();
    void on_actionSetChannelOff_triggered();
    void on_actionSetChannelEmergencyOff_triggered();
    void on_actionClearChannelEmergencyOff_triggered();
    void on_actionClearChannelEvents_triggered();
    void on_actionSetAllChannelsOn_triggered();
    void on_actionSetAllChannelsOff_triggered();
    void on_actionSetAllChannelsEmergencyOff_triggered();
    void on_actionClearAllChannelsEmergencyOff_triggered();
    void on_actionClearAllEvents_triggered();
    void on_actionSetKillEnable_triggered();
    void on_actionSetKillDisable_triggered();
    void on_actionSetFineAdjustmentOn_triggered();
    void on_actionSetFineAdjustmentOff_triggered();
    void on_actionSetAllModulesOn_triggered();
    void on_actionSetAllModulesOff_triggered();
    void on_actionSetAllModulesEmergencyOff_triggered();
    void on_actionClearAllModulesEmergencyOff_triggered();
    void on_actionClearAllModulesEvents_triggered();
    void on_actionSetAllModulesFineAdjustmentOn_triggered();
    void on_actionSetAllModulesFineAdjustmentOff_triggered();
    void on_actionDoMultiplex_triggered();
    void on_actionDisableAllResistors_triggered();
    void on_actionEnableResistor1_triggered();
    void on_actionEnableResistor2_triggered();
    void on_actionEnableBothResistors_triggered();
    void on_actionSetChannelExternalMeasurementOn_triggered();
    void on_actionSetChannelExternalMeasurementOff_triggered();
    void on_actionSetChannelRippleMeasurementOn_triggered();
    void on_actionSetChannelRippleMeasurementOff_triggered();
    void on_actionAutoSwitchMeasurement_triggered();

    void on_actionSetChannelVoltage_triggered();
    void on_actionSetChannelCurrent_triggered();
    void on_actionSetAllVoltages_triggered();
    void on_actionSetAllCurrents_triggered();
    void on_actionSetAllModulesVoltage_triggered();
    void on_actionSetAllModulesCurrent_triggered();
    void on_actionSetModulesVoltageRamp_triggered();
    void on_actionSetModulesCurrentRamp_triggered();
    void on_actionSetAllModulesVoltageRamp_triggered();
    void on_actionSetAllModulesCurrentRamp_triggered();
    void on_actionAdcSampleRate_triggered();
    void on_actionDigitalFilter_triggered();
    void on_actionSelectChannel_triggered();
    void on_actionSetAllChannelsVoltageIncremental_triggered();

    void on_actionSetChannelCurrentTrip_triggered();
    void on_actionSetAllChannelsCurrentTrip_triggered();
    void on_actionSetChannelExternalInhibitAction_triggered();
    void on_actionSetAllChannelsExternalInhibitAction_triggered();
    void on_actionSetChannelNominalValues_triggered();
    // (end of the private command slots block)

    // Supplies, overview and variable-groups openers and the display
    // settings: see orvocontroldialogs.cpp
    void on_actionSuppliesAndTemperature_triggered();
    void on_actionModuleOverview_triggered();
    void on_actionVariableGroups_triggered();
    void on_actionSettings_triggered();

    // Script console: see orvocontrolscript.cpp
    void on_actionScript_triggered();

    // Module profiles: see orvocontrolprofiles.cpp
    void on_actionSaveProfile_triggered();
    void on_actionLoadProfile_triggered();

    // Status and control dialogs: see orvocontrolstatusdialogs.cpp
    void on_actionChannelStatusControl_triggered();
    void on_actionModuleStatusControl_triggered();
    void on_actionBounds_triggered();
    void on_actionInterlockOut_triggered();
    void prepareBoundsDialog(int serialNumber, int channel);
    void setChannelBoundsModes(int serialNumber, int channel, quint32 control);

    // Measurement recording, automatic stepping and trend plots: see orvocontroltools.cpp
    void on_actionStatistic_triggered();
    void on_actionAutomatic_triggered();
    void on_actionTrend_triggered();
    // Special mode and firmware update: see orvocontrolfirmware.cpp
    void on_actionSpecialMode_triggered();
    // Factory settings, VME test and base address: see orvocontrolmaintenance.cpp
    void on_actionFactorySettings_triggered();
    void on_actionProgramNewBaseAddress_triggered();

private:
    void setModuleActionsEnabled(bool enabled);
    void applyAccessWord(const QStringList &arguments);
    void retranslate();

    Ui::OrvoControl *ui;
    Session *m_session = nullptr;
    JournalPanel *m_journalPanel = nullptr;
    QTimer *m_refreshTimer = nullptr;
    QTimer *m_autoTimer = nullptr;

    // Tool and status dialogs, made on first use and kept, by their own types.
    WindowDialogs m_dialogs;

    QString m_profilePath;
    QString m_organisationName;
    QString m_applicationName;
    QLabel m_liveInsertionLabel;
    QLabel m_messageLabel;
    QLabel m_connectionLabel;
    QTimer *m_commandFailureTimer = nullptr;
    // What the refresh read, shown and broadcast.
    std::unique_ptr<RefreshPresenter> m_refresh;

    std::unique_ptr<OperatorPrompts> m_prompts;
    QString m_fatalError;
    bool m_started = false;
    int m_lastSelectedRow = -1;
    // The module a table edit in progress was started on.
    bool m_editPending = false;
    QPointer<BaseModule> m_editModule;
    WriteTarget m_editTarget;   // the units the edited value was typed in
    int m_shownSerialNumber = 0;   // of the current module, as last read

    // Channel and module commands: helpers, see orvocontrolcommands.cpp
    // (begin of the command helpers block)
    int commandRow() const;
    bool hasChannel(int channel) const;
    // A value or a write the rules refused: said in the status bar, and in a
    // message box when the operator gave it in a box of the window's own.
    void reportRefused(const QString &text, bool messageBox = true);
    QString targetChangedText(int channel) const;
    // Every open dialog that writes learns the target of what it shows: the
    // current module (with the serial number the refresh read), the table's
    // channel and the display units.
    void updateWriteTargets(int serialNumber);
    void followCurrentRow();
    // True while a procedure other than `mine` holds the modules.
    bool heldByAnother(Procedure mine) const
    {
        const Procedure holder = m_session->claim().holder();
        return holder != Procedure::None && holder != mine;
    }
    // A dialog's request is written only while the target of the values it
    // was made from holds; a call no dialog made is for the current module.
    WriteTarget requestTarget(int channel) const;
    bool writeRequested(const QString &command, int channel, const std::function<void(BaseModule &)> &write);
    QList<int> selectedRows() const;
    quint32 selectedRowsMask() const;
    void runCurrentTripDialog(int channel);
    void runInhibitDialog(int channel);
    void promptChannelValue(Quantity quantity);
    void promptAllChannelsValue(Quantity quantity);
    void promptAllModulesValue(Quantity quantity);
    bool confirmEveryModule(const QString &name, bool valueAsked = false);
    void promptRampSpeed(Quantity quantity, Session::Scope scope);
    void selectResistors(int resistor);
    void setMeasurements(bool external, bool ripple, bool enabled);
    // A command that did not go through, or a switch-off a channel did not
    // take: in red in the status bar, until the next such report or for
    // CommandFailureMessageTime.
    void showCommandFailure(const QString &message);
    // (end of the command helpers block)

    // Script console: state, see orvocontrolscript.cpp
    // Ends a running script and waits for its thread (before modules go,
    // before the outputs are switched off on close).
    void stopScript();
    // Stops the script and deletes the script thread (the window closes).
    void endScripting();
    ScriptThread *m_scriptThread = nullptr;
    QPointer<DialogScriptConsole> m_scriptConsole;

    // Module profiles: state, see orvocontrolprofiles.cpp
    BaseModule *answeringModule();
    DialogWriteProfile *writeProfileDialog();

    // Measurement recording, automatic stepping and trend plots: state, see orvocontroltools.cpp
    QHash<int, int> moduleChannelCounts();
    QString stepRefusal() const;
    AutomaticStepper *m_stepper = nullptr;
    // Firmware update: state, see orvocontrolfirmware.cpp
    DialogSpecial *specialDialog();
    void showSpecialDialogModule(DialogSpecial *dialog);
    bool firmwareModuleIsCurrent();
    QString firmwareWriteSource() const;
    void firmwareRunningChanged(bool running);
    void firmwareCurrentModuleChanged();
    // Service procedures: state, see orvocontrolmaintenance.cpp
    QList<QAction *> procedureLockedActions();
    DialogFactory *factoryDialog();
};

#endif // ORVOCONTROL_H
