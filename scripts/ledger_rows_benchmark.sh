#!/usr/bin/env bash
# ledger_rows_benchmark.sh: nvledger on a large ledger, on SQLite (a local file) and on a throwaway
# durable PostgreSQL cluster (its Unix socket): the time of an import of N lines, of a listing of every
# row in each form (with its peak memory, where GNU time is installed), of one station's shift, of
# `reserved`, and of the report of the last week and of the last day, with a pool over every row, in
# each form, beside the report's goal (a week in 2 s), and of `pool` with a threshold set, which counts the
# pool's last week as every run of nvburn then does.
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

# The record ends now, so that the pool's last week is a week of its rows.
start=$(($(date +%s) - rows))
awk -v n="$rows" -v start="$start" -f scripts/ledger_record.awk >"$work/record.txt"
at() { awk -v t="$(($1))" 'BEGIN { print strftime("%Y-%m-%dT%H:%M:%SZ", t, 1) }'; }
shift_start=$(at "start + rows - 8 * 3600")
# The record's last second is the end of the report's window.
record_end=$(at "start + rows")
week_start=$(at "start + rows - 7 * 86400")

# Prints "NAME  SECONDS s" for the command after NAME, its output dropped.
timed() {
  local name=$1 start end
  shift
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  awk -v name="$name" -v ns=$((end - start)) 'BEGIN { printf "  %-36s %8.3f s\n", name, ns / 1e9 }'
}

# As `timed`, with "over the goal" where the command took more than GOAL seconds.
timed_goal() {
  local name=$1 goal=$2 start end
  shift 2
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  awk -v name="$name" -v ns=$((end - start)) -v goal="$goal" \
    'BEGIN { over = ns / 1e9 > goal + 0; printf "  %-36s %8.3f s%s\n", name, ns / 1e9, over ? "   over the goal (" goal " s)" : "" }'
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
  "$nvledger" pool 00:d5:2a:00:00:00 00:d5:2a:ff:ff:ff >/dev/null
  for form in "" --json "--html $work/report.html"; do
    timed_goal "report${form:+ ${form%% *}}, the last week" 2 "$nvledger" report --since "$week_start" --until "$record_end" $form
    peak "$nvledger" report --since "$week_start" --until "$record_end" $form
  done
  timed_goal "report, the last day" 2 "$nvledger" report --until "$record_end"
  # What a run of nvburn counts once a threshold is set: the pool's rows of the last week.
  "$nvledger" pool --warn-days 1 >/dev/null
  timed "pool, with a week of rows to count" "$nvledger" pool
  unset NVBURN_LEDGER
}

bench SQLite "sqlite:$work/line.db"
bench PostgreSQL "$(cat "$work/pg/uri")"
