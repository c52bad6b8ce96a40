#!/usr/bin/env bash
# ledger_benchmark.sh: what the ledger costs per adapter, a reservation, the writing mark and a record,
# on SQLite (a file on the local disk) and on a throwaway durable PostgreSQL cluster (fsync on) through
# its Unix socket and through loopback TCP, on ledgers of 0, 100,000 and 1,000,000 rows that `nvledger
# import` brought in (one address in 1000 left out: holes). Each size is measured on a ledger without
# a pool (the file's NODEID, counting up above the rows) and on one whose pool lies over the imported
# addresses and above them (each NODEID reserved, then each address drawn from the pool: the holes
# first), each then opened as a run opens it once. Then one adapter's own programming on the bench,
# and whole runs of the built nvburn over four boards with the largest ledger of each kind and without
# a ledger, interleaved round by round, so that the ledger's share of a run shows beside the run's own
# real time. Every series prints its least, median and greatest time; a series of the ledger whose
# median exceeds its goal (2 ms per adapter on SQLite, 3 ms on PostgreSQL) says "over the goal".
#
#   NVBURN_BENCH_ADAPTERS  adapters per series (default 1000)
#   NVBURN_BENCH_RUNS      whole runs per ledger (default 20)
#   NVBURN_BENCH_SIZES     ledger sizes in rows (default "0 100000 1000000")
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
cmake -S . -B build >/dev/null
cmake --build build -j"${NVBURN_JOBS:-$(nproc)}" --target ledger_benchmark nvburn_benchmark nvburn nvledger >/dev/null
nvledger=$root/build/nvledger
sizes=${NVBURN_BENCH_SIZES:-0 100000 1000000}
pool=(00:d5:2a:00:00:00 00:d5:2a:ff:ff:ff)

work=$(mktemp -d /tmp/nvburn-ledger-bench.XXXXXX)
trap 'bash scripts/pg_cluster.sh stop "$work/pg" >/dev/null 2>&1; rm -rf "$work"' EXIT
bash scripts/pg_cluster.sh start "$work/pg" --tcp 54329 >/dev/null
pg_socket() { sed "s|/postgres?|/$1?|" "$work/pg/uri"; }
pg_psql() { local database=$1; shift; psql -q -X -v ON_ERROR_STOP=1 "$(pg_socket "$database")" "$@"; }
pg_tcp() { sed "s|/postgres\$|/$1|" "$work/pg/tcp_uri"; }

# The ledgers of `size` rows that the copies start from: $work/rows-SIZE.db and database rows_SIZE,
# as an import leaves them (no statistics gathered since).
make_sources() {
  local size=$1 record="$work/record.txt"
  awk -v n="$size" -v holes=1000 -f scripts/ledger_record.awk >"$record"
  pg_psql postgres -c "CREATE DATABASE rows_$size"
  for where in "sqlite:$work/rows-$size.db" "$(pg_socket "rows_$size")"; do
    "$nvledger" --ledger="$where" init >/dev/null
    [ "$size" -eq 0 ] || "$nvledger" --ledger="$where" import "$record" >/dev/null
  done
}

# A copy of the ledger of `size` rows, as NAME, on ENGINE (sqlite, pg-socket or pg-loopback), with the
# line's pool where POOL is "pool"; prints its location.
ledger_copy() {
  local size=$1 name=$2 engine=$3 with=$4 where
  case $engine in
    sqlite)
      cp "$work/rows-$size.db" "$work/$name.db"
      where="sqlite:$work/$name.db" ;;
    pg-*)
      pg_psql postgres -c "CREATE DATABASE $name TEMPLATE rows_$size STRATEGY FILE_COPY"
      if [ "$engine" = pg-socket ]; then where=$(pg_socket "$name"); else where=$(pg_tcp "$name"); fi ;;
  esac
  [ "$with" != pool ] || "$nvledger" --ledger="$where" pool "${pool[@]}" >/dev/null
  echo "$where"
}

goal_us() { case $1 in sqlite) echo 2000 ;; *) echo 3000 ;; esac; }

steps_of_the_ledger() {
  local size engine with where n=0
  printf 'A reservation, the writing mark and a record per adapter:\n'
  for size in $sizes; do
    make_sources "$size"
    for engine in sqlite pg-socket pg-loopback; do
      for with in none pool; do
        n=$((n + 1))
        where=$(ledger_copy "$size" "steps_$n" "$engine" "$with")
        build/tests/ledger_benchmark --adapters="${NVBURN_BENCH_ADAPTERS:-1000}" --goal-us="$(goal_us "$engine")" \
          --label="$engine, $size rows, $([ "$with" = pool ] && echo "a pool" || echo "no pool")" "$where"
      done
    done
  done
}

# A station folder for whole runs: four 5176 boards (93C46) from one file, whose NODEID lies above the
# pool and every other station's.
station() {
  local dir="$work/runs-$1" board='{"model": "5176", "eeprom": {"words": 64}}'
  mkdir -p "$dir"
  printf 'NODEID = 00 D5 2C %02X 00 00\r\nGEP = 11\r\n' "$2" >"$dir/5176.cfg"
  echo "{\"functions\": [$board, $board, $board, $board]}" >"$dir/pc.json"
  echo "$dir"
}

# Prints "NAME  min ... median ... max ... ms" for the times in microseconds on standard input, and the
# ledger's share per adapter against the median `none` (in us) where given.
summary() {
  sort -n | awk -v name="$1" -v none="${2:-}" '{ t[NR] = $1 } END {
    m = t[int((NR + 1) / 2)]
    printf "  %-28s %3d runs  min %6.1f  median %6.1f  max %6.1f ms", name, NR, t[1] / 1000, m / 1000, t[NR] / 1000
    if (none != "") printf "   the ledger: %5.2f ms per adapter", (m - none) / 4000
    printf "\n"
  }'
}

whole_runs() {
  local size=${sizes##* } runs=${NVBURN_BENCH_RUNS:-20} names=(none) wheres=("") n=0 name with start
  for engine in sqlite pg-socket pg-loopback; do
    for with in none pool; do
      if [ "$with" = pool ]; then names+=("$engine, a pool"); else names+=("$engine"); fi
      n=$((n + 1))
      wheres+=("$(ledger_copy "$size" "runs_$n" "$engine" "$with")")
    done
  done
  printf '\nWhole runs of nvburn /pci over four boards (93C46), without a ledger and with one of %s rows:\n' "$size"
  for n in "${!names[@]}"; do station "$n" "$n" >/dev/null; done
  for _ in $(seq "$runs"); do
    for n in "${!names[@]}"; do
      start=$EPOCHREALTIME
      (cd "$work/runs-$n" && env -u NVBURN_LEDGER NVBURN_BENCH=pc.json ${wheres[n]:+NVBURN_LEDGER="${wheres[n]}"} \
        "$root/build/nvburn" /pci >/dev/null)
      echo "$(( (${EPOCHREALTIME/./} - ${start/./}) ))" >>"$work/runs-$n/times"
    done
  done
  local none
  none=$(sort -n "$work/runs-0/times" | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }')
  for n in "${!names[@]}"; do
    if [ "$n" -eq 0 ]; then summary none <"$work/runs-0/times"; else summary "${names[n]}" "$none" <"$work/runs-$n/times"; fi
  done
  printf '  (the bench'"'"'s virtual time of a run: %s us)\n' \
    "$(sed -n 's/.*"last_run_us": *\([0-9]*\).*/\1/p' "$work/runs-0/pc.json")"
}

printf 'On %s cores; %s\n\n' "$(nproc)" "$(df -T "$work" | awk 'NR == 2 { print $2 " on " $1 }')"
steps_of_the_ledger
printf '\nThe adapter itself, on the bench:\n'
build/tests/nvburn_benchmark
whole_runs
