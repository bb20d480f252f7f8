#include "brixmodulestatusbits.h"

#include "brixstatusbitnames.h"

// Every bit the module status and control dialog has a box for has its name
// here too, so the module panel names what the dialog shows. The service-needed
// event sits at bit 4, the position of isSrvc, as every module event sits at the
// position of its status bit.
const char *const moduleStatusBitNames =
    "isADJ,isILKO,isSTOP,res,isSrvc,isIERR,isSPMD,isCCMPL,isnoSERR,isnoRAMP,isSFLPgd,isEVNTact,isMODgd,isSPLYgd,isTMPgd,isKILena";
const char *const moduleEventStatusBitNames =
    "EPF,ERSTA,res,res,ESrvc,EIERR,res,res,res,res,ESFLPngd,res,res,ESPLYngd,ETMPngd,res";
const char *const moduleEventMaskBitNames =
    "res,MERSTA,res,res,MESrvc,MEIERR,res,res,res,res,MESFLPngd,res,res,MESPLYngd,METMPngd,res";
const char *const moduleControlBitNames =
    "setSPMD,doRCSV,setSTOP,setAON,res,res,doCLEAR,res,setILVL0,setILVL1,setILVL2,1,setADJ,res,setKILena,doSVSV";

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
