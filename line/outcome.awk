# outcome.awk: nvburn's outcome file (NVBURN_OUTCOME), as nvburn writes it (one key a line, indented by
# two spaces a level), turned into lines the line PC's shell reads without a JSON parser:
#
#   status N | mode M | planned N | finished N
#   adapter RESULT IOBASE MODEL ADDRESS      (a blank in RESULT as "-"; MODEL and ADDRESS "-" for null)
#   message TEXT                             (one line of the message each, BELs and other controls dropped)
#   reason TEXT                              (one line of standard error each)
#
# Exits 1 when the file is not an outcome: no status.

# A JSON string's text, without its quotes; \n becomes a line end, control characters are dropped and a
# \u escape above 7F is shown as '?', since the screen's font has no more.
function unquote(text,    out, i, c, n, code) {
  text = substr(text, 2, length(text) - 2)
  out = ""
  n = length(text)
  for (i = 1; i <= n; i++) {
    c = substr(text, i, 1)
    if (c != "\\") { out = out c; continue }
    c = substr(text, ++i, 1)
    if (c == "n") out = out "\n"
    else if (c == "u") {
      code = hex(substr(text, i + 1, 4)); i += 4
      if (code >= 32 && code < 127) out = out sprintf("%c", code)
      else if (code >= 128) out = out "?"
    } else if (c == "\"" || c == "\\" || c == "/") out = out c
  }
  return out
}

function hex(digits,    i, value) {
  value = 0
  for (i = 1; i <= 4; i++) value = value * 16 + index("0123456789abcdef", tolower(substr(digits, i, 1))) - 1
  return value
}

# The value after "KEY": on a line, without the comma that ends it.
function value_of(line) {
  sub(/^ *"[a-z_]+": /, "", line)
  sub(/,$/, "", line)
  return line
}

function shown(value) { return value == "null" ? "-" : unquote(value) }

function print_lines(tag, text,    parts, n, i) {
  n = split(text, parts, "\n")
  for (i = 1; i <= n; i++) if (parts[i] != "" || i < n) print tag " " parts[i]
}

/^  "status": / { status = value_of($0); print "status " status; next }
/^  "mode": / { print "mode " unquote(value_of($0)); next }
/^  "adapters_planned": / { print "planned " value_of($0); next }
/^  "adapters_finished": / { print "finished " value_of($0); next }
/^  "message": / { m = value_of($0); if (m != "null") print_lines("message", unquote(m)); next }
/^  "reasons": \[$/ { in_reasons = 1; next }
in_reasons && /^  \]/ { in_reasons = 0; next }
in_reasons { r = $0; sub(/^ */, "", r); sub(/,$/, "", r); print "reason " unquote(r); next }
/^      "io_base": / { io = unquote(value_of($0)); next }
/^      "model": / { model = shown(value_of($0)); next }
/^      "station_address": / { address = shown(value_of($0)); next }
/^      "result": / { r = unquote(value_of($0)); gsub(/ /, "-", r); print "adapter " r " " io " " model " " address; next }
END { exit status == "" }
