#!/usr/bin/env bash
# Builds what Linux players and operators get and checks it with the tools
# Debian itself uses: the Release build (no sanitizers), `cmake --install`
# into a staging folder, the menu entry through desktop-file-validate, the
# .deb and .tar.gz from cpack, the .deb's contents and control fields
# through dpkg-deb, and lintian, which fails the check on any error.
#
#   scripts/package_check.sh            builds in build/package
#   BUILD_DIR=... JOBS=N scripts/package_check.sh
#
# Needs the packages of scripts/bootstrap.sh (lintian, desktop-file-utils).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build/package}
jobs=${JOBS:-$(nproc)}
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# Two sorted lists, one per line; the lines only one side has are shown.
same_list() {
  local what=$1 expected=$2 actual=$3
  if diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") >/dev/null; then
    pass "$what: $(printf '%s\n' "$actual" | wc -l) files as expected"
  else
    fail "$what differs (< expected, > found):"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") | grep '^[<>]' >&2 || true
  fi
}

echo "== Release build in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVASK_SANITIZE= -DVASK_BUILD_GUI=ON \
  -DVASK_BUILD_TESTS=OFF -DVASK_BUILD_BENCH=OFF -DVASK_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
echo "version $version, architecture $arch"

# What an installation holds, relative to its prefix: the table every
# layout below is checked against.
installed=(
  bin/vaskpack
  bin/vaskpatcher
  bin/vaskpatcher-cli
  share/applications/vaskpatcher.desktop
  share/doc/vaskpatcher/LICENSE
  share/doc/vaskpatcher/README.md
  share/doc/vaskpatcher/THIRD-PARTY-NOTICES
  share/doc/vaskpatcher/changelog.gz
  share/doc/vaskpatcher/copyright
  share/man/man1/vaskpack.1.gz
  share/man/man1/vaskpatcher-cli.1.gz
  share/man/man1/vaskpatcher.1.gz
)
icon_sizes=(16 24 32 48 64 128 256)
for size in "${icon_sizes[@]}"; do
  installed+=("share/icons/hicolor/${size}x${size}/apps/vaskpatcher.png")
done
expected=$(printf '%s\n' "${installed[@]}" | LC_ALL=C sort)

work=$(mktemp -d "$build/package-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== cmake --install"
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null
stage=$work/stage/usr
same_list "installed files" "$expected" \
  "$(cd "$stage" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)"

for program in bin/vaskpatcher bin/vaskpatcher-cli bin/vaskpack; do
  if [ ! -x "$stage/$program" ]; then
    fail "$program is not executable"
  elif readelf -d "$stage/$program" | grep -qE 'R(UN)?PATH'; then
    fail "$program keeps a run path: $(readelf -d "$stage/$program" | grep -E 'R(UN)?PATH')"
  else
    pass "$program: executable, no run path"
  fi
done
# The operator's tool runs from the staging folder as installed (usage, exit 2).
status=0
"$stage/bin/vaskpack" >/dev/null 2>"$work/usage" || status=$?
if grep -q '^usage: vaskpack' "$work/usage"; then
  pass "installed vaskpack starts (usage, exit $status)"
else
  fail "installed vaskpack does not start: $(head -c 300 "$work/usage")"
fi

desktop=$stage/share/applications/vaskpatcher.desktop
if desktop-file-validate "$desktop"; then pass "desktop-file-validate vaskpatcher.desktop"; else
  fail "desktop-file-validate vaskpatcher.desktop"
fi
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
icon_name=$(sed -n 's/^Icon=//p' "$desktop")
if [ -x "$stage/bin/$exec_name" ]; then pass "Exec=$exec_name is installed"; else
  fail "Exec=$exec_name names no installed program"
fi
for size in "${icon_sizes[@]}"; do
  png=$stage/share/icons/hicolor/${size}x${size}/apps/$icon_name.png
  if file "$png" | grep -q "PNG image data, $size x $size,"; then :; else
    fail "icon $png is not a ${size}x${size} PNG: $(file -b "$png")"
  fi
done
pass "Icon=$icon_name: a PNG of its size in each of ${icon_sizes[*]}"
for page in "$stage"/share/man/man*/*.gz; do
  gzip -t "$page" || fail "$page is not gzip"
done
pass "manual pages and changelog compressed"

echo "== cpack"
rm -f "$build"/*.deb "$build"/*.tar.gz
(cd "$build" && cpack -G DEB >/dev/null && cpack -G TGZ >/dev/null)
deb=$build/vaskpatcher_${version}_${arch}.deb
tgz=$build/vaskpatcher-${version}-Linux-$(uname -m).tar.gz
for package in "$deb" "$tgz"; do
  if [ -f "$package" ]; then pass "made $(basename "$package")"; else fail "cpack made no $package"; fi
done

echo "== the .deb: dpkg-deb -c"
contents=$(dpkg-deb -c "$deb")
same_list ".deb files" "$(printf '%s\n' "${installed[@]}" | sed 's|^|./usr/|' | LC_ALL=C sort)" \
  "$(awk '$1 !~ /^d/ {print $6}' <<<"$contents" | LC_ALL=C sort)"
# Owner, then mode by kind: programs 0755, everything else 0644, folders 0755.
odd=$(awk '$2 != "root/root" ||
           ($1 ~ /^d/ && $1 != "drwxr-xr-x") ||
           ($6 ~ /\/bin\// && $1 !~ /^d/ && $1 != "-rwxr-xr-x") ||
           ($6 !~ /\/bin\// && $1 !~ /^d/ && $1 != "-rw-r--r--")' <<<"$contents")
if [ -z "$odd" ]; then pass ".deb entries owned by root, modes 0755/0644"; else
  fail ".deb entries with another owner or mode:"; echo "$odd" >&2
fi

echo "== the .deb: dpkg-deb -f"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# field:value pairs the control file must hold.
for field_value in "Package:vaskpatcher" "Version:$version" "Architecture:$arch" "Section:net" \
                   "Priority:optional"; do
  field=${field_value%%:*} want=${field_value#*:}
  got=$(dpkg-deb -f "$deb" "$field")
  if [ "$got" = "$want" ]; then pass "$field: $got"; else fail "$field is \"$got\", not \"$want\""; fi
done
# The libraries the programs link, each through its package (dpkg-shlibdeps).
mapfile -t depended < <(sed -e 's/ *([^)]*)//g' -e 's/, */\n/g' <<<"$depends")
missing=()
for package in libc6 libstdc++6 zlib1g libcurl4 libgcrypt20 libqt6core6 libqt6widgets6 \
               libqt6dbus6 libqt6webenginewidgets6 libqt6multimedia6; do
  case " ${depended[*]} " in
    *" $package "*) ;;
    *) missing+=("$package") ;;
  esac
done
if [ "${#missing[@]}" -eq 0 ]; then pass "Depends names every linked library's package"; else
  fail "Depends lacks ${missing[*]}"
fi
if [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] && [ -n "$(dpkg-deb -f "$deb" Description)" ]; then
  pass "Maintainer and Description set"
else
  fail "Maintainer or Description empty"
fi

echo "== the .deb: lintian"
lintian_status=0
lintian --fail-on error --display-info "$deb" >"$work/lintian" 2>&1 || lintian_status=$?
grep -v '^running with root privileges' "$work/lintian" || true
if [ "$lintian_status" -eq 0 ]; then pass "lintian: no errors"; else fail "lintian reports errors"; fi

echo "== the .tar.gz"
top=vaskpatcher-${version}-Linux-$(uname -m)
same_list ".tar.gz files" "$(printf '%s\n' "${installed[@]}" | sed "s|^|$top/|" | LC_ALL=C sort)" \
  "$(tar -tzvf "$tgz" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort)"
mkdir "$work/tgz"
tar -xzf "$tgz" -C "$work/tgz"
if file "$work/tgz/$top/bin/vaskpatcher" | grep -q ', stripped'; then
  pass "programs in the .tar.gz are stripped"
else
  fail "programs in the .tar.gz are not stripped: $(file -b "$work/tgz/$top/bin/vaskpatcher")"
fi

if [ "$failures" -ne 0 ]; then
  echo "package check: $failures failure(s)" >&2
  exit 1
fi
echo "package check: all passed ($(basename "$deb"), $(basename "$tgz"))"
