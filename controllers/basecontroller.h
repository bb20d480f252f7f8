#ifndef BASECONTROLLER_H
#define BASECONTROLLER_H

#include <QString>
#include <QStringList>

class FairRecursiveLock;

// The one bus controller through which the program reaches its modules.
// Network and server back-ends use the host and address operations; the VME
// back-ends keep their defaults.
class BaseController
{
public:
    virtual ~BaseController();

    virtual bool connectToHost(QString host);
    virtual QString hostAddress();
    virtual bool setStaticIpAddress(QString address);
    virtual void setLiveInsertionMode(bool on);
    virtual bool liveInsertionMode();
    virtual QString busStatus();
    virtual QString errorString() = 0;
    virtual QString name();
    virtual QString connectionInfo() = 0;
    virtual QStringList moduleList() = 0;
    virtual bool connected();

    // An error after which this back-end cannot be used at all (its vendor
    // library is missing or broken): the program shows it and ends. Empty
    // when there is none. A controller with such an error calls nothing.
    QString fatalError() const;

    // The lock that serialises every call through this controller (the
    // session's). Once it is set, a module's or crate's bus access checks in
    // the Debug builds that the calling thread holds it. The lock outlives
    // the controller.
    void setAccessLock(const FairRecursiveLock *lock);
    // True when the calling thread holds the access lock, or none is set (a
    // controller of its own, as in a test of a single module).
    bool accessLockHeld() const;

protected:
    void setFatalError(const QString &text);

private:
    QString m_fatalError;
    const FairRecursiveLock *m_accessLock = nullptr;
};

#endif // BASECONTROLLER_H
