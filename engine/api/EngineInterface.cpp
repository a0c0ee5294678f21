/*
 * Out-of-line defaulted special members for the event-sink and engine interface classes, together
 * with the static version query.
 */
#include <algorithm>
#include <cstdio>

#include "common/version/ProductVersion.h"
#include "engine/api/ZentoConferenceEngine.h"


ZentoConferenceEngineEvent::ZentoConferenceEngineEvent() = default;
ZentoConferenceEngineEvent::ZentoConferenceEngineEvent(const ZentoConferenceEngineEvent&) = default;
ZentoConferenceEngineEvent& ZentoConferenceEngineEvent::operator=(const ZentoConferenceEngineEvent&) = default;
ZentoConferenceEngineEvent::~ZentoConferenceEngineEvent() = default;

ZentoConferenceEngine::ZentoConferenceEngine() = default;
ZentoConferenceEngine::ZentoConferenceEngine(const ZentoConferenceEngine&) = default;
ZentoConferenceEngine& ZentoConferenceEngine::operator=(const ZentoConferenceEngine&) = default;
ZentoConferenceEngine::~ZentoConferenceEngine() = default;

void ZentoConferenceEngine::GetSDKVersion(const char* buffer, uint16_t length) {
    // The const is cast away because the public signature declares the buffer const. The length
    // written is capped at 260, for example 260 for a 1024-byte buffer.
    Zento::WriteProductVersion(const_cast<char*>(buffer), std::min<size_t>(length, 260));
}
