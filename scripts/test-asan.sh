#!/bin/bash
# Builds the library with AddressSanitizer and UndefinedBehaviorSanitizer into
# ./build-asan and runs the whole test suite against it. The JVMs (and every
# JVM the tests start) preload the sanitizer runtime; each report is written to
# a file under build-asan/sanitizer-logs, and any report fails the run.
# Extra arguments go to ctest (e.g. -R ThreadModelStressTest).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-asan"
logs="$build/sanitizer-logs"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJNM_SANITIZE=address,undefined >/dev/null
cmake --build "$build" -j "${JNM_BUILD_JOBS:-$(nproc)}"

asan_rt=$(gcc -print-file-name=libasan.so)
cxx_rt=$(gcc -print-file-name=libstdc++.so)
for f in "$asan_rt" "$cxx_rt"; do
  [ -f "$f" ] || { echo "test-asan: $f not found" >&2; exit 1; }
done
# The library must really be instrumented, or the run proves nothing.
if ! nm -D "$build/libjnmgst.so" | grep -q __asan_init; then
  echo "test-asan: $build/libjnmgst.so is not instrumented" >&2
  exit 1
fi

rm -rf "$logs"
mkdir -p "$logs"
# libstdc++ is preloaded as well: without it, ASan's __cxa_throw interceptor
# fails inside libproxy (http URIs). The JVM keeps its own SIGSEGV handling;
# LeakSanitizer cannot run inside a JVM. GLib's slice allocator is turned off
# so that freed GObjects are seen as freed.
#
# ASan writes its reports to files named after the test class. UBSan's
# runtime, a library of its own, cannot: its log_path reaches ASan's copy of
# the setting instead, so its reports go to standard error and it halts the
# process. Both exit with status 86, which no test expects. run-junit.sh looks
# for reports in a class's output, and ChildJvm saves those of child JVMs
# under JNM_SANITIZER_REPORT.
asan_options="handle_segv=0:allow_user_segv_handler=1:use_sigaltstack=0:detect_leaks=0:exitcode=86"
asan_options="$asan_options:log_path=$logs/@CLASS@.asan"
ubsan_options="print_stacktrace=1:halt_on_error=1:exitcode=86"
java_env="LD_PRELOAD=$asan_rt:$cxx_rt ASAN_OPTIONS=$asan_options UBSAN_OPTIONS=$ubsan_options"
java_env="$java_env G_SLICE=always-malloc JNM_SANITIZER_REPORT=$logs/@CLASS@"
# DirectFB's own threads crash under the ASan runtime (a bare gst-launch-1.0
# with autovideosink and no display does too), and autovideosink tries its
# sink when there is no X display: keep it out of autoplugging.
java_env="$java_env GST_PLUGIN_FEATURE_RANK=dfbvideosink:NONE"
export JNM_JAVA_ENV="$java_env"
export JNM_SANITIZER_LOGS="$logs"

cd "$build"
status=0
# PackageInstall installs the package built from this tree and runs plain
# java against the installed library; from this build that library is the
# instrumented one, which cannot load without the preloaded runtime. It is a
# packaging test, and the normal run has it.
ctest --output-on-failure -j 4 -E '^PackageInstall$' "$@" || status=$?

# Reports of every class, children included; also those of a class that
# ctest counted as passed.
reports=$(find "$logs" -type f | sort)
if [ -n "$reports" ]; then
  for r in $reports; do
    echo "==== sanitizer report $r"
    cat "$r"
  done
  echo "test-asan: sanitizer reports found (see above)" >&2
  status=1
fi
if [ "$status" -eq 0 ]; then
  echo "test-asan: all tests passed, no sanitizer report"
fi
exit "$status"
