// VideoFrameStore: the latest remote video frame per user and source, so a slow poller never
// piles frames up. The media engine's thread stores (one copy in); the JavaScript thread copies a
// frame out into its own buffer (one copy out) and removes a member's frames when it leaves.
// One lock guards the map and is held during both copies.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "node_binding/src/RecordConvert.h"

struct StoredVideoFrame {
    bool isNew = true;
    bool announced = false;  // reported by TakeNotices since it was stored
    int32_t width = 0;
    int32_t height = 0;
    std::shared_ptr<std::vector<uint8_t>> pixels;  // planar I420, width * height * 3 / 2 bytes
    std::string userId;
    int sourceNumber = 0;
    double timestamp = 0;  // arrival, milliseconds since the epoch
};

// What JavaScript is told about a frame that arrived: whose, which source, its size and when.
struct FrameNotice {
    std::string userId;
    int sourceType = 0;
    int width = 0;
    int height = 0;
    double timestamp = 0;
};

class VideoFrameStore {
public:
    // The store keeps a preview frame (1) under the camera's number (0).
    static int SourceNumber(int sourceType) { return sourceType == 1 ? 0 : sourceType; }
    static std::string Key(const std::string& userId, int sourceType);
    static size_t FrameLength(int width, int height) {
        return static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2;
    }

    // True when this is the first frame since the last TakeNotices (whoever reads them may sleep).
    bool Store(const std::string& userId, int sourceType, int width, int height, const uint8_t* data);
    // The frames stored since the last call, latest per user and source.
    std::vector<FrameNotice> TakeNotices();
    // Drops the user's camera and screen-share frames.
    void RemoveUser(const std::string& userId);
    void Clear();

    // Fills request.ret (0 copied, 1 other size (width and height set to it), 2 none, 3 not new,
    // 7 destination shorter than the frame) and copies into destination on 0.
    void CopyOut(const std::string& userId, VideoFrameData& request, uint8_t* destination, size_t destinationLength);

private:
    std::mutex lock;
    std::map<std::string, std::shared_ptr<StoredVideoFrame>> frames;
    bool noticesPending = false;
};
