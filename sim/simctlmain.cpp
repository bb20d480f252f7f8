// orvo-crate-simctl: looks at and meddles with a running crate simulator.

#include "protocol.h"
#include "simclient.h"
#include "simverbs.h"
#include "socketpath.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Exit codes.
constexpr int ExitDone = 0;
// The simulator answered and refused the command; its reply goes to the error output.
constexpr int ExitRefused = 1;      // the simulator refused the command
constexpr int ExitUsage = 2;
constexpr int ExitUnreachable = 3;  // no simulator answers on the socket

// The verbs and what they do come from the simulator's tables.
std::string usageText()
{
    // The command list comes from simVerbHelp, so it matches the verbs the simulator's tables
    // accept.
    return "usage: orvo-crate-simctl [--socket PATH] COMMAND\n"
           "\n"
           "Commands:\n"
           + simVerbHelp()
           + "\n"
             "ITEM is a full item name such as can0.m05.ch07.VSet or can0.cr07.On.\n"
             "BASE is a VME base address such as 0x4000, OFFSET an even register offset\n"
             "within the module. The socket is found as the simulator's:\n"
             "$ORVO_CRATE_SIM_SOCKET, else $XDG_RUNTIME_DIR/orvo-crate-sim.sock.\n"
             "Exit codes: 0 done, 1 refused by the simulator, 2 usage, 3 no simulator.\n";
}

int usage(const char *problem)
{
    // Writes the problem and the full usage to the error output and returns ExitUsage, so each
    // caller can return the result directly.
    std::fprintf(stderr, "orvo-crate-simctl: %s\n\n%s", problem, usageText().c_str());
    return ExitUsage;
}

} // namespace

int main(int argc, char *argv[])
{
    // The program name is dropped; words[0] is then the first option or the verb.
    std::vector<std::string> words(argv + 1, argv + argc);
    std::string socketPath;
    // --help is recognised only as the first word.
    if (!words.empty() && (words[0] == "--help" || words[0] == "-h")) {
        std::fputs(usageText().c_str(), stdout);
        return ExitDone;
    }
    // --socket must come first and takes the next word; both are removed before the verb is looked
    // up.
    if (!words.empty() && words[0] == "--socket") {
        if (words.size() < 2)
            return usage("a path is missing after --socket");
        socketPath = words[1];
        words.erase(words.begin(), words.begin() + 2);
    }
    if (words.empty())
        return usage("a command is missing");

    // The verb and its argument count are checked here, so mistakes exit with code 2 without
    // contacting the simulator.
    const SimVerb *form = simVerbNamed(words[0]);
    if (!form) {
        const std::string problem = "unknown command \"" + words[0] + "\"";
        return usage(problem.c_str());
    }
    const int given = int(words.size()) - 1;
    // For example, a verb with 2 arguments and 1 optional accepts 2 or 3, and otherwise the
    // message reads "takes 2 to 3 arguments".
    if (given < form->arguments || given > form->arguments + form->optional) {
        const int most = form->arguments + form->optional;
        const std::string problem = "\"" + words[0] + "\" takes "
                + (form->optional ? std::to_string(form->arguments) + " to " : std::string())
                + std::to_string(most) + " argument" + (most == 1 ? "" : "s");
        return usage(problem.c_str());
    }
    // The request below joins the words with line breaks, so a break inside a word would split it
    // into two arguments.
    for (const std::string &word : words)
        if (word.find('\n') != std::string::npos)
            return usage("an argument holds a line break");

    // The records of an image travel as one argument, separated by blanks.
    if (words[0] == "flash-load") {
        // The file name in words[2] is replaced by the file's contents before sending.
        std::ifstream file(words[2], std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "orvo-crate-simctl: cannot read %s\n", words[2].c_str());
            return ExitUsage;
        }
        std::ostringstream records;
        std::string line;
        // Each line is followed by a blank. Carriage returns and tabs then become blanks too, so
        // files with CRLF line ends give the same records.
        while (std::getline(file, line))
            records << line << ' ';
        words[2] = records.str();
        for (char &c : words[2])
            if (c == '\r' || c == '\t')
                c = ' ';
    }

    std::string text;
    // One word per line; the first word is the verb.
    for (size_t i = 0; i < words.size(); ++i)
        text += (i ? "\n" : "") + words[i];

    if (socketPath.empty())
        socketPath = SimSocketPath::defaultPath();
    SimClient client(socketPath);
    int32_t code = 0;
    std::string reply;
    // false means no answer came from the socket at all; a refusal arrives as a code other than
    // Ok.
    if (!client.transact(SimProtocol::OpControl, text, &code, &reply)) {
        std::fprintf(stderr, "orvo-crate-simctl: no crate simulator answers on %s\n", socketPath.c_str());
        return ExitUnreachable;
    }
    if (code != SimProtocol::Ok) {
        std::fprintf(stderr, "orvo-crate-simctl: %s\n", reply.c_str());
        return ExitRefused;
    }
    std::fputs(reply.c_str(), stdout);
    return ExitDone;
}
