/*
 * Carries the meeting's media through a Janus VideoRoom SFU, with one webrtcbin pipeline per Peer:
 * one sending connection per local source and one receiving connection per wanted remote stream.
 * Janus requests and the starting and stopping of peers run as tasks posted to signalling;
 * GStreamer and webrtcbin work runs on a private GLib context on glibThread, reached through
 * Invoke and After; decoded frames go through per-stream slots to the delivery thread, which calls
 * onFrame. The maps publishers, subscribers, speakers and lowStreams are guarded by mutex. GLib
 * callbacks hold only weak references to peers and ignore closed ones.
 */
#include "rtc_standin/SfuMedia.h"
#include "rtc_standin/Vp8Elements.h"

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <utility>

#include "common/logging/Log.h"
#include "rtc_standin/AudioSide.h"
#include "rtc_standin/JanusClient.h"

namespace Zento::RTCStandIn {

using Json = nlohmann::json;

// Janus VideoRoom: no such feed (the member has not published yet).
constexpr int kNoSuchFeed = 428;
// With 500 ms between attempts, a feed the SFU lacks is looked for about 20 s before the
// connection is reported failed.
constexpr int kSubscribeAttempts = 40;  // half a second apart
constexpr int kReceiveLatencyMs = 50;   // webrtcbin's jitter buffer; 200 ms by default
// Open retries the SFU session this long, every 250 ms, before reporting code 501.
constexpr auto kOpenPatience = std::chrono::seconds(5);

// One WebRTC connection to the SFU, sending a local source or receiving a member's stream, with
// the elements later calls reach into. Owned through shared_ptr by the maps and queued tasks; GLib
// callbacks hold weak references. closed marks it stopped, failed makes OnPeerFailed report it
// once.
struct SfuMedia::Peer : std::enable_shared_from_this<SfuMedia::Peer> {
    SfuMedia* owner = nullptr;
    bool sending = false;
    Source source = Source::Camera;
    std::string member;  // the remote member of a receiving connection
    std::string device;  // sound: the capture or playback device; empty: the default
    // The frame rate written into the caps of sending video; ApplyShareScene changes it for the
    // share.
    int fps = 15;
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    GstElement* input = nullptr;    // sending video: the appsrc
    GstElement* encoder = nullptr;  // sending video
    GstElement* valve = nullptr;    // sending sound: drops it while muted
    GstElement* mic = nullptr;      // sending sound: the capture
    // The Janus handle; 0 until Attach succeeded, and the signalling tasks send nothing for it
    // while it is 0.
    std::atomic<uint64_t> handle{0};
    std::atomic<bool> closed{false};
    std::atomic<bool> muted{false};  // sending video: frames are dropped, the SFU forwards nothing
    std::atomic<bool> failed{false};
    std::mutex mutex;  // the caps, pacing and speaker below
    int width = 0;
    int height = 0;
    int maxFps = 0;  // frames coming faster are dropped; 0: every frame is sent
    std::chrono::steady_clock::time_point lastSent;
    Counters seen;  // the connection's totals at its previous statistics (under the owner's statsMutex)
    GstElement* speaker = nullptr;  // receiving sound: where it plays, once its stream has arrived

    ~Peer() {
        // A start queued on the GLib context may have run after the stop: a pipeline must be
        // stopped before its last reference goes.
        if (pipeline) gst_element_set_state(pipeline, GST_STATE_NULL);
        // The extra references taken with gst_bin_get_by_name or gst_object_ref are returned here,
        // the pipeline's last.
        if (speaker) gst_object_unref(speaker);
        if (input) gst_object_unref(input);
        if (encoder) gst_object_unref(encoder);
        if (valve) gst_object_unref(valve);
        if (mic) gst_object_unref(mic);
        if (webrtc) gst_object_unref(webrtc);
        if (pipeline) gst_object_unref(pipeline);
    }
    // A half-size camera stream is delivered as the member's camera.
    StreamKey Key() const { return {member, source == Source::CameraLow ? Source::Camera : source}; }
    // The SFU's publisher id of a member's source.
    std::string Feed(const std::string& user) const {
        // For user U: Share gives "U/share", Audio "U/audio", CameraLow "U/low", Camera just "U";
        // sending and receiving use the same names, so they meet at the SFU.
        switch (source) {
            case Source::Share: return user + "/share";
            case Source::Audio: return user + "/audio";
            case Source::CameraLow: return user + "/low";
            default: return user;
        }
    }
};

namespace {

using PeerRef = std::weak_ptr<SfuMedia::Peer>;

// Every signal, probe, promise and bus watch gets its own heap PeerRef; these free it when GLib
// drops the callback.
void FreeRef(gpointer data, GClosure*) { delete static_cast<PeerRef*>(data); }
void FreeRefPlain(gpointer data) { delete static_cast<PeerRef*>(data); }
// A strong reference for one callback, or null when the peer is gone or closed; callbacks stop on
// null.
std::shared_ptr<SfuMedia::Peer> Live(gpointer data) {
    auto peer = static_cast<PeerRef*>(data)->lock();
    return peer && !peer->closed ? peer : nullptr;
}
void Connect(GstElement* element, const char* signal, GCallback callback, const std::shared_ptr<SfuMedia::Peer>& peer) {
    g_signal_connect_data(element, signal, callback, new PeerRef(peer), FreeRef, GConnectFlags(0));
}

// Runs work on the media thread's main context.
void Invoke(GMainContext* context, std::function<void()> work) {
    // The work is boxed on the heap and the destroy notify frees it whether it ran or not. GLib
    // runs it at once when the calling thread already owns the context, otherwise queues it.
    auto* box = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void After(GMainContext* context, unsigned ms, std::function<void()> work) {
    // A one-shot timer on the given context: the callback returns G_SOURCE_REMOVE, and after the
    // unref the context is the source's only owner.
    GSource* timer = g_timeout_source_new(ms);
    auto* box = new std::function<void()>(std::move(work));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(timer, context);
    g_source_unref(timer);
}

std::string SdpText(GstWebRTCSessionDescription* description) {
    gchar* text = gst_sdp_message_as_text(description->sdp);
    std::string sdp = text ? text : "";
    g_free(text);
    return sdp;
}

// Null when the text is not valid SDP; the description takes ownership of the parsed message, so
// callers free only the description.
GstWebRTCSessionDescription* Description(GstWebRTCSDPType type, const std::string& sdp) {
    GstSDPMessage* message = nullptr;
    if (gst_sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK) return nullptr;
    return gst_webrtc_session_description_new(type, message);
}

// Decoded frames of a receiving connection: repacked to tight I420 (GStreamer pads rows to 4 bytes).
GstFlowReturn OnSample(GstAppSink* sink, gpointer data) {
    // Called on the appsink's streaming thread per decoded frame; the sample is pulled and
    // released even for a closed peer.
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_EOS;
    auto peer = Live(data);
    GstVideoInfo info;
    GstVideoFrame frame;
    if (peer && gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
        gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        // Odd sizes are rounded down to even so the chroma planes are exactly half: 641×361
        // arrives as 640×360.
        const int width = GST_VIDEO_INFO_WIDTH(&info) & ~1;
        const int height = GST_VIDEO_INFO_HEIGHT(&info) & ~1;
        std::vector<uint8_t> tight(I420Size(width, height));
        uint8_t* out = tight.data();
        for (int plane = 0; plane < 3; ++plane) {
            const int w = plane ? width / 2 : width;
            const int h = plane ? height / 2 : height;
            const auto* in = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
            const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
            // A 642-wide frame, for instance, has 321-byte chroma rows read from a 324-byte stride
            // and written back to back.
            for (int row = 0; row < h; ++row, out += w) std::memcpy(out, in + size_t(row) * stride, size_t(w));
        }
        gst_video_frame_unmap(&frame);
        // Only stored in the stream's slot here; the delivery thread hands it on.
        peer->owner->OnDecoded(peer->Key(), width, height, std::move(tight));
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// A member's decoded sound (S16LE) on its way to the speaker.
GstPadProbeReturn MeasureHeard(GstPad*, GstPadProbeInfo* info, gpointer data) {
    // Only measures: the buffer passes unchanged.
    auto peer = Live(data);
    GstMapInfo map;
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!peer || !buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
    peer->owner->OnHeard(peer->member, LevelOf(reinterpret_cast<const int16_t*>(map.data), map.size / sizeof(int16_t)));
    gst_buffer_unmap(buffer, &map);
    return GST_PAD_PROBE_OK;
}

// Called by webrtcbin for each incoming stream of a receiving connection. The media field of the
// pad's caps picks a branch: VP8 decoding to the appsink for video, decoding and playing for sound
// of an audio subscription, and a fakesink for anything else, so the stream is still consumed.
void OnPadAdded(GstElement*, GstPad* pad, gpointer data) {
    auto peer = Live(data);
    if (!peer || GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
    const char* media = s ? gst_structure_get_string(s, "media") : nullptr;
    const bool video = media && std::strcmp(media, "video") == 0;
    const bool sound = media && std::strcmp(media, "audio") == 0 && peer->source == SfuMedia::Source::Audio;
    if (caps) gst_caps_unref(caps);
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(
        video   ? kVp8ReceiveElements
        // A speaker that stalls (a move to another device) must not leave the sound lagging
        // behind: at most 200 ms wait for it, older sound is dropped.
        : sound ? "rtpopusdepay ! opusdec plc=true ! audioconvert ! audioresample ! audio/x-raw,format=S16LE ! "
                  "queue leaky=downstream max-size-time=200000000 max-size-buffers=0 max-size-bytes=0 ! "
                  "pulsesink name=speaker sync=false async=false"
                : "fakesink sync=false",
        TRUE, &error);
    // Without a bin the pad stays unlinked.
    if (!bin) {
        if (error) g_error_free(error);
        return;
    }
    if (sound) {
        GstElement* speaker = gst_bin_get_by_name(GST_BIN(bin), "speaker");
        GstPad* heard = gst_element_get_static_pad(speaker, "sink");
        gst_pad_add_probe(heard, GST_PAD_PROBE_TYPE_BUFFER, MeasureHeard, new PeerRef(peer), FreeRefPlain);
        gst_object_unref(heard);
        // Under the peer's mutex because SetSpeaker reads speaker and writes device from a
        // signalling task.
        std::lock_guard lock(peer->mutex);
        if (!peer->device.empty()) g_object_set(speaker, "device", peer->device.c_str(), nullptr);
        peer->speaker = speaker;  // keeps the reference
    }
    if (video) {
        GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "frames");
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = OnSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new PeerRef(peer), FreeRefPlain);
        gst_object_unref(sink);
    }
    // Added, brought to the pipeline's state, then linked through the ghost sink pad that
    // gst_parse_bin_from_description made.
    gst_bin_add(GST_BIN(peer->pipeline), bin);
    gst_element_sync_state_with_parent(bin);
    GstPad* sinkPad = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
}

// The microphone's buffers (S16LE mono at 48 kHz) turned into the sound sent, just before encoding.
GstPadProbeReturn ShapeSent(GstPad*, GstPadProbeInfo* info, gpointer data) {
    // Runs after the valve, so buffers it drops while muted are never processed or measured.
    auto* peer = static_cast<SfuMedia::Peer*>(data);
    // gst_buffer_make_writable may return a copy, so the copy is put back into the probe info to
    // be the buffer passed on.
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READWRITE)) return GST_PAD_PROBE_OK;
    peer->owner->Sent().Process(reinterpret_cast<int16_t*>(map.data), map.size / sizeof(int16_t));
    gst_buffer_unmap(buffer, &map);
    return GST_PAD_PROBE_OK;
}


// Errors of a connection's pipeline (a device that cannot be opened, a stream that breaks).
gboolean OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
    // Only errors count; the watch stays attached for later ones.
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return G_SOURCE_CONTINUE;
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    if (auto peer = Live(data)) peer->owner->OnPipelineError(peer, error ? error->message : "?");
    if (error) g_error_free(error);
    return G_SOURCE_CONTINUE;
}

void OnIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    if (auto peer = Live(data)) peer->owner->OnCandidate(peer, int(mline), candidate ? candidate : "");
}

// Only completion is reported, as mline -1, which OnCandidate turns into an empty trickle.
void OnGatheringState(GstElement* webrtc, GParamSpec*, gpointer data) {
    GstWebRTCICEGatheringState state;
    g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
    if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
    if (auto peer = Live(data)) peer->owner->OnCandidate(peer, -1, "");
}

void OnConnectionState(GstElement* webrtc, GParamSpec*, gpointer data) {
    GstWebRTCICEConnectionState state;
    g_object_get(webrtc, "ice-connection-state", &state, nullptr);
    // Only the failed ICE state is acted on; all other states are ignored.
    if (state != GST_WEBRTC_ICE_CONNECTION_STATE_FAILED) return;
    if (auto peer = Live(data)) peer->owner->OnPeerFailed(peer);
}

// The offer or answer webrtcbin created: set as the local description, then sent to the SFU.
template <bool kOffer>
void OnDescriptionCreated(GstPromise* promise, gpointer data) {
    // Locked before the wait; when the peer is gone the description is still taken and freed, just
    // not used.
    auto peer = Live(data);
    GstWebRTCSessionDescription* description = nullptr;
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
        gst_structure_get(gst_promise_get_reply(promise), kOffer ? "offer" : "answer",
                          GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
    }
    gst_promise_unref(promise);
    if (!description) return;
    if (peer) {
        // Set locally first; OnLocalOffer or OnLocalAnswer then post the Janus request.
        g_signal_emit_by_name(peer->webrtc, "set-local-description", description, nullptr);
        if (kOffer) {
            peer->owner->OnLocalOffer(peer, SdpText(description));
        } else {
            peer->owner->OnLocalAnswer(peer, SdpText(description));
        }
    }
    gst_webrtc_session_description_free(description);
}

// Only sending connections connect this signal; playing their pipeline sets it off. The promise
// gets a fresh PeerRef copied from the signal's, which is freed with the signal.
void OnNegotiationNeeded(GstElement* webrtc, gpointer data) {
    if (!Live(data)) return;
    GstPromise* promise = gst_promise_new_with_change_func(OnDescriptionCreated<true>, new PeerRef(*static_cast<PeerRef*>(data)),
                                                           FreeRefPlain);
    g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise);
}

// Receiving side: once the SFU's offer is the remote description, webrtcbin is asked for the
// answer.
void OnRemoteOfferSet(GstPromise* promise, gpointer data) {
    gst_promise_unref(promise);
    auto peer = Live(data);
    if (!peer) return;
    GstPromise* next = gst_promise_new_with_change_func(OnDescriptionCreated<false>, new PeerRef(peer), FreeRefPlain);
    g_signal_emit_by_name(peer->webrtc, "create-answer", nullptr, next);
}

// A number of a statistics record, whichever integer or floating type it has; 0 when absent.
double Number(const GstStructure* record, const char* field) {
    const GValue* value = gst_structure_get_value(record, field);
    if (!value) return 0;
    switch (G_VALUE_TYPE(value)) {
        case G_TYPE_UINT64: return double(g_value_get_uint64(value));
        case G_TYPE_INT64: return double(g_value_get_int64(value));
        case G_TYPE_UINT: return g_value_get_uint(value);
        case G_TYPE_INT: return g_value_get_int(value);
        case G_TYPE_DOUBLE: return g_value_get_double(value);
        default: return 0;
    }
}

uint64_t Count(const GstStructure* record, const char* field) {
    // Negative values, such as a signed packets-lost, count as 0.
    return uint64_t(std::max(0.0, Number(record, field)));
}

// webrtcbin's statistics of one connection, summed over its streams.
void OnStatsReply(GstPromise* promise, gpointer data) {
    // Outbound records give what this connection sent, remote-inbound ones the loss and round trip
    // reported back on it, inbound ones what it received.
    SfuMedia::Counters totals;
    const GstStructure* reply =
        gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(promise) : nullptr;
    const int fields = reply ? gst_structure_n_fields(reply) : 0;
    for (int i = 0; i < fields; ++i) {
        const GValue* value = gst_structure_get_value(reply, gst_structure_nth_field_name(reply, i));
        if (!value || G_VALUE_TYPE(value) != GST_TYPE_STRUCTURE) continue;
        const GstStructure* record = gst_value_get_structure(value);
        GstWebRTCStatsType type;
        if (!gst_structure_get(record, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr)) continue;
        switch (type) {
            case GST_WEBRTC_STATS_OUTBOUND_RTP:
                totals.bytesSent += Count(record, "bytes-sent");
                totals.packetsSent += Count(record, "packets-sent");
                break;
            case GST_WEBRTC_STATS_REMOTE_INBOUND_RTP:
                totals.packetsLostSending += Count(record, "packets-lost");
                if (gst_structure_has_field(record, "round-trip-time")) {
                    // Seconds to milliseconds, rounded: 0.0423 s gives 42 ms; the worst stream's
                    // round trip is kept.
                    totals.roundTripMs = std::max(totals.roundTripMs, int(Number(record, "round-trip-time") * 1000 + 0.5));
                }
                break;
            case GST_WEBRTC_STATS_INBOUND_RTP:
                totals.bytesReceived += Count(record, "bytes-received");
                totals.packetsReceived += Count(record, "packets-received");
                totals.packetsLost += Count(record, "packets-lost");
                break;
            default: break;
        }
    }
    gst_promise_unref(promise);
    // A closed peer's statistics are dropped.
    if (auto peer = Live(data)) peer->owner->OnStats(peer, totals);
}

}  // namespace

SfuMedia::SfuMedia(Identity identity_, FrameCallback onFrame_, ErrorCallback onError_, std::shared_ptr<Logger> logger_)
    : identity(std::move(identity_)), onFrame(std::move(onFrame_)), onError(std::move(onError_)),
      logger(std::move(logger_)) {
    // gst_init runs once per process however many SfuMedia are made.
    static const bool initialised = [] {
        gst_init(nullptr, nullptr);
        return true;
    }();
    (void)initialised;
    // A private context: webrtcbin signals, bus watches, timers and Invoke work all run on
    // glibThread.
    context = g_main_context_new();
    loop = g_main_loop_new(context, FALSE);
    glibThread = std::thread([this] {
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(context);
    });
    delivery = std::thread([this] { RunDelivery(); });
}

// Tears down in dependency order: no more signalling tasks, every peer closed and stopped, the
// Janus session closed, the GLib thread joined, then the delivery thread; the peers' last
// references drop only after both threads ended.
SfuMedia::~SfuMedia() {
    closing = true;
    // Pending tasks are dropped, not run.
    signalling.Stop(SerialTaskQueue::Pending::Drop);
    std::vector<std::shared_ptr<Peer>> peers;
    {
        std::lock_guard lock(mutex);
        open = false;
        for (auto& [source, peer] : publishers) peers.push_back(peer);
        for (auto& [key, peer] : subscribers) {
            if (peer) peers.push_back(peer);  // null: wanted, its connection not made yet
        }
        publishers.clear();
        subscribers.clear();
    }
    for (auto& peer : peers) {
        peer->closed = true;
        // Setting NULL joins the streaming threads, so no frame or sound callback runs after this.
        gst_element_set_state(peer->pipeline, GST_STATE_NULL);
    }
    if (janus) janus->Close();
    g_main_loop_quit(loop);
    glibThread.join();
    {
        std::lock_guard lock(slotMutex);
        stopping = true;
    }
    slotWake.notify_all();
    delivery.join();
    peers.clear();
    // Sources still queued on the context (timers, invocations) go with it.
    g_main_loop_unref(loop);
    g_main_context_unref(context);
}

// Stops frame delivery and makes Fail silent without tearing anything down; the destructor does
// the rest.
void SfuMedia::Halt() {
    closing = true;
    {
        std::lock_guard lock(slotMutex);
        stopping = true;
    }
    slotWake.notify_all();
}

void SfuMedia::Start() {
    signalling.Post([this] { Open(); });
}

// Retries JanusClient::Open every 250 ms, about 20 times within kOpenPatience, unless closing.
// Then it marks the session open and starts each subscription asked for so far, all still null
// placeholders.
void SfuMedia::Open() {
    janus = std::make_unique<JanusClient>(identity.url, identity.token, logger);
    std::string why;
    // An SFU that has just come back may not know the session's token for a moment.
    const auto deadline = std::chrono::steady_clock::now() + kOpenPatience;
    // The callback reports a later loss of the session as code 501, like a failed open.
    while (!janus->Open([this](const std::string& lost) { Fail(501, lost); }, &why)) {
        if (closing || std::chrono::steady_clock::now() > deadline) {
            Fail(501, why);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ZLOG(logger, LOG_INFO, "SFU session open at %s, room %s", identity.url.c_str(), identity.room.c_str());
    std::vector<StreamKey> subscriptions;
    {
        std::lock_guard lock(mutex);
        open = true;
        for (auto& [key, peer] : subscribers) subscriptions.push_back(key);
    }
    for (const auto& key : subscriptions) StartSubscriber(key, 0);
}

// Nothing is reported once closing. Code 501 is reported at most once per SfuMedia, any other code
// each time it comes.
void SfuMedia::Fail(uint32_t code, const std::string& why) {
    if (closing) return;
    {
        std::lock_guard lock(mutex);
        if (code == 501) {
            if (failed) return;
            failed = true;
        }
    }
    ZLOG(logger, LOG_WARN, "SFU media error %u: %s", code, why.c_str());
    onError(code, why);
}

// ---- Sending -----------------------------------------------------------------------------------

namespace {
SfuMedia::Source SourceOf(VideoKind kind) {
    return kind == VideoKind::Share ? SfuMedia::Source::Share : SfuMedia::Source::Camera;
}

// In bit/s: the host's rate (kbit/s; 0: ours) for the camera and share, a third of it for the
// half-size camera.
int EncoderBitrate(SfuMedia::Source source, int kbps) {
    // Example: Share with 0 gives 1200 kbit/s, i.e. 1,200,000 bit/s; CameraLow with 600 gives 200
    // kbit/s, with 240 it gives 80, raised to the floor of 100.
    if (kbps <= 0) kbps = source == SfuMedia::Source::Share ? 1200 : 600;
    if (source == SfuMedia::Source::CameraLow) kbps = std::max(100, kbps / 3);
    return kbps * 1000;
}
}  // namespace

void SfuMedia::Publish(VideoKind kind, bool enable, int bitrateKbps, bool low) {
    // low picks the half-size camera stream whatever kind says.
    const Source source = low ? Source::CameraLow : SourceOf(kind);
    signalling.Post([this, source, enable, bitrateKbps] {
        std::shared_ptr<Peer> peer;
        {
            std::lock_guard lock(mutex);
            const auto found = publishers.find(source);
            if (found != publishers.end()) peer = found->second;
            // A failed connection is thrown away, so enabling starts a new one and disabling
            // leaves none.
            if (peer && peer->failed) publishers.erase(found);  // reported; publishing again starts anew
        }
        if (peer && peer->failed) {
            StopPeer(std::exchange(peer, nullptr));
        }
        if (!peer) {
            if (enable) StartPublisher(source, bitrateKbps, {});
            return;
        }
        // Stopping keeps the connection: frames are dropped and the SFU forwards nothing; starting
        // again resumes it with a key frame, without a new offer.
        if (peer->muted.exchange(!enable) == !enable) return;
        if (enable) {
            // A bitrate of 0 keeps the encoder's current rate.
            if (bitrateKbps > 0) g_object_set(peer->encoder, "target-bitrate", EncoderBitrate(source, bitrateKbps), nullptr);
            GstPad* pad = gst_element_get_static_pad(peer->encoder, "src");
            // An upstream force-key-unit event asks the encoder for a key frame, so receivers can
            // decode at once.
            gst_pad_send_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
            gst_object_unref(pad);
        }
        // Tells the SFU whether to forward this publisher's video.
        if (janus && peer->handle) janus->Message(peer->handle, Json{{"request", "configure"}, {"video", enable}});
        ZLOG(logger, LOG_INFO, "SFU: %s %s", peer->Feed(identity.userId).c_str(), enable ? "resumed" : "muted");
    });
}

// Applies to every video publisher; the sound publisher keeps no encoder reference and is skipped.
void SfuMedia::SetBitrate(int bitrateKbps) {
    signalling.Post([this, bitrateKbps] {
        std::vector<std::pair<Source, std::shared_ptr<Peer>>> video;
        {
            std::lock_guard lock(mutex);
            for (const auto& [source, peer] : publishers) {
                if (peer->encoder) video.emplace_back(source, peer);
            }
        }
        for (const auto& [source, peer] : video) {
            g_object_set(peer->encoder, "target-bitrate", EncoderBitrate(source, bitrateKbps), nullptr);
        }
    });
}

void SfuMedia::SetShareScene(int mode) {
    // Stored at once, so a share started later gets it through StartPublisher.
    shareScene = mode;
    signalling.Post([this] {
        std::shared_ptr<Peer> peer;
        {
            std::lock_guard lock(mutex);
            const auto found = publishers.find(Source::Share);
            if (found != publishers.end()) peer = found->second;
        }
        if (peer) ApplyShareScene(*peer);
    });
}

void SfuMedia::ApplyShareScene(Peer& peer) {
    // Motion: the full frame rate at a coarser picture. Quality (text, slides): a few frames a
    // second, each of them sharp. The new rate reaches the encoder as new caps with the next frame.
    const bool motion = shareScene == kShareSceneMotion;
    // The encoder's quantizer range: motion allows coarser frames (4 to 56), quality keeps them
    // finer (2 to 32).
    g_object_set(peer.encoder, "min-quantizer", motion ? 4 : 2, "max-quantizer", motion ? 56 : 32, nullptr);
    std::lock_guard lock(peer.mutex);
    peer.fps = peer.maxFps = motion ? 15 : 5;
    // Zero sizes make the next SendFrame set caps again, carrying the new rate.
    peer.width = peer.height = 0;
}

void SfuMedia::PublishAudio(bool enable, const std::string& device) {
    signalling.Post([this, enable, device] {
        microphone = enable;
        // Enabling records the device given, even an empty one; disabling keeps the last.
        if (enable) microphoneDevice = device;
        UpdateSound();
    });
}

void SfuMedia::SetMicrophoneDevice(const std::string& device) {
    signalling.Post([this, device] {
        microphoneDevice = device;
        UpdateSound();
    });
}

void SfuMedia::SetLoopback(bool enable, const std::string& speaker) {
    signalling.Post([this, enable, speaker] {
        loopback = enable;
        loopbackSpeaker = speaker;
        UpdateSound();
    });
}

// Turns microphone, loopback and the chosen devices into the sound publisher's state. It sends
// while either is on; with loopback alone SentSound silences the microphone and mixes in the
// speaker. Without a connection one is started at 32 kbit/s; with one, the device follows the
// choice and the valve and the SFU's audio flag follow sending.
void SfuMedia::UpdateSound() {
    const bool sending = microphone || loopback;
    sent.SetMicrophone(microphone);
    std::shared_ptr<Peer> peer;
    {
        std::lock_guard lock(mutex);
        const auto found = publishers.find(Source::Audio);
        if (found != publishers.end()) peer = found->second;
    }
    if (!peer) {
        if (sending) StartPublisher(Source::Audio, 32, microphoneDevice);
    } else {
        // An empty choice does not move a running capture.
        if (peer->device != microphoneDevice && !microphoneDevice.empty()) {
            // The sound server moves the recording stream to the new device.
            peer->device = microphoneDevice;
            g_object_set(peer->mic, "device", microphoneDevice.c_str(), nullptr);
        }
        // Muting keeps the connection: the valve drops the sound, the SFU stops forwarding it.
        g_object_set(peer->valve, "drop", sending ? FALSE : TRUE, nullptr);
        if (janus && peer->handle) janus->Message(peer->handle, Json{{"request", "configure"}, {"audio", sending}});
    }
    // Example: loopback off gives "" and stops the capture; on with no speaker chosen records the
    // default monitor; with speaker S it records "S.monitor".
    const std::string monitor = !loopback ? "" : loopbackSpeaker.empty() ? "@DEFAULT_MONITOR@" : loopbackSpeaker + ".monitor";
    // A loopback failure is only logged; the microphone goes on without the speaker's sound.
    if (!sent.SetLoopback(monitor)) {
        ZLOG(logger, LOG_WARN, "SFU: the speaker's sound cannot be recorded from %s", monitor.c_str());
    }
}

void SfuMedia::SetNoiseSuppression(bool enable) { sent.SetNoiseSuppression(enable); }

// Records the device for every audio subscription, so connections made later open it, and moves
// sinks already playing. An empty name is recorded but moves no playing sink.
void SfuMedia::SetSpeaker(const std::string& speaker) {
    signalling.Post([this, speaker] {
        std::vector<std::shared_ptr<Peer>> playing;
        {
            std::lock_guard lock(mutex);
            for (auto& [key, device] : speakers) {
                if (key.second != Source::Audio) continue;
                device = speaker;
                const auto found = subscribers.find(key);
                if (found != subscribers.end() && found->second) playing.push_back(found->second);
            }
        }
        for (auto& peer : playing) {
            // The peer's mutex orders this with OnPadAdded, which creates the sink and reads
            // device.
            std::lock_guard lock(peer->mutex);
            peer->device = speaker;
            // The sound server moves the playing stream to the new device.
            if (!peer->closed && peer->speaker && !speaker.empty()) {
                g_object_set(peer->speaker, "device", speaker.c_str(), nullptr);
            }
        }
    });
}

// Runs in a signalling task and does nothing before Open succeeded. Builds the sending pipeline,
// keeps the elements later calls change, attaches a Janus handle and records the peer before
// webrtcbin's signals are connected; playing the pipeline then leads to negotiation, the offer and
// OnLocalOffer.
void SfuMedia::StartPublisher(Source source, int bitrateKbps, const std::string& device) {
    {
        std::lock_guard lock(mutex);
        if (!open) return;
    }
    auto peer = std::make_shared<Peer>();
    peer->owner = this;
    peer->sending = true;
    peer->source = source;
    peer->member = identity.userId;
    peer->device = device;
    std::string description;
    if (source == Source::Audio) {
        // 10 ms capture periods; Opus caps name two channels, as the SFU wants in the SDP.
        description = "pulsesrc name=mic buffer-time=40000 latency-time=10000 ! audioconvert ! audioresample ! "
                      "audio/x-raw,format=S16LE,rate=48000,channels=1 ! valve name=valve drop=false ! "
                      "opusenc name=encoder bitrate=" + std::to_string(bitrateKbps * 1000) +
                      " frame-size=10 audio-type=voice ! rtpopuspay pt=111 ! "
                      "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,"
                      "encoding-params=(string)2 ! webrtcbin name=webrtc bundle-policy=max-bundle";
    } else {
        // do-timestamp stamps each buffer SendFrame pushes as it arrives.
        description =
            "appsrc name=src is-live=true format=time do-timestamp=true ! " +
            Vp8SendElements(EncoderBitrate(source, bitrateKbps)) +
            " ! application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000 ! "
            "webrtcbin name=webrtc bundle-policy=max-bundle";
    }
    GError* error = nullptr;
    peer->pipeline = gst_parse_launch(description.c_str(), &error);
    if (!peer->pipeline) {
        Fail(516, std::string("no sending pipeline: ") + (error ? error->message : "?"));
        if (error) g_error_free(error);
        return;
    }
    gst_object_ref_sink(peer->pipeline);
    peer->webrtc = gst_bin_get_by_name(GST_BIN(peer->pipeline), "webrtc");
    if (source == Source::Audio) {
        peer->valve = gst_bin_get_by_name(GST_BIN(peer->pipeline), "valve");
        peer->mic = gst_bin_get_by_name(GST_BIN(peer->pipeline), "mic");
        // Set before the pipeline plays, so the capture opens that device directly.
        if (!device.empty()) g_object_set(peer->mic, "device", device.c_str(), nullptr);
        GstElement* encoder = gst_bin_get_by_name(GST_BIN(peer->pipeline), "encoder");
        GstPad* pad = gst_element_get_static_pad(encoder, "sink");
        // Every microphone buffer passes through the shared SentSound just before Opus encoding.
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, ShapeSent, peer.get(), nullptr);
        gst_object_unref(pad);
        gst_object_unref(encoder);
    } else {
        peer->input = gst_bin_get_by_name(GST_BIN(peer->pipeline), "src");
        peer->encoder = gst_bin_get_by_name(GST_BIN(peer->pipeline), "encoder");
        // The share gets the scene's quantizers and frame rate before its first frame.
        if (source == Source::Share) ApplyShareScene(*peer);
    }
    // Janus events of this connection: an error in the plugin data or a hangup fail it, and an
    // answer becomes the remote description on the media context. Events after the peer is closed
    // or gone are ignored.
    const uint64_t handle = janus->Attach([this, ref = PeerRef(peer)](const Json& event) {
        auto p = ref.lock();
        if (!p || p->closed) return;
        const Json data = event.contains("plugindata") ? event["plugindata"].value("data", Json::object()) : Json();
        if (data.is_object() && data.contains("error_code")) {
            OnPeerFailed(p);
            return;
        }
        if (event.value("janus", "") == "webrtcup") ZLOG(logger, LOG_INFO, "SFU: %s is up", p->Feed(p->member).c_str());
        if (event.contains("jsep") && event["jsep"].value("type", "") == "answer") {
            const std::string sdp = event["jsep"].value("sdp", "");
            Invoke(context, [p, sdp] {
                if (p->closed) return;
                if (auto* answer = Description(GST_WEBRTC_SDP_TYPE_ANSWER, sdp)) {
                    g_signal_emit_by_name(p->webrtc, "set-remote-description", answer, nullptr);
                    gst_webrtc_session_description_free(answer);
                }
            });
        }
        if (event.value("janus", "") == "hangup") OnPeerFailed(p);
    });
    // A refused attach reports 516; the unstored peer's pipeline goes with its last reference.
    if (!handle) {
        Fail(516, "the SFU refused a sending connection");
        return;
    }
    peer->handle = handle;
    {
        std::lock_guard lock(mutex);
        publishers[source] = peer;
    }
    Connect(peer->webrtc, "on-negotiation-needed", G_CALLBACK(OnNegotiationNeeded), peer);
    Connect(peer->webrtc, "on-ice-candidate", G_CALLBACK(OnIceCandidate), peer);
    Connect(peer->webrtc, "notify::ice-gathering-state", G_CALLBACK(OnGatheringState), peer);
    Connect(peer->webrtc, "notify::ice-connection-state", G_CALLBACK(OnConnectionState), peer);
    WatchBus(peer);
    // Started on the media context, unless the peer was stopped first.
    Invoke(context, [peer] {
        if (!peer->closed) gst_element_set_state(peer->pipeline, GST_STATE_PLAYING);
    });
    ZLOG(logger, LOG_INFO, "SFU: sending %s", peer->Feed(identity.userId).c_str());
}

// Drops the frame without a connection, without an appsrc, while closed or muted, and when it
// comes sooner than the pacing allows.
void SfuMedia::SendFrame(VideoKind kind, const I420Picture& picture, bool low) {
    std::shared_ptr<Peer> peer;
    {
        std::lock_guard lock(mutex);
        const auto found = publishers.find(low ? Source::CameraLow : SourceOf(kind));
        if (found == publishers.end()) return;
        peer = found->second;
    }
    if (!peer->input || peer->closed || peer->muted) return;
    {
        std::lock_guard lock(peer->mutex);
        const auto now = std::chrono::steady_clock::now();
        // A little slack, so that a source at just the allowed rate is not halved by jitter.
        if (peer->maxFps > 0 && now - peer->lastSent < std::chrono::milliseconds(900 / peer->maxFps)) return;
        peer->lastSent = now;
        if (peer->width != picture.width || peer->height != picture.height) {
            // A new size needs new caps only: VP8 carries it in the stream, nothing is renegotiated.
            peer->width = picture.width;
            peer->height = picture.height;
            GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                                                picture.width, "height", G_TYPE_INT, picture.height, "framerate",
                                                GST_TYPE_FRACTION, peer->fps, 1, nullptr);
            gst_app_src_set_caps(GST_APP_SRC(peer->input), caps);
            gst_caps_unref(caps);
        }
    }
    // A copy: the picture stays the caller's, and push_buffer takes ownership of the copy.
    GstBuffer* buffer = gst_buffer_new_memdup(picture.data.data(), picture.data.size());
    gst_app_src_push_buffer(GST_APP_SRC(peer->input), buffer);
}

// Joins the room as a publisher under the feed name and configures it in the same request,
// carrying the offer. The video flag follows muted at this moment, so a camera muted before
// negotiation starts silent. No reply or an error reply fails the connection.
void SfuMedia::OnLocalOffer(const std::shared_ptr<Peer>& peer, const std::string& sdp) {
    signalling.Post([this, peer, sdp] {
        if (peer->closed || !janus) return;
        const bool sound = peer->source == Source::Audio;
        const Json body{{"request", "joinandconfigure"}, {"ptype", "publisher"}, {"room", identity.room},
                        {"id", peer->Feed(identity.userId)}, {"display", identity.userId}, {"token", identity.token},
                        {"audio", sound}, {"video", !sound && !peer->muted}};
        const Json jsep{{"type", "offer"}, {"sdp", sdp}, {"trickle", true}};
        const Json reply = janus->Message(peer->handle, body, &jsep);
        ZLOG(logger, LOG_INFO, "SFU: offered %s: %s", peer->Feed(identity.userId).c_str(),
             reply.value("janus", "no answer").c_str());
        if (reply.is_null() || reply.value("janus", "") == "error") OnPeerFailed(peer);
    });
}

// ---- Receiving ---------------------------------------------------------------------------------

void SfuMedia::Subscribe(const std::string& userId, VideoKind kind, bool enable, bool low) {
    // The stream choice changes only when a camera is enabled; disabling keeps the member's choice
    // for next time.
    if (kind == VideoKind::Camera && enable) SetLowStream(userId, low);
    SetSubscription({userId, SourceOf(kind)}, enable, {});
}

// Records whether the member's camera is wanted at half size; an unchanged choice does nothing. A
// connected camera subscription is replaced by a connection to the other feed; a placeholder picks
// the choice up when its connection is made.
void SfuMedia::SetLowStream(const std::string& userId, bool low) {
    signalling.Post([this, userId, low] {
        const StreamKey key{userId, Source::Camera};
        std::shared_ptr<Peer> old;
        {
            std::lock_guard lock(mutex);
            if (low == (lowStreams.count(userId) > 0)) return;
            if (low) {
                lowStreams.insert(userId);
            } else {
                lowStreams.erase(userId);
            }
            // A connection waiting to be made picks the stream when it is made.
            const auto found = subscribers.find(key);
            if (found == subscribers.end() || !found->second) return;
            old = std::exchange(found->second, nullptr);
        }
        // The other stream is another publisher at the SFU: a connection of its own.
        StopPeer(old);
        StartSubscriber(key, 0);
    });
}

void SfuMedia::SubscribeAudio(const std::string& userId, bool enable, const std::string& speaker) {
    SetSubscription({userId, Source::Audio}, enable, speaker);
}

// Enabling adds a null placeholder and the speaker device, starting a connection only once the SFU
// session is open; enabling again changes nothing, not even the device. Disabling removes the
// entry, its slot and its connection.
void SfuMedia::SetSubscription(const StreamKey& key, bool enable, const std::string& device) {
    signalling.Post([this, key, enable, device] {
        std::shared_ptr<Peer> old;
        bool start = false;
        {
            std::lock_guard lock(mutex);
            auto found = subscribers.find(key);
            if (enable && found == subscribers.end()) {
                subscribers[key] = nullptr;  // wanted; the connection follows
                speakers[key] = device;
                start = open;
            } else if (!enable && found != subscribers.end()) {
                old = found->second;
                subscribers.erase(found);
                speakers.erase(key);
            }
        }
        if (!enable) {
            std::lock_guard lock(slotMutex);
            // The slot goes too, so an undelivered last frame is dropped.
            slots.erase(key);
        }
        if (old) StopPeer(old);
        if (start) StartSubscriber(key, 0);
    });
}

// Builds a pipeline holding only webrtcbin; OnPadAdded adds the decoding branches once the SFU's
// offer brings streams. Then attaches, fills the placeholder and sends the subscriber join for the
// member's feed; attempt counts retries for a feed the SFU lacks.
void SfuMedia::StartSubscriber(const StreamKey& key, int attempt) {
    {
        std::lock_guard lock(mutex);
        if (!open) return;
        const auto found = subscribers.find(key);
        if (found == subscribers.end() || found->second) return;  // no longer wanted, or connected
    }
    auto peer = std::make_shared<Peer>();
    peer->owner = this;
    peer->source = key.second;
    peer->member = key.first;
    {
        std::lock_guard lock(mutex);
        peer->device = speakers[key];
        // The half-size choice is read when the connection is made: the peer asks for the "/low"
        // feed while its key stays the camera's.
        if (key.second == Source::Camera && lowStreams.count(key.first)) peer->source = Source::CameraLow;
    }
    peer->pipeline = gst_pipeline_new(nullptr);
    gst_object_ref_sink(peer->pipeline);
    peer->webrtc = gst_element_factory_make("webrtcbin", "webrtc");
    gst_object_ref(peer->webrtc);
    g_object_set(peer->webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", kReceiveLatencyMs,
                 nullptr);
    gst_bin_add(GST_BIN(peer->pipeline), peer->webrtc);
    Connect(peer->webrtc, "pad-added", G_CALLBACK(OnPadAdded), peer);
    WatchBus(peer);
    Connect(peer->webrtc, "on-ice-candidate", G_CALLBACK(OnIceCandidate), peer);
    Connect(peer->webrtc, "notify::ice-gathering-state", G_CALLBACK(OnGatheringState), peer);
    Connect(peer->webrtc, "notify::ice-connection-state", G_CALLBACK(OnConnectionState), peer);

    const uint64_t handle = janus->Attach([this, ref = PeerRef(peer), key, attempt](const Json& event) {
        auto p = ref.lock();
        if (!p || p->closed) return;
        const Json data = event.contains("plugindata") ? event["plugindata"].value("data", Json::object()) : Json();
        if (data.is_object() && data.value("error_code", 0) == kNoSuchFeed && attempt + 1 < kSubscribeAttempts) {
            // Not published yet (presence can come before the SFU has the stream): try again shortly.
            signalling.Post([this, p, key, attempt] {
                {
                    std::lock_guard lock(mutex);
                    auto found = subscribers.find(key);
                    if (found == subscribers.end() || found->second != p) return;
                    found->second = nullptr;
                }
                StopPeer(p);
                After(context, 500, [this, key, attempt] {
                    signalling.Post([this, key, attempt] { StartSubscriber(key, attempt + 1); });
                });
            });
            return;
        }
        if (data.is_object() && data.contains("error_code")) {
            OnPeerFailed(p);
            return;
        }
        if (event.contains("jsep") && event["jsep"].value("type", "") == "offer") {
            const std::string sdp = event["jsep"].value("sdp", "");
            Invoke(context, [p, sdp] {
                if (p->closed) return;
                // The pipeline plays first, then the offer is set; OnRemoteOfferSet continues with
                // the answer.
                gst_element_set_state(p->pipeline, GST_STATE_PLAYING);
                GstWebRTCSessionDescription* offer = Description(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
                if (!offer) return;
                GstPromise* promise = gst_promise_new_with_change_func(OnRemoteOfferSet, new PeerRef(p), FreeRefPlain);
                g_signal_emit_by_name(p->webrtc, "set-remote-description", offer, promise);
                gst_webrtc_session_description_free(offer);
            });
        }
        if (event.value("janus", "") == "trickle" && event.contains("candidate")) {
            const Json& c = event["candidate"];
            if (c.contains("candidate")) {
                const int mline = c.value("sdpMLineIndex", 0);
                const std::string text = c.value("candidate", "");
                // The SFU's candidates are added on the media context.
                Invoke(context, [p, mline, text] {
                    if (!p->closed) g_signal_emit_by_name(p->webrtc, "add-ice-candidate", mline, text.c_str());
                });
            }
        }
    });
    if (!handle) {
        Fail(517, "the SFU refused a receiving connection");
        return;
    }
    peer->handle = handle;
    {
        std::lock_guard lock(mutex);
        auto found = subscribers.find(key);
        // Unsubscribed while attaching: the new handle is detached.
        if (found == subscribers.end()) {
            janus->Detach(handle);
            return;
        }
        found->second = peer;
    }
    ZLOG(logger, LOG_INFO, "SFU: receiving %s", peer->Feed(key.first).c_str());
    const Json body{{"request", "join"},
                    {"ptype", "subscriber"},
                    {"room", identity.room},
                    {"token", identity.token},
                    {"streams", Json::array({Json{{"feed", peer->Feed(key.first)}}})}};
    // The SFU's offer comes back through the event callback above.
    const Json reply = janus->Message(handle, body);
    if (reply.is_null() || reply.value("janus", "") == "error") OnPeerFailed(peer);
}

void SfuMedia::OnLocalAnswer(const std::shared_ptr<Peer>& peer, const std::string& sdp) {
    signalling.Post([this, peer, sdp] {
        if (peer->closed || !janus) return;
        const Json jsep{{"type", "answer"}, {"sdp", sdp}, {"trickle", true}};
        // start completes the subscription with the local answer.
        const Json reply = janus->Message(peer->handle, Json{{"request", "start"}}, &jsep);
        if (reply.is_null() || reply.value("janus", "") == "error") OnPeerFailed(peer);
    });
}

void SfuMedia::OnCandidate(const std::shared_ptr<Peer>& peer, int mline, const std::string& candidate) {
    signalling.Post([this, peer, mline, candidate] {
        if (peer->closed || !janus || !peer->handle) return;
        janus->Trickle(peer->handle,
                       mline < 0 ? Json() : Json{{"sdpMLineIndex", mline}, {"candidate", candidate}});
    });
}

void SfuMedia::WatchBus(const std::shared_ptr<Peer>& peer) {
    GstBus* bus = gst_element_get_bus(peer->pipeline);
    GSource* watch = gst_bus_create_watch(bus);
    // Attached to the media context, so OnBusMessage runs on glibThread.
    g_source_set_callback(watch, G_SOURCE_FUNC(OnBusMessage), new PeerRef(peer), FreeRefPlain);
    g_source_attach(watch, context);
    g_source_unref(watch);
    gst_object_unref(bus);
}

// Any pipeline error fails the connection. For the microphone's sending connection the peer is
// also removed, so the next PublishAudio, device choice or loopback change starts a new one.
void SfuMedia::OnPipelineError(const std::shared_ptr<Peer>& peer, const std::string& why) {
    ZLOG(logger, LOG_WARN, "SFU: pipeline of %s: %s", peer->Feed(peer->member).c_str(), why.c_str());
    OnPeerFailed(peer);
    if (!peer->sending || peer->source != Source::Audio) return;
    // The microphone cannot be recorded (gone, or the sound server with it): the connection goes,
    // and the next publish or choice of a device starts the sound anew.
    signalling.Post([this, peer] {
        {
            std::lock_guard lock(mutex);
            const auto found = publishers.find(Source::Audio);
            if (found == publishers.end() || found->second != peer) return;
            publishers.erase(found);
        }
        StopPeer(peer);
    });
}

void SfuMedia::OnPeerFailed(const std::shared_ptr<Peer>& peer) {
    // closed silences a stopped peer; failed reports each connection once.
    if (peer->closed || peer->failed.exchange(true)) return;
    ZLOG(logger, LOG_WARN, "SFU: %s connection for %s failed", peer->sending ? "sending" : "receiving",
         peer->member.c_str());
    // Not latched like 501, so each failing connection reports its code.
    Fail(peer->sending ? 516 : 517,
         std::string(peer->sending ? "sending" : "receiving") + " connection failed (" + peer->member + ")");
}

void SfuMedia::StopPeer(std::shared_ptr<Peer> peer) {
    // closed.exchange makes the stop happen once; setting NULL joins its streaming threads before
    // the Janus handle is detached.
    if (!peer || peer->closed.exchange(true)) return;
    gst_element_set_state(peer->pipeline, GST_STATE_NULL);
    if (janus && peer->handle) janus->Detach(peer->handle);
}

// ---- Delivery ----------------------------------------------------------------------------------

void SfuMedia::OnDecoded(const StreamKey& key, int width, int height, std::vector<uint8_t>&& i420) {
    {
        // One slot per stream keeps only the latest frame: an undelivered one is replaced, so a
        // slow onFrame drops frames instead of queueing them.
        std::lock_guard lock(slotMutex);
        Slot& slot = slots[key];
        slot.width = width;
        slot.height = height;
        // The slot's previous buffer moves into i420 and is freed with it.
        slot.data.swap(i420);
        slot.fresh = true;
    }
    slotWake.notify_one();
}

// Sleeps until a slot is fresh or stopping is set, then delivers one frame at a time with the lock
// released.
void SfuMedia::RunDelivery() {
    std::vector<uint8_t> frame;
    std::unique_lock lock(slotMutex);
    while (true) {
        slotWake.wait(lock, [&] {
            if (stopping) return true;
            for (const auto& [key, slot] : slots) {
                if (slot.fresh) return true;
            }
            return false;
        });
        if (stopping) return;
        for (auto& [key, slot] : slots) {
            if (!slot.fresh) continue;
            slot.fresh = false;
            // The slot takes back the previously delivered buffer, and onFrame reads the thread's
            // own vector, so OnDecoded can refill the slot meanwhile.
            frame.swap(slot.data);
            const StreamKey which = key;
            const int width = slot.width, height = slot.height;
            lock.unlock();
            onFrame(which.first, which.second == Source::Share ? VideoKind::Share : VideoKind::Camera, width, height,
                    frame.data());
            lock.lock();
            break;  // the map may have changed; look again
        }
    }
}

// ---- Statistics --------------------------------------------------------------------------------

SfuMedia::Counters SfuMedia::TakeCounters() {
    // Asks every live connection for statistics on the media context and returns what replies
    // added since the last call; the replies to this call's requests count toward the next call.
    std::vector<std::shared_ptr<Peer>> peers;
    {
        std::lock_guard lock(mutex);
        for (const auto& [source, peer] : publishers) peers.push_back(peer);
        for (const auto& [key, peer] : subscribers) {
            if (peer) peers.push_back(peer);
        }
    }
    for (const auto& peer : peers) {
        Invoke(context, [peer] {
            if (peer->closed) return;
            GstPromise* promise = gst_promise_new_with_change_func(OnStatsReply, new PeerRef(peer), FreeRefPlain);
            g_signal_emit_by_name(peer->webrtc, "get-stats", nullptr, promise);
        });
    }
    std::lock_guard lock(statsMutex);
    // Resets taken, so each reply is counted once.
    return std::exchange(taken, Counters{});
}

void SfuMedia::OnStats(const std::shared_ptr<Peer>& peer, const Counters& totals) {
    // Totals only grow while a connection lives; a new connection starts from zero.
    const auto grown = [](uint64_t now, uint64_t& before) {
        // Example: bytes sent seen 1000, now 1500: 500 are added and 1500 remembered; a smaller
        // total adds nothing and keeps 1000.
        const uint64_t delta = now > before ? now - before : 0;
        before = std::max(before, now);
        return delta;
    };
    std::lock_guard lock(statsMutex);
    Counters& seen = peer->seen;
    taken.bytesSent += grown(totals.bytesSent, seen.bytesSent);
    taken.packetsSent += grown(totals.packetsSent, seen.packetsSent);
    taken.packetsLostSending += grown(totals.packetsLostSending, seen.packetsLostSending);
    taken.bytesReceived += grown(totals.bytesReceived, seen.bytesReceived);
    taken.packetsReceived += grown(totals.packetsReceived, seen.packetsReceived);
    taken.packetsLost += grown(totals.packetsLost, seen.packetsLost);
    // The round trip is the worst reported since the last TakeCounters.
    taken.roundTripMs = std::max(taken.roundTripMs, totals.roundTripMs);
}

void SfuMedia::OnHeard(const std::string& userId, int level) {
    std::lock_guard lock(heardMutex);
    int& highest = heard[userId];
    // Keeps the member's highest level since the last TakeLevels.
    highest = std::max(highest, level);
}

SfuMedia::Levels SfuMedia::TakeLevels() {
    Levels levels;
    levels.sent = sent.TakeLevel();
    std::lock_guard lock(heardMutex);
    // Swapping empties the table, so members silent since the last call are missing from the next
    // result.
    levels.heard.swap(heard);
    return levels;
}

}  // namespace Zento::RTCStandIn
