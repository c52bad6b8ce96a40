// eeprom.cpp: bit-banging READ, EWEN, ERASE, WRITE and EWDS through the EEPROM control register.
#include "hw/eeprom.h"

namespace nvburn::hw {

namespace {

constexpr std::uint16_t kControlRegister = 0x50, kConfigRegister = 0x44;
constexpr std::uint8_t kLargePartBit = 0x40;

// Control register bits in programming mode.
constexpr std::uint8_t kProgramming = 0x80, kCs = 0x08, kSk = 0x04, kDi = 0x02, kDo = 0x01;
constexpr std::uint8_t kNormal = 0x00;
constexpr unsigned kPinPause = 10;

// Opcodes, and the address-field patterns that tell EWEN from EWDS.
constexpr unsigned kRead = 0b10, kWrite = 0b01, kErase = 0b11, kExtended = 0b00;

class EepromBus {
 public:
  EepromBus(Platform& hw, std::uint16_t io_base, EepromSize size)
      : hw_(hw), ctrl_(static_cast<std::uint16_t>(io_base + kControlRegister)), size_(size) {}

  /// Drives the pins and gives the part its settling time.
  void put(std::uint8_t pins) {
    hw_.port_out(ctrl_, static_cast<std::uint8_t>(kProgramming | pins));
    hw_.io_pause(kPinPause);
  }
  void pause() { hw_.io_pause(kPinPause); }
  bool data_out() { return hw_.port_in(ctrl_) & kDo; }

  // READ leaves the clock high after each bit; every other instruction ends low.
  void read_shape(bool bit) {
    const std::uint8_t d = bit ? kDi : 0;
    put(kCs | d);
    put(kCs | kSk | d);
  }
  void write_shape(bool bit) {
    const std::uint8_t d = bit ? kDi : 0;
    put(kCs | d);
    put(kCs | kSk | d);
    put(kCs | d);
  }

  /// The instruction's bits, first bit in the highest position: leading zeros
  /// (one on a Small part, five on a Large one), the start bit, the opcode and
  /// the address field.
  struct Bits {
    std::uint16_t value;
    unsigned count;
  };
  Bits instruction(unsigned opcode, unsigned address_field) const {
    const unsigned address_bits = size_ == EepromSize::Large ? 8 : 6;
    const unsigned leading_zeros = size_ == EepromSize::Large ? 5 : 1;
    const unsigned value = 1u << (address_bits + 2) | opcode << address_bits | address_field;
    return {static_cast<std::uint16_t>(value), leading_zeros + 3 + address_bits};
  }
  /// EWEN and EWDS put 11 or 00 in the two top bits of the address field.
  unsigned extended_field(bool enable) const {
    const unsigned address_bits = size_ == EepromSize::Large ? 8 : 6;
    return enable ? 0b11u << (address_bits - 2) : 0u;
  }

  void send_read_shape(Bits bits) {
    for (unsigned i = bits.count; i-- > 0;) read_shape((bits.value >> i) & 1u);
  }
  void send_write_shape(Bits bits) {
    for (unsigned i = bits.count; i-- > 0;) write_shape((bits.value >> i) & 1u);
  }

  /// Polls data-out with no pause between reads until the part reports ready;
  /// bounded by the platform's clock so a dead part cannot hang the line.
  bool wait_ready() {
    const std::uint64_t deadline = hw_.monotonic_us() + kReadyLimitUs;
    while (!data_out())
      if (hw_.monotonic_us() > deadline) return false;
    return true;
  }

  void normal_mode() { hw_.port_out(ctrl_, kNormal); }

 private:
  Platform& hw_;
  std::uint16_t ctrl_;
  EepromSize size_;
};

/// Holds the controller in programming mode for a whole read or write; every
/// way out, an unwind included, leaves it in normal operation.
class EepromSession {
 public:
  explicit EepromSession(EepromBus& bus) : bus_(bus) { bus_.put(0); }
  ~EepromSession() { bus_.normal_mode(); }
  EepromSession(const EepromSession&) = delete;
  EepromSession& operator=(const EepromSession&) = delete;

 private:
  EepromBus& bus_;
};

// Deselecting after an ERASE or WRITE launches the self-timed cycle; selecting
// again makes data-out show busy (0) or ready (1).
void launch_cycle(EepromBus& bus) {
  bus.put(kCs);
  bus.put(0);
  bus.put(kCs);
}

}  // namespace

EepromSize eeprom_size(Platform& hw, std::uint16_t io_base) {
  const std::uint8_t config = hw.port_in(static_cast<std::uint16_t>(io_base + kConfigRegister));
  return (config & kLargePartBit) ? EepromSize::Large : EepromSize::Small;
}

unsigned eeprom_words(EepromSize size) { return size == EepromSize::Large ? 128 : 64; }

std::optional<std::uint16_t> eeprom_read_word(Platform& hw, std::uint16_t io_base, EepromSize size,
                                              unsigned address) {
  EepromBus bus(hw, io_base, size);
  bus.put(kCs);
  bus.send_read_shape(bus.instruction(kRead, address));
  bus.put(kCs | kSk);  // data-in back to 0, clock still high
  bus.put(kCs);        // clock falls
  // The part drives a dummy 0 before D15; a 1 means no part, or data-out stuck high.
  if (bus.data_out()) {
    bus.put(0);
    return std::nullopt;
  }
  unsigned word = 0;
  for (int bit = 0; bit < 16; ++bit) {
    bus.put(kCs | kSk);
    bus.put(kCs);
    word = word << 1 | (bus.data_out() ? 1u : 0u);
  }
  bus.put(0);
  return static_cast<std::uint16_t>(word);
}

bool eeprom_write_word(Platform& hw, std::uint16_t io_base, EepromSize size, unsigned address,
                       std::uint16_t word) {
  EepromBus bus(hw, io_base, size);
  bus.put(kCs);
  bus.send_write_shape(bus.instruction(kExtended, bus.extended_field(true)));  // EWEN
  bus.pause();
  bus.put(kCs);
  bus.put(0);
  bus.put(kCs);
  bus.send_write_shape(bus.instruction(kErase, address));
  launch_cycle(bus);
  if (!bus.wait_ready()) return false;
  bus.put(0);
  bus.send_write_shape(bus.instruction(kWrite, address));
  bus.send_write_shape({word, 16});
  launch_cycle(bus);
  if (!bus.wait_ready()) return false;
  bus.put(0);
  bus.send_write_shape(bus.instruction(kExtended, bus.extended_field(false)));  // EWDS
  bus.pause();
  bus.put(kCs);
  bus.put(0);
  return true;
}

EepromReport eeprom_read_all(Platform& hw, std::uint16_t io_base, EepromBuffer& buffer) {
  const EepromSize size = eeprom_size(hw, io_base);
  EepromBus bus(hw, io_base, size);
  EepromSession session(bus);
  for (unsigned address = 0; address < eeprom_words(size); ++address) {
    const std::optional<std::uint16_t> word = eeprom_read_word(hw, io_base, size, address);
    if (!word) return {false, address};
    buffer.set_word(address, *word);
  }
  return {};
}

EepromReport eeprom_write_all(Platform& hw, std::uint16_t io_base, const EepromBuffer& buffer) {
  const EepromSize size = eeprom_size(hw, io_base);
  EepromBus bus(hw, io_base, size);
  EepromSession session(bus);
  for (unsigned address = 0; address < eeprom_words(size); ++address)
    if (!eeprom_write_word(hw, io_base, size, address, buffer.word(address))) return {false, address};
  return {};
}

}  // namespace nvburn::hw
