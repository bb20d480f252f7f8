#ifndef BASECONTROLLER_H
#define BASECONTROLLER_H

#include <QString>
#include <QStringList>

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
};

#endif // BASECONTROLLER_H
