// The meeting's media through its SFU (a Janus VideoRoom room): the local camera and share encoded
// to VP8 and the microphone to Opus (through the noise suppressor when asked), each published on a
// connection of its own, and one receiving connection per remote member and source: decoded frames
// reach the host through a latest-frame slot, sound plays on the selected speaker. The levels of the
// sound sent and of each member's sound received are measured on their way.
//
// Threads, all owned and joined by the destructor: the GLib thread (its own main context; every
// webrtcbin reply is handled there), the signalling queue (HTTP requests to Janus, one at a time and
// in order), the Janus client's poll thread, and the delivery thread that hands the newest frame of
// each stream to the frame callback. GStreamer's streaming threads only fill the slots: a slow host
// drops frames and never stalls a network thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/util/SerialTaskQueue.h"
#include "rtc_standin/RoomProtocol.h"
#include "rtc_standin/SentSound.h"
#include "rtc_standin/VideoFrames.h"

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace Zento {
class Logger;
}

namespace Zento::RTCStandIn {

class JanusClient;

class SfuMedia {
public:
    struct Identity {
        std::string url;     // the SFU's API, http://host:port/janus
        std::string room;    // the meeting's VideoRoom room
        std::string userId;
        std::string token;   // the signed-in session
    };
    using FrameCallback = std::function<void(const std::string& userId, VideoKind kind, int width, int height,
                                             const uint8_t* i420)>;
    // 501 the SFU was lost, 516 a sending connection failed, 517 a receiving one.
    using ErrorCallback = std::function<void(uint32_t code, const std::string& why)>;

    // What the connections carried: sums over every connection, or amounts since the previous take.
    struct Counters {
        uint64_t bytesSent = 0;
        uint64_t packetsSent = 0;
        uint64_t packetsLostSending = 0;  // as the SFU's receiver reports tell
        uint64_t bytesReceived = 0;
        uint64_t packetsReceived = 0;
        uint64_t packetsLost = 0;  // of what was sent to us
        int roundTripMs = -1;      // the longest a sending connection measured; -1 none
    };

    SfuMedia(Identity identity, FrameCallback onFrame, ErrorCallback onError, std::shared_ptr<Logger> logger);
    ~SfuMedia();
    SfuMedia(const SfuMedia&) = delete;
    SfuMedia& operator=(const SfuMedia&) = delete;

    // Opens the session with the SFU in the background; failures arrive as 501.
    void Start();
    // No frame or error is reported after this returns (except by a callback already running);
    // for an owner that cannot destroy this object on the calling thread.
    void Halt();
    // Starts or stops sending a source (low: the camera's half-size second stream); frames are
    // pushed with SendFrame. Once made, a source's connection stays: stopping mutes it (frames are
    // dropped, the SFU is told) and starting again resumes it without a new offer.
    void Publish(VideoKind kind, bool enable, int bitrateKbps, bool low = false);
    // A frame of a published source (any thread); dropped while the source is not published.
    void SendFrame(VideoKind kind, const I420Picture& picture, bool low = false);
    // The video encoders' rate in kbit/s (0: ours), applied to the running encoders.
    void SetBitrate(int bitrateKbps);
    // The share's scene: kShareSceneMotion (more frames, coarser) or kShareSceneQuality (fewer, sharp).
    void SetShareScene(int mode);
    static constexpr int kShareSceneMotion = 1;
    static constexpr int kShareSceneQuality = 2;
    // Sends the microphone (a sound-server source name; empty: the default) in 10 ms frames, or
    // mutes it: the connection stays, a valve drops the sound and the SFU is told.
    void PublishAudio(bool enable, const std::string& device);
    // Records the microphone from device (a sound-server source name) from now on.
    void SetMicrophoneDevice(const std::string& device);
    // Noise suppression of the sent microphone, on or off at any time.
    void SetNoiseSuppression(bool enable);
    // Mixes what the speaker (a sink name; empty: the default) plays into the sent sound, or stops;
    // the sound is sent while the microphone or this is on. A new speaker moves the recording to it.
    void SetLoopback(bool enable, const std::string& speaker);
    // Plays every member's sound on speaker from now on.
    void SetSpeaker(const std::string& speaker);
    // Starts or stops receiving a member's source; low: the camera's half-size stream.
    void Subscribe(const std::string& userId, VideoKind kind, bool enable, bool low = false);
    // Which of a member's camera streams is received, now and from then on.
    void SetLowStream(const std::string& userId, bool low);
    // Starts or stops receiving a member's sound, played on speaker (a sink name; empty: the default).
    void SubscribeAudio(const std::string& userId, bool enable, const std::string& speaker);
    // What the connections carried since the previous take, from their own statistics. Each take
    // also asks the connections for fresh figures, which the next take returns.
    Counters TakeCounters();
    // The highest levels (0 … 255) since the last call: of the sound sent (0 while nothing is sent)
    // and of each member whose sound arrived meanwhile.
    struct Levels {
        int sent = 0;
        std::map<std::string, int> heard;
    };
    Levels TakeLevels();

    // One connection with the SFU, and what its GStreamer callbacks report (on GStreamer's threads).
    struct Peer;
    enum class Source { Camera, Share, Audio, CameraLow };
    using StreamKey = std::pair<std::string, Source>;
    void OnLocalOffer(const std::shared_ptr<Peer>& peer, const std::string& sdp);
    void OnLocalAnswer(const std::shared_ptr<Peer>& peer, const std::string& sdp);
    void OnCandidate(const std::shared_ptr<Peer>& peer, int mline, const std::string& candidate);
    void OnDecoded(const StreamKey& key, int width, int height, std::vector<uint8_t>&& i420);
    void OnPeerFailed(const std::shared_ptr<Peer>& peer);
    void OnPipelineError(const std::shared_ptr<Peer>& peer, const std::string& why);
    void OnStats(const std::shared_ptr<Peer>& peer, const Counters& totals);
    void OnHeard(const std::string& userId, int level);
    SentSound& Sent() { return sent; }

private:
    struct Slot {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> data;
        bool fresh = false;
    };

    void Open();
    void StartPublisher(Source source, int bitrateKbps, const std::string& device);
    // Starts, opens or closes the sound sent as the microphone and loopback recording want it.
    void UpdateSound();
    void ApplyShareScene(Peer& peer);
    void SetSubscription(const StreamKey& key, bool enable, const std::string& device);
    void StartSubscriber(const StreamKey& key, int attempt);
    void StopPeer(std::shared_ptr<Peer> peer);
    void WatchBus(const std::shared_ptr<Peer>& peer);
    void RunDelivery();
    void Fail(uint32_t code, const std::string& why);


    const Identity identity;
    const FrameCallback onFrame;
    const ErrorCallback onError;
    const std::shared_ptr<Logger> logger;
    std::unique_ptr<JanusClient> janus;

    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread glibThread;
    SerialTaskQueue signalling{"sfu-signalling"};

    std::atomic<bool> closing{false};
    std::mutex mutex;  // the maps and flags below
    bool open = false;
    bool failed = false;
    std::map<Source, std::shared_ptr<Peer>> publishers;
    std::map<StreamKey, std::shared_ptr<Peer>> subscribers;
    std::map<StreamKey, std::string> speakers;  // the playback device of each wanted sound
    std::set<std::string> lowStreams;           // members whose half-size camera is wanted
    std::atomic<int> shareScene{kShareSceneQuality};

    std::mutex statsMutex;
    Counters taken;  // since the previous take

    SentSound sent;
    // The sound sent, on the signalling queue only.
    bool microphone = false;
    std::string microphoneDevice;
    bool loopback = false;
    std::string loopbackSpeaker;

    std::mutex heardMutex;
    std::map<std::string, int> heard;

    std::mutex slotMutex;
    std::condition_variable slotWake;
    std::map<StreamKey, Slot> slots;
    bool stopping = false;
    std::thread delivery;
};

}  // namespace Zento::RTCStandIn
