// Creation of the stand-in media engine.
#include "engine/media_engine/ZentoRTCEngine.h"
#include "rtc_standin/StandInEngine.h"

ZentoRTCEngine* ZentoRTCEngine::CreateRTCEngine(ZentoRTCEngineEvent* sink) {
    return new Zento::RTCStandIn::StandInEngine(sink);
}
