// The exported factory functions of the engine interface.
#include "engine/facade/ZentoConferenceEngineImpl.h"

ZentoConferenceEngine* ZentoConferenceEngine::CreateConfEngine(ZentoConferenceEngineEvent* event) {
    return new ZentoConferenceEngineImpl(event);
}

void ZentoConferenceEngine::DestroyConfEngine(ZentoConferenceEngine* engine) { delete engine; }
