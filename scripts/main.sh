#!/bin/sh
# The main job: install what is missing, build, and play the sample clip
# through the library.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
exec "$root/scripts/jnm-play" --snapshot "$root/build/sample-snapshot.png" "$@" \
  "$root/build/media/sample.mkv"
