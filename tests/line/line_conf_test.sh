#!/bin/sh
# line_conf_test.sh: line.conf and the kernel command line's nvburn.* keys as the line PC reads them,
# in busybox's shell as at boot: the values kept, and every fault named, for a table of inputs.
#
#   sh tests/line/line_conf_test.sh LINE_CONF_SH
. "$1"
failed=0 count=0

# check NAME LOADER INPUT EXPECTED: EXPECTED is the load's status, the values and the faults, as printed.
check() {
  count=$((count + 1))
  printf '%s' "$3" >/tmp/line-conf-test.$$
  "$2" /tmp/line-conf-test.$$
  status=$?
  got=$(printf 'status %s\nSWITCHES=%s STATION=%s LEDGER=%s LIST=%s AFTER=%s BENCH=%s TFTP=%s FOLDER=%s\n%s' "$status" \
    "$line_SWITCHES" "$line_STATION" "$line_LEDGER" "$line_LIST" "$line_AFTER" "$line_BENCH" "$line_TFTP" \
    "$line_FOLDER" "$line_problems")
  if [ "$got" != "$4" ]; then
    failed=$((failed + 1))
    printf 'line_conf_test: %s:\n--- expected\n%s\n--- got\n%s\n' "$1" "$4" "$got" >&2
  fi
  rm -f /tmp/line-conf-test.$$
}

defaults="STATION=nvburn-line LEDGER= LIST=no AFTER=wait BENCH= TFTP= FOLDER=nvburn"

check "comments, blanks, DOS line ends and case" conf_load_file "$(printf '# the line\r\n\r\n  switches = /pci /#2   # two only\r\nList=YES\r\nAFTER=PowerOff\r\nSTATION=line-3.a_b\r\nLEDGER=sqlite:ledger.db\r\nBENCH=bench/demo.json\r\n')" \
"status 0
SWITCHES=/pci /#2 STATION=line-3.a_b LEDGER=sqlite:ledger.db LIST=yes AFTER=poweroff BENCH=bench/demo.json TFTP= FOLDER=nvburn"

check "an empty file and empty values keep the defaults" conf_load_file "$(printf 'SWITCHES=\nAFTER=\n')" \
"status 0
SWITCHES= $defaults"

check "every fault named, with its line" conf_load_file "$(printf 'SWITCH=/pci\nLIST=maybe\nAFTER=later\nSTATION=line 3\nLEDGER=mysql://me:secret@db/x\nBENCH=../pc.json\nBENCH=/pc.json\nAFTER=wait\nAFTER=reboot\nTFTP=10.0.2.2\nnonsense\n=x\n')" \
"status 1
SWITCHES= STATION=nvburn-line LEDGER= LIST=no AFTER=wait BENCH= TFTP= FOLDER=nvburn
line.conf:1: unknown key 'SWITCH' (the keys: SWITCHES, STATION, LEDGER, LIST, AFTER, BENCH)
line.conf:2: LIST must be yes or no, not 'maybe'
line.conf:3: AFTER must be wait, poweroff or reboot, not 'later'
line.conf:4: STATION 'line 3' is no station name: at most 64 letters, digits, dots, dashes and underscores
line.conf:5: LEDGER 'mysql://me:***@db/x' is no ledger: sqlite:FILE (sqlite:ledger.db is a ledger on the stick) or a postgresql:// URI
line.conf:6: BENCH '../pc.json' must name a file within the folder, without .. or a leading /
line.conf:7: BENCH is given a second time
line.conf:8: AFTER is given a second time
line.conf:9: AFTER is given a second time
line.conf:10: unknown key 'TFTP' (the keys: SWITCHES, STATION, LEDGER, LIST, AFTER, BENCH)
line.conf:11: 'nonsense' is no KEY=value line
line.conf:12: '=x' is no KEY=value line"

check "the kernel command line: quotes, any case, the network's keys" conf_load_cmdline \
'BOOT_IMAGE=/boot/vmlinuz quiet nvburn.switches="/pci /mf" NVBURN.After=poweroff nvburn.ledger=postgresql://nvburn@ledger.line/burn
 nvburn.station=line-7 nvburn.tftp=192.168.50.1 nvburn.folder=line-7 nvburn.list=yes console=tty0' \
"status 0
SWITCHES=/pci /mf STATION=line-7 LEDGER=postgresql://nvburn@ledger.line/burn LIST=yes AFTER=poweroff BENCH= TFTP=192.168.50.1 FOLDER=line-7"

check "the kernel command line's faults" conf_load_cmdline \
'nvburn.swiches=/pci nvburn.after nvburn.ledger=sqlite: nvburn.folder=/srv initrd=x' \
"status 1
SWITCHES= $defaults
the kernel command line: unknown key 'nvburn.swiches' (the keys: nvburn.switches, nvburn.station, nvburn.ledger, nvburn.list, nvburn.after, nvburn.bench, nvburn.tftp, nvburn.folder)
the kernel command line: 'nvburn.after' is no KEY=value line
the kernel command line: nvburn.ledger 'sqlite:' is no ledger: sqlite:FILE (sqlite:ledger.db is a ledger on the stick) or a postgresql:// URI
the kernel command line: nvburn.folder '/srv' must name a file within the folder, without .. or a leading /"

echo "line_conf_test: $((count - failed)) passed, $failed failed"
[ $failed -eq 0 ]
