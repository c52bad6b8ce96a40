// texts.h: every fixed text the tool prints on standard output, byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/image.h"
#include "core/messages.h"

namespace nvburn::texts {

/// Printed first in every run; no line end.
inline constexpr std::string_view kBanner = "NVB (v.600) ";
/// What the PCI BIOS check says of the configuration mechanism it found.
inline constexpr std::string_view kMechanismOne = " \n This is Mechanism One PCI system. \n\n";
inline constexpr std::string_view kMechanismTwo = " \n\nThis is Mechanism Two PCI system. \n\n";
/// The question for the bus form of a model made in two forms; the key is read behind it.
inline constexpr std::string_view kBusQuestion =
    "Command line : NVBURN /pci    for PCI Lan \n"
    "                NVBURN /cb     for Card Bus Lan \n"
    " Please Enter (1-2)  <1> PCI <2> Card Bus: ";
/// Between two passes, when adapters remain.
inline constexpr std::string_view kNextNic = "\n Program the next NIC .........\n";
/// After a dump into the map file.
inline constexpr std::string_view kMapSaved = "\n Save EEPROM content to 5170X.map \n";
/// The line end that each `Version` line of a configuration file prints.
inline constexpr std::string_view kVersionLineEnd = "\n";
/// The usage: the whole text of `MessageCode::Usage`.
inline constexpr std::string_view kUsage =
    "Fatal Error:\n"
    "Please use option: NVBURN /pci   for PCI Lan\n"
    "                   NVBURN /cb    for Card Bus Lan\n"
    "                   NVBURN /mf    Enable Multi-Function \n"
    "                   NVBURN /w     Write 5170X.map to EEPROM\n"
    "                   NVBURN /r     Read EEPROM to 5170X.map\n"
    "                   NVBURN /f     Assign any .cfg file\n"
    "                   NVBURN /#n    Select Multi-NIC\n"
    "                   NVBURN /c [offset] [value]  Change value in the EEPROM";

/// "IOBASE = E800  \n": the adapter a pass works on.
std::string iobase_line(std::uint16_t io_base);

/// The configuration reader's warning for a line it skips; no line end, so
/// what follows continues behind "ignored!".
std::string unrecognized_line(int line);

/// The report of a verified adapter: the station address as read back, then
/// the model's map title (which may be empty).
std::string success_report(const EepromBuffer& readback, std::string_view map_title);

/// The exact text of a message; `value` is the line counter for
/// `MessageCode::DuplicatedCommand` and the `ChipVariant` value for
/// `MessageCode::CannotOpenVariantConfig`.
std::string message_text(MessageCode code, int value);

}  // namespace nvburn::texts
