#!/usr/bin/env bash
# ledger_benchmark.sh: the ledger's cost per adapter on each engine, on fresh ledgers: a SQLite file
# on the local disk, and a throwaway PostgreSQL cluster (durable, fsync on) reached through its Unix
# socket and through loopback TCP. Then the adapter's own programming time on the bench, to compare.
#
# Last, whole runs of the built nvburn on a bench of four boards, without a ledger and with each, so that
# the ledger's share of a run (opening it once, then a reservation and a record per adapter) shows beside
# the run's own real time; the bench's virtual time is what the boards themselves would take.
#
#   NVBURN_BENCH_ADAPTERS  adapters per series (default 1000)
#   NVBURN_BENCH_RUNS      whole runs per ledger (default 30)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target ledger_benchmark nvburn_benchmark nvburn nvledger >/dev/null

work=$(mktemp -d /tmp/nvburn-ledger-bench.XXXXXX)
trap 'bash scripts/pg_cluster.sh stop "$work/pg"; rm -rf "$work"' EXIT
bash scripts/pg_cluster.sh start "$work/pg" --tcp 54329 >/dev/null
# A database each, so the two PostgreSQL series start empty alike.
psql -q "$(cat "$work/pg/uri")" -c "CREATE DATABASE unix_socket" -c "CREATE DATABASE loopback" \
  -c "CREATE DATABASE runs_socket" -c "CREATE DATABASE runs_loopback"
socket_uri=$(sed 's|/postgres?|/unix_socket?|' "$work/pg/uri")
tcp_uri=$(sed 's|/postgres$|/loopback|' "$work/pg/tcp_uri")

build/tests/ledger_benchmark --adapters="${NVBURN_BENCH_ADAPTERS:-1000}" \
  "sqlite:$work/line.db" "$socket_uri" "$tcp_uri"
printf '\nThe adapter itself, on the bench:\n'
build/tests/nvburn_benchmark

# Runs of nvburn over four 5176 boards from one file, with the ledger $2 ("" for none); prints the mean
# real time of a run and of an adapter, and the bench's virtual time of the last run.
whole_runs() {
  local name=$1 where=$2 dir="$work/runs-$1" runs=${NVBURN_BENCH_RUNS:-30} start end board='{"model": "5176", "eeprom": {"words": 64}}'
  local ledger=()
  mkdir -p "$dir"
  printf 'NODEID = 00 D5 2A 76 00 00\r\nGEP = 11\r\n' >"$dir/5176.cfg"
  echo "{\"functions\": [$board, $board, $board, $board]}" >"$dir/pc.json"
  if [ -n "$where" ]; then
    build/nvledger --ledger="$where" init >/dev/null
    ledger=(NVBURN_LEDGER="$where")
  fi
  start=$(date +%s%N)
  for _ in $(seq "$runs"); do
    (cd "$dir" && env -u NVBURN_LEDGER NVBURN_BENCH=pc.json "${ledger[@]}" "$root/build/nvburn" /pci >/dev/null)
  done
  end=$(date +%s%N)
  printf '%-12s %3s runs  real %7s us per run, %6s us per adapter  (virtual %s us per run)\n' "$name" "$runs" \
    "$(( (end - start) / 1000 / runs ))" "$(( (end - start) / 4000 / runs ))" \
    "$(sed -n 's/.*"last_run_us": *\([0-9]*\).*/\1/p' "$dir/pc.json")"
}

printf '\nWhole runs of nvburn on a bench of four boards (93C46), the ledger opened once per run:\n'
whole_runs none ""
whole_runs sqlite "sqlite:$work/runs.db"
whole_runs pg-socket "$(sed 's|/postgres?|/runs_socket?|' "$work/pg/uri")"
whole_runs pg-loopback "$(sed 's|/postgres$|/runs_loopback|' "$work/pg/tcp_uri")"
