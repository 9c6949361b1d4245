#!/usr/bin/env bash
# The Windows window under Wine on Xvfb: from the start of `wine
# vaskpatcher.exe` to its window on the screen (mapped, as xdotool sees it)
# and to its first paint (the background's colour read back at a known
# pixel), with the demo skin built in, as it is and without its notice box
# (the browser control). RootURL names a port nobody listens on, so the
# update worker fails at once. One untimed run of each first
# (Wine's server and the prefix warm), then RUNS timed ones (default 5).
#
# Needs the windows preset built (vaskpatcher.exe) and a Linux vaskpack.
#
# Usage: bench/win32_window_bench.sh VASKPACK [VASKPATCHER_EXE]
set -euo pipefail
SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd)
pack=$1
patcher=${2:-$SOURCE_DIR/build/windows/vaskpatcher.exe}
RUNS=${RUNS:-5}

work=$(mktemp -d "${TMPDIR:-/tmp}/vask-win-window-bench.XXXXXX")
cleanup() {
  WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

make_client() {  # make_client NAME [drop-notice-box]
  local skin=$work/skin-$1 client=$work/$1
  mkdir -p "$skin" "$client"
  cp -r "$SOURCE_DIR/demo/skin/." "$skin/"
  sed -i -e "s|^RootURL = .*|RootURL = 'http://127.0.0.1:9/'|" "$skin/config.ini"
  if [[ ${2:-} == drop ]]; then
    python3 - "$skin/config.ini" <<'PY'
import re, sys
path = sys.argv[1]
text = open(path, encoding="utf-8").read()
text = re.sub(r"\[NoticeBox:News\][^\[]*", "", text)
open(path, "w", encoding="utf-8").write(text)
PY
  fi
  "$pack" conf build "$skin" "$work/$1.conf" >/dev/null
  "$pack" embed "$patcher" "$work/$1.conf" "$client/vaskpatcher.exe" >/dev/null
}
make_client demo
make_client plain drop

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
export work RUNS
xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  set -u
  wineboot --init >/dev/null 2>&1
  now() { date +%s%N; }
  # The background colour at (8, 300) of the demo skin, as drawn.
  want=$(convert "'"$SOURCE_DIR"'/demo/skin/images/bg.png" -format "%[hex:p{8,300}]" info:- | cut -c1-6)
  one() {  # one CLIENT: prints "mapped_ms painted_ms"
    local start mapped= painted= X= Y= window geometry
    start=$(now)
    wine "$work/$1/vaskpatcher.exe" >/dev/null 2>&1 &
    local pid=$!
    for _ in $(seq 2000); do
      window=$(xdotool search --onlyvisible --name "Vask Patcher Demo" 2>/dev/null | tail -n1)
      if [[ -n "$window" ]] && geometry=$(xdotool getwindowgeometry --shell "$window" 2>/dev/null); then
        mapped=$(now); eval "$geometry"; break
      fi
    done
    for _ in $(seq 2000); do
      [[ "$(import -window root -crop 1x1+$((X + 8))+$((Y + 300)) -depth 8 txt:- 2>/dev/null |
            sed -n "2s/.*#\([0-9A-F]\{6\}\).*/\1/p")" == "$want" ]] && { painted=$(now); break; }
    done
    xdotool search --name "Vask Patcher Demo" windowclose 2>/dev/null || true
    kill $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
    echo "$(( (mapped - start) / 1000000 )) $(( (painted - start) / 1000000 ))"
  }
  median() { sort -n | awk "{ v[NR] = \$1 } END { print v[int((NR + 1) / 2)] }"; }
  echo "| skin | run | mapped ms | painted ms |"
  echo "|---|---|---|---|"
  for client in demo plain; do
    one $client >/dev/null  # warm
    mapped=() painted=()
    for run in $(seq $RUNS); do
      read -r m p < <(one $client)
      mapped+=($m); painted+=($p)
      echo "| $client | $run | $m | $p |"
    done
    echo "| $client | median | $(printf "%s\n" "${mapped[@]}" | median) | $(printf "%s\n" "${painted[@]}" | median) |"
  done
'
