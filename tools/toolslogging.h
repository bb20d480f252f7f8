#ifndef TOOLSLOGGING_H
#define TOOLSLOGGING_H

#include <QLoggingCategory>

// The log category of this folder, "orvo.tools": an operator switches it with
// QT_LOGGING_RULES (for example "orvo.tools.debug=false" silences its debug lines).
// Here: profiles, the automatic stepper and the other tools.
inline const QLoggingCategory &lcTools()
{
    static const QLoggingCategory category("orvo.tools");
    return category;
}

#endif // TOOLSLOGGING_H
