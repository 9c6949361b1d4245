#!/usr/bin/env bash
# A long fuzzing campaign over the libFuzzer targets in tests/fuzz, one target
# after another (or a few at once), each from a copy of its seed corpus in
# tests/fuzz/corpus/NAME and a fixed seed, so that a campaign can be run
# again. A crash does not end a target's share: the input is kept, and the
# fuzzer goes on from the corpus grown so far with the next seed until the
# target has run its inputs. CI's short runs are scripts/test.sh's.
#
#   scripts/fuzz_campaign.sh [TARGET...]     targets by name (default: every *_fuzz)
#
#   FUZZ_RUNS=N       inputs per target (default 10000000)
#   FUZZ_SEED=N       the first seed (default 1)
#   FUZZ_JOBS=N       targets run at once (default 1)
#   FUZZ_NICE=N       niceness of the fuzzers (default 19)
#   FUZZ_MAX_LEN=N    longest input, when set; else libFuzzer's own choice
#   FUZZ_TIMEOUT=N    seconds one input may take (default 10); libFuzzer
#                     counts wall time, so give more on a busy machine, where
#                     a niced fuzzer can wait that long for a CPU
#   FUZZ_OUT=DIR      logs, grown corpora and crashing inputs
#                     (default build/fuzz-campaign/DATE-TIME)
#   FUZZ_BUILD=0      use build/fuzz as it is instead of configuring and
#                     building it as scripts/test.sh does
#
# Per target the log is OUT/NAME.log (OUT/NAME.N.log for the run after the
# Nth crash), the grown corpus OUT/corpus/NAME, crashing inputs
# OUT/artifacts/NAME-*; one line per target goes to OUT/summary.txt:
# inputs run, seconds, inputs per second, crashes, coverage and features at
# the end, corpus size.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${FUZZ_RUNS:-10000000}
seed=${FUZZ_SEED:-1}
jobs=${FUZZ_JOBS:-1}
niceness=${FUZZ_NICE:-19}
out=${FUZZ_OUT:-build/fuzz-campaign/$(date +%Y%m%d-%H%M%S)}
mkdir -p "$out/corpus" "$out/artifacts"
out=$(cd "$out" && pwd)

if [ "${FUZZ_BUILD:-1}" != 0 ]; then
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVASK_FUZZ=ON -DVASK_WERROR=ON >/dev/null
  nice -n "$niceness" cmake --build build/fuzz -j "$jobs"
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for binary in build/fuzz/tests/fuzz/*_fuzz; do
    [ -x "$binary" ] && targets+=("$(basename "$binary")")
  done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The last figure of `key` on libFuzzer's final-statistics lines, or 0.
final_stat() { grep -o "^stat::$2: *[0-9]*" "$1" | tail -n 1 | grep -o '[0-9]*$' || echo 0; }
# The last coverage (cov:) or feature (ft:) count a status line gave.
last_count() { grep -o " $2: [0-9]*" "$1" | tail -n 1 | grep -o '[0-9]*$' || echo 0; }

campaign() {
  local name=$1
  local binary=build/fuzz/tests/fuzz/$name
  [ -x "$binary" ] || { echo "$name: no such target in build/fuzz" >&2; return 1; }
  local corpus=$out/corpus/$name
  mkdir -p "$corpus"
  if [ -d "tests/fuzz/corpus/$name" ]; then cp -r "tests/fuzz/corpus/$name/." "$corpus/"; fi

  local done=0 crashes=0 attempt=0 log started=$SECONDS
  local options=(-seed=0 "-timeout=${FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048 -print_final_stats=1
                 "-artifact_prefix=$out/artifacts/$name-")
  if [ -n "${FUZZ_MAX_LEN:-}" ]; then options+=("-max_len=$FUZZ_MAX_LEN"); fi
  while [ "$done" -lt "$runs" ]; do
    log=$out/$name.log
    if [ "$attempt" -gt 0 ]; then log=$out/$name.$attempt.log; fi
    options[0]=-seed=$((seed + attempt))
    local status=0
    nice -n "$niceness" "$binary" "${options[@]}" -runs=$((runs - done)) "$corpus" >"$log" 2>&1 ||
      status=$?
    local ran
    ran=$(final_stat "$log" number_of_executed_units)
    done=$((done + ran))
    if [ "$status" -eq 0 ]; then break; fi
    crashes=$((crashes + 1))
    attempt=$((attempt + 1))
    # A target that fails at once, or again and again, is broken, not found out.
    if [ "$ran" -eq 0 ] || [ "$crashes" -ge 20 ]; then break; fi
  done
  local seconds=$((SECONDS - started))
  local rate=$((done / (seconds > 0 ? seconds : 1)))
  local files
  files=$(find "$corpus" -type f | wc -l)
  printf '%-22s inputs %10d  seconds %6d  exec/s %6d  crashes %2d  cov %5d  ft %6d  corpus %5d\n' \
    "$name" "$done" "$seconds" "$rate" "$crashes" "$(last_count "$log" cov)" \
    "$(last_count "$log" ft)" "$files" | tee -a "$out/summary.txt"
}

echo "fuzz campaign: ${#targets[@]} targets, $runs inputs each, seed $seed, $jobs at once; logs in $out"
running=0
for name in "${targets[@]}"; do
  if [ "$jobs" -le 1 ]; then
    campaign "$name" || true
    continue
  fi
  campaign "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true
echo "done: $out/summary.txt"
