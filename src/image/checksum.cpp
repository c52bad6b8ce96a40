// checksum.cpp: change test, checksum and verification.
#include "image/checksum.h"


namespace nvburn::image {

namespace {
// Works on the first kCheckedWords words of an image: tests them against the template, seals them
// with a checksum and finds where a read-back departs.
constexpr std::size_t kOutsideChecksum = 0x3F;  // PXE and ROMconfig live here
}

bool differs_from_template(const EepromBuffer& image) {
  bool changed = false;
  for (std::size_t n = 0; n < kCheckedWords; ++n) changed |= image.word(n) != EepromTemplate.word(n);
  return changed;
}

std::uint16_t checksum_sum(const EepromBuffer& image) {
  // The sum runs over a copy, so the caller's byte 0x3F keeps its value.
  EepromBuffer counted = image;
  counted.set_byte(kOutsideChecksum, 0);
  unsigned sum = 0;
  for (std::size_t n = 0; n < kCheckedWords; ++n) sum += counted.word(n);
  return static_cast<std::uint16_t>(sum);
}

void compute_checksum(EepromBuffer& image) {
  // The old checksum must be cleared first, or it would count towards its own replacement. A sum
  // of 0x1234 then stores 0xEDCC; a sum of 0 stores 0, since the cast drops bit 16.
  image.set_word(kChecksumOffset / 2, 0);
  image.set_word(kChecksumOffset / 2, static_cast<std::uint16_t>(0x10000u - checksum_sum(image)));
}

std::optional<unsigned> first_mismatch(const EepromBuffer& image, const EepromBuffer& readback) {
  for (unsigned n = 0; n < kCheckedWords; ++n)
    if (image.word(n) != readback.word(n)) return n;
  return std::nullopt;
}

}  // namespace nvburn::image
