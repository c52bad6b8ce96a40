#!/usr/bin/env bash
# line-test.sh: boots the line stick (build/nvburn-line.img) and the network boot in QEMU, as a line PC
# would, and checks what they did from what the screen said (the serial console) and what the stick's
# NVBURN partition or the ledger holds afterwards:
#
#   bios, uefi     the demo with AFTER=poweroff under SeaBIOS and under OVMF: the log, the NODEID lines,
#                  the bench and the SQLite ledger on the stick, as the same demo on this machine leaves them
#   secure-boot    OVMF with Secure Boot on: the kernel's lockdown said on the screen, nothing programmed
#   foreign        no bench, on a PC whose network adapters are of other makes: listed, none touched,
#                  "No card found" on the screen and in the log
#   pxe            iPXE from QEMU's TFTP server; the station addresses come from a pool on a throwaway
#                  PostgreSQL that the guest reaches through QEMU's user network, closed to all but its own
#                  services and one forwarding, 10.0.2.100:5432 to the cluster on this host's loopback
#   bad-conf, no-partition, full, dirty
#                  a bad line.conf, no NVBURN partition, a full one and one that needs repair: said on the
#                  screen, nothing programmed
#
# Each boot has a time limit, so a hung boot fails. The boots run side by side, NVBURN_JOBS at a time.
#
#   bash scripts/line-test.sh [CASE...]   (default: every case)
#   NVBURN_LINE_ACCEL    tcg (the default) or kvm
#   NVBURN_LINE_BUILT=1  test the image as it is, without running scripts/line-image.sh first
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
image=$root/build/nvburn-line.img
pxe=$root/build/nvburn-line-pxe
work=$root/build/line-tests
static=$root/${NVBURN_LINE_STATIC:-build-static}
dynamic=$root/${NVBURN_LINE_DYNAMIC:-build-line}
jobs=${NVBURN_JOBS:-$(nproc)}
all_cases=(bios uefi secure-boot foreign pxe bad-conf no-partition full dirty)
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=("${all_cases[@]}")
export MTOOLS_SKIP_CHECK=1

bash scripts/deps.sh qemu-system-x86 qemu-utils ovmf ipxe-qemu seabios mtools dosfstools fdisk postgresql
[ "${NVBURN_LINE_BUILT:-}" = 1 ] || bash scripts/line-image.sh
rm -rf "$work" && mkdir -p "$work"

# TCG runs everywhere and alike; KVM, where it is wanted and works, only when asked for.
accel=${NVBURN_LINE_ACCEL:-tcg}
echo "line-test: QEMU with -accel $accel"

# ---- helpers ---------------------------------------------------------------------------------------

fail() { echo "line-test: $case: $*" >&2; exit 1; }

# The byte offset of partition 2 (NVBURN) of the disk image $1, for mtools' IMAGE@@OFFSET.
nvburn_at() { echo "$1@@$(( $(sfdisk --dump "$1" | awk -F'[=,]' '/^[^ ]+2 :/ { print $2; exit }') * 512 ))"; }

# A copy of the image for this case, with line.conf from standard input.
stick_with_conf() {
  cp --sparse=always "$image" "$dir/stick.img"
  tr -d '\000' >"$dir/line.conf"
  mcopy -o -i "$(nvburn_at "$dir/stick.img")" "$dir/line.conf" ::/line.conf
}

# Prints the file $1 of the case's stick.
on_stick() { mtype -i "$(nvburn_at "$dir/stick.img")" "::/$1"; }

# Boots QEMU with the arguments given and the case's serial console in $dir/screen, for at most
# $limit seconds; sets ended to poweroff (the guest switched itself off) or waiting (the screen says
# to switch the PC off), and fails when neither came in time.
boot() {
  timeout "$limit" qemu-system-x86_64 -accel "$accel" -m 768 -display none -no-reboot -nodefaults -vga std \
    -serial "file:$dir/screen" "$@" >"$dir/qemu.out" 2>&1 &
  local pid=$! status=0
  while kill -0 "$pid" 2>/dev/null; do
    if grep -q 'Nothing was programmed. Switch the PC off.\|Switch the PC off, change the cards' "$dir/screen" 2>/dev/null; then
      sleep 1
      kill "$pid" 2>/dev/null || true
      wait "$pid" || true
      ended=waiting
      return 0
    fi
    sleep 0.5
  done
  wait "$pid" || status=$?
  [ $status -eq 0 ] || { cat "$dir/qemu.out" >&2; tail -n 30 "$dir/screen" >&2
    fail "QEMU ended with status $status (124: no power-off and nothing on the screen within $limit s)"; }
  ended=poweroff
}

# A PC with the case's stick in a USB port; BIOS (SeaBIOS) or UEFI (OVMF) as $1 says.
boot_stick() {
  local firmware=()
  case $1 in
    bios) firmware=(-machine pc) ;;
    uefi) cp /usr/share/OVMF/OVMF_VARS_4M.fd "$dir/vars.fd"
      firmware=(-machine q35 -drive if=pflash,format=raw,unit=0,readonly=on,file=/usr/share/OVMF/OVMF_CODE_4M.fd
        -drive "if=pflash,format=raw,unit=1,file=$dir/vars.fd") ;;
    secure-boot) cp /usr/share/OVMF/OVMF_VARS_4M.ms.fd "$dir/vars.fd"
      firmware=(-machine q35,smm=on -global driver=cfi.pflash01,property=secure,value=on
        -drive if=pflash,format=raw,unit=0,readonly=on,file=/usr/share/OVMF/OVMF_CODE_4M.secboot.fd
        -drive "if=pflash,format=raw,unit=1,file=$dir/vars.fd") ;;
  esac
  shift
  boot "${firmware[@]}" -drive "if=none,id=stick,format=raw,file=$dir/stick.img" -device qemu-xhci \
    -device usb-storage,drive=stick,bootindex=0 "$@"
}

# The screen says each of the lines given (fixed strings).
screen_says() {
  local text
  for text in "$@"; do
    grep -qF -- "$text" "$dir/screen" || { tail -n 40 "$dir/screen" >&2; fail "the screen does not say '$text'"; }
  done
}

# Nothing of the stick's operator folder changed: the configuration files, the bench, no log.
nothing_programmed() {
  screen_says "Nothing was programmed."
  local name
  for name in 5170B.cfg 5176.cfg 5170CP.cfg; do
    on_stick "$name" | cmp -s - "demo/$name" || fail "$name changed"
  done
  on_stick bench/demo.json | cmp -s - bench/demo.json || fail "the bench changed"
  ! on_stick nvburn.log >/dev/null 2>&1 || fail "a run was logged"
}

# The NVBURN partition was left unmounted and whole: the check finds nothing to repair.
partition_clean() {
  local at
  at=$(nvburn_at "$dir/stick.img")
  dd if="$dir/stick.img" of="$dir/nvburn.part" bs=512 skip=$(( ${at##*@@} / 512 )) status=none
  fsck.fat -n "$dir/nvburn.part" >"$dir/fsck.out" 2>&1 || { cat "$dir/fsck.out" >&2; fail "the NVBURN partition needs repair"; }
}

# The demo as an operator runs it on this machine, with the stick's nvburn: what the stick must leave.
host_demo() {
  local station=$1
  mkdir -p "$dir/host/bench"
  cp demo/*.cfg "$dir/host/" && cp bench/demo.json "$dir/host/bench/"
  (cd "$dir/host" && export NVBURN_LEDGER=sqlite:ledger.db NVBURN_STATION=$station NVBURN_BENCH=bench/demo.json &&
    "$static/nvledger" init && "$static/nvburn" --list && "$static/nvburn" /pci) >"$dir/host/out" 2>&1
}

# The ledger's rows without their times and runs: station, location, model, address, state.
ledger_rows() { "$static/nvledger" --ledger="sqlite:$1" list --csv | cut -d, -f2-6; }

# ---- the cases -------------------------------------------------------------------------------------

demo_on() {
  local firmware=$1 station=line-$1
  stick_with_conf <<EOF
# the demo, as an operator would try the stick
SWITCHES=/pci
STATION=$station
LEDGER=sqlite:ledger.db
LIST=yes
AFTER=poweroff
BENCH=bench/demo.json
EOF
  boot_stick "$firmware"
  [ "$ended" = poweroff ] || fail "the PC did not switch itself off"
  screen_says "4 adapters programmed, station addresses:" "00 D5 2A 7B 00 00" "00 D5 2A 7B 00 01" \
    "00 D5 2A 7D 00 00" "00 D5 2A 76 00 00" "exit status 0: the run did its work" "the log is in nvburn.log on the stick"
  screen_says "  PASS" "##########        ########"
  host_demo "$station"
  local name
  for name in demo/*.cfg; do
    on_stick "${name#demo/}" | cmp -s - "$dir/host/${name#demo/}" || fail "${name#demo/} differs from the demo's on this machine"
  done
  on_stick 5170B.cfg | grep -q '^NODEID = 00 D5 2A 7B 00 02' || fail "5170B.cfg's NODEID did not advance"
  on_stick bench/demo.json | cmp -s - "$dir/host/bench/demo.json" || fail "the bench differs from the demo's on this machine"
  on_stick nvburn.log >"$dir/nvburn.log"
  grep -q "^==== .* UTC  station $station  nvburn --list" "$dir/nvburn.log" || fail "the log has no --list run of $station"
  grep -q "^==== .* UTC  station $station  nvburn /pci" "$dir/nvburn.log" || fail "the log has no run of $station"
  [ "$(grep -c 'Programming EEPROM is successful!!!' "$dir/nvburn.log")" -eq 4 ] || fail "the log does not hold 4 adapters"
  grep -q '^==== exit status 0' "$dir/nvburn.log" || fail "the log has no exit status"
  mcopy -o -i "$(nvburn_at "$dir/stick.img")" ::/ledger.db "$dir/ledger.db"
  [ "$(ledger_rows "$dir/ledger.db")" = "$(ledger_rows "$dir/host/ledger.db")" ] || fail "the ledger differs from the demo's"
  [ "$(ledger_rows "$dir/ledger.db" | grep -c "^$station,.*,programmed$")" -eq 4 ] || fail "the ledger does not hold 4 adapters"
  partition_clean
}

case_bios() { demo_on bios; }
case_uefi() { demo_on uefi; }

case_secure-boot() {
  stick_with_conf <line/line.conf
  boot_stick secure-boot
  screen_says "This PC booted with UEFI Secure Boot on, so the kernel is locked down (integrity)," \
    "Switch Secure Boot off in the PC's firmware settings"
  nothing_programmed
}

# Network adapters of other makes, all with reasons to leave them alone: with their kernel drivers an e1000
# (memory BAR 0), a virtio-net (an I/O range too short) and an ne2000 (which only its driver keeps from the
# probe); without one an eepro100 (memory BAR 0), a pcnet (I/O range too short), and a tulip, whose I/O
# range is long enough for the probe, which finds no adapter of the family there.
case_foreign() {
  stick_with_conf <<'EOF'
SWITCHES=/pci
LIST=yes
AFTER=poweroff
EOF
  boot_stick bios -device e1000 -device virtio-net-pci -device i82559er -device ne2k_pci -device pcnet -device tulip
  [ "$ended" = poweroff ] || fail "the PC did not switch itself off"
  screen_says "No card found !" "exit status 2: nvburn stopped on an error" \
    "left alone: its BAR 0 is not an I/O range, so it is no adapter of the family" \
    "spans 32 ports, fewer than the 0x54 that nvburn reads and writes" \
    "left alone: the kernel driver ne2k-pci owns it. To free it for nvburn:" \
    "no adapter of the family: its timer at +48 does not run"
  screen_says "  FAIL"
  on_stick nvburn.log >"$dir/nvburn.log"
  grep -q 'No card found !' "$dir/nvburn.log" || fail "the log does not say No card found"
  grep -q '^==== exit status 2' "$dir/nvburn.log" || fail "the log has no exit status 2"
  [ "$(grep -c '^--  ' "$dir/nvburn.log")" -eq 6 ] || fail "the listing does not show the six adapters"
  on_stick 5170B.cfg | cmp -s - demo/5170B.cfg || fail "5170B.cfg changed"
}

case_pxe() {
  local port started=0 uri
  for port in $((50000 + RANDOM % 10000)) $((50000 + RANDOM % 10000)) $((50000 + RANDOM % 10000)); do
    bash scripts/pg_cluster.sh start "$dir/pg" --tcp "$port" --no-fsync >/dev/null 2>&1 && { started=1; break; }
  done
  [ $started = 1 ] || fail "the throwaway PostgreSQL did not start"
  trap 'bash scripts/pg_cluster.sh stop "$dir/pg"' EXIT
  uri=$(cat "$dir/pg/tcp_uri")
  "$dynamic/nvledger" --ledger="$uri" init >/dev/null
  "$dynamic/nvledger" --ledger="$uri" pool 00:d5:2a:70:00:00 00:d5:2a:70:00:ff >/dev/null
  "$dynamic/nvledger" --ledger="$uri" pool --warn-below 300 >/dev/null
  mkdir -p "$dir/tftp/nvburn"
  cp "$pxe/vmlinuz" "$pxe/initrd.img" "$dir/tftp/" && cp "$pxe"/nvburn/*.cfg "$dir/tftp/nvburn/"
  cp bench/demo.json "$dir/tftp/nvburn/bench.json"
  cat >"$dir/tftp/boot.ipxe" <<'EOF'
#!ipxe
kernel vmlinuz initrd=initrd.img console=ttyS0,115200 console=tty0 quiet loglevel=3 nvburn.switches=/pci nvburn.station=pxe-1 nvburn.ledger=postgresql://postgres@10.0.2.100:5432/postgres nvburn.bench=bench.json nvburn.list=yes nvburn.after=poweroff
initrd initrd.img
boot
EOF
  boot -machine pc -netdev "user,id=net,restrict=on,tftp=$dir/tftp,bootfile=boot.ipxe,guestfwd=tcp:10.0.2.100:5432-cmd:busybox nc 127.0.0.1 $port" \
    -device e1000,netdev=net,bootindex=0
  [ "$ended" = poweroff ] || fail "the PC did not switch itself off"
  screen_says "network boot" "Station pxe-1 at 10.0.2." "pool 00:d5:2a:70:00:00 to 00:d5:2a:70:00:ff" \
    "4 adapters programmed" "00 D5 2A 70 00 00" "00 D5 2A 70 00 03" "the log is on the ledger: nvledger logs pxe-1" \
    "  nvburn: the pool has 256 addresses left; none was drawn in the last week"
  "$dynamic/nvledger" --ledger="$uri" list --csv | cut -d, -f2-6 >"$dir/rows"
  [ "$(grep -c '^pxe-1,.*,00:d5:2a:70:00:0[0-3],programmed$' "$dir/rows")" -eq 4 ] || { cat "$dir/rows" >&2; fail "the ledger does not hold the 4 boards from the pool"; }
  "$dynamic/nvledger" --ledger="$uri" logs pxe-1 >"$dir/logs"
  grep -q '^==== .*  station pxe-1  nvburn /pci' "$dir/logs" || fail "the ledger keeps no log of the run"
  [ "$(grep -c 'Programming EEPROM is successful!!!' "$dir/logs")" -eq 4 ] || fail "the log on the ledger does not hold 4 adapters"
}

case_bad-conf() {
  printf '# written on a desktop, with DOS line ends\r\nSWITCHES=/pci\r\nSWITCH=/cb\r\nLIST=maybe\r\nAFTER=later\r\nBENCH=missing.json\r\nBENCH=bench/demo.json\r\nnonsense\r\n' |
    stick_with_conf
  boot_stick bios
  screen_says "line.conf:3: unknown key 'SWITCH' (the keys: SWITCHES, STATION, LEDGER, LIST, AFTER, BENCH)" \
    "line.conf:4: LIST must be yes or no, not 'maybe'" "line.conf:5: AFTER must be wait, poweroff or reboot, not 'later'" \
    "line.conf:7: BENCH is given a second time" "line.conf:8: 'nonsense' is no KEY=value line" \
    "line.conf has the faults above."
  nothing_programmed
}

case_no-partition() {
  stick_with_conf </dev/null
  mlabel -i "$(nvburn_at "$dir/stick.img")" ::SPARE
  boot_stick bios
  screen_says "No partition labelled NVBURN was found on any disk or stick of this PC."
  nothing_programmed
}

case_full() {
  grep -v '^AFTER' line/line.conf | { cat; echo AFTER=poweroff; } | stick_with_conf
  local free
  free=$(mdir -i "$(nvburn_at "$dir/stick.img")" ::/ | sed -n 's/^ *\([0-9 ]*\) bytes free$/\1/p' | tr -d ' ')
  head -c "$((free - 65536))" /dev/zero >"$dir/filler"
  mcopy -i "$(nvburn_at "$dir/stick.img")" "$dir/filler" ::/filler
  boot_stick bios
  screen_says "The NVBURN partition (/dev/sda2) is full: 64 KiB free."
  nothing_programmed
}

# A stick pulled out, or a PC switched off, while the partition was mounted: its FAT32 boot sector says
# so (bit 0 of byte 0x41), and the check finds fault with it.
case_dirty() {
  stick_with_conf <line/line.conf
  local at=${dir}/stick.img offset
  offset=$(nvburn_at "$at"); offset=${offset##*@@}
  printf '\001' | dd of="$at" bs=1 seek=$((offset + 0x41)) conv=notrunc status=none
  boot_stick bios
  screen_says "The file system of the NVBURN partition (/dev/sda2) needs repair, so nothing is written to it." \
    "Dirty bit is set"
  nothing_programmed
}

# ---- running them ----------------------------------------------------------------------------------

limit=${NVBURN_LINE_LIMIT:-240}
run_case() {
  case=$1 dir=$work/$1
  mkdir -p "$dir"
  "case_$case" >"$dir/test.out" 2>&1 && echo "line-test: $case passed ($ended)" >>"$dir/test.out"
}

pids=() names=()
for c in "${cases[@]}"; do
  declare -F "case_$c" >/dev/null || { echo "line-test: no case '$c' (${all_cases[*]})" >&2; exit 2; }
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 0.5; done
  (run_case "$c") &
  pids+=($!) names+=("$c")
done
failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then tail -n 1 "$work/${names[$i]}/test.out"
  else failed=$((failed + 1)); cat "$work/${names[$i]}/test.out" >&2; fi
done
echo "line-test: $(( ${#cases[@]} - failed )) passed, $failed failed"
[ $failed -eq 0 ]
