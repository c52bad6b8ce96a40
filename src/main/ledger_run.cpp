// ledger_run.cpp: the run's calls into the production ledger, and what each of its answers does to the run.
#include "main/ledger_run.h"

#include <unistd.h>

#include <chrono>

#include "base/messages.h"
#include "base/text_format.h"
#include "hw/model.h"
#include "image/checksum.h"
#include "ledger/digest.h"
#include "ledger/open_ledger.h"
#include "ledger/station.h"
#include "main/change_byte.h"
#include "main/stop_request.h"

namespace nvburn {

namespace {

/// The model as the ledger records it. A /w pass knows no bus form: the
/// controller's model alone, as its model bytes tell it.
std::string ledger_model(const Pass& pass) {
  if (pass.MapMode == MapModeKind::LoadMap)
    return std::string(variant_entry(hw::identify_variant(pass.adapter.model_bytes())).model);
  return model_name(pass.variant);
}

ledger::AdapterInfo adapter_info(const Pass& pass) {
  return {.location = pci_name(pass.adapter.location()), .model = ledger_model(pass)};
}

std::string image_digest(const EepromBuffer& image) { return ledger::sha256_hex(image.bytes); }

void put_address(EepromBuffer& image, ledger::Address address, ChipVariant variant) {
  for (std::size_t n = 0; n < kNodeIdBytes; ++n)
    image.set_byte(kNodeIdOffset + n, static_cast<std::uint8_t>(address.value >> (8 * (kNodeIdBytes - 1 - n))));
  if (variant_entry(variant).has_checksum) image::compute_checksum(image);
}

[[noreturn]] void stop_unwritten(const std::string& why, const Pass& pass, const std::string& where) {
  throw RunStopped{2, why + format_text("; nothing was written to the adapter at I/O base %04X",
                                        pass.adapter.io_base()) + (where.empty() ? "" : "; " + where)};
}

std::string held_line(const ledger::Record& holder) {
  std::string line = ledger::held_text(holder);
  if (holder.state == ledger::State::Reserved)
    line += "; if no adapter holds it, 'nvledger release " + ledger::address_text(holder.address) + "' frees it";
  return line;
}

/// The address drawn from the pool, or the image's own where the ledger has no pool.
ledger::ReserveOutcome draw(ledger::Ledger& ledger, const EepromBuffer& image, const ledger::RunInfo& run,
                            const ledger::AdapterInfo& adapter, Console& con) {
  ledger::PoolOutcome drawn = ledger.reserve_from_pool(run, adapter);
  if (std::holds_alternative<ledger::NoPool>(drawn))
    return ledger.reserve(ledger::address_of_image(image), run, adapter);
  if (const auto* empty = std::get_if<ledger::PoolExhausted>(&drawn)) {
    con.hint("the ledger's pool " + ledger::address_text(empty->pool.first) + " to " +
             ledger::address_text(empty->pool.last) + " has no address left; 'nvledger pool FIRST LAST' gives the "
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

[[noreturn]] void stop_unopened(const ledger::Error& error) {
  throw RunStopped{2, error.text + "; nothing was done, so that no adapter gets an address the ledger has not "
                                   "reserved"};
}

}  // namespace

LedgerSetting LedgerSetting::from(const char* ledger, const char* station) {
  return {.value = ledger != nullptr ? std::optional<std::string>(ledger) : std::nullopt,
          .station = station != nullptr ? station : ""};
}

// An empty NVBURN_LEDGER is refused rather than read as none: a line that
// meant a ledger and lost its name must not burn addresses unrecorded.
RunLedger RunLedger::open(const LedgerSetting& setting, const Options& options) {
  RunLedger opened;
  if (!setting.value || options.first == FirstSwitch::Usage || options.first == FirstSwitch::AutoLoad ||
      options.RunMode == RunModeKind::ReadMap)
    return opened;
  const std::string station = ledger::station_name(setting.station.c_str());
  ledger::Result<std::unique_ptr<ledger::Ledger>> ledger = ledger::open_ledger(*setting.value, {.station = station});
  if (!ledger) stop_unopened(ledger.error());
  const ledger::Result<std::optional<ledger::Pool>> pool = (*ledger)->pool();
  if (!pool) stop_unopened(pool.error());
  opened.ledger_ = std::move(*ledger);
  opened.run_ = {ledger::run_id(station, ::getpid(), std::chrono::system_clock::now())};
  opened.pool_ = pool->has_value();
  return opened;
}

void RunLedger::reserve(EepromBuffer& image, const Pass& pass, const std::string& where, Console& con) {
  if (!ledger_) return;
  const ledger::ReserveOutcome outcome = draw(*ledger_, image, run_, adapter_info(pass), con);
  if (const auto* held = std::get_if<ledger::Held>(&outcome)) stop_unwritten(held_line(held->holder), pass, where);
  if (const auto* error = std::get_if<ledger::Error>(&outcome)) stop_unwritten(error->text, pass, where);
  open_ = std::get<ledger::Reservation>(outcome);
  put_address(image, open_->address, pass.variant);
}

void RunLedger::give_back(bool part_may_hold, Console& con) {
  if (!open_) return;
  const std::string address = ledger::address_text(open_->address);
  if (part_may_hold) {
    con.hint(address + " stays reserved on the ledger: the failed part may hold it; once it holds another address, "
                       "'nvledger release " + address + "' frees it");
  } else if (const ledger::Result<ledger::Done> freed = ledger_->mark_failed(*open_); !freed) {
    con.hint(freed.error().text + "; " + address + " stays reserved on the ledger ('nvledger reserved' lists it)");
  }
  open_.reset();
}

std::string RunLedger::record(const EepromBuffer& image) {
  if (!open_) return {};
  const ledger::Result<ledger::Done> done = ledger_->record_programmed(*open_, {.image_sha256 = image_digest(image)});
  if (!done) return "the ledger could not record the adapter as programmed: " + done.error().text;
  open_.reset();
  return {};
}

void RunLedger::before_service(const Pass& pass, const EepromBuffer& image, Console& con) {
  if (!ledger_ || pass.MapMode != MapModeKind::LoadMap) return;
  const ledger::Result<std::optional<ledger::Record>> shipped = ledger_->programmed(ledger::address_of_image(image));
  if (!shipped) stop_unwritten(shipped.error().text, pass, "");
  if (*shipped)
    con.hint("/w writes the map's station address, and " + ledger::held_text(**shipped) +
             ": two adapters will hold it");
}

std::string RunLedger::record_service(const Options& options, const Pass& pass, const EepromBuffer& image) {
  if (!ledger_) return {};
  const bool map = pass.MapMode == MapModeKind::LoadMap;
  const ledger::ServiceEvent event{.kind = map ? ledger::ServiceKind::WriteMap : ledger::ServiceKind::ChangeByte,
                                   .run = run_.run,
                                   .location = pci_name(pass.adapter.location()),
                                   .model = ledger_model(pass),
                                   .address = ledger::address_of_image(image),
                                   .image_sha256 = image_digest(image),
                                   .detail = map ? "" : change_detail(options)};
  const ledger::Result<ledger::Done> done = ledger_->record_service(event);
  if (!done) return "the ledger could not record the " + std::string(ledger::service_switch(event.kind)) +
                    " run: " + done.error().text;
  return {};
}

std::string RunLedger::open_reservation() const {
  if (!open_) return {};
  return "; " + ledger::address_text(open_->address) + " stays reserved on the ledger ('nvledger reserved' lists it)";
}

}  // namespace nvburn
