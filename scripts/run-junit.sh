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
trap 'rm -f "$log"' EXIT
cp="$JNM_JAR:$JNM_APP_JAR:$JNM_TEST_JAR"
# shellcheck disable=SC2086 # JNM_JAVA_ENV is a list of words
java_env=${JNM_JAVA_ENV:-}
env ${java_env//@CLASS@/$class} java -Xcheck:jni \
  -Djava.library.path="$JNM_LIB_DIR:$JNM_TEST_LIB_DIR" \
  -Djnm.media.dir="$JNM_MEDIA_DIR" \
  -Djnm.test.classpath="$cp" \
  -Djnm.source.dir="$JNM_SOURCE_DIR" \
  -jar "$JNM_JUNIT_JAR" --disable-banner --disable-ansi-colors --details=tree \
  -cp "$cp" --select-class "$class" >"$log" 2>&1
rc=$?
cat "$log"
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
