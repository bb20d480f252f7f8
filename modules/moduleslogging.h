#ifndef MODULESLOGGING_H
#define MODULESLOGGING_H

#include <QLoggingCategory>

// The log category of this folder, "orvo.modules": an operator switches it with
// QT_LOGGING_RULES (for example "orvo.modules.debug=false" silences its debug lines).
// Here: the modules: values refused before they reach a module.
inline const QLoggingCategory &lcModules()
{
    static const QLoggingCategory category("orvo.modules");
    return category;
}

#endif // MODULESLOGGING_H
