#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test; builds the fuzz targets with clang and runs each briefly;
# cross-builds the Windows executables and runs the core suite under Wine.
#
#   FUZZ_RUNS=N      inputs per fuzz target, from a fixed seed so that a run
#                    is repeatable (default 10000; 0 skips fuzzing)
#   FUZZ_SEED=N      the seed (default 1); FUZZ_SECONDS caps each target (120)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/bootstrap.sh --packages-only

echo "== formatting and clang-tidy"
scripts/lint.sh

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
jobs=$(nproc)

fuzz_runs=${FUZZ_RUNS:-10000}
fuzz_seconds=${FUZZ_SECONDS:-120}
if [ "$fuzz_runs" != 0 ]; then
  echo "== fuzz targets (${fuzz_runs} inputs each, seed ${FUZZ_SEED:-1})"
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVASK_FUZZ=ON -DVASK_WERROR=ON >/dev/null
  cmake --build build/fuzz -j "$jobs"
  for target in build/fuzz/tests/fuzz/*_fuzz; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus=$(mktemp -d)
    if [ -d "tests/fuzz/corpus/$name" ]; then cp -r "tests/fuzz/corpus/$name/." "$corpus/"; fi
    echo "-- $name"
    mkdir -p build/fuzz/artifacts
    status=0
    "$target" -runs="$fuzz_runs" -seed="${FUZZ_SEED:-1}" -max_total_time="$fuzz_seconds" \
      -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$root/build/fuzz/artifacts/$name-" "$corpus" >"$corpus.log" 2>&1 || status=$?
    grep -E '^(Done|SUMMARY|==[0-9]+==ERROR)|runtime error' "$corpus.log" || true
    if [ "$status" -ne 0 ]; then tail -n 40 "$corpus.log"; fi
    rm -f "$corpus.log"
    rm -rf "$corpus"
    if [ "$status" -ne 0 ]; then echo "fuzz target $name failed"; exit 1; fi
  done
fi

# Every suite whose code runs on more than one thread has "Threaded" just
# before its "Test" or "IntegrationTest" ending (EventDispatchThreadedTest,
# UpdateThreadedIntegrationTest), which gives it the CTest label "threads"
# (tests/CMakeLists.txt). That label is what runs here, with the programs
# the tests start built with ThreadSanitizer too; no list to keep.
echo "== thread code under ThreadSanitizer"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVASK_SANITIZE=thread -DVASK_WERROR=ON \
  -DVASK_BUILD_GUI=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target vaskcore_tests
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
  ctest --test-dir build/tsan -L threads --output-on-failure -j "$jobs" --timeout 600 \
  --no-tests=error

# The Windows executables, cross-built, and the core suite run as a Windows
# program under Wine: in a prefix made fresh in the build folder (Wine's
# offers to install Mono or Gecko turned off, so nothing waits for a click),
# with the test servers started on the Linux side by the broker.
echo "== Windows build, its core suite under Wine"
cmake --preset windows >/dev/null
cmake --build --preset windows
export WINEPREFIX="$root/build/windows/wineprefix" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
rm -rf "$WINEPREFIX"
wineboot --init >/dev/null 2>&1
tests/servers/broker.py wine build/windows/tests/vaskcore_tests.exe --gtest_brief=1
wineserver --wait
# The window's own tests need a display: a virtual one.
echo "== the Windows window's tests under Wine on a virtual display"
xvfb-run -a -s "-screen 0 800x600x24" wine build/windows/tests/vaskwin_tests.exe --gtest_brief=1
wineserver --wait
unset WINEPREFIX WINEDEBUG WINEDLLOVERRIDES

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVASK_SANITIZE=address,undefined -DVASK_BUILD_GUI=ON -DVASK_WERROR=ON >/dev/null
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600

# The Windows patcher as a player meets it (it needs the operator tool of a
# Linux build to prepare the server and the client folder); the screenshot
# is kept in build/windows/test-artifacts.
echo "== the Windows patcher end to end under Wine"
tests/ui/win32/window_e2e_test.sh build/windows/vaskpatcher.exe build/asan/vaskpack \
  build/windows/tests/vask_record_start.exe "$root" build/windows/test-artifacts
