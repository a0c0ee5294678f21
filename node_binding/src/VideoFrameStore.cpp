/*
 * Keeps one latest frame per key, built from the user id and the source number. For example, user
 * "u7" with source 1 gets key "u7_0". Store replaces the frame under that key and marks notices
 * pending. TakeNotices reports each stored frame once. CopyOut hands a frame's pixels out only
 * while it is new and the requested size matches. RemoveUser and Clear drop frames.
 */
#include "node_binding/src/VideoFrameStore.h"

#include <chrono>
#include <cstring>

std::string VideoFrameStore::Key(const std::string& userId, int sourceType) {
    return userId + "_" + std::to_string(SourceNumber(sourceType));
}

bool VideoFrameStore::Store(const std::string& userId, int sourceType, int width, int height, const uint8_t* data) {
    auto frame = std::make_shared<StoredVideoFrame>();
    frame->width = width;
    frame->height = height;
    frame->userId = userId;
    frame->sourceNumber = SourceNumber(sourceType);
    frame->timestamp =
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A null data pointer stores an empty pixel vector. CopyOut then answers 7 for any nonzero
    // size.
    const size_t length = data ? FrameLength(width, height) : 0;
    frame->pixels = std::make_shared<std::vector<uint8_t>>(data, data + length);
    const std::string key = Key(userId, sourceType);
    std::shared_ptr<StoredVideoFrame> replaced;  // freed after the lock is released
    std::lock_guard guard(lock);
    auto& slot = frames[key];
    replaced.swap(slot);
    slot = std::move(frame);
    // Only the transition from no pending notices to pending returns true. For example, three
    // stores between two TakeNotices calls return true, false, false.
    const bool wake = !noticesPending;
    noticesPending = true;
    return wake;
}

std::vector<FrameNotice> VideoFrameStore::TakeNotices() {
    std::vector<FrameNotice> notices;
    std::lock_guard guard(lock);
    if (!noticesPending) {
        return notices;
    }
    noticesPending = false;
    for (auto& [key, frame] : frames) {
        // announced belongs to the frame object. A Store that replaces the frame brings a fresh
        // unannounced one, so it is reported again.
        if (!frame->announced) {
            frame->announced = true;
            notices.push_back({frame->userId, frame->sourceNumber, frame->width, frame->height, frame->timestamp});
        }
    }
    return notices;
}

void VideoFrameStore::RemoveUser(const std::string& userId) {
    std::lock_guard guard(lock);
    // Only source numbers 0 and 2 are dropped. Frames under any other number stay.
    frames.erase(userId + "_0");
    frames.erase(userId + "_2");
}

void VideoFrameStore::Clear() {
    // dropped is declared before the guard, so it is destroyed after the lock is released and the
    // frames are freed outside it.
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
    // On a size mismatch the stored size is written back, so the caller can resize its buffer and
    // ask again.
    if (frame.width != request.width || frame.height != request.height) {
        request.ret = 1;
        request.width = frame.width;
        request.height = frame.height;
        return;
    }
    // For example, 640x480 needs 460800 bytes.
    const size_t length = FrameLength(frame.width, frame.height);
    if (destinationLength < length || frame.pixels->size() < length) {
        request.ret = 7;
        return;
    }
    if (length) {
        std::memcpy(destination, frame.pixels->data(), length);
    }
    // Cleared so that a repeat request answers 3 until Store puts a newer frame under the key.
    frame.isNew = false;
}
