#!/usr/bin/env bash
# Checks the tree as CI does: the formatting of every tracked .cc and .h file
# against .clang-format, the includes that reach around the layers
# (scripts/check_includes.py), then the checks of .clang-tidy over every translation
# unit of the project (src/, tools/, tests/, bench/; not the Duktape copy in
# the build tree). Exits non-zero on any finding.
#
#   scripts/lint.sh                   both; the compile commands come from build/lint,
#                                     configured here with the Qt window and benchmarks
#   scripts/lint.sh --format-only     formatting and includes only
#   LINT_BUILD_DIR=build/dev scripts/lint.sh
#                                     another build folder's compile_commands.json
#                                     (configured here only when it has none)
#   LINT_JOBS=N                       clang-tidy processes at once (default 2)
#
# Needs clang-format, clang-tidy and run-clang-tidy (version 14) and, for the
# window's sources, the Qt headers: scripts/bootstrap.sh --packages-only.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

pick() {
  local tool
  for tool in "$@"; do
    if command -v "$tool" >/dev/null; then
      echo "$tool"
      return
    fi
  done
  echo "lint: none of $* found (scripts/bootstrap.sh --packages-only installs them)" >&2
  exit 2
}
clang_format=$(pick clang-format-14 clang-format)
clang_tidy=$(pick clang-tidy-14 clang-tidy)
run_clang_tidy=$(pick run-clang-tidy-14 run-clang-tidy)

status=0
started=$SECONDS

# --- formatting -------------------------------------------------------------
echo "== formatting ($clang_format)"
format_log=$(mktemp)
trap 'rm -f "$format_log"' EXIT
format_status=0
git ls-files -z -- '*.cc' '*.h' |
  xargs -0 "$clang_format" --dry-run --Werror >"$format_log" 2>&1 || format_status=$?
mapfile -t off < <(sed -nE 's/^(.+):[0-9]+:[0-9]+: (warning|error): code should be clang-formatted.*/\1/p' \
  "$format_log" | sort -u)
if [ "${#off[@]}" -gt 0 ]; then
  echo "not formatted (clang-format -i FILE...):"
  printf '  %s\n' "${off[@]}"
  status=1
elif [ "$format_status" -ne 0 ]; then
  cat "$format_log"
  status=1
fi
echo "-- formatting: ${#off[@]} file(s) off, $((SECONDS - started)) s"

# --- includes ---------------------------------------------------------------
echo "== includes across the layers"
if ! scripts/check_includes.py "$root"; then status=1; fi

if [ "${1:-}" = "--format-only" ]; then
  exit "$status"
fi

# --- clang-tidy -------------------------------------------------------------
build_dir=${LINT_BUILD_DIR:-build/lint}
if [ -z "${LINT_BUILD_DIR:-}" ] || [ ! -f "$build_dir/compile_commands.json" ]; then
  # Configured every time when it is our own: new source files are found by
  # configuring, and nothing is built.
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVASK_BUILD_GUI=ON \
    -DVASK_BUILD_BENCH=ON -DVASK_BUILD_TESTS=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
fi

tidy_started=$SECONDS
jobs=${LINT_JOBS:-2}
echo "== clang-tidy ($clang_tidy, $jobs at once, compile commands of $build_dir)"
# run-clang-tidy takes regular expressions; the folder's own name may hold
# characters that mean something there.
root_re=$(printf '%s' "$root" | sed 's/[][\.*^$+?(){}|]/\\&/g')
log=$(mktemp)
trap 'rm -f "$format_log" "$log"' EXIT
tidy_status=0
# The build's flags are GCC's; clang does not know some of them (-Wno-restrict).
"$run_clang_tidy" -clang-tidy-binary "$(command -v "$clang_tidy")" -p "$build_dir" -j "$jobs" \
  -quiet -extra-arg=-Wno-unknown-warning-option \
  "^$root_re/(src|tools|tests|bench)/" >"$log" 2>&1 || tidy_status=$?
# Keep the findings; drop the command lines and the per-file tallies.
sed 's/\x1b\[[0-9;]*m//g' "$log" |
  grep -vE '^([^ ]*clang-tidy(-[0-9]+)? |[0-9]+ (warning|error)s? (and [0-9]+ errors? )?generated\.$)' || true
findings=$(sed 's/\x1b\[[0-9;]*m//g' "$log" |
  { grep -E '^[^ ].*:[0-9]+:[0-9]+: (warning|error): ' || true; } | sort -u | wc -l)
echo "-- clang-tidy: $findings finding(s), $((SECONDS - tidy_started)) s"
if [ "$tidy_status" -ne 0 ]; then status=1; fi

echo "-- lint: $((SECONDS - started)) s in all"
exit "$status"
