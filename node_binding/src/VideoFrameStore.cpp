#include "node_binding/src/VideoFrameStore.h"

#include <cstring>

std::string VideoFrameStore::Key(const std::string& userId, int sourceType) {
    return userId + "_" + std::to_string(SourceNumber(sourceType));
}

void VideoFrameStore::Store(const std::string& userId, int sourceType, int width, int height, const uint8_t* data) {
    auto frame = std::make_shared<StoredVideoFrame>();
    frame->width = width;
    frame->height = height;
    const size_t length = data ? FrameLength(width, height) : 0;
    frame->pixels = std::make_shared<std::vector<uint8_t>>(data, data + length);
    const std::string key = Key(userId, sourceType);
    std::shared_ptr<StoredVideoFrame> replaced;  // freed after the lock is released
    std::lock_guard guard(lock);
    auto& slot = frames[key];
    replaced.swap(slot);
    slot = std::move(frame);
}

void VideoFrameStore::RemoveUser(const std::string& userId) {
    std::lock_guard guard(lock);
    frames.erase(userId + "_0");
    frames.erase(userId + "_2");
}

void VideoFrameStore::Clear() {
    std::map<std::string, std::shared_ptr<StoredVideoFrame>> dropped;
    std::lock_guard guard(lock);
    dropped.swap(frames);
}

void VideoFrameStore::CopyOut(const std::string& userId, VideoFrameData& request, uint8_t* destination,
                              size_t destinationLength) {
    std::lock_guard guard(lock);
    const auto found = frames.find(Key(userId, request.sourceType));
    if (found == frames.end()) {
        request.ret = 2;
        return;
    }
    StoredVideoFrame& frame = *found->second;
    if (!frame.isNew) {
        request.ret = 3;
        return;
    }
    if (frame.width != request.width || frame.height != request.height) {
        request.ret = 1;
        request.width = frame.width;
        request.height = frame.height;
        return;
    }
    const size_t length = FrameLength(frame.width, frame.height);
    if (destinationLength < length || frame.pixels->size() < length) {
        request.ret = 7;
        return;
    }
    if (length) {
        std::memcpy(destination, frame.pixels->data(), length);
    }
    frame.isNew = false;
}
