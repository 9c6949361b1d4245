#!/usr/bin/env bash
# Download throughput of the patcher's HTTP client against the curl command
# line, in the same run: a 500 MiB file served by nginx on 127.0.0.1 and an
# ephemeral port, fetched into a new file on the same disk, 3 runs each
# (RUNS=N for more), alternating which goes first; beside them the same
# download through the fetcher (part file, SHA-256 while writing, checksum
# check, rename). Then a resume: the fetcher continuing a fetch stopped at
# half the file, against the fetcher's whole fetch. Prints each run and the
# medians as Markdown tables.
#
# BASELINE_FETCH_BENCH=PATH adds a column: that fetch_bench (say, one built
# from an older commit) in the same runs, for a before-and-after.
#
# Needs nginx (Debian's nginx-light: apt-get install nginx-light) and curl.
# Builds download_bench and fetch_bench in BUILD_DIR unless DOWNLOAD_BENCH
# and FETCH_BENCH name built ones. A fresh BUILD_DIR is configured as a
# Release build with Ninja and without the tests; one configured before is
# built as it stands (its generator, build type and options), with the
# benchmarks switched on, and a warning when it is not a Release build.
# Everything it makes lives in one temporary folder, removed at the end.
#
# Usage: bench/download_bench.sh [BUILD_DIR]    (default: build-download-bench)
set -euo pipefail

SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${1:-$SOURCE_DIR/build-download-bench}
SIZE_MIB=${SIZE_MIB:-500}
RUNS=${RUNS:-3}
NGINX=${NGINX:-$(command -v nginx || echo /usr/sbin/nginx)}

if [[ ! -x $NGINX ]]; then
  echo "nginx not found: install Debian's nginx-light (apt-get install nginx-light)" >&2
  exit 1
fi
command -v curl >/dev/null || { echo "curl not found" >&2; exit 1; }

# The value of VAR in BUILD_DIR's CMake cache, empty when it has none.
cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$BUILD_DIR/CMakeCache.txt" | head -1
}

if [[ -z ${DOWNLOAD_BENCH:-} ]]; then
  configure=(cmake -S "$SOURCE_DIR" -B "$BUILD_DIR" -DVASK_BUILD_BENCH=ON)
  bench_dir=$BUILD_DIR/bench
  if [[ -f $BUILD_DIR/CMakeCache.txt ]]; then
    # CMake refuses another generator in a configured folder, and changing
    # its build type or options would rebuild the owner's tree; so only the
    # benchmarks are switched on.
    if [[ -n $(cache_value CMAKE_CONFIGURATION_TYPES) ]]; then
      bench_dir=$BUILD_DIR/bench/Release
    elif [[ $(cache_value CMAKE_BUILD_TYPE) != Release ]]; then
      echo "warning: $BUILD_DIR is a '$(cache_value CMAKE_BUILD_TYPE)' build, not Release;" \
           "its figures are not comparable" >&2
    fi
  else
    configure+=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DVASK_BUILD_TESTS=OFF)
  fi
  # --config only matters to a multi-configuration generator.
  if ! log=$("${configure[@]}" 2>&1 &&
             cmake --build "$BUILD_DIR" --config Release -j 2 \
                   --target download_bench fetch_bench 2>&1); then
    echo "$log" | tail -30 >&2
    exit 1
  fi
  DOWNLOAD_BENCH=$bench_dir/download_bench
  FETCH_BENCH=$bench_dir/fetch_bench
fi
FETCH_BENCH=${FETCH_BENCH:-$(dirname "$DOWNLOAD_BENCH")/fetch_bench}
BASELINE_FETCH_BENCH=${BASELINE_FETCH_BENCH:-}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vask-download-bench-XXXXXX")
NGINX_PID=
cleanup() {
  if [[ -n $NGINX_PID ]]; then
    kill "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www" "$WORK/temp" "$WORK/client"
head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom >"$WORK/www/file.bin"
SUM=$(sha256sum "$WORK/www/file.bin" | cut -d' ' -f1)
# nginx's workers drop to an unprivileged user when started as root.
chmod a+rx "$WORK" "$WORK/www"
chmod a+r "$WORK/www/file.bin"

PORT=$(/usr/bin/python3 -c \
  'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$WORK/nginx.conf" <<EOF
worker_processes 1;
pid $WORK/nginx.pid;
error_log $WORK/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $WORK/temp/body;
  proxy_temp_path $WORK/temp/proxy;
  fastcgi_temp_path $WORK/temp/fastcgi;
  uwsgi_temp_path $WORK/temp/uwsgi;
  scgi_temp_path $WORK/temp/scgi;
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  server {
    listen 127.0.0.1:$PORT;
    root $WORK/www;
  }
}
EOF
"$NGINX" -p "$WORK" -e "$WORK/error.log" -c "$WORK/nginx.conf" -g 'daemon off;' &
NGINX_PID=$!
URL=http://127.0.0.1:$PORT/file.bin
for _ in $(seq 100); do
  curl -sfI "$URL" >/dev/null 2>&1 && break
  sleep 0.1
done
if ! curl -sfI "$URL" >/dev/null; then
  echo "nginx did not come up" >&2
  tail -5 "$WORK/error.log" >&2
  exit 1
fi

# One untimed fetch each: the source in the page cache, both programs loaded,
# and a check that our copy is the file.
curl -sf -o "$WORK/out" "$URL"
rm -f "$WORK/out"
"$DOWNLOAD_BENCH" "$URL" "$WORK/out" >/dev/null
cmp -s "$WORK/www/file.bin" "$WORK/out" || { echo "download_bench copy differs" >&2; exit 1; }
rm -f "$WORK/out"
FETCHED=$WORK/client/file.bin.fetched
"$FETCH_BENCH" "http://127.0.0.1:$PORT/" file.bin "$SUM" "$WORK/client/" >/dev/null
cmp -s "$WORK/www/file.bin" "$FETCHED" || { echo "fetch_bench copy differs" >&2; exit 1; }
rm -f "$FETCHED"
if [[ -n $BASELINE_FETCH_BENCH ]]; then
  "$BASELINE_FETCH_BENCH" "http://127.0.0.1:$PORT/" file.bin "$SUM" "$WORK/client/" >/dev/null
  cmp -s "$WORK/www/file.bin" "$FETCHED" || { echo "baseline fetch_bench copy differs" >&2; exit 1; }
  rm -f "$FETCHED"
fi
sync

now_ns() { date +%s%N; }
# Wall time of one fetch in seconds; the written file is dropped and synced
# outside the timing so each run starts from the same state, writing a new
# file (download_bench insists on that).
time_run() {
  local start end
  start=$(now_ns)
  "$@" >/dev/null
  end=$(now_ns)
  rm -f "$WORK/out" "$FETCHED"
  sync
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}
mib_per_s() { awk -v s="$1" -v mib="$SIZE_MIB" 'BEGIN { printf "%.0f", mib / s }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

fetch() { "$FETCH_BENCH" "http://127.0.0.1:$PORT/" file.bin "$SUM" "$WORK/client/" "$@"; }
baseline_fetch() {
  "$BASELINE_FETCH_BENCH" "http://127.0.0.1:$PORT/" file.bin "$SUM" "$WORK/client/" "$@"
}

ours=()
fetcher=()
flushed=()
theirs=()
baseline=()
baseline_head=
baseline_rule=
if [[ -n $BASELINE_FETCH_BENCH ]]; then
  baseline_head=" baseline fetcher s | MiB/s |"
  baseline_rule="---|---|"
fi
echo "| run | vask client s | MiB/s | client + flush s | MiB/s | fetcher s | MiB/s | curl -o s | MiB/s |$baseline_head"
echo "|---|---|---|---|---|---|---|---|---|$baseline_rule"
for run in $(seq "$RUNS"); do
  # Who goes first changes every run, so neither always follows the other's
  # writeback.
  if ((run % 2)); then
    a=$(time_run "$DOWNLOAD_BENCH" "$URL" "$WORK/out")
    s=$(time_run "$DOWNLOAD_BENCH" "$URL" "$WORK/out" --flush)
    f=$(time_run fetch)
    b=$(time_run curl -sf -o "$WORK/out" "$URL")
    if [[ -n $BASELINE_FETCH_BENCH ]]; then o=$(time_run baseline_fetch); fi
  else
    if [[ -n $BASELINE_FETCH_BENCH ]]; then o=$(time_run baseline_fetch); fi
    b=$(time_run curl -sf -o "$WORK/out" "$URL")
    f=$(time_run fetch)
    s=$(time_run "$DOWNLOAD_BENCH" "$URL" "$WORK/out" --flush)
    a=$(time_run "$DOWNLOAD_BENCH" "$URL" "$WORK/out")
  fi
  ours+=("$a")
  flushed+=("$s")
  fetcher+=("$f")
  theirs+=("$b")
  extra=
  if [[ -n $BASELINE_FETCH_BENCH ]]; then
    baseline+=("$o")
    extra=" $o | $(mib_per_s "$o") |"
  fi
  echo "| $run | $a | $(mib_per_s "$a") | $s | $(mib_per_s "$s") | $f | $(mib_per_s "$f")" \
       "| $b | $(mib_per_s "$b") |$extra"
done
ours_median=$(median "${ours[@]}")
fetcher_median=$(median "${fetcher[@]}")
flushed_median=$(median "${flushed[@]}")
theirs_median=$(median "${theirs[@]}")
extra=
if [[ -n $BASELINE_FETCH_BENCH ]]; then
  baseline_median=$(median "${baseline[@]}")
  extra=" $baseline_median | $(mib_per_s "$baseline_median") |"
fi
echo "| median | $ours_median | $(mib_per_s "$ours_median")" \
     "| $flushed_median | $(mib_per_s "$flushed_median")" \
     "| $fetcher_median | $(mib_per_s "$fetcher_median")" \
     "| $theirs_median | $(mib_per_s "$theirs_median") |$extra"
awk -v a="$ours_median" -v b="$theirs_median" -v f="$fetcher_median" -v s="$flushed_median" \
    'BEGIN { printf "\nthroughput ratios (medians): vask / curl %.2f; fetcher / client + flush %.2f;" \
                    " fetcher / curl %.2f\n", b / a, s / f, b / f }'
if [[ -n $BASELINE_FETCH_BENCH ]]; then
  awk -v f="$fetcher_median" -v o="$baseline_median" -v b="$theirs_median" \
      'BEGIN { printf "baseline fetcher / curl %.2f; fetcher / baseline fetcher %.2f\n",
               b / o, o / f }'
fi

# The resume: the fetch stopped at half (untimed, inside fetch_bench), then
# the timed fetch continuing it, against the fetcher's whole fetch.
whole=()
resumed=()
echo
echo "| run | whole fetch s | resumed at 50 % s | resumed / whole |"
echo "|---|---|---|---|"
for run in $(seq "$RUNS"); do
  w=$(time_run fetch)
  # fetch_bench times only the continuing fetch; its first field.
  r=$(fetch --break-at 0.5 | cut -d' ' -f1)
  rm -f "$FETCHED"
  sync
  whole+=("$w")
  resumed+=("$r")
  echo "| $run | $w | $r | $(awk -v r="$r" -v w="$w" 'BEGIN { printf "%.2f", r / w }') |"
done
whole_median=$(median "${whole[@]}")
resumed_median=$(median "${resumed[@]}")
echo "| median | $whole_median | $resumed_median |" \
     "$(awk -v r="$resumed_median" -v w="$whole_median" 'BEGIN { printf "%.2f", r / w }') |"
