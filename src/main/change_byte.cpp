// change_byte.cpp: the single-byte patch of /c.
#include "main/change_byte.h"

#include <cerrno>
#include <cstdlib>

#include "util/text_format.h"
#include "hw/eeprom.h"
#include "main/identify.h"
#include "main/run_end.h"

namespace nvburn {

namespace {

constexpr long kLastByte = 0xFF;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

[[noreturn]] void refuse(Console& con, const std::string& why) {
  con.hint(why + "; nothing was done (e.g. /c 1F 20 /#1 sets byte 1F of the first adapter to 20)");
  report_and_exit(MessageCode::Usage);
}

void check_byte_argument(const char* role, const std::string& text, Console& con) {
  // Text that is no number comes back as -1, so the range test catches it together with values
  // that are too large, such as 100.
  const long number = convert_hex_argument(text);
  if (number < 0 || number > kLastByte)
    refuse(con, "/c: the " + std::string(role) + " '" + text + "' is no hexadecimal number from 00 to FF");
}

}  // namespace

long convert_hex_argument(const std::string& text) {
  // The prefix counts only when something follows it: "0x1F" and "1F" both give 31, while a bare
  // "0x" fails at its x.
  const std::size_t digits = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
  if (text.size() == digits) return -1;
  // strtol by itself would accept leading blanks and a sign and stop quietly at the first odd
  // character, so every digit is checked beforehand.
  for (std::size_t i = digits; i < text.size(); ++i)
    if (!is_hex_digit(text[i])) return -1;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would spoil a
  // good number.
  errno = 0;
  const long value = std::strtol(text.c_str() + digits, nullptr, 16);
  return errno == ERANGE ? -1 : value;
}

void check_change_arguments(const std::vector<std::string>& args, Console& con) {
  // The count must be checked before args[1] and args[2] are read. Arguments after those are not
  // looked at here.
  if (args.size() < 3) report_and_exit(MessageCode::ChangeByteArguments);
  check_byte_argument("offset", args[1], con);
  check_byte_argument("value", args[2], con);
}

StationAddress change_byte(const Options& options, const hw::Adapter& adapter, EepromBuffer& EepromImage,
                           Console& con) {
  // After this check both conversions give 00 to FF, so the casts below lose nothing.
  check_change_arguments(options.args, con);
  const long offset = convert_hex_argument(options.args[1]);
  const long value = convert_hex_argument(options.args[2]);
  // A byte beyond the part would be changed in the image alone, and the run
  // would report a write that changed nothing.
  const unsigned part_bytes = 2 * hw::eeprom_words(hw::eeprom_size(adapter));
  // A part of 64 words has 128 bytes, 00 to 7F, so offset 80 is refused there but accepted for 128
  // words.
  if (offset >= static_cast<long>(part_bytes))
    refuse(con, format_text("/c: the offset %02lX lies beyond the part of the adapter at I/O base %04X, which holds "
                            "bytes 00 to %02X",
                            offset, adapter.io_base(), part_bytes - 1));
  // Written back, the words the read never reached would put the last
  // file's or adapter's bytes into this part.
  require_still_free(adapter, con);
  const hw::EepromReport read = hw::eeprom_read_all(adapter, EepromImage);
  if (!read.complete) {
    con.hint(format_text("EEPROM at I/O base %04X did not answer the read of word %u; nothing was written",
                         adapter.io_base(), read.word));
    report_and_exit(MessageCode::EepromError);
  }
  // Taken before the patch, because a change to one of the bytes 0E to 13 would alter the address;
  // the caller gets the one the part held.
  const StationAddress held = StationAddress::of_image(EepromImage);
  EepromImage.set_byte(static_cast<std::size_t>(offset), static_cast<std::uint8_t>(value));
  return held;
}

}  // namespace nvburn
