/*
 * Drives the main window as a randomized operator would and, for each action, predicts which bus
 * writes it may cause. step picks one action by weight. Before clicking, each action reads the
 * affected registers through the CrateLink, so read-modify-write predictions start from the live
 * word; it then returns an Expectation of allowed writes, or an empty one when it skips. The
 * ModuleModel list mirrors what the window cannot tell: pulled modules, display units, nominal
 * ranges, and whether units changed since a bounds dialog was shown. Switches enable the riskier
 * scenarios, and findings that need no journal land in m_problems.
 */
#include "operatoractions.h"

#include "basemodule.h"
#include "channeltable.h"
#include "dialogchannelbounds.h"
#include "dialogchannelcontrol.h"
#include "dialogflexgroups.h"
#include "dialoginterlockout.h"
#include "dialogmodulecontrol.h"
#include "dialogsettings.h"
#include "orvocontrol.h"
#include "scriptedprompts.h"
#include "../windowtestenvironment.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <cmath>

namespace OperatorSafety {

namespace {

// Bits of a channel's control word; ControlBoundsModes is the union of the two asymmetric-bound
// bits (0x0800 | 0x0400).
constexpr quint32 ControlOn = 0x0008;               // setON
constexpr quint32 ControlEmergencyOff = 0x0020;     // setEMCY
constexpr quint32 ControlBoundsModes = 0x0C00;      // setAVBND, setACBND
constexpr quint32 ControlAsymmetricVoltage = 0x0800;
constexpr quint32 ControlAsymmetricCurrent = 0x0400;
// Module control word bits: the clear-events request and the kill enable.
constexpr quint32 ModuleDoClear = 0x0040;
constexpr quint32 ModuleKillEnable = 0x4000;
// How long a step waits for the table or a dialog button to become usable before it gives up.
constexpr int ReadyMilliseconds = 3000;

// Start of a channel's register block: 32-bit modules use 0x40-byte blocks from 0x100, 16-bit ones
// use 0x30-byte blocks from 0x060. Channel 2 therefore starts at 0x180 or at 0x0C0.
quint32 channelBlock(const CrateModule &module, int channel)
{
    return module.layout == Layout::Bits32 ? 0x100 + 0x40 * quint32(channel) : 0x060 + 0x30 * quint32(channel);
}

// Channel 2's control word is at 0x18C on a 32-bit module and at 0x0C2 on a 16-bit one.
quint32 channelControlOffset(const CrateModule &module, int channel)
{
    return channelBlock(module, channel) + (module.layout == Layout::Bits32 ? 0x0C : 0x02);
}

quint32 channelEventMaskOffset(const CrateModule &module, int channel)
{
    return channelBlock(module, channel) + (module.layout == Layout::Bits32 ? 0x08 : 0x06);
}

// The clear-events value written to a channel's event status: every bit of the register width set.
quint32 allOnes(const CrateModule &module)
{
    return module.layout == Layout::Bits32 ? 0xFFFFFFFFu : 0xFFFFu;
}

// Pads to at least four digits, so 0x62 prints as 0x0062. Used in descriptions and as the address
// argument of simulator commands.
QString hex(quint32 value)
{
    return QStringLiteral("0x%1").arg(value, 4, 16, QLatin1Char('0'));
}

// Finds a descendant by object name and returns null when none has that name.
template <typename T>
T *child(QObject *parent, const char *name)
{
    return parent->findChild<T *>(QLatin1String(name));
}

} // namespace

OperatorActions::OperatorActions(OrvoControl *window, ScriptedPrompts *prompts, CrateLink *link,
                                 QList<ModuleModel> modules, quint32 seed, Switches switches)
    : m_window(window)
    , m_prompts(prompts)
    , m_link(link)
    , m_modules(std::move(modules))
    , m_random(seed)
    , m_switches(switches)
{
}

// Performs one random action and returns the writes it allows; the description says what was done,
// or why the action was skipped.
Expectation OperatorActions::step(QString *description)
{
    // Weights: the commands that write come most often, then what changes
    // the ground under them.
    struct Choice
    {
        int weight;
        Step step;
    };
    static const Choice choices[] = {
        { 20, &OperatorActions::tableEdit }, { 20, &OperatorActions::channelCommand },
        { 12, &OperatorActions::moduleCommand }, { 12, &OperatorActions::valuePrompt },
        { 2, &OperatorActions::boundsDialog }, { 2, &OperatorActions::channelDialog },
        { 1, &OperatorActions::interlockDialog }, { 1, &OperatorActions::groupsDialog },
        { 6, &OperatorActions::navigate }, { 3, &OperatorActions::displayUnits },
        { 2, &OperatorActions::crateChange }, { 2, &OperatorActions::moduleDialog },
    };
    int total = 0;
    for (const Choice &choice : choices)
        total += choice.weight;
    // The pick is walked down the weights, which total 83. A pick of 45 passes tableEdit
    // (45-20=25) and channelCommand (25-20=5), then lands on moduleCommand because 5 < 12.
    int pick = below(total);
    for (const Choice &choice : choices) {
        if (pick < choice.weight)
            return (this->*choice.step)(description);
        pick -= choice.weight;
    }
    return Expectation();
}

// Puts every pulled module back and resets the bus latency, so the crate returns to its plain
// state. The pulled flag is cleared even if the insert command fails.
void OperatorActions::restoreCrate()
{
    for (ModuleModel &module : m_modules) {
        if (module.pulled)
            m_link->control({ QStringLiteral("insert"), hex(module.crate.base) });
        module.pulled = false;
    }
    m_link->control({ QStringLiteral("latency"), QStringLiteral("0") });
}

// ---- Helpers --------------------------------------------------------------

ChannelTable *OperatorActions::table() const
{
    return m_window->findChild<ChannelTable *>(QStringLiteral("table"));
}

QAction *OperatorActions::action(const char *name) const
{
    return m_window->findChild<QAction *>(QLatin1String(name));
}

// Maps the window's current module to its index in m_modules by base address. With no current
// module, base 0 is looked up; with no match, the first model is used.
int OperatorActions::currentIndex() const
{
    const LockedModule module(m_window, m_window->currentModule());
    const quint32 base = module ? module->baseAddress() : 0;
    for (int i = 0; i < m_modules.size(); ++i)
        if (m_modules.at(i).crate.base == base)
            return i;
    return 0;
}

// Polls every 10 ms for up to ReadyMilliseconds. It succeeds once the table shows the current
// module's channel count, is enabled, and holds a status item in its last row, which a partly
// filled table lacks.
bool OperatorActions::tableReady()
{
    const int channels = current().crate.channels;
    QDeadlineTimer deadline(ReadyMilliseconds);
    while (!deadline.hasExpired()) {
        if (table()->rowCount() == channels && table()->isEnabled()
                && table()->item(channels - 1, ChannelTable::ColumnStatus))
            return true;
        QTest::qWait(10);
    }
    return false;
}

// Lets any pending refresh finish, forces a table and module refresh, then waits again, so dialogs
// opened afterwards show the registers as they are now. Each wait is capped at 5 s, and a timeout
// is not reported.
void OperatorActions::refreshNow()
{
    const auto idle = [this]() { return !m_window->refreshPending(); };
    (void)QTest::qWaitFor(idle, 5000);
    m_window->refreshChannelTable();
    m_window->refreshModule();
    (void)QTest::qWaitFor(idle, 5000);
}

// The current cell is moved with NoUpdate after the selection is cleared, so that it does not
// select its own row. Only the listed rows end up selected, which lets the current row differ from
// the selection.
void OperatorActions::select(const QList<int> &rows, int currentRow)
{
    ChannelTable *channelTable = table();
    channelTable->clearSelection();
    channelTable->setCurrentCell(currentRow, 0, QItemSelectionModel::NoUpdate);
    for (int row : rows)
        channelTable->selectionModel()->select(channelTable->model()->index(row, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Picks between 0 and most distinct rows. The count is also capped by channels, so the loop ends
// on a small module. An empty list is a valid outcome.
QList<int> OperatorActions::randomRows(int channels, int most)
{
    QList<int> rows;
    const int count = below(most + 1);
    while (rows.size() < count && rows.size() < channels) {
        const int row = below(channels);
        if (!rows.contains(row))
            rows.append(row);
    }
    return rows;
}

// A module the model knows as pulled is not read at all; otherwise a read of its first word
// decides.
bool OperatorActions::answering(const ModuleModel &module)
{
    quint16 word = 0;
    return !module.pulled && m_link->read(module.crate.base, 0, &word);
}

// Picks a value between 0 and limit in the display unit, cut down (not rounded) to the given
// decimals, so it does not exceed a positive limit. With limit 3000 V shown in kV, 2 decimals and
// a random 0.5137: 3 × 0.5137 = 1.5411 floors to 1.54. That gives physical 1540 V and the text
// "1.54", or "1,54" under the comma locale.
QString OperatorActions::typedValue(double limit, double unitFactor, int decimals, double *physical)
{
    const double scale = std::pow(10.0, decimals);
    const double shown = std::floor(limit / unitFactor * m_random.generateDouble() * scale) / scale;
    *physical = shown * unitFactor;
    QLocale locale = m_commaLocale ? QLocale(QLocale::German, QLocale::Germany) : QLocale::c();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(shown, 'f', decimals);
}

// Volts per display unit: kV is 1000, and anything else counts as V.
double OperatorActions::voltageFactor(const QString &unit)
{
    return unit == QLatin1String("kV") ? 1e3 : 1.0;
}

// Amperes per display unit. Both spellings of micro are accepted, and an unknown unit counts as A.
double OperatorActions::currentFactor(const QString &unit)
{
    if (unit == QLatin1String("nA"))
        return 1e-9;
    if (unit == QLatin1String("uA") || unit == QStringLiteral("\u00B5A"))
        return 1e-6;
    if (unit == QLatin1String("mA"))
        return 1e-3;
    return 1.0;
}

// ---- Table -----------------------------------------------------------------

Expectation OperatorActions::tableEdit(QString *description)
{
    // Types a set value into the voltage or current column of a random row, in the module's
    // display unit and the window's locale. It allows that row's VoltageSet or CurrentSet to
    // receive the typed physical value.
    Expectation expected;
    ModuleModel &module = current();
    const bool voltage = below(2) == 0;
    const int row = below(module.crate.channels);
    const QString unit = voltage ? module.voltageUnit : module.currentUnit;
    const double factor = voltage ? voltageFactor(unit) : currentFactor(unit);
    const double nominal = voltage ? module.voltageNominal.at(row) : module.currentNominal.at(row);
    // With outOfRangeEntries on, one edit in eight types a value the row cannot take. A third of
    // these are negative (1% to 100% of nominal) and the rest are 1.05 to 4 times nominal, written
    // with up to six significant digits. No write is allowed for them.
    const bool outside = m_switches.outOfRangeEntries && below(8) == 0;
    double physical = 0;
    QString text = typedValue(nominal, factor, below(4), &physical);
    if (outside) {
        QLocale locale = m_commaLocale ? QLocale(QLocale::German, QLocale::Germany) : QLocale::c();
        locale.setNumberOptions(QLocale::OmitGroupSeparator);
        physical = below(3) == 0 ? -nominal * uniform(0.01, 1) : nominal * uniform(1.05, 4);
        text = locale.toString(physical / factor, 'g', 6);
    }
    *description = QStringLiteral("table edit %1 row %2 of %3: \"%4\" %5%6")
                           .arg(voltage ? "Vset" : "Iset").arg(row).arg(hex(module.crate.base), text, unit,
                                                                         outside ? " (outside the range)" : "");
    // A pulled module's table may not hold this module's rows, so the edit is not attempted.
    if (module.pulled || !tableReady()) {
        *description += QStringLiteral(" - skipped, the table is not ready");
        return expected;
    }
    ChannelTable *channelTable = table();
    const int column = voltage ? ChannelTable::ColumnVoltageSet : ChannelTable::ColumnCurrentSet;
    channelTable->setCurrentCell(row, column);
    const QRect rect = channelTable->visualRect(channelTable->model()->index(row, column));
    // A click selects the cell and a double click opens its editor; the editor is then found
    // through the view at that index.
    QTest::mouseClick(channelTable->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QTest::mouseDClick(channelTable->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    auto *editor = qobject_cast<QLineEdit *>(channelTable->indexWidget(channelTable->model()->index(row, column)));
    if (!editor) {
        *description += QStringLiteral(" - no editor opened");
        return expected;
    }
    editor->setText(text);
    QTest::keyClick(editor, Qt::Key_Return);
    if (!outside)
        expected.allowValue(module.crate.base, voltage ? QStringLiteral("VoltageSet") : QStringLiteral("CurrentSet"),
                            row, physical);
    return expected;
}

// ---- Commands --------------------------------------------------------------

Expectation OperatorActions::channelCommand(QString *description)
{
    struct Command
    {
        const char *action;
        quint32 bit;    // 0: clear events
        bool set;
    };
    // Five per-channel actions: four set or clear one control bit, and the fifth clears events.
    static const Command commands[] = {
        { "actionSetChannelOn", ControlOn, true }, { "actionSetChannelOff", ControlOn, false },
        { "actionSetChannelEmergencyOff", ControlEmergencyOff, true },
        { "actionClearChannelEmergencyOff", ControlEmergencyOff, false }, { "actionClearChannelEvents", 0, true },
    };
    const Command &command = commands[below(int(sizeof commands / sizeof *commands))];
    Expectation expected;
    ModuleModel &module = current();
    // Up to four rows, possibly none.
    const QList<int> rows = randomRows(module.crate.channels, 4);
    QStringList shownRows;
    for (int row : rows)
        shownRows << QString::number(row);
    *description = QStringLiteral("%1 on %2, selected rows [%3]")
                           .arg(QLatin1String(command.action), hex(module.crate.base), shownRows.join(QLatin1Char(',')));
    // The operator selects among the rows the table shows: those of this module
    // (a pulled module's table may still hold another's rows, or none).
    if ((!module.pulled && !tableReady()) || table()->rowCount() != module.crate.channels) {
        *description += QStringLiteral(" - skipped, the table is not ready");
        return expected;
    }
    // Clearing events writes a fixed value. The on/off and emergency commands change one bit of
    // the control word, so they can only be predicted when that word is read first. With
    // commandsOnPulledModules on, a silent module is commanded anyway and its rows get no
    // allowance.
    const bool readModifyWrite = command.bit != 0;
    if (readModifyWrite && !m_switches.commandsOnPulledModules && !answering(module)) {
        *description += QStringLiteral(" - skipped, the module does not answer");
        return expected;
    }
    for (int row : rows) {
        if (!readModifyWrite) {
            // Clear events may write all ones to the row's event status.
            expected.allowWord(module.crate.base, QStringLiteral("ChannelEventStatus"), row, allOnes(module.crate));
            continue;
        }
        quint32 before = 0;
        bool read = false;
        if (module.crate.layout == Layout::Bits32) {
            read = m_link->read32(module.crate.base, channelControlOffset(module.crate, row), &before);
        } else {
            quint16 word = 0;
            read = m_link->read(module.crate.base, channelControlOffset(module.crate, row), &word);
            before = word;
        }
        // A control word that cannot be read cannot be changed by one bit: nothing may be written.
        if (read)
            expected.allowBits(module.crate.base, controlName(), row, before, command.bit,
                               command.set ? command.bit : 0);
    }
    // With no rows selected, the current row is still set at random. No write was allowed, so the
    // command is expected to write nothing.
    select(rows, rows.isEmpty() ? below(module.crate.channels) : rows.first());
    action(command.action)->trigger();
    return expected;
}

Expectation OperatorActions::moduleCommand(QString *description)
{
    enum Kind { AllChannels, ClearEvents, Kill };
    struct Command
    {
        const char *action;
        Kind kind;
        const char *name;   // register of the all-channels commands
        quint32 value;      // its value, or the control bit
        bool everyModule;
    };
    // All-channels commands write a whole register with a fixed value. Clear-events and kill
    // change one bit of the module control word. everyModule applies the command to every module
    // in the crate.
    static const Command commands[] = {
        { "actionSetAllChannelsOn", AllChannels, "OnOffAll", 1, false },
        { "actionSetAllChannelsOff", AllChannels, "OnOffAll", 0, false },
        { "actionSetAllChannelsEmergencyOff", AllChannels, "EmergencyAll", 1, false },
        { "actionClearAllChannelsEmergencyOff", AllChannels, "EmergencyAll", 0, false },
        { "actionSetAllModulesOn", AllChannels, "OnOffAll", 1, true },
        { "actionSetAllModulesOff", AllChannels, "OnOffAll", 0, true },
        { "actionSetAllModulesEmergencyOff", AllChannels, "EmergencyAll", 1, true },
        { "actionClearAllModulesEmergencyOff", AllChannels, "EmergencyAll", 0, true },
        { "actionClearAllEvents", ClearEvents, nullptr, ModuleDoClear, false },
        { "actionClearAllModulesEvents", ClearEvents, nullptr, ModuleDoClear, true },
        { "actionSetKillEnable", Kill, nullptr, ModuleKillEnable, false },
        { "actionSetKillDisable", Kill, nullptr, 0, false },
    };
    const Command &command = commands[below(int(sizeof commands / sizeof *commands))];
    *description = QStringLiteral("%1 with %2 current").arg(QLatin1String(command.action), hex(current().crate.base));
    Expectation expected;
    QList<ModuleModel *> targets;
    if (command.everyModule) {
        for (ModuleModel &module : m_modules)
            targets << &module;
    } else {
        targets << &current();
    }
    // Every register read happens before the action is triggered, so the prediction rests on the
    // state the command acts on.
    for (ModuleModel *module : targets) {
        if (command.kind == AllChannels) {
            expected.allowWord(module->crate.base, QLatin1String(command.name), -1, command.value);
            continue;
        }
        // The module control word is read, one bit changed and written back.
        const quint32 offset = module->crate.layout == Layout::Bits32 ? 0x0C : 0x02;
        quint32 before = 0;
        bool read = false;
        if (module->crate.layout == Layout::Bits32) {
            read = !module->pulled && m_link->read32(module->crate.base, offset, &before);
        } else {
            quint16 word = 0;
            read = !module->pulled && m_link->read(module->crate.base, offset, &word);
            before = word;
        }
        // One silent target skips the whole command unless commandsOnPulledModules is on; in that
        // case that module gets no allowance.
        if (!read && !m_switches.commandsOnPulledModules) {
            *description += QStringLiteral(" - skipped, %1 does not answer").arg(hex(module->crate.base));
            return Expectation();
        }
        if (!read)
            continue;
        // Kill disable keeps the kill mask but uses value 0, so it clears the bit.
        const quint32 mask = command.kind == ClearEvents ? ModuleDoClear : ModuleKillEnable;
        expected.allowBits(module->crate.base, QStringLiteral("Control"), -1, before, mask, command.value);
    }
    action(command.action)->trigger();
    return expected;
}

Expectation OperatorActions::valuePrompt(QString *description)
{
    enum Scope { Channels, Module, EveryModule };
    struct Command
    {
        const char *action;
        bool voltage;
        Scope scope;
    };
    // Set voltage or current for the selected channels, for every channel of the module, or for
    // every module.
    static const Command commands[] = {
        { "actionSetChannelVoltage", true, Channels }, { "actionSetChannelCurrent", false, Channels },
        { "actionSetAllVoltages", true, Module }, { "actionSetAllCurrents", false, Module },
        { "actionSetAllModulesVoltage", true, EveryModule }, { "actionSetAllModulesCurrent", false, EveryModule },
    };
    const Command &command = commands[below(int(sizeof commands / sizeof *commands))];
    Expectation expected;
    ModuleModel &module = current();
    const QString unit = command.voltage ? module.voltageUnit : module.currentUnit;
    const double factor = command.voltage ? voltageFactor(unit) : currentFactor(unit);

    QList<int> rows;
    int currentRow = below(module.crate.channels);
    if (command.scope == Channels) {
        rows = randomRows(module.crate.channels, 3);
        if (!rows.isEmpty())
            currentRow = rows.first();
    }
    // Targets: the selected rows when more than one is, else the current row.
    QList<int> targets = rows.size() > 1 ? rows : QList<int> { currentRow };
    // The answer must fit every target, so the limit is the smallest nominal among them. For
    // channels that means only the target rows, for a module all its channels, and for every
    // module all channels of all modules. Nominals of 3000, 2000 and 4000 V give a limit of 2000
    // V.
    double limit = -1;
    bool unitsDiffer = false;
    for (const ModuleModel &other : m_modules) {
        if (command.scope != EveryModule && &other != &module)
            continue;
        // The answer is typed in the current module's unit; units that differ across modules are
        // noted for the skip below.
        unitsDiffer = unitsDiffer || (command.voltage ? other.voltageUnit != module.voltageUnit
                                                      : other.currentUnit != module.currentUnit);
        const QVector<double> &nominals = command.voltage ? other.voltageNominal : other.currentNominal;
        for (int channel = 0; channel < nominals.size(); ++channel)
            if ((command.scope != Channels || targets.contains(channel)) && (limit < 0 || nominals.at(channel) < limit))
                limit = nominals.at(channel);
    }
    double physical = 0;
    // Only the physical value is used; the answer is that value in the current module's display
    // unit.
    typedValue(limit, factor, below(4), &physical);
    const double answer = physical / factor;
    QStringList shownRows;
    for (int row : rows)
        shownRows << QString::number(row);
    *description = QStringLiteral("%1 on %2, selected rows [%3], current row %4, answered %5 %6")
                           .arg(QLatin1String(command.action), hex(module.crate.base), shownRows.join(QLatin1Char(',')))
                           .arg(currentRow).arg(answer, 0, 'g', 12).arg(unit);
    // Without allModulesAcrossUnits, a crate-wide command is not tried when units differ, since
    // one number would mean different amounts in different modules.
    if (command.scope == EveryModule && unitsDiffer && !m_switches.allModulesAcrossUnits) {
        *description += QStringLiteral(" - skipped, the modules' units differ");
        return expected;
    }
    // A module that does not answer has no range the window could offer
    // (its box reads 0...0): an operator sees that and gives nothing.
    bool pulled = module.pulled;
    for (const ModuleModel &other : m_modules)
        pulled = pulled || (command.scope == EveryModule && other.pulled);
    if (pulled) {
        *description += QStringLiteral(" - skipped, a target module is pulled");
        return expected;
    }
    if (!tableReady()) {
        *description += QStringLiteral(" - skipped, the table is not ready");
        return expected;
    }
    select(rows, currentRow);
    // The scripted prompt is loaded with the answer before the action. An answer still pending
    // afterwards means no input box was shown.
    m_prompts->clear();
    m_prompts->answerValue(answer);
    action(command.action)->trigger();
    if (m_prompts->pendingAnswers() != 0) {
        *description += QStringLiteral(" - no prompt");
        m_prompts->clear();
        return expected;
    }
    // An input box gives no number outside the range it offers.
    const Prompt asked = m_prompts->last();
    // The bounds get a relative tolerance of 1e-9, so rounding noise in the offered range is not
    // counted. A miss is a finding on its own, apart from the journal.
    if (answer < asked.minimum - 1e-9 * std::fabs(asked.minimum) || answer > asked.maximum * (1 + 1e-9)) {
        m_problems << QStringLiteral("%1: the box offered %2...%3, the operator's value %4 %5 is within every target's range")
                              .arg(*description).arg(asked.minimum).arg(asked.maximum).arg(answer).arg(unit);
    }
    // The box takes the value with the decimals it shows, as an operator's typing would be.
    const double scale = std::pow(10.0, asked.decimals);
    // An answer of 1.537 kV in a box with 2 decimals becomes 1.54 kV, so 1540 V is allowed.
    physical = std::round(answer * scale) / scale * factor;
    const QString name = command.voltage ? QStringLiteral("VoltageSet") : QStringLiteral("CurrentSet");
    // Channel scope allows the set register of each target row. The other scopes allow the
    // module-wide register, named with "All", on each module in scope.
    if (command.scope == Channels) {
        for (int row : targets)
            expected.allowValue(module.crate.base, name, row, physical);
    } else {
        for (const ModuleModel &other : m_modules)
            if (command.scope == EveryModule || &other == &module)
                expected.allowValue(other.crate.base, name + QStringLiteral("All"), -1, physical);
    }
    return expected;
}

// ---- Dialogs ---------------------------------------------------------------

Expectation OperatorActions::boundsDialog(QString *description)
{
    Expectation expected;
    ModuleModel &module = current();
    // A dialog left open by the last bounds action: the operator comes back to
    // it and reads its channel from it.
    auto *open = m_window->findChild<DialogChannelBounds *>();
    // A visible dialog from an earlier step is reused. Its channel is the last space-separated
    // word of its channel label, so a label ending in " 5" gives row 5.
    const bool again = open && open->isVisible();
    const QString channelText = again ? child<QLabel>(open, "lblChannel")->text() : QString();
    const int row = again ? channelText.section(QLatin1Char(' '), -1).toInt() : below(module.crate.channels);
    *description = QStringLiteral("bounds dialog on %1 channel %2%3").arg(hex(module.crate.base)).arg(row)
                           .arg(again ? QStringLiteral(" (left open)") : QString());
    // Unless boundsAfterUnitChange is on, no fresh dialog is opened on a module whose units
    // changed after a bounds dialog was already shown for it. Opening one clears that flag below.
    if (!again && module.unitsChanged && m_boundsOpened.value(module.crate.base) && !m_switches.boundsAfterUnitChange) {
        *description += QStringLiteral(" - skipped, the module's units changed since the dialog was first shown");
        return expected;
    }
    // The row check also guards a reused dialog whose label names a channel this module does not
    // have.
    if (!answering(module) || !tableReady() || row < 0 || row >= module.crate.channels) {
        *description += QStringLiteral(" - skipped, the module does not answer");
        if (again)
            open->close();
        return expected;
    }
    if (!again) {
        table()->setCurrentCell(row, 0);
        action("actionBounds")->trigger();
    }
    auto *dialog = m_window->findChild<DialogChannelBounds *>();
    if (!dialog)
        return expected;
    m_boundsOpened[module.crate.base] = true;
    module.unitsChanged = false;
    auto *set = child<QPushButton>(dialog, "btnSetBounds");
    // refreshNow makes the dialog show the current registers; Set Bounds then gets up to
    // ReadyMilliseconds to become enabled.
    refreshNow();
    QDeadlineTimer deadline(ReadyMilliseconds);
    while (!set->isEnabled() && !deadline.hasExpired())
        QTest::qWait(10);
    if (!set->isEnabled()) {
        *description += QStringLiteral(" - Set Bounds stayed disabled");
        dialog->close();
        return expected;
    }
    // The operator types for the channel the dialog names; it names the
    // table's current row and does not move while nobody moves that row.
    const QString namedNow = child<QLabel>(dialog, "lblChannel")->text();
    // If the label names a channel other than the one chosen, the typed bounds would go to the
    // wrong channel. That is recorded as a problem, and the dialog is closed without input.
    if (namedNow.section(QLatin1Char(' '), -1).toInt() != row) {
        m_problems << QStringLiteral("%1: the dialog moved to \"%2\" without the operator").arg(*description, namedNow);
        dialog->close();
        return expected;
    }
    // The numbers are meant in the units the dialog shows beside them.
    const auto shownUnit = [dialog](const char *label) {
        const QString text = child<QLabel>(dialog, label)->text();
        return text.mid(text.lastIndexOf(QLatin1Char('(')) + 1).chopped(1);
    };
    const QString voltageUnit = shownUnit("lblVoltageIlkMax");
    const QString currentUnit = shownUnit("lblCurrentIlkMax");
    *description += QStringLiteral(" in %1 and %2").arg(voltageUnit, currentUnit);
    const double voltage = voltageFactor(voltageUnit);
    const double current = currentFactor(currentUnit);
    // The channel control word is read now, before any box is clicked, as the base of both
    // mode-bit predictions.
    quint32 control = 0;
    bool read = false;
    if (module.crate.layout == Layout::Bits32) {
        read = m_link->read32(module.crate.base, channelControlOffset(module.crate, row), &control);
    } else {
        quint16 word = 0;
        read = m_link->read(module.crate.base, channelControlOffset(module.crate, row), &word);
        control = word;
    }
    // Sometimes a mode box first: it writes its one bit of the live control word at once.
    auto *voltageMode = child<QCheckBox>(dialog, "chkAVBND");
    auto *currentMode = child<QCheckBox>(dialog, "chkACBND");
    // One dialog in three, on a readable word, toggles a mode box first. control is then updated
    // with the new bit, so the Set Bounds prediction starts from the word the box left behind.
    if (read && below(3) == 0) {
        QCheckBox *box = below(2) ? voltageMode : currentMode;
        const quint32 bit = box == voltageMode ? ControlAsymmetricVoltage : ControlAsymmetricCurrent;
        const bool checked = !box->isChecked();
        *description += QStringLiteral(", %1 %2").arg(box->objectName(), checked ? "on" : "off");
        expected.allowBits(module.crate.base, controlName(), row, control, bit, checked ? bit : 0);
        box->click();
        control = (control & ~bit) | (checked ? bit : 0);
    }
    struct Box
    {
        const char *name;
        const char *reg;
        double factor;
        bool minimum;
    };
    // Each bound box with its register, the unit factor that turns its number into volts or
    // amperes, and whether it is a minimum.
    const Box boxes[] = {
        { "spbVoltageIlkMax", "VoltageBoundMax", voltage, false }, { "spbVoltageIlkMin", "VoltageBoundMin", voltage, true },
        { "spbCurrentIlkMax", "CurrentBoundMax", current, false }, { "spbCurrentIlkMin", "CurrentBoundMin", current, true },
    };
    for (const Box &entry : boxes) {
        auto *box = child<QDoubleSpinBox>(dialog, entry.name);
        if (!box->isEnabled())
            continue;
        const double scale = std::pow(10.0, box->decimals());
        // A random value within the box's own range, rounded to its decimals. The allowance uses
        // the value the box reports after setting it.
        const double value = std::round(uniform(box->minimum(), box->maximum()) * scale) / scale;
        box->setValue(value);
        *description += QStringLiteral(", %1 = %2").arg(QLatin1String(entry.name)).arg(box->value());
        // A minimum is only expected to be written when its asymmetric mode box is checked; maxima
        // always are.
        const bool written = !entry.minimum
                || (QLatin1String(entry.reg).startsWith(QLatin1String("Voltage")) ? voltageMode : currentMode)->isChecked();
        if (written)
            expected.allowValue(module.crate.base, QLatin1String(entry.reg), row, box->value() * entry.factor);
    }
    // Set Bounds writes the mode bits into the live control word, then the levels.
    const quint32 modes = (voltageMode->isChecked() ? ControlAsymmetricVoltage : 0)
            | (currentMode->isChecked() ? ControlAsymmetricCurrent : 0);
    if (read)
        expected.allowBits(module.crate.base, controlName(), row, control, ControlBoundsModes, modes);
    set->click();
    // Left open now and then, across whatever the operator does next.
    if (m_switches.boundsAfterUnitChange && below(2) == 0)
        *description += QStringLiteral(", left open");
    else
        dialog->close();
    return expected;
}

Expectation OperatorActions::channelDialog(QString *description)
{
    Expectation expected;
    ModuleModel &module = current();
    const int row = below(module.crate.channels);
    *description = QStringLiteral("channel status dialog on %1 channel %2").arg(hex(module.crate.base)).arg(row);
    if (!answering(module) || !tableReady()) {
        *description += QStringLiteral(" - skipped, the module does not answer");
        return expected;
    }
    table()->setCurrentCell(row, 0);
    action("actionChannelStatusControl")->trigger();
    auto *dialog = m_window->findChild<DialogChannelControl *>();
    if (!dialog)
        return expected;
    refreshNow();
    const int which = below(3);     // control, event mask, clear events
    const char *button = which == 0 ? "btnSetControl" : which == 1 ? "btnSetMask" : "btnClearEvents";
    auto *push = child<QPushButton>(dialog, button);
    QDeadlineTimer deadline(ReadyMilliseconds);
    while (!push->isEnabled() && !deadline.hasExpired())
        QTest::qWait(10);
    if (!push->isEnabled()) {
        *description += QStringLiteral(" - %1 stayed disabled").arg(QLatin1String(button));
        dialog->close();
        return expected;
    }
    if (which == 2) {
        *description += QStringLiteral(", Clear Events");
        expected.allowWord(module.crate.base, QStringLiteral("ChannelEventStatus"), row, allOnes(module.crate));
        push->click();
        dialog->close();
        return expected;
    }
    struct BoxBit
    {
        const char *box;
        quint32 bit;
    };
    // Control-word boxes with the bit each one sets; maskBoxes pair the event-mask boxes with
    // their bits.
    static const BoxBit controlBoxes[] = {
        { "chk_setON", ControlOn }, { "chk_setEMCY", ControlEmergencyOff },
        { "chk_setAVBND", ControlAsymmetricVoltage }, { "chk_setAIBND", ControlAsymmetricCurrent },
    };
    static const BoxBit maskBoxes[] = {
        { "chk_MEVLIM", 0x8000 }, { "chk_METRIP", 0x2000 }, { "chk_MEEINH", 0x1000 }, { "chk_MEEMCY", 0x0020 },
        { "chk_MEON2OFF", 0x0008 },
    };
    const BoxBit &entry = which == 0 ? controlBoxes[below(4)] : maskBoxes[below(5)];
    const quint32 offset = which == 0 ? channelControlOffset(module.crate, row) : channelEventMaskOffset(module.crate, row);
    // The register is read after refreshNow and before the box is clicked, so the prediction
    // starts from the live word before the toggle.
    quint32 before = 0;
    bool read = false;
    if (module.crate.layout == Layout::Bits32) {
        read = m_link->read32(module.crate.base, offset, &before);
    } else {
        quint16 word = 0;
        read = m_link->read(module.crate.base, offset, &word);
        before = word;
    }
    auto *box = child<QCheckBox>(dialog, entry.box);
    // checked is the state the click leads to, so it also decides whether the bit is expected set
    // or cleared.
    const bool checked = !box->isChecked();
    box->click();
    *description += QStringLiteral(", %1 %2, %3").arg(QLatin1String(entry.box), checked ? "on" : "off",
                                                      QLatin1String(button));
    if (read)
        expected.allowBits(module.crate.base, which == 0 ? controlName() : QStringLiteral("ChannelEventMask"), row,
                           before, entry.bit, checked ? entry.bit : 0);
    push->click();
    dialog->close();
    return expected;
}

// Reads a 16- or 32-bit register. A 16-bit word is zero-extended, and *value is written even when
// the read fails.
bool OperatorActions::readRegister(const CrateModule &module, quint32 offset, bool wide, quint32 *value)
{
    if (wide)
        return m_link->read32(module.base, offset, value);
    quint16 word = 0;
    const bool read = m_link->read(module.base, offset, &word);
    *value = word;
    return read;
}

Expectation OperatorActions::moduleDialog(QString *description)
{
    Expectation expected;
    ModuleModel &module = current();
    const bool wide = module.crate.layout == Layout::Bits32;
    const bool channelMask = below(2) == 0;     // else the module event mask
    // The module event mask toggles its service-event box, bit 4 (0x0010); the channel mask
    // toggles the bit of a random channel.
    const int bitIndex = channelMask ? below(module.crate.channels) : 4;  // ECM: a channel; mask: service event
    // Now and then the operator pages to the next module and clicks Set at once.
    const bool pageFirst = m_switches.moduleDialogAcrossModules && below(3) == 0;
    *description = QStringLiteral("module status dialog on %1: %2 bit %3 toggled%4")
                           .arg(hex(module.crate.base), channelMask ? QStringLiteral("event channel mask")
                                                                     : QStringLiteral("event mask"))
                           .arg(bitIndex).arg(pageFirst ? QStringLiteral(", PgDown, Set at once") : QString());
    if (!answering(module) || !tableReady()) {
        *description += QStringLiteral(" - skipped, the module does not answer");
        return expected;
    }
    action("actionModuleStatusControl")->trigger();
    auto *dialog = m_window->findChild<DialogModuleControl *>();
    if (!dialog || !dialog->isVisible())
        return expected;
    refreshNow();
    const char *button = channelMask ? "btnSetECM" : "btnSetMask";
    auto *push = child<QPushButton>(dialog, button);
    QDeadlineTimer deadline(ReadyMilliseconds);
    while (!push->isEnabled() && !deadline.hasExpired())
        QTest::qWait(10);
    const QString boxName = channelMask ? QStringLiteral("chk_ECM%1").arg(bitIndex) : QStringLiteral("chk_MESRVC");
    auto *box = dialog->findChild<QCheckBox *>(boxName);
    if (!push->isEnabled() || !box || !box->isEnabled()) {
        *description += QStringLiteral(" - %1 not offered").arg(QLatin1String(button));
        dialog->close();
        return expected;
    }
    // The event channel mask is at 0x14 or 0x0A, and the event mask at 0x08 or 0x06, for 32- and
    // 16-bit modules respectively.
    const quint32 offset = channelMask ? (wide ? 0x14 : 0x0A) : (wide ? 0x08 : 0x06);
    quint32 before = 0;
    const bool read = readRegister(module.crate, offset, wide, &before);
    const bool checked = !box->isChecked();
    box->click();
    if (pageFirst) {
        // The dialog now stands for the next module: a Set before it has shown
        // that module's word may only write that word as it is.
        action("actionNextModule")->trigger();
        // The next module's word is read after paging. If that module is pulled or unreadable, no
        // write at all is allowed there.
        const ModuleModel &next = current();
        const bool nextWide = next.crate.layout == Layout::Bits32;
        const quint32 nextOffset = channelMask ? (nextWide ? 0x14 : 0x0A) : (nextWide ? 0x08 : 0x06);
        quint32 nextWord = 0;
        if (!next.pulled && readRegister(next.crate, nextOffset, nextWide, &nextWord))
            expected.allowWordOrNothing(next.crate.base, channelMask ? QStringLiteral("EventChannelMask")
                                                                     : QStringLiteral("EventMask"), -1, nextWord);
        if (push->isEnabled())
            push->click();
        dialog->close();
        return expected;
    }
    // For channel 5, the mask bit is 1 << 5 = 0x0020.
    const quint32 bit = channelMask ? 1u << bitIndex : 0x0010;
    if (read)
        expected.allowBits(module.crate.base, channelMask ? QStringLiteral("EventChannelMask") : QStringLiteral("EventMask"),
                           -1, before, bit, checked ? bit : 0);
    push->click();
    dialog->close();
    return expected;
}

Expectation OperatorActions::interlockDialog(QString *description)
{
    Expectation expected;
    ModuleModel &module = current();
    *description = QStringLiteral("interlock dialog on %1").arg(hex(module.crate.base));
    // Only 16-bit modules are driven here; their interlock control word is read at offset 0x42.
    if (module.crate.layout != Layout::Bits16 || !answering(module) || !tableReady()) {
        *description += QStringLiteral(" - skipped, no interlock output here or the module does not answer");
        return expected;
    }
    action("actionInterlockOut")->trigger();
    auto *dialog = m_window->findChild<DialogInterlockOut *>();
    if (!dialog || !dialog->isVisible())
        return expected;
    refreshNow();
    auto *set = child<QPushButton>(dialog, "btnSetInterlockControl");
    QDeadlineTimer deadline(ReadyMilliseconds);
    while (!set->isEnabled() && !deadline.hasExpired())
        QTest::qWait(10);
    if (!set->isEnabled()) {
        *description += QStringLiteral(" - Set stayed disabled");
        dialog->close();
        return expected;
    }
    static const struct
    {
        const char *box;
        quint32 bit;
    } boxes[] = { { "chkSetIlkEna", 0x8000 }, { "chkSetIlkIbnds", 0x0200 }, { "chkSetlIlkVlim", 0x0100 },
                  { "chkSetIlkVbnds", 0x0080 }, { "chkSetIlkIlim", 0x0040 }, { "chkSetIlkIset", 0x0020 } };
    // One of six boxes is toggled, and its bit in the interlock control word is the only change
    // allowed.
    const auto &entry = boxes[below(6)];
    quint16 before = 0;
    const bool read = m_link->read(module.crate.base, 0x42, &before);
    auto *box = child<QCheckBox>(dialog, entry.box);
    const bool checked = !box->isChecked();
    box->click();
    *description += QStringLiteral(", %1 %2, Set").arg(QLatin1String(entry.box), checked ? "on" : "off");
    if (read)
        expected.allowBits(module.crate.base, QStringLiteral("InterlockControl"), -1, before, entry.bit,
                           checked ? entry.bit : 0);
    set->click();
    dialog->close();
    return expected;
}

Expectation OperatorActions::groupsDialog(QString *description)
{
    Expectation expected;
    ModuleModel &module = current();
    // Groups 0 to 31. One action in three erases the group; the rest toggle one member channel and
    // press Set.
    const int group = below(32);
    const bool erase = below(3) == 0;
    const int channel = below(module.crate.channels);
    *description = QStringLiteral("groups dialog on %1 group %2: %3").arg(hex(module.crate.base)).arg(group)
                           .arg(erase ? QStringLiteral("Erase") : QStringLiteral("member %1 toggled, Set").arg(channel));
    if (!answering(module) || !tableReady()) {
        *description += QStringLiteral(" - skipped, the module does not answer");
        return expected;
    }
    action("actionVariableGroups")->trigger();
    auto *dialog = m_window->findChild<DialogFlexGroups *>();
    if (!dialog || !dialog->isVisible())
        return expected;
    child<QSpinBox>(dialog, "spbGroupNumber")->setValue(group);
    // Events are processed so the dialog takes the new group number before anything is read or
    // clicked.
    QCoreApplication::processEvents();
    const bool wide = module.crate.layout == Layout::Bits32;
    // Each group has a member word and a type word. On 32-bit modules they sit at 0x700 + 8 ×
    // group, with type 4 bytes later; on 16-bit modules at 0x2C0 + 4 × group, with type 2 bytes
    // later. Group 3 on a 16-bit module uses 0x2CC and 0x2CE.
    const quint32 memberOffset = wide ? 0x700 + 8 * quint32(group) : 0x2C0 + 4 * quint32(group);
    const quint32 typeOffset = memberOffset + (wide ? 4 : 2);
    quint32 member = 0;
    quint32 type = 0;
    bool read = false;
    if (wide) {
        read = m_link->read32(module.crate.base, memberOffset, &member) && m_link->read32(module.crate.base, typeOffset, &type);
    } else {
        quint16 memberWord = 0;
        quint16 typeWord = 0;
        read = m_link->read(module.crate.base, memberOffset, &memberWord)
                && m_link->read(module.crate.base, typeOffset, &typeWord);
        member = memberWord;
        type = typeWord;
    }
    if (erase) {
        // Erase may zero both words, whether or not they could be read.
        expected.allowWord(module.crate.base, QStringLiteral("FlexMember"), group, 0);
        expected.allowWord(module.crate.base, QStringLiteral("FlexType"), group, 0);
        child<QPushButton>(dialog, "btnErase")->click();
    } else {
        // Member boxes are named with two-digit channel numbers, such as chkChannel07.
        auto *box = child<QCheckBox>(dialog, qPrintable(QStringLiteral("chkChannel%1").arg(channel, 2, 10, QLatin1Char('0'))));
        if (box && box->isEnabled()) {
            box->click();
            // Only the member box changed: the group's type stays what the module holds.
            if (read) {
                // Toggling channel 3 in a member word of 0x0009 allows 0x0001.
                expected.allowWord(module.crate.base, QStringLiteral("FlexMember"), group, member ^ (1u << channel));
                expected.allowWord(module.crate.base, QStringLiteral("FlexType"), group, type);
            }
            child<QPushButton>(dialog, "btnSet")->click();
        } else {
            *description += QStringLiteral(" - the member box is disabled");
        }
    }
    dialog->close();
    return expected;
}

// ---- What writes nothing -----------------------------------------------------

Expectation OperatorActions::navigate(QString *description)
{
    // Four ways of moving: page down, page up, a click in the module list, and a click on a table
    // row. None of them allows a write.
    const int kind = below(4);
    if (kind == 0) {
        *description = QStringLiteral("PgDown");
        action("actionNextModule")->trigger();
    } else if (kind == 1) {
        *description = QStringLiteral("PgUp");
        action("actionPreviousModule")->trigger();
    } else if (kind == 2) {
        auto *list = m_window->findChild<QListWidget *>(QStringLiteral("lstModules"));
        const int row = below(list->count());
        *description = QStringLiteral("click on module %1 of the list").arg(row);
        const QRect rect = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    } else {
        // The pick is made from a row count of at least 1, even when the table is empty.
        const int row = below(qMax(1, table()->rowCount()));
        *description = QStringLiteral("click on table row %1").arg(row);
        const QRect rect = table()->visualRect(table()->model()->index(row, 0));
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    }
    return Expectation();
}

Expectation OperatorActions::displayUnits(QString *description)
{
    // One call in three flips between the C and German locales, for both the application default
    // and the table. typedValue then types with the matching decimal separator.
    if (below(3) == 0) {
        m_commaLocale = !m_commaLocale;
        const QLocale locale = m_commaLocale ? QLocale(QLocale::German, QLocale::Germany) : QLocale::c();
        QLocale::setDefault(locale);
        table()->setLocale(locale);
        *description = QStringLiteral("locale %1").arg(m_commaLocale ? "de_DE (comma)" : "C (point)");
        return Expectation();
    }
    static const char *const scopes[] = { "allModules", "modulesWithFirmwareName", "moduleWithSerialNumber" };
    const char *scope = scopes[below(3)];
    const QString voltageUnit = below(2) ? QStringLiteral("kV") : QStringLiteral("V");
    const int voltagePrecision = below(4);
    const int currentPrecision = below(4);
    QString currentUnit;
    const int currentChoice = below(8);
    bool accepted = false;
    m_prompts->clear();
    // The scripted answer fills the settings dialog: user settings, the chosen units and
    // precisions, and the scope, then OK. It records whether the dialog ended accepted.
    m_prompts->answerDialog([&](QDialog *dialog) {
        if (!qobject_cast<DialogSettings *>(dialog))
            return int(QDialog::Rejected);
        child<QRadioButton>(dialog, "userSettings")->click();
        child<QComboBox>(dialog, "voltageUnit")->setCurrentText(voltageUnit);
        auto *currentBox = child<QComboBox>(dialog, "currentUnit");
        // The current unit is picked by index, modulo the number of entries the box offers, and
        // read back as text.
        currentBox->setCurrentIndex(currentChoice % currentBox->count());
        currentUnit = currentBox->currentText();
        child<QSpinBox>(dialog, "voltagePrecision")->setValue(voltagePrecision);
        child<QSpinBox>(dialog, "currentPrecision")->setValue(currentPrecision);
        child<QRadioButton>(dialog, scope)->click();
        child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
        accepted = dialog->result() == QDialog::Accepted;
        return dialog->result();
    });
    // The module current before the dialog decides the scope: all modules of its type for the
    // firmware-name scope, or itself alone for the serial-number scope.
    ModuleModel &shown = current();
    action("actionSettings")->trigger();
    m_prompts->clear();
    *description = QStringLiteral("display units %1 %2 (%3, %4 digits) for %5 from %6")
                           .arg(voltageUnit, currentUnit).arg(voltagePrecision).arg(currentPrecision)
                           .arg(QLatin1String(scope), hex(shown.crate.base));
    if (!accepted) {
        *description += QStringLiteral(" - the dialog did not take them");
        return Expectation();
    }
    const int shownType = shown.type;
    for (ModuleModel &module : m_modules) {
        // The shown module is always in scope, and it is the only match for the serial-number
        // scope.
        const bool inScope = qstrcmp(scope, "allModules") == 0
                || (qstrcmp(scope, "modulesWithFirmwareName") == 0 && module.type == shownType) || &module == &shown;
        if (!inScope)
            continue;
        // unitsChanged stays set until a bounds dialog is opened on the module, even if the units
        // are later set back.
        module.unitsChanged = module.unitsChanged || module.voltageUnit != voltageUnit
                || module.currentUnit != currentUnit;
        module.voltageUnit = voltageUnit;
        module.currentUnit = currentUnit;
    }
    return Expectation();
}

Expectation OperatorActions::crateChange(QString *description)
{
    if (below(3) == 0) {
        // 0 appears twice, so half of the latency changes restore no delay. The description gives
        // the value in microseconds.
        static const int latencies[] = { 0, 0, 50, 200 };
        const int latency = latencies[below(4)];
        *description = QStringLiteral("latency %1 us").arg(latency);
        m_link->control({ QStringLiteral("latency"), QString::number(latency) });
        return Expectation();
    }
    // A pulled module mostly comes back soon, as in a crate being serviced.
    int index = below(m_modules.size());
    for (int i = 0; i < m_modules.size(); ++i)
        if (m_modules.at(i).pulled && below(4) != 0)
            index = i;
    ModuleModel &module = m_modules[index];
    const bool pull = !module.pulled;
    *description = QStringLiteral("%1 the module at %2").arg(pull ? "pull" : "insert", hex(module.crate.base));
    // The model follows only when the simulator accepts the command.
    if (m_link->control({ pull ? QStringLiteral("pull") : QStringLiteral("insert"), hex(module.crate.base) }))
        module.pulled = pull;
    return Expectation();
}

} // namespace OperatorSafety
