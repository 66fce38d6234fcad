#!/bin/sh
# Installs the Debian packages the build, the player and the tests need,
# when any is missing. Run as root (or with sudo available). libav brings
# H.264, H.265, AAC and MPEG-4, plugins-bad MPEG-TS and the H.264/H.265
# parsers, plugins-ugly the x264 encoder the tests use and MPEG-2/AC-3.
# cpack -G DEB needs file and dpkg-dev's dpkg-shlibdeps to work out the
# package's library dependencies (without them Depends lacks GStreamer).
# The package test builds the README's examples with Debian's Maven (offline,
# with the plugins a plain jar project needs) and Gradle, checks the package
# with lintian, the desktop entry with desktop-file-utils (whose trigger also
# fills the MIME cache), the clips' types with the shared MIME database
# through gio, and the man page with man-db.
# The RTSP tests run GStreamer's RTSP server through Debian's Python
# (python3-gi and the server library's introspection data).
# libgtk-3-0 gives the player's window the desktop's (GTK) look.
set -eu
packages="g++ make cmake pkg-config default-jdk openjdk-17-jdk libgstreamer1.0-dev
libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
gstreamer1.0-x gstreamer1.0-libav gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly
gstreamer1.0-tools junit5 xvfb xserver-xephyr libgl1-mesa-dri x11-apps
x11-utils imagemagick file dpkg-dev python3-gi gir1.2-gst-rtsp-server-1.0
maven maven-debian-helper libmaven-compiler-plugin-java libmaven-resources-plugin-java
libmaven-jar-plugin-java libsurefire-java gradle lintian desktop-file-utils
shared-mime-info libglib2.0-bin man-db libgtk-3-0"
missing=""
for p in $packages; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$status" in
    *" installed") ;;
    *) missing="$missing $p" ;;
  esac
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { echo "install-deps: need root to install:$missing" >&2; exit 1; }
  sudo=sudo
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# shellcheck disable=SC2086
$sudo apt-get install -y -qq --no-install-recommends $missing
