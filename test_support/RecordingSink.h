// A host event sink for engine tests: every event becomes one line of text ("RoomState 3",
// "Member u2 4", "Error 9 22", …) in arrival order, with the thread it arrived on, and tests wait
// for lines with a timeout.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/ZentoConferenceEngineEvent.h"

namespace Zento::Testing {

// Turns each engine callback into one text line under the mutex. Waiters sleep on the condition
// variable until Add notifies them.
class RecordingSink : public ZentoConferenceEngineEvent {
public:
    RecordingSink() = default;
    ~RecordingSink() = default;

    // A copy, so callers can read it while events keep arriving.
    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex);
        return lines;
    }
    void Clear() {
        std::lock_guard lock(mutex);
        lines.clear();
    }
    size_t Count(const std::string& line) const {
        std::lock_guard lock(mutex);
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }
    // Waits until line has arrived (at least count times); false after the timeout.
    bool WaitFor(const std::string& line, size_t count = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex);
        // The predicate is checked again on every wake, so spurious wakeups are ignored and the
        // result is whether it holds at the end. WaitFor("Member u2 4", 2) returns true once two
        // equal lines are stored.
        return changed.wait_for(lock, timeout, [&] {
            return static_cast<size_t>(std::count(lines.begin(), lines.end(), line)) >= count;
        });
    }
    // Lines starting with prefix, in order.
    std::vector<std::string> Starting(const std::string& prefix) const {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& line : lines) {
            // rfind from position 0 can match only at the start, so this is a starts-with test.
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        }
        return out;
    }
    // Called inside each event after it is recorded (on the event's thread).
    std::function<void(const std::string&)> onEvent;

    void OnRtcStats(const ConfRoom&, ZentoConferenceEngineRTCStats* stats) override {
        // A null stats pointer is recorded as "Stats -1" instead of being dereferenced.
        Add("Stats " + std::to_string(stats ? stats->m_nTxBitrate : -1));
    }
    void OnAudioStateChanged(const ConfRoom&, const char* userId, int state) override {
        Add("Audio " + std::string(userId) + " " + std::to_string(state));
    }
    void OnVideoStateChanged(const ConfRoom&, const char* userId, int kind, int state, int error) override {
        Add("Video " + std::string(userId) + " " + std::to_string(kind) + " " + std::to_string(state) + " " +
            std::to_string(error));
    }
    void OnActiveSpeaker(const ConfRoom&, const char* userId, int volume) override {
        Add("Speaker " + std::string(userId) + " " + std::to_string(volume));
    }
    void OnRoomMemberStateChange(const ConfRoom&, const char* userId, int event) override {
        Add("Member " + std::string(userId) + " " + std::to_string(event));
    }
    void OnRoomStateChange(const ConfRoom&, int state) override {
        Add("RoomState " + std::to_string(state));
    }
    // Frames make no line: they are only counted in frames and passed to onFrame, so video traffic
    // does not flood the lines.
    void OnRoomMemberVideoFrame(const ConfRoom&, const char* userId, Frame* frame) override {
        frames.fetch_add(1);
        if (onFrame) onFrame(userId, frame);
    }
    void OnRoomError(const ConfRoom&, int code, const char* reason) override {
        Add("Error " + std::to_string(code) + " " + reason);
    }
    void OnCustomMessage(const ConfRoom&, const char* message, const char* sender, const char* target) override {
        Add("Custom " + std::string(message) + " from " + sender + " to " + target);
    }
    void OnAudioDeviceStateChange(int type, int state) override {
        Add("AudioDevice " + std::to_string(type) + " " + std::to_string(state));
    }
    void OnAudioDefaultDeviceChanged(int type) override { Add("AudioDefault " + std::to_string(type)); }
    void OnVideoDeviceStateChange(int state) override { Add("VideoDevice " + std::to_string(state)); }
    void OnNetworkQuality(const ConfRoom&, const char* userId, int tx, int rx) override {
        Add("Quality " + std::string(userId) + " " + std::to_string(tx) + " " + std::to_string(rx));
    }
    void OnSnapshotTaken(const ConfRoom&, const char* userId, int type, const char* path, int width, int height,
                         int error) override {
        Add("Snapshot " + std::string(userId) + " " + std::to_string(type) + " " + path + " " + std::to_string(width) +
            "x" + std::to_string(height) + " " + std::to_string(error));
    }
    void OnAudioVolumeIndication(const ConfRoom&, std::vector<AudioVolumeInfo>* volumes) override {
        std::string line = "Volumes";
        for (const auto& entry : *volumes) line += " " + entry.userId + "=" + std::to_string(entry.volume);
        Add(line);
    }
    void OnDataMessageReceived(const ConfRoom& room, const char* message) override {
        // The line names the room's local user, so tests with several rooms can tell which one got
        // the data.
        Add("Data " + room.m_localUid + " " + message);
    }

    std::atomic<int> frames{0};
    std::function<void(const char*, Frame*)> onFrame;

private:
    // The lock is released before notify and before onEvent runs. A callback can therefore call
    // Lines, Count or WaitFor without deadlocking on the non-recursive mutex.
    void Add(const std::string& line) {
        {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        }
        changed.notify_all();
        if (onEvent) onEvent(line);
    }

    // Mutable so that the const readers and WaitFor can lock it.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::string> lines;
};

}  // namespace Zento::Testing
