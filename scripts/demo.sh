#!/usr/bin/env bash
# The demo: builds the patcher and its tools, makes a patch server from
# demo/server (remote configuration, patch list, four patches, a new game
# client and a news page), serves it on 127.0.0.1, and patches a demo client
# folder. With a display it opens the skinned window (vaskpatcher with the
# demo skin built in); press Start when it is done. Without one, or with
# --cli, vaskpatcher-cli patches the folder in the terminal. Shows the client
# folder before and after. With --windows the Windows patcher (cross-built)
# patches the folder under Wine: with a display its skinned window
# (vaskpatcher.exe), without one the console patcher (vaskpatcher-cli.exe).
#
#   scripts/demo.sh [--cli|--windows] [--keep]   --keep leaves the demo folder in place
set -euo pipefail
cd "$(dirname "$0")/.."

keep=false
use_cli=false
windows=false
for arg in "$@"; do
  case "$arg" in
    --keep) keep=true ;;
    --cli) use_cli=true ;;
    --windows) windows=true ;;
    *) echo "usage: scripts/demo.sh [--cli|--windows] [--keep]" >&2; exit 2 ;;
  esac
done
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  $use_cli || echo "demo: no display; patching in the terminal instead"
  use_cli=true
fi

# The demo needs the programs only, not the tests.
CMAKE_ARGS="-DVASK_BUILD_TESTS=OFF" scripts/bootstrap.sh >/dev/null
pack=build/release/vaskpack
cli=build/release/vaskpatcher-cli
gui=build/release/vaskpatcher
if $windows; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target vaskpatcher-cli vaskpatcher >/dev/null
  # A prefix of its own, made without the offers to install Mono or Gecko.
  export WINEPREFIX="$PWD/build/windows/demo-wineprefix" WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree=;mshtml="
  wineboot --init >/dev/null 2>&1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vask-demo.XXXXXX")
server_pids=()
cleanup() {
  for pid in "${server_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if $keep; then echo "The demo folder stays: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
server="$work/server"
mirror="$work/mirror"
client="$work/client"
mkdir -p "$server" "$mirror" "$client"

# Serves folder $1 over HTTP on 127.0.0.1; sets $served to its address.
serve() {
  local name
  name=$(basename "$1")
  /usr/bin/python3 tests/servers/http_server.py "$1" >"$work/$name.port" 2>"$work/$name.log" &
  server_pids+=($!)
  for _ in $(seq 100); do [[ -s "$work/$name.port" ]] && break; sleep 0.05; done
  local port
  port=$(head -n1 "$work/$name.port")
  [[ -n "$port" ]] || { echo "demo: the HTTP server for $name did not start" >&2; exit 1; }
  served="http://127.0.0.1:$port/"
}
# The servers first: the configuration must name their ports. The mirror
# holds what the main server lacks.
serve "$server"
url=$served
serve "$mirror"
mirror_url=$served

crc() { /usr/bin/python3 -c 'import sys, zlib; print("%08X" % zlib.crc32(open(sys.argv[1], "rb").read()))' "$1"; }

echo "== Server $url, mirror $mirror_url"
"$pack" patch make "$server/0001-interface.gpf" demo/server/0001-interface
"$pack" patch make "$server/0002-notes.gpf" demo/server/0002-notes --to-folder
"$pack" rgz make "$server/0003-sounds.rgz" demo/server/0003-sounds
"$pack" patch make "$server/0004-cleanup.gpf" demo/server/0004-cleanup --delete 'data\old.txt'
"$pack" patch make "$server/client.gpf" demo/server/client --to-folder
cp -r demo/server/news "$server/news"
# Every download is checked against its published SHA-256; one patch is
# only on the mirror, where the patcher finds it.
"$pack" checksums "$server/sha256sums.txt" "$server"
mv "$server/0003-sounds.rgz" "$mirror/"
cat >"$server/patchlist.txt" <<LIST
// number and file name; the client fetches every patch newer than its own
1 0001-interface.gpf
2 0002-notes.gpf
3 0003-sounds.rgz
4 0004-cleanup.gpf
LIST
cat >"$server/vask.ini" <<INI
[Main]
allow=true
policy_msg=The server is closed for maintenance.
file_url=$url
mirrors=$mirror_url

[Patch]
PatchList=patchlist.txt
Checksums=sha256sums.txt
ClientSum=$(crc demo/server/client/game.sh)
ClientPath=client.gpf
INI
ls -l "$server" | tail -n +2

# The client: the patcher with the skin built in (the console patcher reads
# the same archive), an older game client, an archive with a file the last
# patch deletes, and the background music, made here.
mkdir -p "$work/skin"
cp -r demo/skin/. "$work/skin/"
sed -i "s|^RootURL = .*|RootURL = '$url'|" "$work/skin/config.ini"
"$pack" conf build "$work/skin" "$work/skin.conf"
if $use_cli; then
  cp "$work/skin.conf" "$client/vaskpatcher.conf"
elif $windows; then
  "$pack" embed build/windows/vaskpatcher.exe "$work/skin.conf" "$client/vaskpatcher.exe"
else
  "$pack" embed "$gui" "$work/skin.conf" "$client/vaskpatcher"
fi
printf '#!/bin/sh\necho "The demo game client, version 1"\n' >"$client/game.sh"
chmod +x "$client/game.sh"
mkdir -p "$client/music"
/usr/bin/python3 - "$client/music/theme.wav" <<'PY'
import math, struct, sys, wave
rate = 22050
notes = [261.63, 329.63, 392.00, 523.25, 392.00, 329.63]  # a slow C major arpeggio
with wave.open(sys.argv[1], "wb") as out:
    out.setnchannels(1); out.setsampwidth(2); out.setframerate(rate)
    for f in notes:
        n = int(rate * 0.6)
        out.writeframes(b"".join(
            struct.pack("<h", int(6000 * math.sin(2 * math.pi * f * i / rate) *
                                  min(1.0, i / 800, (n - i) / 4000)))
            for i in range(n)))
PY
printf 'an old file\n' >"$work/old.txt"
"$pack" grf new "$client/data.grf"
"$pack" grf add "$client/data.grf" "data\\old.txt=$work/old.txt"

show() {
  echo "   files:"
  (cd "$client" && find . -type f ! -name '*.conf' ! -name vaskpatcher ! -name vaskpatcher.exe ! -path './music/*' |
    sort | sed 's|^\./|     |')
  echo "   data.grf:"
  "$pack" grf list "$client/data.grf" | cut -f1 | sed 's|^|     |'
  echo "   last patch applied: $("$pack" state get "$client/vask.dat" 2>/dev/null || echo 0)"
}
echo
echo "== Client $client, before"
show

echo
status=0
if $windows && ! $use_cli; then
  echo "== vaskpatcher.exe under Wine: the window is open; press Start when patching is complete"
  wine "$client/vaskpatcher.exe" || status=$?
elif $windows; then
  echo "== vaskpatcher-cli.exe under Wine"
  wine build/windows/vaskpatcher-cli.exe --config "$(winepath -w "$client/vaskpatcher.conf")" \
    --client-dir "$(winepath -w "$client")" || status=$?
elif $use_cli; then
  echo "== vaskpatcher-cli"
  "$cli" --config "$client/vaskpatcher.conf" --client-dir "$client" || status=$?
else
  echo "== vaskpatcher: the window is open; press Start when patching is complete"
  "$client/vaskpatcher" || status=$?
fi

echo
echo "== Client, after (exit code $status)"
show
if $use_cli; then
  echo "== The game client now:"
  sh "$client/game.sh"
else
  # The client starts as the window closes; give it a moment.
  for _ in $(seq 40); do [[ -s "$client/game.log" ]] && break; sleep 0.05; done
  if [[ -s "$client/game.log" ]]; then
    echo "== Start launched the game client:"
    cat "$client/game.log"
  fi
fi
exit "$status"
