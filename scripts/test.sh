#!/usr/bin/env bash
# Checks the tree in stages, each building what it needs:
#
#   lint      formatting, the includes across the layers, clang-tidy
#   package   the Linux .deb and .tar.gz from a Release build, checked with
#             desktop-file-validate, dpkg-deb and lintian
#   fuzz      the fuzz targets (clang), each run briefly from a fixed seed
#   tsan      the thread code under ThreadSanitizer (CTest label "threads")
#   windows   the Windows executables cross-built, the core suite under Wine,
#             the window's tests under Wine on a virtual display
#   asan      everything under AddressSanitizer and UndefinedBehaviorSanitizer
#   e2e       the Windows patcher end to end under Wine, with a screenshot, and
#             its window at 96 and 192 DPI
#   unit      quick: the release configuration, the unit label only
#
#   scripts/test.sh                  every stage but unit, in the order above
#   scripts/test.sh STAGE...         those stages, in the order given
#
#   FUZZ_RUNS=N      inputs per fuzz target, from a fixed seed so that a run
#                    is repeatable (default 10000; 0 skips fuzzing)
#   FUZZ_SEED=N      the seed (default 1); FUZZ_SECONDS caps each target (120)
#
# A stage that fails ends the run with its name; Wine's server is stopped
# however a stage ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
all_stages=(lint package fuzz tsan windows asan e2e)
known_stages=("${all_stages[@]}" unit)

stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=("${all_stages[@]}")
for stage in "${stages[@]}"; do
  case " ${known_stages[*]} " in
    *" $stage "*) ;;
    *) echo "test.sh: no stage \"$stage\" (stages: ${known_stages[*]})" >&2; exit 2 ;;
  esac
done

scripts/bootstrap.sh --packages-only

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
jobs=$(nproc)

# Every Wine prefix a stage used; their servers go when the script ends,
# however it ends, and a failure is reported with its stage.
wine_prefixes=()
current_stage=
finish() {
  local status=$? prefix
  for prefix in "${wine_prefixes[@]}"; do
    WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  done
  if [ "$status" -ne 0 ] && [ -n "$current_stage" ]; then
    echo "== stage $current_stage failed after $((SECONDS - stage_started)) s" >&2
  fi
}
trap finish EXIT

# A prefix made fresh in the build folder (Wine's offers to install Mono or
# Gecko turned off, so nothing waits for a click).
use_wine_prefix() {
  export WINEPREFIX="$root/build/windows/wineprefix" WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree=;mshtml="
  wine_prefixes+=("$WINEPREFIX")
  rm -rf "$WINEPREFIX"
  # Under load the first start of a prefix can end with a failure of a step
  # nothing here needs; the suites that follow show whether Wine works.
  local status=0
  wineboot --init >/dev/null 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then echo "(wineboot --init ended with $status; going on)"; fi
}

leave_wine() {
  wineserver --wait
  unset WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
}

configure_asan() {
  cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVASK_SANITIZE=address,undefined -DVASK_BUILD_GUI=ON -DVASK_WERROR=ON >/dev/null
}

stage_lint() {
  scripts/lint.sh
}

# What Linux players and operators get (scripts/package_check.sh); its own
# Release build with the window and without the tests, a few minutes.
stage_package() {
  JOBS=$jobs scripts/package_check.sh
}

stage_fuzz() {
  local fuzz_runs=${FUZZ_RUNS:-10000} fuzz_seconds=${FUZZ_SECONDS:-120}
  if [ "$fuzz_runs" = 0 ]; then
    echo "fuzzing skipped (FUZZ_RUNS=0)"
    return
  fi
  echo "(${fuzz_runs} inputs each, seed ${FUZZ_SEED:-1})"
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVASK_FUZZ=ON -DVASK_WERROR=ON >/dev/null
  cmake --build build/fuzz -j "$jobs"
  local target name corpus status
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
    if [ "$status" -ne 0 ]; then
      echo "fuzz target $name failed"
      return 1
    fi
  done
}

# Every suite whose code runs on more than one thread has "Threaded" just
# before its "Test" or "IntegrationTest" ending (EventDispatchThreadedTest,
# UpdateThreadedIntegrationTest), which gives it the CTest label "threads"
# (tests/CMakeLists.txt). That label is what runs here, with the programs
# the tests start built with ThreadSanitizer too; no list to keep.
stage_tsan() {
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVASK_SANITIZE=thread \
    -DVASK_WERROR=ON -DVASK_BUILD_GUI=OFF >/dev/null
  cmake --build build/tsan -j "$jobs" --target vaskcore_tests
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
    ctest --test-dir build/tsan -L threads --output-on-failure -j "$jobs" --timeout 600 \
    --no-tests=error
}

# The core suite runs as a Windows program under Wine, with the test servers
# started on the Linux side by the broker; the window's own tests need a
# display: a virtual one.
stage_windows() {
  cmake --preset windows >/dev/null
  cmake --build --preset windows
  # What ships beside the programs.
  for notice in LICENSE THIRD-PARTY-NOTICES; do
    cmp -s "$notice" "build/windows/$notice" || {
      echo "build/windows/$notice is not the tree's $notice" >&2
      return 1
    }
  done
  use_wine_prefix
  tests/servers/broker.py wine build/windows/tests/vaskcore_tests.exe --gtest_brief=1
  wineserver --wait
  echo "-- the Windows window's tests under Wine on a virtual display"
  xvfb-run -a -s "-screen 0 800x600x24" wine build/windows/tests/vaskwin_tests.exe --gtest_brief=1
  leave_wine
}

# With the Windows build at hand (the windows stage ran first), the tests
# that brand and sign Windows programs with the Linux vaskpack run too, with
# Wine to compare against vaskpack.exe and to run what they signed.
stage_asan() {
  configure_asan
  cmake --build build/asan -j "$jobs"
  if [ -x build/windows/vaskpack.exe ] && [ -x build/windows/tests/vaskcore_tests.exe ]; then
    use_wine_prefix
    ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600 -E FromLinux
    # Alone, after the rest: in one full parallel run two of them failed
    # (Wine's vaskpack.exe output and a Wine child's output), and both pass
    # on their own.
    VASK_WINDOWS_BUILD_DIR="$root/build/windows" \
      ctest --test-dir build/asan --output-on-failure --timeout 600 -R FromLinux
    leave_wine
  else
    echo "(no Windows build: the tests of Windows programs from Linux are skipped)"
    ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600
  fi
}

# The Windows patcher as a player meets it; it needs the operator tool of a
# Linux build to prepare the server and the client folder, and keeps a Wine
# prefix of its own. The screenshot is kept in build/windows/test-artifacts.
stage_e2e() {
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target vaskpatcher vask_record_start
  configure_asan
  cmake --build build/asan -j "$jobs" --target vaskpack
  tests/ui/win32/window_e2e_test.sh build/windows/vaskpatcher.exe build/asan/vaskpack \
    build/windows/tests/vask_record_start.exe "$root" build/windows/test-artifacts
  echo "-- the window at 96 and 192 DPI"
  tests/ui/win32/window_dpi_screenshots.sh build/windows/vaskpatcher.exe build/asan/vaskpack \
    build/windows/tests/vask_record_start.exe "$root" build/windows/test-artifacts/dpi
}

stage_unit() {
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVASK_BUILD_GUI=OFF \
    -DVASK_WERROR=ON >/dev/null
  cmake --build build/release -j "$jobs" --target vaskcore_tests
  ctest --test-dir build/release -L unit --output-on-failure -j "$jobs" --timeout 600 \
    --no-tests=error
}

# Run plainly, not as a condition, so that `set -e` holds inside each stage.
for stage in "${stages[@]}"; do
  echo "== stage $stage"
  current_stage=$stage
  stage_started=$SECONDS
  "stage_$stage"
  echo "== stage $stage passed in $((SECONDS - stage_started)) s"
done
current_stage=
