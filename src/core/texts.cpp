// texts.cpp: the fixed texts that carry a value.
#include "core/texts.h"

#include "util/text_format.h"
#include "core/station_address.h"
#include "core/variant_table.h"

namespace nvburn::texts {

namespace {

// Names the variant's default file even when /f has replaced it.
std::string variant_file_failure(int value) {
  const ChipVariant variant = variant_of_value(value).value_or(ChipVariant::Model5170A);
  const std::string_view name = variant_entry(variant).config_file;
  return format_text(" Fail: Can not open file '%.*s' !", static_cast<int>(name.size()), name.data());
}

}  // namespace

std::string iobase_line(std::uint16_t io_base) { return format_text("IOBASE = %02X  \n", io_base); }

std::string unrecognized_line(int line) {
  return format_text("\a\nUnrecognized command format at line %d !!!", line) + "\n  The line has been ignored!";
}

std::string success_report(const EepromBuffer& readback, std::string_view map_title) {
  return "Programming EEPROM is successful!!!\nNodeID =  " + StationAddress::of_image(readback).node_id_text() + "\n" +
         std::string(map_title);
}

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
    case MessageCode::Usage: return std::string(kUsage);
    case MessageCode::EndIdBoundary:
      return " Fail: Current NodeID wrap the EndID's boundary. \n       Please check the EndID.  \n";
    case MessageCode::ChangeByteArguments:
      return " Fail: Please input the offset of EEPROM and the value. \n       EX: nvburn /c xx xx  \n";
    case MessageCode::CannotOpenMap: return " Fail: Can not open file '5170X.map' !";
    case MessageCode::FileNameMissing: return " Fail: Please input file name. Ex: /f xxx.cfg !";
  }
  return {};
}

}  // namespace nvburn::texts
