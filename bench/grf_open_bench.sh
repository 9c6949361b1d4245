#!/usr/bin/env bash
# Opening a 400,000-entry GRF archive as a whole process, of version 0x200
# and of 0x300: `vaskpack grf cat` of one entry against bench/table_inflate,
# which only reads and inflates the same table. For each version, alternates
# the two, RUNS times each (default 11), after one untimed run of each, and
# prints the medians of wall and CPU times; then the largest peak resident
# memory of 3 more runs of each (GNU time's %M).
#
#   bench/grf_open_bench.sh [BUILD_DIR]     (a Release build with
#                                            -DVASK_BUILD_BENCH=ON)
set -euo pipefail
build=${1:-build/bench}
runs=${RUNS:-11}
folder=$(mktemp -d "${TMPDIR:-/tmp}/vask-open-bench-XXXXXX")
trap 'rm -rf "$folder"' EXIT
"$build/bench/grf_bench" --write-open-archive="$folder/table400k.grf"
"$build/bench/grf_bench" --write-open-archive="$folder/table400k-v3.grf" --version=0x300
"$build/vaskpack" grf list "$folder/table400k.grf" >"$folder/list"
name=$(head -1 "$folder/list" | cut -f1)

for version in 0x200 0x300; do
  archive=$folder/table400k.grf
  [ "$version" = 0x300 ] && archive=$folder/table400k-v3.grf
  echo "version $version"
  python3 - "$runs" "$build/vaskpack" "$archive" "$name" "$build/bench/table_inflate" <<'PY'
import os, statistics, subprocess, sys, tempfile, time
runs = int(sys.argv[1])
vask = [sys.argv[2], "grf", "cat", sys.argv[3], sys.argv[4]]
floor = [sys.argv[5], sys.argv[3]]
def once(cmd):
    start = time.perf_counter()
    child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0: sys.exit(f"{cmd[0]} failed")
    return wall * 1000, (usage.ru_utime + usage.ru_stime) * 1000
# Peak memory through GNU time: a child of this interpreter would report at
# least the interpreter's own resident size, which its exec inherits.
def peak(cmd):
    with tempfile.NamedTemporaryFile("r") as out:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name] + cmd,
                       stdout=subprocess.DEVNULL, check=True)
        return int(out.read().split()[-1]) / 1024
once(vask), once(floor)
times = {"vaskpack grf cat": [], "table_inflate": []}
for i in range(runs):
    order = [("vaskpack grf cat", vask), ("table_inflate", floor)]
    if i % 2: order.reverse()
    for label, cmd in order:
        times[label].append(once(cmd))
commands = {"vaskpack grf cat": vask, "table_inflate": floor}
med = {k: (statistics.median(r[0] for r in v), statistics.median(r[1] for r in v),
           max(peak(commands[k]) for _ in range(3))) for k, v in times.items()}
for label, (wall, cpu, rss) in med.items():
    print(f"  {label:18} wall {wall:7.1f} ms   cpu {cpu:7.1f} ms   peak {rss:6.1f} MiB")
v, t = med["vaskpack grf cat"], med["table_inflate"]
print(f"  {'ratio':18} wall {v[0] / t[0]:7.2f}      cpu {v[1] / t[1]:7.2f}      "
      f"peak {v[2] / t[2]:6.2f}      (medians of {runs} runs)")
PY
done
