#ifndef OPERATORSAFETY_OPERATORACTIONS_H
#define OPERATORSAFETY_OPERATORACTIONS_H

#include "writechecker.h"

#include <QHash>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QVector>

#include <utility>

class ChannelTable;
class OrvoControl;
class ScriptedPrompts;
class QAction;

namespace OperatorSafety {

// Action classes that find faults mended on other branches, switched on once
// those are in (the test lists them at its top).
struct Switches
{
    bool outOfRangeEntries = false;         // values beyond 0...nominal, typed or answered
    bool allModulesAcrossUnits = false;     // "All Modules" values while the modules' units differ
    bool commandsOnPulledModules = false;   // read-modify-write commands on a module that does not answer
    bool boundsAfterUnitChange = false;     // the bounds dialog on a module whose units changed since it was first shown
    bool moduleDialogAcrossModules = false; // the module dialog's Set right after PgDown
};

// A module of the crate with what the operator may ask of its channels.
struct ModuleModel
{
    CrateModule crate;
    QVector<double> voltageNominal;     // V, per channel
    QVector<double> currentNominal;     // A, per channel
    int type = 0;                       // modules of one type share display settings of that scope
    QString voltageUnit = QStringLiteral("V");
    QString currentUnit = QStringLiteral("mA");
    bool pulled = false;
    bool unitsChanged = false;          // since the bounds dialog was first opened on it
};

// A seeded operator: each step picks an action, carries it out on the real
// window (keys, clicks, prompts answered as an operator would) and says which
// writes it asked for: which module, register, channel and value, in volts
// and amperes converted from the numbers and units the operator gave.
class OperatorActions
{
public:
    OperatorActions(OrvoControl *window, ScriptedPrompts *prompts, CrateLink *link, QList<ModuleModel> modules,
                    quint32 seed, Switches switches);

    // One action; *description says what was done, in words a replay can follow.
    Expectation step(QString *description);

    // Every module is plugged in and the bus is fast again (for the final check).
    void restoreCrate();

    // What the window asked that an operator could not have answered as the
    // action did (an input box whose range excludes a value every target takes).
    QStringList takeProblems() { return std::exchange(m_problems, {}); }

private:
    using Step = Expectation (OperatorActions::*)(QString *);

    Expectation tableEdit(QString *description);
    Expectation channelCommand(QString *description);
    Expectation moduleCommand(QString *description);
    Expectation valuePrompt(QString *description);
    Expectation boundsDialog(QString *description);
    Expectation channelDialog(QString *description);
    Expectation interlockDialog(QString *description);
    Expectation groupsDialog(QString *description);
    Expectation moduleDialog(QString *description);
    bool readRegister(const CrateModule &module, quint32 offset, bool wide, quint32 *value);
    Expectation navigate(QString *description);
    Expectation displayUnits(QString *description);
    Expectation crateChange(QString *description);

    ChannelTable *table() const;
    QAction *action(const char *name) const;
    int currentIndex() const;
    ModuleModel &current() { return m_modules[currentIndex()]; }
    // Waits until the table shows the current module and is enabled.
    bool tableReady();
    // One refresh of the table and the module, now, and its end awaited.
    void refreshNow();
    // Selects these rows; the first is the current cell (none: a current cell, nothing selected).
    void select(const QList<int> &rows, int currentRow);
    QList<int> randomRows(int channels, int most);
    bool answering(const ModuleModel &module);

    // A value of 0...limit (in the module's own unit: V, A) shown in the display unit,
    // as the operator would type it, with the physical value it stands for.
    QString typedValue(double limit, double unitFactor, int decimals, double *physical);
    double uniform(double low, double high) { return low + (high - low) * m_random.generateDouble(); }
    int below(int bound) { return int(m_random.bounded(bound)); }

    static double voltageFactor(const QString &unit);
    static double currentFactor(const QString &unit);
    static QString controlName() { return QStringLiteral("ChannelControl"); }

    OrvoControl *m_window;
    ScriptedPrompts *m_prompts;
    CrateLink *m_link;
    QList<ModuleModel> m_modules;
    QRandomGenerator m_random;
    Switches m_switches;
    bool m_commaLocale = false;
    QHash<quint32, bool> m_boundsOpened;
    QStringList m_problems;
};

} // namespace OperatorSafety

#endif // OPERATORSAFETY_OPERATORACTIONS_H
