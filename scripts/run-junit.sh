#!/bin/bash
# Runs one JUnit 5 test class in a JVM with -Xcheck:jni against the built
# library, and fails when the JVM reported a JNI warning. The environment
# (JNM_JAR, JNM_TEST_JAR, JNM_LIB_DIR, ...) comes from ctest.
set -u
class=${1:?usage: run-junit.sh TEST_CLASS}
log=$(mktemp "${TMPDIR:-/tmp}/jnm-junit.XXXXXX")
trap 'rm -f "$log"' EXIT
cp="$JNM_JAR:$JNM_APP_JAR:$JNM_TEST_JAR"
java -Xcheck:jni \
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
exit $rc
