// places.h: how a decoded file names bytes and bits, and shows what they hold.
#pragma once

#include <string>
#include <vector>

#include "core/image.h"
#include "decode/fields.h"

namespace nvburn::decode {

/// The field by bytes: "byte 0x3E", "bytes 0x34-0x37", "byte 0x14 bits 0-2",
/// "byte 0x15 bit 7". A field of bits has one byte, its bits in one run.
std::string byte_place(const Field& field);

/// The field as a keyword's line names it: bits of the two words that are
/// addressed bit by bit count in the word ("word 0x14 bit 8 (byte 0x15 bit 0)"),
/// and a whole byte of them says which bits of the word it is.
std::string line_place(const Field& field);

/// What `image` holds in the field: its bytes as hexadecimal pairs, or its
/// bits as binary digits, the highest first.
std::string field_value(const EepromBuffer& image, const Field& field);

/// The bits that `covered` leaves out, as fields: runs of whole bytes, and
/// each run of bits in a byte that is only partly covered.
std::vector<Field> uncovered_fields(const BitMap& covered);

}  // namespace nvburn::decode
