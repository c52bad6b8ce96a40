#!/usr/bin/env bash
# demo.sh: installs what the build needs, builds build/nvburn, build/nvdecode and build/nvledger, and programs the
# adapters of the demo bench (a simulated PC with two 5170B, a 5176 and a 5170C+) from the demo configuration
# files, twice, to show the station addresses advancing from one run to the next, with a production ledger
# (SQLite, in the demo folder) that keeps every adapter on record; it ends by listing the ledger, and then each
# adapter with the address it now holds.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target nvburn nvdecode nvledger

# The run rewrites its configuration files and its bench, so it works on copies.
work=build/demo
rm -rf "$work" && mkdir -p "$work"
cp demo/*.cfg "$work/"
cp bench/demo.json "$work/bench.json"
cd "$work"

# The ledger of this one station: a SQLite file beside the configuration files.
export NVBURN_LEDGER=sqlite:ledger.db NVBURN_STATION=demo-station
../nvledger init

for run in 1 2; do
  printf '\n==== Run %s: NVBURN_BENCH=bench.json NVBURN_LEDGER=%s nvburn /pci\n' "$run" "$NVBURN_LEDGER"
  status=0
  NVBURN_BENCH=bench.json ../nvburn /pci || status=$?
  printf '\n==== exit status %s; the files now hold the next addresses:\n' "$status"
  grep -H -i '^ *NODEID' 5170B.cfg 5176.cfg 5170CP.cfg
done
printf '\n==== The ledger (%s): nvledger list: every address of both runs, with the PCI location it went to\n' \
  "$NVBURN_LEDGER"
../nvledger list
printf '\n==== What each adapter of the simulated PC (%s) holds now: NVBURN_BENCH=bench.json nvburn --list\n' \
  "$work/bench.json"
NVBURN_BENCH=bench.json ../nvburn --list
