// CaptureState: the X side of one capture: a private display connection, the window or monitor
// being captured and the memory its pixels are copied into (shared with the server where possible).
#pragma once

#include <sys/types.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "capture/OpaqueCopy.h"
#include "capture/ZentoWGC.h"
#include "platform/WindowSystem.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/XcbReply.h"

namespace Zento::WinRT {

// What the display offers for capture.
struct DisplayFeatures {
    bool composite = false;  // 0.2 or later: window contents even where covered
    bool sharedMemory = false;
    bool sharedPixmaps = false;  // pixmaps in a shared segment, z-pixmap layout
    bool damage = false;
    bool cursorImage = false;  // XFixes
};

// Pixels read by Grab; valid until the next Grab or Release.
struct GrabbedImage {
    uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
    int size = 0;
};

// TooLarge: the frame would hold 2 GiB or more, more than a frame record can describe.
enum class GrabOutcome { Ok, NotShown, Failed, Gone, TooLarge };

class CaptureState {
public:
    CaptureState() = default;
    ~CaptureState();
    CaptureState(const CaptureState&) = delete;
    CaptureState& operator=(const CaptureState&) = delete;

    // The target; the window wins when both are set.
    xcb_window_t window = 0;
    uint32_t monitor = 0;
    bool isWindow = false;
    bool cursor = true;
    bool border = true;
    // Lets the server write opaque pixels straight into shared memory where it can; off, the client
    // sets the alpha itself after a plain shared-memory copy.
    bool serverCopy = true;

    // Opens the private connection and learns the display's features. 0, or kCaptureNoDevice.
    int CreateDevice(std::string* error);
    // Checks that the window or monitor exists and learns its geometry. False when it does not.
    bool CreateItem(std::string* error);
    // True when a frame of the item's current size would hold 2 GiB or more.
    bool TooLarge() const;
    // Keeps a window's contents off screen (Composite), so that covered parts still read back.
    // *fresh tells whether this call started it: the owner then repaints what was covered.
    bool Redirect(uint8_t* errorCode, bool* fresh = nullptr);
    // Waits until the contents have not changed for quiet, at most until limit has passed.
    void Settle(std::chrono::milliseconds quiet, std::chrono::milliseconds limit);
    // Reports content changes, resizing and destruction as events on the connection (for a
    // monitor: changes of the screen's monitors; with the cursor wanted: changes of its shape).
    bool Watch(uint8_t* errorCode);
    // Undoes Redirect and Watch: the server keeps nothing for this capture but the connection.
    void Unwatch();

    // Copies the current pixels, with the pointer drawn in when cursor is set and supported.
    GrabOutcome Grab(GrabbedImage& image, uint8_t* errorCode);

    // Handles the connection's pending events, those already read into its queue included. A
    // monitor that changed size is followed; one that went away counts as destroyed.
    struct Changes {
        bool content = false;
        bool resized = false;
        bool destroyed = false;
        bool cursorShape = false;  // the pointer's image changed
    };
    Changes TakeEvents();
    // Whether the pointer moved (or appeared or left) over the item since the last call.
    bool PointerMoved();

    int Fd() const { return connection ? xcb_get_file_descriptor(connection->Raw()) : -1; }
    const DisplayFeatures& Features() const { return features; }
    int Width() const { return width; }
    int Height() const { return height; }
    // Frees every X resource and the pixel memory; the state can be set up again afterwards.
    void Release();

private:
    // Learns the monitor's geometry again; false when it is gone.
    bool RefreshMonitor(bool* resized);
    bool EnsureBuffer(size_t bytes);
    // Server-side copy with opaque alpha into the segment, when the display offers it.
    bool UseOpaqueCopy(int stride);
    void FreeBuffer();
    struct CursorRequests {
        xcb_xfixes_get_cursor_image_cookie_t image;
        xcb_translate_coordinates_cookie_t position;
    };
    CursorRequests AskCursor();
    void DiscardCursor(const CursorRequests& requests);
    void DrawCursor(GrabbedImage& image, const CursorRequests& requests);

    std::shared_ptr<Platform::X11Connection> connection;
    DisplayFeatures features;
    uint8_t damageEvent = 0;
    uint8_t cursorEvent = 0;   // XFixes cursor change, when selected
    uint8_t randrEvent = 0;    // RandR screen change, when selected
    xcb_damage_damage_t damage = 0;
    bool redirected = false;
    bool watching = false;
    // The item: its size and, for a monitor, its place on the root.
    int width = 0;
    int height = 0;
    int originX = 0;
    int originY = 0;
    int borderWidth = 0;  // of a window: its pixmap holds the border around the contents
    uint8_t depth = 0;
    // Where the pointer was over the item at the last look (outside: hidden).
    bool pointerInside = false;
    int pointerX = 0;
    int pointerY = 0;
    // Shared memory segment, or the last plain reply.
    uint32_t segment = 0;
    int segmentId = -1;
    uint8_t* segmentAddress = nullptr;
    size_t segmentSize = 0;
    Platform::XcbPtr<xcb_get_image_reply_t> plainImage;
    OpaqueCopy opaque;
    bool opaqueUsable = false;
};

bool QueryFeatures(const Platform::X11Connection& connection, DisplayFeatures& features);

}  // namespace Zento::WinRT
