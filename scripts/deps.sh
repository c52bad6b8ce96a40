#!/usr/bin/env bash
# deps.sh: installs the Debian packages the build and the tests need, where they are missing.
#
#   bash scripts/deps.sh [PACKAGE...]   the packages named instead (the line image's, for instance)
set -euo pipefail

# The ledger: SQLite's and PostgreSQL's client libraries, Nettle for SHA-256, and the PostgreSQL
# server that the tests start a throwaway cluster of. Lintian checks the Debian package; busybox is
# the shell of the line PC, whose reading of line.conf a test runs in it. Chromium loads the ledger
# report's page in the tests, headless, and libpng reads the pixels of its screenshots.
packages=(cmake g++ make libgtest-dev libgmock-dev nlohmann-json3-dev clang libclang-rt-14-dev dpkg-dev file
  libsqlite3-dev libpq-dev nettle-dev postgresql lintian busybox-static chromium libpng-dev)
options=()
# Named packages come without the ones they only recommend (QEMU's recommend a desktop).
[ $# -eq 0 ] || { packages=("$@"); options=(--no-install-recommends); }
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  # Another installation may hold dpkg's lock for a while: apt waits for it, up to ten minutes.
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq -o DPkg::Lock::Timeout=600 \
    ${options[@]+"${options[@]}"} "${missing[@]}"
fi
