// The transport half of HttpAPI: URLs, transfer options, the transfer, the receive callback,
// the reply envelope and the result-code table.
#include "engine/http/HttpAPI.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>

#include "common/logging/Log.h"
#include "engine/api/ZentoConferenceEngineDefines.h"
#include "engine/http/HttpKit.h"
#include "engine/http/SecretMask.h"
#include "engine/util/JsonDepth.h"
#include "platform/Connectivity.h"

namespace Zento::ConferenceEngine {
namespace {

// Seconds allowed for the connection itself, apart from the whole transfer's own limit.
constexpr long kConnectTimeoutSeconds = 5;
// With the next constant, libcurl ends a transfer whose speed stays below 30 bytes per second for
// 5 seconds, so a service that sends nothing at all is given up after about 5 s.
constexpr long kLowSpeedTimeSeconds = 5;
constexpr long kLowSpeedLimitBytes = 30;
// No meeting-service reply comes near this; a larger one is refused rather than buffered.
constexpr size_t kMaxReplyBytes = 64u << 20;

// Null, {} and [] all count as no body: such a POST sends zero bytes and the log leaves out the
// parameters.
bool EmptyBody(const nlohmann::json& body) {
    return body.is_null() || ((body.is_object() || body.is_array()) && body.empty());
}

// The "errcode" of an envelope as an int: a JSON integer, or a text that starts with a decimal
// number (leading blanks and a sign allowed, the rest ignored). Anything else is not usable.
bool ReadErrorCode(const nlohmann::json& value, int& code) {
    // The unsigned case is checked first, because a value above the int64_t range would not
    // survive get<int64_t>; for example 3000000000 is refused, not truncated.
    if (value.is_number_integer()) {  // signed and unsigned alike
        if (value.is_number_unsigned()) {
            const auto number = value.get<uint64_t>();
            if (number > static_cast<uint64_t>(std::numeric_limits<int>::max())) return false;
            code = static_cast<int>(number);
            return true;
        }
        const auto number = value.get<int64_t>();
        if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) return false;
        code = static_cast<int>(number);
        return true;
    }
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    char* end = nullptr;
    // strtol only sets errno on overflow, so a stale ERANGE left by an earlier call would
    // otherwise refuse a valid code.
    errno = 0;
    const long number = std::strtol(text.c_str(), &end, 10);
    // " 4002abc" reads as 4002; "abc" leaves end at the start of the text and is refused, as is
    // any number outside the int range.
    if (end == text.c_str() || errno == ERANGE || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max()) {
        return false;
    }
    code = static_cast<int>(number);
    return true;
}

// One row of the table: the code ToErrorCode is given, the text it logs, and the public result
// code it returns.
struct CodeEntry {
    int code;
    const char* message;
    int publicCode;
};

// Codes 1 and 9 are the only rows that map to the no-network result; a code missing from the
// table, such as 4011, falls through ToErrorCode to not-allowed.
constexpr CodeEntry kCodeTable[] = {
    {0, "Return OK", ZENTO_OK},
    {1, "No network", ZENTO_ERR_NO_NETWORK},
    {2, "Client protocol parse error", ZENTO_ERR_NOT_ALLOWED},
    {3, "Result parse error", ZENTO_ERR_NOT_ALLOWED},
    {4, "Url not found", ZENTO_ERR_NOT_ALLOWED},
    {5, "Request time out", ZENTO_ERR_NOT_ALLOWED},
    {6, "Return error", ZENTO_ERR_NOT_ALLOWED},
    {7, "Return value is nullptr", ZENTO_ERR_NOT_ALLOWED},
    {8, "Download fail", ZENTO_ERR_NOT_ALLOWED},
    {9, "Cannot connect network or URL is invalid", ZENTO_ERR_NO_NETWORK},
    {10, "Request cancelled", ZENTO_ERR_NOT_ALLOWED},
    {1001, "Param error", ZENTO_ERR_INVALID_ARGUMENT},
    {1002, "Server system error", ZENTO_ERR_NOT_ALLOWED},
    {1003, "Allocate lps server addr fail", ZENTO_ERR_NOT_ALLOWED},
    {1004, "Allocate meeting signal proxy server addr fail", ZENTO_ERR_NOT_ALLOWED},
    {1005, "Request rmg allocate mediaserver fail", ZENTO_ERR_NOT_ALLOWED},
    {1006, "User auth failed", ZENTO_ERR_NOT_ALLOWED},
    {1007, "Session is invalid", ZENTO_ERR_NOT_ALLOWED},
    {1008, "Clientkey auth fail", ZENTO_ERR_NOT_ALLOWED},
    {4002, "Meeting not exist", ZENTO_ERR_MEETING_NOT_EXIST},
    {4003, "Not meeting member", ZENTO_ERR_NOT_MEMBER},
    {4004, "Mute audio fail", ZENTO_ERR_NOT_ALLOWED},
    {4005, "Mute video fail", ZENTO_ERR_NOT_ALLOWED},
    {4006, "Mute meeting fail", ZENTO_ERR_NOT_ALLOWED},
    {4007, "Kick member fail", ZENTO_ERR_NOT_ALLOWED},
    {4008, "Stop meeting fail", ZENTO_ERR_NOT_ALLOWED},
    {4009, "Send message fail", ZENTO_ERR_NOT_ALLOWED},
    {4010, "CurrentUser already be kicked ,join failed", ZENTO_ERR_NOT_ALLOWED},
};

}  // namespace

HttpAPI::HttpAPI(std::shared_ptr<Logger> loggerValue, DeviceIdentity identityValue, Settings::Values settingsValue)
    : logger(std::move(loggerValue)), identity(std::move(identityValue)), settings(std::move(settingsValue)) {
    // Called only so that HttpKit's single instance exists before this client sends anything.
    HttpKit::Instance();
}

// Only the logger, identity, settings and root host are carried over to the new client.
std::shared_ptr<HttpAPI> HttpAPI::Clone() const {
    auto copy = std::make_shared<HttpAPI>(logger, identity, settings);
    copy->SetRootHost(GetRootHost());
    return copy;
}

// Raising the epoch cancels every request that captured the old value, both in Perform's polling
// loop and in the wait between attempts; later requests capture the new value and run normally.
void HttpAPI::CancelInFlight() {
    {
        std::lock_guard lock(mutex);
        ++cancelEpoch;
    }
    cancelWake.notify_all();
}

// Like CancelInFlight, but stopped stays set, so every later request is also refused before it is
// sent.
void HttpAPI::Stop() {
    {
        std::lock_guard lock(mutex);
        stopped = true;
        ++cancelEpoch;
    }
    cancelWake.notify_all();
}

// True once the client is stopped or once any cancel has happened since the epoch was captured.
bool HttpAPI::Cancelled(uint64_t epoch) const { return stopped.load() || cancelEpoch.load() != epoch; }

CURLcode HttpAPI::Perform(HttpRequest& request, uint64_t epoch) {
    // The multi interface only so that the transfer can be abandoned between two short waits;
    // libcurl still applies the request's time limits.
    CURLM* multi = curl_multi_init();
    if (!multi) return CURLE_OUT_OF_MEMORY;
    CURL* handle = request.handle.get();
    CURLcode result = CURLE_OK;
    if (curl_multi_add_handle(multi, handle) != CURLM_OK) {
        curl_multi_cleanup(multi);
        return CURLE_FAILED_INIT;
    }
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        // The transfer has ended; CURLE_RECV_ERROR stands unless libcurl reports a done message
        // for this handle.
        if (running == 0) {
            int left = 0;
            result = CURLE_RECV_ERROR;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == handle) result = message->data.result;
            }
            break;
        }
        // Checked between polls, so a cancel abandons the transfer within about one 50 ms poll.
        if (Cancelled(epoch)) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // Waits up to 50 ms, or less when one of the transfer's sockets has activity.
        curl_multi_poll(multi, nullptr, 0, 50, nullptr);
    }
    // The easy handle is taken out of the multi handle, so it can be queried for its status and
    // performed again on the next attempt.
    curl_multi_remove_handle(multi, handle);
    curl_multi_cleanup(multi);
    return result;
}

void HttpAPI::SetRootHost(const std::string& host) {
    std::lock_guard lock(mutex);
    rootHost = host;
}

std::string HttpAPI::GetRootHost() const {
    std::lock_guard lock(mutex);
    return rootHost;
}

std::string HttpAPI::GetRequestUrl(const std::string& path) const {
    const std::string host = GetRootHost();
    if (host.empty()) {
        ZLOG(logger, LOG_ERROR, "GetRequestUrl server address is empty, Please setRootHost first!!!");
        return {};
    }
    return host + "/" + "room" + "/" + path;
}

bool HttpAPI::SetCurlHandle(HttpRequest* request) {
    if (!request || !request->handle) return false;
    CURL* handle = request->handle.get();

    curl_easy_setopt(handle, CURLOPT_URL, request->url.c_str());
    // The whole transfer's limit in seconds, taken from the request; the low-speed guard below can
    // end it sooner.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(request->timeout));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeSeconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimitBytes);
    // Calls come from many threads: libcurl must never use signals for its timeouts.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Only the web: a root host such as file:///etc must never make the engine read local files.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Cleared so that the failure log never shows text left from an earlier use of the buffer.
    request->errorText[0] = '\0';
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, request->errorText.data());
    if (request->scheme == HTTP_SCHEME_HTTPS) {
        if (settings.tlsInsecure) {
            ZLOG(logger, LOG_WARN, "SetUpCurlHandle server certificate check is off (ZENTO_TLS_INSECURE)");
            curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
            curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
        } else {
            curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
            if (!settings.tlsCaBundle.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, settings.tlsCaBundle.c_str());
        }
    }
    if (request->contentType == HTTP_CONTENT_JSON) {
        // The header list is owned by the request, so it lives as long as the transfer that points
        // to it.
        request->headers.reset(curl_slist_append(nullptr, "Content-Type:application/json;charset=UTF-8"));
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, request->headers.get());
    }
    if (request->method == HTTP_METHOD_GET) curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    if (request->method == HTTP_METHOD_POST) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        if (!EmptyBody(request->body)) {
            // The replace handler puts a replacement character in place of invalid UTF-8 inside
            // the body's strings, where dump would otherwise throw.
            request->postData = request->body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        } else {
            request->postData.clear();  // an empty POST, never a read from standard input
        }
        // libcurl is given a pointer into postData and an explicit size, so postData must stay
        // unchanged until the transfer ends.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request->postData.c_str());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(request->postData.size()));
    }
    if (!EmptyBody(request->body)) {
        ZLOG(logger, LOG_DEBUG, "SetUpCurlHandle requestUrl: %s  requestParams: %s", request->url.c_str(),
             MaskSecrets(request->body).c_str());
    } else {
        ZLOG(logger, LOG_DEBUG, "SetUpCurlHandle  requestURL = %s", request->url.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpAPI::OnResultData);
    // The static write callback receives the request's response as its userdata.
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &request->response);
    return true;
}

std::unique_ptr<HttpResult> HttpAPI::SendHTTPRequest(HttpRequest* request) {
    if (!SetCurlHandle(request)) {
        ZLOG(logger, LOG_ERROR, "SendHTTPRequest error pRequest is null return!!!");
        return nullptr;
    }
    // OnResultData is static and only sees the response, so the response carries the logger it
    // logs with.
    request->response.logger = logger;
    auto result = std::make_unique<HttpResult>();
    // The epoch is captured before the check; any cancel after this moment changes the epoch and
    // is seen by Perform and by the wait between attempts.
    const uint64_t epoch = cancelEpoch.load();
    if (Cancelled(epoch)) {
        ZLOG(logger, LOG_DEBUG, "SendHTTPRequest requestURL = %s not sent, the client is stopped", request->url.c_str());
        result->errCode = HTTP_CANCELLED;
        return result;
    }
    ZLOG(logger, LOG_DEBUG, "SendHTTPRequest perform request!!!!");

    // The do-while makes at least one attempt even when tryCount is 0 or less.
    int attempts = request->tryCount;
    bool cancelled = false;
    do {
        const CURLcode code = Perform(*request, epoch);
        // Cancelled is checked as well, because a cancel can come just as a transfer completes.
        if (code == CURLE_ABORTED_BY_CALLBACK || Cancelled(epoch)) {
            ZLOG(logger, LOG_DEBUG, "SendHTTPRequest requestURL = %s cancelled", request->url.c_str());
            cancelled = true;
            break;
        }
        ZLOG(logger, LOG_DEBUG, "SendHTTPRequest: requestUrl = %s tryCount %d result(%d-{0:success;28:timeout})",
             request->url.c_str(), attempts, static_cast<int>(code));
        if (code == CURLE_OK) break;
        // A refused certificate and a missing network both end without an HTTP status; only
        // libcurl's own text tells them apart.
        ZLOG(logger, LOG_ERROR, "SendHTTPRequest: requestUrl = %s failed(%d): %s", request->url.c_str(),
             static_cast<int>(code), request->errorText[0] ? request->errorText.data() : curl_easy_strerror(code));
        // The wait grows with the attempts still remaining: with tryCount 3, the first failure
        // waits 2^3+5 = 13 s and the second 2^2+5 = 9 s; there is no wait after the last attempt.
        // The wait ends early, as a cancel, once Cancelled(epoch) is true.
        if (attempts > 1) {
            std::unique_lock lock(mutex);
            if (cancelWake.wait_for(lock, std::chrono::seconds((1 << std::min(attempts, 16)) + 5),
                                    [&] { return Cancelled(epoch); })) {
                cancelled = true;
                break;
            }
        }
    } while (--attempts > 0);
    if (cancelled) {
        result->errCode = HTTP_CANCELLED;
        return result;
    }

    // The status is the last attempt's; it stays -1 if the status cannot be read, and so falls to
    // the default case. A status of 0 means no HTTP reply arrived.
    long status = -1;
    curl_easy_getinfo(request->handle.get(), CURLINFO_RESPONSE_CODE, &status);
    switch (status) {
        case 200:
            // A 200 reply that is not JSON keeps the errCode HttpResult was constructed with.
            if (request->contentType == HTTP_CONTENT_JSON) ParseJsonResult(request->response.data, result.get());
            break;
        // With no status, the platform's connectivity check decides between "cannot connect" and
        // "no network".
        case 0: result->errCode = Platform::InternetConnected() ? HTTP_CANNOT_CONNECT : HTTP_NO_NETWORK; break;
        case 404: result->errCode = HTTP_URL_NOT_FOUND; break;
        case 408:
        case 504: result->errCode = HTTP_TIMEOUT; break;
        default: result->errCode = HTTP_RETURN_ERROR; break;
    }
    ZLOG(logger, LOG_DEBUG, "SendHTTPRequest requestURL = %s, httpCode = %d, result = %s, errCode = %d",
         request->url.c_str(), static_cast<int>(status), MaskSecretsInText(request->response.data).c_str(),
         result->errCode);
    return result;
}

// libcurl's write callback: returning a count other than the chunk's length makes libcurl end the
// transfer with an error.
size_t HttpAPI::OnResultData(char* chunk, size_t size, size_t count, void* userdata) {
    auto* response = static_cast<HttpResponse*>(userdata);
    if (!response) return 0;
    size_t length = 0;
    // An overflowing size is pushed to the maximum so that it can never pass the cap below.
    if (__builtin_mul_overflow(size, count, &length)) length = std::numeric_limits<size_t>::max();
    size_t requested = 0;
    if (__builtin_add_overflow(response->data.size(), length, &requested) ||
        __builtin_add_overflow(requested, size_t{1}, &requested)) {
        requested = std::numeric_limits<size_t>::max();
    }
    bool stored = false;
    // The +1 added above counts one byte more than the data: with 64 MiB minus 10 bytes already
    // stored, a 16-byte chunk is refused.
    if (requested <= kMaxReplyBytes) {
        try {
            response->data.append(chunk, length);
            stored = true;
        } catch (const std::bad_alloc&) {
        }
    }
    if (!stored) {
        ZLOG(response->logger, LOG_ERROR, "recv httpresult data size %zu realloc size %zu failed ignore!!!", length,
             requested);
        // Swapping with an empty string frees the partial reply's memory instead of only clearing
        // it.
        std::string().swap(response->data);
        return 0;
    }
    return length;
}

void HttpAPI::ParseJsonResult(const std::string& body, HttpResult* result) {
    if (!result) return;
    if (body.empty()) {
        result->errCode = HTTP_RESULT_PARSE_ERROR;
        return;
    }
    // Deep nesting is refused before nlohmann parses the text.
    if (JsonNestsDeeperThan(body)) {
        ZLOG(logger, LOG_ERROR, "parseJsonResult not valid JSON fromat :nested deeper than %zu levels",
             kMaxJsonNesting);
        result->errCode = HTTP_RESULT_PARSE_ERROR;
        return;
    }
    nlohmann::json envelope;
    try {
        envelope = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& error) {
        ZLOG(logger, LOG_ERROR, "parseJsonResult not valid JSON fromat :%s", error.what());
        result->errCode = HTTP_RESULT_PARSE_ERROR;
        return;
    }
    // Without a usable "errcode" nothing tells us the call worked.
    result->errCode = HTTP_RESULT_PARSE_ERROR;
    if (!envelope.is_object()) return;
    if (const auto code = envelope.find("errcode"); code != envelope.end()) {
        int value = 0;
        if (ReadErrorCode(*code, value)) result->errCode = value;
    }
    if (const auto message = envelope.find("errmsg"); message != envelope.end() && message->is_string()) {
        result->errMsg = message->get<std::string>();
    }
    if (const auto data = envelope.find("data"); data != envelope.end() && data->is_object()) {
        // Moving out is fine here: the envelope is local and is not read again.
        result->data = std::move(*data);
    }
}

// Linear search of the table; code 0 is logged as info and every other code as an error.
int HttpAPI::ToErrorCode(int code) {
    for (const auto& entry : kCodeTable) {
        if (entry.code != code) continue;
        ZLOG(logger, code == 0 ? LOG_INFO : LOG_ERROR, "%s", entry.message);
        return entry.publicCode;
    }
    // A failure the table does not know is still a failure.
    ZLOG(logger, LOG_ERROR, "Unknown error code %d", code);
    return ZENTO_ERR_NOT_ALLOWED;
}

}  // namespace Zento::ConferenceEngine
