/*
 * Gathers the verb tables of the VME crate, its flash, the MPOD crate and the OPC server into
 * ordered sections, built once on first use. Name lookups, usage lines and the help text all walk
 * that same list.
 */
#include "simverbs.h"

#include "simcrate.h"
#include "simmpod.h"
#include "simopcserver.h"

#include <algorithm>

namespace {

// Where the explanations start in the help: the longer forms get a line of their own.
constexpr size_t HelpColumn = 39;

} // namespace

QString simVerbUsage(const SimVerb &verb)
{
    return QStringLiteral("usage: %1").arg(QLatin1String(verb.form));
}

QString simVerbUsage(const QString &name)
{
    const SimVerb *verb = simVerbNamed(name.toStdString());
    // An unknown name still gets a usage line, with the bare name as its form.
    return verb ? simVerbUsage(*verb) : QStringLiteral("usage: %1").arg(name);
}

const std::vector<SimVerbSection> &simVerbSections()
{
    static const std::vector<SimVerbSection> sections = {
        { std::string(), SimCrate::verbs() },
        { "Special mode and flash (firmware update):", SimCrate::flashVerbs() },
        { "MPOD crate (crate files with an \"mpod\" section; SLOT 0 to 9, CHANNEL from 0):", SimMpod::verbs() },
        { "OPC server (the crate file's \"opc\" section):", SimOpcServer::verbs() },
    };
    return sections;
}

const SimVerb *simVerbNamed(const std::string &name)
{
    // The first section holding the name wins.
    for (const SimVerbSection &section : simVerbSections())
        for (const SimVerb &verb : section.verbs)
            if (name == verb.name)
                return &verb;
    return nullptr;
}

std::string simVerbHelp()
{
    std::string text;
    for (const SimVerbSection &section : simVerbSections()) {
        if (!section.heading.empty())
            text += "\n" + section.heading + "\n";
        for (const SimVerb &verb : section.verbs) {
            std::string line = std::string("  ") + verb.form;
            // A line of 38 characters or more, indent included, stands alone, and its help starts
            // on the next line.
            if (line.size() + 2 > HelpColumn) {
                text += line + "\n";
                line.clear();
            }
            const std::string help = verb.help;
            size_t start = 0;
            // Using <= makes an empty help print one padded line, and a help ending in '\n' print
            // a final empty line.
            while (start <= help.size()) {
                const size_t end = std::min(help.find('\n', start), help.size());
                // Only the first help line carries the form; the later ones are padded blanks.
                line.resize(HelpColumn, ' ');
                text += line + help.substr(start, end - start) + "\n";
                line.clear();
                start = end + 1;
            }
        }
    }
    return text;
}
