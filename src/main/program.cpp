// program.cpp: reserve the address, write and verify, report, reload; or dump into the map file.
#include "main/program.h"

#include "util/replace_file.h"
#include "util/text_format.h"
#include "core/texts.h"
#include "hw/eeprom.h"
#include "hw/presence.h"
#include "image/build.h"
#include "image/checksum.h"
#include "image/map_file.h"
#include "image/pool_mark.h"
#include "image/station_address.h"
#include "main/change_byte.h"
#include "main/progress.h"
#include "main/run_end.h"

namespace nvburn {

namespace {

/// The address lines of the pass's file as they were: what a failed
/// adapter puts back.
struct Reservation {
  image::NodeIdLines lines;
  StationAddress address;
};

/// What one write, read-back and comparison gave.
struct Written {
  EepromBuffer readback{};
  hw::EepromReport write, read;
  std::optional<unsigned> mismatch;
};

constexpr unsigned kLastAddressWord = (kNodeIdOffset + kNodeIdBytes) / 2 - 1;

[[noreturn]] void file_not_advanced(RunState& run, Pass& pass, Console& con) {
  const std::string why = pass.file_name + ": the next station address could not be written to the disk (" +
                          pass.file->failure() + "); nothing was written";
  con.hint(why);
  run.ledger.give_back(false, failure_cause(MessageCode::FileOperationError, why), con);
  report_and_exit(MessageCode::FileOperationError);
}

/// The last address the file's series gives: its ENDID's, else the last behind its prefix.
std::optional<StationAddress> series_last(const EepromBuffer& image, const config::PerFileFlags& flags) {
  if (!flags.EndIdGiven() || !flags.EndIdRead) return std::nullopt;
  return StationAddress{std::uint64_t{StationAddress::of_image(image).prefix()} << 24 | flags.EndID.counter()};
}

// The ledger's reservation comes first: the file's then follows the address
// the ledger gave, and an address the ledger refused never reaches the file.
// A file that takes the pool's addresses says so once, for good: run without
// the ledger, it would give out addresses that boards hold.
Reservation reserve(RunState& run, Pass& pass, const image::NodeIdLines& lines, const config::PerFileFlags& flags,
                    Console& con) {
  run.ledger.reserve(run.EepromImage, pass, [&run] { return where_stopped(run); }, con,
                     series_last(run.EepromImage, flags));
  const Reservation reserved{lines, StationAddress::of_image(run.EepromImage)};
  if (run.ledger.draws_from_pool() && !image::find_pool_mark(*pass.file) &&
      !image::append_pool_mark(*pass.file, run.ledger.name()))
    file_not_advanced(run, pass, con);
  if (!image::write_node_ids(*pass.file, lines, reserved.address)) file_not_advanced(run, pass, con);
  run.lock.left(*pass.file, image::written_addresses(reserved.address, lines.lines.size()));
  run.Series = SeriesMark{pass.file_name, reserved.address.advanced(lines.lines.size())};
  return reserved;
}

bool touches_address(const Options& options) {
  if (options.RunMode == RunModeKind::WriteMap) return true;
  if (options.first != FirstSwitch::Change || options.args.size() < 2) return false;
  const long offset = convert_hex_argument(options.args[1]);
  return offset >= static_cast<long>(kNodeIdOffset) && offset < static_cast<long>(kNodeIdOffset + kNodeIdBytes);
}

// What a person must know before a /w or /c gives a board another address.
void tell_service_address(const Options& options, const Pass& pass, const EepromBuffer& image,
                          const std::optional<StationAddress>& before, Console& con) {
  if (!touches_address(options)) return;
  const StationAddress after = StationAddress::of_image(image);
  std::string line = format_text("the adapter at I/O base %04X will hold the station address ", pass.adapter.io_base()) +
                     after.node_id_text();
  if (before && *before != after) line += " in place of " + before->node_id_text();
  if (before && *before == after) line += ", as it does now";
  con.hint(line);
}

Written write_and_read_back(const EepromBuffer& image, const hw::Adapter& adapter, const StopRequest& stop,
                            const PassProgress& progress) {
  Written w;
  w.write = hw::eeprom_write_all(adapter, image, [&stop] { return stop.at_once(); }, progress.written());
  if (!w.write.complete && stop.at_once()) return w;
  w.read = hw::eeprom_read_all(adapter, w.readback, progress.verified());
  w.mismatch = image::first_mismatch(image, w.readback);
  return w;
}

// One line names the first cause: after a write that stopped, or a read that
// did, the words compared say nothing more about the part.
std::string verify_fault(const Written& w, const EepromBuffer& image, std::uint16_t io_base) {
  if (!w.write.complete)
    return format_text("EEPROM at I/O base %04X never reported ready at word %u; the write was stopped", io_base,
                       w.write.word);
  if (!w.read.complete)
    return format_text("EEPROM at I/O base %04X did not answer the read of word %u", io_base, w.read.word);
  if (w.mismatch)
    return format_text("EEPROM at I/O base %04X failed its verification at word %u: wrote %04X, read %04X", io_base,
                       *w.mismatch, image.word(*w.mismatch), w.readback.word(*w.mismatch));
  return {};
}

// A part that may hold the address keeps it to itself: given out again, it
// would be on two cards.
bool may_hold(const Written& w, const StationAddress& address) {
  if (!w.write.complete && w.write.word <= kLastAddressWord) return false;
  return !(w.read.complete && StationAddress::of_image(w.readback) != address);
}

void give_back(RunState& run, Pass& pass, const Reservation& reserved, const Written& w,
               const ledger::FailureCause& cause, Console& con) {
  const std::string address = reserved.address.node_id_text();
  run.ledger.give_back(may_hold(w, reserved.address), cause, con);
  if (may_hold(w, reserved.address)) {
    con.hint(address + " is not given out again: the failed part may hold it");
  } else if (image::restore_node_ids(*pass.file, reserved.lines)) {
    run.lock.left(*pass.file, image::line_addresses(reserved.lines));
    run.Series = SeriesMark{pass.file_name, reserved.address};
    con.hint(pass.file_name + " holds " + address + " again for the next adapter");
  } else {
    con.hint(pass.file_name + ": " + address + " could not be put back (" + pass.file->failure() + "); it is skipped");
  }
}

// Reserving the address may have waited on the ledger, and a pass takes
// time: something may have taken the adapter since its pass began. Nothing
// is written to it then, and its address goes back.
void require_still_free(RunState& run, Pass& pass, const std::optional<Reservation>& reserved, Console& con) {
  if (pass.adapter.platform().adapter_still_free(pass.adapter.io_base(), con)) return;
  if (reserved) {
    Written nothing;
    nothing.write = {.complete = false, .word = 0};
    give_back(run, pass, *reserved, nothing,
              failure_cause(MessageCode::NoCardFound,
                            format_text("the adapter at I/O base %04X was no longer free to write when its pass came to it",
                                        pass.adapter.io_base())),
              con);
  }
  report_and_exit(MessageCode::NoCardFound);
}

[[noreturn]] void stopped_in_write(const RunState& run, const StopRequest& stop, const Pass& pass) {
  end_stopped(stop, "stopped at once by ",
              format_text(" in the middle of the write of the adapter at I/O base %04X, whose EEPROM is incomplete; ",
                          pass.adapter.io_base()) +
                  where_stopped(run));
}

}  // namespace

void check_stop(const RunState& run, const StopRequest& stop, const Console& con) {
  if (con.output_failed())
    throw RunStopped{2, output_failure(con) + ", so the log of the run would miss adapters; stopped with " +
                            where_stopped(run)};
  if (stop.wanted()) end_stopped(stop, "stopped by ", " with " + where_stopped(run));
}

void program_adapter(RunState& run, const Options& options, Pass& pass, const config::PerFileFlags& flags,
                     const std::optional<StationAddress>& before, const StopRequest& stop, Console& con) {
  const bool series = pass.MapMode == MapModeKind::ConfigFile && !options.SkipNodeIdRewrite();
  std::optional<image::NodeIdLines> lines;
  if (series) lines = value_or_end(image::address_lines(*pass.file, pass.file_name, flags, con), con);
  if (lines)
    if (const std::optional<std::string> refused = run.lock.check(pass.file_name, *pass.file, *lines))
      stop_unwritten(run, pass.adapter.io_base(), *refused);
  check_stop(run, stop, con);
  std::optional<Reservation> reserved;
  if (lines) {
    reserved = reserve(run, pass, *lines, flags, con);
  } else {
    run.ledger.before_service(pass, run.EepromImage, before);
    tell_service_address(options, pass, run.EepromImage, before, con);
  }
  require_still_free(run, pass, reserved, con);
  run.ledger.begin_write(pass, [&run] { return where_stopped(run); });
  const PassProgress progress(con, run.Tally, pass.adapter.io_base());
  run.Passes.writing(StationAddress::of_image(run.EepromImage));
  const Written w = write_and_read_back(run.EepromImage, pass.adapter, stop, progress);
  if (!w.write.complete && stop.at_once()) stopped_in_write(run, stop, pass);
  const std::string fault = verify_fault(w, run.EepromImage, pass.adapter.io_base());
  if (!fault.empty()) {
    con.hint(fault);
    if (reserved) give_back(run, pass, *reserved, w, failure_cause(MessageCode::EepromError, fault), con);
    report_and_exit(MessageCode::EepromError);
  }
  const std::string unrecorded =
      reserved ? run.ledger.record(run.EepromImage) : run.ledger.record_service(options, pass, run.EepromImage);
  run.ProgramSucceeded = true;
  ++run.Tally.AdaptersDone;
  con.out(texts::success_report(w.readback, map_title(pass.variant, options.multi_function())));
  hw::autoload(pass.adapter);
  if (!unrecorded.empty()) throw RunStopped{2, unrecorded + "; stopped with " + where_stopped(run)};
  value_or_end(config::rewind_to_start(*pass.file, pass.file_name), con);
  if (reserved)
    for (std::size_t n = 0; n < reserved->lines.lines.size(); ++n) image::advance_node_id(run.EepromImage);
}

// A map that does not hold what the part holds must not be reported as
// saved: it would be programmed into the next card with /w.
void dump_adapter(RunState& run, Pass& pass, Console& con) {
  require_still_free(pass.adapter, con);
  const PassProgress progress(con, run.Tally, pass.adapter.io_base());
  const hw::EepromReport read = hw::eeprom_read_all(pass.adapter, run.EepromImage, progress.read());
  if (!read.complete) {
    con.hint(format_text("EEPROM at I/O base %04X did not answer the read of word %u; nothing was saved",
                         pass.adapter.io_base(), read.word));
    report_and_exit(MessageCode::EepromError);
  }
  if (read.all_zero) {
    con.hint(format_text("EEPROM at I/O base %04X read 0000 in every word, the signature word too: the part "
                         "looks absent (DO held low); nothing was saved",
                         pass.adapter.io_base()));
    report_and_exit(MessageCode::EepromError);
  }
  const Expected<Folder> here = Folder::current();
  const Expected<Done, ReplaceFailure> saved =
      here ? replace_file(*here, image::kMapFileName, image::map_text(run.EepromImage), pass.map_before)
           : ReplaceFailure{ReplaceFailure::Kind::CannotCreate, here.error().why};
  if (!saved) {
    con.hint(std::string(image::kMapFileName) + ": " + saved.error().why + "; the map is as it was");
    report_and_exit(saved.error().kind == ReplaceFailure::Kind::CannotCreate ? MessageCode::CannotOpenMap
                                                                             : MessageCode::FileOperationError);
  }
  run.MapSaved = true;
  run.Passes.dumped(StationAddress::of_image(run.EepromImage));
  ++run.Tally.AdaptersDone;
  con.out(texts::kMapSaved);
}

}  // namespace nvburn
