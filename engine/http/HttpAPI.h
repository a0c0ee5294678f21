// HttpAPI: the engine's client of the meeting REST service. Every call is one synchronous POST
// of a JSON body on the calling thread; the reply is an envelope {"errcode", "errmsg", "data"}.
// The endpoint methods report public result codes (ZentoConferenceEngineDefines.h) and run
// their callbacks on the calling thread before they return. Several threads may call at once.
// Calls can be cut short from any thread: CancelInFlight() ends the transfers under way (within
// about 50 ms) and Stop() also refuses every later one; a cut call reports HTTP_CANCELLED.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/http/HttpRequest.h"
#include "engine/util/PCInfoManager.h"
#include "engine/util/Settings.h"

namespace Zento {
class Logger;
}

namespace Zento::ConferenceEngine {

class UserInfo;
struct RoomInfo;

// Internal result codes set by the transport; the service's "errcode" values share the space.
enum HttpErrorCode : int {
    HTTP_OK = 0,
    HTTP_NO_NETWORK = 1,
    HTTP_RESULT_PARSE_ERROR = 3,
    HTTP_URL_NOT_FOUND = 4,
    HTTP_TIMEOUT = 5,
    HTTP_RETURN_ERROR = 6,
    HTTP_CANNOT_CONNECT = 9,
    HTTP_CANCELLED = 10,  // cut short by CancelInFlight() or Stop()
};

class HttpAPI {
public:
    // identity: what sign-in sends about this machine (the single-task manager's PCInfoManager
    // holds it). settings: the application key and secret and the TLS options, fixed for the life
    // of the client; by default the process's, read once as the library was loaded.
    HttpAPI(std::shared_ptr<Logger> logger, DeviceIdentity identity,
            Settings::Values settings = Settings::Process());
    HttpAPI(const HttpAPI&) = delete;
    HttpAPI& operator=(const HttpAPI&) = delete;

    // A new client with this one's logger, identity, settings and root host, cancelled apart.
    std::shared_ptr<HttpAPI> Clone() const;
    // Ends every transfer under way (and a wait between attempts); later calls go ahead.
    void CancelInFlight();
    // Ends every transfer under way and refuses every later one, for good.
    void Stop();

    // Base address of the service (scheme, host, port), read at the start of every call.
    void SetRootHost(const std::string& rootHost);
    std::string GetRootHost() const;

    // --- transport ---
    // root host + "/room/" + path; empty (and logged) without a root host.
    std::string GetRequestUrl(const std::string& path) const;
    // Performs the request; null only when request is null.
    std::unique_ptr<HttpResult> SendHTTPRequest(HttpRequest* request);
    // Applies every transfer option to the request's handle; false when it cannot.
    bool SetCurlHandle(HttpRequest* request);
    // libcurl write callback; userdata is the request's HttpResponse.
    static size_t OnResultData(char* chunk, size_t size, size_t count, void* userdata);
    // Fills result from a 200 reply's text.
    void ParseJsonResult(const std::string& body, HttpResult* result);
    // Public result code for an internal one; logs the code's message.
    int ToErrorCode(int code);

    // --- endpoints ---
    using ProfileCallback = std::function<void(UserInfo* profile, int code)>;
    using RoomCallback = std::function<int(RoomInfo* room, int code)>;
    using RoomInfoCallback = std::function<void(const std::string& data, int code)>;

    // Sign-in. The callback gets the filled profile (or null on a parameter error) and the code.
    void GetProfile(const std::string& userId, const std::string& userName, const std::string& password,
                    const std::string& session, const ProfileCallback& callback);
    // Room lookup; returns what the callback returns.
    int GetRoom(const std::string& roomId, bool rcFlag, const std::string& session, const RoomCallback& callback);
    // Room details; the callback gets the reply's "data" as compact JSON text ("null" without it).
    void GetRoomInfo(const std::string& meetingId, const std::string& session, const RoomInfoCallback& callback);
    int AudioMute(const std::string& meetingId, const std::string& session, const std::string& dst, bool muted);
    int VideoMute(const std::string& meetingId, const std::string& session, const std::string& dst, bool muted);
    int KickOutUser(const std::string& meetingId, const std::string& session, const std::string& dst);
    int RoomMute(const std::string& meetingId, const std::string& session, bool muted);
    int RoomClose(const std::string& meetingId, const std::string& session);
    int SendCustomerMessage(const std::string& meetingId, const std::string& session, const std::string& dst,
                            const std::string& msg);
    // Address of the translation push service into addr; addr is left alone when the reply has none.
    int GetTranslateLpsAddr(const std::string& session, std::string& addr);

private:
    // One call: URL, request with body, transfer, "Return Error" log. Null result when the URL
    // is empty or the request cannot be sent; then the caller reports code 3.
    // caller names the endpoint in log lines.
    std::unique_ptr<HttpResult> Call(const char* caller, const std::string& path, nlohmann::json body);
    // Call() and then the public code, for the endpoints that only report a code.
    int CallForCode(const char* caller, const std::string& path, nlohmann::json body);
    // AudioMute and VideoMute: switch one member's audio or video.
    int MemberMute(const char* caller, const char* path, const std::string& meetingId, const std::string& session,
                   const std::string& dst, bool muted);

    const std::shared_ptr<Logger> logger;
    const DeviceIdentity identity;
    const Settings::Values settings;
    // Runs the transfer of request with the multi interface, checking for a cut every 50 ms.
    CURLcode Perform(HttpRequest& request, uint64_t epoch);
    bool Cancelled(uint64_t epoch) const;

    mutable std::mutex mutex;  // guards rootHost; with cancelWake, ends a wait between attempts
    std::string rootHost;
    std::condition_variable cancelWake;
    std::atomic<uint64_t> cancelEpoch{0};
    std::atomic<bool> stopped{false};
};

}  // namespace Zento::ConferenceEngine
