/*
 * Copies a frame on the X server into a 32-bit ARGB pixmap that lives in a shared memory segment,
 * with opaque alpha, using the Render extension. Setup looks up the 24-bit source and 32-bit
 * target picture formats once; Bind then makes the segment-backed pixmap, its target picture and a
 * root picture, and must run before Queue. Queue sends the copy for one frame without waiting, and
 * the static Finish later checks its requests. Unbind releases what Bind made and runs again at
 * the start of each Bind.
 */
#include "capture/OpaqueCopy.h"

#include <xcb/shm.h>

#include "platform/x11/XcbReply.h"

namespace Zento::WinRT {
namespace {

using Platform::Await;
using Platform::Succeeded;

// Accepts only 8-bit channels with red at bit 16, green at bit 8 and blue at bit 0.
bool IsRgb(const xcb_render_directformat_t& d) {
    return d.red_shift == 16 && d.red_mask == 0xFF && d.green_shift == 8 && d.green_mask == 0xFF &&
           d.blue_shift == 0 && d.blue_mask == 0xFF;
}

}  // namespace

bool OpaqueCopy::Setup(xcb_connection_t* c, bool sharedPixmaps) {
    // Cleared first, so a Setup that returns early leaves Available() false.
    sourceFormat = targetFormat = 0;
    const xcb_query_extension_reply_t* render = xcb_get_extension_data(c, &xcb_render_id);
    if (!sharedPixmaps || !render || !render->present) return false;
    auto formats = Await(c, xcb_render_query_pict_formats(c), xcb_render_query_pict_formats_reply);
    if (!formats) return false;
    for (auto f = xcb_render_query_pict_formats_formats_iterator(formats.get()); f.rem;
         xcb_render_pictforminfo_next(&f)) {
        const xcb_render_pictforminfo_t& info = *f.data;
        if (info.type != XCB_RENDER_PICT_TYPE_DIRECT || !IsRgb(info.direct)) continue;
        // If several formats match, the last one listed wins.
        if (info.depth == 24 && info.direct.alpha_mask == 0) sourceFormat = info.id;
        // A Render source with no alpha channel counts as fully opaque, so copying from this
        // 24-bit source into this target gives alpha 0xFF.
        if (info.depth == 32 && info.direct.alpha_shift == 24 && info.direct.alpha_mask == 0xFF)
            targetFormat = info.id;
    }
    return Available();
}

bool OpaqueCopy::Bind(xcb_connection_t* c, xcb_window_t rootWindow, uint32_t segment, int w, int h) {
    // Releases the previous binding, so binding again at a new size leaves nothing behind.
    Unbind(c);
    pixmap = xcb_generate_id(c);
    // Depth 32 at offset 0 of the segment; width and height are narrowed to 16 bits, the
    // protocol's size field.
    const auto made = xcb_shm_create_pixmap_checked(c, pixmap, rootWindow, static_cast<uint16_t>(w),
                                                    static_cast<uint16_t>(h), 32, segment, 0);
    target = xcb_generate_id(c);
    const auto pictured = xcb_render_create_picture_checked(c, target, pixmap, targetFormat, 0, nullptr);
    // The root as a source shows what its children show, as on screen.
    root = xcb_generate_id(c);
    const uint32_t includeInferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
    const auto rootPictured = xcb_render_create_picture_checked(c, root, rootWindow, sourceFormat,
                                                                XCB_RENDER_CP_SUBWINDOW_MODE, &includeInferiors);
    // All three requests are sent before any is checked; a failure in any of them undoes the whole
    // binding.
    const bool ok = Succeeded(c, made) && Succeeded(c, pictured) && Succeeded(c, rootPictured);
    if (!ok) {
        Unbind(c);
        return false;
    }
    // Set only on success, because Unbind has zeroed them and Bound compares against them.
    width = w;
    height = h;
    return true;
}

void OpaqueCopy::Unbind(xcb_connection_t* c) {
    if (target) xcb_render_free_picture(c, target);
    if (pixmap) xcb_free_pixmap(c, pixmap);
    if (root) xcb_render_free_picture(c, root);
    // Zeroed so that a second Unbind sends no requests.
    target = root = 0;
    pixmap = 0;
    width = height = 0;
}

OpaqueCopy::Pending OpaqueCopy::Queue(xcb_connection_t* c, xcb_drawable_t source, bool isRoot, int16_t x, int16_t y) {
    Pending pending;
    // The root picture from Bind is reused; any other source gets a new picture for this one
    // frame.
    xcb_render_picture_t picture = root;
    if (!isRoot) {
        picture = xcb_generate_id(c);
        pending.requests[pending.count++] =
            xcb_render_create_picture_checked(c, picture, source, sourceFormat, 0, nullptr);
    }
    // SRC replaces the target pixels rather than blending. The source is read from (x, y), and the
    // bound size is written at (0, 0) of the target.
    pending.requests[pending.count++] = xcb_render_composite_checked(
        c, XCB_RENDER_PICT_OP_SRC, picture, XCB_NONE, target, x, y, 0, 0, 0, 0, static_cast<uint16_t>(width),
        static_cast<uint16_t>(height));
    // The server handles requests in order, so the composite above uses the picture before this
    // free.
    if (!isRoot) xcb_render_free_picture(c, picture);
    return pending;
}

bool OpaqueCopy::Finish(xcb_connection_t* c, const Pending& pending, uint8_t* errorCode) {
    bool ok = true;
    // Every cookie is checked even after a failure, so no reply is left unread. Only the first
    // failure's code is kept: if both requests fail, errorCode holds the create error.
    for (int i = 0; i < pending.count; ++i) {
        uint8_t code = 0;
        if (!Succeeded(c, pending.requests[i], &code) && ok) {
            ok = false;
            if (errorCode) *errorCode = code;
        }
    }
    return ok;
}

}  // namespace Zento::WinRT
