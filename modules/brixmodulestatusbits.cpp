#include "brixmodulestatusbits.h"

#include "brixstatusbitnames.h"

const char *const moduleStatusBitNames =
    "isADJ,res,res,res,isSrvc,0,res,res,isnoSERR,isnoRAMP,isSFLPgd,isEVNTact,isMODgd,isSPLYgd,isTMPgd,isKILena";
const char *const moduleEventStatusBitNames =
    "res,res,res,ESrvc,res,res,res,res,res,res,ESFLPngd,res,res,ESPLYngd,ETMPngd,res";
const char *const moduleEventMaskBitNames =
    "res,res,res,MESrvc,res,res,res,res,res,res,MESFLPngd,res,res,MESPLYngd,METMPngd,res";
const char *const moduleControlBitNames =
    "res,res,res,res,res,res,doCLEAR,res,res,res,res,1,setADJ,res,setKILena,res";

BrixModuleStatusBits::BrixModuleStatusBits(QObject *parent)
    : QObject(parent)
    , m_statusNames(QString::fromLatin1(moduleStatusBitNames).split(QLatin1Char(',')))
    , m_eventStatusNames(QString::fromLatin1(moduleEventStatusBitNames).split(QLatin1Char(',')))
    , m_eventMaskNames(QString::fromLatin1(moduleEventMaskBitNames).split(QLatin1Char(',')))
    , m_controlNames(QString::fromLatin1(moduleControlBitNames).split(QLatin1Char(',')))
{
}

QStringList BrixModuleStatusBits::statusNames(quint32 status) const
{
    return StatusBitNames::namesOfSetBits(m_statusNames, status);
}

QString BrixModuleStatusBits::statusText(quint32 status) const
{
    return statusNames(status).join(QLatin1Char(','));
}

QStringList BrixModuleStatusBits::eventStatusNames(quint32 eventStatus) const
{
    return StatusBitNames::namesOfSetBits(m_eventStatusNames, eventStatus);
}

QString BrixModuleStatusBits::eventStatusText(quint32 eventStatus) const
{
    return eventStatusNames(eventStatus).join(QLatin1Char(','));
}

QStringList BrixModuleStatusBits::eventMaskNames(quint32 eventMask) const
{
    return StatusBitNames::namesOfSetBits(m_eventMaskNames, eventMask);
}

QString BrixModuleStatusBits::eventMaskText(quint32 eventMask) const
{
    return eventMaskNames(eventMask).join(QLatin1Char(','));
}

QStringList BrixModuleStatusBits::controlNames(quint32 control) const
{
    return StatusBitNames::namesOfSetBits(m_controlNames, control);
}

QString BrixModuleStatusBits::controlText(quint32 control) const
{
    return controlNames(control).join(QLatin1Char(','));
}
