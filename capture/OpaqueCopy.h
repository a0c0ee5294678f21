// OpaqueCopy: the X server writes a frame straight into the shared segment with opaque alpha.
// Render copies the 24-bit source into a 32-bit ARGB pixmap backed by the segment, so every pixel
// is touched once, on the server side, and the frame is ready for callers without a pass of its own.
#pragma once

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <cstdint>

namespace Zento::WinRT {

class OpaqueCopy {
public:
    // Learns whether the display can do it: Render, pixmaps in shared memory and the 24-bit and
    // 32-bit ARGB picture formats. One round trip.
    bool Setup(xcb_connection_t* c, bool sharedPixmaps);
    bool Available() const { return sourceFormat && targetFormat; }

    // Puts a width x height pixmap on the attached segment; false when the server refuses it.
    bool Bind(xcb_connection_t* c, xcb_window_t rootWindow, uint32_t segment, int width, int height);
    bool Bound(int w, int h) const { return target && w == width && h == height; }
    // Frees the pixmap and the cached root picture (before the segment is detached).
    void Unbind(xcb_connection_t* c);

    // Requests sent for one frame; their outcome is known once a later reply has arrived.
    struct Pending {
        xcb_void_cookie_t requests[2] = {};
        int count = 0;
    };
    // Queues the copy of the bound size at (x, y) of the root (with what its children show) or of a
    // window's own 24-bit pixmap. The segment holds the frame once Finish succeeds.
    Pending Queue(xcb_connection_t* c, xcb_drawable_t source, bool isRoot, int16_t x, int16_t y);
    // Waits for the queued requests: true when all of them succeeded.
    static bool Finish(xcb_connection_t* c, const Pending& pending, uint8_t* errorCode);

private:
    xcb_render_pictformat_t sourceFormat = 0;  // depth 24, x8r8g8b8
    xcb_render_pictformat_t targetFormat = 0;  // depth 32, a8r8g8b8
    xcb_pixmap_t pixmap = 0;
    xcb_render_picture_t target = 0;
    xcb_render_picture_t root = 0;
    int width = 0;
    int height = 0;
};

}  // namespace Zento::WinRT
