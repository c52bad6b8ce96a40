// sysfs_pci.cpp: reading the kernel's PCI tree.
#include "platform/linux/sysfs_pci.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <tuple>

namespace nvburn::linuxpc {

namespace {

// The kernel's IORESOURCE_* flags of a range.
constexpr std::uint64_t kResourceIo = 0x100, kResourceDisabled = 0x10000000, kResourceUnset = 0x20000000;

// Takes one field of exactly `digits` lower-case hexadecimal digits and the
// separator after it.
template <typename T>
bool take_hex(std::string_view& text, std::size_t digits, char separator, T& value) {
  // A missing separator makes find return npos, which the min turns into the text's size, so the
  // last field of a name may simply run to its end.
  const std::size_t length = std::min(text.find(separator), text.size());
  if (length != digits) return false;
  for (char c : text.substr(0, length))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  // The loop above is needed because from_chars would also take upper-case digits, giving one
  // function two names.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + length, value, 16);
  if (ec != std::errc{} || end != text.data() + length) return false;
  // A field that ran to the end has no separator to drop; the min keeps the removal inside the
  // text.
  text.remove_prefix(std::min(length + 1, text.size()));
  return true;
}

// Takes one "0x" number and leaves `text` just after its last digit, so repeated calls walk along
// a line. The prefix is removed by hand because from_chars does not accept one.
std::optional<std::uint64_t> take_number(std::string_view& text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.substr(0, 2) != "0x") return std::nullopt;
  text.remove_prefix(2);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // "0x" with no digit after it and a number wider than 64 bits both end here.
  if (ec != std::errc{}) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

// An empty file counts as unreadable: getline fails when there is nothing to extract.
std::optional<std::string> first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

// A class code has 24 bits, so a larger number is treated like an unreadable file rather than cut
// down to fit.
std::optional<std::uint32_t> read_class(const std::filesystem::path& dir) {
  std::optional<std::string> line = first_line(dir / "class");
  if (!line) return std::nullopt;
  std::string_view text = *line;
  std::optional<std::uint64_t> value = take_number(text);
  if (!value || *value > 0xFFFFFF) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// Leaves `siblings` empty for list_functions to fill. A missing or malformed `resource` leaves
// `bar0` at nullopt, and the function is still listed.
SysfsFunction describe(const std::filesystem::path& dir, PciLocation location, std::uint32_t class_code) {
  SysfsFunction fn{dir.filename().string(), location, dir, class_code, std::nullopt, bound_driver(dir)};
  if (std::optional<std::string> line = first_line(dir / "resource")) fn.bar0 = parse_resource_line(*line);
  return fn;
}

bool same_device(const PciLocation& a, const PciLocation& b) {
  return a.domain == b.domain && a.bus == b.bus && a.device == b.device;
}

// Tuples compare from the left, so the domain decides first and the function number last.
auto sort_key(const SysfsFunction& fn) {
  const PciLocation& at = fn.location;
  return std::tuple(at.domain, at.bus, at.device, at.function);
}

struct Listed {
  std::filesystem::path dir;
  PciLocation location;
};

// Every function the tree holds under the kernel's own names.
std::vector<Listed> every_function(const Paths& paths) {
  std::vector<Listed> listed;
  // With an error code, a tree that cannot be opened gives an empty list instead of an exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(paths.devices(), ec))
    if (const std::optional<PciLocation> location = parse_address(entry.path().filename().string()))
      listed.push_back({entry.path(), *location});
  return listed;
}

std::vector<SiblingFunction> siblings_of(const PciLocation& at, const std::vector<Listed>& listed) {
  std::vector<SiblingFunction> siblings;
  for (const Listed& other : listed)
    if (same_device(other.location, at) && other.location.function != at.function)
      siblings.push_back({other.dir.filename().string(), other.dir, bound_driver(other.dir)});
  // These addresses differ only in their last digit, so comparing them as text sorts by function
  // number.
  std::sort(siblings.begin(), siblings.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
  return siblings;
}

}  // namespace

std::optional<std::string> bound_driver(const std::filesystem::path& dir) {
  const std::filesystem::path link = dir / "driver";
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as a
  // binding.
  if (!std::filesystem::exists(std::filesystem::symlink_status(link, ec))) return std::nullopt;
  const std::filesystem::path target = std::filesystem::read_symlink(link, ec);
  // A link that exists but cannot be read still reports a driver, so the function is not mistaken
  // for a free one.
  return ec ? std::string("(unknown)") : target.filename().string();
}

// Rereads drivers only: the BAR, the class and the set of siblings stay as they were when the
// function was listed.
SysfsFunction with_current_bindings(SysfsFunction fn) {
  fn.driver = bound_driver(fn.dir);
  for (SiblingFunction& sibling : fn.siblings) sibling.driver = bound_driver(sibling.dir);
  return fn;
}

bool BarResource::is_io() const { return (flags & kResourceIo) != 0; }

bool BarResource::is_placed() const {
  // Address 0 is never handed out (port 0 is the DMA controller of every PC):
  // a range that starts there is one the kernel has not placed.
  return (flags & (kResourceDisabled | kResourceUnset)) == 0 && start != 0 && length() != 0;
}

std::optional<PciLocation> parse_address(std::string_view name) {
  PciLocation at;
  // Read into wider variables so that the limits can be checked before narrowing: "0000:00:20.0"
  // has the right digits, but device 20 is past 1F.
  unsigned device = 0, function = 0;
  // Each call consumes its field from `name`, so the order of these tests is the order of the
  // address.
  if (!take_hex(name, 4, ':', at.domain) || !take_hex(name, 2, ':', at.bus) || !take_hex(name, 2, '.', device) ||
      !take_hex(name, 1, '\0', function) || !name.empty() || device > 0x1F || function > 7)
    return std::nullopt;
  at.device = static_cast<std::uint8_t>(device);
  at.function = static_cast<std::uint8_t>(function);
  return at;
}

// For "0xe000 0xe0ff 0x101" the range spans 0x100 ports and its flags mark it as I/O. Text after
// the third number is ignored.
std::optional<BarResource> parse_resource_line(std::string_view line) {
  BarResource bar;
  for (std::uint64_t* field : {&bar.start, &bar.end, &bar.flags}) {
    std::optional<std::uint64_t> value = take_number(line);
    if (!value) return std::nullopt;
    *field = *value;
  }
  return bar;
}

bool pci_tree_present(const Paths& paths) {
  std::error_code ec;
  return std::filesystem::is_directory(paths.devices(), ec);
}

std::vector<SysfsFunction> list_functions(const Paths& paths, std::uint32_t class_code) {
  // Read once and used twice: to pick the functions of the class, and to find siblings of whatever
  // class.
  const std::vector<Listed> listed = every_function(paths);
  std::vector<SysfsFunction> found;
  for (const Listed& function : listed) {
    // An unreadable class is nullopt, which equals no code, so such a function is skipped here but
    // can still appear as a sibling.
    if (read_class(function.dir) != class_code) continue;
    found.push_back(describe(function.dir, function.location, class_code));
    found.back().siblings = siblings_of(function.location, listed);
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return sort_key(a) < sort_key(b); });
  return found;
}

}  // namespace nvburn::linuxpc
