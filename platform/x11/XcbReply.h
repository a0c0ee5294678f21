// Waiting for X replies without a process-wide error handler: every request's error comes back with
// its own reply, so a window that vanishes in the middle of a query is just a missing reply, on any
// thread, whatever the host process does with its own X connections.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace Zento::Platform {

struct XcbFree {
    void operator()(void* p) const { std::free(p); }
};

template <class T>
using XcbPtr = std::unique_ptr<T, XcbFree>;

// The reply to one request; null when the request failed, with the X error code in *errorCode
// (0 when the connection itself broke).
template <class Reply, class Cookie>
XcbPtr<Reply> Await(xcb_connection_t* connection, Cookie cookie,
                    Reply* (*replyFunction)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                    uint8_t* errorCode = nullptr) {
    xcb_generic_error_t* error = nullptr;
    XcbPtr<Reply> reply(replyFunction(connection, cookie, &error));
    if (errorCode) *errorCode = error ? error->error_code : 0;
    std::free(error);
    if (error) reply.reset();
    return reply;
}

// The outcome of a request without a reply, sent with its *_checked variant: true when it succeeded.
inline bool Succeeded(xcb_connection_t* connection, xcb_void_cookie_t cookie, uint8_t* errorCode = nullptr) {
    XcbPtr<xcb_generic_error_t> error(xcb_request_check(connection, cookie));
    if (errorCode) *errorCode = error ? error->error_code : 0;
    return !error && !xcb_connection_has_error(connection);
}

}  // namespace Zento::Platform
