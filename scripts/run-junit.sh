#!/bin/bash
# Runs one JUnit 5 test class in a JVM with -Xcheck:jni against the built
# library, and fails when the JVM reported a JNI warning. The environment
# (JNM_JAR, JNM_TEST_JAR, JNM_LIB_DIR, ...) comes from ctest.
#
# JNM_JAVA_ENV, when set, holds NAME=VALUE words (no spaces inside a value)
# added to the JVM's environment only, for instance the sanitizer runtime to
# preload (scripts/test-asan.sh); @CLASS@ in them becomes the test class.
# Processes the tests start inherit them, so child JVMs run the same way.
# JNM_SANITIZER_LOGS, when set, is the folder where the sanitizers write their
# reports as files named CLASS.*: any such file fails the class.
set -u
class=${1:?usage: run-junit.sh TEST_CLASS}
log=$(mktemp "${TMPDIR:-/tmp}/jnm-junit.XXXXXX")
# The player remembers positions and recent files in the config folder: the
# tests' runs go into one of their own, not the user's.
XDG_CONFIG_HOME=$(mktemp -d "${TMPDIR:-/tmp}/jnm-junit-config.XXXXXX")
export XDG_CONFIG_HOME
trap 'rm -rf "$log" "$log.hang" "$XDG_CONFIG_HOME"' EXIT
cp="$JNM_JAR:$JNM_APP_JAR:$JNM_TEST_JAR"
# shellcheck disable=SC2086 # JNM_JAVA_ENV is a list of words
java_env=${JNM_JAVA_ENV:-}
env ${java_env//@CLASS@/$class} java -Xcheck:jni \
  -Djava.library.path="$JNM_LIB_DIR:$JNM_TEST_LIB_DIR" \
  -Djnm.media.dir="$JNM_MEDIA_DIR" \
  -Djnm.test.classpath="$cp" \
  -Djnm.source.dir="$JNM_SOURCE_DIR" \
  -jar "$JNM_JUNIT_JAR" --disable-banner --disable-ansi-colors --details=tree \
  -cp "$cp" --select-class "$class" >"$log" 2>&1 &
jvm=$!
# A class still running after JNM_TEST_TIMEOUT seconds (default 420, below
# ctest's 600) is hung: its Java threads (jstack) and native threads (gdb) go
# into the log and the JVM is killed, so that a hang fails with the evidence
# instead of running into ctest's timeout with none. JUnit's own timeouts
# cannot do this: they interrupt, and a thread blocked in native code never
# sees an interrupt.
limit=${JNM_TEST_TIMEOUT:-420}
(
  waited=0
  while [ "$waited" -lt "$limit" ]; do
    sleep 1
    kill -0 "$jvm" 2>/dev/null || exit 0
    waited=$((waited + 1))
  done
  {
    echo "run-junit: $class still running after ${limit} s: thread dumps follow, then the JVM is killed"
    echo "==== Java threads"
    timeout 60 jstack -l "$jvm" 2>&1
    echo "==== native threads"
    if command -v gdb >/dev/null; then
      timeout 120 gdb -p "$jvm" -batch -nx -ex 'thread apply all bt' 2>&1
    else
      echo "(gdb not installed)"
    fi
  } >>"$log.hang"
  kill -KILL "$jvm" 2>/dev/null
) &
watchdog=$!
wait "$jvm"
rc=$?
kill "$watchdog" 2>/dev/null
wait "$watchdog" 2>/dev/null
cat "$log"
if [ -s "$log.hang" ]; then
  cat "$log.hang"
  rm -f "$log.hang"
  echo "run-junit: $class hung (killed after ${limit} s)" >&2
  exit 1
fi
rm -f "$log.hang"
if grep -q -e "WARNING in native method" -e "WARNING: JNI local refs" "$log"; then
  echo "run-junit: -Xcheck:jni reported warnings for $class" >&2
  exit 1
fi
if [ -n "${JNM_SANITIZER_LOGS:-}" ]; then
  if grep -q -E -e "runtime error:" -e "ERROR: (Address|UndefinedBehavior)Sanitizer" "$log"; then
    echo "run-junit: sanitizer report in the output of $class" >&2
    exit 1
  fi
  reports=$(find "$JNM_SANITIZER_LOGS" -maxdepth 1 -type f -name "$class.*" | sort)
  if [ -n "$reports" ]; then
    for r in $reports; do
      echo "==== sanitizer report $r"
      cat "$r"
    done
    echo "run-junit: sanitizer reports for $class" >&2
    exit 1
  fi
fi
exit $rc
