#!/usr/bin/env bash
# Every test suite: native, ASan+UBSan, TSan, and the Windows module and
# tests under Wine. Exits non-zero when any suite fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

have_windows_tools() {
  command -v i686-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null &&
    dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed"
}

if ! have_windows_tools && [ "$(id -u)" = 0 ]; then
  scripts/install-deps.sh
fi

suite() {
  local preset=$1
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
}

suite native
scripts/valgrind.sh
suite sanitize
suite tsan
if have_windows_tools; then
  suite win32
else
  echo "=== win32: SKIPPED (no MinGW-w64 or 32-bit Wine); install with: sudo scripts/install-deps.sh ==="
fi
if [ -x scripts/fuzz.sh ]; then
  scripts/fuzz.sh
fi
echo "all suites passed"
