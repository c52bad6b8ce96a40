#!/usr/bin/env bash
# deps.sh: installs the Debian packages the build and the tests need, where they are missing.
set -euo pipefail

# The ledger: SQLite's and PostgreSQL's client libraries, Nettle for SHA-256, and the PostgreSQL
# server that the tests start a throwaway cluster of. Lintian checks the Debian package.
packages=(cmake g++ make libgtest-dev libgmock-dev nlohmann-json3-dev clang libclang-rt-14-dev dpkg-dev file
  libsqlite3-dev libpq-dev nettle-dev postgresql lintian)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
