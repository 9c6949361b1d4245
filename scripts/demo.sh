#!/usr/bin/env bash
# The demo: builds the patcher and its tools, makes a patch server from
# demo/server (remote configuration, patch list, four patches and a new game
# client), serves it on 127.0.0.1, and patches a demo client folder with
# vaskpatcher-cli. Shows the client folder before and after.
#
#   scripts/demo.sh [--keep]     --keep leaves the demo folder in place
set -euo pipefail
cd "$(dirname "$0")/.."

keep=false
[[ "${1:-}" == "--keep" ]] && keep=true

# The demo needs the programs only, not the tests.
CMAKE_ARGS="-DVASK_BUILD_TESTS=OFF" scripts/bootstrap.sh >/dev/null
pack=build/release/vaskpack
cli=build/release/vaskpatcher-cli

work=$(mktemp -d "${TMPDIR:-/tmp}/vask-demo.XXXXXX")
server_pid=
cleanup() {
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if $keep; then echo "The demo folder stays: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
server="$work/server"
client="$work/client"
mkdir -p "$server" "$client"

# The server first: the configuration must name its port.
/usr/bin/python3 tests/servers/http_server.py "$server" >"$work/port" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.05; done
port=$(head -n1 "$work/port")
[[ -n "$port" ]] || { echo "demo: the HTTP server did not start" >&2; exit 1; }
url="http://127.0.0.1:$port/"

crc() { /usr/bin/python3 -c 'import sys, zlib; print("%08X" % zlib.crc32(open(sys.argv[1], "rb").read()))' "$1"; }

echo "== Server $url"
"$pack" patch make "$server/0001-interface.gpf" demo/server/0001-interface
"$pack" patch make "$server/0002-notes.gpf" demo/server/0002-notes --to-folder
"$pack" rgz make "$server/0003-sounds.rgz" demo/server/0003-sounds
"$pack" patch make "$server/0004-cleanup.gpf" demo/server/0004-cleanup --delete 'data\old.txt'
"$pack" patch make "$server/client.gpf" demo/server/client --to-folder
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

[Patch]
PatchList=patchlist.txt
ClientSum=$(crc demo/server/client/game.exe)
ClientPath=client.gpf
INI
ls -l "$server" | tail -n +2

# The client: the patcher's configuration archive, an older game client and
# an archive with a file the last patch deletes.
mkdir -p "$work/skin"
cp -r demo/skin/. "$work/skin/"
sed -i "s|^RootURL = .*|RootURL = '$url'|" "$work/skin/config.ini"
"$pack" conf build "$work/skin" "$client/vaskpatcher.conf"
printf '#!/bin/sh\necho "The demo game client, version 1"\n' >"$client/game.exe"
printf 'an old file\n' >"$work/old.txt"
"$pack" grf new "$client/data.grf"
"$pack" grf add "$client/data.grf" "data\\old.txt=$work/old.txt"

show() {
  echo "   files:"
  (cd "$client" && find . -type f ! -name '*.conf' | sort | sed 's|^\./|     |')
  echo "   data.grf:"
  "$pack" grf list "$client/data.grf" | cut -f1 | sed 's|^|     |'
  echo "   last patch applied: $("$pack" state get "$client/vask.dat" 2>/dev/null || echo 0)"
}
echo
echo "== Client $client, before"
show

echo
echo "== vaskpatcher-cli"
status=0
"$cli" --config "$client/vaskpatcher.conf" --client-dir "$client" || status=$?

echo
echo "== Client, after (exit code $status)"
show
echo "== The game client now:"
sh "$client/game.exe"
exit "$status"
