#ifndef MAINTENANCELOGGING_H
#define MAINTENANCELOGGING_H

#include <QLoggingCategory>

// The log category of this folder, "orvo.maintenance": an operator switches it with
// QT_LOGGING_RULES (for example "orvo.maintenance.debug=false" silences its debug lines).
// Here: firmware update, factory reset and base-address programming.
inline const QLoggingCategory &lcMaintenance()
{
    static const QLoggingCategory category("orvo.maintenance");
    return category;
}

#endif // MAINTENANCELOGGING_H
