#!/bin/sh
# Install what is missing, build, and run the whole test suite.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
cd "$root/build"
exec ctest --output-on-failure -j 2 "$@"
