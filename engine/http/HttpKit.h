// HttpKit: the process-wide set-up of libcurl. The first HttpAPI creates it; it performs the
// global initialisation once and the global clean-up at process exit.
#pragma once

namespace Zento {

class HttpKit {
public:
    // The one instance, created on first use (thread-safe).
    static HttpKit& Instance();

    HttpKit(const HttpKit&) = delete;
    HttpKit& operator=(const HttpKit&) = delete;

private:
    HttpKit();
    ~HttpKit();
};

}  // namespace Zento
