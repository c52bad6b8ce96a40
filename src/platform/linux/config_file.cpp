// config_file.cpp: positioned reads and writes of a `config` file.
#include "platform/linux/config_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace nvburn::linuxpc {

ConfigFile::ConfigFile(ConfigFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ConfigFile& ConfigFile::operator=(ConfigFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ConfigFile::~ConfigFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code ConfigFile::open(const std::filesystem::path& file, bool writable) {
  const int fd = ::open(file.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  *this = ConfigFile();
  fd_ = fd;
  return {};
}

std::optional<std::uint32_t> ConfigFile::read(unsigned offset, unsigned bytes) const {
  unsigned char data[4] = {};
  if (bytes == 0 || bytes > sizeof data) return std::nullopt;
  if (::pread(fd_, data, bytes, static_cast<off_t>(offset)) != static_cast<ssize_t>(bytes)) return std::nullopt;
  std::uint32_t value = 0;
  for (unsigned i = bytes; i-- > 0;) value = value << 8 | data[i];
  return value;
}

bool ConfigFile::write_byte(unsigned offset, std::uint8_t value) const {
  return ::pwrite(fd_, &value, 1, static_cast<off_t>(offset)) == 1;
}

}  // namespace nvburn::linuxpc
