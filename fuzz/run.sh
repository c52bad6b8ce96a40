#!/usr/bin/env bash
# run.sh: builds the configuration fuzz target with clang in its own build directory and runs a short, bounded fuzz.
#
#   NVBURN_FUZZ_SECONDS  how long to fuzz (default 60)
#   NVBURN_FUZZ_BUILD    the build directory (default build-fuzz in the source tree)
#
# New inputs the fuzzer finds go to fuzz/corpus-run/config, a crashing input
# to fuzz/corpus-run/ (both ignored by git). Exits non-zero on any finding.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${NVBURN_FUZZ_BUILD:-$root/build-fuzz}
seconds=${NVBURN_FUZZ_SECONDS:-60}
found=$root/fuzz/corpus-run

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNVBURN_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target config_fuzzer -j"$(nproc)"

mkdir -p "$found/config"
"$build/fuzz/config_fuzzer" "$found/config" "$root/fuzz/corpus/config" \
  -dict="$root/fuzz/config.dict" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 \
  -timeout=10 -print_final_stats=1 -artifact_prefix="$found/"
