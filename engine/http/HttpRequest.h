// HttpRequest and HttpResult: one call of the meeting service. The endpoint builds the request
// and fills its body; HttpAPI::SendHTTPRequest performs it and returns the result.
#pragma once

#include <curl/curl.h>

#include <array>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace Zento {
class Logger;
}

namespace Zento::ConferenceEngine {

enum HttpScheme : uint8_t { HTTP_SCHEME_HTTP = 1, HTTP_SCHEME_HTTPS = 2 };
enum HttpMethod : uint8_t { HTTP_METHOD_GET = 1, HTTP_METHOD_POST = 2 };
enum HttpContentType : uint8_t { HTTP_CONTENT_JSON = 6 };

// The reply body as it arrives; filled by HttpAPI::OnResultData.
struct HttpResponse {
    std::string data;
    std::shared_ptr<Logger> logger;  // where a failed receive is reported
};

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

class HttpRequest {
public:
    explicit HttpRequest(const std::string& url);
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    uint8_t scheme;                          // HTTPS when the URL contains "https" anywhere, in any case
    uint8_t method = HTTP_METHOD_POST;
    uint8_t contentType = HTTP_CONTENT_JSON;
    std::string url;
    nlohmann::json body;                     // null until the endpoint fills it
    std::string postData;                    // the serialised body, made by SetCurlHandle
    int tryCount = 1;                        // transfer attempts
    int timeout = 15;                        // whole-transfer limit, seconds
    HttpResponse response;
    std::unique_ptr<CURL, CurlDeleter> handle;
    std::unique_ptr<curl_slist, CurlDeleter> headers;  // released with the request
    std::array<char, CURL_ERROR_SIZE> errorText{};     // libcurl's words for a failed transfer
};

struct HttpResult {
    int errCode = 0;       // internal result code (see HttpAPI::ToErrorCode)
    std::string errMsg;    // the envelope's "errmsg"
    nlohmann::json data;   // the envelope's "data" when it is an object, else null
};

}  // namespace Zento::ConferenceEngine
