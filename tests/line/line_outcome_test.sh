#!/bin/sh
# line_outcome_test.sh: the line PC's outcome screen, in busybox's shell as at boot, made from the outcome
# file of real runs of nvburn on the demo's bench: for each ending, what the screen must say, and that it
# says nothing that nvburn's texts would have made it guess.
#
#   sh tests/line/line_outcome_test.sh LINE_DIR NVBURN DEMO_DIR BENCH_FILE
line=$1 nvburn=$2 demo=$3 bench=$4
. "$line/screen.sh"
outcome_reader=$line/outcome.awk
work=$(mktemp -d)
outcome_read=$work/outcome.lines
. "$line/outcome.sh"
screen_beep() { :; }
failed=0 count=0

# check NAME SETUP KEYS ARGS... ; then the lines the screen must hold, one a line, on standard input
# (a line "!TEXT": the screen must not hold TEXT). SETUP runs in the run's folder first.
check() {
  name=$1 setup=$2 keys=$3
  shift 3
  count=$((count + 1))
  rm -rf "$work/run" && mkdir -p "$work/run" && cp "$demo"/*.cfg "$work/run/" && cp "$bench" "$work/run/pc.json"
  (cd "$work/run" && eval "$setup")
  rm -f "$work/outcome.json"  # as the line PC does: a run killed outright leaves none
  (cd "$work/run" && printf '%s' "$keys" | NVBURN_BENCH=pc.json NVBURN_OUTCOME="$work/outcome.json" "$nvburn" "$@" \
    >"$work/out" 2>&1)
  status=$?
  show_outcome "$work/outcome.json" "$status" "the log is in nvburn.log on the stick" >"$work/screen"
  [ -z "$outcome_nothing" ] || echo "Nothing was programmed." >>"$work/screen"
  while IFS= read -r want; do
    case $want in
      !*) ! grep -qF -- "${want#!}" "$work/screen" && continue ;;
      *) grep -qF -- "$want" "$work/screen" && continue ;;
    esac
    failed=$((failed + 1))
    printf 'line_outcome_test: %s: the screen is wrong about "%s" (a leading ! is a text it must not hold):\n' "$name" "$want" >&2
    cat "$work/screen" >&2
    break
  done
}

check "every adapter programmed" ":" "" /pci <<'EOF2'
  PASS
4 adapters programmed, station addresses:
    00 D5 2A 7B 00 00
    00 D5 2A 7D 00 00
    00 D5 2A 76 00 00
    00 D5 2A 7B 00 01
exit status 0: the run did its work
!Nothing was programmed.
EOF2

check "/pci /mf" ":" "" /pci /mf <<'EOF2'
  PASS
4 adapters programmed, station addresses:
EOF2

check "a bus answer of 3" ":" "3
" <<'EOF2'
  FAIL
Fatal Error:
nvburn: '3' is neither 1 nor 2; nothing was written to the 5170B at I/O base C800
nvburn: the run ended with 0 of 4 adapters finished
exit status 2: nvburn stopped on an error
Nothing was programmed.
EOF2

check "a dump of the first adapter" ":" "" /r /#1 <<'EOF2'
  PASS
The EEPROM of the adapter at I/O base E800 (5170B) was saved into 5170X.map:
    station address FF FF FF FF FF FF
exit status 0: the run did its work
!nvburn said nothing
EOF2

check "a file that a later adapter needs is missing" "rm 5176.cfg" "" /pci <<'EOF2'
  FAIL
Can not open file
nvburn: cannot open '5176.cfg' in the current directory: No such file or directory; the 5176 at I/O base E400
exit status 2: nvburn stopped on an error
Nothing was programmed.
!change the cards
EOF2

check "a part that never gets ready, after one adapter" \
  "sed 's/\"words\": 64 }/\"words\": 64, \"fault\": \"never_ready\" }/' pc.json >b.json && mv b.json pc.json" \
  "" /pci <<'EOF2'
  FAIL
1 of 4 adapters programmed, station addresses:
    00 D5 2A 7B 00 00
EEPROM Error !
nvburn: EEPROM at I/O base D000 never reported ready at word
exit status 2: nvburn stopped on an error
!Nothing was programmed.
EOF2

check "Ctrl-C in the first adapter's write" \
  "sed 's/\"ticks_at_start\": 0,/\"ticks_at_start\": 0, \"signals\": [{\"signal\": \"SIGINT\", \"at_us\": 500000}],/' pc.json >b.json && mv b.json pc.json" \
  "" /pci <<'EOF2'
  FAIL
1 of 4 adapters programmed, station addresses:
    00 D5 2A 7B 00 00
nvburn: stopped by SIGINT with 1 adapter finished
exit status 130: nvburn was stopped
!Nothing was programmed.
EOF2

check "no outcome: a run killed outright" \
  "sed 's/\"ticks_at_start\": 0,/\"ticks_at_start\": 0, \"signals\": [{\"signal\": \"SIGKILL\", \"at_us\": 500000}],/' pc.json >b.json && mv b.json pc.json" \
  "" /pci <<'EOF2'
  FAIL
nvburn left no outcome: it was killed, or could not write its outcome file.
exit status 137: nvburn was stopped
EOF2

rm -rf "$work"
echo "line_outcome_test: $((count - failed)) passed, $failed failed"
[ $failed -eq 0 ]
