#ifndef DIALOGSLOGGING_H
#define DIALOGSLOGGING_H

#include <QLoggingCategory>

// The log category of this folder, "orvo.dialogs": an operator switches it with
// QT_LOGGING_RULES (for example "orvo.dialogs.debug=false" silences its debug lines).
// Here: the dialogs.
inline const QLoggingCategory &lcDialogs()
{
    static const QLoggingCategory category("orvo.dialogs");
    return category;
}

#endif // DIALOGSLOGGING_H
