#!/bin/sh
# Builds what the benchmarks need and runs them: scripts/bench.sh [section ...]
# (all sections when none is named; an unknown name lists them). Settings are
# system properties passed through JNM_BENCH_OPTS, e.g.
#   JNM_BENCH_OPTS="-Djnm.bench.runs=5 -Djnm.bench.frames=1000" scripts/bench.sh
# Generated media is kept in build/bench/work between runs.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${JNM_BUILD_DIR:-$root/build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target jnmgst jnm_java jnm_bench jnm_player >/dev/null
mkdir -p "$build/bench/work"
# No -Xcheck:jni here: it checks every JNI call and would distort the figures.
exec java ${JNM_BENCH_OPTS:-} \
  -Djava.library.path="$build:$build/bench" \
  -Djnm.bench.libdir="$build/bench" \
  -Djnm.bench.dir="$build/bench/work" \
  -cp "$build/jnm-gstreamer.jar:$build/bench/jnm-bench.jar" \
  corvane.video.impl.gstreamer.bench.Bench "$@"
