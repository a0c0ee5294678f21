/*
 * Holds a meeting's state numbers, its room id, and a map from attendee id to a heap-allocated
 * user that the info owns. The map is guarded by a recursive mutex held through a unique_ptr, so
 * each copy gets its own lock. SetUser, RemoveUser, Clear and assignment delete the users they
 * replace. Copies deep-copy users through CopyAttendeesMap.
 */
#include "engine/api/ZentoConferenceEngineTypes.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Null entries are harmless here, since deleting null does nothing.
void DeleteAttendees(ZentoConferenceEngineInfo::AttendeeMap& attendees) {
    for (auto& entry : attendees) delete entry.second;
    attendees.clear();
}

}  // namespace

// These defaults are the same values that Clear restores.
ZentoConferenceEngineInfo::ZentoConferenceEngineInfo()
    : m_conferenceState(1),
      m_audioState(2),
      m_videoState(2),
      m_shareState(1),
      m_mediaFailure(0),
      m_lock(std::make_unique<std::recursive_mutex>()) {}

ZentoConferenceEngineInfo::ZentoConferenceEngineInfo(const ZentoConferenceEngineInfo& other)
    : m_conferenceState(other.m_conferenceState),
      m_audioState(other.m_audioState),
      m_videoState(other.m_videoState),
      m_shareState(other.m_shareState),
      m_mediaFailure(other.m_mediaFailure),
      m_roomId(other.m_roomId),
      m_lock(std::make_unique<std::recursive_mutex>()) {
    // CopyAttendeesMap locks the source. The new map is not yet visible to any other thread, so it
    // is filled without its own lock.
    other.CopyAttendeesMap(m_attendees);
}

ZentoConferenceEngineInfo& ZentoConferenceEngineInfo::operator=(const ZentoConferenceEngineInfo& other) {
    if (this == &other) return *this;
    m_conferenceState = other.m_conferenceState;
    m_audioState = other.m_audioState;
    m_videoState = other.m_videoState;
    m_shareState = other.m_shareState;
    m_mediaFailure = other.m_mediaFailure;
    m_roomId = other.m_roomId;

    // Copy under the source's lock only, then merge under ours: never both locks at once.
    AttendeeMap copies;
    other.CopyAttendeesMap(copies);
    Lock lock(*m_lock);
    // This merges rather than replaces: ids present only in this map stay, and a matching id has
    // its old user deleted before the copy takes its place.
    for (auto& [id, user] : copies) {
        auto& slot = m_attendees[id];
        delete slot;
        slot = user;
    }
    return *this;
}

ZentoConferenceEngineInfo::~ZentoConferenceEngineInfo() { Clear(); }

void ZentoConferenceEngineInfo::Clear() {
    m_conferenceState = 1;
    m_audioState = 2;
    m_videoState = 2;
    m_shareState = 1;
    m_mediaFailure = 0;
    m_roomId.clear();
    // The state fields are reset without the lock; only the map is changed under it.
    Lock lock(*m_lock);
    DeleteAttendees(m_attendees);
}

bool ZentoConferenceEngineInfo::ContainsUser(const std::string& userId) const {
    // An empty id is answered as absent without taking the lock.
    if (userId.empty()) return false;
    Lock lock(*m_lock);
    return m_attendees.count(userId) != 0;
}

ZentoConferenceEngineUser* ZentoConferenceEngineInfo::GetUser(const std::string& userId) const {
    Lock lock(*m_lock);
    auto it = m_attendees.find(userId);
    // The map keeps ownership of the returned pointer, which stays valid until that id is removed,
    // replaced or cleared.
    return it == m_attendees.end() ? nullptr : it->second;
}

void ZentoConferenceEngineInfo::SetUser(const std::string& userId, ZentoConferenceEngineUser* user) {
    Lock lock(*m_lock);
    auto& slot = m_attendees[userId];
    // Setting the pointer already stored does not delete it. Otherwise the map takes ownership of
    // user.
    if (slot != user) delete slot;
    slot = user;
}

bool ZentoConferenceEngineInfo::RemoveUser(const std::string& userId) {
    Lock lock(*m_lock);
    auto it = m_attendees.find(userId);
    if (it != m_attendees.end()) {
        delete it->second;
        m_attendees.erase(it);
    }
    // The result is true whether or not the id was present.
    return true;
}

unsigned ZentoConferenceEngineInfo::UserCount() const {
    Lock lock(*m_lock);
    return static_cast<unsigned>(m_attendees.size());
}

void ZentoConferenceEngineInfo::CopyAttendeesMap(AttendeeMap& out) const {
    Lock lock(*m_lock);
    for (const auto& [id, user] : m_attendees) {
        // Null entries stay null. An existing entry in out is overwritten without being deleted.
        out[id] = user ? new ZentoConferenceEngineUser(*user) : nullptr;
    }
}

std::vector<ZentoConferenceEngineUser> ZentoConferenceEngineInfo::GetRoomAttendees() const {
    Lock lock(*m_lock);
    std::vector<ZentoConferenceEngineUser> result;
    result.reserve(m_attendees.size());
    for (const auto& entry : m_attendees) {
        // Null entries are skipped, so the list can be shorter than UserCount.
        if (entry.second) result.push_back(*entry.second);
    }
    return result;
}
