#!/bin/sh
# Generates the sample and test media with GStreamer's own sources and
# encoders. Usage: make-media.sh OUTDIR
set -eu
out=${1:?usage: make-media.sh OUTDIR}
mkdir -p "$out"
gl() { gst-launch-1.0 -q "$@" >/dev/null; }

# The sample clip: 3 s of colour bars and a 440 Hz tone, Theora and Vorbis in
# Matroska, 320x240 at 25 frames per second.
gl videotestsrc num-buffers=75 pattern=smpte ! video/x-raw,width=320,height=240,framerate=25/1 \
   ! theoraenc ! queue ! mux. \
   audiotestsrc num-buffers=130 samplesperbuffer=1024 freq=440 ! audio/x-raw,rate=44100,channels=2 \
   ! audioconvert ! vorbisenc ! queue ! mux. \
   matroskamux name=mux ! filesink location="$out/sample.tmp.mkv"

# Short video-only clips for event and frame tests: 1 s, 25 frames.
gl videotestsrc num-buffers=25 ! video/x-raw,width=160,height=120,framerate=25/1 \
   ! theoraenc ! oggmux ! filesink location="$out/short.ogg"
gl videotestsrc num-buffers=25 ! video/x-raw,width=160,height=120,framerate=25/1 \
   ! theoraenc ! matroskamux ! filesink location="$out/short.mkv"

# 1 s of a tone in FLAC and MP3: both containers post duration-changed messages.
gl audiotestsrc num-buffers=44 samplesperbuffer=1000 ! audio/x-raw,rate=44100,channels=1 \
   ! flacenc ! filesink location="$out/tone.flac"
if gst-inspect-1.0 lamemp3enc >/dev/null 2>&1; then
  gl audiotestsrc num-buffers=44 samplesperbuffer=1000 ! audio/x-raw,rate=44100,channels=1 \
     ! lamemp3enc ! filesink location="$out/tone.mp3"
fi

# Not media at all.
printf 'this is not a media file\n' > "$out/not-media.txt"

# For the player application: 1 s of red then 1 s of blue, with a tone.
gl concat name=c ! videoconvert ! theoraenc ! queue ! mux. \
   videotestsrc num-buffers=25 pattern=solid-color foreground-color=0xffff0000 \
   ! video/x-raw,width=160,height=120,framerate=25/1 ! c. \
   videotestsrc num-buffers=25 pattern=solid-color foreground-color=0xff0000ff \
   ! video/x-raw,width=160,height=120,framerate=25/1 ! c. \
   audiotestsrc num-buffers=44 samplesperbuffer=2000 ! audio/x-raw,rate=44100,channels=2 \
   ! audioconvert ! vorbisenc ! queue ! mux. \
   matroskamux name=mux ! filesink location="$out/colors.mkv"
# A moving picture (so a paused window can be told from a playing one), 8 s:
# a white ball on red.
gl videotestsrc num-buffers=200 pattern=ball background-color=0xffff0000 foreground-color=0xffffffff \
   ! video/x-raw,width=320,height=240,framerate=25/1 \
   ! theoraenc ! matroskamux ! filesink location="$out/redball.mkv"

# Frame and transport clips.
# 1 s of one solid colour (red 200, green 100, blue 32), Theora in Ogg, 96x72.
gl videotestsrc num-buffers=25 pattern=solid-color foreground-color=0xffc86420 \
   ! video/x-raw,width=96,height=72,framerate=25/1 ! theoraenc ! oggmux \
   ! filesink location="$out/solid.ogg"
# 10 frames, uncompressed I420 in Matroska, 96x64: the top left 48x32 quadrant
# in (32, 200, 100), the rest in (200, 100, 32).
gl compositor name=comp ! video/x-raw,format=I420,width=96,height=64,framerate=25/1 \
   ! matroskamux ! filesink location="$out/quadrants.mkv" \
   videotestsrc num-buffers=10 pattern=solid-color foreground-color=0xffc86420 \
   ! video/x-raw,width=96,height=64,framerate=25/1 ! comp. \
   videotestsrc num-buffers=10 pattern=solid-color foreground-color=0xff20c864 \
   ! video/x-raw,width=48,height=32,framerate=25/1 ! comp.
# Non-square pixels: 4/3, Theora in Ogg (which keeps the ratio exactly).
gl videotestsrc num-buffers=10 ! video/x-raw,width=160,height=120,framerate=25/1,pixel-aspect-ratio=4/3 \
   ! theoraenc ! oggmux ! filesink location="$out/par43.ogg"
# 2 s of a moving ball, every frame different, in Ogg and in Matroska.
gl videotestsrc num-buffers=50 pattern=ball ! video/x-raw,width=160,height=120,framerate=25/1 \
   ! theoraenc ! oggmux ! filesink location="$out/ball.ogg"
gl videotestsrc num-buffers=50 pattern=ball ! video/x-raw,width=160,height=120,framerate=25/1 \
   ! theoraenc ! matroskamux ! filesink location="$out/ball.mkv"

# The common codecs: 2 s of a moving ball (160x120, 25 frames per second) and a
# 660 Hz tone (44.1 kHz stereo), H.264 and AAC in MP4 and in MPEG-TS, H.265
# and AAC in Matroska; H.264 with Vorbis, and H.264 alone, for the tests that
# hide the H.264 decoders. Made only where the encoders are installed
# (scripts/install-deps.sh installs them); the tests that need them say so.
have() { gst-inspect-1.0 --exists "$1"; }
aacenc=""
for e in avenc_aac voaacenc fdkaacenc; do
  if have "$e"; then aacenc=$e; break; fi
done
ball="videotestsrc num-buffers=50 pattern=ball ! video/x-raw,width=160,height=120,framerate=25/1,format=I420"
tone="audiotestsrc num-buffers=44 samplesperbuffer=2000 freq=660 ! audio/x-raw,rate=44100,channels=2 ! audioconvert"
if have x264enc && have h264parse; then
  h264="x264enc speed-preset=ultrafast ! h264parse"
  # shellcheck disable=SC2086
  if [ -n "$aacenc" ] && have mp4mux && have mpegtsmux; then
    gl $ball ! $h264 ! queue ! mux. $tone ! $aacenc ! aacparse ! queue ! mux. \
       mp4mux name=mux ! filesink location="$out/h264-aac.mp4"
    gl $ball ! $h264 ! queue ! mux. $tone ! $aacenc ! aacparse ! queue ! mux. \
       mpegtsmux name=mux ! filesink location="$out/h264-aac.ts"
  fi
  # shellcheck disable=SC2086
  gl $ball ! $h264 ! queue ! mux. $tone ! vorbisenc ! queue ! mux. \
     matroskamux name=mux ! filesink location="$out/h264-vorbis.mkv"
  # shellcheck disable=SC2086
  gl $ball ! $h264 ! matroskamux ! filesink location="$out/h264.mkv"
fi
if have x265enc && have h265parse && [ -n "$aacenc" ]; then
  # One frame thread: with several, x265's output differs from run to run,
  # and the corrupt-file tests flip bits at fixed places in this file.
  # shellcheck disable=SC2086
  gl $ball ! x265enc speed-preset=ultrafast option-string=frame-threads=1 ! h265parse ! queue ! mux. $tone ! $aacenc ! aacparse \
     ! queue ! mux. matroskamux name=mux ! filesink location="$out/h265-aac.mkv"
fi

# Clips with both sound and picture in each container people play, for
# looping, next-item and control-order tests: 2 s of a moving ball (320x240,
# 25 fps) and a stereo tone; and 8 s of the same in Matroska.
avball="videotestsrc pattern=ball num-buffers=50 ! video/x-raw,width=320,height=240,framerate=25/1"
avtone="audiotestsrc freq=440 num-buffers=88 samplesperbuffer=1000 ! audio/x-raw,rate=44100,channels=2 ! audioconvert"
# shellcheck disable=SC2086
gl $avball ! vp8enc deadline=1 ! queue ! mux. $avtone ! vorbisenc ! queue ! mux. \
   webmmux name=mux ! filesink location="$out/av.webm"
# shellcheck disable=SC2086
gl $avball ! theoraenc ! queue ! mux. $avtone ! vorbisenc ! queue ! mux. \
   matroskamux name=mux ! filesink location="$out/av.mkv"
# shellcheck disable=SC2086
gl $avball ! theoraenc ! queue ! mux. $avtone ! vorbisenc ! queue ! mux. \
   oggmux name=mux ! filesink location="$out/av.ogg"
if [ -n "$aacenc" ] && have x264enc && have h264parse && have mp4mux; then
  # shellcheck disable=SC2086
  gl $avball ! x264enc speed-preset=ultrafast ! h264parse ! queue ! mux. $avtone ! $aacenc ! aacparse \
     ! queue ! mux. mp4mux name=mux ! filesink location="$out/av.mp4"
fi
gl videotestsrc pattern=ball num-buffers=200 ! video/x-raw,width=320,height=240,framerate=25/1 ! theoraenc \
   ! queue ! mux. audiotestsrc freq=440 num-buffers=353 samplesperbuffer=1000 \
   ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! vorbisenc ! queue ! mux. \
   matroskamux name=mux ! filesink location="$out/av8.mkv"

# The sample goes last: its presence tells the build that all are done.
mv "$out/sample.tmp.mkv" "$out/sample.mkv"
