#include "engine/push/MosquittoClient.h"

#include <mosquitto.h>

#include <cerrno>
#include <cstring>

#include "common/logging/Log.h"
#include "engine/util/Masking.h"

namespace Zento {

void MosquittoClient::HandleDeleter::operator()(mosquitto* instance) const {
    // The network thread must be gone before the instance is freed; after a Disconnect this only
    // reports that no thread runs.
    mosquitto_disconnect(instance);
    mosquitto_loop_stop(instance, false);
    mosquitto_destroy(instance);
}

MosquittoClient::MosquittoClient(Event* eventValue, std::shared_ptr<Logger> loggerValue)
    : event(eventValue), logger(std::move(loggerValue)) {}

MosquittoClient::~MosquittoClient() {
    handle.reset();
    ZLOG(logger, LOG_DEBUG, "~");
}

std::string MosquittoClient::LibraryVersion() {
    int major = 0, minor = 0, revision = 0;
    mosquitto_lib_version(&major, &minor, &revision);
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(revision);
}

void MosquittoClient::InitWithClientId(const char* clientId) {
    host.clear();
    port = kDefaultPort;
    keepalive = kDefaultKeepalive;
    if (handle) return;

    errno = 0;
    handle.reset(mosquitto_new(clientId, true, this));
    if (!handle) {
        if (errno == ENOMEM) {
            ZLOG(logger, LOG_ERROR, "malloc instance failed: none avaliable memory.");
        } else if (errno == EINVAL) {
            ZLOG(logger, LOG_ERROR, "malloc instance Error: Invalid id and/or clean_session.");
        }
        return;
    }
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
    rc = mosquitto_connect(handle.get(), host.c_str(), port, keepalive);
    if (rc != MOSQ_ERR_SUCCESS) {
        if (rc == MOSQ_ERR_ERRNO) {
            ZLOG(logger, LOG_ERROR, "Connect failed:%d", rc);
        } else {
            ZLOG(logger, LOG_ERROR, "Connect failed(%d), Unable to connect errinfo(%s)", rc, mosquitto_strerror(rc));
        }
        return rc;
    }
    return mosquitto_loop_start(handle.get());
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
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_connect(handle.get(), host.c_str(), port, keepalive);
    if (rc != MOSQ_ERR_SUCCESS) {
        if (rc == MOSQ_ERR_ERRNO) {
            ZLOG(logger, LOG_ERROR, "ReConnect failed(%d)", rc);
        } else {
            ZLOG(logger, LOG_ERROR, "ReConnect failed(%d), unable to connect errinfo(%s)", rc, mosquitto_strerror(rc));
        }
        return;
    }
    rc = mosquitto_loop_start(handle.get());
    if (rc != MOSQ_ERR_SUCCESS) {
        ZLOG(logger, LOG_ERROR, "ReConnect failed(%d), unable to connect errinfo(%s)", rc, mosquitto_strerror(rc));
    }
}

void MosquittoClient::Disconnect() {
    if (!handle) return;
    ZLOG(logger, LOG_DEBUG, "Disconnect");
    int rc = mosquitto_disconnect(handle.get());
    if (rc != MOSQ_ERR_SUCCESS) {
        ZLOG(logger, LOG_WARN, "mosq disconnect failed(%d) info(%s)", rc, mosquitto_strerror(rc));
    }
    // The disconnect above tells the network thread to end; waiting for it (instead of cancelling
    // it) never leaves one of our callbacks cut off halfway.
    rc = mosquitto_loop_stop(handle.get(), false);
    if (rc != MOSQ_ERR_SUCCESS) {
        ZLOG(logger, LOG_WARN, "mosq lo stop failed(%d) info(%s)", rc, mosquitto_strerror(rc));
    }
}

int MosquittoClient::Subscribe(const std::string& topic) {
    if (!handle) return MOSQ_ERR_INVAL;
    const int rc = mosquitto_subscribe(handle.get(), nullptr, topic.c_str(), 2);
    if (rc != MOSQ_ERR_SUCCESS) {
        ZLOG(logger, LOG_WARN, "subscribe failed(%d) info(%s)", rc, mosquitto_strerror(rc));
    }
    return rc;
}

void MosquittoClient::ConnectThunk(mosquitto*, void* self, int resultCode) {
    if (auto* event = static_cast<MosquittoClient*>(self)->event) event->OnConnect(resultCode);
}

void MosquittoClient::DisconnectThunk(mosquitto*, void* self, int reasonCode) {
    if (auto* event = static_cast<MosquittoClient*>(self)->event) event->OnDisconnect(reasonCode);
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
