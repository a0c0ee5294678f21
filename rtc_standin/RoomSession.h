// One stay in a room: the connection to the room server (a mosquitto broker), presence with a last
// will, the member table, control messages, the SFU announcement and the echo that measures the
// round trip. No media passes through it. The listener hears from the session's network thread; the
// session holds none of its own locks while it calls out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rtc_standin/RoomProtocol.h"

struct mosquitto;
struct mosquitto_message;

namespace Zento {
class Logger;
}

namespace Zento::RTCStandIn {

class RoomSession {
public:
    enum class Removal { Kicked, LoggedInElsewhere, Closed };

    class Listener {
    public:
        // The room's other members as they were when the local user came in.
        virtual void OnRoomJoined(const std::vector<Presence>& members) = 0;
        virtual void OnMemberJoined(const Presence& member) = 0;
        virtual void OnMemberChanged(const Presence& before, const Presence& now) = 0;
        virtual void OnMemberLeft(const Presence& last) = 0;
        // The local user was taken out of the room; the session has left it already.
        virtual void OnRemoved(Removal why) = 0;
        // The connection to the room server broke; the session is dead.
        virtual void OnServerLost(const std::string& why) = 0;
        // The meeting's SFU (its API address and room) as the meeting service announced it; comes
        // before OnRoomJoined when the meeting has one, and again when the announcement changes.
        virtual void OnSfu(const std::string& /*url*/, const std::string& /*room*/) {}

    protected:
        ~Listener() = default;
    };

    struct Identity {
        RoomServerAddress server;
        std::string caFile;  // empty: the system's trust store
        std::string meetingId;
        std::string userId;
        std::string password;
        std::string userName;
        std::string extInfo;
    };

    RoomSession(Listener& listener, std::shared_ptr<Logger> logger);
    ~RoomSession();
    RoomSession(const RoomSession&) = delete;
    RoomSession& operator=(const RoomSession&) = delete;

    // Connects and logs in (TLS handshake and login answered before it returns) and starts the
    // network thread; the join itself completes with OnRoomJoined. False, with the reason, when the
    // server cannot be reached, is not trusted or refuses the login.
    bool Open(const Identity& identity, const Presence& initial, std::string* why);
    // Leaves the room (clears the presence unless another login owns it now), disconnects and joins
    // the network thread. Safe to call more than once; not from the listener.
    void Close();

    const std::string& ClientId() const { return clientId; }
    bool Joined() const { return joined.load(); }
    // Changes the local presence and publishes it once joined.
    void UpdatePresence(bool Presence::*field, bool value);
    bool IsMember(const std::string& userId) const;
    std::optional<Presence> Member(const std::string& userId) const;

    // Sends an echo whose return measures the round trip.
    void SendPing();
    // The latest echo's round trip through the room server; -1 before the first.
    int RoundTripMs() const { return roundTripMs.load(); }

private:
    static void ConnectCallback(mosquitto*, void* self, int rc);
    static void DisconnectCallback(mosquitto*, void* self, int rc);
    static void MessageCallback(mosquitto*, void* self, const mosquitto_message* message);
    static void PublishCallback(mosquitto*, void* self, int mid);

    void OnConnected(int rc);
    void OnDisconnected(int rc);
    void OnMessage(const mosquitto_message& message);
    void OnPresence(const std::string& topicUser, const std::string& payload);
    void OnControl(const std::string& payload);
    void OnEcho(const std::string& payload);
    // Leaves on the network thread after a removal; clears the presence when asked.
    void LeaveFromServerSide(bool clearPresence);
    void PublishPresenceLocked();
    uint64_t NowUs() const;

    Listener& listener;
    const std::shared_ptr<Logger> logger;
    Identity identity;
    Topics topics;
    std::string clientId;
    mosquitto* handle = nullptr;
    bool loopRunning = false;

    mutable std::mutex mutex;
    std::condition_variable published;
    enum class Outcome { Pending, Connected, Failed } outcome = Outcome::Pending;  // of the first connection
    std::string outcomeText;
    std::condition_variable connectedOnce;
    Presence own;
    std::map<std::string, Presence> members;  // other users by user id
    std::set<int> unconfirmed;  // message ids of QoS 1 publishes not yet acknowledged
    std::atomic<bool> joined{false};
    std::atomic<bool> over{false};  // removed, lost or closed: nothing more is reported
    bool presenceOwnedElsewhere = false;

    std::atomic<int> roundTripMs{-1};
};

}  // namespace Zento::RTCStandIn
