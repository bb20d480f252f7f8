#ifndef APPLOGGING_H
#define APPLOGGING_H

#include <QLoggingCategory>

// The log category of this folder, "orvo.app": an operator switches it with
// QT_LOGGING_RULES (for example "orvo.app.debug=false" silences its debug lines).
// Here: the main window.
inline const QLoggingCategory &lcApp()
{
    static const QLoggingCategory category("orvo.app");
    return category;
}

#endif // APPLOGGING_H
