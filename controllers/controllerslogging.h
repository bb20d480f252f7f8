#ifndef CONTROLLERSLOGGING_H
#define CONTROLLERSLOGGING_H

#include <QLoggingCategory>

// The log category of this folder, "orvo.controllers": an operator switches it with
// QT_LOGGING_RULES (for example "orvo.controllers.debug=false" silences its debug lines).
// Here: the bridges' and servers' vendor libraries: what was loaded and resolved.
inline const QLoggingCategory &lcControllers()
{
    static const QLoggingCategory category("orvo.controllers");
    return category;
}

#endif // CONTROLLERSLOGGING_H
