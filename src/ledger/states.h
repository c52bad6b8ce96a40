// states.h: where an adapter's row stands, and every step that takes it elsewhere, as one table.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nvburn::ledger {

/// Where an adapter's address stands. The three first hold the address
/// against every station; the others leave it free for the next adapter.
///
///   Reserved    a run took the address for its adapter and has written no
///               word of it yet. Once that run is no longer running, the
///               next run takes the address over, or frees it (Abandoned).
///   Writing     the run is about to write, or has written, its adapter's
///               EEPROM, committed just before the first word: the part may
///               hold the address, so it stays held until the row is
///               programmed, or failed by a part that cannot hold it, or an
///               operator who has read the board releases it.
///   Programmed  the adapter was written and verified; never released.
///   Failed      the write or the verification failed, and the part cannot hold the address.
///   Released    an operator freed it (`nvledger release`).
///   Abandoned   its run ended before it wrote a word to its adapter.
///   Moved       a /w or /c run gave the board another address.
enum class State { Reserved, Writing, Programmed, Failed, Released, Abandoned, Moved };
inline constexpr std::size_t kStateCount = 7;

/// "reserved", "writing", "programmed", "failed", "released", "abandoned", "moved": the ledger's own words.
std::string_view state_name(State state);
/// Every state's word, in the order of State.
std::span<const std::string_view> state_names();
/// The state of one of those words; none for any other.
std::optional<State> state_of_name(std::string_view name);

/// A set of states.
class States {
 public:
  constexpr States() = default;
  constexpr States(std::initializer_list<State> states) {
    for (State state : states) bits_ |= bit(state);
  }
  constexpr bool contains(State state) const { return (bits_ & bit(state)) != 0; }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr States operator|(States other) const { return from_bits(bits_ | other.bits_); }
  /// Whether every state of this set is one of `other`.
  constexpr bool within(States other) const { return (bits_ & ~other.bits_) == 0; }
  /// Whether some state of this set is one of `other`.
  constexpr bool meets(States other) const { return (bits_ & other.bits_) != 0; }
  friend constexpr bool operator==(States, States) = default;

 private:
  static constexpr unsigned bit(State state) { return 1u << static_cast<unsigned>(state); }
  static constexpr States from_bits(unsigned bits) {
    States states;
    states.bits_ = bits;
    return states;
  }
  unsigned bits_ = 0;
};

/// Every step that makes a row or takes it to another state.
enum class Transition {
  Reserve,      ///< a run reserves the address its file gives
  Draw,         ///< a run reserves the lowest free address of the pool
  MarkWriting,  ///< the run is about to write the adapter's first word
  Program,      ///< the adapter was written and verified
  Fail,         ///< the write failed, or nothing was written: the part cannot hold the address
  Release,      ///< an operator frees an open row (`nvledger release`)
  Abandon,      ///< a reservation step frees the reservation of a run that ended before it wrote a word
  Move,         ///< a /w or /c gave the board another address: the board's row of the old one
  Service,      ///< and the board's row of the new one, unless some row holds it already
  Import,       ///< an adapter of an earlier record brought onto the ledger (`nvledger import`)
  TakeBack,     ///< a row of an import that could not be done, removed
};

/// What a step does to the row's hold on its address, and so to the pool's
/// free ranges, which hold every address of the pool that no row holds.
enum class Hold {
  Takes,        ///< the new row holds its address: it leaves the free ranges
  TakesLowest,  ///< the new row holds the lowest free address of the pool, which leaves them
  Keeps,        ///< the row goes on holding it
  Frees,        ///< the row lets it go: it joins the free ranges, unless another row holds it
};

/// One step of the table.
struct TransitionRow {
  Transition transition;
  States from;              ///< the states a row may be in for the step; none: the step makes the row
  std::optional<State> to;  ///< the state the step leaves the row in; none: the row goes
  Hold hold;
};

inline constexpr std::array<TransitionRow, 11> kTransitions{{
    {.transition = Transition::Reserve, .from = {}, .to = State::Reserved, .hold = Hold::Takes},
    {.transition = Transition::Draw, .from = {}, .to = State::Reserved, .hold = Hold::TakesLowest},
    {.transition = Transition::MarkWriting, .from = {State::Reserved}, .to = State::Writing, .hold = Hold::Keeps},
    {.transition = Transition::Program, .from = {State::Reserved, State::Writing}, .to = State::Programmed,
     .hold = Hold::Keeps},
    {.transition = Transition::Fail, .from = {State::Reserved, State::Writing}, .to = State::Failed,
     .hold = Hold::Frees},
    {.transition = Transition::Release, .from = {State::Reserved, State::Writing}, .to = State::Released,
     .hold = Hold::Frees},
    // A writing row is never abandoned: its part may hold the address.
    {.transition = Transition::Abandon, .from = {State::Reserved}, .to = State::Abandoned, .hold = Hold::Frees},
    {.transition = Transition::Move, .from = {State::Programmed}, .to = State::Moved, .hold = Hold::Frees},
    {.transition = Transition::Service, .from = {}, .to = State::Programmed, .hold = Hold::Takes},
    {.transition = Transition::Import, .from = {}, .to = State::Programmed, .hold = Hold::Takes},
    {.transition = Transition::TakeBack, .from = {State::Programmed, State::Moved}, .to = std::nullopt,
     .hold = Hold::Frees},
}};

/// The table's row of `transition`.
constexpr const TransitionRow& transition_row(Transition transition) {
  return kTransitions[static_cast<std::size_t>(transition)];
}
/// Whether `transition` frees the row's address.
constexpr bool frees(Transition transition) { return transition_row(transition).hold == Hold::Frees; }

/// The states that hold their address: those a step leaves a row in that
/// takes the address or keeps it.
consteval States derive_held() {
  States held;
  for (const TransitionRow& row : kTransitions)
    if (row.to && row.hold != Hold::Frees) held = held | States{*row.to};
  return held;
}
inline constexpr States kHeldStates = derive_held();

/// The rows of runs under way, or of runs that ended between a reservation
/// and its record: those a step can take further while they go on holding
/// their address.
consteval States derive_open() {
  States open;
  for (const TransitionRow& row : kTransitions)
    if (row.hold == Hold::Keeps) open = open | row.from;
  return open;
}
inline constexpr States kOpenStates = derive_open();

/// Whether a row of `state` holds its address.
constexpr bool holds_address(State state) { return kHeldStates.contains(state); }

namespace detail {
// The table is indexed by Transition; only a step that makes a row takes an
// address; a step keeps an address only where the row held it, and frees it
// only where it did, never into a state that holds one (a row that goes
// frees its address); and every state is some step's.
consteval bool table_is_sound() {
  States reached;
  for (std::size_t n = 0; n < kTransitions.size(); ++n) {
    const TransitionRow& row = kTransitions[n];
    if (static_cast<std::size_t>(row.transition) != n) return false;
    const bool makes = row.hold == Hold::Takes || row.hold == Hold::TakesLowest;
    if (makes != row.from.empty()) return false;
    if (row.hold == Hold::Keeps && !row.from.within(kHeldStates)) return false;
    if (row.hold == Hold::Frees && (!row.from.meets(kHeldStates) || (row.to && holds_address(*row.to)))) return false;
    if (!row.to && row.hold != Hold::Frees) return false;
    if (row.to) reached = reached | States{*row.to};
  }
  for (std::size_t n = 0; n < kStateCount; ++n)
    if (!reached.contains(static_cast<State>(n))) return false;
  return true;
}
}  // namespace detail
static_assert(detail::table_is_sound());
static_assert(kHeldStates == States{State::Reserved, State::Writing, State::Programmed});
static_assert(kOpenStates == States{State::Reserved, State::Writing});

/// "state = 'reserved'" for one state, "state IN ('reserved', 'writing')" for
/// several, in the order of State: the words of the schema's partial indexes,
/// which a statement must repeat for the engine to take them (and an ON
/// CONFLICT target for the engine to find its unique index).
std::string state_predicate(States states);
/// `state_predicate` of the held states: the words of the index adapters_held.
std::string held_predicate();
/// `state_predicate` of the open states: the words of the index adapters_open.
std::string open_predicate();
/// Every state, in a CHECK of the state column.
std::string every_state_predicate();

}  // namespace nvburn::ledger
