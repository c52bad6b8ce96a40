// bus_question.cpp: the lines that explain the bus question and a run that ends at it.
#include "main/bus_question.h"

#include <cstdio>

#include "util/text_format.h"

namespace nvburn {

namespace {

std::string adapter_text(ChipVariant pci, std::uint16_t io_base) {
  return format_text("the %s at I/O base %04X", std::string(variant_entry(pci).model).c_str(), io_base);
}

// Characters 21 to 7E are shown in quotes, the rest as two hexadecimal digits, so a tab reads "the
// character 09" and cannot disturb the terminal. EOF is negative and must be handled before the
// call.
std::string key_text(int key) {
  if (key == '\n') return "an empty line";
  if (key == ' ') return "a blank";
  if (key >= 0x21 && key < 0x7F) return format_text("'%c'", key);
  return format_text("the character %02X", static_cast<unsigned>(key));
}

}  // namespace

std::string bus_question_hint(ChipVariant pci, std::uint16_t io_base, const ConfigFileNames& names) {
  // `names` is indexed by variant, so the two forms of one model have a file name each.
  return adapter_text(pci, io_base) + " is made as a PCI adapter and as a CardBus card, and its registers do not " +
         "say which it is: 1 programs it as PCI from " + names[variant_index(pci)] + ", 2 as CardBus from " +
         names[variant_index(cardbus_form(pci))] + "; /pci or /cb on the command line answers for the whole run";
}

std::string bus_answer_refusal(int BusAnswer, bool asked, ChipVariant pci, std::uint16_t io_base) {
  const std::string nothing = "; nothing was written to " + adapter_text(pci, io_base);
  // This comes first because `BusAnswer` means nothing when no question was put.
  if (!asked)
    return "the bus form of " + adapter_text(pci, io_base) + " is not known: the question is asked only before the " +
           "first adapter of a run is programmed, and neither /pci nor /cb was given; nothing was written to it";
  // EOF is told apart from a typed key here; a NUL byte goes on and reads "the character 00 is
  // neither 1 nor 2".
  if (BusAnswer == EOF) return "standard input ended without an answer to the bus question" + nothing;
  return key_text(BusAnswer) + " is neither 1 nor 2" + nothing;
}

}  // namespace nvburn
