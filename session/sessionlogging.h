#ifndef SESSIONLOGGING_H
#define SESSIONLOGGING_H

#include <QLoggingCategory>

// The log category of this folder, "orvo.session": an operator switches it with
// QT_LOGGING_RULES. Its debug lines come from the refresh, several a second,
// so they are off unless asked for ("orvo.session.debug=true"); warnings show.
inline const QLoggingCategory &lcSession()
{
    static const QLoggingCategory category("orvo.session", QtInfoMsg);
    return category;
}

#endif // SESSIONLOGGING_H
