#!/usr/bin/env bash
# The whole patcher as a player meets it: vaskpatcher with the demo skin
# built in opens its window on a fresh X server, patches a client folder from
# a local HTTP server, and a click on Start launches the configured client
# with its parameters. A screenshot of the finished window is kept.
#
#   window_e2e_test.sh VASKPATCHER VASKPACK SOURCE_DIR ARTIFACT_DIR
set -euo pipefail
patcher=$1 pack=$2 source=$3 artifacts=$4
mkdir -p "$artifacts"

work=$(mktemp -d "${TMPDIR:-/tmp}/vask-e2e.XXXXXX")
server_pid=
cleanup() {
  local status=$?
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
fail() { echo "window_e2e: $*" >&2; exit 1; }

server=$work/server client=$work/client
mkdir -p "$server" "$client" "$work/skin"
/usr/bin/python3 "$source/tests/servers/http_server.py" "$server" >"$work/port" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.05; done
url="http://127.0.0.1:$(head -n1 "$work/port")/"

"$pack" patch make "$server/0001.gpf" "$source/demo/server/0001-interface" >/dev/null
"$pack" patch make "$server/0002.gpf" "$source/demo/server/0002-notes" --to-folder >/dev/null
cp -r "$source/demo/server/news" "$server/news"
printf '1 0001.gpf\n2 0002.gpf\n' >"$server/patchlist.txt"
printf '[Main]\nallow=true\nfile_url=%s\n[Patch]\nPatchList=patchlist.txt\n' "$url" >"$server/vask.ini"

# The demo skin, pointed at this server and at a client that notes how it
# was started.
cp -r "$source/demo/skin/." "$work/skin/"
sed -i -e "s|^RootURL = .*|RootURL = '$url'|" \
  -e "s|^ClientEXE = .*|ClientEXE = 'launched.sh'|" \
  -e "s|^ClientParameter = .*|ClientParameter = '-x \"a b\"'|" "$work/skin/config.ini"
"$pack" conf build "$work/skin" "$work/skin.conf" >/dev/null
"$pack" embed "$patcher" "$work/skin.conf" "$client/vaskpatcher" >/dev/null
"$pack" grf new "$client/data.grf" >/dev/null
printf '#!/bin/sh\nfor a in "$@"; do printf "%%s|" "$a"; done >"$(dirname "$0")/launched.txt"\n' \
  >"$client/launched.sh"
chmod +x "$client/launched.sh"

# The browser engine runs as root only without its sandbox.
if [[ $(id -u) == 0 ]]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
# A sanitized build: the browser engine's own sized deletes and the keyboard
# library's strndup of unterminated names (which the strict string check
# reports) are not ours; neither is what the graphics libraries keep at exit
# after they were unloaded, which no suppression can name. Leaks of our code
# are looked for in the unit tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}new_delete_type_mismatch=0:strict_string_checks=0:detect_leaks=0"
# It needs the X server it starts, whatever platform the other window tests use.
unset QT_QPA_PLATFORM
export client pack artifacts
xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  set -u
  "$client/vaskpatcher" >"$client/patcher.log" 2>&1 &
  pid=$!
  for _ in $(seq 600); do
    [[ "$("$pack" state get "$client/vask.dat" 2>/dev/null)" == 2 ]] && break
    kill -0 $pid 2>/dev/null || { echo "the patcher ended early"; exit 1; }
    sleep 0.1
  done
  [[ "$("$pack" state get "$client/vask.dat" 2>/dev/null)" == 2 ]] || { echo "patches not applied"; exit 1; }
  # The toolkit may replace a window while it sets it up: ask again until
  # the visible one answers.
  X=
  for _ in $(seq 50); do
    window=$(xdotool search --onlyvisible --name "Vask Patcher Demo" 2>/dev/null | tail -n1)
    if [[ -n "$window" ]] && geometry=$(xdotool getwindowgeometry --shell "$window" 2>/dev/null); then
      eval "$geometry"
      break
    fi
    sleep 0.1
  done
  [[ -n "$X" ]] || { echo "no window"; exit 1; }
  sleep 1  # the last events and the news page
  import -window root "$artifacts/window_e2e.png"
  # Start lies at (250, 284) in the window and is 100 by 30 pixels.
  for _ in $(seq 40); do
    [[ -s "$client/launched.txt" ]] && break
    kill -0 $pid 2>/dev/null || break
    xdotool mousemove $((X + 300)) $((Y + 299)) click 1
    sleep 0.25
  done
  for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  if kill -0 $pid 2>/dev/null; then echo "the patcher did not close after Start"; kill $pid; exit 1; fi
  wait $pid || { echo "the patcher exited with $?"; exit 1; }
' || { cat "$client/patcher.log" >&2 || true; fail "the window run failed"; }

for _ in $(seq 40); do [[ -s "$client/launched.txt" ]] && break; sleep 0.05; done
[[ -s "$client/launched.txt" ]] || fail "Start did not launch the client"
[[ "$(cat "$client/launched.txt")" == '-x|a b|' ]] || fail "client parameters: $(cat "$client/launched.txt")"
[[ -f "$client/Notes/patch-notes.txt" ]] || fail "the folder patch is missing"
[[ -s "$artifacts/window_e2e.png" ]] || fail "no screenshot"
echo "window_e2e: patched, started the client; screenshot $artifacts/window_e2e.png"
