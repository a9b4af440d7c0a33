#!/usr/bin/env bash
# Every test suite: native, valgrind, ASan+UBSan, TSan, the Windows module and
# tests under Wine, and fuzzing. Exits non-zero when any suite fails; ends by
# listing every test or suite that was skipped, and why.
#   ZR_JOBS  parallel jobs for building and testing (default: all processors)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ZR_JOBS:-$(nproc)}
export ZR_JOBS=$jobs
mkdir -p build
skipped=build/skipped.txt
: >"$skipped"

have_windows_tools() {
  command -v i686-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null &&
    dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed"
}

if ! have_windows_tools && [ "$(id -u)" = 0 ]; then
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
if have_windows_tools; then
  suite win32
else
  echo "=== win32: SKIPPED (no MinGW-w64 or 32-bit Wine); install with: sudo scripts/install-deps.sh ==="
  echo "win32: the whole suite: no MinGW-w64 or 32-bit Wine; install with: sudo scripts/install-deps.sh" >>"$skipped"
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
