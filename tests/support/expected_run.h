// expected_run.h: the console texts a run should print, typed in from the messages themselves.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "util/text_format.h"
#include "support/expected_image.h"

namespace nvburn::testing {

/// The words at which two EEPROMs differ, for a failure message.
inline std::string word_differences(const std::vector<std::uint16_t>& expected, const std::vector<std::uint16_t>& got) {
  if (expected.size() != got.size()) return format_text(" %zu words expected, %zu found", expected.size(), got.size());
  std::string out;
  for (std::size_t n = 0; n < expected.size(); ++n)
    if (expected[n] != got[n]) out += format_text(" [%zu] expected %04X got %04X;", n, expected[n], got[n]);
  return out;
}

inline const std::string kBanner = "NVB (v.600) ";
inline const std::string kMechanismOne = " \n This is Mechanism One PCI system. \n\n";
inline const std::string kStart = kBanner + kMechanismOne;
inline const std::string kBusQuestion =
    "Command line : NVBURN /pci    for PCI Lan \n"
    "                NVBURN /cb     for Card Bus Lan \n"
    " Please Enter (1-2)  <1> PCI <2> Card Bus: ";
inline const std::string kNextNic = "\n Program the next NIC .........\n";
inline const std::string kEepromError = "\a\a\a EEPROM Error !";
inline const std::string kNoCard = "\a\a\a No card found !";
inline const std::string kUsage =
    "Fatal Error:\n"
    "Please use option: NVBURN /pci   for PCI Lan\n"
    "                   NVBURN /cb    for Card Bus Lan\n"
    "                   NVBURN /mf    Enable Multi-Function \n"
    "                   NVBURN /w     Write 5170X.map to EEPROM\n"
    "                   NVBURN /r     Read EEPROM to 5170X.map\n"
    "                   NVBURN /f     Assign any .cfg file\n"
    "                   NVBURN /#n    Select Multi-NIC\n"
    "                   NVBURN /c [offset] [value]  Change value in the EEPROM";

/// The line on standard error before the bus question for the `model` (made
/// in both forms) at `io_base`; `pci_file` in place of its PCI file, as /f
/// gives one for the 5170C.
inline std::string bus_question_hint(const std::string& model, unsigned io_base, std::string pci_file = {}) {
  const struct {
    const char* model;
    const char* pci;
    const char* cardbus;
  } forms[] = {{"5170B", "5170B.cfg", "5170CB.cfg"},
               {"5170C", "5170C.cfg", "5170CCB.cfg"},
               {"5170C+", "5170CP.cfg", "5170CPCB.cfg"}};
  std::string cardbus;
  for (const auto& form : forms) {
    if (model != form.model) continue;
    if (pci_file.empty()) pci_file = form.pci;
    cardbus = form.cardbus;
  }
  return format_text("nvburn: the %s at I/O base %04X is made as a PCI adapter and as a CardBus card, and its "
                     "registers do not say which it is: 1 programs it as PCI from %s, 2 as CardBus from %s; /pci or "
                     "/cb on the command line answers for the whole run\n",
                     model.c_str(), io_base, pci_file.c_str(), cardbus.c_str());
}

/// "IOBASE = E000  \n" for an I/O base.
inline std::string iobase_line(unsigned io_base) { return format_text("IOBASE = %02X  \n", io_base); }

/// The success lines for a station address, before the map title.
inline std::string success_lines(const std::array<std::uint8_t, 6>& node) {
  std::string text = "Programming EEPROM is successful!!!\nNodeID = ";
  for (std::uint8_t byte : node) text += format_text(" %02X", byte);
  return text + "\n";
}

/// The report of a verified adapter: its station address, then the model's title.
inline std::string success_text(const std::array<std::uint8_t, 6>& address, const std::string& title) {
  return success_lines(address) + title;
}

}  // namespace nvburn::testing
