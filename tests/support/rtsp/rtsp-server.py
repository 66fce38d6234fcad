#!/usr/bin/env python3
"""A local RTSP server for tests: serves one MP4 file (H.264 and AAC) at /clip on
127.0.0.1, on a port of the system's choice, which it prints on its first line.
Each client gets the file from its start and may seek in it. With "--live" in
place of the file it serves a live camera-like stream instead (a moving ball in
H.264, made as it is sent), in which no client can seek. Runs until killed or
until its standard input closes."""
import sys
import threading

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402


def launch_line(what):
    if what == "--live":
        return ("( videotestsrc is-live=true pattern=ball "
                "! video/x-raw,width=160,height=120,framerate=25/1 "
                "! x264enc speed-preset=ultrafast tune=zerolatency key-int-max=25 "
                "! rtph264pay name=pay0 pt=96 config-interval=-1 )")
    return ("( filesrc location=\"%s\" ! qtdemux name=d "
            "d.video_0 ! queue ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=-1 "
            "d.audio_0 ! queue ! aacparse ! rtpmp4gpay name=pay1 pt=97 )" % what.replace('"', '\\"'))


def main():
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch_line(sys.argv[1]))
    # A media of its own for each client, so that one client's seek moves
    # only its own stream (a shared media cannot seek for one client).
    factory.set_shared(False)
    server.get_mount_points().add_factory("/clip", factory)
    server.attach(None)
    print(server.get_bound_port(), flush=True)
    loop = GLib.MainLoop()

    def watch_stdin():
        sys.stdin.read()
        GLib.idle_add(loop.quit)

    threading.Thread(target=watch_stdin, daemon=True).start()
    loop.run()


if __name__ == "__main__":
    main()
