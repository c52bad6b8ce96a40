// network_fs.cpp: the file systems whose locking SQLite cannot rely on, by statfs magic and FUSE subtype.
#include "ledger/network_fs.h"

#include <sys/statfs.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace nvburn::ledger {

namespace {

struct NetworkFs {
  unsigned long magic;
  std::string_view name;
};

// The magic numbers of linux/magic.h and of the file systems' own sources.
constexpr std::array<NetworkFs, 11> kNetworkMagic{{
    {0x6969, "NFS"},
    {0x517B, "SMB"},
    {0xFF534D42, "CIFS"},
    {0xFE534D42, "SMB2"},
    {0x01021997, "9P"},
    {0x5346414F, "AFS"},
    {0x6B414653, "kAFS"},
    {0x73757245, "Coda"},
    {0x00C36400, "Ceph"},
    {0x0BD00BD0, "Lustre"},
    {0x47504653, "GPFS"},
}};

constexpr unsigned long kFuseMagic = 0x65735546;

// FUSE serves local disks too (ntfs-3g, exfat); these subtypes reach over a network.
constexpr std::array<std::string_view, 9> kNetworkFuse{
    "sshfs", "s3fs", "rclone", "gcsfuse", "glusterfs", "ceph-fuse", "mfs", "davfs", "smbnetfs"};

/// The mount that holds `directory`: the longest mount point above it.
std::string fuse_subtype_of(const std::filesystem::path& directory) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line, best_type;
  std::size_t best_length = 0;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, field;
    fields >> id >> parent >> device >> root >> point;
    while (fields >> field && field != "-") {}
    std::string type;
    fields >> type;
    const std::string dir = directory.string();
    const bool above = dir.rfind(point, 0) == 0 && (point == "/" || dir.size() == point.size() || dir[point.size()] == '/');
    if (above && point.size() >= best_length) best_length = point.size(), best_type = type;
  }
  const std::size_t dot = best_type.find('.');
  return dot == std::string::npos ? std::string() : best_type.substr(dot + 1);
}

}  // namespace

std::optional<FileSystemAnswer> probe_file_system(const std::string& directory) {
  struct statfs info {};
  if (statfs(directory.c_str(), &info) != 0) return std::nullopt;
  FileSystemAnswer answer{.type = static_cast<long>(info.f_type), .fuse_subtype = {}};
  std::error_code ignored;
  if (static_cast<unsigned long>(info.f_type) == kFuseMagic)
    answer.fuse_subtype = fuse_subtype_of(std::filesystem::canonical(directory, ignored));
  return answer;
}

std::optional<std::string> network_file_system(const FileSystemAnswer& answer) {
  const auto magic = static_cast<unsigned long>(answer.type) & 0xFFFFFFFFul;
  for (const NetworkFs& fs : kNetworkMagic)
    if (fs.magic == magic) return std::string(fs.name);
  if (magic != kFuseMagic) return std::nullopt;
  for (std::string_view subtype : kNetworkFuse)
    if (answer.fuse_subtype == subtype) return "FUSE " + std::string(subtype);
  return std::nullopt;
}

}  // namespace nvburn::ledger
