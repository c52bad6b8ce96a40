// apply_fixture.h: applying a small configuration file to an image and keeping what came of it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/image.h"
#include "core/messages.h"
#include "util/text_format.h"
#include "config/assignments.h"
#include "config_fixture.h"
#include "support/expected_image.h"

namespace nvburn::config::testing {

using nvburn::testing::edited;

struct Applied {
  EepromBuffer image;
  PerFileFlags flags;
  std::string out;
  std::string err;  ///< the reasons on standard error
  std::optional<MessageEnd> end;  ///< the message the run would end with; its hint is in `err`
};

inline Applied apply_file(std::string_view file, ChipVariant variant, const EepromBuffer& start = EepromTemplate) {
  OpenConfig config(file);
  Applied a{start, {}, {}, {}, std::nullopt};
  const Expected<PerFileFlags, MessageEnd> applied = apply_configuration(*config.reader, a.image, variant);
  if (applied) {
    a.flags = *applied;
  } else {
    a.end = applied.error();
    if (!a.end->hint.empty()) config.console.hint(a.end->hint);
  }
  a.out = config.console.out();
  a.err = config.console.err();
  return a;
}

/// The template's own station address: a file that starts with this line
/// changes nothing in a fresh image.
inline constexpr const char* kTemplateNodeLine = "NODEID = 00 D5 2A 70 00 35\n";

/// The offsets at which two images differ, with both values, for messages.
inline std::string differences(const EepromBuffer& expected, const EepromBuffer& got) {
  std::string out;
  for (std::size_t i = 0; i < kImageBytes; ++i)
    if (expected.byte(i) != got.byte(i))
      out += format_text(" [%02zX] expected %02X got %02X;", i, expected.byte(i), got.byte(i));
  return out.empty() ? " none" : out;
}

}  // namespace nvburn::config::testing
