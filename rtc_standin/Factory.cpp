// Creation of the stand-in media engine.
#include "engine/media_engine/ZentoRTCEngine.h"

ZentoRTCEngine* ZentoRTCEngine::CreateRTCEngine(ZentoRTCEngineEvent* /*sink*/) {
    return nullptr;  // the networked engine is not built yet
}
