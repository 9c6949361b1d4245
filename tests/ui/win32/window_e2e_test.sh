#!/usr/bin/env bash
# The Windows patcher as a player meets it, under Wine on a fresh X server:
# vaskpatcher.exe with the demo skin built in opens its window, patches a
# client folder from a local HTTP server, and a click on Start launches the
# configured client with its parameters. A screenshot of the finished
# window is kept and checked at known pixels. Then the same with a real
# operator's Thor skin (the real-file fixtures, VASK_REAL_FIXTURES_DIR or
# SOURCE_DIR/../shared/fixtures/real; skipped without them), signed with
# osslsigncode after embedding, as an operator ships it.
#
#   window_e2e_test.sh VASKPATCHER_EXE VASKPACK RECORD_START_EXE SOURCE_DIR ARTIFACT_DIR
set -euo pipefail
patcher=$1 pack=$2 record=$3 source=$4 artifacts=$5
mkdir -p "$artifacts"

work=$(mktemp -d "${TMPDIR:-/tmp}/vask-win-e2e.XXXXXX")
server_pid=
cleanup() {
  local status=$?
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
fail() { echo "win32 window_e2e: $*" >&2; exit 1; }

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

# The demo skin unchanged but for this server, a client that notes how it
# was started, and a progress bar left in view at its end.
cp -r "$source/demo/skin/." "$work/skin/"
sed -i -e "s|^RootURL = .*|RootURL = '$url'|" \
  -e "s|^HideProgressBarWhenFinish = .*|HideProgressBarWhenFinish = false|" \
  -e "s|^ClientEXE = .*|ClientEXE = 'launched.exe'|" \
  -e "s|^ClientParameter = .*|ClientParameter = '-x \"a b\"'|" "$work/skin/config.ini"
"$pack" conf build "$work/skin" "$work/skin.conf" >/dev/null
"$pack" embed "$patcher" "$work/skin.conf" "$client/vaskpatcher.exe" >/dev/null
"$pack" grf new "$client/data.grf" >/dev/null
cp "$record" "$client/launched.exe"

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
export client pack artifacts source
xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  set -u
  wineboot --init >/dev/null 2>&1
  started=$(date +%s%N)
  wine "$client/vaskpatcher.exe" >"$client/patcher.log" 2>&1 &
  pid=$!
  X=
  for _ in $(seq 600); do
    window=$(xdotool search --onlyvisible --name "Vask Patcher Demo" 2>/dev/null | tail -n1)
    if [[ -n "$window" ]] && geometry=$(xdotool getwindowgeometry --shell "$window" 2>/dev/null); then
      eval "$geometry"
      echo "first window after $(( ($(date +%s%N) - started) / 1000000 )) ms" >"$artifacts/win32_window_start.txt"
      break
    fi
    kill -0 $pid 2>/dev/null || { echo "the patcher ended early"; exit 1; }
    sleep 0.05
  done
  [[ -n "$X" ]] || { echo "no window"; exit 1; }
  for _ in $(seq 600); do
    [[ "$("$pack" state get "$client/vask.dat" 2>/dev/null)" == 2 ]] && break
    kill -0 $pid 2>/dev/null || { echo "the patcher ended early"; exit 1; }
    sleep 0.1
  done
  [[ "$("$pack" state get "$client/vask.dat" 2>/dev/null)" == 2 ]] || { echo "patches not applied"; exit 1; }
  # The last events: Start shows on "complete".
  want=$(convert "$source/demo/skin/images/start.png" -format "%[hex:p{10,15}]" info:- | cut -c1-6)
  for _ in $(seq 40); do
    sleep 0.25
    import -window root "$artifacts/win32_window_e2e.png"
    got=$(convert "$artifacts/win32_window_e2e.png" -format "%[hex:p{$((X + 260)),$((Y + 299))}]" info:- | cut -c1-6)
    [[ "$got" == "$want" ]] && break
  done
  echo "$X $Y" >"$artifacts/win32_window_e2e.origin"
  # Start lies at (250, 284) in the window and is 100 by 30 pixels.
  for _ in $(seq 40); do
    [[ -s "$client/started.txt" ]] && break
    kill -0 $pid 2>/dev/null || break
    xdotool mousemove $((X + 300)) $((Y + 299)) click 1
    sleep 0.25
  done
  for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  if kill -0 $pid 2>/dev/null; then echo "the patcher did not close after Start"; kill $pid; exit 1; fi
  wait $pid || { echo "the patcher exited with $?"; exit 1; }
' || { cat "$client/patcher.log" >&2 || true; fail "the window run failed"; }

for _ in $(seq 100); do [[ -s "$client/started.txt" ]] && break; sleep 0.05; done
[[ -s "$client/started.txt" ]] || fail "Start did not launch the client"
[[ "$(cat "$client/started.txt")" == '-x|a b|' ]] || fail "client parameters: $(cat "$client/started.txt")"
[[ -f "$client/Notes/patch-notes.txt" ]] || fail "the folder patch is missing"
[[ -s "$artifacts/win32_window_e2e.png" ]] || fail "no screenshot"

# Known pixels of the finished window, relative to its top-left corner.
read -r X Y <"$artifacts/win32_window_e2e.origin"
pixel() { convert "$artifacts/win32_window_e2e.png" -format "%[hex:p{$(( X + $1 )),$(( Y + $2 ))}]" info:- | cut -c1-6; }
near() {  # near RRGGBB RRGGBB: every channel within 24
  local a=$1 b=$2 i
  for i in 0 2 4; do
    local d=$(( 16#${a:$i:2} - 16#${b:$i:2} ))
    (( d < -24 || d > 24 )) && return 1
  done
  return 0
}
sample() { convert "$source/demo/skin/images/$1" -format "%[hex:p{$2,$3}]" info:- | cut -c1-6; }
# The rounded corner is see-through (the colour key): the desktop shows.
[[ "$(pixel 1 1)" == 000000 ]] || fail "corner pixel $(pixel 1 1), not the desktop's"
near "$(pixel 8 300)" "$(sample bg.png 8 300)" || fail "background pixel $(pixel 8 300)"
# Start's face, and the progress bar full (its front picture's right end).
near "$(pixel 260 299)" "$(sample start.png 10 15)" || fail "Start pixel $(pixel 260 299)"
near "$(pixel 455 248)" "$(sample bar_front.png 435 2)" || fail "full bar pixel $(pixel 455 248)"
# The status line holds text: some pixel of its row differs from the background.
text=false
for x in $(seq 22 4 120); do
  near "$(pixel "$x" 270)" "$(sample bg.png "$x" 270)" || { text=true; break; }
done
$text || fail "no text in the status line"
echo "win32 window_e2e: patched, started the client; screenshot $artifacts/win32_window_e2e.png"

# A real Thor skin folder as its operator shipped it: a 705 by 455 bitmap
# background whose corner colour is cut away, buttons that are pictures with
# see-through edges, two notice boxes. Only the addresses change: this
# server for the remote configuration and the news, and a client that notes
# how it was started.
real=${VASK_REAL_FIXTURES_DIR:-$source/../shared/fixtures/real}/thor-client/socero-Configuration
if [[ ! -f "$real/config.ini" ]]; then
  echo "win32 window_e2e: no real skin at $real; the real skin's run is skipped"
  exit 0
fi
real_url=${url}real/ real_server=$server/real client=$work/real-client
mkdir -p "$real_server" "$client" "$work/real-patch/Notes" "$work/real-skin"
echo "a real skin" >"$work/real-patch/Notes/real-skin.txt"
"$pack" patch make "$real_server/0001.gpf" "$work/real-patch" --to-folder >/dev/null
printf '1 0001.gpf\n' >"$real_server/plist.txt"
printf '[Main]\nallow=true\nfile_url=%s\n[Patch]\nPatchList=plist.txt\n' "$real_url" \
  >"$real_server/main.ini"
printf '<html><body>news</body></html>\n' >"$real_server/news.html"
cp -r "$real/." "$work/real-skin/"
chmod -R u+w "$work/real-skin"
sed -i -e "s|^RootURL=.*|RootURL='$real_url'|" -e "s|^URL=.*|URL='${real_url}news.html'|" \
  -e "s|^ClientEXE=.*|ClientEXE='launched.exe'|" "$work/real-skin/config.ini"
"$pack" conf build "$work/real-skin" "$work/real-skin.conf" >/dev/null
"$pack" embed "$patcher" "$work/real-skin.conf" "$work/branded.exe" >/dev/null
# Signed as an operator signs it after embedding (a throwaway certificate):
# the signature must not hide the configuration from the patcher.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=e2e -keyout "$work/sign.key" \
  -out "$work/sign.pem" >/dev/null 2>&1 || fail "openssl could not make a certificate"
osslsigncode sign -certs "$work/sign.pem" -key "$work/sign.key" -in "$work/branded.exe" \
  -out "$client/vaskpatcher.exe" >/dev/null || fail "osslsigncode could not sign"
osslsigncode verify -CAfile "$work/sign.pem" "$client/vaskpatcher.exe" >/dev/null ||
  fail "the signed patcher does not verify"
"$pack" grf new "$client/SOCERO_rA.grf" >/dev/null
cp "$record" "$client/launched.exe"

shot=$artifacts/win32_window_e2e_real_skin.png
rm -f "$shot"
# Nothing of the first run stays tied to its X server.
wineserver -k 2>/dev/null || true
export client real shot
xvfb-run -a -s "-screen 0 800x600x24" bash -c '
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
  echo "$X $Y $WIDTH $HEIGHT" >"$shot.geometry"
  for _ in $(seq 600); do
    [[ "$("$pack" state get "$client/SOCERO.dat" 2>/dev/null)" == 1 ]] && break
    kill -0 $pid 2>/dev/null || { echo "the patcher ended early"; exit 1; }
    sleep 0.1
  done
  [[ "$("$pack" state get "$client/SOCERO.dat" 2>/dev/null)" == 1 ]] || { echo "patch not applied"; exit 1; }
  # Start shows on "complete", over the grey "wait" picture of the background.
  want=$(convert "$real/images/BTNJOGAR.png" -format "%[hex:p{20,25}]" info:- | cut -c1-6)
  for _ in $(seq 40); do
    sleep 0.25
    import -window root "$shot"
    got=$(convert "$shot" -format "%[hex:p{$((X + 541)),$((Y + 386))}]" info:- | cut -c1-6)
    [[ "$got" == "$want" ]] && break
  done
  # Start lies at (521, 361) and is 124 by 49 pixels; Exit covers its right end.
  for _ in $(seq 40); do
    [[ -s "$client/started.txt" ]] && break
    kill -0 $pid 2>/dev/null || break
    xdotool mousemove $((X + 560)) $((Y + 385)) click 1
    sleep 0.25
  done
  for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  if kill -0 $pid 2>/dev/null; then echo "the patcher did not close after Start"; kill $pid; exit 1; fi
  wait $pid || { echo "the patcher exited with $?"; exit 1; }
' || { cat "$client/patcher.log" >&2 || true; fail "the real skin's window run failed"; }

[[ -s "$shot" ]] || fail "no screenshot of the real skin"
for _ in $(seq 100); do [[ -s "$client/started.txt" ]] && break; sleep 0.05; done
[[ "$(cat "$client/started.txt" 2>/dev/null)" == '-1sak1|' ]] ||
  fail "the real skin's Start: $(cat "$client/started.txt" 2>/dev/null || echo 'not launched')"
[[ -f "$client/Notes/real-skin.txt" ]] || fail "the real skin's patch is missing"
read -r X Y width height <"$shot.geometry"
[[ "$width $height" == "705 455" ]] || fail "the real skin's window is $width by $height, not 705 by 455"
pixel() { convert "$shot" -format "%[hex:p{$((X + $1)),$((Y + $2))}]" info:- | cut -c1-6; }
sample() { convert "$real/images/$1" -format "%[hex:p{$2,$3}]" info:- | cut -c1-6; }
# The frame of the corner's colour is cut away: the desktop shows there.
for at in "1 1" "2 200" "704 454"; do
  # shellcheck disable=SC2086
  [[ "$(pixel $at)" == 000000 ]] || fail "real skin: pixel ($at) is $(pixel $at), not the desktop's"
done
# The background's own pixels, away from the controls and the notice boxes.
for at in "100 60" "600 50" "400 20" "3 200" "690 300" "100 447"; do
  # shellcheck disable=SC2086
  near "$(pixel $at)" "$(sample BGCLEAN.bmp $at)" || fail "real skin: background pixel ($at) is $(pixel $at)"
done
# Buttons where config.ini puts them, each its picture's pixel (20, 25).
for button in "BTNJOGAR.png 521 361" "BTNCOMUNIDADE.png 519 244" "BTNCRIAR.png 519 299" \
  "BTNSITE.png 500 134"; do
  read -r picture left top <<<"$button"
  near "$(pixel $((left + 20)) $((top + 25)))" "$(sample "$picture" 20 25)" ||
    fail "real skin: $picture at ($left, $top) shows $(pixel $((left + 20)) $((top + 25)))"
done
# The progress bar full: its front picture at its right end.
near "$(pixel 671 429)" "$(sample bar_h.png 650 8)" || fail "real skin: full bar pixel $(pixel 671 429)"
echo "win32 window_e2e: the real skin shown and started the client; screenshot $shot"
