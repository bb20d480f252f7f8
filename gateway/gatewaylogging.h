#ifndef GATEWAYLOGGING_H
#define GATEWAYLOGGING_H

#include <QLoggingCategory>

// The log category of the gateway, "orvo.gateway": its connection changes,
// refusals and every command with the client that gave it show by default.
inline const QLoggingCategory &lcGateway()
{
    static const QLoggingCategory category("orvo.gateway", QtInfoMsg);
    return category;
}

#endif // GATEWAYLOGGING_H
