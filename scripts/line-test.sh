#!/usr/bin/env bash
# line-test.sh: boots the line stick (build/nvburn-line.img) and the network boot in QEMU, as a line PC
# would, and checks what they did from what the screen said (the serial console) and what the stick's
# NVBURN partition or the ledger holds afterwards:
#
#   bios, uefi     the demo with AFTER=poweroff under SeaBIOS and under OVMF: the log, the NODEID lines,
#                  the bench and the SQLite ledger on the stick, as the same demo on this machine leaves them;
#                  and the time from power-on to nvburn's first line, which fails above its bound
#   secure-boot    OVMF with Secure Boot on: the kernel's lockdown said on the screen, nothing programmed
#   foreign        no bench, on a PC whose network adapters are of other makes: listed, none touched and no
#                  driver bound to any, "No card found" on the screen and in the log, the ledger made
#   pool           two sticks' PCs and one PC booted from the network (iPXE from QEMU's TFTP server, /f's
#                  file fetched) draw their station addresses from one pool on a throwaway PostgreSQL, which
#                  each guest reaches through QEMU's user network, closed to all but its own services and one
#                  forwarding, 10.0.2.100:5432 to the cluster on this host's loopback; the sticks' password
#                  comes from ledger.pgpass on the stick and shows on no screen; no address twice
#   answer         no switches: the bus question, answered with keys typed on the PC's keyboard
#   answer-3       the same, answered 3: why it was refused, on the screen and in the log, nothing programmed
#   multi-function SWITCHES=/pci /mf: the four adapters programmed, on the screen and in the log
#   dump           SWITCHES=/r /#1: the first adapter's EEPROM saved into 5170X.map, said as such
#   setup-fault    a configuration file missing on the stick: why, and nothing programmed
#   station        AFTER=next: three cards changed one after another on the bench's schedule, without a
#                  restart, each programmed once and on the stick's ledger in a run of its own
#   hotplug        AFTER=next on a PC with a PCIe hot-plug slot (QEMU's pcie-root-port): a network adapter
#                  put in and taken out through the monitor, each seen by the waiting station on the real
#                  kernel; stop typed ends the station
#   pulled         the stick pulled out while nvburn runs: what the screen says
#   reboot         AFTER=reboot: the PC starts again
#   bad-conf, no-partition, full, dirty
#                  a bad line.conf, no NVBURN partition, a full one and one that needs repair: said on the
#                  screen, nothing programmed
#   repair         one that needs repair, and repair typed: fsck.fat repairs it, the PC starts again
#
# Each boot has a time limit, so a hung boot fails. The boots run side by side, NVBURN_JOBS at a time. Each
# line of each screen is kept with the seconds since power-on (DIR/screen.times).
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
all_cases=(bios uefi secure-boot foreign pool answer answer-3 multi-function dump setup-fault station hotplug pulled reboot
  bad-conf no-partition full dirty repair)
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

# Copies the serial console on standard input to $dir/screen as it comes, and each line to
# $dir/screen.times after the milliseconds since $1 (EPOCHREALTIME at power-on) at which it began. A
# text without a line end (the bus question) reaches the screen file within a fifth of a second.
stamp_screen() {
  local start=${1/./} line status pending="" began=""
  : >"$dir/screen" && : >"$dir/screen.times"
  while :; do
    status=0
    IFS= read -r -t 0.2 line || status=$?
    { [ -n "$line" ] || [ $status -eq 0 ]; } && [ -z "$began" ] && began=$(( (${EPOCHREALTIME/./} - start) / 1000 ))
    if [ $status -eq 0 ]; then
      printf '%s\n' "$line" >>"$dir/screen"
      printf '%s %s\n' "$began" "$pending$line" >>"$dir/screen.times"
      pending="" began=""
      continue
    fi
    printf '%s' "$line" >>"$dir/screen"
    pending=$pending$line
    if [ $status -le 128 ]; then  # the end of the console: QEMU ended
      [ -z "$pending" ] || printf '%s %s\n' "$began" "$pending" >>"$dir/screen.times"
      return 0
    fi
  done
}

# Types a command on QEMU's monitor of the running boot ("sendkey ret", "device_del stickdev").
# Opened for reading and writing, the pipe never waits for QEMU, nor blocks once it has ended.
monitor() { { printf '%s\n' "$*" >&3; } 3<>"$dir/monitor.in"; }

# Waits up to $2 seconds until the screen says $1 (a fixed string); fails when it does not.
await_screen() {
  local tries=0
  while ! grep -qF -- "$1" "$dir/screen" 2>/dev/null; do
    [ $tries -lt $(( $2 * 10 )) ] || { tail -n 30 "$dir/screen" >&2; fail "the screen did not say '$1' within $2 s"; }
    sleep 0.1
    tries=$((tries + 1))
  done
}

# Boots QEMU with the arguments given and the case's serial console in $dir/screen, for at most
# $limit seconds, with its monitor on $dir/monitor.in (monitor above; its few answers stay in the
# pipe $dir/monitor.out, which QEMU holds open itself); sets ended to poweroff (the
# guest switched itself off, or restarted) or waiting (the screen says to switch the PC off), and fails
# when neither came in time. With boot_as=background it returns at once, the boot's process in
# boot_pid, and boot_wait then waits for it; with boot_reboots=1 a restart starts the PC again.
boot() {
  rm -f "$dir/monitor.in" "$dir/monitor.out" && mkfifo "$dir/monitor.in" "$dir/monitor.out"
  local start=$EPOCHREALTIME reboot=-no-reboot
  [ "${boot_reboots:-}" != 1 ] || reboot=""
  { timeout "$limit" qemu-system-x86_64 -accel "$accel" -m 768 -display none $reboot -nodefaults -vga std \
      -serial stdio -monitor "pipe:$dir/monitor" "$@" </dev/null 2>"$dir/qemu.out" | stamp_screen "$start"
    exit "${PIPESTATUS[0]}"; } &
  boot_pid=$!
  [ "${boot_as:-}" = background ] || boot_wait
}

boot_wait() {
  local status=0
  while kill -0 "$boot_pid" 2>/dev/null; do
    if grep -q 'Nothing was programmed. Switch the PC off.\|Switch the PC off, change the cards\|The station has ended. Switch the PC off.' "$dir/screen" 2>/dev/null; then
      sleep 1
      monitor quit
      wait "$boot_pid" || true
      ended=waiting
      return 0
    fi
    sleep 0.2
  done
  wait "$boot_pid" || status=$?
  [ $status -eq 0 ] || { cat "$dir/qemu.out" >&2; tail -n 30 "$dir/screen" >&2
    fail "QEMU ended with status $status (124: no power-off and nothing on the screen within $limit s)"; }
  ended=poweroff
}

# The milliseconds from power-on to nvburn's first line on the screen, the first line of its --list.
first_line_ms() { awk '$2 ~ /^(\/#[0-9]|--|#[0-9])/ { print $1; exit }' "$dir/screen.times"; }

# The boot to nvburn's first line took at most $1 milliseconds: the figure goes to the case's report.
boot_within() {
  local ms
  ms=$(first_line_ms)
  [ -n "$ms" ] || fail "nvburn's first line is not on the screen"
  boot_ms=$ms
  [ "$ms" -le "$1" ] || fail "nvburn's first line came $ms ms after power-on, later than the bound of $1 ms"
}

# A PC with the case's stick in a USB port; BIOS (SeaBIOS) or UEFI (OVMF) as $1 says.
boot_stick() {
  local firmware=()
  case $1 in
    bios) firmware=(-machine pc) ;;
    q35) firmware=(-machine q35) ;;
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
    -device usb-storage,drive=stick,bootindex=0,id=stickdev "$@"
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

# The bounds on the time from power-on to nvburn's first line, in milliseconds: 4 s under SeaBIOS; under
# OVMF, whose firmware alone takes 3.5 s longer than SeaBIOS before it starts the stick's boot loader
# (under TCG), those 3.5 s more. The boots measured take 2.4-2.7 s and 5.8-6.1 s (the README has the
# figures): the room left is for a CI machine that is busy with more than these two boots.
bound_ms_bios=4000 bound_ms_uefi=7500

# A ledger made on this machine by the stick's own nvledger, as a stick that has been used holds it.
ledger_on_stick() {
  "$static/nvledger" --ledger="sqlite:$dir/made.db" init >/dev/null
  mcopy -o -i "$(nvburn_at "$dir/stick.img")" "$dir/made.db" ::/ledger.db
}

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
  ledger_on_stick
  boot_stick "$firmware"
  [ "$ended" = poweroff ] || fail "the PC did not switch itself off"
  local bound=bound_ms_$firmware
  boot_within "${!bound}"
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

# Network adapters of other makes, all with reasons to leave them alone: an e1000 and an eepro100 (memory
# BAR 0), a virtio-net, an ne2000 and a pcnet (I/O ranges too short), and a tulip, whose I/O range is
# long enough for the probe, which finds no adapter of the family there. A stick without a PostgreSQL
# ledger loads no network driver: no adapter has one. Its ledger is made at this first boot.
case_foreign() {
  stick_with_conf <<'EOF'
SWITCHES=/pci
LEDGER=sqlite:ledger.db
LIST=yes
AFTER=poweroff
EOF
  boot_stick bios -device e1000 -device virtio-net-pci -device i82559er -device ne2k_pci -device pcnet -device tulip
  [ "$ended" = waiting ] || fail "the PC did not stay on the screen that says why nothing was programmed"
  screen_says "created the ledger sqlite:ledger.db" "No card found !" "exit status 2: nvburn stopped on an error" \
    "Nothing was programmed. Switch the PC off." \
    "left alone: its BAR 0 is not an I/O range, so it is no adapter of the family" \
    "spans 32 ports, fewer than the 0x54 that nvburn reads and writes" \
    "not of the family: its timer at +48 does not run"
  screen_says "  FAIL"
  ! grep -q 'owns it' "$dir/screen" || fail "a network adapter was given a driver: $(grep 'owns it' "$dir/screen")"
  on_stick nvburn.log >"$dir/nvburn.log"
  grep -q 'No card found !' "$dir/nvburn.log" || fail "the log does not say No card found"
  grep -q '^==== exit status 2' "$dir/nvburn.log" || fail "the log has no exit status 2"
  [ "$(grep -c '^--  ' "$dir/nvburn.log")" -eq 6 ] || fail "the listing does not show the six adapters"
  on_stick 5170B.cfg | cmp -s - demo/5170B.cfg || fail "5170B.cfg changed"
  mcopy -o -i "$(nvburn_at "$dir/stick.img")" ::/ledger.db "$dir/ledger.db"
  [ "$(ledger_rows "$dir/ledger.db" | grep -vc '^station,')" -eq 0 ] || fail "the ledger holds rows"
  partition_clean
}

# ---- the line's PostgreSQL ledger ---------------------------------------------------------------

stick_secret=stick-secret-4711

# A throwaway PostgreSQL on this host's loopback, $dir/pg, with a ledger and its pool; the role line
# logs in over TCP with a password only (the sticks'), postgres without one (the network boot's).
# Sets pg_uri (postgres's, over TCP) and pg_port.
start_line_ledger() {
  local port started=0 data
  for port in $((50000 + RANDOM % 10000)) $((50000 + RANDOM % 10000)) $((50000 + RANDOM % 10000)); do
    bash scripts/pg_cluster.sh start "$dir/pg" --tcp "$port" --no-fsync >/dev/null 2>&1 && { started=1; break; }
  done
  [ $started = 1 ] || fail "the throwaway PostgreSQL did not start"
  trap 'bash scripts/pg_cluster.sh stop "$dir/pg"' EXIT
  pg_uri=$(cat "$dir/pg/tcp_uri") pg_port=$port
  data=$(cat "$dir/pg/cluster")/data
  psql -q "$(cat "$dir/pg/uri")" -c "CREATE ROLE line LOGIN SUPERUSER PASSWORD '$stick_secret'" >/dev/null
  { echo "host all line 127.0.0.1/32 scram-sha-256"; cat "$data/pg_hba.conf"; } >"$dir/pg_hba.conf"
  cat "$dir/pg_hba.conf" >"$data/pg_hba.conf"
  psql -q "$(cat "$dir/pg/uri")" -c "SELECT pg_reload_conf()" >/dev/null
  "$dynamic/nvledger" --ledger="$pg_uri" init >/dev/null
  "$dynamic/nvledger" --ledger="$pg_uri" pool 00:d5:2a:70:00:00 00:d5:2a:70:00:ff >/dev/null
  "$dynamic/nvledger" --ledger="$pg_uri" pool --warn-below 300 >/dev/null
}

# QEMU's user network for a line PC: DHCP, TFTP from $1 (if given), and 10.0.2.100:5432 the ledger.
line_network() {
  echo "user,id=net,restrict=on${1:+,tftp=$1,bootfile=boot.ipxe},guestfwd=tcp:10.0.2.100:5432-cmd:busybox nc 127.0.0.1 $pg_port"
}

# A stick's PC on the line's ledger, in $dir/$1 (station $1): its password in ledger.pgpass on the stick.
pool_stick() {
  dir=$dir/$1
  mkdir -p "$dir"
  stick_with_conf <<EOF
SWITCHES=/pci
STATION=$1
LEDGER=postgresql://line@10.0.2.100:5432/postgres
LIST=yes
AFTER=poweroff
BENCH=bench/demo.json
EOF
  printf '10.0.2.100:5432:*:line:%s\n' "$stick_secret" >"$dir/ledger.pgpass"
  mcopy -o -i "$(nvburn_at "$dir/stick.img")" "$dir/ledger.pgpass" ::/ledger.pgpass
  boot_stick bios -netdev "$(line_network)" -device e1000,netdev=net
  [ "$ended" = poweroff ] || fail "$1: the PC did not switch itself off"
  screen_says "Starting the network ..." \
    "Ledger postgresql://line@10.0.2.100:5432/postgres at 10.0.2.15, pool 00:d5:2a:70:00:00 to 00:d5:2a:70:00:ff" \
    "4 adapters programmed" "the log is in nvburn.log on the stick" "  nvburn: the pool has "
  [ "$(on_stick nvburn.log | grep -c 'Programming EEPROM is successful!!!')" -eq 4 ] || fail "$1: the log does not hold 4 adapters"
}

# The network boot's PC, in $dir/$1 (station $1), with a bench of a 5170C, whose file /f names.
pool_network() {
  dir=$dir/$1
  mkdir -p "$dir/tftp/nvburn"
  cp "$pxe/vmlinuz" "$pxe/initrd.img" "$dir/tftp/" && cp "$pxe"/nvburn/*.cfg "$dir/tftp/nvburn/"
  sed 's/"5170C+"/"5170C"/' bench/demo.json >"$dir/tftp/nvburn/bench.json"
  mv "$dir/tftp/nvburn/5170C.cfg" "$dir/tftp/nvburn/line-c.cfg"
  cat >"$dir/tftp/boot.ipxe" <<EOF
#!ipxe
kernel vmlinuz initrd=initrd.img console=ttyS0,115200 console=tty0 quiet loglevel=3 nvburn.switches="/pci /f line-c.cfg" nvburn.station=$1 nvburn.ledger=postgresql://postgres@10.0.2.100:5432/postgres nvburn.bench=bench.json nvburn.list=yes nvburn.after=poweroff
initrd initrd.img
boot
EOF
  boot -machine pc -netdev "$(line_network "$dir/tftp")" -device e1000,netdev=net,bootindex=0
  [ "$ended" = poweroff ] || fail "$1: the PC did not switch itself off"
  screen_says "network boot" "Station $1 at 10.0.2." "pool 00:d5:2a:70:00:00 to 00:d5:2a:70:00:ff" \
    "** 5170C (PCI) EEPROM map **" "4 adapters programmed" "the log is on the ledger: nvledger logs $1" \
    "  nvburn: the pool has "
  ! grep -q 'Can not open\|was not used' "$dir/screen" || fail "$1: the file of /f did not reach nvburn"
  "$dynamic/nvledger" --ledger="$pg_uri" logs "$1" >"$dir/logs"
  grep -q "^==== .*  station $1  nvburn /pci /f line-c.cfg" "$dir/logs" || fail "$1: the ledger keeps no log of the run"
  [ "$(grep -c 'Programming EEPROM is successful!!!' "$dir/logs")" -eq 4 ] || fail "$1: the log on the ledger does not hold 4 adapters"
}

# A stick's PC whose line.conf names the ledger $2, on the network $3, which cannot give a pool: the screen
# says what nvledger said, and nothing is programmed.
refused_stick() {
  dir=$dir/$1
  mkdir -p "$dir"
  printf 'SWITCHES=/pci\nSTATION=%s\nLEDGER=%s\nAFTER=poweroff\nBENCH=bench/demo.json\n' "$1" "$2" | stick_with_conf
  printf '10.0.2.100:5432:*:line:%s\n' "$stick_secret" >"$dir/ledger.pgpass"
  mcopy -o -i "$(nvburn_at "$dir/stick.img")" "$dir/ledger.pgpass" ::/ledger.pgpass
  boot_stick bios -netdev "$3" -device e1000,netdev=net
  [ "$ended" = waiting ] || fail "$1: the PC did not stay on the screen that says why"
  screen_says "Starting the network ..." "The ledger's pool could not be read (above)." "$4" \
    "Nothing was programmed. Switch the PC off."
  nothing_programmed
}

# Two sticks' PCs and one network-booted PC at once, on one pool; beside them a stick whose ledger has
# no pool, and one whose ledger's server does not answer (nothing listens where the network forwards).

case_pool() {
  start_line_ledger
  local pids=() pid station failed=0
  for station in stick-1 stick-2; do (pool_stick "$station") & pids+=($!); done
  (pool_network pxe-1) & pids+=($!)
  psql -q "$(cat "$dir/pg/uri")" -c "CREATE DATABASE nopool" >/dev/null
  "$dynamic/nvledger" --ledger="${pg_uri%/*}/nopool" init >/dev/null
  (refused_stick no-pool postgresql://line@10.0.2.100:5432/nopool "$(line_network)" "no pool") & pids+=($!)
  (refused_stick no-server postgresql://line@10.0.2.100:5432/postgres \
    "user,id=net,restrict=on,guestfwd=tcp:10.0.2.100:5432-cmd:true" "postgresql://line@10.0.2.100:5432/postgres") &
  pids+=($!)
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  [ $failed = 0 ] || fail "a PC of the line failed (above)"
  ! grep -q -- "$stick_secret" "$dir"/*/screen || fail "the ledger's password shows on a screen"
  "$dynamic/nvledger" --ledger="$pg_uri" list --csv | tail -n +2 | cut -d, -f2-6 >"$dir/rows"
  for station in stick-1 stick-2 pxe-1; do
    [ "$(grep -c "^$station,.*,00:d5:2a:70:00:[0-9a-f][0-9a-f],programmed$" "$dir/rows")" -eq 4 ] ||
      { cat "$dir/rows" >&2; fail "the ledger does not hold the 4 boards of $station from the pool"; }
  done
  [ "$(grep -c . "$dir/rows")" -eq 12 ] || { cat "$dir/rows" >&2; fail "the ledger does not hold 12 boards"; }
  [ "$(cut -d, -f4 "$dir/rows" | sort -u | grep -c .)" -eq 12 ] || { cat "$dir/rows" >&2; fail "an address went to two boards"; }
  cat "$dir"/stick-1/screen "$dir"/stick-2/screen "$dir"/pxe-1/screen | sed -n 's/^    \(00 D5 2A 70 .*\)$/\1/p' >"$dir/shown"
  [ "$(sort -u "$dir/shown" | wc -l)" -eq 12 ] && [ "$(wc -l <"$dir/shown")" -eq 12 ] ||
    { cat "$dir/shown" >&2; fail "the screens do not show 12 addresses, each once"; }
  ended="three PCs, each switched itself off"
}

# ---- keys typed, a stick pulled, a restart -------------------------------------------------------

# Without switches nvburn asks whether the adapters are PCI or CardBus; 1 and Enter, typed on the
# PC's keyboard, answer it.
bus_question=" Please Enter (1-2)  <1> PCI <2> Card Bus: "
# Boots the demo without switches and types $1 and Enter at the bus question.
answered_with() {
  grep -v '^SWITCHES\|^AFTER' line/line.conf | { cat; echo AFTER=poweroff; } | stick_with_conf
  boot_as=background boot_stick bios
  await_screen "$bus_question" 60
  monitor sendkey "$1"
  monitor sendkey ret
  boot_wait
}

case_answer() {
  answered_with 1
  [ "$ended" = poweroff ] || fail "the PC did not switch itself off"
  screen_says "4 adapters programmed, station addresses:" "exit status 0: the run did its work"
  [ "$(on_stick nvburn.log | grep -c 'Programming EEPROM is successful!!!')" -eq 4 ] || fail "the log does not hold 4 adapters"
}

# The same, answered 3: the screen says why from the outcome, the log holds each line of standard error on
# a line of its own (not behind the question), and the PC stays on the screen with nothing programmed.
case_answer-3() {
  answered_with 3
  [ "$ended" = waiting ] || fail "the PC did not stay on the screen that says why nothing was programmed"
  screen_says "  FAIL" "nvburn: '3' is neither 1 nor 2; nothing was written to the 5170B at I/O base C800" \
    "exit status 2: nvburn stopped on an error" "Nothing was programmed. Switch the PC off."
  on_stick nvburn.log >"$dir/nvburn.log"
  grep -q "^nvburn: '3' is neither 1 nor 2; nothing was written" "$dir/nvburn.log" ||
    fail "the log does not hold the reason on a line of its own"
  grep -qF "$bus_question" "$dir/nvburn.log" || fail "the log does not hold the question"
  grep -q '^==== exit status 2' "$dir/nvburn.log" || fail "the log has no exit status 2"
  on_stick 5170B.cfg | cmp -s - demo/5170B.cfg || fail "5170B.cfg changed"
}

# The line.conf of the demo with SWITCHES=$1 and AFTER=poweroff.
demo_conf_with() { grep -v '^SWITCHES\|^AFTER' line/line.conf | { cat; echo "SWITCHES=$1"; echo AFTER=poweroff; } | stick_with_conf; }

case_multi-function() {
  demo_conf_with "/pci /mf"
  boot_stick bios
  [ "$ended" = poweroff ] || fail "the PC did not switch itself off"
  screen_says "  PASS" "4 adapters programmed, station addresses:" "00 D5 2A 7B 00 00" "exit status 0: the run did its work"
  [ "$(on_stick nvburn.log | grep -c 'Programming EEPROM is successful!!!')" -eq 4 ] || fail "the log does not hold 4 adapters"
  on_stick nvburn.log | grep -q '^==== .* nvburn /pci /mf$' || fail "the log has no run of /pci /mf"
}

case_dump() {
  demo_conf_with "/r /#1"
  boot_stick bios
  [ "$ended" = poweroff ] || fail "the PC did not switch itself off"
  screen_says "  PASS" "The EEPROM of the adapter at I/O base E800 (5170B) was saved into 5170X.map:" \
    "station address FF FF FF FF FF FF" "exit status 0: the run did its work"
  ! grep -q 'nvburn said nothing' "$dir/screen" || fail "the screen guessed"
  on_stick nvburn.log | grep -q 'Save EEPROM content to 5170X.map' || fail "the log does not hold the dump"
  [ "$(on_stick 5170X.map | head -c 5)" = "FF FF" ] || fail "5170X.map does not hold the erased part"
}

# A setup fault: a file a later adapter of the run needs is not on the stick.
case_setup-fault() {
  demo_conf_with "/pci"
  mdel -i "$(nvburn_at "$dir/stick.img")" ::/5176.cfg
  boot_stick bios
  [ "$ended" = waiting ] || fail "the PC did not stay on the screen that says why nothing was programmed"
  screen_says "  FAIL" "Can not open file" "nvburn: cannot open '5176.cfg' in the current directory: No such file or directory" \
    "exit status 2: nvburn stopped on an error" "Nothing was programmed. Switch the PC off."
  ! grep -q 'change the cards' "$dir/screen" || fail "the screen sends the operator to change the cards"
  on_stick nvburn.log | grep -q "^nvburn: cannot open '5176.cfg'" || fail "the log does not hold the reason on a line of its own"
  on_stick 5170B.cfg | cmp -s - demo/5170B.cfg || fail "5170B.cfg changed"
}

# A station's day on the bench (bench/cards.json on the stick): the first 5176 in its slot from the
# start and taken out at 2 s, the next put in at 3 s and taken out at 5 s, the last put in at 6 s; after
# the last, eight hours of virtual time without a change end the station by itself.
case_station() {
  grep -v '^SWITCHES\|^AFTER\|^BENCH\|^LIST' line/line.conf |
    { cat; printf 'SWITCHES=/pci\nAFTER=next\nBENCH=bench/cards.json\nLEDGER=sqlite:ledger.db\n'; } | stick_with_conf
  printf '%s\n' '{"functions": [' \
    '  {"location": "00:0B.0", "bar0": "0x0000E401", "model": "5176", "out_us": 2000000},' \
    '  {"location": "00:0B.0", "bar0": "0x0000E401", "model": "5176", "in_us": 3000000, "out_us": 5000000},' \
    '  {"location": "00:0B.0", "bar0": "0x0000E401", "model": "5176", "in_us": 6000000}]}' >"$dir/cards.json"
  mcopy -o -i "$(nvburn_at "$dir/stick.img")" "$dir/cards.json" ::/bench/cards.json
  ledger_on_stick
  boot_stick bios
  [ "$ended" = waiting ] || fail "the PC did not wait once the station had ended"
  screen_says "nvburn: station run 3 ended with status 0: 1 adapter programmed (00 D5 2A 76 00 02)" \
    "nvburn: no card was changed within 8 hours; the station ends" "  PASS" "1 adapter programmed, station addresses:" \
    "00 D5 2A 76 00 02" "The station has ended. Switch the PC off."
  on_stick nvburn.log >"$dir/nvburn.log"
  [ "$(grep -c 'Programming EEPROM is successful!!!' "$dir/nvburn.log")" -eq 3 ] || fail "the log does not hold 3 cards"
  local n
  for n in 1 2 3; do
    grep -q "^nvburn: station run $n, " "$dir/nvburn.log" || fail "the log has no header of run $n"
    grep -q "NodeID =  00 D5 2A 76 00 0$((n - 1))" "$dir/nvburn.log" || fail "run $n did not program its card"
  done
  mcopy -o -i "$(nvburn_at "$dir/stick.img")" ::/ledger.db "$dir/ledger.db"
  "$static/nvledger" --ledger="sqlite:$dir/ledger.db" list --csv | grep ',programmed,' >"$dir/rows" || true
  [ "$(grep -c . "$dir/rows")" -eq 3 ] || { cat "$dir/rows" >&2; fail "the ledger does not hold 3 cards"; }
  [ "$(cut -d, -f7 "$dir/rows" | sort -u | grep -c '#[123]$')" -eq 3 ] || fail "the cards are not of 3 runs"
  on_stick bench/cards.json | grep -q '"present": false' || fail "the bench does not keep the cards taken out"
  partition_clean
}

# The real kernel's side of the wait: no bench; the PC's PCIe hot-plug slot gets a network adapter, which
# the waiting station names as put in (and leaves alone: it is of another make), and then loses it.
case_hotplug() {
  printf 'SWITCHES=/pci\nAFTER=next\n' | stick_with_conf
  boot_as=background boot_stick q35 -device pcie-root-port,id=slot1,bus=pcie.0,chassis=1,slot=1
  await_screen "nvburn: waiting for the next cards" 60
  monitor device_add e1000e,bus=slot1,id=card1
  await_screen " was put in" 30
  monitor device_del card1
  await_screen " was taken out" 30
  local key
  for key in s t o p ret; do monitor sendkey "$key"; done
  boot_wait
  [ "$ended" = waiting ] || fail "the station did not end when stop was typed"
  screen_says "No card found !" "The station has ended. Switch the PC off."
  grep -q "^nvburn: 0000:01:00.0 was put in" "$dir/screen" || fail "the card put in is not named where it sits"
  grep -q "^nvburn: 0000:01:00.0 was taken out" "$dir/screen" || fail "the card taken out is not named"
  grep -q "^nvburn: the station was stopped by a signal while it waited for the next cards" "$dir/screen" ||
    fail "stop did not end the station's wait"
  partition_clean
}

# The stick pulled out of its USB port right after the first adapter is programmed.
case_pulled() {
  grep -v '^AFTER' line/line.conf | { cat; echo AFTER=wait; } | stick_with_conf
  boot_as=background boot_stick bios
  await_screen "Programming EEPROM is successful" 60
  monitor device_del stickdev
  boot_wait
  [ "$ended" = waiting ] || fail "the PC did not wait"
  screen_says "  FAIL" "nvburn.log could not be written: was the stick pulled out?" \
    "the next station address could not be written to the disk" "Switch the PC off, change the cards and boot again."
  ! grep -q "the log is in nvburn.log on the stick" "$dir/screen" || fail "the screen says the log was kept"
}

# AFTER=reboot: the outcome, then the PC starts again (and would run once more).
case_reboot() {
  grep -v '^AFTER' line/line.conf | { cat; echo AFTER=reboot; } | stick_with_conf
  boot_as=background boot_reboots=1 boot_stick bios
  await_screen "Starting the PC again in 5 seconds." 60
  local tries=0
  while [ "$(grep -c '^nvburn line PC: ' "$dir/screen")" -lt 2 ]; do
    [ $tries -lt 300 ] || fail "the PC did not start again"
    sleep 0.1
    tries=$((tries + 1))
  done
  monitor quit
  wait "$boot_pid" || true
  ended=restarted
  screen_says "4 adapters programmed, station addresses:" "exit status 0: the run did its work"
}

case_bad-conf() {
  printf '# written on a desktop, with DOS line ends\r\nSWITCHES=/pci\r\nSWITCH=/cb\r\nLIST=maybe\r\nAFTER=later\r\nBENCH=missing.json\r\nBENCH=bench/demo.json\r\nnonsense\r\n' |
    stick_with_conf
  boot_stick bios
  screen_says "line.conf:3: unknown key 'SWITCH' (the keys: SWITCHES, STATION, LEDGER, LIST, AFTER, BENCH)" \
    "line.conf:4: LIST must be yes or no, not 'maybe'" "line.conf:5: AFTER must be wait, poweroff, reboot or next, not 'later'" \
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

# The same, and repair typed: fsck.fat repairs it, and the PC starts again (here: QEMU ends), nothing
# programmed, the file system clean.
case_repair() {
  stick_with_conf <line/line.conf
  local at=${dir}/stick.img offset
  offset=$(nvburn_at "$at"); offset=${offset##*@@}
  printf '\001' | dd of="$at" bs=1 seek=$((offset + 0x41)) conv=notrunc status=none
  boot_as=background boot_stick bios
  await_screen "type repair and Enter" 60
  local key
  for key in r e p a i r ret; do monitor sendkey "$key"; done
  wait "$boot_pid" || fail "QEMU ended with status $? (124: the PC did not start again within $limit s)"
  ended=restarted
  screen_says "The PC starts again in 5 seconds."
  nothing_programmed
  partition_clean
}

# ---- running them ----------------------------------------------------------------------------------

limit=${NVBURN_LINE_LIMIT:-240}
run_case() {
  case=$1 dir=$work/$1
  mkdir -p "$dir"
  boot_ms="" ended=""
  "case_$case" >"$dir/test.out" 2>&1 || return 1
  [ -z "$boot_ms" ] || ended="$ended, nvburn's first line $boot_ms ms after power-on"
  echo "line-test: $case passed ($ended)" >>"$dir/test.out"
}

for c in "${cases[@]}"; do
  declare -F "case_$c" >/dev/null || { echo "line-test: no case '$c' (${all_cases[*]})" >&2; exit 2; }
done
# The boots whose time is bounded run first, by themselves, so that the time measured is the boot's and
# not that of a dozen others booting beside it; the rest follow side by side.
timed=" bios uefi "
pids=() names=()
for wave in timed others; do
  for c in "${cases[@]}"; do
    case $timed in *" $c "*) [ $wave = timed ] || continue ;; *) [ $wave = others ] || continue ;; esac
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 0.5; done
    (run_case "$c") &
    pids+=($!) names+=("$c")
  done
  [ $wave = others ] || while [ -n "$(jobs -rp)" ]; do sleep 0.2; done
done
failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then tail -n 1 "$work/${names[$i]}/test.out"
  else failed=$((failed + 1)); cat "$work/${names[$i]}/test.out" >&2; fi
done
echo "line-test: $(( ${#cases[@]} - failed )) passed, $failed failed"
[ $failed -eq 0 ]
