// station.h: who writes into the ledger: the station's name and the run's id.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace nvburn::ledger {

/// The station's name in the records: NVBURN_STATION's value when it is set
/// and not empty (pass it as `from_environment`, or null), else the host name.
std::string station_name(const char* from_environment);

/// Tells the runs of a line apart, even two at once on one PC:
/// "line-2/4711/2026-12-24T09:57:18Z" (station, process, start).
std::string run_id(std::string_view station, long process, std::chrono::system_clock::time_point start);

/// A new run's token: 128 random bits from the kernel, as 32 hexadecimal
/// digits. Its rows and its outbox records carry it, and nothing else knows
/// it: a record that another run or a person wrote never matches them.
/// Empty when the kernel gives no random bytes.
std::string run_token();

/// Whether `text` is of the form `run_token` gives.
bool is_run_token(std::string_view text);

}  // namespace nvburn::ledger
