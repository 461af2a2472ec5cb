"""gst-rtsp-server on 127.0.0.1 serving one MP4 clip (H.264 video, AAC audio tracks) as
/clip (and /clip.mov), RTP over TCP only. With --close-at-end every client is closed once the clip has been sent
(after a short grace, so the last frames leave first). --range VALUE announces that range
("npt=0-4.1") in the description instead of the server's own; --no-rtcp sends no RTCP at all, so
no BYE ends a stream; --other-clip PATH --other-media N serves another clip to the N-th
presentation made (one per client session), the clip to every other.
Every request a client sends is printed as "request METHOD URI", the URI as received.
--check only tells whether the GStreamer modules load."""
import argparse
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
gi.require_version("GstSdp", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer, GstSdp  # noqa: E402



def announcing_media(announced):
    """A presentation class whose description announces the range announced (made after
    Gst.init: the class's signals need GStreamer's types)."""

    class AnnouncingMedia(GstRtspServer.RTSPMedia):
        def do_setup_sdp(self, sdp, info):
            if not GstRtspServer.RTSPMedia.do_setup_sdp(self, sdp, info):
                return False
            for i in range(sdp.attributes_len()):
                if sdp.get_attribute(i).key == "range":
                    attr = GstSdp.SDPAttribute()
                    attr.set("range", announced)
                    sdp.replace_attribute(i, attr)
            return True

    return AnnouncingMedia


def pipeline(clip, audio_tracks):
    parts = ["filesrc location=%s ! qtdemux name=d" % clip,
             "d.video_0 ! queue ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=-1"]
    for i in range(audio_tracks):
        parts.append("d.audio_%d ! queue ! aacparse ! rtpmp4gpay name=pay%d pt=%d" % (i, i + 1, 97 + i))
    return "( " + " ".join(parts) + " )"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--clip")
    ap.add_argument("--port")
    ap.add_argument("--audio-tracks", type=int, default=1)
    ap.add_argument("--close-at-end", action="store_true")
    ap.add_argument("--range")
    ap.add_argument("--no-rtcp", action="store_true")
    ap.add_argument("--other-clip")
    ap.add_argument("--other-media", type=int, default=0)
    args = ap.parse_args()
    Gst.init(None)
    # PyGObject sets up a boxed type's fields on first use, and not safely when several streaming
    # threads get there at once (an event's "type" then raises, and the raising probe drops the
    # event): read one here first.
    assert Gst.Event.new_eos().type == Gst.EventType.EOS
    if args.check:
        return 0
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(args.port)
    factory = GstRtspServer.RTSPMediaFactory()
    def clip_of(media_no):
        return args.other_clip if args.other_clip and media_no == args.other_media else args.clip

    made = [0]
    factory.set_launch(pipeline(clip_of(1), args.audio_tracks))
    factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP)
    if args.range:
        factory.set_media_gtype(announcing_media(args.range))
    if args.no_rtcp:
        factory.set_enable_rtcp(False)

    def close_all():
        server.client_filter(lambda srv, client: GstRtspServer.RTSPFilterResult.REMOVE)
        print("closed clients", flush=True)
        return False

    def on_configure(_factory, media):
        made[0] += 1
        print("presentation %d: %s" % (made[0], clip_of(made[0])), flush=True)
        factory.set_launch(pipeline(clip_of(made[0] + 1), args.audio_tracks))
        if not args.close_at_end:
            return
        # A payloader is done at its end of stream, or when it has sent nothing for 5 s (the
        # stream of a track the client did not set up stays blocked and never ends; a busy
        # machine pauses a stream that goes on for less than that).
        count = 1 + args.audio_tracks
        ended = set()
        last_buffer = {}
        checking = []

        def done():
            now = GLib.get_monotonic_time()
            for i in range(count):
                name = "pay%d" % i
                if name not in ended and now - last_buffer.get(name, 0) < 5000000:
                    return True
            GLib.timeout_add(500, close_all)
            return False

        def on_data(pad, info, name):
            if info.type & Gst.PadProbeType.BUFFER:
                last_buffer[name] = GLib.get_monotonic_time()
            elif info.get_event().type == Gst.EventType.EOS:
                ended.add(name)
                if not checking:
                    checking.append(True)
                    GLib.timeout_add(200, done)
            return Gst.PadProbeReturn.OK

        bin_ = media.get_element()
        for i in range(count):
            name = "pay%d" % i
            pad = bin_.get_by_name(name).get_static_pad("src")
            pad.add_probe(Gst.PadProbeType.BUFFER | Gst.PadProbeType.EVENT_DOWNSTREAM, on_data, name)

    factory.connect("media-configure", on_configure)

    def on_request(_client, ctx):
        _result, method, uri, _version = ctx.request.parse_request()
        print("request %s %s" % (GstRtsp.rtsp_method_as_text(method), uri), flush=True)
        return GstRtsp.RTSPStatusCode.OK

    def on_client(_server, client):
        for name in ("options", "describe", "setup", "play", "pause", "teardown", "get-parameter",
                     "set-parameter"):
            client.connect("pre-%s-request" % name, on_request)

    server.connect("client-connected", on_client)
    server.get_mount_points().add_factory("/clip", factory)
    # The same clip under a QuickTime name, for tasks that take their kind from the address.
    server.get_mount_points().add_factory("/clip.mov", factory)
    # The same clip under a name with control bytes (CR, LF, TAB, DEL, NUL), as a client that
    # writes them as escapes asks for it.
    server.get_mount_points().add_factory("/cl%0D%0A%09%7F%00ip.mov", factory)
    if server.attach(None) == 0:
        print("cannot listen on port %s" % args.port, flush=True)
        return 1
    print("ready", flush=True)
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
