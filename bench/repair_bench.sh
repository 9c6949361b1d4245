#!/usr/bin/env bash
# Verify and repair of a client of about 4 GiB, on the real disk:
#
#  1. bench/repair_bench makes the client (GRF_MIB of stored bytes in
#     data.grf, default 3072; FILES_MIB of loose files, default 1024), and
#     `vaskpack release snapshot` writes its manifest and objects into an
#     empty folder: timed, and the `sync` after it timed apart; before it,
#     the loose files alone and the archive alone, each into a folder of its
#     own removed at once.
#  2. The check of the intact client: CompareClient in process (repair_bench
#     verify) against `sha256sum` over the same files (the archive as one
#     file), and `openssl dgst -sha256` beside them, whose SHA-256 uses the
#     CPU's SHA instructions as libgcrypt's does and coreutils' does not.
#     Warm: one run of each first, not counted, then RUNS rounds (default
#     3), every other round in the other order. Then one run split into the
#     loose files alone and the archive alone.
#  3. A repair: repair_bench damage alters 1 % of the entries and four loose
#     files (one deleted), and `vaskpatcher-cli --repair` repairs the client
#     from nginx on 127.0.0.1 serving the snapshot. nginx's access log gives
#     every request's bytes sent (status line, headers and body), set against
#     the bytes that differ: the stored bytes of the damaged entries and the
#     sizes of the damaged files. The repaired client is checked again and
#     must be intact. The repair's phases come from its status lines, each
#     stamped as it arrives.
#  4. repair_bench change alters the client a little, and a second snapshot
#     into the same folder is timed: only new objects are written.
#
# Prints each figure as a Markdown table. Everything lives in one temporary
# folder under TMPDIR (or /tmp), which must not be a tmpfs and needs about
# 2.2 times the client's size (about 9 GiB with the defaults); it is removed
# at the end. The programs run under `nice`; the client is made on 4
# threads, everything else runs on one (nginx on one worker).
#
# Needs nginx (Debian's nginx-light), GNU time (Debian's time), curl and
# openssl.
# Builds vaskpack, vaskpatcher-cli and repair_bench in BUILD_DIR: a fresh
# BUILD_DIR is configured as a Release build with Ninja, without the tests
# and the window; one configured before is built as it stands, with the
# benchmarks switched on, and a warning when it is not a Release build.
#
# Usage: bench/repair_bench.sh [BUILD_DIR]    (default: build/bench-repair)
set -euo pipefail

SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${1:-$SOURCE_DIR/build/bench-repair}
GRF_MIB=${GRF_MIB:-3072}
FILES_MIB=${FILES_MIB:-1024}
RUNS=${RUNS:-3}
NGINX=${NGINX:-$(command -v nginx || echo /usr/sbin/nginx)}
TIME=/usr/bin/time

[[ -x $NGINX ]] || { echo "nginx not found: apt-get install nginx-light" >&2; exit 1; }
[[ -x $TIME ]] || { echo "GNU time not found: apt-get install time" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl not found" >&2; exit 1; }
command -v openssl >/dev/null || { echo "openssl not found" >&2; exit 1; }

cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$BUILD_DIR/CMakeCache.txt" | head -1
}

configure=(cmake -S "$SOURCE_DIR" -B "$BUILD_DIR" -DVASK_BUILD_BENCH=ON)
if [[ -f $BUILD_DIR/CMakeCache.txt ]]; then
  if [[ -n $(cache_value CMAKE_CONFIGURATION_TYPES) ]]; then
    echo "$BUILD_DIR: a multi-configuration build; configure a Ninja Release build" >&2
    exit 1
  elif [[ $(cache_value CMAKE_BUILD_TYPE) != Release ]]; then
    echo "warning: $BUILD_DIR is a '$(cache_value CMAKE_BUILD_TYPE)' build, not Release;" \
         "its figures are not comparable" >&2
  fi
else
  configure+=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DVASK_BUILD_TESTS=OFF -DVASK_BUILD_GUI=OFF)
fi
if ! log=$(nice "${configure[@]}" 2>&1 &&
           nice cmake --build "$BUILD_DIR" -j 4 \
                --target vaskpack vaskpatcher-cli repair_bench 2>&1); then
  echo "$log" | tail -30 >&2
  exit 1
fi
VASKPACK=$BUILD_DIR/vaskpack
CLI=$BUILD_DIR/vaskpatcher-cli
BENCH=$BUILD_DIR/bench/repair_bench

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vask-repair-bench-XXXXXX")
NGINX_PID=
cleanup() {
  if [[ -n $NGINX_PID ]]; then
    kill "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

case $(stat -f -c %T "$WORK") in
  tmpfs | ramfs)
    echo "$WORK is in memory ($(stat -f -c %T "$WORK")): set TMPDIR to a folder on a disk" >&2
    exit 1
    ;;
esac
need=$(((GRF_MIB + FILES_MIB) * 1024 * 1024 * 22 / 10))
avail=$(df --output=avail -B1 "$WORK" | tail -1)
if ((avail < need)); then
  echo "$WORK: $((avail >> 30)) GiB free, $((need >> 30)) GiB needed" >&2
  exit 1
fi

CLIENT=$WORK/client
WWW=$WORK/www
mkdir -p "$WORK/temp" "$WORK/skin/Languages" "$WORK/skin/Scripts"

# Seconds with two decimals, and a ratio.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mb_per_s() { awk -v bytes="$1" -v s="$2" 'BEGIN { printf "%.0f", bytes / 1e6 / s }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Runs a command under GNU time, its output in $WORK/out; sets WALL, CPU
# (seconds) and RSS (its peak resident memory, MiB).
timed() {
  nice "$TIME" -f '%e %U %S %M' -o "$WORK/time" "$@" >"$WORK/out"
  read_time
}
read_time() {
  local user sys kib
  read -r WALL user sys kib <"$WORK/time"
  CPU=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
  RSS=$(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }')
}
# snapshot OUT_DIR LABEL [OPTION...]: one timed snapshot, and the sync after it.
snapshot() {
  local out=$1 label=$2
  shift 2
  timed "$VASKPACK" release snapshot "$CLIENT" "$out" --patch 1 --exclude state.dat "$@"
  local snap_wall=$WALL snap_cpu=$CPU snap_rss=$RSS said
  said=$(cat "$WORK/out")
  timed sync
  echo "| $label | $snap_wall | $snap_cpu | $snap_rss | $WALL | $said |"
}

echo "## The client"
echo
nice "$BENCH" make "$CLIENT" --grf-mib "$GRF_MIB" --files-mib "$FILES_MIB"
sync
echo "client: $(du -sb "$CLIENT" | cut -f1) bytes on the disk," \
     "data.grf $(stat -c %s "$CLIENT/data.grf") bytes"

echo
echo "## Snapshots"
echo
echo "| snapshot | wall s | CPU s | peak RSS MiB | sync after it, s | vaskpack says |"
echo "|---|---|---|---|---|---|"
# The loose files alone and the archive alone first, each into a folder of
# its own that goes again at once.
loose=()
for item in "$CLIENT"/*; do
  [[ $item == "$CLIENT/data.grf" ]] || loose+=(--exclude "$(basename "$item")")
done
snapshot "$WORK/split" "the loose files alone, into an empty folder" --exclude data.grf
rm -rf "$WORK/split"
snapshot "$WORK/split" "the archive alone, into an empty folder" "${loose[@]}"
rm -rf "$WORK/split"
snapshot "$WWW" "the whole client, into an empty folder"
echo
echo "manifest: $(stat -c %s "$WWW/client.manifest") bytes; objects: $(du -sb "$WWW/objects" | cut -f1) bytes"

echo
echo "## The check of the intact client (warm)"
echo
MANIFEST=$WWW/client.manifest
mapfile -d '' files < <(find "$CLIENT" -type f -print0 | sort -z)
sum_bytes=$(printf '%s\0' "${files[@]}" | xargs -0 stat -c %s | awk '{ s += $1 } END { printf "%.0f\n", s }')
check() {
  timed "$BENCH" verify "$CLIENT" "$MANIFEST"
  CHECK_RSS=$RSS
  read -r _ CHECK_WALL CHECK_CPU CHECK_BYTES diff_files diff_entries _ < <(grep '^verify ' "$WORK/out")
  if ((diff_files != 0 || diff_entries != 0)); then
    echo "the intact client differs: $diff_files files, $diff_entries entries" >&2
    exit 1
  fi
}
# sha256sum, and OpenSSL's SHA-256 (which uses the CPU's SHA instructions,
# as libgcrypt does and coreutils does not) as the floor of the hashing.
hash_all() {
  timed sha256sum "${files[@]}"
  HASH_WALL=$WALL
  HASH_CPU=$CPU
}
floor_all() {
  timed openssl dgst -sha256 "${files[@]}"
  FLOOR_WALL=$WALL
}
check
first_check=$CHECK_WALL
hash_all
floor_all
echo "first runs (not counted): CompareClient $first_check s, sha256sum $HASH_WALL s," \
     "openssl dgst -sha256 $FLOOR_WALL s"
echo
echo "| run | CompareClient s | CPU s | MB/s | sha256sum s | CPU s | MB/s | ratio |" \
     "openssl s | MB/s | CompareClient / openssl |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
checks=()
hashes=()
floors=()
ratios=()
floor_ratios=()
for run in $(seq "$RUNS"); do
  if ((run % 2)); then
    check
    hash_all
    floor_all
  else
    floor_all
    hash_all
    check
  fi
  checks+=("$CHECK_WALL")
  hashes+=("$HASH_WALL")
  floors+=("$FLOOR_WALL")
  ratios+=("$(ratio "$CHECK_WALL" "$HASH_WALL")")
  floor_ratios+=("$(ratio "$CHECK_WALL" "$FLOOR_WALL")")
  echo "| $run | $CHECK_WALL | $CHECK_CPU | $(mb_per_s "$CHECK_BYTES" "$CHECK_WALL")" \
       "| $HASH_WALL | $HASH_CPU | $(mb_per_s "$sum_bytes" "$HASH_WALL") | ${ratios[-1]}" \
       "| $FLOOR_WALL | $(mb_per_s "$sum_bytes" "$FLOOR_WALL") | ${floor_ratios[-1]} |"
done
check_median=$(median "${checks[@]}")
hash_median=$(median "${hashes[@]}")
floor_median=$(median "${floors[@]}")
echo "| median | $check_median | | $(mb_per_s "$CHECK_BYTES" "$check_median")" \
     "| $hash_median | | $(mb_per_s "$sum_bytes" "$hash_median") | $(median "${ratios[@]}")" \
     "| $floor_median | $(mb_per_s "$sum_bytes" "$floor_median") | $(median "${floor_ratios[@]}") |"
echo
echo "CompareClient reads $CHECK_BYTES bytes (every file, every entry's stored bytes);" \
     "sha256sum $sum_bytes bytes in ${#files[@]} files; peak RSS of the check $CHECK_RSS MiB"
echo
nice "$BENCH" verify "$CLIENT" "$MANIFEST" --split >"$WORK/verify"
echo "one more run, split (wall s, CPU s, bytes):"
awk '$1 != "verify" && $1 != "parse" { printf "- %s: %s s, %s s CPU, %s bytes, %.0f MB/s\n", $1, $2, $3, $4, $4 / 1e6 / $2 }
     $1 == "parse" { printf "- reading and parsing the manifest: %s s\n", $2 }' "$WORK/verify"

echo
echo "## A repair"
echo
# nginx's workers drop to an unprivileged user when started as root.
chmod a+rx "$WORK" "$WWW"
chmod -R a+rX "$WWW"
PORT=$(/usr/bin/python3 -c \
  'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
URL=http://127.0.0.1:$PORT/
printf '[Main]\nfile_url=%s\n[Patch]\nPatchList=list.txt\nClientManifest=client.manifest\n' \
  "$URL" >"$WWW/remote.ini"
: >"$WWW/list.txt"
chmod a+r "$WWW/remote.ini" "$WWW/list.txt"
printf "[Config:Main]\nRootURL='%s' RemoteConfigFile='remote.ini' StatusFile='state.dat'\n" \
  "$URL" >"$WORK/skin/config.ini"
printf "[LangMap]\nlid1033='English.ini'\n" >"$WORK/skin/LanguageMap.ini"
printf "[Language]\n" >"$WORK/skin/Languages/Default.ini"
printf "function OnEvent(name) {}\n" >"$WORK/skin/Scripts/main.js"
"$VASKPACK" conf build "$WORK/skin" "$WORK/skin.conf" >/dev/null
cat >"$WORK/nginx.conf" <<EOF
worker_processes 1;
pid $WORK/nginx.pid;
error_log $WORK/error.log warn;
events { worker_connections 64; }
http {
  log_format sent '\$request_method \$uri \$status \$bytes_sent \$body_bytes_sent \$request_length';
  access_log $WORK/access.log sent;
  client_body_temp_path $WORK/temp/body;
  proxy_temp_path $WORK/temp/proxy;
  fastcgi_temp_path $WORK/temp/fastcgi;
  uwsgi_temp_path $WORK/temp/uwsgi;
  scgi_temp_path $WORK/temp/scgi;
  default_type application/octet-stream;
  sendfile on;
  server {
    listen 127.0.0.1:$PORT;
    root $WWW;
  }
}
EOF
nice "$NGINX" -p "$WORK" -e "$WORK/error.log" -c "$WORK/nginx.conf" -g 'daemon off;' &
NGINX_PID=$!
for _ in $(seq 100); do
  curl -sfI "${URL}remote.ini" >/dev/null 2>&1 && break
  sleep 0.1
done
curl -sfI "${URL}remote.ini" >/dev/null || { echo "nginx did not come up" >&2; exit 1; }
: >"$WORK/access.log"

nice "$BENCH" damage "$CLIENT" "$MANIFEST" >"$WORK/damage"
sed '/^expect /d; s/^/- /' "$WORK/damage"
read -r _ expect_objects expect_bytes < <(grep '^expect ' "$WORK/damage")
nice "$BENCH" verify "$CLIENT" "$MANIFEST" >"$WORK/verify"
read -r _ _ _ _ damaged_files damaged_entries seen_bytes < <(grep '^verify ' "$WORK/verify")
if ((seen_bytes != expect_bytes)); then
  echo "CompareClient counts $seen_bytes bytes to fetch, the damage $expect_bytes" >&2
  exit 1
fi
sync
# Each status line with the milliseconds since the start, for the phases.
start_ns=$(date +%s%N)
LC_ALL=C.UTF-8 stdbuf -oL nice "$TIME" -f '%e %U %S %M' -o "$WORK/time" \
  "$CLI" --config "$WORK/skin.conf" --client-dir "$CLIENT" --repair 2>&1 |
  stdbuf -oL tr '\r' '\n' |
  while IFS= read -r line; do
    if [[ -n ${line// /} ]]; then echo "$((($(date +%s%N) - start_ns) / 1000000)) $line"; fi
  done >"$WORK/repair.log"
read_time
repair_wall=$WALL
repair_cpu=$CPU
repair_rss=$RSS
tail -3 "$WORK/repair.log" | cut -d' ' -f2- | sed 's/^/- the patcher: /'
awk -v wall="$repair_wall" '
  / Checking the client: / && !check { check = $1 }
  / Fetching what differs: / && !fetch { fetch = $1 }
  / Repairing / && !apply { apply = $1 }
  END {
    printf "- phases (from the status lines): start %.2f s, check %.2f s, fetch %.2f s," \
           " writing and the end of the run %.2f s\n",
           check / 1000, (fetch - check) / 1000, (apply - fetch) / 1000, wall - apply / 1000
  }' "$WORK/repair.log"
nice "$BENCH" verify "$CLIENT" "$MANIFEST" >"$WORK/verify"
read -r _ _ _ _ left_files left_entries _ < <(grep '^verify ' "$WORK/verify")
if ((left_files != 0 || left_entries != 0)); then
  echo "the repaired client still differs: $left_files files, $left_entries entries" >&2
  exit 1
fi
echo "- checked again: the repaired client is intact"
echo
awk -v objects="$expect_objects" -v bytes="$expect_bytes" -v wall="$repair_wall" \
    -v cpu="$repair_cpu" -v rss="$repair_rss" -v files="$damaged_files" -v entries="$damaged_entries" '
  $2 ~ /^\/objects\// { n++; sent += $4; body += $5; asked += $6; if ($3 != 200) bad++; next }
  { other_n++; other_sent += $4; other_body += $5; other_asked += $6; other = other " " $1 " " $2 " " $3 " " $5 ";" }
  END {
    printf "repair: %s s wall, %s s CPU, peak RSS %s MiB; %d files and %d entries differed\n\n",
           wall, cpu, rss, files, entries
    printf "| | requests | bytes sent (headers + bodies) | bodies | asked (requests) | sent / differing |\n"
    printf "|---|---|---|---|---|---|\n"
    printf "| differing bytes (stored sizes of entries, sizes of files) | %d objects | %d | | | |\n", objects, bytes
    printf "| objects | %d | %d | %d | %d | %.4f |\n", n, sent, body, asked, sent / bytes
    printf "| everything else | %d | %d | %d | %d | |\n", other_n, other_sent, other_body, other_asked
    printf "| all | %d | %d | %d | %d | %.4f |\n", n + other_n, sent + other_sent, body + other_body, asked + other_asked, (sent + other_sent) / bytes
    printf "\nobject requests not answered 200: %d; the others:%s\n", bad, other
  }' "$WORK/access.log"

echo
echo "## A second snapshot after a change"
echo
nice "$BENCH" change "$CLIENT" >"$WORK/change"
read -r _ changed_objects changed_bytes < <(grep '^changed ' "$WORK/change")
echo "changed: $changed_objects new contents, $changed_bytes bytes"
sync
echo
echo "| snapshot | wall s | CPU s | peak RSS MiB | sync after it, s | vaskpack says |"
echo "|---|---|---|---|---|---|"
snapshot "$WWW" "again, into the same folder"
echo
echo "disk used at the end: $(du -sb "$WORK" | cut -f1) bytes"
