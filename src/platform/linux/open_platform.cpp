// open_platform.cpp: finding what the tool may touch, and the rights to touch it.
#include "platform/linux/open_platform.h"

#include "base/console.h"
#include "platform/linux/access_hints.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/safety_rules.h"

namespace nvburn::linuxpc {

namespace {


std::optional<std::uint32_t> read_bar0(const SysfsFunction& fn) {
  ConfigFile config;
  if (config.open(fn.dir / "config", false)) return std::nullopt;
  return config.read(kPciBar0, 4);
}

std::vector<Candidate> screened_candidates(const Paths& paths, Console& con) {
  std::vector<Candidate> candidates;
  for (SysfsFunction& fn : list_functions(paths, kEthernetClass)) {
    const Verdict verdict = screen_function(fn, read_bar0(fn), paths);
    if (verdict.io_base)
      candidates.push_back({std::move(fn), *verdict.io_base, {}});
    else
      con.hint(verdict.reason);
  }
  return candidates;
}

// False when the process may not write configuration space at all; a single
// function whose file will not open for another reason is only left out.
bool open_for_writing(std::vector<Candidate>& candidates, Console& con) {
  for (auto it = candidates.begin(); it != candidates.end();) {
    const std::filesystem::path file = it->function.dir / "config";
    const std::error_code ec = it->config.open(file, true);
    if (!ec) {
      ++it;
      continue;
    }
    con.hint(config_access_hint(it->function.address, file, ec));
    if (is_permission_error(ec)) return false;
    it = candidates.erase(it);
  }
  return true;
}

bool grant_ports(PortAccess& ports, const std::vector<Candidate>& candidates, Console& con) {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> ranges{{kPausePort, 1}};
  for (const Candidate& candidate : candidates) ranges.emplace_back(candidate.io_base, kRegisterSpan);
  for (const auto& [first, count] : ranges) {
    if (const std::error_code ec = ports.grant_range(first, count)) {
      con.hint(port_access_hint(first, count, ec));
      return false;
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<Platform> open_platform(const Paths& paths, Console& con) {
  return open_platform(paths, con, kernel_port_access());
}

std::unique_ptr<Platform> open_platform(const Paths& paths, Console& con, std::unique_ptr<PortAccess> ports) {
  if (!pci_tree_present(paths)) {
    con.hint(missing_tree_hint(paths));
    return std::make_unique<LinuxPlatform>();
  }
  std::vector<Candidate> candidates = screened_candidates(paths, con);
  if (!open_for_writing(candidates, con) || !grant_ports(*ports, candidates, con))
    return std::make_unique<LinuxPlatform>();
  return std::make_unique<LinuxPlatform>(std::move(ports), std::move(candidates), paths, con);
}

}  // namespace nvburn::linuxpc
