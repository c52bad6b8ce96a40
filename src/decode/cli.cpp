// cli.cpp: nvdecode's two modes, its help, and its exit statuses.
#include "decode/cli.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "util/standard_streams.h"
#include "util/secrets.h"
#include "util/text_format.h"
#include "core/texts.h"
#include "config/text_stream.h"
#include "decode/decode.h"
#include "decode/models.h"
#include "decode/options.h"
#include "decode/text_console.h"
#include "image/build.h"
#include "image/map_file.h"

namespace nvburn::decode {

namespace {

// Runs the nvdecode command, which either decodes a map file into configuration text or builds the
// image of a configuration file and prints it as a map. run parses the arguments, run_options
// checks them and picks the mode, and decode_file or build_image does the work. Diagnostics
// collect in output.err through the TextConsole, while output.out is filled only on the paths that
// return kExitOk. Nothing is printed until main_entry hands both texts over at the end.
constexpr const char* kHelp =
    "Usage: nvdecode --model MODEL MAPFILE\n"
    "       nvdecode --image --model MODEL [--mf] CFGFILE\n"
    "Tell an EEPROM map file, as nvburn /r writes it, as a configuration file of\n"
    "MODEL; or, with --image, print as a map file the EEPROM image that nvburn\n"
    "would write from the configuration file CFGFILE on the first adapter of a run.\n"
    "\n"
    "  -m, --model=MODEL  the controller model, as nvburn --list names it, or the\n"
    "                     model and bus form, as the ledger names it (5170B,\n"
    "                     5170B-pci); the bytes alone do not tell it\n"
    "  -i, --image        build the image of CFGFILE instead of decoding a map\n"
    "      --mf           with --image: set the multi-function bit, as nvburn /mf\n"
    "  -h, --help         print this help and exit\n"
    "  -V, --version      print the version and exit\n"
    "\n"
    "A file named - is standard input. Nothing is written but standard output and\n"
    "standard error; no adapter is touched.\n"
    "\n"
    "Exit status: 0 when the output is complete, 1 when a file cannot be read or\n"
    "nvburn would refuse the configuration file, 2 for a command-line error.\n";

constexpr const char* kStandardInput = "-";

// The path to open and the name to show for a file operand.
struct FileName {
  // `path` is used only for opening; messages use `shown`, so an operand of "-" appears as
  // "standard input".
  std::string path, shown;
};

FileName file_name(const std::string& operand) {
  if (operand == kStandardInput) return {"/dev/stdin", "standard input"};
  return {operand, operand};
}

// Returns the exit status so that a check can report and leave in one return statement.
int usage_error(TextConsole& con, const std::string& text) {
  con.hint(text);
  con.line("Try 'nvdecode --help' for more information.\n");
  return kExitUsage;
}

Expected<config::TextStream> open_file(TextConsole& con, const FileName& name) {
  Expected<config::TextStream> file = config::TextStream::open(name.path, config::OpenMode::Read);
  if (!file) con.hint("cannot open '" + name.shown + "': " + file.error().why);
  return file;
}

void report_load(TextConsole& con, const FileName& name, const image::MapLoad& load) {
  // Pairs fill the image from byte 0, so their count is also the index of the first byte not
  // filled: 16 pairs give "bytes 0x10-0xFF are the template's". Exactly 256 pairs trigger neither
  // this hint nor the next.
  if (load.pairs < kImageBytes)
    con.hint(format_text("%s holds %zu bytes; bytes 0x%02zX-0xFF are the template's", name.shown.c_str(), load.pairs,
                         load.pairs));
  if (load.pairs > kImageBytes)
    con.hint(format_text("%s holds %zu pairs; those past the 256th are ignored", name.shown.c_str(), load.pairs));
  // Each set bit is the offset of a byte whose pair did not convert, and each gets a hint of its
  // own.
  for (std::size_t b = 0; b < load.unconverted.size(); ++b)
    if (load.unconverted.test(b))
      con.hint(format_text("%s: the pair of byte 0x%02zX is no hexadecimal byte; the template's value is kept",
                           name.shown.c_str(), b));
}

// A map is hexadecimal pairs and little else: a file of which more than half
// the pairs do not convert is some other text, and decoding it would print a
// configuration file of garbage that nvburn would then gladly program.
std::size_t pairs_looked_at(const image::MapLoad& load) { return std::min(load.pairs, kImageBytes); }

// Doubling the count avoids the rounding of a division: of 5 pairs, 2 bad ones pass (4 <= 5) and 3
// do not (6 > 5). Exactly half still passes. An empty load would pass as well (0 <= 0), so
// decode_file tests for no pairs first.
bool looks_like_a_map(const image::MapLoad& load) { return 2 * load.unconverted.count() <= pairs_looked_at(load); }

std::string no_map_text(const FileName& name, const image::MapLoad& load) {
  return format_text("%s is no map: %zu of its first %zu pairs of characters are not hexadecimal, so it looks "
                     "like other text (a configuration file goes with --image)",
                     name.shown.c_str(), load.unconverted.count(), pairs_looked_at(load));
}

int decode_file(TextConsole& con, Output& output, const ModelName& model, const FileName& name) {
  Expected<config::TextStream> file = open_file(con, name);
  if (!file) return kExitFile;
  EepromBuffer map = EepromTemplate;
  const image::MapLoad load = image::load_map(*file, map);
  if (load.pairs == 0) {
    con.hint(name.shown + " holds no pair of hexadecimal digits: no map to decode");
    return kExitFile;
  }
  if (!looks_like_a_map(load)) {
    con.hint(no_map_text(name, load));
    return kExitFile;
  }
  report_load(con, name, load);
  output.out = decode_map(map, model.variant, name.shown, model.bus_named);
  return kExitOk;
}

int build_image(TextConsole& con, Output& output, ChipVariant variant, bool multi_function, const FileName& name) {
  Expected<config::TextStream> file = open_file(con, name);
  if (!file) return kExitFile;
  const Expected<EepromBuffer, MessageEnd> image =
      image::first_pass_image(variant, multi_function, *file, con, name.shown);
  if (!image) {
    const MessageEnd& end = image.error();
    if (!end.hint.empty()) con.hint(end.hint);
    con.out(texts::message_text(end.code, end.value));
    con.hint(name.shown + ": nvburn would end the run with this message and write nothing");
    return kExitFile;
  }
  con.end_line();
  output.out = image::map_text(*image);
  return kExitOk;
}

int run_options(TextConsole& con, Output& output, const Options& options) {
  // Tested before the model and the operands, so --help and --version work without either; when
  // both are given, help wins.
  if (options.help || options.version) {
    output.out = options.help ? kHelp : "nvdecode (nvburn) " NVBURN_VERSION "\n";
    return kExitOk;
  }
  if (!options.model) return usage_error(con, "--model is required: the bytes alone do not tell the model");
  const std::optional<ModelName> model = model_of_name(*options.model);
  if (!model)
    return usage_error(con, "unknown model '" + without_secrets(*options.model) + "'; the models: " + model_names());
  // The operand that is missing is named after the mode: CFGFILE with --image, MAPFILE without.
  if (options.files.empty()) return usage_error(con, options.image ? "missing CFGFILE" : "missing MAPFILE");
  if (options.files.size() > 1) return usage_error(con, "extra operand '" + without_secrets(options.files[1]) + "'");
  // The decoding path has no use for the bit, so --mf without --image is refused rather than
  // ignored. The operand checks come first, so a command line that also lacks its file hears about
  // the file.
  if (options.multi_function && !options.image) return usage_error(con, "--mf goes with --image");
  // The checks above leave exactly one operand, so index 0 exists.
  const FileName name = file_name(options.files[0]);
  if (options.image) return build_image(con, output, model->variant, options.multi_function, name);
  // Decoding takes the whole ModelName, because decode_map also needs to know whether the name
  // included the bus form; building an image needs only the variant.
  return decode_file(con, output, *model, name);
}

}  // namespace

int run(const std::vector<std::string>& args, Output& output) {
  TextConsole con(output.err);
  const Expected<Options> options = parse_options(args);
  if (!options) return usage_error(con, options.error().why);
  return run_options(con, output, *options);
}

int main_entry(int argc, char** argv) {
  // If a standard descriptor were closed, the next file opened would take its number, and output
  // meant for the terminal could end up in that file.
  if (!keep_standard_descriptors()) return kExitUsage;  // before anything is opened
  // Skips the program name; with an argc of 0 there is none to skip, and the range stays empty
  // instead of starting past its end.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  Output output;
  const int status = run(args, output);
  return write_command_output("nvdecode", output, status, kExitFile);
}

}  // namespace nvburn::decode
