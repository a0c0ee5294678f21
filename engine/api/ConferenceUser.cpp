/*
 * A user record that owns three heap-allocated, NUL-terminated copies of its name, id and extended
 * info, alongside media state numbers. Every constructor delegates to the three-string one or
 * deep-copies another user, and assignment swaps in fresh copies.
 */
#include <cstring>

#include "engine/api/ZentoConferenceEngineTypes.h"

namespace {

// This allocates length + 1 bytes and terminates the copy. Bytes after an embedded NUL are copied
// here but lost by the strlen-based overload.
char* CopyText(const char* text, size_t length) {
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

char* CopyText(const std::string& text) { return CopyText(text.data(), text.size()); }
// Needs a non-null text, because strlen is taken first.
char* CopyText(const char* text) { return CopyText(text, std::strlen(text)); }

}  // namespace

ZentoConferenceEngineUser::ZentoConferenceEngineUser() : ZentoConferenceEngineUser(std::string(), std::string()) {}

ZentoConferenceEngineUser::ZentoConferenceEngineUser(const std::string& userId, const std::string& userName)
    : ZentoConferenceEngineUser(userId, userName, std::string()) {}

ZentoConferenceEngineUser::ZentoConferenceEngineUser(const std::string& userId, const std::string& userName,
                                                     const std::string& extInfo)
    : m_pUserName(CopyText(userName)),
      m_pUserId(CopyText(userId)),
      m_pExtInfo(CopyText(extInfo)),
      m_micState(0),
      m_audioState(4),
      m_cameraState(4),
      m_screenShareState(2) {}

ZentoConferenceEngineUser::ZentoConferenceEngineUser(const ZentoConferenceEngineUser& other)
    : m_pUserName(CopyText(other.m_pUserName)),
      m_pUserId(CopyText(other.m_pUserId)),
      m_pExtInfo(CopyText(other.m_pExtInfo)),
      m_micState(0),
      m_audioState(other.m_audioState),
      m_cameraState(other.m_cameraState),
      m_screenShareState(other.m_screenShareState) {}

ZentoConferenceEngineUser& ZentoConferenceEngineUser::operator=(const ZentoConferenceEngineUser& other) {
    if (this == &other) return *this;
    // Copy first so that a failed allocation leaves this object as it was.
    char* name = CopyText(other.m_pUserName);
    char* id = CopyText(other.m_pUserId);
    char* ext = CopyText(other.m_pExtInfo);
    // These delete[] calls match the new[] in CopyText.
    delete[] m_pUserName;
    delete[] m_pUserId;
    delete[] m_pExtInfo;
    m_pUserName = name;
    m_pUserId = id;
    m_pExtInfo = ext;
    m_audioState = other.m_audioState;
    m_cameraState = other.m_cameraState;
    m_screenShareState = other.m_screenShareState;
    return *this;
}

ZentoConferenceEngineUser::~ZentoConferenceEngineUser() {
    delete[] m_pUserName;
    delete[] m_pUserId;
    delete[] m_pExtInfo;
}
