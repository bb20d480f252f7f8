// orvo-crate-simctl: looks at and meddles with a running crate simulator.

#include "protocol.h"
#include "simclient.h"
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
constexpr int ExitRefused = 1;      // the simulator refused the command
constexpr int ExitUsage = 2;
constexpr int ExitUnreachable = 3;  // no simulator answers on the socket

const char usageText[] =
    "usage: orvo-crate-simctl [--socket PATH] COMMAND\n"
    "\n"
    "Commands:\n"
    "  list                                 modules, their addresses and state\n"
    "  dump BASE                            registers and physical state of a module\n"
    "  journal [clear]                      every write that reached the crate since the last clear,\n"
    "                                       oldest first: TIME SOURCE BASE OFFSET VALUE RESULT\n"
    "                                       (seconds since start; bridge or simctl; ok or bus-error;\n"
    "                                       opc and mpod writes as NAME = VALUE); the last 100000\n"
    "                                       are kept (clear: shown, then emptied)\n"
    "  stats [reset]                        per module: bus cycles served and 32-bit accesses\n"
    "                                       split by another cycle between their halves\n"
    "                                       (reset: shown, then counted afresh from 0)\n"
    "  pull BASE | insert BASE              take a module out of the crate or put it back\n"
    "  power off | power on                 crate power cycle (modules restart from their memory)\n"
    "  trip BASE CHANNEL                    current trip on a channel\n"
    "  inhibit BASE CHANNEL on|off          external inhibit of a channel\n"
    "  load BASE CHANNEL OHMS               load resistance at a channel's output\n"
    "  refuse-control BASE CHANNEL on|off   the channel ignores control-word writes\n"
    "  refuse-set BASE CHANNEL on|off       the channel ignores writes of set, bound and nominal values\n"
    "  save-fault BASE none|no-acknowledge|no-completion\n"
    "                                       DoSaveSetValues as it should, never taken, or never done\n"
    "  stop-delay BASE SECONDS              time from a Stop request to Stop (0.3 s; 0 to 3600)\n"
    "  refuse-address BASE on|off           the module's EEPROM refuses a new base address\n"
    "  refuse-stop BASE on|off              the module ignores a Stop request\n"
    "  refuse-special BASE on|off           the module ignores the request for special mode\n"
    "  data-line LINE low|high|write-low|write-high|free\n"
    "                                       a data line (0-15) of the bridge stuck at 0 or 1,\n"
    "                                       in every cycle or only in write cycles\n"
    "  fail N                               the next N bus cycles end in a bus error\n"
    "  latency MICROSECONDS                 added to every bus cycle (0 to 1000000)\n"
    "  read BASE OFFSET                     one D16 read cycle from a second bus master\n"
    "  write BASE OFFSET VALUE              one D16 write cycle from a second bus master\n"
    "  noise off | noise on                 measured values exact, or with their noise\n"
    "  temperature BASE CELSIUS             module temperature (good from 0 to 55)\n"
    "  supply BASE p5|p12|n12 VOLTS         a supply voltage (good within 5 % of 5, 12, -12 V)\n"
    "  safety-loop BASE open|closed         open: every channel off at once, none goes on\n"
    "  service BASE on|off                  the module reports that it needs service\n"
    "\n"
    "Special mode and flash (firmware update):\n"
    "  flash-show BASE                      the module's flash: bytes by address\n"
    "  flash-load BASE FILE                 replace the flash by the data of an S-record file\n"
    "  flash-checksum BASE N                the next N records are refused with a checksum error (0x92)\n"
    "  flash-ignore BASE N                  the next N records are lost: the module keeps waiting (0x81)\n"
    "  flash-status BASE CODE N             the special status reads CODE for the next N reads\n"
    "  flash-time BASE SECONDS              how long post flash takes (3 s; 0 to 600)\n"
    "  flash-hang BASE on|off               the module stops answering (until off or a power cycle)\n"
    "\n"
    "MPOD crate (crate files with an \"mpod\" section; SLOT 0 to 9, CHANNEL from 0):\n"
    "  mpod-dump                            the crate, its modules and every channel\n"
    "  mpod-journal | mpod-clear-journal    every write the crate received, oldest first\n"
    "  mpod-main on|off                     the crate's main switch\n"
    "  mpod-unreachable on|off              the crate stops (or starts again) answering\n"
    "  mpod-describe SLOT TEXT|off          the module description text the slot reports\n"
    "  mpod-sysdescr TEXT                   the crate's system description\n"
    "  mpod-status SLOT CHANNEL WORD|off    a raw MPOD channel status word instead of the real one\n"
    "  mpod-module-status SLOT WORD|off     a raw MPOD module status word\n"
    "  mpod-module-events SLOT WORD|off     a raw MPOD module event status word\n"
    "  mpod-bulk-count N|off                every bulk answer claims N values\n"
    "  mpod-trip SLOT CHANNEL               current trip: the channel goes off at once\n"
    "  mpod-inhibit SLOT CHANNEL on|off     external inhibit, acted on as the behaviour word says\n"
    "  mpod-load SLOT CHANNEL OHMS          load resistance at a channel's output\n"
    "\n"
    "OPC server (the crate file's \"opc\" section):\n"
    "  opc-list                             crates and modules the server publishes\n"
    "  opc-get ITEM                         read an item as a client would\n"
    "  opc-set ITEM VALUE                   write an item as a client would; an item the\n"
    "                                       server computes (VMeas, Status.CAN) is held at VALUE\n"
    "  opc-release ITEM                     the server computes a held item again\n"
    "  opc-fail ITEM on|off                 reads of the item fail, writes are refused\n"
    "  opc-offline on|off                   the server answers no request at all\n"
    "  opc-journal                          every item written, in order (\"init RATE\" included)\n"
    "  opc-clear-journal                    forget the journal\n"
    "\n"
    "ITEM is a full item name such as can0.m05.ch07.VSet or can0.cr07.On.\n"
    "BASE is a VME base address such as 0x4000, OFFSET an even register offset\n"
    "within the module. The socket is found as the simulator's:\n"
    "$ORVO_CRATE_SIM_SOCKET, else $XDG_RUNTIME_DIR/orvo-crate-sim.sock.\n"
    "Exit codes: 0 done, 1 refused by the simulator, 2 usage, 3 no simulator.\n";

struct Form
{
    const char *command;
    int arguments;  // after the command word
    int optional = 0;   // arguments that may follow those
};

const Form forms[] = {
    { "list", 0 }, { "dump", 1 }, { "journal", 0, 1 }, { "stats", 0, 1 }, { "pull", 1 }, { "insert", 1 }, { "power", 1 }, { "trip", 2 },
    { "inhibit", 3 }, { "load", 3 }, { "refuse-control", 3 }, { "refuse-set", 3 },
    { "save-fault", 2 }, { "stop-delay", 2 }, { "fail", 1 }, { "latency", 1 },
    { "read", 2 }, { "write", 3 }, { "noise", 1 }, { "temperature", 2 }, { "supply", 3 }, { "safety-loop", 2 },
    { "service", 2 },
    { "flash-show", 1 }, { "flash-load", 2 }, { "flash-checksum", 2 }, { "flash-ignore", 2 },
    { "flash-status", 3 }, { "flash-time", 2 }, { "flash-hang", 2 },
    { "refuse-address", 2 }, { "refuse-stop", 2 }, { "refuse-special", 2 },
    { "data-line", 2 },
    { "mpod-dump", 0 }, { "mpod-journal", 0 }, { "mpod-clear-journal", 0 }, { "mpod-main", 1 },
    { "mpod-unreachable", 1 }, { "mpod-describe", 2 }, { "mpod-sysdescr", 1 }, { "mpod-status", 3 },
    { "mpod-module-status", 2 }, { "mpod-module-events", 2 }, { "mpod-bulk-count", 1 }, { "mpod-trip", 2 },
    { "mpod-inhibit", 3 }, { "mpod-load", 3 },
    { "opc-list", 0 }, { "opc-get", 1 }, { "opc-set", 2 }, { "opc-release", 1 }, { "opc-fail", 2 },
    { "opc-offline", 1 }, { "opc-journal", 0 }, { "opc-clear-journal", 0 },
};

int usage(const char *problem)
{
    std::fprintf(stderr, "orvo-crate-simctl: %s\n\n%s", problem, usageText);
    return ExitUsage;
}

} // namespace

int main(int argc, char *argv[])
{
    std::vector<std::string> words(argv + 1, argv + argc);
    std::string socketPath;
    if (!words.empty() && (words[0] == "--help" || words[0] == "-h")) {
        std::fputs(usageText, stdout);
        return ExitDone;
    }
    if (!words.empty() && words[0] == "--socket") {
        if (words.size() < 2)
            return usage("a path is missing after --socket");
        socketPath = words[1];
        words.erase(words.begin(), words.begin() + 2);
    }
    if (words.empty())
        return usage("a command is missing");

    const Form *form = nullptr;
    for (const Form &candidate : forms)
        if (words[0] == candidate.command)
            form = &candidate;
    if (!form) {
        const std::string problem = "unknown command \"" + words[0] + "\"";
        return usage(problem.c_str());
    }
    const int given = int(words.size()) - 1;
    if (given < form->arguments || given > form->arguments + form->optional) {
        const int most = form->arguments + form->optional;
        const std::string problem = "\"" + words[0] + "\" takes "
                + (form->optional ? std::to_string(form->arguments) + " to " : std::string())
                + std::to_string(most) + " argument" + (most == 1 ? "" : "s");
        return usage(problem.c_str());
    }
    for (const std::string &word : words)
        if (word.find('\n') != std::string::npos)
            return usage("an argument holds a line break");

    // The records of an image travel as one argument, separated by blanks.
    if (words[0] == "flash-load") {
        std::ifstream file(words[2], std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "orvo-crate-simctl: cannot read %s\n", words[2].c_str());
            return ExitUsage;
        }
        std::ostringstream records;
        std::string line;
        while (std::getline(file, line))
            records << line << ' ';
        words[2] = records.str();
        for (char &c : words[2])
            if (c == '\r' || c == '\t')
                c = ' ';
    }

    std::string text;
    for (size_t i = 0; i < words.size(); ++i)
        text += (i ? "\n" : "") + words[i];

    if (socketPath.empty())
        socketPath = SimSocketPath::defaultPath();
    SimClient client(socketPath);
    int32_t code = 0;
    std::string reply;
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
