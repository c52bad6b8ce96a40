// pool_command.h: nvledger pool: the line's range of addresses, how long it lasts, and when every run warns of it.
#pragma once

#include "nvledger/commands.h"

namespace nvburn::nvledger {

/// The most days --warn-days takes: ten years.
inline constexpr std::int64_t kMostWarningDays = 3650;

/// With FIRST LAST, gives the line its pool; with --warn-below N or
/// --warn-days D (0: off), sets when every run warns; with neither, shows
/// the pool, its addresses left, the last week's rate and the day it runs
/// out, and the warning's thresholds.
int pool(const Invocation& call);

}  // namespace nvburn::nvledger
