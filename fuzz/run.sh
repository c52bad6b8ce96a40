#!/usr/bin/env bash
# run.sh: builds the fuzz targets with clang in their own build directory and runs each for a short, bounded time.
#
#   bash fuzz/run.sh [TARGET...]   TARGET: config, map, switches, bench, ledger_location, nvdecode, nvledger
#                                  (default: all seven)
#
#   NVBURN_FUZZ_SECONDS  how long each target runs (default: 30 for config, 15 for each other one:
#                        two minutes in all)
#   NVBURN_FUZZ_BUILD    the build directory (default build-fuzz in the source tree)
#
# libFuzzer's own output goes to a log per target, build-fuzz/fuzz-TARGET.log; the terminal gets one
# line per target (its runs, coverage and corpus) and, on a finding, the end of its log. New inputs
# the fuzzer finds go to fuzz/corpus-run/TARGET, a crashing input to fuzz/corpus-run/ (both ignored
# by git). Exits non-zero on any finding.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${NVBURN_FUZZ_BUILD:-$root/build-fuzz}
found=$root/fuzz/corpus-run

# target, default seconds, longest input
declare -A default_seconds=([config]=30 [map]=15 [switches]=15 [bench]=15 [ledger_location]=15 [nvdecode]=15
                            [nvledger]=15)
declare -A max_len=([config]=4096 [map]=2048 [switches]=512 [bench]=4096 [ledger_location]=512 [nvdecode]=4096
                    [nvledger]=512)
all=(config map switches bench ledger_location nvdecode nvledger)

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
for t in "${targets[@]}"; do
  [ -n "${default_seconds[$t]:-}" ] || { echo "run.sh: no fuzz target '$t' (${all[*]})" >&2; exit 2; }
done

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNVBURN_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"${NVBURN_JOBS:-$(nproc)}" --target "${targets[@]/%/_fuzzer}" >"$build/fuzz-build.log" 2>&1 ||
  { tail -n 40 "$build/fuzz-build.log"; exit 1; }

# The targets write a scratch file per input; on a RAM disk its syncs are free.
if [[ -d /dev/shm && -w /dev/shm ]]; then export TMPDIR=/dev/shm; fi

# "#12345 DONE cov: 678 ft: 901 corp: 23/4567b ..." is libFuzzer's last status line.
summary() {
  local line
  line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$1" | tail -n 1 || true)
  [ -n "$line" ] || line=$(grep -E '^#[0-9]+' "$1" | tail -n 1 || true)
  awk '{ for (i = 1; i <= NF; i++) { if ($i == "cov:") c = $(i + 1); if ($i == "corp:") p = $(i + 1) }
         sub("#", "", $1); printf "%s runs, coverage %s, corpus %s", $1, c, p }' <<<"$line"
}

status=0
for t in "${targets[@]}"; do
  seconds=${NVBURN_FUZZ_SECONDS:-${default_seconds[$t]}}
  log=$build/fuzz-$t.log
  mkdir -p "$found/$t"
  if "$build/fuzz/${t}_fuzzer" "$found/$t" "$root/fuzz/corpus/$t" \
      -dict="$root/fuzz/$t.dict" -max_total_time="$seconds" -max_len="${max_len[$t]}" -rss_limit_mb=2048 \
      -timeout=10 -print_final_stats=1 -artifact_prefix="$found/$t-" >"$log" 2>&1; then
    printf 'fuzz %-16s %3s s: %s; no finding (log %s)\n' "$t" "$seconds" "$(summary "$log")" "$log"
  else
    printf 'fuzz %-16s %3s s: A FINDING; the end of %s:\n' "$t" "$seconds" "$log"
    tail -n 40 "$log"
    status=1
  fi
done
exit $status
