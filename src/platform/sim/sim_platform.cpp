// sim_platform.cpp: ports, PCI BIOS and clock of the simulated PC.
#include "platform/sim/sim_platform.h"

#include <algorithm>
#include <cstdint>

namespace nvburn::sim {

namespace {

// Carries the host's port, PCI configuration and clock calls to the simulated functions. A port
// access first moves the clock on, then finds the function that decodes the port and passes the
// access to its controller at the new time. Reading a port or the clock costs a microsecond, so a
// polling loop makes time pass by itself. The decoder found for the last port is cached, and a
// configuration write discards it.
constexpr std::uint8_t kFloatingBus = 0xFF;
constexpr std::uint16_t kNoFunction = 0xFFFF;
// Port 0x61 bit 4 toggles with every DRAM refresh request, about every 15 us.
constexpr std::uint64_t kRefreshUs = 15;
constexpr std::uint8_t kRefreshToggle = 0x10;

}  // namespace

SimPlatform::SimPlatform(PciBios bios, std::uint32_t ticks_at_start, std::vector<SimFunction> functions)
    : bios_(bios), clock_(ticks_at_start), functions_(std::move(functions)) {}

SimFunction* SimPlatform::decoder_of(std::uint16_t port, std::uint8_t& offset) {
  DecoderCache& cache = decoder_cache_;
  // A port that nobody decodes is cached as well, with the function count as its index.
  if (!cache.valid || cache.port != port) {
    cache.function = search_decoder(port, cache.offset);
    cache.port = port;
    cache.valid = true;
  }
  offset = cache.offset;
  return cache.function < functions_.size() ? &functions_[cache.function] : nullptr;
}

// The first function whose I/O range holds the port answers; no one answers a
// port nothing decodes, and the bus floats high.
std::size_t SimPlatform::search_decoder(std::uint16_t port, std::uint8_t& offset) {
  // When ranges overlap, the function earliest in the list wins.
  for (std::size_t n = 0; n < functions_.size(); ++n) {
    if (const std::optional<std::uint8_t> at = functions_[n].io_offset(port)) {
      offset = *at;
      return n;
    }
  }
  return functions_.size();
}

std::optional<std::size_t> SimPlatform::written_function(std::uint16_t port) {
  std::uint8_t offset = 0;
  // The call also brings the cache to this port, which is why the index can be taken from it
  // below.
  if (decoder_of(port, offset) == nullptr) return std::nullopt;
  return decoder_cache_.function;
}

// Two cards may share a slot at different times: the one in it answers.
SimFunction* SimPlatform::function_at(PciLocation location) {
  for (SimFunction& function : functions_)
    if (function.present() && function.location() == location) return &function;
  return nullptr;
}

void SimPlatform::advance(std::uint64_t us) {
  clock_.advance(us);
  if (clock_.now_us() >= next_card_us_) change_cards();
}

void SimPlatform::change_cards() {
  for (; next_card_ < cards_.size() && cards_[next_card_].at_us <= clock_.now_us(); ++next_card_) {
    SimFunction& card = functions_.at(cards_[next_card_].function);
    if (card.present() == cards_[next_card_].in) continue;
    card.set_present(cards_[next_card_].in);
    ++card_changes_;
  }
  next_card_us_ = next_card_ < cards_.size() ? cards_[next_card_].at_us : UINT64_MAX;
  decoder_cache_.valid = false;
}

void SimPlatform::schedule_cards(std::vector<CardChange> changes) {
  std::stable_sort(changes.begin(), changes.end(),
                   [](const CardChange& a, const CardChange& b) { return a.at_us < b.at_us; });
  cards_ = std::move(changes);
  next_card_ = 0;
  next_card_us_ = cards_.empty() ? UINT64_MAX : cards_.front().at_us;
  if (clock_.now_us() >= next_card_us_) change_cards();
}

bool SimPlatform::card_change_pending(std::size_t function, bool in) const {
  return std::any_of(cards_.begin() + static_cast<std::ptrdiff_t>(next_card_), cards_.end(),
                     [&](const CardChange& c) { return c.function == function && c.in == in; });
}

std::uint8_t SimPlatform::port_in(std::uint16_t port) {
  advance(1);
  if (port == kPausePort) {
    log_.pause(1);
    return (clock_.now_us() / kRefreshUs) & 1 ? kRefreshToggle : 0x00;
  }
  std::uint8_t offset = 0;
  SimFunction* function = decoder_of(port, offset);
  if (function) function->controller().settle(clock_.now_us());
  const std::uint8_t value = function ? function->controller().read(offset, clock_.now_us()) : kFloatingBus;
  log_.port_in(port, value);
  return value;
}

void SimPlatform::port_out(std::uint16_t port, std::uint8_t value) {
  advance(1);
  log_.port_out(port, value);
  std::uint8_t offset = 0;
  if (SimFunction* function = decoder_of(port, offset))
    function->controller().write(offset, value, clock_.now_us());
}

void SimPlatform::io_pause(unsigned count) {
  advance(count);
  log_.pause(count);
}

std::optional<std::uint8_t> SimPlatform::pci_bios_present() {
  switch (bios_) {
    case PciBios::Mechanism1: return kMechanism1;
    case PciBios::Mechanism2: return kMechanism2;
    case PciBios::Both: return static_cast<std::uint8_t>(kMechanism1 | kMechanism2);
    case PciBios::Neither: return std::uint8_t{0};
    case PciBios::Absent: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<PciLocation> SimPlatform::pci_find_class_code(std::uint32_t class_code, unsigned index) {
  if (bios_ == PciBios::Absent) return std::nullopt;
  for (const SimFunction& function : functions_)
    if (function.present() && function.class_code() == class_code && index-- == 0) return function.location();
  return std::nullopt;
}

void SimPlatform::pci_config_write_byte(PciLocation location, std::uint8_t reg, std::uint8_t value) {
  log_.config_write(location, reg, value);
  // The write may switch I/O decoding on or off, which would leave the cached answer stale.
  decoder_cache_.valid = false;
  if (SimFunction* function = function_at(location)) function->config_write_byte(reg, value);
}

std::uint16_t SimPlatform::pci_config_read_word(PciLocation location, std::uint8_t reg) {
  const SimFunction* function = function_at(location);
  // A location without a function reads as all ones, as on a real PCI bus.
  const std::uint16_t word = function ? function->config_read_word(reg) : kNoFunction;
  log_.config_read(location, reg, word);
  return word;
}

std::uint32_t SimPlatform::bios_tick_count() {
  advance(1);
  ++tick_reads_;
  return clock_.tick_count();
}

void SimPlatform::stall(std::uint64_t us) { advance(us); }

std::uint64_t SimPlatform::monotonic_us() {
  advance(1);
  return clock_.now_us();
}

}  // namespace nvburn::sim
