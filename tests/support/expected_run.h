// expected_run.h: what a programming run should leave, worked out from the EEPROM layout and the texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "main/text_format.h"

namespace nvburn::testing {

/// 256 bytes in EEPROM order: word n is byte 2n (low) and byte 2n + 1 (high).
using Bytes = std::array<std::uint8_t, 256>;

/// The built-in defaults of the layout: 26 bytes of identity, option words and
/// station address, and zeros from byte 0x1A on.
inline Bytes template_bytes() {
  Bytes b{};
  const std::uint8_t head[] = {0x50, 0x51, 0x7A, 0x1D, 0x70, 0x51, 0x7A, 0x1D, 0x70, 0x51, 0x20, 0x40, 0x10,
                               0xED, 0x00, 0xD5, 0x2A, 0x70, 0x00, 0x35, 0x10, 0x0E, 0xC2, 0xF7, 0x01, 0x80};
  for (std::size_t i = 0; i < sizeof head; ++i) b[i] = head[i];
  return b;
}

inline std::uint16_t word_at(const Bytes& b, std::size_t n) {
  return static_cast<std::uint16_t>(b[2 * n] | b[2 * n + 1] << 8);
}

/// Stores the word at 0x32 that makes words 0 to 31, byte 0x3F counted as
/// zero, add up to 0 modulo 0x10000.
inline void put_checksum(Bytes& b) {
  b[0x32] = b[0x33] = 0;
  unsigned sum = 0;
  for (std::size_t n = 0; n < 32; ++n) sum += word_at(b, n);
  sum -= static_cast<unsigned>(b[0x3F]) << 8;  // byte 0x3F is the high byte of word 31
  const unsigned check = (0x10000u - (sum & 0xFFFFu)) & 0xFFFFu;
  b[0x32] = static_cast<std::uint8_t>(check & 0xFF);
  b[0x33] = static_cast<std::uint8_t>(check >> 8);
}

/// The first `words` words of `b`.
inline std::vector<std::uint16_t> words_of(const Bytes& b, unsigned words) {
  std::vector<std::uint16_t> out;
  for (unsigned n = 0; n < words; ++n) out.push_back(word_at(b, n));
  return out;
}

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

/// "IOBASE = E000  \n" for an I/O base.
inline std::string iobase_line(unsigned io_base) { return format_text("IOBASE = %02X  \n", io_base); }

/// The success lines for a station address, before the map title.
inline std::string success_lines(const std::array<std::uint8_t, 6>& node) {
  std::string text = "Programming EEPROM is successful!!!\nNodeID = ";
  for (std::uint8_t byte : node) text += format_text(" %02X", byte);
  return text + "\n";
}

}  // namespace nvburn::testing
