#ifndef DIALOGFACTORY_H
#define DIALOGFACTORY_H

#include <QDialog>
#include <QString>
#include <QTimer>

namespace Ui {
class DialogFactory;
}

// Two service functions for the current module: the factory reset and the
// VME test. The dialog reads no hardware: it is clocked by the main window's
// module refresh and writes through its request signals, which the main
// window forwards to the current module. The reset itself runs in the main
// window once the module has reached Stop.
//
// The VME test walks a single set bit through the module event mask (16
// bits) and the module event channel mask (one bit per channel) and checks
// that each value reads back, which exercises every data line of the bus
// access; afterwards both masks get back the values they had.
class DialogFactory : public QDialog
{
    Q_OBJECT

public:
    enum State {
        Idle = 0,
        EventMaskWalk = 1,
        EventChannelMaskWalk = 2,
        ResetRequested = 3,     // Stop requested, waiting for the module to report it
        ResetDone = 4,
        Settling = 5
    };

    // Refreshes a written mask has to read back before the test fails.
    static constexpr int MaskPolls = 3;
    // Without any refresh for this long, a running test fails.
    static constexpr int SilenceLimit = 15000;     // ms
    // A reset that waits this long for the module to report Stop is
    // abandoned (a module that restarted has lost the request).
    static constexpr int StopWaitLimit = 60000;    // ms

    static constexpr quint32 ControlStopRequest = 0x0004;
    static constexpr quint32 StatusStop = 0x0004;

    explicit DialogFactory(QWidget *parent = nullptr);
    ~DialogFactory() override;

    State state() const { return m_state; }
    int pollCount() const { return m_pollCount; }
    QString log() const;
    // Tests make the wait for Stop shorter.
    void setStopWaitLimit(int milliseconds) { m_stopWait.setInterval(milliseconds); }

signals:
    void setModuleControl(int serialNumber, quint32 control);
    // The masks go to the module with this serial number, whole: a module
    // of the 32-bit layout holds event bits above bit 15.
    void setModuleEventMask(int serialNumber, quint32 mask);
    void setModuleEventChannelMask(int serialNumber, quint32 mask);
    void storeFactorySettings();
    void getHardwareNominals();

public slots:
    void updateModuleControl(int serialNumber, quint32 control);
    void updateModuleStatus(int serialNumber, quint32 status);
    void updateModuleEventMask(int serialNumber, quint32 eventMask);
    void updateModuleEventChannelMask(int serialNumber, quint32 eventMask);
    void updateChannelVoltageNominal(int serialNumber, int channel, float vnominal, QString unit);
    void updateChannelCurrentNominal(int serialNumber, int channel, float inominal, QString unit);
    void factoryResetDone();
    // The reset ended without storing the factory settings; reason says why.
    void factoryResetFailed(QString reason);
    void setChannelNumber(int channelNumber);
    // Another module became current: a procedure under way ends.
    void currentModuleChanged(int serialNumber);
    // Closing is refused while the reset runs.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private slots:
    void on_btnVmeTest_clicked();
    void on_btnFactoryReset_clicked();
    void silenceTimeout();
    void stopWaitTimeout();

private:
    void addToLog(const QString &line);
    void startState(State state);
    void endTest(const QString &failure);
    void abandon(const QString &why);
    bool sameModule(int serialNumber);
    void enableButtons();
    static QString hexValue(quint64 value);

    Ui::DialogFactory *ui;
    State m_state = Idle;
    quint32 m_moduleControl = 0;
    quint32 m_moduleStatus = 0;
    quint64 m_testBit = 0;
    int m_pollCount = 0;
    int m_channelNumber = 0;

    // What the refresh has told since the dialog was shown.
    int m_serialNumber = 0;
    bool m_haveControl = false;
    bool m_haveStatus = false;
    bool m_haveEventMask = false;
    bool m_haveEventChannelMask = false;
    quint32 m_eventMask = 0;
    quint32 m_eventChannelMask = 0;

    // The procedure under way: its module and the masks to give back.
    int m_procedureSerial = 0;
    quint32 m_savedEventMask = 0;
    quint32 m_savedEventChannelMask = 0;
    bool m_resetRunning = false;
    bool m_resetFailed = false;
    bool m_stopWasRequested = false;    // the operator's own Stop request, kept when a reset is abandoned
    QTimer m_silence;
    QTimer m_stopWait;
};

#endif // DIALOGFACTORY_H
