// help.cpp: the text of nvburn --help.
#include "main/help.h"

namespace nvburn {

namespace {

// Holds the whole help as one constant text, which help_text hands out unchanged. The compiler
// joins the adjacent literals with nothing between them, so each line must carry its own \n;
// without it, the next line would run on behind it. The wording is tied to behaviour elsewhere
// only by hand: 5170X.map is spelled out here, while identify.cpp opens image::kMapFileName, and
// exit status 2 is the number ledger_run.cpp puts into RunStopped. A change there has to be
// repeated here.
constexpr std::string_view kHelp =
    "Usage: nvburn [/pci | /cb] [/mf | /w | /r | /f FILE] [/#n]\n"
    "       nvburn /a [/#n]\n"
    "       nvburn /c OFFSET VALUE [/pci | /cb] [/#n]\n"
    "       nvburn /?\n"
    "       nvburn --next-card [/pci | /cb] [/mf | /w | /f FILE] [/#n]\n"
    "       nvburn --list [--json]\n"
    "       nvburn --help | -h | --version\n"
    "Program the configuration EEPROM of the 5170-family Fast-Ethernet adapters of\n"
    "this PC from each model's configuration file in the current directory, verify\n"
    "it, and advance the station address (NODEID) in the file for the next adapter.\n"
    "Without /#n every adapter found is programmed, the last found first.\n"
    "\n"
    "  /pci, /cb        the adapters are PCI adapters, or CardBus cards; without\n"
    "                   either, the run asks once for a model made in both forms\n"
    "  /mf              set the multi-function bit (a 5140 then reports a 5142)\n"
    "  /w               program 5170X.map instead of a configuration file\n"
    "  /r               read the EEPROM into 5170X.map\n"
    "  /f FILE          use FILE instead of 5170C.cfg for the 5170C on PCI\n"
    "  /#n              work on adapter n only (1 to 4, as --list numbers them)\n"
    "  /a               first argument only: make the adapter reload its EEPROM\n"
    "  /c OFFSET VALUE  first argument only: set the EEPROM byte at OFFSET to VALUE\n"
    "                   (hexadecimal, 00 to FF) on every adapter found, or with /#n\n"
    "                   on that one only (/c 1F 20 /#1); NODEID unchanged\n"
    "  /?               first argument only: print the usage text and end\n"
    "  --next-card      a station: after each run, wait until its cards are taken\n"
    "                   out and new ones put in, and run again; Ctrl-C ends it\n"
    "  --list           list what a run would find and each EEPROM, writing nothing\n"
    "  --json           with --list: the same facts as one JSON document\n"
    "  -h, --help       print this help and exit\n"
    "      --version    print the version and exit\n"
    "Switches are matched by their beginning, in any case; the last of /mf, /w, /r\n"
    "and /f wins.\n"
    "\n"
    "Environment:\n"
    "  NVBURN_BENCH     a bench file: work on the simulated PC it describes, not on\n"
    "                   this PC's adapters\n"
    "  NVBURN_LEDGER    the production ledger: sqlite:PATH or postgresql://...\n"
    "                   (a password: better in ~/.pgpass; shown as *** everywhere)\n"
    "  NVBURN_STATION   this station's name in the ledger (default: the host name)\n"
    "  NVBURN_OUTCOME   a file: the run's outcome, as one JSON object, for software\n"
    "\n"
    "Exit status: 0 an adapter programmed and verified, or a dump saved; 1 nothing\n"
    "programmed; 2 an error message or a refused command line; 128 + n stopped by\n"
    "signal n after the adapter in hand.\n"
    "The manual: man nvburn (in the source tree: man -l docs/nvburn.1).\n";

}  // namespace

// The view points into a string literal, which lives as long as the program, so a caller may keep
// it and has nothing to free. A text put together at run time in a local std::string could not be
// returned this way, as the view would dangle. The last \n is part of the view; a caller that adds
// another prints an empty line. This is the way in for other source files, since kHelp has
// internal linkage.
std::string_view help_text() { return kHelp; }

}  // namespace nvburn
