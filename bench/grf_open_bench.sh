#!/usr/bin/env bash
# Opening a 400,000-entry GRF archive as a whole process: `vaskpack grf cat`
# of one entry against bench/table_inflate, which only reads and inflates the
# same table. Alternates the two, RUNS times each (default 11), after one
# untimed run of each, and prints the medians of wall and CPU times.
#
#   bench/grf_open_bench.sh [BUILD_DIR]     (a Release build with
#                                            -DVASK_BUILD_BENCH=ON)
set -euo pipefail
build=${1:-build/bench}
runs=${RUNS:-11}
folder=$(mktemp -d "${TMPDIR:-/tmp}/vask-open-bench-XXXXXX")
trap 'rm -rf "$folder"' EXIT
archive=$folder/table400k.grf
"$build/bench/grf_bench" --write-open-archive="$archive"
"$build/vaskpack" grf list "$archive" >"$folder/list"
name=$(head -1 "$folder/list" | cut -f1)

# Alternates the two programs; medians of wall and CPU (user + system) time.
python3 - "$runs" "$build/vaskpack" "$archive" "$name" "$build/bench/table_inflate" <<'PY'
import resource, statistics, subprocess, sys, time
runs = int(sys.argv[1])
vask = [sys.argv[2], "grf", "cat", sys.argv[3], sys.argv[4]]
floor = [sys.argv[5], sys.argv[3]]
def once(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall * 1000, cpu * 1000
once(vask), once(floor)
times = {"vaskpack grf cat": [], "table_inflate": []}
for i in range(runs):
    order = [("vaskpack grf cat", vask), ("table_inflate", floor)]
    if i % 2: order.reverse()
    for label, cmd in order:
        times[label].append(once(cmd))
med = {k: (statistics.median(w for w, _ in v), statistics.median(c for _, c in v)) for k, v in times.items()}
for label, (wall, cpu) in med.items():
    print(f"{label:18} wall {wall:7.1f} ms   cpu {cpu:7.1f} ms")
v, t = med["vaskpack grf cat"], med["table_inflate"]
print(f"{'ratio':18} wall {v[0] / t[0]:7.2f}      cpu {v[1] / t[1]:7.2f}      (medians of {runs} runs)")
PY
