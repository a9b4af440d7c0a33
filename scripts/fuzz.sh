#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and fuzzes each for FUZZ_SECONDS seconds
# (default 60), starting from the seed corpus, the regression files,
# samples/ and the public BMP corpus (the build's ZR_BMP_CORPUS_DIR,
# tests/corpus/bmpsuite unless configured otherwise). Exits non-zero on any
# finding and names the file that reproduces it; turn that file into a
# regression under fuzz/regressions/<target>/ once it is fixed.
# The build is the fuzz preset's (build/fuzz), whose build preset names the
# targets.
#   FUZZ_SECONDS   seconds per target (default 60)
#   FUZZ_BUILD_DIR build folder (default build/fuzz, the preset's)
#   ZR_JOBS        parallel build jobs (default: all processors)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD_DIR:-build/fuzz}
jobs=${ZR_JOBS:-$(nproc)}
mapfile -t programs < <(python3 scripts/preset_targets.py fuzz)
[ ${#programs[@]} -gt 0 ] || exit 1

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found; install clang and libclang-rt-14-dev (scripts/install-deps.sh)" >&2
  exit 1
fi

echo "=== fuzz: building in $build ==="
if [ "$build" = build/fuzz ]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
else
  cmake --preset fuzz -B "$build" >/dev/null
  cmake --build "$build" -j "$jobs" --target "${programs[@]}"
fi
corpus=$(sed -n 's/^ZR_BMP_CORPUS_DIR:PATH=//p' "$build/CMakeCache.txt")
if [ ! -d "$corpus/g" ]; then
  echo "fuzz: no BMP corpus at ZR_BMP_CORPUS_DIR ($corpus)" >&2
  exit 1
fi

# max_len: past the file layer's large window by a row that crosses it and
# the headers with a full colour table (read), so that every fill of the
# window and rows across each are fuzzed (the sizes: docs/architecture.md);
# the save input's 18 bytes, palette and a few rows (save).
declare -A max_len=([read]=331776 [save]=8192)
# Fuzzes one target; its summary, or its finding, goes to its log's report.
fuzz_one() {
  local target=$1 work="$build/corpus-$1" artifacts="$build/artifacts-$1" log="$build/fuzz-$1.log"
  mkdir -p "$work" "$artifacts"
  local seeds=("fuzz/corpus/$target" "fuzz/regressions/$target")
  if [ "$target" = read ]; then
    [ -d samples ] && seeds+=(samples)
    for sub in g q b x; do
      seeds+=("$corpus/$sub")
    done
  fi
  if "$build/zr_fuzz_$target" "$work" "${seeds[@]}" \
       -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=20 \
       -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|cov:' "$log" | tail -3 || true
  else
    echo "fuzz: $target FOUND A FAILURE; the last lines of $log:"
    tail -40 "$log"
    for found in "$artifacts"/*; do
      [ -e "$found" ] && echo "fuzz: reproducer: $found (run: $build/zr_fuzz_$target $found)"
    done
    return 1
  fi
}

# The targets at once: each fuzzer is one process on one processor.
targets=("${programs[@]#zr_fuzz_}")
declare -A pid
for target in "${targets[@]}"; do
  echo "=== fuzz: $target for ${seconds}s (log $build/fuzz-$target.log) ==="
  fuzz_one "$target" >"$build/fuzz-$target.report" 2>&1 &
  pid[$target]=$!
done
status=0
for target in "${targets[@]}"; do
  wait "${pid[$target]}" || status=1
  echo "--- fuzz: $target"
  cat "$build/fuzz-$target.report"
done
exit $status
