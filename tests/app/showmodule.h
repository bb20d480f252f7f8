#ifndef SHOWMODULE_H
#define SHOWMODULE_H

#include "basemodule.h"
#include "channeltable.h"
#include "orvocontrol.h"
#include "windowtestenvironment.h"

#include <QDeadlineTimer>
#include <QListWidget>
#include <QTest>

// Makes the module at this place of the window's list the current one and
// waits until the table shows it: its rows, enabled (the module answers).
// False when there is no such module or the table does not show it in time.
inline bool showModule(OrvoControl *window, int moduleIndex, int milliseconds = 10000)
{
    if (window->modules().size() <= moduleIndex)
        return false;
    window->findChild<QListWidget *>(QStringLiteral("lstModules"))->setCurrentRow(moduleIndex);
    const LockedModule module(window, window->modules().at(moduleIndex));
    const auto *table = window->findChild<ChannelTable *>(QStringLiteral("table"));
    const int channels = module->channelNumber();
    QDeadlineTimer deadline(milliseconds);
    while ((table->rowCount() != channels || !table->isEnabled()) && !deadline.hasExpired())
        QTest::qWait(20);
    return window->currentModule() == module && table->rowCount() == channels;
}

#endif // SHOWMODULE_H
