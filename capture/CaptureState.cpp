/*
 * Runs one capture over its own X connection. CreateDevice opens the connection and probes the
 * extensions, and CreateItem checks the window or monitor and records its size, origin, border and
 * depth. Watch and Redirect then subscribe to structure, RandR, XFixes cursor and Damage events
 * and keep a window's contents off screen. Grab reads pixels by one of three paths (a server-side
 * opaque copy into a shared segment, a shared-memory GetImage, or a plain GetImage reply), sets
 * alpha and blends in the pointer. TakeEvents keeps the stored geometry that Grab sizes its reads
 * by up to date, and Unwatch and Release take the server state down again.
 */
#include "capture/CaptureState.h"

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

#include "platform/x11/X11WindowSystem.h"

namespace Zento::WinRT {
namespace {

using Platform::Await;
using Platform::Succeeded;

bool Present(xcb_connection_t* c, xcb_extension_t* extension) {
    // The extension data can be null when the query itself failed, so both the pointer and its
    // present flag are checked.
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
    return data && data->present;
}

// The visual of a window (or the root) stores red, green and blue in bytes 2, 1 and 0.
bool IsBgrxVisual(const xcb_screen_t& screen, xcb_visualid_t visual) {
    // Every allowed depth and each of its visuals is searched; a visual id not found on the screen
    // counts as not BGRX.
    for (auto d = xcb_screen_allowed_depths_iterator(&screen); d.rem; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == visual)
                return v.data->red_mask == 0xFF0000 && v.data->green_mask == 0xFF00 && v.data->blue_mask == 0xFF;
    return false;
}

// Bytes per row of a z-pixmap image of the given depth; 0 when pixels are not 32 bits wide.
int RowBytes(xcb_connection_t* c, uint8_t depth, int width) {
    // The first pixmap format listed for the depth decides. With width 3 and a 64-bit scanline
    // pad: (96 + 63) / 64 * 64 / 8 = 16 bytes, not 12. With a 32-bit pad the result is always
    // width * 4. Callers pass width 1 only to learn whether the depth has 32-bit pixels.
    for (auto f = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c)); f.rem; xcb_format_next(&f)) {
        if (f.data->depth != depth) continue;
        if (f.data->bits_per_pixel != 32) return 0;
        const int pad = f.data->scanline_pad;
        return (width * 32 + pad - 1) / pad * pad / 8;
    }
    return 0;
}

// Sets the fourth byte of every pixel: the server leaves it 0, callers expect opaque alpha.
// Four pixels at a time; this pass touches every byte of the frame, so it sets the pace.
void MakeOpaque(GrabbedImage& image) {
    // GCC vector type of 16 bytes, four pixels. The memcpy in and out avoids assuming the row is
    // aligned for it.
    typedef uint32_t Pixels4 __attribute__((vector_size(16)));
    const Pixels4 alpha = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
    for (int y = 0; y < image.height; ++y) {
        uint8_t* row = image.data + static_cast<size_t>(y) * image.stride;
        // Only width * 4 bytes are touched, so the padding at the end of each stride is left as
        // read.
        const size_t bytes = static_cast<size_t>(image.width) * 4;
        size_t i = 0;
        for (; i + sizeof(Pixels4) <= bytes; i += sizeof(Pixels4)) {
            Pixels4 block;
            std::memcpy(&block, row + i, sizeof block);
            block |= alpha;
            std::memcpy(row + i, &block, sizeof block);
        }
        // Remaining pixels when the width is not a multiple of four: width 7 gives 28 bytes, one
        // 16-byte block and then three pixels one by one.
        for (; i < bytes; i += 4) row[i + 3] = 0xFF;
    }
}

}  // namespace

// Features start all false and each is set only when its extension is present and answers.
// Composite is asked for 0.4 but accepted from 0.2. Shared pixmaps count only in z-pixmap layout,
// the one the segment's rows are read in. The return value is the connection's health, so a broken
// connection fails even when some features were learnt.
bool QueryFeatures(const Platform::X11Connection& connection, DisplayFeatures& features) {
    xcb_connection_t* c = connection.Raw();
    features = {};
    if (Present(c, &xcb_composite_id)) {
        auto version = Await(c, xcb_composite_query_version(c, 0, 4), xcb_composite_query_version_reply);
        features.composite = version && (version->major_version > 0 || version->minor_version >= 2);
    }
    if (Present(c, &xcb_shm_id)) {
        auto version = Await(c, xcb_shm_query_version(c), xcb_shm_query_version_reply);
        features.sharedMemory = version != nullptr;
        features.sharedPixmaps =
            version && version->shared_pixmaps && version->pixmap_format == XCB_IMAGE_FORMAT_Z_PIXMAP;
    }
    if (Present(c, &xcb_damage_id))
        features.damage = Await(c, xcb_damage_query_version(c, 1, 1), xcb_damage_query_version_reply) != nullptr;
    if (Present(c, &xcb_xfixes_id)) {
        auto version = Await(c, xcb_xfixes_query_version(c, 4, 0), xcb_xfixes_query_version_reply);
        features.cursorImage = version && version->major_version >= 1;
    }
    return connection.Healthy();
}

// Release is a no-op beyond resetting fields when nothing was set up.
CaptureState::~CaptureState() { Release(); }

int CaptureState::CreateDevice(std::string* error) {
    // On every failure path kCaptureNoDevice is returned and no connection is kept, so the state
    // never stays half-open.
    connection = Platform::X11Connection::Open({}, error);
    if (!connection) return kCaptureNoDevice;
    if (!QueryFeatures(*connection, features) || !features.composite) {
        if (error) *error = "display \"" + connection->DisplayName() + "\" lacks Composite 0.2";
        connection.reset();
        return kCaptureNoDevice;
    }
    // A failed OpaqueCopy setup does not fail the device; Grab then falls back to a plain
    // shared-memory copy.
    opaqueUsable = features.sharedMemory && opaque.Setup(connection->Raw(), features.sharedPixmaps);
    return kCaptureOk;
}

bool CaptureState::CreateItem(std::string* error) {
    if (!connection) return false;
    xcb_connection_t* c = connection->Raw();
    const xcb_screen_t& screen = connection->Screen();
    if (isWindow) {
        // The attributes request is sent before the geometry reply is awaited, so both travel in
        // one round trip.
        const auto attributesCookie = xcb_get_window_attributes(c, window);
        auto geometry = Await(c, xcb_get_geometry(c, window), xcb_get_geometry_reply);
        auto attributes = Await(c, attributesCookie, xcb_get_window_attributes_reply);
        // An InputOnly window has no pixels to read.
        if (!geometry || !attributes || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) {
            if (error) *error = "no such window";
            return false;
        }
        if (!IsBgrxVisual(screen, attributes->visual) || RowBytes(c, geometry->depth, 1) == 0) {
            if (error) *error = "the window's pixel format is not 32-bit BGRX";
            return false;
        }
        width = geometry->width;
        height = geometry->height;
        borderWidth = geometry->border_width;
        depth = geometry->depth;
        // A window is read from its own pixmap, so its origin is zero; Grab offsets by borderWidth
        // instead.
        originX = originY = 0;
        return true;
    }
    for (const auto& m : Platform::ListMonitors(*connection)) {
        if (m.id != monitor) continue;
        // A monitor is read from the root window, so the root's visual and depth decide its
        // format.
        if (!IsBgrxVisual(screen, screen.root_visual) || RowBytes(c, screen.root_depth, 1) == 0) {
            if (error) *error = "the screen's pixel format is not 32-bit BGRX";
            return false;
        }
        width = m.geometry.width;
        height = m.geometry.height;
        originX = m.geometry.x;
        originY = m.geometry.y;
        depth = screen.root_depth;
        return true;
    }
    if (error) *error = "no such monitor";
    return false;
}

bool CaptureState::TooLarge() const {
    // Without a connection the stride is taken as four bytes per pixel. The product is taken in 64
    // bits so it cannot overflow: a 32768 by 16384 frame has a 131072-byte stride, 2^31 bytes in
    // all, above INT_MAX. A negative height counts as 0.
    const int stride = connection ? RowBytes(connection->Raw(), depth, width) : width * 4;
    return static_cast<uint64_t>(stride) * static_cast<uint64_t>(std::max(height, 0)) > INT_MAX;
}

bool CaptureState::Redirect(uint8_t* errorCode, bool* fresh) {
    if (fresh) *fresh = false;
    // Monitors need no redirection; a second call on a window returns true with fresh left false.
    if (!isWindow || redirected) return true;
    xcb_connection_t* c = connection->Raw();
    redirected = Succeeded(c, xcb_composite_redirect_window_checked(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC),
                           errorCode);
    // fresh is true only on the call whose request succeeded.
    if (fresh) *fresh = redirected;
    return redirected;
}

void CaptureState::Settle(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    // Without Damage no event reports a change, so there is nothing to wait for.
    if (!damage) return;
    const auto end = Clock::now() + limit;
    auto lastChange = Clock::now();
    // The loop ends once quiet has passed since the last content change, or when limit has passed
    // since the start.
    for (auto now = lastChange; now < end && now - lastChange < quiet; now = Clock::now()) {
        pollfd p{Fd(), POLLIN, 0};
        // Sleeps for the rest of the quiet interval or until the limit, whichever is sooner. The
        // cast to milliseconds truncates, so 0.6 ms left would give a zero timeout and a busy
        // loop; the added 1 ms prevents that.
        const auto wait = std::min(quiet - (now - lastChange), std::chrono::duration_cast<Clock::duration>(end - now));
        poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) + 1);
        // TakeEvents also subtracts the damage, so the next change raises a new notify.
        if (TakeEvents().content) lastChange = Clock::now();
    }
}

bool CaptureState::Watch(uint8_t* errorCode) {
    // Repeated calls do nothing once the structure events are selected.
    if (watching) return true;
    xcb_connection_t* c = connection->Raw();
    const xcb_window_t root = connection->Root();
    const xcb_window_t target = isWindow ? window : root;
    // A window's own size and end; for a monitor, the root's (monitors added or removed reconfigure it).
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // On failure nothing has been selected yet, so no cleanup is needed.
    if (!Succeeded(c, xcb_change_window_attributes_checked(c, target, XCB_CW_EVENT_MASK, &mask), errorCode))
        return false;
    watching = true;
    if (!isWindow) {
        const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
        // Without RandR 1.5, randrEvent stays 0 and TakeEvents relies on the root's
        // ConfigureNotify alone.
        if (randr && randr->present &&
            Await(c, xcb_randr_query_version(c, 1, 5), xcb_randr_query_version_reply) != nullptr) {
            xcb_randr_select_input(c, root,
                                   XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                       XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
            randrEvent = randr->first_event;
        }
    }
    if (features.cursorImage) {
        xcb_xfixes_select_cursor_input(c, root, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
        // The cursor notify's type is the extension's first event plus its offset; TakeEvents
        // compares against this value.
        cursorEvent = xcb_get_extension_data(c, &xcb_xfixes_id)->first_event + XCB_XFIXES_CURSOR_NOTIFY;
    }
    if (features.damage) {
        // A non-empty report level sends one notify until the damage is subtracted, not one per
        // drawing request.
        damage = xcb_generate_id(c);
        if (!Succeeded(c, xcb_damage_create_checked(c, damage, target, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY),
                       errorCode)) {
            // The id is cleared first so that Unwatch does not destroy a damage object the server
            // never created; Unwatch then drops the event selections made above.
            damage = 0;
            Unwatch();
            return false;
        }
        damageEvent = xcb_get_extension_data(c, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
    }
    return true;
}

void CaptureState::Unwatch() {
    // On a broken connection no requests are sent and only the fields are cleared.
    if (connection && connection->Healthy()) {
        xcb_connection_t* c = connection->Raw();
        const xcb_window_t root = connection->Root();
        if (damage) xcb_damage_destroy(c, damage);
        if (redirected) xcb_composite_unredirect_window(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        if (watching) {
            const uint32_t none = 0;
            xcb_change_window_attributes(c, isWindow ? window : root, XCB_CW_EVENT_MASK, &none);
            if (randrEvent) xcb_randr_select_input(c, root, 0);
            if (cursorEvent) xcb_xfixes_select_cursor_input(c, root, 0);
        }
        // The round trip makes sure the server has applied the deselections before the queue is
        // drained, so no event selected here is left behind.
        connection->RoundTrip();
        // What arrived before the server took the requests is of no interest now.
        while (auto* event = xcb_poll_for_event(c)) std::free(event);
    }
    // With the event types cleared, TakeEvents no longer classifies any of these events.
    damage = 0;
    damageEvent = cursorEvent = randrEvent = 0;
    redirected = watching = false;
}

bool CaptureState::RefreshMonitor(bool* resized) {
    for (const auto& m : Platform::ListMonitors(*connection)) {
        if (m.id != monitor) continue;
        // A monitor that only moved also counts as resized, since Grab reads from originX and
        // originY.
        if (m.geometry.width != width || m.geometry.height != height || m.geometry.x != originX ||
            m.geometry.y != originY) {
            width = m.geometry.width;
            height = m.geometry.height;
            originX = m.geometry.x;
            originY = m.geometry.y;
            *resized = true;
        }
        return true;
    }
    return false;
}

CaptureState::Changes CaptureState::TakeEvents() {
    Changes changes;
    if (!connection) return changes;
    xcb_connection_t* c = connection->Raw();
    // Starts true only to enter the loop once.
    bool monitorsChanged = true;
    while (monitorsChanged && !changes.destroyed) {
        monitorsChanged = false;
        // xcb_poll_for_event hands out what replies already pulled into the queue, then what waits
        // on the socket.
        while (auto* event = xcb_poll_for_event(c)) {
            // The top bit marks events sent by another client; masking it treats them the same.
            const uint8_t type = event->response_type & 0x7f;
            if (damage && type == damageEvent) {
                changes.content = true;
            } else if (cursorEvent && type == cursorEvent) {
                changes.cursorShape = true;
            } else if (randrEvent && (type == randrEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                                      type == randrEvent + XCB_RANDR_NOTIFY)) {
                monitorsChanged = true;
            } else if (type == XCB_CONFIGURE_NOTIFY) {
                const auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
                // For a monitor, a root reconfiguration may mean the monitor layout changed.
                if (!isWindow && e->window == connection->Root()) {
                    monitorsChanged = true;
                } else if (isWindow && e->window == window &&
                           (e->width != width || e->height != height || e->border_width != borderWidth)) {
                    width = e->width;
                    height = e->height;
                    borderWidth = e->border_width;
                    // A resize also counts as new content, since the old frame no longer fits.
                    changes.resized = changes.content = true;
                }
            } else if (type == XCB_DESTROY_NOTIFY) {
                if (reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == window) changes.destroyed = true;
            }
            std::free(event);
        }
        // Asking for the monitors reads replies, which may pull in further events: loop.
        if (monitorsChanged && !isWindow) {
            bool resized = false;
            if (!RefreshMonitor(&resized)) changes.destroyed = true;
            if (resized) changes.resized = changes.content = true;
        } else {
            // Window captures never refresh monitors, so the loop ends after one pass.
            monitorsChanged = false;
        }
    }
    if (changes.content && damage) {
        // Subtracting the whole region re-arms the non-empty report; subtract has no reply, so the
        // flush sends it at once.
        xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE);
        xcb_flush(c);
    }
    if (!connection->Healthy()) changes.destroyed = true;
    return changes;
}

bool CaptureState::PointerMoved() {
    // A pointer whose hot spot lies up to kMargin outside the item can still show part of its
    // image inside it.
    constexpr int kMargin = 64;  // a pointer's image reaches this far from its hot spot
    if (!connection) return false;
    xcb_connection_t* c = connection->Raw();
    auto pointer = Await(c, xcb_query_pointer(c, isWindow ? window : connection->Root()), xcb_query_pointer_reply);
    if (!pointer) return false;
    // Window-relative coordinates come straight from the reply; for a monitor the root position is
    // shifted by the monitor's origin.
    const int x = isWindow ? pointer->win_x : pointer->root_x - originX;
    const int y = isWindow ? pointer->win_y : pointer->root_y - originY;
    const bool inside = pointer->same_screen && x >= -kMargin && y >= -kMargin && x < width + kMargin &&
                        y < height + kMargin;
    // A pointer that stays outside reports nothing, but one that leaves reports once so its last
    // image can be cleared. Example: inside at (10,10), then at (200,10) outside: moved is true; a
    // third call, still outside, gives false.
    const bool moved = (inside || pointerInside) && (inside != pointerInside || x != pointerX || y != pointerY);
    pointerInside = inside;
    pointerX = x;
    pointerY = y;
    return moved;
}

bool CaptureState::UseOpaqueCopy(int stride) {
    xcb_connection_t* c = connection->Raw();
    // Only depth 24 leaves the fourth byte for the server to fill, and the pixmap's 32-bit rows
    // must match the stride Grab expects.
    if (!serverCopy || !opaqueUsable || depth != 24 || RowBytes(c, 32, width) != stride) return false;
    // Already bound at this size: the existing pixmap is reused.
    if (opaque.Bound(width, height)) return true;
    if (!EnsureBuffer(static_cast<size_t>(stride) * static_cast<size_t>(height))) return false;
    // A server that takes the segment but not a pixmap on it keeps the plain shared-memory copy.
    opaqueUsable = opaque.Bind(c, connection->Root(), segment, width, height);
    return opaqueUsable;
}

bool CaptureState::EnsureBuffer(size_t bytes) {
    // The segment is reused whenever it is large enough and never shrunk; a larger need replaces
    // it.
    if (segment && segmentSize >= bytes) return true;
    FreeBuffer();
    xcb_connection_t* c = connection->Raw();
    // The segment is readable and writable only by this user.
    segmentId = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (segmentId < 0) return false;
    void* address = shmat(segmentId, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(segmentId, IPC_RMID, nullptr);
        segmentId = -1;
        return false;
    }
    segmentAddress = static_cast<uint8_t*>(address);
    segment = xcb_generate_id(c);
    // The server attaches read-write (read_only 0) because it writes the pixels into the segment.
    const bool attached = Succeeded(c, xcb_shm_attach_checked(c, segment, static_cast<uint32_t>(segmentId), 0));
    // Marked for removal now: it goes when the server and this process have both detached.
    shmctl(segmentId, IPC_RMID, nullptr);
    if (!attached) {
        // Undone in the reverse order of setup; the segment itself is already marked for removal.
        shmdt(segmentAddress);
        segmentAddress = nullptr;
        segment = 0;
        segmentId = -1;
        return false;
    }
    segmentSize = bytes;
    return true;
}

void CaptureState::FreeBuffer() {
    // The opaque pixmap lives on the segment, so it is unbound before the server detaches from the
    // segment.
    if (connection) opaque.Unbind(connection->Raw());
    if (segment && connection) xcb_shm_detach(connection->Raw(), segment);
    // Without a connection only the local mapping is dropped.
    if (segmentAddress) shmdt(segmentAddress);
    segment = 0;
    segmentId = -1;
    segmentAddress = nullptr;
    segmentSize = 0;
}

GrabOutcome CaptureState::Grab(GrabbedImage& image, uint8_t* errorCode) {
    if (errorCode) *errorCode = 0;
    if (!connection || !connection->Healthy()) return GrabOutcome::Gone;
    xcb_connection_t* c = connection->Raw();
    // Uses the current width and depth, which TakeEvents updates after a resize.
    const int stride = RowBytes(c, depth, width);
    if (width <= 0 || height <= 0 || stride == 0) return GrabOutcome::Failed;
    // Checked here as well, since a resize since CreateItem may have made the frame too large.
    if (TooLarge()) return GrabOutcome::TooLarge;

    xcb_drawable_t source = connection->Root();
    int16_t x = static_cast<int16_t>(originX), y = static_cast<int16_t>(originY);
    xcb_pixmap_t pixmap = 0;
    if (isWindow) {
        // The window's own contents, wherever it stands and whatever covers it.
        pixmap = xcb_generate_id(c);
        xcb_composite_name_window_pixmap(c, window, pixmap);
        source = pixmap;
        // The pixmap holds the border too, around the contents.
        x = y = static_cast<int16_t>(borderWidth);
    }
    const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(height);
    const uint16_t w = static_cast<uint16_t>(width), h = static_cast<uint16_t>(height);
    // Decides the path: server-written opaque pixels, otherwise a shared-memory or plain copy with
    // alpha set afterwards.
    const bool serverAlpha = features.sharedMemory && UseOpaqueCopy(stride);
    std::optional<OpaqueCopy::Pending> pending;
    std::optional<xcb_get_geometry_cookie_t> sourceSize;
    if (serverAlpha) {
        pending = opaque.Queue(c, source, !isWindow, x, y);
        // Render fills what lies outside a smaller source with transparent black, where a plain copy
        // fails: a window that shrank, or a screen that did, since the size was learnt gives no frame,
        // as with the copy.
        sourceSize = xcb_get_geometry(c, source);
    }
    // The pointer's image and the target's place are asked for with the pixels: one round trip.
    std::optional<CursorRequests> pointer;
    // Sent before any reply is awaited, so the cursor requests share the pixels' round trip.
    if (cursor && features.cursorImage) pointer = AskCursor();
    bool copied = false;
    if (serverAlpha) {
        copied = OpaqueCopy::Finish(c, *pending, errorCode);
        if (sourceSize) {
            auto size = Await(c, *sourceSize, xcb_get_geometry_reply);
            // With border 2 and width 100, the source must be at least 102 pixels wide; a narrower
            // one gives no frame and reports XCB_MATCH, the code a plain copy that fails this way
            // would report.
            if (copied && (!size || size->width < x + width || size->height < y + height)) {
                copied = false;
                if (errorCode) *errorCode = XCB_MATCH;
            }
        }
        if (copied) image = {segmentAddress, width, height, stride, static_cast<int>(bytes)};
    } else if (features.sharedMemory && EnsureBuffer(bytes)) {
        // All planes are read into the segment at offset 0.
        auto reply = Await(c, xcb_shm_get_image(c, source, x, y, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
                           xcb_shm_get_image_reply, errorCode);
        if (reply) image = {segmentAddress, width, height, stride, static_cast<int>(bytes)};
        copied = reply != nullptr;
    } else {
        // Once this path is taken, later grabs skip shared memory as well, including when only the
        // segment could not be made.
        features.sharedMemory = false;
        plainImage = Await(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, source, x, y, w, h, ~0u),
                           xcb_get_image_reply, errorCode);
        if (plainImage) {
            const int length = xcb_get_image_data_length(plainImage.get());
            // The stride comes from the reply's length, so it follows the server's row layout.
            image = {xcb_get_image_data(plainImage.get()), width, height, length / height, length};
        }
        copied = plainImage != nullptr;
    }
    if (pixmap) xcb_free_pixmap(c, pixmap);
    if (!copied) {
        // Replies that will not be used are discarded so they do not stay queued.
        if (pointer) DiscardCursor(*pointer);
        // A monitor has no map state to consult, so any failure is Failed.
        if (!isWindow) return GrabOutcome::Failed;
        auto attributes = Await(c, xcb_get_window_attributes(c, window), xcb_get_window_attributes_reply);
        if (!attributes) return GrabOutcome::Gone;
        // No reply means the window is gone; an unmapped or hidden window is NotShown, which the
        // caller may retry.
        return attributes->map_state == XCB_MAP_STATE_VIEWABLE ? GrabOutcome::Failed : GrabOutcome::NotShown;
    }
    // The opaque path already wrote alpha 255, so only the other paths need this pass.
    if (!serverAlpha) MakeOpaque(image);
    if (pointer) DrawCursor(image, *pointer);
    return GrabOutcome::Ok;
}

CaptureState::CursorRequests CaptureState::AskCursor() {
    xcb_connection_t* c = connection->Raw();
    // The window's (0,0) translated to root coordinates gives its place on the root, where the
    // cursor position is reported.
    return {xcb_xfixes_get_cursor_image(c),
            xcb_translate_coordinates(c, isWindow ? window : connection->Root(), connection->Root(), 0, 0)};
}

void CaptureState::DiscardCursor(const CursorRequests& requests) {
    xcb_connection_t* c = connection->Raw();
    xcb_discard_reply(c, requests.image.sequence);
    xcb_discard_reply(c, requests.position.sequence);
}

void CaptureState::DrawCursor(GrabbedImage& image, const CursorRequests& requests) {
    xcb_connection_t* c = connection->Raw();
    auto pointer = Await(c, requests.image, xcb_xfixes_get_cursor_image_reply);
    auto position = Await(c, requests.position, xcb_translate_coordinates_reply);
    if (!pointer || !position) return;
    // A monitor's place on the root is its stored origin, so the translation is not needed for it.
    const int left = isWindow ? position->dst_x : originX;
    const int top = isWindow ? position->dst_y : originY;
    // The image's top-left corner relative to the item: pointer at (140,80), hot spot (2,3),
    // window at (100,50) gives (38,27).
    const int cursorX = pointer->x - pointer->xhot - left;
    const int cursorY = pointer->y - pointer->yhot - top;
    const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(pointer.get());
    // Rows and columns that fall above, left of, below or right of the image are skipped, so a
    // cursor partly outside is clipped.
    for (int row = std::max(0, -cursorY); row < pointer->height && cursorY + row < image.height; ++row) {
        auto* out = reinterpret_cast<uint32_t*>(image.data + static_cast<size_t>(cursorY + row) * image.stride);
        for (int col = std::max(0, -cursorX); col < pointer->width && cursorX + col < image.width; ++col) {
            // Premultiplied ARGB over opaque BGRX: out = src + out * (1 - alpha).
            const uint32_t src = pixels[row * pointer->width + col];
            const uint32_t alpha = src >> 24;
            // Fully transparent pixels leave the frame as it is.
            if (alpha == 0) continue;
            uint32_t& dst = out[cursorX + col];
            // The result's fourth byte is forced to 255 so the frame stays opaque.
            uint32_t blended = 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                const uint32_t s = (src >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
                // Blue, green and red in turn. Example: s 128, alpha 128, d 200 gives 128 + 200 *
                // 127 / 255 = 227; the min caps any sum above 255.
                blended |= std::min<uint32_t>(255, s + d * (255 - alpha) / 255) << shift;
            }
            dst = blended;
        }
    }
}

void CaptureState::Release() {
    // Unwatch runs first, while the connection is still open, so the server can drop the
    // selections and damage object.
    Unwatch();
    FreeBuffer();
    plainImage.reset();
    // The round trip lets the server handle the detach and free requests before the connection is
    // dropped.
    if (connection) connection->RoundTrip();
    connection.reset();
    features = {};
    opaqueUsable = false;
    // Only the learnt state is cleared; window, monitor and the other settings are kept, so
    // CreateDevice and CreateItem can run again on them.
    width = height = originX = originY = borderWidth = 0;
    depth = 0;
    pointerInside = false;
}

}  // namespace Zento::WinRT
