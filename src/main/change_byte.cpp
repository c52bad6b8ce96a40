// change_byte.cpp: the single-byte patch of /c.
#include "main/change_byte.h"

#include <cerrno>
#include <cstdlib>

#include "base/messages.h"
#include "base/text_format.h"
#include "hw/eeprom.h"

namespace nvburn {

long convert_hex_argument(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(begin, &end, 16);
  if (end == begin || *end != '\0' || errno == ERANGE) return -1;
  return value;
}

StationAddress change_byte(const Options& options, const hw::Adapter& adapter, EepromBuffer& EepromImage,
                           Console& con) {
  if (options.args.size() < 3) report_and_exit(MessageCode::ChangeByteArguments);
  const long offset = convert_hex_argument(options.args[1]);
  const long value = convert_hex_argument(options.args[2]);
  // An offset outside the image or a conversion's -1 would write a byte
  // nobody asked for; refuse before the EEPROM is touched.
  if (offset < 0 || offset >= static_cast<long>(kImageBytes) || value == -1) {
    con.hint("/c needs an offset from 00 to FF and a value, both in hexadecimal, e.g. /c 1F 20");
    report_and_exit(MessageCode::ChangeByteArguments);
  }
  // Written back, the words the read never reached would put the last
  // file's or adapter's bytes into this part.
  const hw::EepromReport read = hw::eeprom_read_all(adapter, EepromImage);
  if (!read.complete) {
    con.hint(format_text("EEPROM at I/O base %04X did not answer the read of word %u; nothing was written",
                         adapter.io_base(), read.word));
    report_and_exit(MessageCode::EepromError);
  }
  StationAddress held{};
  for (std::size_t i = 0; i < kNodeIdBytes; ++i) held[i] = EepromImage.byte(kNodeIdOffset + i);
  EepromImage.set_byte(static_cast<std::size_t>(offset), static_cast<std::uint8_t>(value & 0xFF));
  return held;
}

}  // namespace nvburn
