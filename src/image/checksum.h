// checksum.h: the change test, the checksum word and the verification of words 0 to 31.
#pragma once

#include <cstdint>
#include <optional>

#include "core/image.h"

namespace nvburn::image {

/// Whether any of words 0 to 31 of `image` differs from `EepromTemplate`.
bool differs_from_template(const EepromBuffer& image);

/// Makes the sum of words 0 to 31, with byte 0x3F counted as zero, come to 0
/// by storing the checksum word at 0x32 (low byte first).
void compute_checksum(EepromBuffer& image);

/// The sum that the checksum cancels: words 0 to 31 with byte 0x3F as zero.
std::uint16_t checksum_sum(const EepromBuffer& image);

/// The first of words 0 to 31 in which the read-back differs from the image
/// written, or nullopt when they agree.
std::optional<unsigned> first_mismatch(const EepromBuffer& image, const EepromBuffer& readback);

}  // namespace nvburn::image
