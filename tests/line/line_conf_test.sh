#!/bin/sh
# line_conf_test.sh: line.conf and the kernel command line's nvburn.* keys as the line PC reads them,
# in busybox's shell as at boot: the values kept, every fault named, no part of a line run as a
# command, and no password shown, for a table of inputs.
#
#   sh tests/line/line_conf_test.sh LINE_CONF_SH NVLEDGER
. "$1"
line_nvledger=$2
failed=0 count=0

# A key that reached the shell as a command would call one of these.
ran=""
for key in SWITCHES STATION LEDGER LIST AFTER BENCH TFTP FOLDER; do eval "line_$key() { ran=\"\$ran line_$key \$*\"; }"; done

# check NAME LOADER INPUT EXPECTED: EXPECTED is the load's status, the values and the faults, as printed.
check() {
  count=$((count + 1))
  printf '%s' "$3" >/tmp/line-conf-test.$$
  ran=""
  "$2" /tmp/line-conf-test.$$
  status=$?
  got=$(printf '%sstatus %s\nSWITCHES=%s STATION=%s LEDGER=%s LIST=%s AFTER=%s BENCH=%s TFTP=%s FOLDER=%s\n%s' "${ran:+ran:$ran
}" "$status" \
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
line.conf:3: AFTER must be wait, poweroff, reboot or next, not 'later'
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

check "a UTF-8 byte-order mark before the first key, as an editor saves it" conf_load_file "$(printf '\357\273\277SWITCHES=/pci\r\nLIST=yes\r\n')" \
"status 0
SWITCHES=/pci STATION=nvburn-line LEDGER= LIST=yes AFTER=wait BENCH= TFTP= FOLDER=nvburn"

check "a byte-order mark is no blank anywhere else" conf_load_file "$(printf 'SWITCHES=/pci\n\357\273\277LIST=yes\n')" \
"status 1
SWITCHES=/pci $defaults
line.conf:2: unknown key '$(printf '\357\273\277')LIST' (the keys: SWITCHES, STATION, LEDGER, LIST, AFTER, BENCH)"

check "keys are whole words: two known words are no key, and no word of them is run" conf_load_file "$(printf 'LIST AFTER=yes\nSTATION LEDGER=x\nswitches\tlist=/pci\nLIST;AFTER=yes\nLIST_=yes\n')" \
"status 1
SWITCHES= $defaults
line.conf:1: unknown key 'LIST AFTER' (the keys: SWITCHES, STATION, LEDGER, LIST, AFTER, BENCH)
line.conf:2: unknown key 'STATION LEDGER' (the keys: SWITCHES, STATION, LEDGER, LIST, AFTER, BENCH)
line.conf:3: unknown key 'switches	list' (the keys: SWITCHES, STATION, LEDGER, LIST, AFTER, BENCH)
line.conf:4: unknown key 'LIST;AFTER' (the keys: SWITCHES, STATION, LEDGER, LIST, AFTER, BENCH)
line.conf:5: unknown key 'LIST_' (the keys: SWITCHES, STATION, LEDGER, LIST, AFTER, BENCH)"

check "the kernel command line's keys are whole words too" conf_load_cmdline \
'nvburn."list after"=yes nvburn.station\ ledger=x nvburn.=x nvburn.list' \
"status 1
SWITCHES= $defaults
the kernel command line: unknown key 'nvburn.list after' (the keys: nvburn.switches, nvburn.station, nvburn.ledger, nvburn.list, nvburn.after, nvburn.bench, nvburn.tftp, nvburn.folder)
the kernel command line: 'nvburn.station\\' is no KEY=value line
the kernel command line: unknown key 'nvburn.' (the keys: nvburn.switches, nvburn.station, nvburn.ledger, nvburn.list, nvburn.after, nvburn.bench, nvburn.tftp, nvburn.folder)
the kernel command line: 'nvburn.list' is no KEY=value line"

check "bytes that are no printable text, in keys, values and other lines, are named, not shown" conf_load_file "$(printf 'SWITCHES\037STATION=/pci\nLEDGER=\037\nSTATION=a\033[2Jb\nBENCH=b\302\233x.json\nAFTER=wait\237\nLIST=\177\nbell\007\nSWITCHES=/pci /f f\303.cfg\n')" \
"status 1
SWITCHES= $defaults
line.conf:1: a key holds \\x1F, which is no printable text: write KEY=value lines of letters, digits and signs
line.conf:2: the value of LEDGER holds \\x1F, which is no printable text
line.conf:3: the value of STATION holds \\x1B, which is no printable text
line.conf:4: the value of BENCH holds \\xC2\\x9B, which is no printable text
line.conf:5: the value of AFTER holds \\x9F, which is no printable text
line.conf:6: the value of LIST holds \\x7F, which is no printable text
line.conf:7: the line holds \\x07, which is no printable text
line.conf:8: the value of SWITCHES holds \\xC3\\x2E, which is no printable text"

check "UTF-8 text is printable text" conf_load_file "$(printf 'SWITCHES=/pci /f Prüfung.cfg\nBENCH=bänke/€.json\n')" \
"status 0
SWITCHES=/pci /f Prüfung.cfg STATION=nvburn-line LEDGER= LIST=no AFTER=wait BENCH=bänke/€.json TFTP= FOLDER=nvburn"

check "the kernel command line's bytes that are no printable text" conf_load_cmdline \
"$(printf 'nvburn.station=a\033b nvburn.li\037st=yes nvburn.x\001 quiet=\001')" \
"status 1
SWITCHES= $defaults
the kernel command line: the value of nvburn.station holds \\x1B, which is no printable text
the kernel command line: a key holds \\x1F, which is no printable text: write KEY=value lines of letters, digits and signs
the kernel command line: a word holds \\x01, which is no printable text"

# The password of every form of connection text stays hidden in the fault lines.
check "no password in a ledger's faults" conf_load_file "$(printf 'LEDGER=host=db password=hunter2 dbname=burn\n')" \
"status 1
SWITCHES= $defaults
line.conf:1: LEDGER 'host=db password=*** dbname=burn' is no ledger: sqlite:FILE (sqlite:ledger.db is a ledger on the stick) or a postgresql:// URI"

check "no password in a ledger's faults: a scheme in capitals" conf_load_file "$(printf 'LEDGER=POSTGRESQL://line:hunter2@db/burn\n')" \
"status 1
SWITCHES= $defaults
line.conf:1: LEDGER 'POSTGRESQL://line:***@db/burn' is no ledger: sqlite:FILE (sqlite:ledger.db is a ledger on the stick) or a postgresql:// URI"

check "no password in the kernel command line's faults" conf_load_cmdline \
'nvburn.ledger="host=db password=hunter2" nvburn.LEDGER=Postgres://line:hun@ter2@db/burn' \
"status 1
SWITCHES= $defaults
the kernel command line: nvburn.ledger 'host=db password=***' is no ledger: sqlite:FILE (sqlite:ledger.db is a ledger on the stick) or a postgresql:// URI
the kernel command line: nvburn.LEDGER is given a second time"

# expect WHAT GOT EXPECTED: counts a check of one text, named WHAT when it fails.
expect() {
  count=$((count + 1))
  [ "$2" = "$3" ] && return 0
  failed=$((failed + 1))
  printf 'line_conf_test: %s is "%s", not "%s"\n' "$1" "$2" "$3" >&2
}

# check_shown LEDGER EXPECTED: the ledger as the line PC shows it, and no piece of the password "hunter2".
check_shown() {
  got=$(conf_shown_ledger "$1")
  case $got in *hunter*|*ter2*) got="$got (the password shows)" ;; esac
  expect "the ledger $1 as shown" "$got" "$2"
}
check_shown 'postgresql://line:hunter2@db/burn' 'postgresql://line:***@db/burn'
check_shown 'postgresql://db/burn?sslmode=require&password=hunter2' 'postgresql://db/burn?sslmode=require&password=***'
check_shown 'postgresql://db/burn?pass%77ord=hunter2&sslmode=require' 'postgresql://db/burn?pass%77ord=***&sslmode=require'
check_shown 'postgresql://line:hun@ter2@db/burn' 'postgresql://line:***@db/burn'
check_shown 'POSTGRES://line:hunter2@db/burn' 'POSTGRES://line:***@db/burn'
check_shown 'host=db password=hunter2' 'host=db password=***'
check_shown 'postgresql://line@db/burn' 'postgresql://line@db/burn'
check_shown 'list' 'list'
check_shown '--help' '--help'
line_nvledger=/nonexistent/nvledger check_shown 'postgresql://line:hunter2@db/burn' '***'

# check_files SWITCHES EXPECTED: the files of /f that a network boot fetches, or its fault.
check_files() {
  line_SWITCHES=$1 line_FOLDER=nvburn
  got=$(conf_switch_files | tr '\n' ' ')
  fault=$(conf_switch_file_fault) || got="$got| $fault"
  expect "the files of /f in $1" "$got" "$2"
}
check_files '/pci /mf' ''
check_files '/pci /f line-c.cfg' 'line-c.cfg '
check_files '/F a.cfg /pci /fx b.cfg /#1' 'a.cfg b.cfg '
check_files '/f /f c.cfg' "/f c.cfg | nvburn.switches: the file of /f, '/f', is fetched from the TFTP server's folder nvburn/, so it must be a file name there, without a folder"
check_files '/pci /f *' '* '
check_files '/pci /f' ''
check_files '/pci /f ../5170B.cfg' "../5170B.cfg | nvburn.switches: the file of /f, '../5170B.cfg', is fetched from the TFTP server's folder nvburn/, so it must be a file name there, without a folder"
check_files '/f sub/x.cfg' "sub/x.cfg | nvburn.switches: the file of /f, 'sub/x.cfg', is fetched from the TFTP server's folder nvburn/, so it must be a file name there, without a folder"
check_files '/f ..' ".. | nvburn.switches: the file of /f, '..', is fetched from the TFTP server's folder nvburn/, so it must be a file name there, without a folder"

echo "line_conf_test: $((count - failed)) passed, $failed failed"
[ $failed -eq 0 ]
