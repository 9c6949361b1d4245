#!/bin/sh
# The demo game client, version 2 (from the server). It notes that it ran.
here=$(dirname "$0")
echo "The demo game client, version 2 (from the server), started with: $*" | tee -a "$here/game.log"
