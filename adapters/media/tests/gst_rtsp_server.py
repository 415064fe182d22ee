#!/usr/bin/python3
"""An RTSP server the client did not write, for its interoperability test: GStreamer's, on 127.0.0.1 at a
port of the system's choice, serving /stream as a moving test picture encoded live by x264enc or x265enc,
with Basic or Digest authentication or none. It prints "PORT <n>" once it listens and runs until its input
closes (the test ends) or it is ended by a signal. When a package it needs is missing it prints "MISSING
<what>" and exits with 77. With --report-rtcp it prints, a line each, what its RTP session hears of its
clients' RTCP (see report_rtcp)."""

import argparse
import sys
import threading

MISSING_EXIT = 77


def missing(what):
    print("MISSING " + what, flush=True)
    sys.exit(MISSING_EXIT)


try:
    import gi

    gi.require_version("Gst", "1.0")
    gi.require_version("GstRtsp", "1.0")
    gi.require_version("GstRtspServer", "1.0")
    from gi.repository import GLib, Gst, GstRtsp, GstRtspServer
except (ImportError, ValueError) as error:
    missing("python3-gi or gir1.2-gst-rtsp-server-1.0 (%s)" % error)

ENCODERS = {
    # zerolatency: no B-frames, one frame out per frame in. A small MTU: the key pictures go as fragments (FU-A).
    "h264": ("x264enc", "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 ! "
             "rtph264pay name=pay0 pt=96 config-interval=-1 mtu=500"),
    # A main profile camera's stream: B-frames, whose RTP times go back in decoding order; parameter sets and
    # small units aggregated (STAP-A).
    "h264-bframes": ("x264enc", "x264enc speed-preset=ultrafast bframes=2 b-adapt=false rc-lookahead=4 "
                     "key-int-max=25 ! video/x-h264,profile=main ! "
                     "rtph264pay name=pay0 pt=96 config-interval=-1 aggregate-mode=zero-latency"),
    # Aggregation packets (AP) and fragments (FU) of RFC 7798.
    "h265": ("x265enc", "x265enc tune=zerolatency speed-preset=ultrafast key-int-max=25 ! "
             "rtph265pay name=pay0 pt=96 config-interval=-1 aggregate-mode=zero-latency mtu=500"),
    # A codec the client does not record.
    "vp8": ("vp8enc", "vp8enc deadline=1 keyframe-max-dist=25 ! rtpvp8pay name=pay0 pt=96"),
}
PAYLOADERS = {"h264": "rtph264pay", "h264-bframes": "rtph264pay", "h265": "rtph265pay", "vp8": "rtpvp8pay"}


def report_rtcp(server, factory):
    """Prints "SENDER ssrc=N" for the stream it sends, then for each RTCP compound a client sends "RTCP ssrc=N
    have-rb=0|1 rb-ssrc=N rb-exthighestseq=N" (the client's SSRC and the report block it sent about the server's
    stream, from the session's statistics of that source), "SDES ssrc=N cname=C" when a client's SDES is new to
    it, and "BYE ssrc=N" for a client's BYE. A teardown waits (at most 2 s) for the BYE of each client heard: the RTCP
    packet is queued in the server's pipeline, and a TEARDOWN that follows it at once would otherwise stop the
    pipeline before the session reads it."""
    heard = threading.Condition()
    active = set()
    said_bye = set()

    def on_active(session, source):
        stats = source.get_property("stats")
        if stats is None or stats.get_value("internal"):
            return
        ssrc = source.get_property("ssrc")
        print("RTCP ssrc=%d have-rb=%d rb-ssrc=%d rb-exthighestseq=%d" % (
            ssrc, 1 if stats.get_value("have-rb") else 0, stats.get_value("rb-ssrc"),
            stats.get_value("rb-exthighestseq")), flush=True)
        with heard:
            active.add(ssrc)

    def on_sdes(session, source):
        sdes = source.get_property("sdes")
        if sdes is not None and sdes.has_field("cname"):
            print("SDES ssrc=%d cname=%s" % (source.get_property("ssrc"), sdes.get_value("cname")), flush=True)

    def on_bye(session, source):
        ssrc = source.get_property("ssrc")
        print("BYE ssrc=%d" % ssrc, flush=True)
        with heard:
            said_bye.add(ssrc)
            heard.notify_all()

    def on_prepared(media):
        for index in range(media.n_streams()):
            stream = media.get_stream(index)
            print("SENDER ssrc=%d" % stream.get_ssrc(), flush=True)
            session = stream.get_rtpsession()
            session.connect("on-ssrc-active", on_active)
            session.connect("on-ssrc-sdes", on_sdes)
            session.connect("on-bye-ssrc", on_bye)

    def before_teardown(client, context):
        with heard:
            heard.wait_for(lambda: active <= said_bye, timeout=2.0)
        return GstRtsp.RTSPStatusCode.OK

    factory.connect("media-configure", lambda factory, media: media.connect("prepared", on_prepared))
    server.connect("client-connected",
                   lambda server, client: client.connect("pre-teardown-request", before_teardown))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--codec", choices=sorted(ENCODERS), default="h264")
    parser.add_argument("--auth", choices=["none", "basic", "digest"], default="none")
    parser.add_argument("--user", default="viewer")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--report-rtcp", action="store_true")
    args = parser.parse_args()

    Gst.init(None)
    element, encoder = ENCODERS[args.codec]
    for needed in ("videotestsrc", element, PAYLOADERS[args.codec]):
        if Gst.ElementFactory.find(needed) is None:
            missing("the GStreamer element " + needed)

    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch("( videotestsrc is-live=true pattern=ball ! "
                       "video/x-raw,width=320,height=240,framerate=25/1 ! " + encoder + " )")
    if args.auth != "none":
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string("media.factory.role", "user")
        if args.auth == "basic":
            auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
        else:
            auth.add_digest(args.user, args.password, token)
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
        server.set_auth(auth)
        factory.add_role_from_structure(
            Gst.Structure.from_string(
                "user, media.factory.access=(boolean)true, media.factory.construct=(boolean)true")[0])
    if args.report_rtcp:
        report_rtcp(server, factory)
    server.get_mount_points().add_factory("/stream", factory)
    if server.attach(None) == 0:
        print("FAILED to listen", flush=True)
        return 1

    loop = GLib.MainLoop()
    # The test holds the other end of the input: its end (or the test's) ends the server.
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP | GLib.IOCondition.ERR, lambda *_: loop.quit())
    print("PORT %d" % server.get_bound_port(), flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
