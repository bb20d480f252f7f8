/*
 * Turns a channel's status, event status and control words into the names of their set bits. The
 * constructor splits each comma-separated name string once into a list in which index n names bit
 * n. Each query passes a word and one of these lists to StatusBitNames::namesOfSetBits, and the
 * text variants join that result with commas.
 */
#include "brixchannelstatusbits.h"

#include "brixstatusbitnames.h"

// Each string holds 16 names, one for each of bits 0 to 15, and res appears at several positions.
// For example, status 0x0009 sets bits 0 and 3, which are named isPOS and isON.
const char *const channelStatusBitNames =
    "isPOS,res,isIERR,isON,isRAMP,isEMCY,isCC,isCV,res,res,isCBNDs,isVBNDs,isEINH,isTRIP,isCLIM,isVLIM";
const char *const channelEventStatusBitNames =
    "res,res,EIERR,EON2OFF,EEOR,EEMCY,ECC,ECV,res,res,ECBNDs,EVBNDs,EEINH,ETRIP,ECLIM,EVLIM";
const char *const channelControlBitNames =
    "res,res,res,setON,res,setEMCY,res,res,res,res,setACBND,setAVBND,res,res,res,res";

// The lists are built once here and only read afterwards, so the const queries share them without
// copying the strings again.
BrixChannelStatusBits::BrixChannelStatusBits(QObject *parent)
    : QObject(parent)
    , m_statusNames(QString::fromLatin1(channelStatusBitNames).split(QLatin1Char(',')))
    , m_eventStatusNames(QString::fromLatin1(channelEventStatusBitNames).split(QLatin1Char(',')))
    , m_controlNames(QString::fromLatin1(channelControlBitNames).split(QLatin1Char(',')))
{
}

QStringList BrixChannelStatusBits::statusNames(quint32 status) const
{
    return StatusBitNames::namesOfSetBits(m_statusNames, status);
}

QString BrixChannelStatusBits::statusText(quint32 status) const
{
    return statusNames(status).join(QLatin1Char(','));
}

QStringList BrixChannelStatusBits::eventStatusNames(quint32 eventStatus) const
{
    return StatusBitNames::namesOfSetBits(m_eventStatusNames, eventStatus);
}

QString BrixChannelStatusBits::eventStatusText(quint32 eventStatus) const
{
    return eventStatusNames(eventStatus).join(QLatin1Char(','));
}

QStringList BrixChannelStatusBits::controlNames(quint32 control) const
{
    return StatusBitNames::namesOfSetBits(m_controlNames, control);
}

QString BrixChannelStatusBits::controlText(quint32 control) const
{
    return controlNames(control).join(QLatin1Char(','));
}
