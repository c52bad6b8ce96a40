// build.cpp: the image from a configuration file or a map: the file, the /mf bit, the change test, the bound, the checksum.
#include "image/build.h"

#include "image/checksum.h"

namespace nvburn::image {

namespace {

constexpr unsigned kMultiFunctionBit = 5;

MessageEnd beyond_end(const EepromBuffer& image, const config::PerFileFlags& flags, const std::string& file) {
  const std::string why =
      flags.EndIdRead ? file + ": the next adapter would get " + StationAddress::of_image(image).node_id_text() +
                            ", beyond its ENDID " + flags.EndID.node_id_text() +
                            " (of which the last three bytes count); nothing was written to it"
                      : file + ": its ENDID line gives no address (see the warning above), so no adapter is within "
                               "it; nothing was written to it";
  return {.code = MessageCode::EndIdBoundary, .hint = why};
}

// The /mf bit counts in the change test; the checksum does not, and comes last.
Built finished(Built built, const BuildSpec& spec) {
  if (spec.multi_function) built.image.set_bit(kOptionByte1F, kMultiFunctionBit, true);
  built.changed = differs_from_template(built.image);
  checksum_image(built.image, spec.variant);
  return built;
}

}  // namespace

void checksum_image(EepromBuffer& image, ChipVariant variant) {
  if (variant_entry(variant).has_checksum) compute_checksum(image);
}

// The bound is the file's ENDID against the address the file gave; the
// ledger's pool bounds the series in its place.
Expected<Built, MessageEnd> build_from_config(config::ConfigReader& reader, const EepromBuffer& start,
                                              const BuildSpec& spec) {
  Built built{.image = start};
  Expected<config::PerFileFlags, MessageEnd> flags = config::apply_configuration(reader, built.image, spec.variant);
  if (!flags) return flags.error();
  built.flags = *flags;
  if (built.flags.EndIdGiven() && !built.flags.EndIdInBound && spec.bound == SeriesBound::EndId)
    return beyond_end(built.image, built.flags, reader.shown_name());
  return finished(built, spec);
}

Expected<Built, MessageEnd> build_from_map(config::TextStream& file, const std::string& name, const EepromBuffer& start,
                                           const BuildSpec& spec) {
  Built built{.image = start};
  built.load = load_map(file, built.image);
  if (const Expected<Done, MessageEnd> read = config::read_completed(file, name); !read) return read.error();
  return finished(built, spec);
}

// The template's address, or the last adapter's, must never be burnt for a
// NODEID line the reader refused or the rewrite could not advance. A read
// the system refused is told before what the lines lacked.
Expected<NodeIdLines, MessageEnd> address_lines(config::TextStream& file, const std::string& name,
                                                const config::PerFileFlags& flags, Console& con) {
  std::string why = "no NODEID line gave the station address (see the warning above)";
  if (flags.NodeIdAccepted) {
    if (const Expected<Done, MessageEnd> rewound = config::rewind_to_start(file, name); !rewound)
      return rewound.error();
    Expected<NodeIdLines> lines = find_node_id_lines(file, con);
    if (const Expected<Done, MessageEnd> read = config::read_completed(file, ""); !read) return read.error();
    if (lines) return std::move(*lines);
    why = lines.error().why;
  }
  return MessageEnd{.code = MessageCode::NodeIdMissing,
                    .hint = name + ": " + why + "; nothing was written, so that no station address is given out twice"};
}

Expected<EepromBuffer, MessageEnd> first_pass_image(ChipVariant variant, bool multi_function, config::TextStream& file,
                                                    Console& con, const std::string& name) {
  config::ConfigReader reader(file, con, name);
  const Expected<Built, MessageEnd> built =
      build_from_config(reader, EepromTemplate, {.variant = variant, .multi_function = multi_function});
  if (!built) return built.error();
  if (!built->changed) return MessageEnd{.code = MessageCode::NoSetting};
  const Expected<NodeIdLines, MessageEnd> lines = address_lines(file, reader.shown_name(), built->flags, con);
  if (!lines) return lines.error();
  return built->image;
}

}  // namespace nvburn::image
