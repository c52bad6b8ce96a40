#!/usr/bin/env bash
# readme_examples.sh: runs every shell example of README.md that carries a check, each on a fresh copy of
# the demo, and fails when an example's exit status or outcome is not what its check claims.
#
# An example is a fenced ```sh block followed by a line "<!-- check: CONDITION -->". The block marked
# "<!-- check: setup -->" is the setup every other example runs behind: it is run first, in the source
# tree, and must leave the shell in a folder with the demo's files. Each other example then runs in a
# new such folder, and CONDITION is a shell condition evaluated there afterwards, with $status holding
# the example's exit status (that of its last command).
#
#   bash scripts/readme_examples.sh [BUILD_DIR]    BUILD_DIR holds nvburn and nvdecode (default: build)
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "$root/${1:-build}" && pwd)
readme=$root/README.md
# The examples' own temporary folders go into one scratch folder, removed at the end.
TMPDIR=$(mktemp -d)
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT

# Prints each example as one record: the check, a line "----", the block, and a NUL.
examples() {
  awk '
    /^```sh$/ { inside = 1; block = ""; next }
    inside && /^```$/ { inside = 0; pending = 1; next }
    inside { block = block $0 "\n"; next }
    pending && /^<!-- check: .* -->$/ {
      check = $0; sub(/^<!-- check: /, "", check); sub(/ -->$/, "", check)
      printf "%s\n----\n%s%c", check, block, 0; pending = 0; next
    }
    { pending = 0 }
  ' "$readme"
}

setup=""
while IFS= read -r -d '' record; do
  [ "${record%%$'\n'*}" = "setup" ] && setup=${record#*$'\n----\n'}
done < <(examples)
if [ -z "$setup" ]; then
  echo "readme_examples: README.md has no example marked <!-- check: setup -->" >&2
  exit 1
fi

failed=0 count=0
while IFS= read -r -d '' record; do
  check=${record%%$'\n'*}
  block=${record#*$'\n----\n'}
  [ "$check" = "setup" ] && continue
  count=$((count + 1))
  log=$(mktemp)
  (
    # As in an operator's shell: a pipeline's status is its last command's.
    set +u +o pipefail
    cd "$root"
    export PATH="$build:$PATH"
    eval "$setup" >/dev/null
    here=$(pwd)
    ( eval "$block" ) >"$log.out" 2>&1
    status=$?
    cd "$here"
    eval "$check"
  ) >"$log" 2>&1
  outcome=$?
  if [ $outcome -ne 0 ]; then
    failed=$((failed + 1))
    printf 'readme_examples: this example did not do what its check says (%s):\n%s\n' "$check" "$block" >&2
    printf -- '--- what it printed:\n' >&2
    cat "$log.out" "$log" >&2
  fi
  rm -f "$log" "$log.out"
done < <(examples)

if [ $count -eq 0 ]; then
  echo "readme_examples: README.md has no checked example" >&2
  exit 1
fi
echo "readme_examples: $((count - failed)) of $count README examples do what they say" >&2
[ $failed -eq 0 ]
