// eeprom_lane.cpp: one adapter's read, differential write and read-back, a step at a time, paced by its batch.
#include "hw/eeprom_lane.h"

#include <algorithm>

namespace nvburn::hw {

namespace {

using namespace ctrl;
using Kind = PinStep::Kind;

constexpr PinStep kDeselect{.kind = Kind::Put, .pins = 0};

}  // namespace

bool Pacing::stop_asked() {
  if (!stopped && stop_now && stop_now()) stopped = true;
  return stopped;
}

std::uint64_t Pacing::now_us() {
  if (!clock_us_) clock_us_ = pc->monotonic_us();
  return *clock_us_;
}

std::uint8_t Pacing::in(const Register& reg) {
  const std::uint8_t value = reg.read();
  units += credit;
  return value;
}

void Pacing::out(const Register& reg, std::uint8_t value) {
  reg.write(value);
  units += credit;
}

Lane::Lane(const BatchEntry& entry)
    : adapter_(entry.adapter), control_(entry.adapter.eeprom()), image_(entry.image), progress_(entry.progress) {}

std::optional<std::uint64_t> Lane::waits_until(std::uint64_t units) const {
  if (finished() || ready_at_ <= units) return std::nullopt;
  return ready_at_;
}

bool Lane::visit(Pacing& pacing) {
  while (at_ == steps_.size()) {
    if (finished()) return false;
    finish_piece();
    if (next_piece(pacing)) return true;
  }
  return take_step(pacing);
}

// Each whole operation opens with the size read and programming mode, and
// ends with the register at 0x00, as the sequential ones do.
bool Lane::next_piece(Pacing& pacing) {
  if (!in_session_) {
    if (aborting_) {
      phase_ = Phase::Finished;
      return false;
    }
    open();
    return true;
  }
  if (closing_ || aborting_) {
    close(pacing);
    return true;
  }
  if (phase_ == Phase::Writing)
    next_write(pacing);
  else
    next_read(pacing);
  return false;
}

void Lane::finish_piece() {
  const Piece piece = piece_;
  piece_ = Piece::None;
  const bool first_read = phase_ == Phase::Before;
  if (piece == Piece::Read) {
    (first_read ? report_.contents : report_.readback).set_word(word_, static_cast<std::uint16_t>(bits_));
    all_zero_ = all_zero_ && bits_ == 0;
    ++word_;
    if (const WordsDone& done = first_read ? progress_.read : progress_.verified) done(word_, words());
  } else if (piece == Piece::Word) {
    ++word_;
    if (progress_.written) progress_.written(word_, words());
  } else if (piece == Piece::FailedRead) {
    (first_read ? report_.before : report_.read) = {.complete = false, .word = word_};
    closing_ = true;
  } else if (piece == Piece::EndWrite) {
    closing_ = true;
  }
}

// A size that changed since the first read makes what it found say nothing
// of the words now addressed.
void Lane::open() {
  in_session_ = true;
  closing_ = false;
  size_ = eeprom_size(adapter_);
  word_ = 0;
  all_zero_ = true;
  if (phase_ == Phase::Writing && size_ != before_size_) known_ = 0;
  begin(Piece::Open, {kDeselect});
}

// Should the write not come back, the way out writes it again.
void Lane::close(Pacing& pacing) {
  selected_ = false;
  pacing.out(control_, kNormal);  // no pause: nothing follows on the pins
  in_session_ = false;
  closing_ = false;
  if (phase_ == Phase::Before) {
    before_size_ = size_;
    known_ = report_.before.complete ? words() : report_.before.word;
  }
  if (aborting_ || report_.stopped || phase_ == Phase::Readback)
    phase_ = Phase::Finished;
  else
    phase_ = phase_ == Phase::Before ? Phase::Writing : Phase::Readback;
}

void Lane::begin(Piece piece, PinSteps steps) {
  piece_ = piece;
  steps_ = std::move(steps);
  at_ = 0;
}

void Lane::next_read(Pacing& pacing) {
  if (word_ == words()) {
    (phase_ == Phase::Before ? report_.before : report_.read) = {.all_zero = all_zero_};
    closing_ = true;
  } else if (phase_ == Phase::Before && pacing.stop_asked()) {
    stop();
  } else {
    bits_ = 0;
    begin(Piece::Read, read_steps(size_, word_));
  }
}

// A word that already holds its value takes nothing, and one that reads FFFF
// needs no ERASE: erasing leaves FFFF. The read-back decides, as for every word.
void Lane::next_write(Pacing& pacing) {
  if (word_ == words()) {
    closing_ = true;
    return;
  }
  if (pacing.stop_asked()) return stop();
  const std::uint16_t word = image_.word(word_);
  const bool known = word_ < known_;
  if (known && report_.contents.word(word_) == word) {
    ++word_;
    if (progress_.written) progress_.written(word_, words());
    return;
  }
  ++report_.words_written;
  begin(Piece::Word, word_write_steps(size_, word_, word, !(known && report_.contents.word(word_) == 0xFFFF)));
}

// Between two words: the part is write-disabled and deselected.
void Lane::stop() {
  report_.stopped = true;
  if (phase_ == Phase::Before) report_.before = {.complete = false, .word = word_};
  report_.write = {.complete = false, .word = phase_ == Phase::Before ? 0 : word_};
  report_.read = {.complete = false, .word = 0};
  closing_ = true;
}

bool Lane::take_step(Pacing& pacing) {
  if (stamp_pending_) {
    launched_us_ = pacing.now_us();  // later than the deselect, made in an earlier pass
    stamp_pending_ = false;
    cycle_pending_ = true;
  }
  const PinStep step = steps_[at_];
  switch (step.kind) {
    case Kind::Put:
    case Kind::Launch: put(pacing, step); return true;
    case Kind::AwaitReady: await_ready(pacing); return false;
    case Kind::AwaitEnd: await_end(pacing); return false;
    case Kind::DummyBit:
    case Kind::DataBit: read_bit(pacing, step.kind); return true;
    case Kind::Pause: break;
  }
  ready_at_ = std::max(ready_at_, pacing.units) + kPinPause;
  ++at_;
  return false;
}

// Should the write not come back, the pins may be either way: the way out
// then takes the part as selected, armed or launched if it may be so.
void Lane::put(Pacing& pacing, const PinStep& step) {
  const bool cs = (step.pins & kCs) != 0;
  selected_ = selected_ || cs;
  armed_ = armed_ || step.arms;
  if (step.kind == Kind::Launch) stamp_pending_ = true;
  pacing.out(control_, static_cast<std::uint8_t>(kProgramming | step.pins));
  selected_ = cs;
  armed_ = armed_ && cs;
  ready_at_ = pacing.units + kPinPause;
  for (++at_; at_ < steps_.size() && steps_[at_].kind == Kind::Pause; ++at_) ready_at_ += kPinPause;
}

bool Lane::look(Pacing& pacing) { return (pacing.in(control_) & kDo) != 0; }

// A real part's cycle lasts milliseconds, so the first look at DO always finds
// it busy: ready at once means that no cycle ran. A look fails the part only
// when it came after a clock reading past the bound: a process that slept
// past it must not fail a part that finished long ago.
void Lane::await_ready(Pacing& pacing) {
  const bool past = pacing.now_us() > launched_us_ + kReadyLimitUs;
  const bool ready = look(pacing);
  if (!looked_) {
    looked_ = true;
    if (!ready) return;
    cycle_pending_ = false;
    fail_write();
  } else if (ready) {
    cycle_pending_ = false;
    looked_ = false;
    ++at_;
  } else if (past) {
    fail_write();
  }
}

void Lane::await_end(Pacing& pacing) {
  const bool past = pacing.now_us() > launched_us_ + kCycleEndLimitUs;
  if (look(pacing) || past) {
    cycle_pending_ = false;
    ++at_;
  }
}

void Lane::read_bit(Pacing& pacing, Kind kind) {
  const bool one = look(pacing);
  if (kind == Kind::DummyBit && one) return begin(Piece::FailedRead, {kDeselect});
  if (kind == Kind::DataBit) bits_ = bits_ << 1 | (one ? 1u : 0u);
  ++at_;
}

void Lane::fail_write() {
  report_.write = {.complete = false, .word = word_};
  looked_ = false;
  begin(Piece::EndWrite, end_write_steps(size_, selected_, cycle_pending_));
}

// An ERASE or WRITE whose bits are all in starts its cycle as CS falls, so
// the way out then waits for that cycle too.
void Lane::abort() {
  if (finished() || aborting_) return;
  aborting_ = true;
  looked_ = false;
  if (!in_session_) {
    phase_ = Phase::Finished;
    return;
  }
  if (piece_ == Piece::Word && at_ > 0 && at_ < steps_.size()) {
    PinSteps steps;
    if (armed_) steps.push_back({.kind = Kind::Launch, .pins = 0});
    const PinSteps rest = end_write_steps(size_, selected_ && !armed_, armed_ || cycle_pending_ || stamp_pending_);
    steps.insert(steps.end(), rest.begin(), rest.end());
    begin(Piece::EndWrite, std::move(steps));
  } else if (piece_ != Piece::EndWrite) {
    begin(Piece::Deselect, selected_ ? PinSteps{kDeselect} : PinSteps{});
  }
}

}  // namespace nvburn::hw
