// open_platform.cpp: finding what the tool may touch, and the rights to touch it.
#include "platform/linux/open_platform.h"

#include <algorithm>

#include "util/console.h"
#include "platform/linux/access_hints.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/safety_rules.h"

namespace nvburn::linuxpc {

namespace {

using Screened = Screening;

std::optional<std::uint32_t> read_bar0(const SysfsFunction& fn) {
  ConfigFile config;
  if (config.open(fn.dir / "config", false)) return std::nullopt;
  return config.read(kPciBar0, 4);
}

void leave_alone(Screened& screened, const SysfsFunction& fn, std::string fault, const std::string& hint,
                 LeftAloneNotice notice, Console& con) {
  if (notice == LeftAloneNotice::Hint) con.hint(hint);
  screened.left_alone.push_back({fn.location, 0, std::move(fault)});
}

Screened screen(const Paths& paths, LeftAloneNotice notice, Console& con) {
  Screened screened;
  for (SysfsFunction& fn : list_functions(paths, kEthernetClass)) {
    Verdict verdict = screen_function(fn, read_bar0(fn), paths);
    if (verdict.io_base)
      screened.candidates.push_back({std::move(fn), *verdict.io_base, {}});
    else
      leave_alone(screened, fn, std::move(verdict.fault), verdict.reason, notice, con);
  }
  return screened;
}

// False when the process may not write configuration space at all; a single
// function whose file will not open for another reason is only left out.
bool open_for_writing(Screened& screened, LeftAloneNotice notice, Console& con) {
  std::vector<Candidate>& candidates = screened.candidates;
  for (auto it = candidates.begin(); it != candidates.end();) {
    const std::filesystem::path file = it->function.dir / "config";
    const std::error_code ec = it->config.open(file, true);
    if (!ec) {
      ++it;
      continue;
    }
    if (is_permission_error(ec)) {
      con.hint(config_access_hint(it->function.address, file, ec));
      return false;
    }
    leave_alone(screened, it->function, config_access_fault(file, ec),
                config_access_hint(it->function.address, file, ec), notice, con);
    it = candidates.erase(it);
  }
  return true;
}

// The functions are listed in ascending location, so each one left alone
// stands behind the candidates that precede it.
void place_among_candidates(Screened& screened) {
  for (FunctionLeftAlone& alone : screened.left_alone) {
    alone.searched_before = 0;
    for (const Candidate& candidate : screened.candidates)
      if (candidate.function.location < alone.location) ++alone.searched_before;
  }
  std::sort(screened.left_alone.begin(), screened.left_alone.end(),
            [](const auto& a, const auto& b) { return a.location < b.location; });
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

std::unique_ptr<Screening> screen_again(const Paths& paths, PortAccess& ports, Console& con) {
  auto screened = std::make_unique<Screening>(screen(paths, LeftAloneNotice::Listed, con));
  if (!open_for_writing(*screened, LeftAloneNotice::Listed, con) || !grant_ports(ports, screened->candidates, con))
    return nullptr;
  place_among_candidates(*screened);
  return screened;
}

std::unique_ptr<Platform> open_platform(const Paths& paths, Console& con, LeftAloneNotice notice) {
  return open_platform(paths, con, kernel_port_access(), notice);
}

std::unique_ptr<Platform> open_platform(const Paths& paths, Console& con, std::unique_ptr<PortAccess> ports,
                                        LeftAloneNotice notice) {
  if (!pci_tree_present(paths)) {
    con.hint(missing_tree_hint(paths));
    return std::make_unique<LinuxPlatform>();
  }
  Screened screened = screen(paths, notice, con);
  if (!open_for_writing(screened, notice, con) || !grant_ports(*ports, screened.candidates, con))
    return std::make_unique<LinuxPlatform>();
  place_among_candidates(screened);
  return std::make_unique<LinuxPlatform>(std::move(ports), std::move(screened.candidates),
                                         std::move(screened.left_alone), paths, con);
}

}  // namespace nvburn::linuxpc
