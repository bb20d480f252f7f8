/*
 * Tells the refresh which dialogs are visible so it reads only what a window shows, gives the made
 * dialogs that write to a channel or to a module, and deletes every dialog. A dialog not made yet
 * reads as null, so it counts as not shown and is not listed.
 */
#include "windowdialogs.h"

#include "dialogautomatic.h"
#include "dialogchannelbounds.h"
#include "dialogchannelcontrol.h"
#include "dialogcrate.h"
#include "dialogfactory.h"
#include "dialogflexgroups.h"
#include "dialoginterlockout.h"
#include "dialogmodulecontrol.h"
#include "dialogoverview.h"
#include "dialogspecial.h"
#include "dialogstatistic.h"
#include "dialogsuppliestemplimits.h"
#include "dialogtrend.h"
#include "dialogwriteprofile.h"

namespace {

bool shown(const QWidget *dialog)
{
    // A null pointer, for a dialog not made or already deleted, counts as not shown.
    return dialog && dialog->isVisible();
}

} // namespace

bool WindowDialogs::cratesShown() const
{
    return shown(crates);
}

bool WindowDialogs::overviewShown() const
{
    return shown(overview);
}

bool WindowDialogs::suppliesShown() const
{
    return shown(supplies);
}

bool WindowDialogs::interlockShown() const
{
    return shown(interlockOut);
}

bool WindowDialogs::statisticWantsTemperatures() const
{
    // A recording counts even while the window is hidden, so its records keep getting
    // temperatures.
    return shown(statistic) || (statistic && statistic->recording());
}

bool WindowDialogs::statisticMeasurementPending() const
{
    return statistic && statistic->singleMeasurementPending();
}

QList<TargetedWindow *> WindowDialogs::channelWindows() const
{
    QList<TargetedWindow *> windows;
    // A dialog is listed once made, whether it is visible or hidden.
    if (channelControl)
        windows << channelControl.data();
    if (bounds)
        windows << bounds.data();
    return windows;
}

QList<TargetedWindow *> WindowDialogs::moduleWindows() const
{
    QList<TargetedWindow *> windows;
    if (moduleControl)
        windows << moduleControl.data();
    if (interlockOut)
        windows << interlockOut.data();
    if (variableGroups)
        windows << variableGroups.data();
    return windows;
}

void WindowDialogs::deleteAll()
{
    // Each dialog stays a guarded pointer until its own delete: one already gone with another
    // reads null, and deleting null does nothing.
    const QList<QPointer<QWidget>> all = { supplies.data(),    channelControl.data(), moduleControl.data(),
                                           bounds.data(),      variableGroups.data(), factory.data(),
                                           specialMode.data(), interlockOut.data(),   writeProfile.data(),
                                           statistic.data(),   overview.data(),       crates.data(),
                                           automatic.data(),   trend.data() };
    for (const QPointer<QWidget> &dialog : all)
        delete dialog.data();
}
