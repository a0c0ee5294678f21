/*
 * Wraps an httplib server, plain or TLS, that binds a kernel-chosen loopback port and serves on
 * its own thread. Each GET or POST, whatever its path, is copied into a Request, appended to the
 * log and answered by the current handler. The mutex guards both the log and the handler, so tests
 * may replace the handler or read the log while requests are served.
 */
#include "test_support/HttpTestServer.h"

#include <httplib.h>
#include <strings.h>

#include "test_support/ChildProcess.h"
#include "test_support/TestCertificates.h"

namespace Zento::Testing {

std::string HttpTestServer::Request::Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        // Compares every header name without regard to case and returns the first match in the
        // multimap's order.
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return {};
}

HttpTestServer::HttpTestServer(const TestCertificates* certificates) : secure(certificates != nullptr) {
    if (certificates) {
        server = std::make_unique<httplib::SSLServer>(certificates->ServerCertFile().c_str(),
                                                      certificates->ServerKeyFile().c_str());
    } else {
        server = std::make_unique<httplib::Server>();
    }
    // The default 200 reply is installed before serving starts, so serve never calls an empty
    // handler.
    SetReply(Reply{});
    const auto serve = [this](const httplib::Request& in, httplib::Response& out) {
        Request request{in.method, in.path, in.body, {in.headers.begin(), in.headers.end()}};
        Handler current;
        {
            std::lock_guard lock(mutex);
            requests.push_back(request);
            // The handler is copied under the lock and called outside it, so a slow handler does
            // not block SetHandler or Requests.
            current = handler;
        }
        const Reply reply = current(request);
        out.status = reply.status;
        // Any 3xx reply gets a Location of /moved, giving redirect-following clients a target.
        if (reply.status >= 300 && reply.status < 400) out.set_header("Location", "/moved");
        out.set_content(reply.body, reply.contentType.c_str());
    };
    server->Get(".*", serve);
    server->Post(".*", serve);
}

HttpTestServer::~HttpTestServer() { Stop(); }

bool HttpTestServer::Start() {
    if (!server->is_valid()) return false;
    const int bound = server->bind_to_any_port("127.0.0.1");
    if (bound <= 0) return false;
    port = static_cast<uint16_t>(bound);
    thread = std::thread([this] { server->listen_after_bind(); });
    return WaitUntil([this] { return server->is_running(); }, std::chrono::seconds(5));
}

void HttpTestServer::Stop() {
    if (!thread.joinable()) return;
    // listen_after_bind may not have started its loop yet; stop() then has nothing to end.
    WaitUntil([this] { return server->is_running(); }, std::chrono::seconds(5));
    server->stop();
    thread.join();
}

std::string HttpTestServer::Url() const {
    return std::string(secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
}

void HttpTestServer::SetReply(const Reply& reply) {
    SetHandler([reply](const Request&) { return reply; });
}

void HttpTestServer::SetHandler(Handler next) {
    std::lock_guard lock(mutex);
    handler = std::move(next);
}

std::vector<HttpTestServer::Request> HttpTestServer::Requests() const {
    std::lock_guard lock(mutex);
    return requests;
}

void HttpTestServer::ClearRequests() {
    std::lock_guard lock(mutex);
    requests.clear();
}

}  // namespace Zento::Testing
