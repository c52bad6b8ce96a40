# line_conf.sh: what a line PC does at boot, from line.conf on the stick or from the nvburn.* keys of
# the kernel command line (a network boot), read and checked before anything is touched.
#
# Sourced by the boot script (busybox sh); the tests source it too. After conf_load_file or
# conf_load_cmdline, line_SWITCHES, line_STATION, line_LEDGER, line_LIST, line_AFTER, line_BENCH (and
# for a network boot line_TFTP and line_FOLDER) hold the values, each key's default where it was not
# given, and line_problems names, one a line, every unknown key, bad value and line that is no
# KEY=value; the load fails when there is any.

line_keys="SWITCHES STATION LEDGER LIST AFTER BENCH"
line_network_keys="TFTP FOLDER"

# Each key's value when it is not given, or given empty.
conf_defaults() {
  line_SWITCHES="" line_STATION=nvburn-line line_LEDGER="" line_LIST=no line_AFTER=wait line_BENCH=""
  line_TFTP="" line_FOLDER=nvburn
  line_problems="" line_seen=" "
}

# The separator of an entry's fields, which no text of a line holds.
conf_sep=$(printf '\037')

# Prints line.conf's entries, one a line: "WHERE SEP KEY SEP KEY AS WRITTEN SEP VALUE" for a KEY=value
# line (the key in capitals, both sides trimmed), "WHERE SEP SEP SEP TEXT" for a line that is none.
# A DOS line end counts as a line end; a # at the start of a line or after a blank begins a comment
# (so that SWITCHES=/pci /#2 keeps its /#2).
conf_file_entries() {
  awk -v shown="${2:-line.conf}" -v sep="$conf_sep" '
    function trim(t) { gsub(/^[ \t]+|[ \t]+$/, "", t); return t }
    { sub(/\r$/, ""); text = $0; sub(/(^|[ \t])#.*/, "", text)
      if (text ~ /^[ \t]*$/) next
      where = shown ":" NR; eq = index(text, "=")
      if (eq == 0 || trim(substr(text, 1, eq - 1)) == "") { printf "%s%s%s%s%s\n", where, sep, sep, sep, trim(text); next }
      key = trim(substr(text, 1, eq - 1))
      printf "%s%s%s%s%s%s%s\n", where, sep, toupper(key), sep, key, sep, trim(substr(text, eq + 1)) }
  ' "$1"
}

# The same for the words of a kernel command line that begin with "nvburn.": nvburn.after=poweroff is
# AFTER=poweroff. Double quotes keep blanks in a value, as the kernel reads them:
# nvburn.switches="/pci /mf".
conf_cmdline_entries() {
  awk -v sep="$conf_sep" '
    function emit(word,  eq, key) {
      if (tolower(substr(word, 1, 7)) != "nvburn.") return
      eq = index(word, "=")
      where = "the kernel command line"
      if (eq == 0) { printf "%s%s%s%s%s\n", where, sep, sep, sep, word; return }
      key = substr(word, 8, eq - 8)
      printf "%s%s%s%snvburn.%s%s%s\n", where, sep, toupper(key), sep, key, sep, substr(word, eq + 1)
    }
    { line = line $0 " " }
    END {
      quoted = 0; word = ""; have = 0
      for (i = 1; i <= length(line); i++) {
        c = substr(line, i, 1)
        if (c == "\"") { quoted = !quoted; have = 1; continue }
        if (!quoted && (c == " " || c == "\t")) { if (have) emit(word); word = ""; have = 0; continue }
        word = word c; have = 1
      }
      if (have) emit(word)
    }
  ' "$1"
}

# The ledger $1 as messages show it: a password in a URI shows as ***.
conf_shown_ledger() { printf '%s' "$1" | sed 's|^\([a-z]*://[^:/@]*\):[^@]*@|\1:***@|'; }

conf_problem() { line_problems="$line_problems$1
"; }

# Whether the word $1 is among the words $2.
conf_among() { case " $2 " in *" $1 "*) return 0 ;; esac; return 1; }

# The lower-case form of $1.
conf_lower() { printf '%s' "$1" | tr 'A-Z' 'a-z'; }

# Checks VALUE for KEY, as written at WHERE; prints the value to keep, or fails with the problem.
conf_value() {
  key=$1 written=$2 value=$3
  case $key in
    LIST) value=$(conf_lower "$value")
      case $value in yes|no) ;; *) echo "$written must be yes or no, not '$3'"; return 1 ;; esac ;;
    AFTER) value=$(conf_lower "$value")
      case $value in wait|poweroff|reboot) ;;
        *) echo "$written must be wait, poweroff or reboot, not '$3'"; return 1 ;; esac ;;
    STATION)
      if [ ${#value} -gt 64 ] || printf '%s' "$value" | grep -q '[^A-Za-z0-9._-]'; then
        echo "$written '$value' is no station name: at most 64 letters, digits, dots, dashes and underscores"
        return 1
      fi ;;
    LEDGER)
      case $value in
        sqlite:?*|postgresql://*|postgres://*) ;;
        *) echo "$written '$(conf_shown_ledger "$value")' is no ledger: sqlite:FILE (sqlite:ledger.db is a ledger on the stick) or a postgresql:// URI"
           return 1 ;;
      esac ;;
    BENCH|FOLDER)
      case /$value/ in
        //*|*/../*) echo "$written '$value' must name a file within the folder, without .. or a leading /"; return 1 ;;
      esac ;;
  esac
  printf '%s' "$value"
}

# Takes one entry: WHERE, KEY in capitals, KEY as written, VALUE; the keys allowed are $line_allowed.
conf_take() {
  where=$1 key=$2 written=$3 value=$4
  if [ -z "$key" ] && [ -z "$written" ]; then
    conf_problem "$where: '$value' is no KEY=value line"
  elif ! conf_among "$key" "$line_allowed"; then
    conf_problem "$where: unknown key '$written' (the keys: $line_shown_keys)"
  elif conf_among "$key" "$line_seen"; then
    conf_problem "$where: $written is given a second time"
  else
    line_seen="$line_seen$key "
    [ -n "$value" ] || return 0
    if checked=$(conf_value "$key" "$written" "$value"); then eval "line_$key=\$checked"
    else conf_problem "$where: $checked"; fi
  fi
}

# Reads entries from standard input into line_*; fails when there is any problem.
conf_take_all() {
  while IFS=$conf_sep read -r where key written value; do [ -n "$where" ] && conf_take "$where" "$key" "$written" "$value"; done
  [ -z "$line_problems" ]
}

# line.conf of the stick.
conf_load_file() {
  conf_defaults
  line_allowed=$line_keys
  line_shown_keys=$(echo $line_allowed | sed 's/ /, /g')
  conf_take_all <<EOF
$(conf_file_entries "$1" "${2:-}")
EOF
}

# The nvburn.* keys of the kernel command line in the file $1 (/proc/cmdline), for a network boot.
conf_load_cmdline() {
  conf_defaults
  line_allowed="$line_keys $line_network_keys"
  line_shown_keys=$(echo $line_allowed | tr 'A-Z' 'a-z' | sed 's/^/nvburn./; s/ /, nvburn./g')
  conf_take_all <<EOF
$(conf_cmdline_entries "$1")
EOF
}
