#!/usr/bin/env bash
# The integrity check of THOR patches (data.integrity over inflated bytes):
# a patch made with `vaskpack patch make --signature thor --integrity
# decompressed` from a folder of about 300 MiB of mixed files (text, bitmap-
# like and incompressible, 1 KiB to 4 MiB, fixed seed), the same patch made
# without the list, and the real patches PATCH... given after the build
# folder (e.g. the fixtures' dimensionsro-0001.thor and numero palette patch).
#
# For each patch, as whole processes (medians of RUNS, default 7, after one
# untimed run of each): `vaskpack patch verify`, and `vaskpack patch apply`
# into a client folder with a fresh GRF archive (made untimed before each
# run), and the peak resident memory of one more run of each (GNU time's
# %M); then bench/integrity_bench in process (check, read, inflate).
#
#   bench/integrity_bench.sh [BUILD_DIR [PATCH...]]    (a Release build with
#                                                      -DVASK_BUILD_BENCH=ON)
set -euo pipefail
build=${1:-build/bench}
shift || true
runs=${RUNS:-7}
folder=$(mktemp -d "${TMPDIR:-/tmp}/vask-integrity-bench-XXXXXX")
trap 'rm -rf "$folder"' EXIT

python3 - "$folder/files" <<'PY'
import os, random, sys
root = sys.argv[1]
rand = random.Random(20250101)
words = "item mob npc eff cape hat sword staff shield armor tex function return local end if then".split()
text = " ".join(rand.choice(words) + str(rand.randrange(1000)) for _ in range(200000)).encode()
# Smooth rows with a little noise, as a bitmap's bytes are.
image = bytes((x // 7 + y * 3 + rand.randrange(4)) & 0xFF for y in range(1024) for x in range(1024))
kinds = [("data\\luafiles514\\lua files\\", ".lub", text), ("data\\texture\\", ".bmp", image),
         ("data\\sprite\\", ".spr", None)]
total, n = 0, 0
while total < 300 << 20:
    prefix, ext, source = kinds[n % 3]
    size = int(1024 * 4096 ** rand.random())
    if source is None:
        body = rand.randbytes(size)
    else:
        parts, left = [], size
        while left > 0:
            at = rand.randrange(len(source) - 4096)
            parts.append(source[at:at + min(left, 4096)])
            left -= 4096
        body = b"".join(parts)
    path = os.path.join(root, *prefix.split("\\")[:-1], f"f{n}{ext}")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(body)
    total, n = total + size, n + 1
print(f"{n} files, {total / 1048576:.1f} MiB")
PY
"$build/vaskpack" patch make "$folder/made.thor" "$folder/files" --signature thor \
  --integrity decompressed
"$build/vaskpack" patch make "$folder/made-without.thor" "$folder/files" --signature thor

for patch in "$folder/made.thor" "$folder/made-without.thor" "$@"; do
  echo "$(basename "$patch"): $(stat -c %s "$patch") bytes, $("$build/vaskpack" patch list "$patch" | head -1)"
  python3 - "$runs" "$build/vaskpack" "$patch" "$folder/client" <<'PY'
import os, re, shutil, statistics, subprocess, sys, tempfile, time
runs, vask, patch, client = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
head = subprocess.run([vask, "patch", "list", patch], capture_output=True).stdout.decode(errors="replace")
target = re.search(r"into the GRF archive (\S+)", head)
grf = target.group(1) if target else "data.grf"
def fresh():
    shutil.rmtree(client, ignore_errors=True)
    os.makedirs(client)
    subprocess.run([vask, "grf", "new", os.path.join(client, grf)], check=True)
def once(cmd):
    start = time.perf_counter()
    child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0: sys.exit(f"{cmd} failed")
    return wall * 1000, (usage.ru_utime + usage.ru_stime) * 1000
# Peak memory through GNU time: a child of this interpreter would report at
# least the interpreter's own resident size, which its exec inherits.
def peak(cmd):
    with tempfile.NamedTemporaryFile("r") as out:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name] + cmd,
                       stdout=subprocess.DEVNULL, check=True)
        return int(out.read().split()[-1]) / 1024
verify = [vask, "patch", "verify", patch]
apply = [vask, "patch", "apply", patch, client, "--default-grf", grf]
times = {"verify": [], "apply": []}
once(verify); fresh(); once(apply)
for i in range(runs):
    times["verify"].append(once(verify))
    fresh()
    times["apply"].append(once(apply))
fresh()
peaks = {"verify": peak(verify), "apply": peak(apply)}
for label, v in times.items():
    print(f"  {label:7} wall {statistics.median(r[0] for r in v):8.1f} ms   "
          f"cpu {statistics.median(r[1] for r in v):8.1f} ms   peak {peaks[label]:6.1f} MiB")
PY
  "$build/bench/integrity_bench" "$patch" "$runs" | sed 's/^/  in process: /'
done
