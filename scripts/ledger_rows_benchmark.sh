#!/usr/bin/env bash
# ledger_rows_benchmark.sh: nvledger on a large ledger, on SQLite (a local file) and on a throwaway
# durable PostgreSQL cluster (its Unix socket): the time of an import of N lines, of a listing of every
# row in each form (with its peak memory, where GNU time is installed), of one station's shift, and of
# `reserved`.
#
#   NVBURN_BENCH_ROWS  lines imported (default 1000000)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target nvledger >/dev/null
nvledger=$root/build/nvledger
rows=${NVBURN_BENCH_ROWS:-1000000}

work=$(mktemp -d /tmp/nvburn-rows-bench.XXXXXX)
trap 'bash scripts/pg_cluster.sh stop "$work/pg" >/dev/null 2>&1; rm -rf "$work"' EXIT
bash scripts/pg_cluster.sh start "$work/pg" >/dev/null

awk -v n="$rows" -f scripts/ledger_record.awk >"$work/record.txt"
shift_start=$(awk -v n="$rows" 'BEGIN { print strftime("%Y-%m-%dT%H:%M:%SZ", 1767225600 + n - 8 * 3600, 1) }')

# Prints "NAME  SECONDS s" for the command after NAME, its output dropped.
timed() {
  local name=$1 start end
  shift
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  awk -v name="$name" -v ns=$((end - start)) 'BEGIN { printf "  %-36s %8.3f s\n", name, ns / 1e9 }'
}

# Prints the peak resident memory of the command, when GNU time can tell it.
peak() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1 | awk '{ printf "  peak memory %d KiB\n", $1 }'
  fi
}

bench() {
  local name=$1 where=$2
  printf '\n%s, %s rows:\n' "$name" "$rows"
  NVBURN_LEDGER=$where "$nvledger" init >/dev/null
  export NVBURN_LEDGER=$where
  timed "import" "$nvledger" import "$work/record.txt"
  for form in "" --csv --json; do
    timed "list $form" "$nvledger" list $form
    peak "$nvledger" list $form
  done
  timed "list --station line-3 --since (8 h)" "$nvledger" list --station line-3 --since "$shift_start"
  timed "list --since (8 h)" "$nvledger" list --since "$shift_start"
  timed "reserved" "$nvledger" reserved
  unset NVBURN_LEDGER
}

bench SQLite "sqlite:$work/line.db"
bench PostgreSQL "$(cat "$work/pg/uri")"
