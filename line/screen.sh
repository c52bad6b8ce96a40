# screen.sh: what the line PC shows: PASS or FAIL in letters large enough to read from two metres,
# and the PC speaker on a failure. Sourced by the boot script.

# Rows of each letter, six columns wide.
screen_rows_P="##### |#    #|##### |#     |#     "
screen_rows_A=" #### |#    #|######|#    #|#    #"
screen_rows_S=" #####|#     | #### |     #|##### "
screen_rows_F="######|#     |##### |#     |#     "
screen_rows_I=" #### |  ##  |  ##  |  ##  | #### "
screen_rows_L="#     |#     |#     |#     |######"

# Prints the word $1 (of the letters above) in block letters, each dot two columns wide and two
# rows high, after $2 (the colour's escape sequence).
screen_big_word() {
  word=$1 colour=$2 row=1
  while [ $row -le 5 ]; do
    line="" rest=$word
    while [ -n "$rest" ]; do
      letter=${rest%"${rest#?}"} rest=${rest#?}
      eval "rows=\$screen_rows_$letter"
      line="$line$(printf '%s' "$rows" | cut -d'|' -f$row | sed 's/./&&/g')    "
    done
    printf '%s   %s   \033[0m\n%s   %s   \033[0m\n' "$colour" "$line" "$colour" "$line"
    row=$((row + 1))
  done
}

# The outcome of the run: PASS on green or FAIL on red, then the lines $2 ... under it.
screen_outcome() {
  outcome=$1
  shift
  printf '\n'
  case $outcome in
    PASS) screen_big_word PASS "$(printf '\033[1;37;42m')" ;;
    *) screen_big_word FAIL "$(printf '\033[1;37;41m')" ;;
  esac
  printf '\n  %s\n' "$outcome"
  for text in "$@"; do printf '%s\n' "$text" | sed 's/^/  /'; done
  printf '\n'
}

# Sounds the PC speaker three times: the bell of the screen's console, which the pcspkr module plays.
screen_beep() {
  for tone in 1 2 3; do
    printf '\a' >/dev/tty0 2>/dev/null
    sleep 0.4
  done
}
