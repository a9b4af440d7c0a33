#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every test suite: native, valgrind, ASan+UBSan, TSan, the 32- and 64-bit
# Windows modules and their tests under Wine, the Linux ARM64 module and its
# tests under qemu-user, two builds that must give the same bytes (and two
# source archives from two clones), and
# fuzzing. Exits non-zero when any suite fails;
# ends by listing every test or suite that was skipped, and why.
#   ZR_JOBS  parallel jobs for building and testing (default: all processors)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ZR_JOBS:-$(nproc)}
export ZR_JOBS=$jobs
mkdir -p build
skipped=build/skipped.txt
: >"$skipped"

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}
have_win32_tools() {
  command -v i686-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null && installed wine32:i386
}
have_win64_tools() {
  command -v x86_64-w64-mingw32-g++-posix >/dev/null && installed wine64
}
have_arm64_tools() {
  command -v aarch64-linux-gnu-g++ >/dev/null && command -v qemu-aarch64-static >/dev/null &&
    installed libpng-dev:arm64 && installed libnetpbm11:arm64
}

if ! { have_win32_tools && have_win64_tools && have_arm64_tools; } && [ "$(id -u)" = 0 ]; then
  scripts/install-deps.sh
fi

# Builds and tests one preset; the skipped tests go to the list.
suite() {
  local preset=$1
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" --output-junit junit.xml \
    --test-output-size-passed 4194304 --test-output-size-failed 4194304
  python3 scripts/skipped_tests.py "$preset" "build/$preset/junit.xml" >>"$skipped"
}

# A suite that needs tools this machine lacks is listed as skipped.
suite_if() {
  local preset=$1 have=$2 what=$3
  if "$have"; then
    suite "$preset"
  else
    echo "=== $preset: SKIPPED (no $what); install with: sudo scripts/install-deps.sh ==="
    echo "$preset: the whole suite: no $what; install with: sudo scripts/install-deps.sh" >>"$skipped"
  fi
}

# Runs a script; the suites it reports as skipped ("=== NAME: SKIPPED (why) ===") go to the list.
script() {
  local log
  log="build/$(basename "$1" .sh).log"
  "$@" 2>&1 | tee "$log"
  sed -n 's/^=== \(.*\): SKIPPED \(.*\) ===$/\1: \2/p' "$log" >>"$skipped"
}

suite native
script scripts/valgrind.sh
suite sanitize
suite tsan
suite_if win32 have_win32_tools "32-bit MinGW-w64 or 32-bit Wine"
suite_if win64 have_win64_tools "64-bit MinGW-w64 or 64-bit Wine"
suite_if linux-arm64 have_arm64_tools "ARM64 cross compiler, qemu-user, or arm64 libpng and libnetpbm"
# Two builds of the shipped binaries, from two folders, are the same bytes,
# and so are two source archives from two clones.
if have_win64_tools; then
  script tests/repro/check_reproducible.sh source native win64
else
  script tests/repro/check_reproducible.sh source native
  echo "reproducible: win64: no 64-bit MinGW-w64; install with: sudo scripts/install-deps.sh" >>"$skipped"
fi
if [ -x scripts/fuzz.sh ]; then
  script scripts/fuzz.sh
fi

if [ -s "$skipped" ]; then
  echo "=== skipped ($(wc -l <"$skipped")) ==="
  cat "$skipped"
else
  echo "=== nothing was skipped ==="
fi
echo "all suites passed"
