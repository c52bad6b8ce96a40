// station.cpp: run after run, each when the cards of the last are gone and new ones have come.
#include "main/station.h"

#include <algorithm>
#include <ctime>

#include "util/text_format.h"
#include "core/station_address.h"
#include "main/driver.h"

namespace nvburn {

namespace {

using Slots = std::vector<PciLocation>;

// The Ethernet-class functions the class-code search hands out now: on the
// real PC those no driver owns, as a run's scan takes them.
Slots cards_in_place(Platform& hw) {
  Slots present;
  for (unsigned index = 0;; ++index) {
    const std::optional<PciLocation> at = hw.pci_find_class_code(kEthernetClass, index);
    if (!at) return present;
    present.push_back(*at);
  }
}

// A card the PC leaves alone now (a driver took it) is still in its slot:
// only a card gone from both is out.
Slots cards_in_slots(Platform& hw) {
  Slots present = cards_in_place(hw);
  for (const FunctionLeftAlone& alone : hw.functions_left_alone()) present.push_back(alone.location);
  return present;
}

bool holds(const Slots& slots, const PciLocation& at) {
  return std::find(slots.begin(), slots.end(), at) != slots.end();
}

std::string names_of(const Slots& slots) {
  std::string names;
  for (const PciLocation& at : slots) names += (names.empty() ? "" : ", ") + pci_name(at);
  return names;
}

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  char text[32] = "";
  if (::gmtime_r(&now, &utc) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

/// The cards a run took: each adapter it planned, whatever became of it.
Slots cards_of(const RunReport& report) {
  Slots taken;
  for (const AdapterRecord& adapter : report.adapters) taken.push_back(adapter.location);
  return taken;
}

/// "run 2 ended: 4 adapters programmed (00 D5 2A 7B 00 00, ...)"
std::string run_told(int number, int status, const RunReport& report) {
  std::string addresses;
  int programmed = 0;
  for (const AdapterRecord& adapter : report.adapters) {
    if (adapter.result != AdapterResult::Programmed || !adapter.address) continue;
    ++programmed;
    addresses += (addresses.empty() ? "" : ", ") + adapter.address->node_id_text();
  }
  return format_text("station run %d ended with status %d: %d adapter%s programmed", number, status, programmed,
                     programmed == 1 ? "" : "s") +
         (addresses.empty() ? "" : " (" + addresses + ")");
}

bool wrote_any(const RunReport& report) {
  return std::any_of(report.adapters.begin(), report.adapters.end(), [](const AdapterRecord& adapter) {
    return adapter.result == AdapterResult::Programmed || adapter.result == AdapterResult::Failed ||
           adapter.result == AdapterResult::Incomplete;
  });
}

enum class CardsCame { Came, Stopped, TimedOut };

/// Waits, looking every `kCardLook`, until `done` says so of the cards that `look` finds.
CardsCame wait_until(Platform& hw, const StopRequest& stop, std::uint64_t deadline_us, Slots (*look)(Platform&),
                     const std::function<bool(const Slots&)>& done) {
  for (;;) {
    if (stop.wanted()) return CardsCame::Stopped;
    if (done(look(hw))) return CardsCame::Came;
    if (hw.monotonic_us() >= deadline_us) return CardsCame::TimedOut;
    hw.wait_for_bus(std::chrono::duration_cast<std::chrono::microseconds>(kCardLook).count());
  }
}

// The run's own cards must leave their slots first, so none is run twice;
// a card in a slot that the run's cards held, or in one the run found
// empty, is a new one. Functions that were in place beside the run's cards
// (a network adapter of another make) are none.
CardsCame wait_for_next_cards(Platform& hw, const StopRequest& stop, const Slots& before, const Slots& taken,
                              Console& con) {
  const std::uint64_t deadline = hw.monotonic_us() +
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(kCardWaitBound).count());
  if (!taken.empty()) {
    con.hint("take out the cards of this run (" + names_of(taken) + ") and put in the next ones");
    const CardsCame gone = wait_until(hw, stop, deadline, cards_in_slots, [&taken](const Slots& present) {
      return std::none_of(taken.begin(), taken.end(), [&present](const PciLocation& at) { return holds(present, at); });
    });
    if (gone != CardsCame::Came) return gone;
  }
  con.hint("waiting for the next cards");
  return wait_until(hw, stop, deadline, cards_in_place, [&before, &taken](const Slots& present) {
    return std::any_of(present.begin(), present.end(),
                       [&](const PciLocation& at) { return !holds(before, at) || holds(taken, at); });
  });
}

}  // namespace

std::optional<std::vector<std::string>> station_arguments(const std::vector<std::string>& args) {
  if (std::find(args.begin(), args.end(), kNextCardOption) == args.end()) return std::nullopt;
  std::vector<std::string> rest;
  for (const std::string& arg : args)
    if (arg != kNextCardOption) rest.push_back(arg);
  return rest;
}

std::string station_refusal(const std::vector<std::string>& args) {
  const std::string mode = run_mode(args);
  if (mode == "program" || mode == "write-map") return {};
  return std::string(kNextCardOption) + " makes a station that programs card after card, which a run of mode " +
         mode + " does not; nothing was done";
}

int run_station(const std::vector<std::string>& args, Platform& hw, Console& con, const StopRequest& stop,
                const LedgerSetting& ledger, const std::string& mode, const StationHooks& hooks) {
  int status = 0;
  for (int number = 1;; ++number) {
    hooks.begins();
    con.hint(format_text("station run %d, %s", number, utc_now().c_str()));
    const Slots before = cards_in_place(hw);
    RunReport report{.mode = mode};
    LedgerSetting numbered = ledger;
    numbered.station_run = number;
    const int ran = run(args, hw, con, stop, numbered, report);
    con.hint(run_told(number, ran, report));
    const bool mends_nothing = ran == 2 && !report.adapters.empty() && !wrote_any(report);
    status = hooks.ended(ran, report);
    if (status != ran || stop.wanted()) return status;
    if (mends_nothing) {
      con.hint("this run wrote no EEPROM of the cards it found, and changing the cards mends nothing of why; the "
               "station ends");
      return status;
    }
    const CardsCame came = wait_for_next_cards(hw, stop, before, cards_of(report), con);
    if (came == CardsCame::Stopped) {
      con.hint(format_text("the station was stopped by a signal while it waited for the next cards, after %d run%s",
                           number, number == 1 ? "" : "s"));
      return 128 + stop.signal();
    }
    if (came == CardsCame::TimedOut) {
      con.hint("no card was changed within 8 hours; the station ends");
      return status;
    }
  }
}

}  // namespace nvburn
