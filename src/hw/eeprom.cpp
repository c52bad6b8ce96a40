// eeprom.cpp: bit-banging READ, EWEN, ERASE, WRITE and EWDS through the EEPROM control register.
#include "hw/eeprom.h"

namespace nvburn::hw {

using namespace ctrl;

EepromSize eeprom_size(const Adapter& adapter) {
  return (adapter.eeprom_config().read() & kLargePart) ? EepromSize::Large : EepromSize::Small;
}

EepromBus::EepromBus(const Adapter& adapter)
    : adapter_(adapter), control_(adapter.eeprom()), size_(eeprom_size(adapter)) {
  put(0);  // programming mode, the part deselected
}

// Normal operation again, with no pause: nothing follows on the pins.
EepromBus::~EepromBus() { control_.write(kNormal); }

void EepromBus::put(std::uint8_t pins) {
  control_.write(static_cast<std::uint8_t>(kProgramming | pins));
  selected_ = (pins & kCs) != 0;
  pause();
}

void EepromBus::pause() { adapter_.platform().io_pause(kPinPause); }

bool EepromBus::data_out() { return control_.read() & kDo; }

void EepromBus::deselect() { put(0); }

std::uint64_t EepromBus::now_us() { return adapter_.platform().monotonic_us(); }

// Polls DO with no pause between reads, bounded by the platform's clock so a
// dead part cannot hang the line. The last look comes after the deadline: a
// process that slept past it (a stopped job, a paused machine) must not fail
// a part that finished long ago.
bool EepromBus::poll_ready(std::uint64_t deadline_us) {
  while (!data_out())
    if (now_us() > deadline_us) return data_out();
  return true;
}

// A real part's cycle lasts milliseconds, so the first look at DO always finds
// it busy: ready at once means that no cycle ran, as with DO stuck high.
bool EepromBus::wait_ready() {
  if (data_out()) {
    cycle_pending_ = false;
    return false;
  }
  if (!poll_ready(launched_us_ + kReadyLimitUs)) return false;
  cycle_pending_ = false;
  return true;
}

// Each write is followed by its pause; a look that fails ends the steps there.
bool EepromBus::play(const PinSteps& steps, unsigned* word) {
  using Kind = PinStep::Kind;
  for (const PinStep& step : steps) {
    switch (step.kind) {
      case Kind::Put: put(step.pins); break;
      case Kind::Pause: pause(); break;
      case Kind::Launch:
        put(step.pins);
        launched_us_ = now_us();
        cycle_pending_ = true;
        break;
      case Kind::AwaitReady:
        if (!wait_ready()) return false;
        break;
      case Kind::AwaitEnd:
        poll_ready(launched_us_ + kCycleEndLimitUs);
        cycle_pending_ = false;
        break;
      case Kind::DummyBit:
        if (!data_out()) break;
        deselect();
        return false;
      case Kind::DataBit: *word = *word << 1 | (data_out() ? 1u : 0u); break;
    }
  }
  return true;
}

std::optional<std::uint16_t> EepromBus::read(unsigned address) {
  unsigned word = 0;
  if (!play(read_steps(size_, address), &word)) return std::nullopt;
  return static_cast<std::uint16_t>(word);
}

void EepromBus::ewen() { play(ewen_steps(size_)); }

bool EepromBus::erase(unsigned address) { return play(erase_steps(size_, address)); }

bool EepromBus::write(unsigned address, std::uint16_t word) { return play(write_steps(size_, address, word)); }

void EepromBus::ewds() { play(ewds_steps(size_)); }

void EepromBus::end_write_enable() { play(end_write_steps(size_, selected_, cycle_pending_)); }

bool eeprom_write_word(EepromBus& bus, unsigned address, std::uint16_t word) {
  const WriteEnable enabled(bus);
  return bus.erase(address) && bus.write(address, word);
}

EepromReport eeprom_read_all(const Adapter& adapter, EepromBuffer& buffer, const WordsDone& done) {
  EepromBus bus(adapter);
  bool all_zero = true;
  for (unsigned address = 0; address < bus.words(); ++address) {
    const std::optional<std::uint16_t> word = bus.read(address);
    if (!word) return {.complete = false, .word = address};
    buffer.set_word(address, *word);
    all_zero = all_zero && *word == 0;
    if (done) done(address + 1, bus.words());
  }
  return {.all_zero = all_zero};
}

EepromReport eeprom_write_all(const Adapter& adapter, const EepromBuffer& buffer,
                              const std::function<bool()>& stop_now, const WordsDone& done) {
  EepromBus bus(adapter);
  for (unsigned address = 0; address < bus.words(); ++address) {
    if (stop_now && stop_now()) return {.complete = false, .word = address};
    if (!eeprom_write_word(bus, address, buffer.word(address))) return {.complete = false, .word = address};
    if (done) done(address + 1, bus.words());
  }
  return {};
}

}  // namespace nvburn::hw
