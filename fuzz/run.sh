#!/usr/bin/env bash
# run.sh: builds the fuzz targets with clang in their own build directory and runs each for a short, bounded time.
#
#   bash fuzz/run.sh [TARGET...]   TARGET: config, map, switches (default: all three)
#
#   NVBURN_FUZZ_SECONDS  how long each target runs (default: 60 for config, 30 for map and switches)
#   NVBURN_FUZZ_BUILD    the build directory (default build-fuzz in the source tree)
#
# New inputs the fuzzer finds go to fuzz/corpus-run/TARGET, a crashing input
# to fuzz/corpus-run/ (both ignored by git). Exits non-zero on any finding.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${NVBURN_FUZZ_BUILD:-$root/build-fuzz}
found=$root/fuzz/corpus-run

# target, default seconds, longest input
declare -A default_seconds=([config]=60 [map]=30 [switches]=30)
declare -A max_len=([config]=4096 [map]=2048 [switches]=512)

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(config map switches)
for t in "${targets[@]}"; do
  [ -n "${default_seconds[$t]:-}" ] || { echo "run.sh: no fuzz target '$t' (config, map, switches)" >&2; exit 2; }
done

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNVBURN_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/%/_fuzzer}"

# The targets write a scratch file per input; on a RAM disk its syncs are free.
if [[ -d /dev/shm && -w /dev/shm ]]; then export TMPDIR=/dev/shm; fi

for t in "${targets[@]}"; do
  seconds=${NVBURN_FUZZ_SECONDS:-${default_seconds[$t]}}
  printf '\n== fuzzing %s for %s s\n' "$t" "$seconds"
  mkdir -p "$found/$t"
  "$build/fuzz/${t}_fuzzer" "$found/$t" "$root/fuzz/corpus/$t" \
    -dict="$root/fuzz/$t.dict" -max_total_time="$seconds" -max_len="${max_len[$t]}" -rss_limit_mb=2048 \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$found/$t-"
done
