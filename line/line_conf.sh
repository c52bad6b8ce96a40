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

# The separator of an entry's fields, which no text of a line holds: a line that holds it, or any
# other byte that is no printable text, is a fault of its own.
conf_sep=$(printf '\037')

# awk functions of both readers. unprintable(t) is "" when t is printable text (printable ASCII,
# tabs, and UTF-8 characters from U+00A0 on), else the first byte or character that is not, as \xNN:
# a control character would drive the screen, and the separator would shift an entry's fields.
conf_awk_text='
  function hex(t,  i, shown) { for (i = 1; i <= length(t); i++) shown = shown sprintf("\\x%02X", code[substr(t, i, 1)]); return shown }
  function unprintable(t,  i, b, n, low, high, k, c) {
    for (i = 1; i <= length(t); i++) {
      b = code[substr(t, i, 1)]
      if ((b >= 32 && b < 127) || b == 9) continue
      if (b >= 194 && b <= 223) { n = 1; low = b == 194 ? 160 : 128; high = 191 }
      else if (b >= 224 && b <= 239) { n = 2; low = b == 224 ? 160 : 128; high = b == 237 ? 159 : 191 }
      else if (b >= 240 && b <= 244) { n = 3; low = b == 240 ? 144 : 128; high = b == 244 ? 143 : 191 }
      else return hex(substr(t, i, 1))
      for (k = 1; k <= n; k++) {
        c = code[substr(t, i + k, 1)]
        if (c < (k == 1 ? low : 128) || c > (k == 1 ? high : 191)) return hex(substr(t, i, k + 1))
      }
      i += n
    }
    return ""
  }
  # An entry for a KEY=value text whose key or value is no printable text; "" when both are.
  function unprintable_entry(where, key, value, sep,  bad) {
    if ((bad = unprintable(key)) != "")
      return where sep "!" sep sep "a key holds " bad ", which is no printable text: write KEY=value lines of letters, digits and signs"
    if ((bad = unprintable(value)) != "")
      return where sep "!" sep sep "the value of " key " holds " bad ", which is no printable text"
    return ""
  }
  BEGIN { for (i = 1; i < 256; i++) code[sprintf("%c", i)] = i }
'

# Prints line.conf's entries, one a line: "WHERE SEP KEY SEP KEY AS WRITTEN SEP VALUE" for a KEY=value
# line (the key in capitals, both sides trimmed), "WHERE SEP SEP SEP TEXT" for a line that is none,
# "WHERE SEP ! SEP SEP FAULT" for one that holds a byte that is no printable text.
# A DOS line end counts as a line end, and a UTF-8 byte-order mark at the start of the file (as some
# editors save it) is no part of the first line; a # at the start of a line or after a blank begins a
# comment (so that SWITCHES=/pci /#2 keeps its /#2).
conf_file_entries() {
  awk -v shown="${2:-line.conf}" -v sep="$conf_sep" -v bom="$(printf '\357\273\277')" "$conf_awk_text"'
    function trim(t) { gsub(/^[ \t]+|[ \t]+$/, "", t); return t }
    NR == 1 && index($0, bom) == 1 { $0 = substr($0, length(bom) + 1) }
    { sub(/\r$/, ""); text = $0; sub(/(^|[ \t])#.*/, "", text)
      if (text ~ /^[ \t]*$/) next
      where = shown ":" NR; eq = index(text, "=")
      if (eq == 0 || trim(substr(text, 1, eq - 1)) == "") {
        if ((bad = unprintable(text)) != "") printf "%s%s!%s%s%s\n", where, sep, sep, sep, "the line holds " bad ", which is no printable text"
        else printf "%s%s%s%s%s\n", where, sep, sep, sep, trim(text)
        next
      }
      key = trim(substr(text, 1, eq - 1)); value = trim(substr(text, eq + 1))
      if ((fault = unprintable_entry(where, key, value, sep)) != "") { print fault; next }
      printf "%s%s%s%s%s%s%s\n", where, sep, toupper(key), sep, key, sep, value }
  ' "$1"
}

# The same for the words of a kernel command line that begin with "nvburn.": nvburn.after=poweroff is
# AFTER=poweroff. Double quotes keep blanks in a value, as the kernel reads them:
# nvburn.switches="/pci /mf".
conf_cmdline_entries() {
  awk -v sep="$conf_sep" "$conf_awk_text"'
    function emit(word,  eq, key, fault) {
      if (tolower(substr(word, 1, 7)) != "nvburn.") return
      eq = index(word, "=")
      where = "the kernel command line"
      if (eq == 0) {
        if ((bad = unprintable(word)) != "") printf "%s%s!%s%s%s\n", where, sep, sep, sep, "a word holds " bad ", which is no printable text"
        else printf "%s%s%s%s%s\n", where, sep, sep, sep, word
        return
      }
      key = substr(word, 8, eq - 8)
      if ((fault = unprintable_entry(where, "nvburn." key, substr(word, eq + 1), sep)) != "") { print fault; return }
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

# The ledger $1 as messages show it, each password in it hidden by nvledger's own rule (the one every
# message of the tools follows): nvledger names an unknown command with its passwords hidden, and so
# it names "ledger TEXT" without opening any ledger. Its message is hidden once more as a whole, which
# can take the "';" after a hidden password with it, or all that follows a hidden query parameter.
# Where the message does not come back as expected, the whole text is hidden.
conf_shown_ledger() {
  shown=$("${line_nvledger:-nvledger}" -- "ledger $1" 2>&1 >/dev/null </dev/null | sed -n -e '1!d' \
    -e "s/^nvledger: unknown command 'ledger //" -e 't found' -e d -e ':found' \
    -e "s/\\(';\\)\\{0,1\\} the commands: [a-z, ]*\$//" -e p)
  printf '%s' "${shown:-***}"
}

conf_problem() { line_problems="$line_problems$1
"; }

# Whether the word $1 is among the words $2, as a whole word: "LIST AFTER" is none of them.
conf_among() {
  for word in $2; do [ "$word" = "$1" ] && return 0; done
  return 1
}

# The lower-case form of $1.
conf_lower() { printf '%s' "$1" | tr 'A-Z' 'a-z'; }

# Checks VALUE for KEY, as written at WHERE; prints the value to keep, or fails with the problem.
conf_value() {
  key=$1 written=$2 value=$3
  case $key in
    LIST) value=$(conf_lower "$value")
      case $value in yes|no) ;; *) echo "$written must be yes or no, not '$3'"; return 1 ;; esac ;;
    AFTER) value=$(conf_lower "$value")
      case $value in wait|poweroff|reboot|next) ;;
        *) echo "$written must be wait, poweroff, reboot or next, not '$3'"; return 1 ;; esac ;;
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
  if [ "$key" = "!" ]; then
    conf_problem "$where: $value"
  elif [ -z "$key" ] && [ -z "$written" ]; then
    conf_problem "$where: '$value' is no KEY=value line"
  elif case $key in *[!A-Z]*|"") true ;; *) false ;; esac || ! conf_among "$key" "$line_allowed"; then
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

# Prints the file names that the switches give /f: any switch that begins with /f, in any case, takes
# the argument after it, as nvburn reads them.
conf_switch_files() {
  set -f
  set -- $line_SWITCHES
  set +f
  while [ $# -gt 0 ]; do
    case $1 in /[fF]*) [ $# -lt 2 ] || printf '%s\n' "$2" ;; esac
    shift
  done
}

# A network boot fetches the files of /f from the TFTP server's folder, and only from there: fails, with
# the fault, when one of them names a folder.
conf_switch_file_fault() {
  set -f
  for name in $(conf_switch_files); do
    case $name in
      */*|.|..) set +f
        echo "nvburn.switches: the file of /f, '$name', is fetched from the TFTP server's folder $line_FOLDER/, so it must be a file name there, without a folder"
        return 1 ;;
    esac
  done
  set +f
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
