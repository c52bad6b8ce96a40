#!/usr/bin/env bash
# readme_examples.sh: runs every shell example of README.md and docs/real-hardware.md that carries a check,
# each on a fresh copy of the demo, and fails when an example's exit status or outcome is not what its check
# claims; and checks what the documents claim of the examples that cannot run here (as root, on a line PC).
#
# An example is a fenced ```sh block followed by a line "<!-- check: CONDITION -->". The block of README.md
# marked "<!-- check: setup -->" is the setup every other example runs behind: it is run first, in the source
# tree, and must leave the shell in a folder with the demo's files. Each other example then runs in a new
# such folder, and CONDITION is a shell condition evaluated there afterwards, with $status holding the
# example's exit status (that of its last command), $root the source tree and $build the build folder.
#
# A block followed by "<!-- claim: CONDITION -->" is not run (it needs root, or builds from scratch):
# CONDITION alone is evaluated in such a folder and checks what the text says of the block, against the
# build folder. "<!-- claim, given PATTERN: CONDITION -->" does so only when the shell pattern PATTERN
# (relative to the source tree; $build may stand in it) names a file, as what scripts/test.sh builds before
# (the Debian package, build-static); otherwise the claim is reported as skipped.
#
#   bash scripts/readme_examples.sh [BUILD_DIR]    BUILD_DIR holds nvburn and nvdecode (default: build)
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "$root/${1:-build}" && pwd)
documents=("$root/README.md" "$root/docs/real-hardware.md")
# The examples' own temporary folders go into one scratch folder, removed at the end.
TMPDIR=$(mktemp -d)
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT

# Prints each example of a document as one record: its kind (check or claim), a tab, the pattern it is
# given (or nothing), a tab, the condition, a line "----", the block, and a NUL.
examples() {
  awk '
    /^```sh$/ { inside = 1; block = ""; next }
    inside && /^```$/ { inside = 0; pending = 1; next }
    inside { block = block $0 "\n"; next }
    pending && /^<!-- (check|claim|claim, given [^:]*): .* -->$/ {
      head = $0; sub(/^<!-- /, "", head); sub(/: .*$/, "", head)
      check = $0; sub(/^<!-- [^:]*: /, "", check); sub(/ -->$/, "", check)
      kind = head; given = ""
      if (head ~ /^claim, given /) { kind = "claim"; given = head; sub(/^claim, given /, "", given) }
      printf "%s\t%s\t%s\n----\n%s%c", kind, given, check, block, 0; pending = 0; next
    }
    { pending = 0 }
  ' "$1"
}

setup=""
while IFS= read -r -d '' record; do
  [ "${record%%$'\n'*}" = $'check\t\tsetup' ] && setup=${record#*$'\n----\n'}
done < <(examples "$root/README.md")
if [ -z "$setup" ]; then
  echo "readme_examples: README.md has no example marked <!-- check: setup -->" >&2
  exit 1
fi

# Whether the files a claim is given exist.
given_exists() {
  [ -z "$1" ] && return 0
  local found
  found=$(cd "$root" && eval "compgen -G \"$1\"" | head -n 1)
  [ -n "$found" ]
}

failed=0 count=0 skipped=0
for document in "${documents[@]}"; do
  name=${document#"$root"/}
  while IFS= read -r -d '' record; do
    head=${record%%$'\n'*}
    block=${record#*$'\n----\n'}
    kind=${head%%$'\t'*}
    rest=${head#*$'\t'}
    given=${rest%%$'\t'*}
    check=${rest#*$'\t'}
    [ "$kind" = check ] && [ "$check" = setup ] && continue
    if ! given_exists "$given"; then
      skipped=$((skipped + 1))
      printf 'readme_examples: skipped a claim of %s, which needs %s\n' "$name" "$given" >&2
      continue
    fi
    count=$((count + 1))
    log=$(mktemp)
    (
      # As in an operator's shell: a pipeline's status is its last command's.
      set +u +o pipefail
      cd "$root"
      export PATH="$build:$PATH"
      eval "$setup" >/dev/null
      here=$(pwd)
      status=0
      if [ "$kind" = check ]; then
        ( eval "$block" ) >"$log.out" 2>&1
        status=$?
      fi
      cd "$here"
      eval "$check"
    ) >"$log" 2>&1
    outcome=$?
    if [ $outcome -ne 0 ]; then
      failed=$((failed + 1))
      printf 'readme_examples: this example of %s did not do what its %s says (%s):\n%s\n' "$name" "$kind" \
        "$check" "$block" >&2
      printf -- '--- what it printed:\n' >&2
      cat "$log.out" "$log" >&2 2>/dev/null
    fi
    rm -f "$log" "$log.out"
  done < <(examples "$document")
done

if [ $count -eq 0 ]; then
  echo "readme_examples: the documents have no checked example" >&2
  exit 1
fi
note=""
[ $skipped -gt 0 ] && note=", $skipped skipped"
echo "readme_examples: $((count - failed)) of $count examples and claims of the README and the real-hardware" \
  "guide do what they say$note" >&2
[ $failed -eq 0 ]
