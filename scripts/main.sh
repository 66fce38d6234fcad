#!/bin/sh
# The main job: install what is missing, build, play the sample clip through
# the library, then write its middle frame to build/sample-snapshot.png.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
"$root/scripts/jnm-play" "$@" "$root/build/media/sample.mkv"
exec "$root/scripts/jnm-play" --snapshot "$root/build/sample-snapshot.png" \
  "$root/build/media/sample.mkv"
