// The exported base class: process-wide id assignment, the factory and the library version.
#include "NoiseSuppressor.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "NoiseSuppressorRnn.h"

namespace DOROZ {

namespace {

// Upper bound on what GetVersion writes, whatever length the caller claims.
constexpr unsigned short kMaxVersionText = 260;

// All suppressors share this counter, and the mutex gives concurrent constructions distinct ids.
// Ids are never reused after a suppressor is deleted.
std::string NextSuppressorId() {
    static std::mutex mutex;
    static std::uint64_t counter = 0;
    std::lock_guard lock(mutex);
    return std::to_string(++counter);
}

}  // namespace

NoiseSuppressor::NoiseSuppressor() : m_strId(NextSuppressorId()) {}

NoiseSuppressor::~NoiseSuppressor() = default;

std::string NoiseSuppressor::GetSuppressorId() const {
    return m_strId;
}

NoiseSuppressor* NoiseSuppressor::CreateNoiseSuppressor() {
    return new NoiseSuppressorRnn();
}

void NoiseSuppressor::GetVersion(char* text, unsigned short length) {
    if (text == nullptr || length == 0) {
        return;
    }
    // With length 300 the limit is 260; with length 4 only the first three characters are written,
    // followed by the terminator.
    std::snprintf(text, std::min(length, kMaxVersionText), "%d.%d.%d.%d", DOROZ_VERSION_MAJOR, DOROZ_VERSION_MINOR,
                  DOROZ_VERSION_BUILD, DOROZ_VERSION_REVISION);
}

}  // namespace DOROZ
