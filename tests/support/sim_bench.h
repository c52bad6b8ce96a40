// sim_bench.h: a simulated PC built from bench JSON written in the test itself.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/sim/bench.h"

namespace nvburn::testing {

/// The bench that `json` describes; a test failure and nullptr when it is not a valid bench.
inline std::unique_ptr<sim::Bench> make_bench(std::string_view json) {
  std::string error;
  std::unique_ptr<sim::Bench> bench = sim::Bench::from_json(nlohmann::ordered_json::parse(json), error);
  if (!bench) ADD_FAILURE() << "bench not accepted: " << error;
  return bench;
}

}  // namespace nvburn::testing
