# outcome.sh: the outcome of a run on the line PC's screen, from the file nvburn wrote for it
# (NVBURN_OUTCOME), never from its texts. Sourced by the boot script, after screen.sh.

outcome_reader=${outcome_reader:-/lib/nvburn/outcome.awk}
outcome_read=${outcome_read:-/run/outcome.lines}  # what the reader made of the file

# What the run's status means, for the operator.
status_meaning() {
  case $1 in
    0) echo "exit status 0: the run did its work" ;;
    1) echo "exit status 1: the run ended without an adapter programmed" ;;
    2) echo "exit status 2: nvburn stopped on an error" ;;
    *) echo "exit status $1: nvburn was stopped" ;;
  esac
}

# The lines of "$outcome_read" tagged $1, without the tag.
outcome_lines() { sed -n "s/^$1 //p" "$outcome_read"; }

# "  00 D5 2A 7B 00 00" for each adapter whose result is $1: indented under the line above.
outcome_addresses() {
  awk -v result="$1" '$1 == "adapter" && $2 == result { a = $5; for (i = 6; i <= NF; i++) a = a " " $i; print "  " a }' \
    "$outcome_read"
}

# "N adapters programmed" or "N of M adapters programmed", with their addresses.
outcome_programmed() {
  count=$(outcome_addresses programmed | grep -c .)
  [ "$count" -gt 0 ] || return 0
  planned=$(outcome_lines planned)
  of=""
  [ "$1" = 0 ] || [ "$count" = "$planned" ] || of=" of $planned"
  [ "$count" = 1 ] && [ -z "$of" ] && noun="adapter" || noun="adapters"
  echo "$count$of $noun programmed, station addresses:"
  outcome_addresses programmed
}

# What a run that did its work without programming did: the map saved, a reload, the usage.
outcome_other_work() {
  awk '$1 == "adapter" && $2 == "dumped" {
         a = $5; for (i = 6; i <= NF; i++) a = a " " $i
         print "The EEPROM of the adapter at I/O base " $3 " (" $4 ") was saved into 5170X.map:"
         print "  station address " a }
       $1 == "adapter" && $2 == "reloaded" { print "The adapter at I/O base " $3 " reloaded its EEPROM." }' "$outcome_read"
}

# The message that ended the run, its first line with text, and the last four reasons nvburn gave (the
# pool's warning apart).
outcome_why() {
  outcome_lines message | sed 's/^ *//' | grep -m 1 .
  outcome_lines reason | grep -v '^nvburn: the pool has ' | tail -n 4
}

# The pool's warning, which stands under the status, so that the operator sees it before the line runs
# out of addresses.
outcome_pool() { outcome_lines reason | grep '^nvburn: the pool has ' | tail -n 1; }

# Whether an EEPROM of the run was written, even in part: else nothing was programmed.
outcome_wrote() { grep -q '^adapter \(programmed\|failed\|incomplete\) ' "$outcome_read"; }

# Shows the outcome in the file $1 of a run that ended with status $2, with the line $3 on where the log
# is; sets outcome_nothing when the run stopped before it wrote an EEPROM, which the screen then says.
show_outcome() {
  outcome_nothing=""
  if ! awk -f "$outcome_reader" "$1" >"$outcome_read" 2>/dev/null; then
    screen_outcome FAIL "nvburn left no outcome: it was killed, or could not write its outcome file." \
      "$(status_meaning "$2")" "$3"
    screen_beep
    return 0
  fi
  status=$(outcome_lines status)
  if [ "$status" = 0 ]; then
    said=$(outcome_programmed 0)
    [ -n "$said" ] || said=$(outcome_other_work)
    [ -n "$said" ] || said=$(outcome_why | head -n 1)
    pool=$(outcome_pool)
    screen_outcome PASS "$said" "$(status_meaning 0)" ${pool:+"$pool"} "$3"
    return 0
  fi
  outcome_wrote || outcome_nothing=yes
  programmed=$(outcome_programmed "$status") why=$(outcome_why) pool=$(outcome_pool)
  screen_outcome FAIL ${programmed:+"$programmed"} ${why:+"$why"} "$(status_meaning "$status")" ${pool:+"$pool"} "$3"
  screen_beep
}
