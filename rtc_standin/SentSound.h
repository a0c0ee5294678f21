// The microphone's sound on its way to the encoder, 48 kHz mono: noise suppression of the microphone
// while it is on, silence in its place while it is muted, the speaker's sound mixed in while loopback
// recording runs, and the level of what leaves.
//
// Threads: Process runs on the sending pipeline's streaming thread, the loopback capture's own
// streaming thread fills its backlog; the setters and TakeLevel may be called from any thread.
// SetLoopback starts and stops the capture pipeline, so calls to it come from one thread at a time;
// the destructor stops the capture and joins its thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _GstElement GstElement;

namespace DOROZ {
class NoiseSuppressor;
}

namespace Zento::RTCStandIn {

class SentSound {
public:
    SentSound();
    ~SentSound();
    SentSound(const SentSound&) = delete;
    SentSound& operator=(const SentSound&) = delete;

    void SetMicrophone(bool on);
    void SetNoiseSuppression(bool on);
    // Records a sound-server source (a speaker's monitor) and mixes it into the sent sound; empty
    // stops it. False when the source cannot be opened (nothing is mixed in then).
    bool SetLoopback(const std::string& monitor);
    // One buffer of the microphone, changed in place into what is sent.
    void Process(int16_t* samples, size_t count);
    // The highest level (0 … 255) of the sound sent since the last call.
    int TakeLevel();

    // The loopback capture's samples (its streaming thread).
    void AddLoopback(const int16_t* samples, size_t count);

private:
    void StopLoopback();

    std::atomic<bool> microphone{true};
    std::atomic<bool> suppress{false};
    std::unique_ptr<DOROZ::NoiseSuppressor> suppressor;  // the streaming thread's, made on first use
    std::vector<float> scratch;
    std::atomic<int> level{0};

    GstElement* capture = nullptr;  // the loopback capture pipeline; the setter's thread only
    std::string monitor;
    std::mutex mutex;  // the backlog
    std::deque<int16_t> backlog;
};

}  // namespace Zento::RTCStandIn
