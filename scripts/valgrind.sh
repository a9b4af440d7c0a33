#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Memcheck over the test programs of the areas faults (the fault walk),
# platform (the buffered file's own tests), posix (with the concurrency
# tests) and module (docs/testing.md), in a plain build
# without sanitizers (the valgrind preset, build/valgrind, whose build
# preset names the programs): any memory error, and any definitely or
# indirectly lost block, fails the run.
#   ZR_JOBS  parallel build jobs (default: all processors)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/valgrind
jobs=${ZR_JOBS:-$(nproc)}
mapfile -t programs < <(python3 scripts/preset_targets.py valgrind)
[ ${#programs[@]} -gt 0 ] || exit 1

if ! command -v valgrind >/dev/null; then
  echo "=== valgrind: SKIPPED (not installed); install with: sudo scripts/install-deps.sh ==="
  exit 0
fi

echo "=== valgrind ==="
cmake --preset valgrind >/dev/null
cmake --build --preset valgrind -j "$jobs"

# Runs one test program under memcheck; prints valgrind's summary, and its
# whole report when the run fails.
memcheck() {
  local log="memcheck-$1.log" rc=0
  echo "--- memcheck $1"
  # Fair scheduling: with the default lock a thread that calls the system in a
  # tight loop (the race tests' deleter) can keep every other thread waiting.
  valgrind --tool=memcheck --fair-sched=yes --leak-check=full --errors-for-leak-kinds=definite,indirect \
    --error-exitcode=1 --log-file="$log" "./$1" --gtest_brief=1 "${@:2}" || rc=$?
  grep -E "ERROR SUMMARY|definitely lost|indirectly lost|All heap blocks were freed" "$log" |
    sed -E 's/^==[0-9]+== +/    /'
  if [ "$rc" -ne 0 ]; then
    cat "$log" >&2
    echo "valgrind: $1 failed (exit $rc)" >&2
    return "$rc"
  fi
}

# The programs at once, each under its own memcheck; their summaries in
# order once all have ended.
cd "$build"
# The 2 GiB row's load (4 GiB of memory, twice that with memcheck's shadow)
# runs in the native and sanitizer suites. So does the race of deletes and
# cancelled saves against another program that exchanges its files in:
# under memcheck the module's code runs some fifty times slower than that
# program's renames, which then take the name back before every delete can
# find the module's own file there (a run made 9.7 million deletes, none of
# which met it), so the race it checks never happens. The same holds for
# the races against writers that take no lock (UnlockedWriters) and for the
# pipe swapped in on the mounted file systems (FileSystems/Pipes), where a
# run under memcheck met the regular file in 0 of 6,938 calls.
declare -A extra=([zr_posix_tests]="--gtest_filter=-LongRow.*:OtherPrograms.AnExchangedInFileIsNeverLostToADeleteOrACancelledSavesCleanUp:UnlockedWriters.*:FileSystems/Pipes.*")
declare -A pid
for program in "${programs[@]}"; do
  # shellcheck disable=SC2086  # the extra arguments are one word or none
  memcheck "$program" ${extra[$program]-} >"memcheck-$program.report" 2>&1 &
  pid[$program]=$!
done
status=0
for program in "${programs[@]}"; do
  wait "${pid[$program]}" || status=1
  cat "memcheck-$program.report"
done
[ "$status" -eq 0 ] || exit "$status"
echo "valgrind: no errors, no leaks"
