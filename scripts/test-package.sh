#!/bin/bash
# Install test, run by ctest: scripts/test-package.sh BUILD_DIR
#  1. cmake --install into a DESTDIR folder: the Debian layout, no libjawt
#     link, and the tree works there with no library-path option;
#  2. cpack -G DEB, apt-get install of the .deb on this machine, jnm-play from
#     PATH and the README's example program compiled against the installed
#     jar, then a purge that must leave none of the package's files behind.
# Needs root; exits 77 (skipped) without it, or when a jnm-gstreamer package
# is installed already (an install of the user's own is not touched; one that
# an earlier run of this test left behind, killed before it could purge it,
# is purged first).
set -u
build=$(cd "${1:?usage: test-package.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
media=$(cd "${JNM_MEDIA_DIR:-$build/media}" && pwd)
package=jnm-gstreamer
clip=$media/colors.mkv   # 2 s, 50 frames of 160x120, with a tone

seconds_since() { local ms=$(( ($(date +%s%N) - $1) / 1000000 )); printf '%d.%03d' $((ms / 1000)) $((ms % 1000)); }
fail() { echo "test-package: FAIL: $*" >&2; exit 1; }
note() { echo "test-package: $*"; }

if [ "$(id -u)" -ne 0 ]; then
  note "skipped: installing a package needs root"
  exit 77
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
[ -f "$clip" ] || fail "missing test media $clip"

work=$(mktemp -d "${TMPDIR:-/tmp}/jnm-package.XXXXXX")
# Present exactly while this test may have the package installed.
marker=/var/tmp/jnm-gstreamer-package-test.installed
installed_here=0
purge() {
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=300 "$package" >"$work/apt.log" 2>&1
}
cleanup() {
  if [ "$installed_here" = 1 ]; then
    purge && rm -f "$marker"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
# ctest's timeout and ^C end the test with a signal: purge all the same.
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

# One install test at a time on this machine (other build trees run it too).
# The lock is taken on dpkg's own folder, which every Debian system has, so
# that no lock file is left behind (dpkg and apt lock files inside it, with
# fcntl locks, which do not interfere with flock).
exec 9</var/lib/dpkg || fail "cannot open /var/lib/dpkg"
flock -w 900 9 || fail "another install test holds the lock"

is_installed() { dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q " installed$"; }
if is_installed && [ -f "$marker" ]; then
  note "purging the $package package an earlier run of this test left installed"
  purge || fail "apt-get purge of the left-over package: $(cat "$work/apt.log")"
fi
rm -f "$marker"
if is_installed; then
  note "skipped: package $package is installed already; not touching it"
  exit 77
fi

# The README's example program, as it stands.
example=$work/example
mkdir -p "$example"
awk '/^<!-- example: MyPlayer.java -->$/ {on=1; next} on && /^```java$/ {inblock=1; next}
     inblock && /^```$/ {exit} inblock {print}' "$root/README.md" > "$example/MyPlayer.java"
grep -q "public class MyPlayer" "$example/MyPlayer.java" || fail "no MyPlayer example found in README.md"

# Runs the example against JAR (with extra JVM options after it) in a clean
# working folder; checks that it played the clip to the end.
run_example() {
  local jar=$1; shift
  rm -f "$example"/*.class
  (cd "$example" && javac -Xlint:all -Werror -cp "$jar" MyPlayer.java) || fail "example does not compile against $jar"
  local out
  out=$(cd "$example" && DISPLAY= timeout 120 java "$@" -cp "$jar:." MyPlayer "$clip" 2>"$work/example.err")
  local rc=$?
  [ $rc -eq 0 ] || fail "example with $jar $*: exit $rc: $out $(cat "$work/example.err")"
  echo "$out" | grep -Eq "to the end: (4[89]|5[0-2]) frames" || fail "example with $jar $*: $out"
}

# Checks what jnm-play (the given command) prints for --version and a headless run.
run_player() {
  local play=$1
  local v
  v=$(cd "$work" && "$play" --version) || fail "$play --version failed"
  [ "$v" = "jnm-play $version" ] || fail "$play --version says '$v', not 'jnm-play $version'"
  local out
  out=$(cd "$work" && DISPLAY= timeout 120 "$play" --headless "$clip" 2>"$work/play.err")
  local rc=$?
  [ $rc -eq 0 ] || fail "$play --headless: exit $rc: $out $(cat "$work/play.err")"
  echo "$out" | grep -q "event: endOfStream" || fail "$play: no end of stream: $out"
  echo "$out" | grep -Eq "frames rendered: (4[89]|5[0-2])$" || fail "$play: frames: $out"
}

# The loaded library must not depend on where the build found libjawt.
check_library() {
  local lib=$1
  local dyn
  dyn=$(readelf -d "$lib") || fail "readelf $lib"
  if echo "$dyn" | grep -q "libjawt"; then fail "$lib links libjawt: $dyn"; fi
  if echo "$dyn" | grep -Eq "RPATH|RUNPATH"; then fail "$lib keeps a run path: $dyn"; fi
}

## 1. cmake --install into a DESTDIR, default prefix
start=$(date +%s%N)
dest=$work/dest
DESTDIR=$dest cmake --install "$build" >/dev/null || fail "cmake --install"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
tree=$dest$prefix
for f in lib/jni/libjnmgst.so "share/java/jnm-gstreamer-$version.jar" share/java/jnm-gstreamer.jar \
         share/jnm-gstreamer/jnm-player.jar bin/jnm-play; do
  [ -e "$tree/$f" ] || fail "cmake --install did not install $prefix/$f"
done
[ "$(readlink "$tree/share/java/jnm-gstreamer.jar")" = "jnm-gstreamer-$version.jar" ] \
  || fail "share/java/jnm-gstreamer.jar is not a link to the versioned jar"
[ -x "$tree/bin/jnm-play" ] || fail "bin/jnm-play is not executable"
mkdir -p "$work/manifest"
(cd "$work/manifest" && jar xf "$tree/share/java/jnm-gstreamer.jar" META-INF/MANIFEST.MF) || fail "jar xf"
tr -d '\r' < "$work/manifest/META-INF/MANIFEST.MF" | grep -qx "Implementation-Version: $version" \
  || fail "the jar's manifest lacks Implementation-Version: $version"
check_library "$tree/lib/jni/libjnmgst.so"
# Found through the jar's own place in the tree: nothing is on java.library.path here.
run_example "$tree/share/java/jnm-gstreamer.jar"
run_player "$tree/bin/jnm-play"
# A relative -Dcorvane.jnm.library, from the example's folder.
rel=$(realpath --relative-to="$example" "$tree/lib/jni/libjnmgst.so")
run_example "$tree/share/java/jnm-gstreamer.jar" "-Dcorvane.jnm.library=$rel"
# A JRE elsewhere and without AWT's native parts (libjawt.so, libawt_xawt.so),
# as a headless JRE is: a copy of the running one's launcher and VM, the rest
# linked, so that its java.home is the copy.
java_home=$(dirname "$(dirname "$(readlink -f "$(command -v java)")")")
jre=$work/headless-jre
mkdir -p "$jre/bin" "$jre/lib/server"
cp "$java_home/bin/java" "$jre/bin/"
for e in "$java_home"/*; do
  case ${e##*/} in bin|lib) ;; *) ln -s "$e" "$jre/";; esac
done
for e in "$java_home"/lib/*; do
  case ${e##*/} in server|libjawt.so|libawt_xawt.so|libsplashscreen.so|libatk-wrapper.so) ;;
    *) ln -s "$e" "$jre/lib/";; esac
done
for e in "$java_home"/lib/server/*; do
  case ${e##*/} in libjvm.so) cp "$e" "$jre/lib/server/";; *) ln -s "$e" "$jre/lib/server/";; esac
done
[ "$("$jre/bin/java" -XshowSettings:properties -version 2>&1 | sed -n 's/^ *java.home = //p')" = "$jre" ] \
  || fail "the copied JRE does not take its own folder as java.home"
PATH=$jre/bin:$PATH run_example "$tree/share/java/jnm-gstreamer.jar"
# There an overlay cannot bind: the library says once that the JRE has no
# libjawt.so, then "Could not get AWT" at each attempt, and the VM lives on.
overlay_child='corvane.video.impl.gstreamer.OverlayFailureTest$Child'
out=$(cd "$work" && DISPLAY= timeout 60 "$jre/bin/java" -Xcheck:jni \
  -cp "$tree/share/java/jnm-gstreamer.jar:$build/tests/jnm-tests.jar:/usr/share/java/junit-platform-console-standalone.jar" \
  "$overlay_child" headless - 2>&1) || fail "overlay on a JRE without libjawt: $out"
segment() { echo "$out" | awk -v n="$1" '$0 == "@@end " n {on=0} on {print} $0 == "@@begin " n {on=1}'; }
expected_first="No AWT native interface (libjawt.so) in $jre/lib: $jre/lib/libjawt.so: cannot open shared object file: No such file or directory
Could not get AWT"
[ "$(segment first)" = "$expected_first" ] || fail "first overlay on a JRE without libjawt: $out"
[ "$(segment second)" = "Could not get AWT" ] || fail "second overlay on a JRE without libjawt: $out"
if echo "$out" | grep -q "WARNING in native method"; then fail "JNI warnings: $out"; fi
note "cmake --install tree: $(du -sk "$tree" | cut -f1) KiB, checked in $(seconds_since "$start") s"

## 2. the Debian package
start=$(date +%s%N)
(cd "$build" && cpack -G DEB -B "$work/cpack" >"$work/cpack.log" 2>&1) || fail "cpack -G DEB"
deb=$(ls "$work"/cpack/${package}_"$version"_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "cpack made no $package $version package"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
description=$(dpkg-deb -f "$deb" Description)
summary=$(sed -n 's/^CMAKE_PROJECT_DESCRIPTION:STATIC=//p' "$build/CMakeCache.txt")
[ "$(echo "$description" | sed -n 1p)" = "$summary" ] || fail "package summary: $description"
[ "$(echo "$description" | sed -n 2p | sed 's/^ *//')" != "$summary" ] || fail "summary repeated: $description"
depends=$(dpkg-deb -f "$deb" Depends)
for d in libgstreamer1.0-0 libgstreamer-plugins-base1.0-0 libglib2.0-0 gstreamer1.0-plugins-base \
         gstreamer1.0-plugins-good default-jre-headless; do
  echo "$depends" | grep -Eq "(^|, )$d( |,|$)" || fail "Depends lacks $d: $depends"
done
note "package $(basename "$deb"): $(stat -c %s "$deb") bytes"
note "Depends: $depends"
note "Recommends: $(dpkg-deb -f "$deb" Recommends)"

# Nothing the package ships may exist before it is installed; the folders it
# creates (/usr/lib/jni, say) must go again with it.
paths=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\.||; s|/$||' | grep -v '^$')
new_paths=""
for f in $paths; do
  if [ -d "$f" ] && [ ! -L "$f" ]; then continue; fi
  [ ! -e "$f" ] && [ ! -L "$f" ] || fail "$f exists before the package is installed"
  new_paths="$new_paths $f"
done

# The test installs the package alone: every dependency must be there already,
# so that the purge leaves the machine as it was.
others=$(apt-get install -s --no-install-recommends "$deb" 2>&1 | awk '/^Inst / && $2 != "'$package'" {print $2}')
[ -z "$others" ] || fail "installing the package would also install:" $others "(run scripts/install-deps.sh)"
: > "$marker"
installed_here=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  -o DPkg::Lock::Timeout=300 "$deb" >"$work/apt.log" 2>&1 \
  || fail "apt-get install $deb: $(cat "$work/apt.log")"
dpkg-query -W -f='${Status}' "$package" | grep -q " installed$" || fail "$package not installed"
check_library /usr/lib/jni/libjnmgst.so
[ "$(command -v jnm-play)" = /usr/bin/jnm-play ] || fail "jnm-play on PATH is $(command -v jnm-play)"
run_player jnm-play
# Debian's java.library.path has /usr/lib/jni: no option needed.
run_example /usr/share/java/jnm-gstreamer.jar

listed=$(dpkg-query -L "$package" | sort)
purge || fail "apt-get purge: $(cat "$work/apt.log")"
installed_here=0
rm -f "$marker"
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "installed"; then
  fail "$package still known to dpkg after purge: $(dpkg-query -W -f='${Status}' "$package")"
fi
left=""
for f in $listed; do
  if [ -L "$f" ] || { [ -e "$f" ] && [ ! -d "$f" ]; }; then left="$left $f"; fi
done
for d in $new_paths /var/lib/dpkg/info/$package.list /var/lib/dpkg/info/$package.md5sums; do
  if [ -e "$d" ] || [ -L "$d" ]; then left="$left $d"; fi
done
[ -z "$left" ] || fail "left behind after purge:$left"
note "install, checks and purge of the package took $(seconds_since "$start") s"
