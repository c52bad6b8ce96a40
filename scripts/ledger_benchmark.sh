#!/usr/bin/env bash
# ledger_benchmark.sh: the ledger's cost per adapter on each engine, on fresh ledgers: a SQLite file
# on the local disk, and a throwaway PostgreSQL cluster (durable, fsync on) reached through its Unix
# socket and through loopback TCP. Then the adapter's own programming time on the bench, to compare.
#
#   NVBURN_BENCH_ADAPTERS  adapters per series (default 1000)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target ledger_benchmark nvburn_benchmark >/dev/null

work=$(mktemp -d /tmp/nvburn-ledger-bench.XXXXXX)
trap 'bash scripts/pg_cluster.sh stop "$work/pg"; rm -rf "$work"' EXIT
bash scripts/pg_cluster.sh start "$work/pg" --tcp 54329 >/dev/null
# A database each, so the two PostgreSQL series start empty alike.
psql -q "$(cat "$work/pg/uri")" -c "CREATE DATABASE unix_socket" -c "CREATE DATABASE loopback"
socket_uri=$(sed 's|/postgres?|/unix_socket?|' "$work/pg/uri")
tcp_uri=$(sed 's|/postgres$|/loopback|' "$work/pg/tcp_uri")

build/tests/ledger_benchmark --adapters="${NVBURN_BENCH_ADAPTERS:-1000}" \
  "sqlite:$work/line.db" "$socket_uri" "$tcp_uri"
printf '\nThe adapter itself, on the bench:\n'
build/tests/nvburn_benchmark
