// eeprom.cpp: bit-banging READ, EWEN, ERASE, WRITE and EWDS through the EEPROM control register.
#include "hw/eeprom.h"

namespace nvburn::hw {

namespace {

using namespace ctrl;

constexpr unsigned kPinPause = 10;

// Opcodes; EWEN and EWDS share 00 and differ in the address field.
constexpr unsigned kRead = 0b10, kWrite = 0b01, kErase = 0b11, kExtended = 0b00;

}  // namespace

EepromSize eeprom_size(const Adapter& adapter) {
  return (adapter.eeprom_config().read() & kLargePart) ? EepromSize::Large : EepromSize::Small;
}

unsigned eeprom_words(EepromSize size) { return size == EepromSize::Large ? 128 : 64; }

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

void EepromBus::select() { put(kCs); }

void EepromBus::deselect() { put(0); }

/// Leading zeros (one on a Small part, five on a Large one), the start bit,
/// the opcode and the address field.
EepromBus::Bits EepromBus::instruction(unsigned opcode, unsigned address_field) const {
  const unsigned address_bits = size_ == EepromSize::Large ? 8 : 6;
  const unsigned leading_zeros = size_ == EepromSize::Large ? 5 : 1;
  const unsigned value = 1u << (address_bits + 2) | opcode << address_bits | address_field;
  return {static_cast<std::uint16_t>(value), leading_zeros + 3 + address_bits};
}

/// EWEN and EWDS put 11 or 00 in the two top bits of the address field.
unsigned EepromBus::extended_field(bool enable) const {
  const unsigned address_bits = size_ == EepromSize::Large ? 8 : 6;
  return enable ? 0b11u << (address_bits - 2) : 0u;
}

// READ leaves the clock high after each bit; every other instruction ends it low.
void EepromBus::send_read_shape(Bits bits) {
  for (unsigned i = bits.count; i-- > 0;) {
    const std::uint8_t d = (bits.value >> i) & 1u ? kDi : 0;
    put(kCs | d);
    put(kCs | kSk | d);
  }
}

void EepromBus::send_write_shape(Bits bits) {
  for (unsigned i = bits.count; i-- > 0;) {
    const std::uint8_t d = (bits.value >> i) & 1u ? kDi : 0;
    put(kCs | d);
    put(kCs | kSk | d);
    put(kCs | d);
  }
}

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

// Deselecting after an ERASE or WRITE starts the self-timed cycle; selecting
// again makes DO show busy (0) or ready (1).
bool EepromBus::launch_and_wait() {
  select();
  deselect();
  launched_us_ = now_us();
  cycle_pending_ = true;
  select();
  if (!wait_ready()) return false;
  deselect();
  return true;
}

std::optional<std::uint16_t> EepromBus::read(unsigned address) {
  select();
  send_read_shape(instruction(kRead, address));
  put(kCs | kSk);  // DI back to 0, the clock still high
  put(kCs);        // the clock falls
  // The part drives a dummy 0 before D15; a 1 means no part, or DO stuck high.
  if (data_out()) {
    deselect();
    return std::nullopt;
  }
  unsigned word = 0;
  for (int bit = 0; bit < 16; ++bit) {
    put(kCs | kSk);
    put(kCs);
    word = word << 1 | (data_out() ? 1u : 0u);
  }
  deselect();
  return static_cast<std::uint16_t>(word);
}

// EWEN and EWDS take effect when the part is deselected behind them.
void EepromBus::ewen() {
  select();
  send_write_shape(instruction(kExtended, extended_field(true)));
  pause();
  select();
  deselect();
}

bool EepromBus::erase(unsigned address) {
  select();
  send_write_shape(instruction(kErase, address));
  return launch_and_wait();
}

bool EepromBus::write(unsigned address, std::uint16_t word) {
  send_write_shape(instruction(kWrite, address));
  send_write_shape({word, 16});
  return launch_and_wait();
}

void EepromBus::ewds() {
  send_write_shape(instruction(kExtended, extended_field(false)));
  pause();
  select();
  deselect();
}

// A busy part ignores EWDS: a stopped cycle must end before it is sent.
void EepromBus::end_write_enable() {
  if (cycle_pending_) {
    if (!selected_) select();
    poll_ready(launched_us_ + kCycleEndLimitUs);
    cycle_pending_ = false;
  }
  if (selected_) deselect();
  ewds();
}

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
