#ifndef DIALOGSPECIAL_H
#define DIALOGSPECIAL_H

#include "firmwareupdate.h"

#include <QDialog>
#include <QMessageBox>

#include <functional>

namespace Ui {
class DialogSpecial;
}

// The module's special mode: the firmware update from a Motorola S-record
// file ("HEX file") on the first tab, the special-mode commands on the
// second. Reads no hardware: the update is clocked by the module values the
// main window re-broadcasts, and every request goes out as a signal that the
// window forwards to the current module. The procedure itself is FirmwareUpdate.
class DialogSpecial : public QDialog
{
    Q_OBJECT

public:
    explicit DialogSpecial(QWidget *parent = nullptr);
    ~DialogSpecial() override;

    // How the dialog asks, informs, warns and chooses a file; by default the
    // toolkit's boxes. The main window routes them through its prompts.
    using Ask = std::function<QMessageBox::StandardButton(QWidget *parent, const QString &title, const QString &text,
                                                          QMessageBox::StandardButtons buttons)>;
    using Tell = std::function<void(QWidget *parent, const QString &title, const QString &text)>;
    using OpenFile = std::function<QString(QWidget *parent, const QString &caption, const QString &dir,
                                           const QString &filter)>;
    void setPrompts(Ask ask, Tell inform, Tell warn, OpenFile openFile);

    FirmwareUpdate::State state() const { return m_update.state(); }
    bool running() const { return m_update.running(); }
    // The length of a second of the update's waits (tests make it shorter).
    void setTickInterval(int milliseconds) { m_update.setTickInterval(milliseconds); }

signals:
    void setModuleControl(int serialNumber, quint32 control);
    void setSpecialControl(quint32 control);
    void sendHexLine(QByteArray line);
    void startVmeReadTimer();
    // A run began (true) or ended (false).
    void runningChanged(bool running);

public slots:
    void updateModuleControl(int serialNumber, quint32 control);
    void updateModuleStatus(int serialNumber, quint32 status);
    void updateModuleSpecialControlStatus(int serialNumber, quint32 control, quint32 status);
    void updateDeviceClass(quint16 dc);
    void setHexFilename(QString filename);
    // The characters of one record the current module takes (0: not known).
    void setRecordWindow(int characters);
    // Whether there is a current module; without one the buttons do nothing.
    void setModulePresent(bool present);
    // The current module changed: a running update ends, nothing more is sent.
    void currentModuleChanged();

    // Closing the window and Escape end here: a running update asks first.
    void reject() override;

private slots:
    void on_txtFileName_textChanged(QString text);
    void on_btnSelectFile_clicked();
    void on_btnSendHexFile_clicked();
    void on_btnSetSpecial_clicked();
    void on_btnEndSpecial_clicked();
    void on_btnSync_clicked();
    void on_btnStandby_clicked();
    void on_btnPostFlash_clicked();
    void on_btnFpgaUpdate_clicked();
    void on_btnLiveInsertion_clicked();

private:
    void setFileControlsEnabled(bool enabled);
    void command(quint32 command);
    bool mayClose();

    Ui::DialogSpecial *ui;
    FirmwareUpdate m_update;
    Ask m_ask;
    Tell m_inform;
    Tell m_warn;
    OpenFile m_openFile;
    int m_serialNumber = 0;
    quint16 m_moduleControl = 0;
    quint16 m_moduleStatus = 0;
    quint16 m_deviceClass = 0;
    bool m_modulePresent = true;
    bool m_wasRunning = false;
};

#endif // DIALOGSPECIAL_H
