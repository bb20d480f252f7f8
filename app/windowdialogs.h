#ifndef WINDOWDIALOGS_H
#define WINDOWDIALOGS_H

#include <QList>
#include <QPointer>
#include <QWidget>

#include <utility>

class DialogAutomatic;
class DialogChannelBounds;
class DialogChannelControl;
class DialogCrate;
class DialogFactory;
class DialogFlexGroups;
class DialogInterlockOut;
class DialogModuleControl;
class DialogOverview;
class DialogSpecial;
class DialogStatistic;
class DialogSuppliesTempLimits;
class DialogTrend;
class DialogWriteProfile;
class TargetedWindow;

// The tool and status windows of the main window, by their own types. Each
// is made on first use and connected then, once; it is kept while the main
// window lives (closing it only hides it), and goes with deleteAll().
class WindowDialogs
{
public:
    // The dialog in `slot`, made with `parent` and set up by `setUp` (its
    // connections) the first time it is asked for.
    template<typename Dialog, typename SetUp>
    static Dialog *obtain(QPointer<Dialog> &slot, QWidget *parent, SetUp &&setUp)
    {
        if (!slot) {
            slot = new Dialog(parent);
            std::forward<SetUp>(setUp)(slot.data());
        }
        return slot.data();
    }

    // The open windows that write what they show: to the current channel,
    // or to the current module.
    QList<TargetedWindow *> channelWindows() const;
    QList<TargetedWindow *> moduleWindows() const;

    // What the refresh reads depends on the windows that show it.
    bool cratesShown() const;
    bool overviewShown() const;
    bool suppliesShown() const;
    bool interlockShown() const;
    // The statistic window wants temperatures while shown or recording, and
    // the next tick's values for a single measurement it asked for.
    bool statisticWantsTemperatures() const;
    bool statisticMeasurementPending() const;

    // Every dialog, while the main window is still whole: before the session
    // whose values they show goes away, none of them is left to its parent.
    void deleteAll();

    QPointer<DialogSuppliesTempLimits> supplies;
    QPointer<DialogChannelControl> channelControl;
    QPointer<DialogModuleControl> moduleControl;
    QPointer<DialogChannelBounds> bounds;
    QPointer<DialogFlexGroups> variableGroups;
    QPointer<DialogFactory> factory;
    QPointer<DialogSpecial> specialMode;
    QPointer<DialogInterlockOut> interlockOut;
    QPointer<DialogWriteProfile> writeProfile;
    QPointer<DialogStatistic> statistic;
    QPointer<DialogOverview> overview;
    QPointer<DialogCrate> crates;
    QPointer<DialogAutomatic> automatic;
    QPointer<DialogTrend> trend;
};

#endif // WINDOWDIALOGS_H
