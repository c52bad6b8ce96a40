#!/usr/bin/env bash
# test.sh: installs what the build needs, then builds and runs every test: the test suite, the
# same suite under AddressSanitizer and UndefinedBehaviorSanitizer, a short bounded fuzz run, the
# static build with its check, the Debian package and its lintian check, the line stick and the network
# boot booted in QEMU, and the README's examples.
#
#   NVBURN_JOBS          parallel build jobs (default: the number of cores)
#   NVBURN_FUZZ_SECONDS  how long each fuzz target runs (default 30 for config, 15 for each of the six
#                        others; their output goes to build-fuzz/fuzz-TARGET.log)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${NVBURN_JOBS:-$(nproc)}

step() { printf '\n==== %s\n' "$*"; }

step "Installing the build dependencies"
bash scripts/deps.sh

step "Building with the sanitizers"
cmake -S . -B build-sanitize -DNVBURN_WERROR=ON -DNVBURN_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j"$jobs"

step "Fuzzing, briefly"
bash fuzz/run.sh

step "Static build (Release, warnings as errors)"
cmake -S . -B build-static -DCMAKE_BUILD_TYPE=Release -DNVBURN_STATIC=ON -DBUILD_TESTING=OFF -DNVBURN_WERROR=ON >/dev/null
cmake --build build-static -j"$jobs"
cmake --build build-static -t check_static

step "Building the tool, the tests and the Debian package"
cmake -S . -B build -DNVBURN_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
rm -f build/nvburn_*.deb
(cd build && cpack -G DEB >/dev/null && ls -1 ./*.deb)

step "Debian's check of the package: lintian, which fails on an error"
lintian --fail-on error build/nvburn_*.deb

step "Tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

step "Tests"
ctest --test-dir build --output-on-failure -j"$jobs"

step "The line stick and the network boot, booted in QEMU"
NVBURN_LINE_DYNAMIC=build bash scripts/line-test.sh

step "The README's examples, as written"
bash scripts/readme_examples.sh build
