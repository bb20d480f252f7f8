#ifndef ORVO_SIM_SIMVERBS_H
#define ORVO_SIM_SIMVERBS_H

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// The verbs of the control tool. Each part of the crate that takes verbs (the
// VME crate, the flash of its modules, the MPOD crate, the OPC server) keeps
// one table of rows: the verb, how it is written, what it does, and the
// member function that carries it out. The simulator dispatches through the
// tables; the control tool checks the number of words and writes its help
// from the same rows, so a verb is described in one place.
struct SimVerb
{
    const char *name;
    const char *form;       // as written in the help and in "usage:", e.g. "trip BASE CHANNEL"
    const char *help;       // what it does; '\n' starts a further line
    int arguments;          // words after the verb it always takes
    int optional = 0;       // words that may follow those
};

template <typename Owner>
struct SimVerbRow
{
    SimVerb verb;
    bool (Owner::*handler)(const QStringList &arguments, double now, QString *reply);
};

template <typename Owner>
const SimVerbRow<Owner> *simVerbRow(const std::vector<SimVerbRow<Owner>> &rows, const QString &name)
{
    for (const SimVerbRow<Owner> &row : rows)
        if (name == QLatin1String(row.verb.name))
            return &row;
    return nullptr;
}

// "usage: FORM" as the simulator answers a verb given the wrong words.
QString simVerbUsage(const SimVerb &verb);
// The form of the named verb, for a handler that refuses a word's value.
QString simVerbUsage(const QString &name);

// Checks the number of words after the verb, then carries the verb out.
template <typename Owner>
bool simCallVerb(Owner &owner, const SimVerbRow<Owner> &row, const QStringList &arguments, double now, QString *reply)
{
    const int given = int(arguments.size()) - 1;
    if (given < row.verb.arguments || given > row.verb.arguments + row.verb.optional) {
        *reply = simVerbUsage(row.verb);
        return false;
    }
    return (owner.*row.handler)(arguments, now, reply);
}

template <typename Owner>
std::vector<SimVerb> simVerbsOf(const std::vector<SimVerbRow<Owner>> &rows)
{
    std::vector<SimVerb> verbs;
    for (const SimVerbRow<Owner> &row : rows)
        verbs.push_back(row.verb);
    return verbs;
}

// The tables in the order of the help, under their headings (the first has none).
struct SimVerbSection
{
    std::string heading;
    std::vector<SimVerb> verbs;
};
const std::vector<SimVerbSection> &simVerbSections();
// The verb of that name in any table; nullptr when there is none.
const SimVerb *simVerbNamed(const std::string &name);
// The help's list of verbs: each section's heading, then one entry a verb.
std::string simVerbHelp();

#endif // ORVO_SIM_SIMVERBS_H
