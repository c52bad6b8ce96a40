// clock.h: the time the ledger stamps its rows with, and its written form.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nvburn::ledger {

/// Where the ledger takes the time from; tests hand it a fixed one.
using Clock = std::function<std::chrono::system_clock::time_point()>;

/// The clock of the PC.
Clock system_clock();

/// UTC in ISO 8601 to the second, "2026-12-24T09:57:18Z": the form every row
/// carries, which sorts as the times do.
std::string utc_text(std::chrono::system_clock::time_point at);

/// Reads a UTC time written as `utc_text` writes it, to the minute
/// ("2026-12-24T09:57Z") or as a day ("2026-12-24", its first second), into
/// `utc_text`'s form; none for anything else, a time without its Z included.
std::optional<std::string> parse_utc_text(std::string_view text);

/// The time of that form; none for any other text.
std::optional<std::chrono::system_clock::time_point> parse_utc(std::string_view text);

}  // namespace nvburn::ledger
