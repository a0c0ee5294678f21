// An in-process HTTP or HTTPS server on a free loopback port for tests of HTTP clients. It
// records every request it receives and answers with a fixed reply or a handler's reply.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace Zento::Testing {

class TestCertificates;

class HttpTestServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::string body;
        std::multimap<std::string, std::string> headers;
        // First value of a header (case-insensitive name), empty when absent.
        std::string Header(const std::string& name) const;
    };
    struct Reply {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
    };
    using Handler = std::function<Reply(const Request&)>;

    // With certificates the server speaks HTTPS with their server certificate; else plain HTTP.
    explicit HttpTestServer(const TestCertificates* certificates = nullptr);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // Binds 127.0.0.1 on a port the kernel picks and serves on a thread; true once it accepts.
    bool Start();
    // Stops serving and joins the thread; also done by the destructor.
    void Stop();

    uint16_t Port() const { return port; }
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
    std::string Url() const;

    // The reply to every request from now on (default: 200 with an empty body).
    void SetReply(const Reply& reply);
    // Or a handler that makes each reply.
    void SetHandler(Handler handler);
    // The requests received so far, oldest first.
    std::vector<Request> Requests() const;
    void ClearRequests();

private:
    const bool secure;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    uint16_t port = 0;
    mutable std::mutex mutex;
    Handler handler;
    std::vector<Request> requests;
};

}  // namespace Zento::Testing
