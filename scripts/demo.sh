#!/usr/bin/env bash
# Builds the patcher and its tools, packs the demo skin into a configuration
# archive and shows what is inside.
set -euo pipefail
cd "$(dirname "$0")/.."

# The demo needs the programs only, not the tests.
CMAKE_ARGS="-DVASK_BUILD_TESTS=OFF" scripts/bootstrap.sh
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

pack=build/release/vaskpack
"$pack" conf build demo/skin "$out/vaskpatcher.conf"
echo "Configuration archive $out/vaskpatcher.conf:"
"$pack" conf list "$out/vaskpatcher.conf"
echo
echo "Its config.ini:"
"$pack" conf get "$out/vaskpatcher.conf" config.ini
