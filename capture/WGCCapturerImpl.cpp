/*
 * Runs a capture session on a thread of its own. Start redirects and watches the target, then
 * launches Run. Run decides when a frame is due from content changes, the rate limit, polling and
 * pointer moves, and sleeps in poll on the X connection and an eventfd. OnFrame grabs under
 * frameMutex and hands the frame to the sink. Stop clears started under that lock, sets stopping,
 * writes the eventfd and joins the thread; Clean also replaces the CaptureState.
 */
#include "capture/WGCCapturerImpl.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "common/logging/Log.h"

namespace Zento::WinRT {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// Run polls the eventfd to be woken by Stop. If eventfd fails, wakeFd is -1, Wake writes nothing
// and poll skips the negative descriptor.
WGCCapturerImpl::WGCCapturerImpl() : state(std::make_unique<CaptureState>()), wakeFd(eventfd(0, EFD_CLOEXEC)) {
    logger = std::make_shared<Logger>("ZentoWGC");
    ZLOG(logger, LOG_DEBUG, "+");
}

WGCCapturerImpl::~WGCCapturerImpl() {
    // Clean joins the thread before the eventfd it polls is closed.
    Clean();
    if (wakeFd >= 0) close(wakeFd);
}

bool WGCCapturerImpl::SetLogFolder(const std::string& folder) {
    std::lock_guard guard(mutex);
    struct stat info{};
    // Only the first existing folder opens a log; once RootPath is set, later calls change
    // nothing, yet all calls return true.
    if (logger->RootPath().empty() && stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        logger->SetRootPath(folder);
        logger->Open("", "");
    }
    return true;
}

int WGCCapturerImpl::Initialize(ZentoMonitorHandle monitor) {
    // The monitor handle carries a 32-bit atom, so only the low 32 bits of the pointer are kept.
    return InitializeTarget(0, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(monitor)));
}

int WGCCapturerImpl::Initialize(ZentoWindowHandle window) { return InitializeTarget(window, 0); }

int WGCCapturerImpl::InitializeTarget(ZentoWindowHandle window, uint32_t monitor) {
    std::lock_guard guard(mutex);
    if (window == 0 && monitor == 0) {
        ZLOG(logger, LOG_ERROR, "Init with invalid params window(%p) monitor(%p)", reinterpret_cast<void*>(window),
             reinterpret_cast<void*>(static_cast<uintptr_t>(monitor)));
        return kCaptureInvalidArgument;
    }
    // An initialised capturer keeps its target and reports success for any new one.
    if (initialized) return kCaptureOk;
    state->window = static_cast<xcb_window_t>(window);
    state->monitor = monitor;
    state->isWindow = window != 0;
    // Lets the next Clean reset the state again.
    cleaned = false;
    std::string error;
    if (const int device = state->CreateDevice(&error); device != kCaptureOk) {
        ZLOG(logger, LOG_ERROR, "CreateDevice error(0x%08X): %s", 0u, error.c_str());
        return device;
    }
    if (!state->CreateItem(&error)) {
        ZLOG(logger, LOG_ERROR, "%s error(0x%08X): %s", state->isWindow ? "CreateForWindow" : "CreateForMonitor", 0u,
             error.c_str());
        // Drops the device so a failed initialisation leaves nothing held.
        state->Release();
        return kCaptureNoItem;
    }
    initialized = true;
    return kCaptureOk;
}

int WGCCapturerImpl::Start(CaptureFrameSink* frameSink) {
    std::lock_guard guard(mutex);
    if (!initialized) return kCaptureNotInitialized;
    if (started) return kCaptureOk;
    if (!frameSink) {
        ZLOG(logger, LOG_ERROR, "Start with invalid params sink(%p)", static_cast<void*>(frameSink));
        return kCaptureInvalidArgument;
    }
    uint8_t errorCode = 0;
    if (!state->Redirect(&errorCode))
        // Another client (a compositing manager) may hold the window already: its pixmap still reads.
        ZLOG(logger, LOG_WARN, "redirect window(%u) error(0x%08X), capturing as it is", state->window,
             static_cast<unsigned>(errorCode));
    if (!state->Watch(&errorCode)) {
        ZLOG(logger, LOG_ERROR, "Start error(0x%08X)", static_cast<unsigned>(errorCode));
        // Undoes whatever Watch managed before it failed.
        state->Unwatch();
        return kCaptureStartFailed;
    }
    {
        std::lock_guard frameGuard(frameMutex);
        sink = frameSink;
        started = true;
    }
    // Reset before the thread starts; a previous Stop left it true, which would end the new loop
    // at once.
    stopping = false;
    thread = std::thread([this] { Run(); });
    return kCaptureOk;
}

int WGCCapturerImpl::Stop() {
    std::lock_guard guard(mutex);
    return StopLocked();
}

int WGCCapturerImpl::StopLocked() {
    ZLOG(logger, LOG_DEBUG, "Stop");
    if (!initialized) return kCaptureNotInitialized;
    // A thread that ended by itself, for example once its target was gone, is still joinable and
    // is joined here.
    if (!started && !thread.joinable()) return kCaptureOk;
    {
        // Waits for a sink call in progress; none starts after this.
        std::lock_guard frameGuard(frameMutex);
        started = false;
    }
    // Sets stopping first, then wakes the poll, so the loop sees the flag as soon as poll returns.
    stopping = true;
    Wake();
    if (thread.joinable()) thread.join();
    // The server keeps the window redirected and its damage object only while capturing.
    state->Unwatch();
    return kCaptureOk;
}

int WGCCapturerImpl::ShowCursor(bool show) {
    std::lock_guard guard(mutex);
    if (!initialized) return kCaptureNotInitialized;
    if (!started) return kCaptureNotStarted;
    std::lock_guard frameGuard(frameMutex);
    // Without a cursor image from the server, the request is ignored but still reported as
    // success. frameMutex is held because Run reads the cursor flag under it.
    if (state->Features().cursorImage && show != state->cursor) state->cursor = show;
    return kCaptureOk;
}

void WGCCapturerImpl::Clean() {
    std::lock_guard guard(mutex);
    StopLocked();
    ZLOG(logger, LOG_DEBUG, "clean");
    bool expected = false;
    // The reset runs once per initialisation; InitializeTarget clears the flag again.
    if (cleaned.compare_exchange_strong(expected, true)) {
        state = std::make_unique<CaptureState>();
        initialized = false;
        started = false;
        sink = nullptr;
    }
    ZLOG(logger, LOG_DEBUG, "~");
    logger->Close();
}

void WGCCapturerImpl::Wake() {
    const uint64_t one = 1;
    // The eventfd adds the writes up, so several wakes are drained by one read in Run.
    if (wakeFd >= 0) (void)!write(wakeFd, &one, sizeof one);
}

void WGCCapturerImpl::Run() {
    // At 60 and 30 per second this gives 16666 and 33333 microseconds.
    const auto minInterval = std::chrono::microseconds(1000000 / kMaxFramesPerSecond);
    const auto pollInterval = std::chrono::microseconds(1000000 / kPollFramesPerSecond);
    const bool damage = state->Features().damage;
    bool dirty = true;  // the first frame goes out at once
    auto nextAllowed = Clock::now();
    auto nextPoll = Clock::now() + pollInterval;
    // Takes what the connection holds; false once the target is gone.
    auto handle = [&](const CaptureState::Changes& changes, bool cursorOn) {
        if (changes.destroyed) {
            ZLOG(logger, LOG_DEBUG, "Capture closed!!!");
            return false;
        }
        // A new cursor shape needs a frame only when the pointer is drawn in.
        if (changes.content || (cursorOn && changes.cursorShape)) dirty = true;
        return true;
    };
    while (!stopping) {
        bool cursorOn;
        {
            std::lock_guard frameGuard(frameMutex);
            cursorOn = state->cursor && state->Features().cursorImage;
        }
        const auto now = Clock::now();
        // After a frame the loop goes back to the top without sleeping; OnFrame returning false
        // ends the session.
        if (dirty && now >= nextAllowed) {
            if (!OnFrame()) break;
            dirty = false;
            nextAllowed = now + minInterval;
            continue;
        }
        // Events that replies pulled into the connection's queue (during a grab) do not wake poll:
        // take them before sleeping.
        if (!handle(state->TakeEvents(), cursorOn)) break;
        // The events just taken may have made a frame due already.
        if (dirty && Clock::now() >= nextAllowed) continue;
        // Sleep until the next frame is due (content changed), the next look at the pointer or the
        // next poll of the contents, or until something happens.
        const bool polling = !damage || cursorOn;
        // With damage and no pointer drawn in, the loop still wakes every 200 ms.
        const auto due = dirty ? nextAllowed : polling ? nextPoll : now + std::chrono::milliseconds(200);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
        pollfd fds[2] = {{state->Fd(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // The wait is truncated to milliseconds, clamped at zero, and has 1 ms added so poll does
        // not return early. For example, 0.6 ms becomes 0, and the call waits 1 ms.
        poll(fds, 2, static_cast<int>(std::max<int64_t>(wait, 0)) + 1);
        if (fds[1].revents) {
            // Drains the counter, or the eventfd would stay readable and poll would never block.
            uint64_t count;
            (void)!read(wakeFd, &count, sizeof count);
        }
        if (!handle(state->TakeEvents(), cursorOn)) break;
        if (Clock::now() >= nextPoll) {
            nextPoll = Clock::now() + pollInterval;
            // Without damage, every poll interval makes a frame, about 30 a second.
            if (!damage) dirty = true;
            // Moving the pointer damages nothing: with the pointer drawn in, look where it is.
            if (cursorOn && state->PointerMoved()) dirty = true;
        }
    }
}

bool WGCCapturerImpl::OnFrame() {
    std::lock_guard frameGuard(frameMutex);
    // With no sink or after Stop, the loop keeps running without grabbing.
    if (!started || !sink) return true;
    GrabbedImage image;
    uint8_t errorCode = 0;
    switch (state->Grab(image, &errorCode)) {
        case GrabOutcome::Ok: {
            // Clears the refused size, so a later refusal at the same size is logged again.
            refusedWidth = refusedHeight = -1;
            CaptureFrame frame;
            frame.width = image.width;
            frame.height = image.height;
            frame.stride = image.stride;
            frame.size = image.size;
            // Borrowed memory, valid only while the sink runs under frameMutex.
            frame.data = image.data;
            sink->OnCaptureFrame(&frame);
            return true;
        }
        case GrabOutcome::NotShown: return true;  // minimised or unmapped: no frame until it is back
        case GrabOutcome::Gone:
            ZLOG(logger, LOG_DEBUG, "Capture closed!!!");
            return false;
        case GrabOutcome::Failed:
            ZLOG(logger, LOG_ERROR, "Map frame resource failed(0x%08X)", static_cast<unsigned>(errorCode));
            // Run clears dirty once this returns, so a failed grab is tried again only after the
            // next change or poll.
            return true;
        case GrabOutcome::TooLarge:
            // Once per size: the frames are skipped until the target shrinks.
            if (refusedWidth != state->Width() || refusedHeight != state->Height()) {
                refusedWidth = state->Width();
                refusedHeight = state->Height();
                ZLOG(logger, LOG_ERROR, "frame %dx%d is 2 GiB or more, refused", refusedWidth, refusedHeight);
            }
            return true;
    }
    return true;
}

}  // namespace Zento::WinRT
