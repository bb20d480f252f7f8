#ifndef BRINGTOFRONT_H
#define BRINGTOFRONT_H

#include <QWidget>

// Shows a non-modal window of the main window (or brings it back when it is
// already open) above the others, with the keyboard focus.
inline void bringToFront(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

#endif // BRINGTOFRONT_H
