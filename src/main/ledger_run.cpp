// ledger_run.cpp: the run's calls into the production ledger, and what each of its answers does to the run.
#include "main/ledger_run.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "main/run_end.h"
#include "core/texts.h"
#include "util/text_format.h"
#include "hw/eeprom.h"
#include "hw/model.h"
#include "image/checksum.h"
#include "ledger/digest.h"
#include "ledger/clock.h"
#include "ledger/open_ledger.h"
#include "ledger/station.h"
#include "main/change_byte.h"
#include "main/held_advice.h"
#include "main/run_outbox.h"
#include "main/stop_request.h"

namespace nvburn {

namespace {

ledger::AdapterInfo adapter_info(const Pass& pass) {
  return {.location = pci_name(pass.adapter.location()), .model = pass_model(pass)};
}

std::string image_digest(const EepromBuffer& image) { return ledger::sha256_hex(image.bytes); }

[[noreturn]] void stop_unwritten(const std::string& why, const Pass& pass, const std::string& where) {
  throw RunStopped{2, why + format_text("; nothing was written to the adapter at I/O base %04X",
                                        pass.adapter.io_base()) + (where.empty() ? "" : "; " + where)};
}

/// "released (2026-12-24T09:58:00Z)": what became of a row that is no longer the run's.
std::string now_text(const ledger::Record& now) {
  return std::string(ledger::state_name(now.state)) + " (" + now.at + ")";
}

bool this_board(const ledger::Record& holder, const std::string& station, const Pass& pass) {
  return holder.state == ledger::State::Programmed && holder.station == station &&
         holder.location == pci_name(pass.adapter.location());
}

/// The station address a /w's adapter holds before the map is written; none when its part does not answer.
std::optional<StationAddress> address_on_board(const Pass& pass) {
  EepromBuffer contents = EepromTemplate;
  const hw::EepromReport read = hw::eeprom_read_all(pass.adapter, contents);
  if (!read.complete || read.all_zero) return std::nullopt;
  return StationAddress::of_image(contents);
}

/// The address drawn from the pool, or the image's own where the ledger had
/// no pool when the run began: a pool given meanwhile waits for the next run.
ledger::ReserveOutcome draw(ledger::Claim& claim, bool pool, const EepromBuffer& image,
                            const ledger::AdapterInfo& adapter, Console& con) {
  if (!pool) return claim.reserve(StationAddress::of_image(image), adapter);
  ledger::PoolOutcome drawn = claim.draw(adapter);
  if (std::holds_alternative<ledger::NoPool>(drawn)) return claim.reserve(StationAddress::of_image(image), adapter);
  if (const auto* empty = std::get_if<ledger::PoolExhausted>(&drawn)) {
    con.hint("the ledger's pool " + empty->pool.first.colon_text() + " to " +
             empty->pool.last.colon_text() + " has no address left; 'nvledger pool FIRST LAST' gives the "
             "line a new range");
    report_and_exit(MessageCode::EndIdBoundary);
  }
  if (const auto* error = std::get_if<ledger::Error>(&drawn)) return *error;
  return std::get<ledger::Reservation>(drawn);
}

std::string change_detail(const Options& options) {
  return format_text("byte %02lX set to %02lX", convert_hex_argument(options.args[1]),
                     convert_hex_argument(options.args[2]) & 0xFF);
}

// Once a run, at its first reservation: on a line of its own, after the
// adapter's IOBASE line. A warning that cannot be worked out is left
// unsaid, as the next step of the ledger says what is wrong.
void warn_of_pool(ledger::Ledger& ledger, Console& con) {
  const ledger::Result<std::optional<ledger::PoolOutlook>> warning = ledger.pool_warning();
  if (warning && *warning) con.hint(ledger::warning_text(**warning));
}

[[noreturn]] void stop_unopened(const ledger::Error& error) {
  throw RunStopped{2, error.text + "; nothing was done, so that no adapter gets an address the ledger has not "
                                   "reserved"};
}

}  // namespace

ledger::FailureCause failure_cause(MessageCode code, std::string reason) {
  std::string line;
  for (char c : texts::message_text(code, 0))
    if (c != '\a' && !((c == ' ' || c == '\n') && (line.empty() || line.back() == ' '))) line += c == '\n' ? ' ' : c;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return {.message = line, .reason = std::move(reason)};
}

LedgerSetting LedgerSetting::from(const char* ledger, const char* station) {
  return {.value = ledger != nullptr ? std::optional<std::string>(ledger) : std::nullopt,
          .station = station != nullptr ? station : ""};
}

// An empty NVBURN_LEDGER is refused rather than read as none: a line that
// meant a ledger and lost its name must not burn addresses unrecorded.
RunLedger RunLedger::open(const LedgerSetting& setting, const Options& options, Console& con) {
  RunLedger opened;
  if (!setting.value || options.first == FirstSwitch::Usage || options.first == FirstSwitch::AutoLoad ||
      options.RunMode == RunModeKind::ReadMap)
    return opened;
  const std::string station = ledger::station_name(setting.station.c_str());
  ledger::OpenOptions how{.station = station, .engine_clock = true};
  how.tell = [&con](const std::string& line) { con.hint(line + "..."); };
  ledger::Result<std::unique_ptr<ledger::Ledger>> ledger = ledger::open_ledger(*setting.value, how);
  if (!ledger) stop_unopened(ledger.error());
  ledger::RunInfo run{.run = ledger::run_id(station, ::getpid(), std::chrono::system_clock::now()),
                      .process = ledger::this_process(), .token = ledger::run_token()};
  // append, not +: GCC 12 sees a -Wrestrict fault in Release that is none
  if (setting.station_run > 0) run.run.append("#").append(std::to_string(setting.station_run));
  if (run.token.empty())
    stop_unopened(
        ledger::Error{"the kernel gave no random bytes for the run's token (" + std::string(std::strerror(errno)) + ")"});
  deliver_outbox(**ledger, run, con);
  const ledger::Result<std::optional<ledger::Pool>> pool = (*ledger)->pool();
  if (!pool) stop_unopened(pool.error());
  opened.ledger_ = std::move(*ledger);
  opened.claim_.emplace(*opened.ledger_, run);
  opened.pool_ = pool->has_value();
  return opened;
}

void RunLedger::reserve(EepromBuffer& image, const Pass& pass, const std::function<std::string()>& where, Console& con,
                        std::optional<StationAddress> series_last) {
  if (!ledger_) return;
  if (pool_ && !pool_told_) warn_of_pool(*ledger_, con);
  pool_told_ = true;
  const ledger::ReserveOutcome outcome = draw(*claim_, pool_, image, adapter_info(pass), con);
  if (const auto* held = std::get_if<ledger::Held>(&outcome)) {
    const ledger::Result<std::optional<ledger::OutboxReport>> report = ledger_->outbox_report(held->holder.station);
    const std::string on = pool_ ? std::string() : way_on(*ledger_, held->holder.address, pass.file_name, series_last);
    stop_unwritten(held_line(*held, report ? *report : std::nullopt), pass, where() + (on.empty() ? "" : "; " + on));
  }
  if (const auto* error = std::get_if<ledger::Error>(&outcome)) stop_unwritten(error->text, pass, where());
  const ledger::Reservation& reservation = std::get<ledger::Reservation>(outcome);
  tell_freed(reservation, con);
  reservation.address.write_into(image);
  if (variant_entry(pass.variant).has_checksum) image::compute_checksum(image);
}

// Where the run leaves its series is told as it stands when the mark failed.
void RunLedger::begin_write(const Pass& pass, const std::function<std::string()>& where) {
  if (!in_hand()) return;
  const ledger::MarkOutcome marked = claim_->mark_writing();
  const auto* refused = std::get_if<ledger::NotMarked>(&marked);
  if (refused == nullptr) return;
  const std::string stands = where();
  if (refused->untold) stop_unwritten(refused->why.text + untold_mark(), pass, stands);
  if (!refused->now) stop_unwritten(refused->why.text, pass, stands);
  stop_unwritten(claim_->reservation()->address.colon_text() + " is no longer this run's on the ledger: its row is " +
                     now_text(*refused->now) + ", so another run may take the address; it is skipped",
                 pass, stands);
}

void RunLedger::give_back(bool part_may_hold, const ledger::FailureCause& cause, Console& con) {
  if (!in_hand()) return;
  const std::string address = claim_->reservation()->address.colon_text();
  const std::string stays = open_reservation();
  if (part_may_hold)
    con.hint(address + " stays held on the ledger, writing: the failed part may hold it; once it holds another "
                       "address, 'nvledger release " + address + "' frees it");
  if (const ledger::Result<ledger::Done> freed = claim_->give_back(part_may_hold, cause); !freed)
    con.hint(freed.error().text + stays);
}

std::string RunLedger::record(const EepromBuffer& image) {
  if (!in_hand()) return {};
  const std::string digest = image_digest(image);
  const ledger::RecordOutcome done = claim_->record({.image_sha256 = digest});
  if (const auto* freed = std::get_if<ledger::RowFreed>(&done)) return recorded_again(digest, freed->now);
  if (const auto* error = std::get_if<ledger::Error>(&done))
    return kept("the ledger could not record the adapter as programmed: " + error->text, digest);
  return {};
}

// A writing mark whose answer was lost may have been committed: a row
// writing with no word on its board would hold the address until an
// operator freed it, so the outbox has the next run free it.
std::string RunLedger::untold_mark() {
  const std::string text = "; whether its row became writing could not be told" + kept("", "");
  claim_->left_to_outbox();
  return text;
}

// The outbox takes the record of the reservation in hand, at the time the
// board was verified (or, with no image, of one not written).
std::string RunLedger::kept(const std::string& why, const std::string& digest) {
  bool in_outbox = false;
  const std::string where =
      keep_in_outbox(claim_->outbox_record(digest, ledger_->now()), in_outbox);
  if (in_outbox) claim_->kept_in_outbox();
  return why + where;
}

std::string RunLedger::recorded_again(const std::string& digest, const ledger::Record& now) {
  const std::string lost = claim_->reservation()->address.colon_text() + " was " + now_text(now) +
                           " on the ledger while its adapter was written, and the board holds it";
  const ledger::AgainOutcome again = claim_->record_again({.image_sha256 = digest});
  if (const auto* held = std::get_if<ledger::Held>(&again))
    return lost + "; meanwhile " + ledger::held_text(held->holder) +
           ": two boards may get it; stop that run, and read its board before it ships";
  if (const auto* failed = std::get_if<ledger::NotOnRecord>(&again)) {
    const std::string text = kept(lost + "; it could not be put on record again: " + failed->why.text, digest);
    // Its row freed the address, and no new one holds it: the outbox alone holds the board's record.
    if (!failed->reserved) claim_->left_to_outbox();
    return text;
  }
  return lost + "; it is on record again, as programmed on this board";
}

void RunLedger::before_service(const Pass& pass, const EepromBuffer& image, std::optional<StationAddress> before) {
  if (!ledger_) return;
  service_before_ = before;
  if (pass.MapMode == MapModeKind::LoadMap) service_before_ = address_on_board(pass);
  const StationAddress after = StationAddress::of_image(image);
  const ledger::Result<std::optional<ledger::Held>> holding = ledger_->holder(after);
  if (!holding) stop_unwritten(holding.error().text, pass, "");
  if (!*holding || this_board((*holding)->holder, ledger_->station(), pass)) return;
  const std::string kind = pass.MapMode == MapModeKind::LoadMap ? "/w" : "/c";
  stop_unwritten(kind + " would leave the adapter at " + pci_name(pass.adapter.location()) + " holding " +
                     after.colon_text() + ", and " + ledger::held_text((*holding)->holder) +
                     " for the board at " + (*holding)->holder.location + ": two boards would hold it",
                 pass, "");
}

std::string RunLedger::record_service(const Options& options, const Pass& pass, const EepromBuffer& image) {
  if (!ledger_) return {};
  const bool map = pass.MapMode == MapModeKind::LoadMap;
  const ledger::ServiceEvent event{.kind = map ? ledger::ServiceKind::WriteMap : ledger::ServiceKind::ChangeByte,
                                   .run = claim_->run().run,
                                   .location = pci_name(pass.adapter.location()),
                                   .model = pass_model(pass),
                                   .address = StationAddress::of_image(image),
                                   .image_sha256 = image_digest(image),
                                   .detail = map ? "" : change_detail(options),
                                   .before = service_before_};
  const ledger::Result<ledger::Done> done = ledger_->record_service(event);
  if (!done) return "the ledger could not record the " + std::string(ledger::service_switch(event.kind)) +
                    " run: " + done.error().text;
  return {};
}

std::string RunLedger::open_reservation() const {
  if (!in_hand()) return {};
  const std::string address = claim_->reservation()->address.colon_text();
  switch (claim_->stage()) {
    case ledger::ClaimStage::Kept:
      return "; " + address + " stays held on the ledger, writing, until a run delivers its record from " +
             std::string(ledger::kOutboxName);
    case ledger::ClaimStage::Writing:
      return "; " + address +
             " stays held on the ledger, writing: its part may hold it ('nvledger reserved' lists it)";
    default:
      return "; " + address +
             " stays reserved on the ledger until a later run takes it over ('nvledger reserved' lists it)";
  }
}

}  // namespace nvburn
