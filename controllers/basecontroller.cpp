/*
 * Default behaviour for every back-end: host, address, live-insertion and status calls report no
 * support with false or empty values, while the fatal-error text and the access-lock pointer are
 * kept here for all subclasses.
 */
#include "basecontroller.h"

#include "fairrecursivelock.h"

BaseController::~BaseController() = default;

bool BaseController::connectToHost(QString host)
{
    Q_UNUSED(host);
    return false;
}

QString BaseController::hostAddress()
{
    return QString();
}

bool BaseController::setStaticIpAddress(QString address)
{
    Q_UNUSED(address);
    return false;
}

void BaseController::setLiveInsertionMode(bool on)
{
    Q_UNUSED(on);
}

bool BaseController::liveInsertionMode()
{
    return false;
}

QString BaseController::busStatus()
{
    return QString();
}

QString BaseController::name()
{
    return QStringLiteral("BaseController");
}

bool BaseController::connected()
{
    return false;
}

QString BaseController::fatalError() const
{
    return m_fatalError;
}

void BaseController::setFatalError(const QString &text)
{
    m_fatalError = text;
}

void BaseController::setAccessLock(const FairRecursiveLock *lock)
{
    m_accessLock = lock;
}

bool BaseController::accessLockHeld() const
{
    // The lock is only pointed to, never owned; the answer comes from the lock's own mutex-guarded
    // depth of the calling thread.
    return !m_accessLock || m_accessLock->heldByCurrentThread() > 0;
}
