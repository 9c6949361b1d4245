#!/usr/bin/env bash
# The Windows patcher's window with a real operator's Thor skin under Wine at
# 96 and at 192 DPI (Windows' 100 and 200 %), each in a Wine prefix of its
# own whose DPI is set in the registry, photographed once the run is
# complete (docs/screenshots/ keeps them). Wine draws a program that is not
# DPI-aware unscaled, so the two must be the same pixels: a label whose font
# followed the screen's DPI instead of the skin's would differ.
#
#   window_dpi_screenshots.sh VASKPATCHER_EXE VASKPACK RECORD_START_EXE SOURCE_DIR OUT_DIR
set -euo pipefail
patcher=$1 pack=$2 record=$3 source=$4 out=$5
real=${VASK_REAL_FIXTURES_DIR:-$source/../shared/fixtures/real}/thor-client/socero-Configuration
[[ -f "$real/config.ini" ]] || { echo "no real skin at $real" >&2; exit 1; }
mkdir -p "$out"

work=$(mktemp -d "${TMPDIR:-/tmp}/vask-win-dpi.XXXXXX")
server_pid=
cleanup() {
  local status=$? prefix
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  for prefix in "$work"/prefix-*; do WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

server=$work/server
mkdir -p "$server" "$work/patch/Notes" "$work/skin"
/usr/bin/python3 "$source/tests/servers/http_server.py" "$server" >"$work/port" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.05; done
url="http://127.0.0.1:$(head -n1 "$work/port")/"
echo "a real skin" >"$work/patch/Notes/real-skin.txt"
"$pack" patch make "$server/0001.gpf" "$work/patch" --to-folder >/dev/null
printf '1 0001.gpf\n' >"$server/plist.txt"
printf '[Main]\nallow=true\nfile_url=%s\n[Patch]\nPatchList=plist.txt\n' "$url" >"$server/main.ini"
printf '<html><body>news</body></html>\n' >"$server/news.html"
cp -r "$real/." "$work/skin/"
chmod -R u+w "$work/skin"
sed -i -e "s|^RootURL=.*|RootURL='$url'|" -e "s|^URL=.*|URL='${url}news.html'|" \
  -e "s|^ClientEXE=.*|ClientEXE='launched.exe'|" "$work/skin/config.ini"
"$pack" conf build "$work/skin" "$work/skin.conf" >/dev/null

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
for dpi in 96 192; do
  client=$work/client-$dpi
  mkdir -p "$client"
  "$pack" embed "$patcher" "$work/skin.conf" "$client/vaskpatcher.exe" >/dev/null
  "$pack" grf new "$client/SOCERO_rA.grf" >/dev/null
  cp "$record" "$client/launched.exe"
  export WINEPREFIX=$work/prefix-$dpi
  wineboot --init >/dev/null 2>&1 || true
  # Where Windows keeps the user's scale, and where Wine's display reads it.
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
  wine reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' \
    /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
  wineserver -w
  export client pack shot="$out/win32_window_real_skin_${dpi}dpi.png"
  # shellcheck disable=SC2016 # the inner script expands its own variables
  xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
    set -u
    wine "$client/vaskpatcher.exe" >"$client/patcher.log" 2>&1 &
    pid=$!
    X=
    for _ in $(seq 600); do
      window=$(xdotool search --onlyvisible --name "SOCERO - Official Cronus Project" 2>/dev/null | tail -n1)
      if [[ -n "$window" ]] && geometry=$(xdotool getwindowgeometry --shell "$window" 2>/dev/null); then
        eval "$geometry"
        break
      fi
      kill -0 $pid 2>/dev/null || { echo "the patcher ended early"; exit 1; }
      sleep 0.05
    done
    [[ -n "$X" ]] || { echo "no window"; exit 1; }
    for _ in $(seq 600); do
      [[ "$("$pack" state get "$client/SOCERO.dat" 2>/dev/null)" == 1 ]] && break
      kill -0 $pid 2>/dev/null || { echo "the patcher ended early"; exit 1; }
      sleep 0.1
    done
    [[ "$("$pack" state get "$client/SOCERO.dat" 2>/dev/null)" == 1 ]] || { echo "patch not applied"; exit 1; }
    # The last status text and the pictures of "complete" drawn.
    sleep 2
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shot"
    echo "$WIDTH by $HEIGHT at ($X, $Y)"
    kill $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
  ' || { cat "$client/patcher.log" >&2 || true; echo "the window at $dpi DPI failed" >&2; exit 1; }
  wineserver -k 2>/dev/null || true
  echo "$dpi DPI: $shot"
done
differing=$(compare -metric AE "$out/win32_window_real_skin_96dpi.png" \
  "$out/win32_window_real_skin_192dpi.png" null: 2>&1) || true
[[ "$differing" == 0 ]] || { echo "at 192 DPI $differing pixels differ from 96 DPI" >&2; exit 1; }
echo "the window is the same at 96 and 192 DPI"
