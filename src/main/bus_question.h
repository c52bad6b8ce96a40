// bus_question.h: what the operator is told around the bus question, on standard error.
#pragma once

#include <cstdint>
#include <string>

#include "core/variant_table.h"
#include "main/options.h"

namespace nvburn {

/// Before the question: which model at which I/O base it is asked for, what
/// 1 and 2 make of it (the bus form and the file), and that /pci or /cb
/// skips it. `pci` is the model's PCI form.
std::string bus_question_hint(ChipVariant pci, std::uint16_t io_base, const ConfigFileNames& names);

/// Why the run stops instead: `BusAnswer` is the key typed (EOF at the end
/// of input, 0 for a NUL byte) when the question was `asked`; it is not
/// asked again once an adapter has been programmed.
std::string bus_answer_refusal(int BusAnswer, bool asked, ChipVariant pci, std::uint16_t io_base);

}  // namespace nvburn
