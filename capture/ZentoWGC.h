// ZentoWGC: capture of one window or one monitor of the X display, as a one-shot copy into a
// caller's record or as a session that hands every new frame to a caller's sink.
//
// Handles: a window handle is an X window id (what xwininfo or _NET_CLIENT_LIST give). A monitor
// handle is the RandR monitor's name atom (the atom interned for a name that `xrandr --listmonitors`
// shows, e.g. XInternAtom(display, "DUMMY0", False)), carried in a pointer-sized value; a display
// without RandR monitors has the whole screen as monitor 1.
//
// Pixels: 4 bytes each in the order blue, green, red, alpha (always 255), rows top-down; stride is
// the server's row length.
//
// Logger reference: the address of a location whose first word holds a Zento::Logger pointer, or
// null there for no logging.
#pragma once

#include <cstdint>
#include <memory>

#define ZENTO_WGC_API extern "C" __attribute__((visibility("default")))

namespace Zento {
class Logger;
}

typedef unsigned long ZentoWindowHandle;
typedef struct ZentoMonitor__* ZentoMonitorHandle;

// One frame. For a one-shot capture data points into buffer, which the record owns; for frames
// handed to a sink data points into memory of the capturer that is valid only during the sink call,
// and buffer is null.
struct CaptureFrame {
    int width = 0;
    int height = 0;
    int stride = 0;
    int size = 0;  // stride * height
    uint8_t* data = nullptr;
    std::unique_ptr<uint8_t[]> buffer;
};

// The caller's receiver of session frames; called on the capturer's own thread. It must not call
// back into the capturer from there.
class CaptureFrameSink {
public:
    virtual void OnCaptureFrame(CaptureFrame* frame) = 0;

protected:
    ~CaptureFrameSink() = default;
};

namespace Zento::WinRT {

// Result codes of the capture operations.
enum CaptureResult : int {
    kCaptureOk = 0,
    kCaptureFailed = 1,          // no frame in time, or the frame could not be copied
    kCaptureNotInitialized = 2,
    kCaptureNotStarted = 3,
    kCaptureInvalidArgument = 4,
    kCaptureNoItem = 5,          // no such window or monitor
    kCaptureStartFailed = 6,
    kCaptureNoDevice = 7,        // no display, or it lacks what capture needs
};

// A capture session: Initialize with a window or a monitor, Start with a sink, Stop.
// Everything here is inline, so a caller's build carries the type's own description and the
// library exports nothing but the C functions below.
class WGCCapturer {
public:
    virtual ~WGCCapturer() = default;
    virtual int Initialize(ZentoMonitorHandle monitor) = 0;
    virtual int Initialize(ZentoWindowHandle window) = 0;
    virtual int Start(CaptureFrameSink* sink) = 0;
    virtual int Stop() = 0;
    virtual int ShowCursor(bool show) = 0;

protected:
    WGCCapturer() = default;
    std::shared_ptr<Logger> logger;  // no file until zento_set_log_path
};

}  // namespace Zento::WinRT

// Writes the library's version as "major.minor.build.revision" into buffer (at most length bytes,
// capped at 260, with the terminating zero). Nothing for a null buffer.
ZENTO_WGC_API void zento_get_version(char* buffer, uint16_t length);
// Gives the capturer's log a folder (once; later calls change nothing). False for null arguments.
ZENTO_WGC_API bool zento_set_log_path(Zento::WinRT::WGCCapturer* capturer, const char* folder);
ZENTO_WGC_API void zento_clear_log();
// True when the display opens and offers what capture needs (Composite 0.2 or later).
ZENTO_WGC_API bool zento_wgc_supported(Zento::Logger* const* logger);
// A new capturer; the caller owns it and releases it with zento_wgc_destroy.
ZENTO_WGC_API Zento::WinRT::WGCCapturer* zento_wgc_create_capturer();
// One frame of window into frame (its previous buffer is released). 0, or 7 (no display),
// 5 (no such window) or 1 (no frame within 300 ms, or the copy failed).
ZENTO_WGC_API int zento_wgc_capture(ZentoWindowHandle window, CaptureFrame* frame, Zento::Logger* const* logger);
ZENTO_WGC_API void zento_wgc_destroy(Zento::WinRT::WGCCapturer* capturer);
