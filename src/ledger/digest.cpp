// digest.cpp: SHA-256 through GNU Nettle, a well-kept library that links statically.
#include "ledger/digest.h"

#include <nettle/sha2.h>

#include <array>

#include "util/text_format.h"

namespace nvburn::ledger {

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, bytes.size(), bytes.data());
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
  sha256_digest(&context, digest.size(), digest.data());
  std::string text;
  for (std::uint8_t b : digest) text += format_text("%02x", b);
  return text;
}

}  // namespace nvburn::ledger
