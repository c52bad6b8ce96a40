// config_file.h: a function's configuration space through its sysfs `config` file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

namespace nvburn::linuxpc {

/// An open `config` file; every access reads or writes exactly the bytes asked
/// for, at their offset, so the kernel passes them on as single accesses.
class ConfigFile {
 public:
  ConfigFile() = default;
  ConfigFile(ConfigFile&& other) noexcept;
  ConfigFile& operator=(ConfigFile&& other) noexcept;
  ~ConfigFile();

  /// Opens `file`, for writing too when `writable`; an empty error_code on success.
  std::error_code open(const std::filesystem::path& file, bool writable);
  /// The little-endian value of `bytes` (1 to 4) bytes at `offset`, or nullopt.
  std::optional<std::uint32_t> read(unsigned offset, unsigned bytes) const;
  /// Writes one byte at `offset`; false when the kernel refused it.
  bool write_byte(unsigned offset, std::uint8_t value) const;

 private:
  int fd_ = -1;
};

}  // namespace nvburn::linuxpc
