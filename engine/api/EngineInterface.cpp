#include <algorithm>
#include <cstdio>

#include "engine/api/ZentoConferenceEngine.h"

#ifndef ZENTO_VERSION_MAJOR
#error "the build sets ZENTO_VERSION_MAJOR, _MINOR, _BUILD and _REVISION"
#endif

ZentoConferenceEngineEvent::ZentoConferenceEngineEvent() = default;
ZentoConferenceEngineEvent::ZentoConferenceEngineEvent(const ZentoConferenceEngineEvent&) = default;
ZentoConferenceEngineEvent& ZentoConferenceEngineEvent::operator=(const ZentoConferenceEngineEvent&) = default;
ZentoConferenceEngineEvent::~ZentoConferenceEngineEvent() = default;

ZentoConferenceEngine::ZentoConferenceEngine() = default;
ZentoConferenceEngine::ZentoConferenceEngine(const ZentoConferenceEngine&) = default;
ZentoConferenceEngine& ZentoConferenceEngine::operator=(const ZentoConferenceEngine&) = default;
ZentoConferenceEngine::~ZentoConferenceEngine() = default;

void ZentoConferenceEngine::GetSDKVersion(const char* buffer, uint16_t length) {
    if (!buffer) return;
    const size_t limit = std::min<size_t>(length, 260);
    if (limit == 0) return;
    // snprintf truncates to limit - 1 characters and always terminates.
    snprintf(const_cast<char*>(buffer), limit, "%d.%d.%d.%d", ZENTO_VERSION_MAJOR, ZENTO_VERSION_MINOR,
             ZENTO_VERSION_BUILD, ZENTO_VERSION_REVISION);
}
