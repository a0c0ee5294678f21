/*
 * Shapes the microphone's 48 kHz mono buffers in place before encoding: Process silences them or
 * runs them through the noise suppressor, mixes in what the loopback capture has queued, and keeps
 * the highest level for TakeLevel. The loopback capture is a separate GStreamer pipeline recording
 * a sound-server source; its appsink callback hands each buffer to AddLoopback, which appends to
 * the mutex-guarded backlog. SetLoopback starts or swaps that pipeline, and StopLoopback tears it
 * down and empties the backlog.
 */
#include "rtc_standin/SentSound.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <cstring>

#include "NoiseSuppressor.h"
#include "rtc_standin/AudioSide.h"

namespace Zento::RTCStandIn {
namespace {

constexpr size_t kSuppressorFrame = 480;  // 10 ms at 48 kHz
// The speaker's sound waits at most this long for the microphone; older samples are dropped, so
// drift between the two streams never builds up a delay.
constexpr size_t kMaxBacklog = 4800;

// Keeps a sum inside 16 bits: 30000 + 10000 gives 32767.
int16_t Clamp(int value) { return int16_t(std::clamp(value, -32768, 32767)); }

GstFlowReturn OnLoopbackSample(GstAppSink* sink, gpointer data) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_EOS;
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        static_cast<SentSound*>(data)->AddLoopback(reinterpret_cast<const int16_t*>(map.data),
                                                   map.size / sizeof(int16_t));
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

}  // namespace

SentSound::SentSound() = default;

SentSound::~SentSound() { StopLoopback(); }

void SentSound::SetMicrophone(bool on) { microphone = on; }

void SentSound::SetNoiseSuppression(bool on) { suppress = on; }

bool SentSound::SetLoopback(const std::string& source) {
    // The same source while its capture runs is kept; an empty one with nothing running is already
    // the wanted state.
    if (source == monitor && (capture || source.empty())) return true;
    StopLoopback();
    if (source.empty()) return true;
    GError* error = nullptr;
    // Converted to the microphone's own format, so samples add one to one.
    GstElement* pipeline = gst_parse_launch(
        "pulsesrc name=monitor buffer-time=40000 latency-time=10000 ! audioconvert ! audioresample ! "
        "audio/x-raw,format=S16LE,rate=48000,channels=1 ! appsink name=out sync=false max-buffers=20 drop=true",
        &error);
    if (!pipeline) {
        if (error) g_error_free(error);
        return false;
    }
    gst_object_ref_sink(pipeline);
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "monitor");
    g_object_set(src, "device", source.c_str(), nullptr);
    gst_object_unref(src);
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = OnLoopbackSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(out), &callbacks, this, nullptr);
    gst_object_unref(out);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        return false;
    }
    capture = pipeline;
    monitor = source;
    return true;
}

void SentSound::StopLoopback() {
    if (capture) {
        gst_element_set_state(capture, GST_STATE_NULL);  // joins its streaming thread
        gst_object_unref(capture);
        capture = nullptr;
    }
    monitor.clear();
    // Sound of the old source must not be mixed in after a change.
    std::lock_guard lock(mutex);
    backlog.clear();
}

void SentSound::AddLoopback(const int16_t* samples, size_t count) {
    std::lock_guard lock(mutex);
    backlog.insert(backlog.end(), samples, samples + count);
    // Example: 4500 queued plus 960 arriving is 5460; the oldest 660 go, leaving 4800.
    if (backlog.size() > kMaxBacklog) backlog.erase(backlog.begin(), backlog.end() - kMaxBacklog);
}

void SentSound::Process(int16_t* samples, size_t count) {
    if (!microphone) {
        std::memset(samples, 0, count * sizeof(int16_t));
    } else if (suppress) {
        // Made lazily on the streaming thread; if creation yields null the loop does not run and
        // the sound passes unsuppressed.
        if (!suppressor) suppressor.reset(DOROZ::NoiseSuppressor::CreateNoiseSuppressor());
        scratch.resize(kSuppressorFrame);
        // Whole 480-sample frames only: a 1000-sample buffer has two frames suppressed and its
        // last 40 samples passed as they were.
        for (size_t start = 0; suppressor && start + kSuppressorFrame <= count; start += kSuppressorFrame) {
            std::copy(samples + start, samples + start + kSuppressorFrame, scratch.begin());
            // A frame the suppressor rejects keeps its original samples.
            if (suppressor->Process(scratch.data(), int(kSuppressorFrame)) != 0) continue;
            for (size_t i = 0; i < kSuppressorFrame; ++i) samples[start + i] = Clamp(int(scratch[i]));
        }
    }
    {
        std::lock_guard lock(mutex);
        // Mixed in even while the microphone is muted. Example: 480 samples with 300 queued: the
        // first 300 get the speaker's sound.
        const size_t mixed = std::min(count, backlog.size());
        for (size_t i = 0; i < mixed; ++i) samples[i] = Clamp(int(samples[i]) + backlog[i]);
        backlog.erase(backlog.begin(), backlog.begin() + std::ptrdiff_t(mixed));
    }
    const int now = LevelOf(samples, count);
    int before = level.load();
    // Raises level to now unless another thread raised it higher; TakeLevel resets it to 0.
    while (now > before && !level.compare_exchange_weak(before, now)) {
    }
}

int SentSound::TakeLevel() { return level.exchange(0); }

}  // namespace Zento::RTCStandIn
