/*
 * Talks to one Janus session through libcurl. Post stamps each request with a transaction number
 * and the token and returns the parsed reply, while a poll thread long-polls the session URL and
 * passes each event to the handler registered for its sender handle. Open must succeed first,
 * since Attach, Detach, Message and Trickle post to sessionUrl, which Open sets. The closing flag
 * is shared with curl's progress callback so Close can cut a long poll short; the handler map
 * behind mutex is read by the poll thread and changed by Attach, Detach and Close.
 */
#include "rtc_standin/JanusClient.h"

#include <curl/curl.h>

#include <utility>

#include "common/logging/Log.h"

namespace Zento::RTCStandIn {
namespace {

// Returning the full byte count tells curl the data was taken; any other value aborts the
// transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Aborts a transfer once the client closes (the long poll waits up to 30 s otherwise).
int Progress(void* closing, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero return makes curl abort the transfer with an error.
    return static_cast<std::atomic<bool>*>(closing)->load() ? 1 : 0;
}

// One HTTP exchange; false when it did not complete with status 200.
bool Exchange(const std::string& url, const std::string* body, long timeoutSeconds, std::atomic<bool>* closing,
              std::string* reply, std::string* why) {
    // The unique_ptr frees the handle on every return. If curl_easy_init fails, false comes back
    // without why being set.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return false;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // NOSIGNAL keeps curl from using signals for its timeouts.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, timeoutSeconds);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 5L);
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
    if (body) curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body->c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, reply);
    // Only the poll passes closing; ordinary requests keep progress callbacks off.
    if (closing) {
        curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, Progress);
        curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, closing);
    }
    const CURLcode code = curl_easy_perform(curl.get());
    curl_slist_free_all(headers);
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK || status != 200) {
        // why gets curl's error text, or the status, e.g. "HTTP status 404".
        if (why) *why = code != CURLE_OK ? curl_easy_strerror(code) : "HTTP status " + std::to_string(status);
        return false;
    }
    return true;
}

}  // namespace

JanusClient::JanusClient(std::string url_, std::string token_, std::shared_ptr<Logger> logger_)
    : url(std::move(url_)), token(std::move(token_)), logger(std::move(logger_)) {}

JanusClient::~JanusClient() { Close(); }

JanusClient::Json JanusClient::Post(const std::string& to, Json body, long timeoutSeconds) {
    // Each request gets a fresh transaction such as z1, z2 …, from an atomic counter.
    body["transaction"] = "z" + std::to_string(++transactions);
    body["token"] = token;
    const std::string text = body.dump();
    std::string reply, why;
    if (!Exchange(to, &text, timeoutSeconds, nullptr, &reply, &why)) {
        ZLOG(logger, LOG_WARN, "SFU request %s failed: %s", body.value("janus", "").c_str(), why.c_str());
        // Null means no usable reply. A Janus error reply is still returned, so callers check its
        // janus field.
        return nullptr;
    }
    auto json = Json::parse(reply, nullptr, false);
    if (!json.is_object()) return nullptr;
    if (json.value("janus", "") == "error") {
        ZLOG(logger, LOG_WARN, "SFU refused %s: %s", body.value("janus", "").c_str(), json.dump().c_str());
    }
    return json;
}

bool JanusClient::Open(LostHandler lost, std::string* why) {
    const Json created = Post(url, {{"janus", "create"}});
    if (!created.is_object() || created.value("janus", "") != "success" || !created["data"]["id"].is_number()) {
        if (why) *why = "the SFU at " + url + " did not open a session";
        return false;
    }
    // Later requests go to the session path: session id 42 → url/42, and handle requests to
    // url/42/<handle>.
    sessionUrl = url + "/" + std::to_string(created["data"]["id"].get<uint64_t>());
    onLost = std::move(lost);
    // closing is reset before the thread starts, so an Open after Close polls again.
    closing = false;
    poller = std::thread([this] { Poll(); });
    return true;
}

void JanusClient::Close() {
    // Nothing to do if Open never succeeded or Close already ran.
    if (!poller.joinable()) return;
    // Set before destroy so the progress callback aborts the pending long poll. Handlers are
    // cleared only after the join, so none runs once Close returns.
    closing = true;
    Post(sessionUrl, {{"janus", "destroy"}}, 3);
    poller.join();
    std::lock_guard lock(mutex);
    handlers.clear();
}

uint64_t JanusClient::Attach(EventHandler handler) {
    const Json attached = Post(sessionUrl, {{"janus", "attach"}, {"plugin", "janus.plugin.videoroom"}});
    if (!attached.is_object() || attached.value("janus", "") != "success" || !attached["data"]["id"].is_number()) {
        return 0;
    }
    const uint64_t handle = attached["data"]["id"].get<uint64_t>();
    std::lock_guard lock(mutex);
    // Kept as a shared_ptr so Poll can call a handler after dropping the lock, even while Detach
    // removes it.
    handlers[handle] = std::make_shared<EventHandler>(std::move(handler));
    return handle;
}

void JanusClient::Detach(uint64_t handle) {
    {
        std::lock_guard lock(mutex);
        // An unknown or already detached handle sends nothing.
        if (!handlers.erase(handle)) return;
    }
    Post(sessionUrl + "/" + std::to_string(handle), {{"janus", "detach"}}, 3);
}

JanusClient::Json JanusClient::Message(uint64_t handle, const Json& body, const Json* jsep) {
    Json message{{"janus", "message"}, {"body", body}};
    if (jsep) message["jsep"] = *jsep;
    return Post(sessionUrl + "/" + std::to_string(handle), std::move(message));
}

void JanusClient::Trickle(uint64_t handle, const Json& candidate) {
    Json message{{"janus", "trickle"}};
    // A null candidate becomes Janus's end-of-candidates marker {"completed": true}.
    message["candidate"] = candidate.is_null() ? Json{{"completed", true}} : candidate;
    Post(sessionUrl + "/" + std::to_string(handle), std::move(message));
}

void JanusClient::Poll() {
    int failures = 0;
    // maxev=10 lets one reply carry up to ten events, as an object or an array. The 40 s timeout
    // leaves room for the server holding the request.
    while (!closing) {
        std::string reply, why;
        const std::string poll = sessionUrl + "?maxev=10&token=" + token;
        if (!Exchange(poll, nullptr, 40, &closing, &reply, &why)) {
            // A failure while closing is the abort from Close, not a lost server.
            if (closing) return;
            // One retry covers a hiccup; a second failure in a row means Janus is gone.
            if (++failures < 2) continue;
            ZLOG(logger, LOG_WARN, "SFU session lost: %s", why.c_str());
            if (onLost) onLost("the SFU connection was lost: " + why);
            return;
        }
        failures = 0;
        auto events = Json::parse(reply, nullptr, false);
        if (events.is_object()) events = Json::array({events});
        if (!events.is_array()) continue;
        for (const auto& event : events) {
            if (!event.is_object()) continue;
            const std::string kind = event.value("janus", "");
            if (kind == "keepalive") continue;
            // A session timeout, or an error not tied to a handle, ends the session; onLost is
            // skipped once Close is under way.
            if (kind == "timeout" || (kind == "error" && !event.contains("sender"))) {
                ZLOG(logger, LOG_WARN, "SFU session ended: %s", event.dump().c_str());
                if (onLost && !closing) onLost("the SFU ended the session");
                return;
            }
            std::shared_ptr<EventHandler> handler;
            // Events whose sender is missing or no longer attached are dropped.
            if (event.contains("sender") && event["sender"].is_number()) {
                std::lock_guard lock(mutex);
                const auto found = handlers.find(event["sender"].get<uint64_t>());
                if (found != handlers.end()) handler = found->second;
            }
            // Called without the mutex held, so a handler may Attach or Detach.
            if (handler) (*handler)(event);
        }
    }
}

}  // namespace Zento::RTCStandIn
