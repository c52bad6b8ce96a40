// messages.cpp: the texts of the fixed messages.
#include "base/messages.h"

#include "base/text_format.h"
#include "base/variant_table.h"

namespace nvburn {

namespace {

// Turns a message code and its one integer into the text to show and the exit status, or throws
// the pair as a RunEnd to stop a run. The integer's meaning depends on the code: a line number for
// DuplicatedCommand, a VariantTable index for CannotOpenVariantConfig, a mark of requested help
// for Usage. Nothing here prints.
constexpr const char* kUsageText =
    "Fatal Error:\n"
    "Please use option: NVBURN /pci   for PCI Lan\n"
    "                   NVBURN /cb    for Card Bus Lan\n"
    "                   NVBURN /mf    Enable Multi-Function \n"
    "                   NVBURN /w     Write 5170X.map to EEPROM\n"
    "                   NVBURN /r     Read EEPROM to 5170X.map\n"
    "                   NVBURN /f     Assign any .cfg file\n"
    "                   NVBURN /#n    Select Multi-NIC\n"
    "                   NVBURN /c [offset] [value]  Change value in the EEPROM";

// An index below 1 or past the table's end becomes 1, which keeps the lookup in bounds; 0
// therefore names entry 1's file.
std::string variant_file_failure(int variant) {
  // Names the variant's default file even when /f has replaced it.
  if (variant < 1 || variant >= static_cast<int>(VariantTable.size())) variant = 1;
  const std::string_view name = VariantTable[static_cast<std::size_t>(variant)].config_file;
  // A string_view need not end in NUL, so its length goes in as the precision.
  return format_text(" Fail: Can not open file '%.*s' !", static_cast<int>(name.size()), name.data());
}

}  // namespace

std::string message_text(MessageCode code, int value) {
  switch (code) {
    case MessageCode::AutoLoadComplete: return "\a AutoLoad complete !";
    case MessageCode::NoCardFound: return "\a\a\a No card found !";
    case MessageCode::CannotOpenDefaultConfig: return "\a\a\a Can not open file '5170.cfg' !";
    case MessageCode::DuplicatedCommand: return format_text("\a\a\a Duplicated Command at line %d !", value);
    case MessageCode::NodeIdMissing: return "\a\a\a'NodeID' command must be specified  !";
    case MessageCode::EepromError: return "\a\a\a EEPROM Error !";
    case MessageCode::FileOperationError: return "\a\a\a File operation error !";
    case MessageCode::NoSetting:
      return "\a\a\a No setting is specified by user!\n A default configuration has been set!";
    case MessageCode::NoPciSystem: return " PCI system is not found !!! \n";
    case MessageCode::CannotOpenVariantConfig: return variant_file_failure(value);
    case MessageCode::Usage: return kUsageText;
    case MessageCode::EndIdBoundary:
      return " Fail: Current NodeID wrap the EndID's boundary. \n       Please check the EndID.  \n";
    case MessageCode::ChangeByteArguments:
      return " Fail: Please input the offset of EEPROM and the value. \n       EX: nvburn /c xx xx  \n";
    case MessageCode::CannotOpenMap: return " Fail: Can not open file '5170X.map' !";
    case MessageCode::FileNameMissing: return " Fail: Please input file name. Ex: /f xxx.cfg !";
  }
  // Reached only by a value that matches no case; the text is then empty.
  return {};
}

// Usage gives 0 only with kUsageAsked and 2 with any other value. NoSetting also gives 2, although
// its text reports a default set.
int exit_status(MessageCode code, int value) {
  if (code == MessageCode::AutoLoadComplete) return 0;
  if (code == MessageCode::Usage && value == kUsageAsked) return 0;
  return 2;
}

// Throwing instead of exiting lets destructors run on the way to a handler; control never returns
// to the caller.
void report_and_exit(MessageCode code, int value) { throw RunEnd{code, value}; }

}  // namespace nvburn
