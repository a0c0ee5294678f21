#include "engine/push/MosquittoClient.h"

#include <mosquitto.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "common/logging/Log.h"
#include "engine/util/Masking.h"
#include "engine/util/ZentoExceptionHandler.h"

namespace Zento {

namespace {

// One turn of the network thread waits at most this long for the socket, so a stop is noticed soon.
constexpr int kLoopTurnMs = 100;
// How long Disconnect lets the network thread send the DISCONNECT before it stops the thread.
constexpr std::chrono::milliseconds kDisconnectGrace{1000};

}  // namespace

void MosquittoClient::HandleDeleter::operator()(mosquitto* instance) const {
    mosquitto_disconnect(instance);
    mosquitto_destroy(instance);
}

MosquittoClient::MosquittoClient(Event* eventValue, std::shared_ptr<Logger> loggerValue)
    : event(eventValue), logger(std::move(loggerValue)) {}

MosquittoClient::~MosquittoClient() {
    StopNetworkLoop();  // the thread must be gone before the instance is freed
    handle.reset();
    ZLOG(logger, LOG_DEBUG, "~");
}

std::string MosquittoClient::LibraryVersion() {
    int major = 0, minor = 0, revision = 0;
    mosquitto_lib_version(&major, &minor, &revision);
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(revision);
}

void MosquittoClient::InitWithClientId(const char* clientIdValue) {
    host.clear();
    port = kDefaultPort;
    keepalive = kDefaultKeepalive;
    const std::string id = clientIdValue ? clientIdValue : "";
    if (handle) {
        if (id == clientId) return;
        // Same instance, new identity: a broker that sees the old id would take this session for
        // the old one (and end whoever still uses that id).
        StopNetworkLoop();
        if (mosquitto_reinitialise(handle.get(), clientIdValue, true, this) != MOSQ_ERR_SUCCESS) {
            ZLOG(logger, LOG_ERROR, "malloc instance Error: Invalid id and/or clean_session.");
            handle.reset();
            clientId.clear();
            return;
        }
        clientId = id;
        InstallCallbacks();
        return;
    }

    errno = 0;
    handle.reset(mosquitto_new(clientIdValue, true, this));
    if (!handle) {
        if (errno == ENOMEM) {
            ZLOG(logger, LOG_ERROR, "malloc instance failed: none avaliable memory.");
        } else if (errno == EINVAL) {
            ZLOG(logger, LOG_ERROR, "malloc instance Error: Invalid id and/or clean_session.");
        }
        return;
    }
    clientId = id;
    InstallCallbacks();
}

void MosquittoClient::InstallCallbacks() {
    // Our own thread runs the network loop: libmosquitto must lock and wake it accordingly.
    mosquitto_threaded_set(handle.get(), true);
    mosquitto_connect_callback_set(handle.get(), ConnectThunk);
    mosquitto_disconnect_callback_set(handle.get(), DisconnectThunk);
    mosquitto_publish_callback_set(handle.get(), PublishThunk);
    mosquitto_message_callback_set(handle.get(), MessageThunk);
    mosquitto_subscribe_callback_set(handle.get(), SubscribeThunk);
    mosquitto_unsubscribe_callback_set(handle.get(), UnsubscribeThunk);
    mosquitto_log_callback_set(handle.get(), LogThunk);
}

int MosquittoClient::Connect() {
    if (!handle) {
        ZLOG(logger, LOG_ERROR, "Connect failed, mosq is null.");
        return kNoHandle;
    }
    if (userName.empty() || password.empty()) {
        ZLOG(logger, LOG_ERROR, "Connect failed, username(%s) or pwd(%s) had't be set.", userName.c_str(),
             MaskedSecret(password).c_str());
        return kNoCredentials;
    }
    ZLOG(logger, LOG_DEBUG, "Connect to server (act = %s, pwd = %s)", userName.c_str(),
         MaskedSecret(password).c_str());

    int rc = mosquitto_username_pw_set(handle.get(), userName.c_str(), password.c_str());
    if (rc != MOSQ_ERR_SUCCESS) {
        ZLOG(logger, LOG_ERROR, "Connect failed, retCode(%d).", rc);
        return rc;
    }
    rc = OpenConnection();
    if (rc != MOSQ_ERR_SUCCESS) {
        if (rc == MOSQ_ERR_ERRNO) {
            ZLOG(logger, LOG_ERROR, "Connect failed:%d", rc);
        } else {
            ZLOG(logger, LOG_ERROR, "Connect failed(%d), Unable to connect errinfo(%s)", rc, mosquitto_strerror(rc));
        }
        return rc;
    }
    return MOSQ_ERR_SUCCESS;
}

int MosquittoClient::OpenConnection() {
    StopNetworkLoop();
    sessionUp = false;
    // Started without waiting; the wait for the host's answer below has a limit, unlike the
    // blocking connect, which a host that drops the attempt holds for minutes.
    int rc = mosquitto_connect_async(handle.get(), host.c_str(), port, keepalive);
    if (rc != MOSQ_ERR_SUCCESS) return rc;
    const int fd = mosquitto_socket(handle.get());
    pollfd wait{fd, POLLOUT, 0};
    const int ready = fd < 0 ? -1 : poll(&wait, 1, static_cast<int>(kConnectTimeout.count()));
    int error = 0;
    socklen_t length = sizeof error;
    if (ready <= 0) {
        error = ready == 0 ? ETIMEDOUT : (fd < 0 ? ENOTCONN : errno);
    } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        error = errno;
    }
    if (error != 0) {
        mosquitto_disconnect(handle.get());  // closes the half-open socket
        errno = error;
        return MOSQ_ERR_ERRNO;
    }
    loopStopping = false;
    loopEnded = false;
    loop = std::thread([this] { RunNetworkLoop(); });
    return MOSQ_ERR_SUCCESS;
}

void MosquittoClient::RunNetworkLoop() {
    ZentoExceptionHandler::EnsureAlternateStack();
    // Ends when asked to or when the connection is gone (the disconnect callback has then told the
    // owner, who decides whether to connect again).
    while (!loopStopping) {
        if (mosquitto_loop(handle.get(), kLoopTurnMs, 1) != MOSQ_ERR_SUCCESS) break;
    }
    loopEnded = true;
}

void MosquittoClient::StopNetworkLoop() {
    if (!loop.joinable()) return;
    loopStopping = true;
    loop.join();
}

void MosquittoClient::ReConnect() {
    if (!handle) {
        ZLOG(logger, LOG_ERROR, "Reconnect error mosq is null return!!!");
        return;
    }
    ZLOG(logger, LOG_DEBUG, "ReConnect to server (act = %s, pwd = %s)", userName.c_str(),
         MaskedSecret(password).c_str());
    Disconnect();
    // A full connect with the current settings: libmosquitto's own reconnect only repeats an
    // earlier connect, and there is none when the first attempt was put off while offline.
    int rc = mosquitto_username_pw_set(handle.get(), userName.c_str(), password.c_str());
    if (rc == MOSQ_ERR_SUCCESS) rc = OpenConnection();
    if (rc != MOSQ_ERR_SUCCESS) {
        if (rc == MOSQ_ERR_ERRNO) {
            ZLOG(logger, LOG_ERROR, "ReConnect failed(%d)", rc);
        } else {
            ZLOG(logger, LOG_ERROR, "ReConnect failed(%d), unable to connect errinfo(%s)", rc, mosquitto_strerror(rc));
        }
    }
}

void MosquittoClient::Disconnect() {
    if (!handle) return;
    ZLOG(logger, LOG_DEBUG, "Disconnect");
    int rc = mosquitto_disconnect(handle.get());
    if (rc != MOSQ_ERR_SUCCESS) {
        ZLOG(logger, LOG_WARN, "mosq disconnect failed(%d) info(%s)", rc, mosquitto_strerror(rc));
    }
    // The thread sends the DISCONNECT, closes the socket, reports it through OnDisconnect and ends;
    // a broker that takes no more data does not hold it up for long. Waiting for the thread
    // (instead of cancelling it) never leaves one of our callbacks cut off halfway.
    const auto deadline = std::chrono::steady_clock::now() + kDisconnectGrace;
    while (loop.joinable() && !loopEnded && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    StopNetworkLoop();
}

int MosquittoClient::Subscribe(const std::string& topic) {
    if (!handle) return MOSQ_ERR_INVAL;
    // libmosquitto would queue it for a session that may never come; say at once that there is none.
    const int rc = sessionUp ? mosquitto_subscribe(handle.get(), nullptr, topic.c_str(), 2) : MOSQ_ERR_NO_CONN;
    if (rc != MOSQ_ERR_SUCCESS) {
        ZLOG(logger, LOG_WARN, "subscribe failed(%d) info(%s)", rc, mosquitto_strerror(rc));
    }
    return rc;
}

void MosquittoClient::ConnectThunk(mosquitto*, void* self, int resultCode) {
    auto* client = static_cast<MosquittoClient*>(self);
    client->sessionUp = resultCode == 0;
    if (client->event) client->event->OnConnect(resultCode);
}

void MosquittoClient::DisconnectThunk(mosquitto*, void* self, int reasonCode) {
    auto* client = static_cast<MosquittoClient*>(self);
    client->sessionUp = false;
    if (client->event) client->event->OnDisconnect(reasonCode);
}

void MosquittoClient::PublishThunk(mosquitto*, void* self, int messageId) {
    if (auto* event = static_cast<MosquittoClient*>(self)->event) event->OnPublish(messageId);
}

void MosquittoClient::MessageThunk(mosquitto*, void* self, const mosquitto_message* message) {
    auto* event = static_cast<MosquittoClient*>(self)->event;
    if (!event || !message) return;
    // The text ends at the first zero byte; an empty payload comes without a buffer.
    const auto* payload = static_cast<const char*>(message->payload);
    const std::string text = payload && message->payloadlen > 0
                                 ? std::string(payload, strnlen(payload, static_cast<size_t>(message->payloadlen)))
                                 : std::string();
    const std::string topic = message->topic ? message->topic : "";
    event->OnReceiveMessage(text, topic, message->retain);
}

void MosquittoClient::SubscribeThunk(mosquitto*, void* self, int messageId, int qosCount, const int* grantedQos) {
    if (auto* event = static_cast<MosquittoClient*>(self)->event) {
        event->OnSubscribe(messageId, qosCount > 0 && grantedQos ? grantedQos[0] : -1);
    }
}

void MosquittoClient::UnsubscribeThunk(mosquitto*, void* self, int messageId) {
    if (auto* event = static_cast<MosquittoClient*>(self)->event) event->OnUnsubscribe(messageId);
}

void MosquittoClient::LogThunk(mosquitto*, void* self, int level, const char* text) {
    if (auto* event = static_cast<MosquittoClient*>(self)->event) event->OnLog(level, text ? text : "");
}

}  // namespace Zento
