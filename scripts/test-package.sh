#!/bin/bash
# Install test, run by ctest: scripts/test-package.sh BUILD_DIR
#  1. cmake --install into a DESTDIR folder: the Debian layout, no libjawt
#     link, and the tree works there with no library-path option;
#     with the Maven metadata, the module, sources and javadoc jars, the man
#     page and the desktop entry in their places;
#  2. cpack -G DEB, lintian on it (no tag but those the package overrides),
#     apt-get install of the .deb on this machine, jnm-play from PATH, its man
#     page and desktop entry (with a clip of each media type it claims played
#     by it), the README's example program built against the installed
#     package with each of the README's build lines (Maven offline, Gradle,
#     javac on the class path and as a module), then a purge that must leave
#     none of the package's files or folders behind.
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

# The fenced block that follows the line <!-- MARKER --> in the README.
readme_block() {
  awk -v marker="<!-- $1 -->" '$0 == marker {on=1; next} on && /^```/ {if (inblock) exit; inblock=1; next}
       inblock {print}' "$root/README.md"
}
# The README's example program, as it stands.
example=$work/example
mkdir -p "$example"
readme_block "example: MyPlayer.java" > "$example/MyPlayer.java"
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

# What a Java build and an IDE find in an installed tree: the module, the
# sources and javadoc jars, and the POMs with their links in Debian's
# repository layout, resolving inside the tree.
check_java_extras() {
  local tree=$1
  local java=$tree/share/java
  local module
  module=$(jar --describe-module --file "$java/jnm-gstreamer.jar" | tr -s ' ') || fail "jar --describe-module"
  for line in "exports corvane.video.impl.gstreamer" "exports tev.media" "requires java.desktop transitive"; do
    echo "$module" | grep -qx "$line" || fail "module descriptor lacks '$line': $module"
  done
  echo "$module" | head -n 1 | grep -q "^corvane.video.impl.gstreamer " || fail "module name: $module"
  local classes sources docs
  classes=$(jar tf "$java/jnm-gstreamer.jar" | grep '\.class$' | grep -v '\$' | sed 's/\.class$//' | sort)
  # A package-info.java with documentation only compiles to no class.
  sources=$(jar tf "$java/jnm-gstreamer-$version-sources.jar" | grep '\.java$' | grep -v '/package-info\.java$' |
    sed 's/\.java$//' | sort)
  [ "$classes" = "$sources" ] || fail "the sources jar does not match the classes: $(diff <(echo "$classes") <(echo "$sources"))"
  docs=$(jar tf "$java/jnm-gstreamer-$version-javadoc.jar")
  for page in index.html corvane.video.impl.gstreamer/module-summary.html \
              corvane.video.impl.gstreamer/corvane/video/impl/gstreamer/GstMediaDecodingPlayer.html \
              corvane.video.impl.gstreamer/tev/media/NativeMediaSystemException.html; do
    echo "$docs" | grep -qx "$page" || fail "the javadoc jar lacks $page"
  done
  local repo=$tree/share/maven-repo/corvane/video/jnm-gstreamer
  local v f target
  for v in "$version" debian; do
    grep -q "<groupId>corvane.video</groupId>" "$repo/$v/jnm-gstreamer-$v.pom" || fail "no POM for version $v"
    grep -q "<artifactId>jnm-gstreamer</artifactId>" "$repo/$v/jnm-gstreamer-$v.pom" || fail "POM $v: artifact"
    grep -q "<version>$v</version>" "$repo/$v/jnm-gstreamer-$v.pom" || fail "POM $v: version"
    for f in "" -sources -javadoc; do
      [ -L "$repo/$v/jnm-gstreamer-$v$f.jar" ] || fail "no link $repo/$v/jnm-gstreamer-$v$f.jar"
      target=$(readlink -f "$repo/$v/jnm-gstreamer-$v$f.jar")
      [ "$target" = "$(readlink -f "$java/jnm-gstreamer-$version$f.jar")" ] \
        || fail "maven-repo's jnm-gstreamer-$v$f.jar leads to $target"
    done
  done
  [ -f "$tree/share/doc/jnm-gstreamer/copyright" ] || fail "no copyright file"
  gzip -t "$tree/share/doc/jnm-gstreamer/changelog.gz" || fail "no changelog.gz"
  zcat "$tree/share/doc/jnm-gstreamer/changelog.gz" | head -n 1 | grep -q "^jnm-gstreamer ($version) " \
    || fail "the changelog's newest entry is not $version"
  zcat "$tree/share/man/man1/jnm-play.1.gz" | grep -q '^\.TH JNM-PLAY 1 .*jnm-gstreamer '"$version" \
    || fail "no man page for jnm-play $version"
  [ -f "$tree/share/applications/jnm-play.desktop" ] || fail "no desktop entry"
  [ -f "$tree/share/icons/hicolor/scalable/apps/jnm-play.svg" ] || fail "no icon"
}

# The installed man page: found by man, rendered without a warning, of this version.
check_man_page() {
  [ "$(man -w jnm-play)" = /usr/share/man/man1/jnm-play.1.gz ] || fail "man -w jnm-play: $(man -w jnm-play 2>&1)"
  local page
  page=$(MANWIDTH=80 man --warnings jnm-play 2>"$work/man.err") || fail "man jnm-play: $(cat "$work/man.err")"
  [ ! -s "$work/man.err" ] || fail "man jnm-play warns: $(cat "$work/man.err")"
  echo "$page" | grep -q -- "--snapshot FILE" || fail "man jnm-play shows no options: $page"
  echo "$page" | tail -n 1 | grep -q "jnm-gstreamer $version" || fail "man page footer: $(echo "$page" | tail -n 1)"
}

# A short clip (1 s) of each media type the desktop entry claims, as
# TYPE FILE PIPELINE-TAIL: video and audio together where the type has both.
fixture_video="videotestsrc num-buffers=25 ! video/x-raw,width=160,height=120,framerate=25/1"
fixture_audio="audiotestsrc num-buffers=43 samplesperbuffer=1024 ! audio/x-raw,rate=44100,channels=2 ! audioconvert"
fixtures() {
  cat <<LIST
video/x-matroska a.mkv x264enc ! h264parse ! matroskamux name=m ! filesink location=a.mkv A ! vorbisenc ! m.
audio/x-matroska a.mka A ! vorbisenc ! matroskamux ! filesink location=a.mka
video/webm a.webm vp8enc deadline=1 ! webmmux name=m ! filesink location=a.webm A ! audioresample ! opusenc ! m.
video/ogg a.ogv theoraenc ! oggmux name=m ! filesink location=a.ogv A ! vorbisenc ! m.
video/x-theora+ogg a.ogg theoraenc ! oggmux name=m ! filesink location=a.ogg A ! vorbisenc ! m.
audio/x-vorbis+ogg a.oga A ! vorbisenc ! oggmux ! filesink location=a.oga
audio/x-opus+ogg a.opus A ! audioresample ! opusenc ! oggmux ! filesink location=a.opus
video/mp4 a.mp4 x264enc ! h264parse ! mp4mux name=m ! filesink location=a.mp4 A ! avenc_aac ! m.
audio/mp4 a.m4a A ! avenc_aac ! mp4mux ! filesink location=a.m4a
video/quicktime a.mov x264enc ! h264parse ! qtmux name=m ! filesink location=a.mov A ! avenc_aac ! m.
video/x-msvideo a.avi avenc_mpeg4 ! avimux name=m ! filesink location=a.avi A ! lamemp3enc ! m.
video/mp2t a.ts x264enc ! h264parse ! mpegtsmux name=m ! filesink location=a.ts A ! avenc_aac ! aacparse ! m.
audio/x-wav a.wav A ! wavenc ! filesink location=a.wav
audio/flac a.flac A ! flacenc ! filesink location=a.flac
audio/mpeg a.mp3 A ! lamemp3enc ! id3v2mux ! filesink location=a.mp3
audio/aac a.aac A ! avenc_aac ! aacparse ! audio/mpeg,stream-format=adts ! filesink location=a.aac
audio/ac3 a.ac3 A ! avenc_ac3 ! filesink location=a.ac3
LIST
}

# The desktop entry as a file manager reads it: valid, its types in the MIME
# cache that desktop-file-utils' trigger rebuilt on install, its icon
# installed, and a clip of each of its types (as the shared MIME database
# tells them) played to the end by the installed jnm-play.
check_desktop_entry() {
  local entry=/usr/share/applications/jnm-play.desktop
  desktop-file-validate "$entry" >"$work/desktop.log" 2>&1 || fail "desktop-file-validate: $(cat "$work/desktop.log")"
  [ ! -s "$work/desktop.log" ] || fail "desktop-file-validate: $(cat "$work/desktop.log")"
  local icon
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -f "/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no icon $icon installed"
  [ "$(sed -n 's/^Exec=//p' "$entry")" = "jnm-play %U" ] || fail "Exec: $(grep ^Exec= "$entry")"
  local types t
  types=$(sed -n 's/^MimeType=//p' "$entry" | tr ';' '\n' | grep . | sort)
  for t in $types; do
    awk -F= -v t="$t" '$1 == t {print $2}' /usr/share/applications/mimeinfo.cache | tr ';' '\n' \
      | grep -qx "jnm-play.desktop" \
      || fail "the MIME cache does not offer jnm-play for $t"
  done
  local clips=$work/clips
  mkdir -p "$clips"
  local type file tail pids=""
  while read -r type file tail; do
    tail=$(echo "$tail" | sed "s|A !|$fixture_audio !|")
    case $tail in
      "$fixture_audio"*) (cd "$clips" && timeout 60 gst-launch-1.0 -q $tail >"$file.log" 2>&1) & ;;
      *) (cd "$clips" && timeout 60 gst-launch-1.0 -q $fixture_video ! $tail >"$file.log" 2>&1) & ;;
    esac
    pids="$pids $!"
  done < <(fixtures)
  local pid
  for pid in $pids; do wait "$pid" || fail "a clip could not be made: $(tail -n 3 "$clips"/*.log)"; done
  local seen="" uris=""
  while read -r type file tail; do
    t=$(gio info -a standard::content-type "$clips/$file" | sed -n 's/^ *standard::content-type: //p')
    [ "$t" = "$type" ] || fail "$file is $t to the MIME database, not $type"
    seen="$seen $type"
    uris="$uris file://$clips/$file"
  done < <(fixtures)
  local missing extra
  missing=$(comm -23 <(echo "$types") <(echo $seen | tr ' ' '\n' | sort))
  extra=$(comm -13 <(echo "$types") <(echo $seen | tr ' ' '\n' | sort))
  [ -z "$missing" ] || fail "no clip for the desktop entry's types:" $missing
  [ -z "$extra" ] || fail "clips of types the desktop entry lacks:" $extra
  # As a file manager passes them (Exec's %U): file: URIs.
  local out
  out=$(cd "$work" && DISPLAY= timeout 180 jnm-play --headless $uris 2>"$work/clips.err")
  local rc=$?
  [ $rc -eq 0 ] || fail "jnm-play on the clips: exit $rc: $out $(cat "$work/clips.err")"
  # Each item: to the end, with its sound, and with its picture where it has one.
  local bad
  bad=$(echo "$out" | awk '
    /^item: / { if (item != "") check(); item = $3; eos = 0; frames = -1; bytes = 0 }
    /^event: endOfStream$/ { eos = 1 }
    /^  frames rendered: / { frames = $3 }
    /^  audio: .* bytes received$/ { bytes = $(NF - 2) }
    function check() {
      video = item !~ /\.(mka|oga|opus|m4a|wav|flac|mp3|aac|ac3)$/
      if (!eos || bytes == 0 || (video && (frames < 23 || frames > 27))) print item " (end " eos ", frames " frames ", audio bytes " bytes ")"
    }
    END { if (item != "") check() }')
  [ -z "$bad" ] || fail "jnm-play did not play: $bad
$out"
  [ "$(echo "$out" | grep -c '^event: endOfStream$')" -eq "$(echo "$types" | wc -l)" ] \
    || fail "jnm-play played $(echo "$out" | grep -c '^event: endOfStream$') of $(echo "$types" | wc -l) clips: $out"
  if grep -q "jnm-play:" "$work/clips.err"; then fail "jnm-play on the clips: $(cat "$work/clips.err")"; fi
}

# Each build the README's "Using it from your build" shows, run as it stands
# in a folder of its own with the example program and clip.mkv, against the
# installed package alone: HOME is empty, Maven is offline on Debian's
# repository, Gradle has no cache and no daemon.
run_readme_build() {
  local name=$1
  local dir=$work/build-$name
  mkdir -p "$dir/home"
  ln -s "$clip" "$dir/clip.mkv"
  case $name in
    maven)
      mkdir -p "$dir/src/main/java"
      cp "$example/MyPlayer.java" "$dir/src/main/java/"
      readme_block "example: pom.xml" > "$dir/pom.xml" ;;
    gradle)
      mkdir -p "$dir/src/main/java" "$dir/gradle-home"
      cp "$example/MyPlayer.java" "$dir/src/main/java/"
      readme_block "example: build.gradle" > "$dir/build.gradle"
      echo "rootProject.name = 'my-player'" > "$dir/settings.gradle"
      echo "org.gradle.daemon=false" > "$dir/gradle-home/gradle.properties" ;;
    javac-classpath)
      cp "$example/MyPlayer.java" "$dir/" ;;
    javac-module)
      mkdir -p "$dir/my/player"
      { echo "package my.player;"; echo; cat "$example/MyPlayer.java"; } > "$dir/my/player/MyPlayer.java"
      readme_block "example: module-info.java" > "$dir/module-info.java" ;;
  esac
  readme_block "run: $name" > "$dir/run.sh"
  [ -s "$dir/run.sh" ] || fail "no '$name' build lines in README.md"
  local out rc
  out=$(cd "$dir" && DISPLAY= HOME=$dir/home GRADLE_USER_HOME=$dir/gradle-home timeout 300 sh -e ./run.sh 2>&1)
  rc=$?
  [ $rc -eq 0 ] || fail "the README's $name build: exit $rc: $out"
  echo "$out" | grep -Eq "to the end: (4[89]|5[0-2]) frames" || fail "the README's $name build: $out"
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
check_java_extras "$tree"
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
# Debian's checks, informational ones and pedantic ones included: nothing but
# the tags the package's own override file names (each with its reason there).
lintian_out=$(lintian --info --pedantic --fail-on none "$deb" 2>"$work/lintian.err") \
  || fail "lintian did not run: $(cat "$work/lintian.err")"
[ -z "$lintian_out" ] || fail "lintian reports:
$lintian_out"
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
check_man_page
check_desktop_entry
# Maven must neither write into Debian's repository nor find anything the
# package did not put there.
repo_stamp=$work/repo.stamp
: > "$repo_stamp"
for b in maven gradle javac-classpath javac-module; do
  step=$(date +%s%N)
  run_readme_build "$b"
  note "README build '$b' built and played the clip in $(seconds_since "$step") s"
done
written=$(find /usr/share/maven-repo -newer "$repo_stamp" ! -type d 2>/dev/null | head -n 5)
[ -z "$written" ] || fail "the builds wrote into /usr/share/maven-repo: $written"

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
