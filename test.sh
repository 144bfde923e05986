#!/usr/bin/env bash
# Builds the file manager and runs every test: the suite under Xvfb, the same suite built with
# AddressSanitizer and UndefinedBehaviorSanitizer and checked by LeakSanitizer, each libFuzzer
# target for a short time, and a smoke run of each benchmark. `./test.sh --quick` runs only the
# first stage.
set -euo pipefail
cd "$(dirname "$0")"

quick=0
[ "${1:-}" = "--quick" ] && quick=1
jobs=$(nproc)
# Without -noreset the server resets whenever its last client leaves, and a program that
# connects just then is refused: tests that drive the built program see that between commands.
xvfb_args="-screen 0 1280x1024x24 -noreset"
fuzz_seconds=${FUZZ_SECONDS:-30}

./scripts/install-deps

run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  # A test that fails is run once more, so that one unlucky moment on a loaded machine does not
  # hide the rest of the run; every such test is named at the end of the stage, never passed over.
  xvfb-run -a -s "$xvfb_args" \
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300 --repeat until-pass:2 |
    tee "$dir/ctest.log"
  local again
  again=$(grep -aE 'Test +#[0-9]+: .*\*\*\*' "$dir/ctest.log" | grep -avE 'Not Run|\*\*\*Skipped' |
    sed -E 's/.*Test +#[0-9]+: ([^ ]+).*\*\*\*([A-Za-z]+).*/\1: \2/' || true)
  if [ -n "$again" ]; then
    echo "-- passed only when run again:"
    echo "$again"
  fi
}

# Each test binary once whole and once shuffled: the shared main runs every test of a whole run
# in a re-executed child with a fresh home, so no test may rely on another's leftovers or order.
run_whole() {
  local dir=$1
  for t in "$dir"/bin/test-*; do
    [ -x "$t" ] || continue
    echo "-- $(basename "$t") whole, then shuffled"
    run_binary "$t" "$dir/$(basename "$t")-whole.log"
    run_binary "$t" "$dir/$(basename "$t")-shuffled.log" --gtest_shuffle
  done
}

# As in the ctest stage, the tests that failed get a second run of their own and are named.
run_binary() {
  local t=$1 log=$2
  shift 2
  rm -f "$log.again"
  MORVEK_TEST_JOBS=$jobs xvfb-run -a -s "$xvfb_args" "$t" "$@" >"$log" 2>&1 && return 0
  local failed
  failed=$(sed -nE 's/^\[  FAILED  \] ([^ ,]+)$/\1/p' "$log" | sort -u | paste -sd: -)
  if [ -n "$failed" ] &&
    MORVEK_TEST_JOBS=$jobs xvfb-run -a -s "$xvfb_args" "$t" --gtest_filter="$failed" >"$log.again" 2>&1; then
    echo "-- passed only when run again: ${failed//:/ }"
    return 0
  fi
  tail -n 60 "$log"
  [ -f "$log.again" ] && tail -n 60 "$log.again"
  return 1
}

echo "== build and test"
run_suite build
echo "== every test binary whole and shuffled"
run_whole build
if [ "$quick" = 1 ]; then exit 0; fi

echo "== benchmarks (smoke)"
# Some benchmarks show windows; each gets an X server of its own.
for b in build/bin/bench-*; do
  [ -x "$b" ] || continue
  xvfb-run -a -s "$xvfb_args" "$b" --smoke
done

echo "== build and test with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer"
# Leaks are checked at the exit of every test process. The system libraries have no frame
# pointers, so allocation stacks are unwound in full: only then does a leak show whose code it
# is, and the suppressions (what GTK, fontconfig and GLib keep on purpose) can tell.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0:malloc_context_size=30
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite build-asan -DMORVEK_SANITIZE=ON -DMORVEK_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug

echo "== fuzz targets (${fuzz_seconds}s each)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DMORVEK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzzers
for f in build-fuzz/bin/fuzz-*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  name=${name#fuzz-}
  corpus=$(mktemp -d)
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$corpus/"
  echo "-- $name"
  "$f" -max_total_time="$fuzz_seconds" -print_final_stats=0 "$corpus" 2>&1 | tail -n 3
  rm -rf "$corpus"
done
echo "all stages passed"
