// Room log lines under an explicit operation name, for lines written from tasks and helpers on
// behalf of a room operation ("Zento::ConferenceEngine::Room::<operation>").
#pragma once

#include <string>

#include "common/logging/Log.h"

#define ROOM_LOG(operation, level, ...)                                                                    \
    do {                                                                                                   \
        if (const auto& roomLogTarget = logger) {                                                          \
            roomLogTarget->Write((level), __LINE__, std::string(),                                         \
                                 "Zento::ConferenceEngine::Room::" operation, __VA_ARGS__);                \
        }                                                                                                  \
    } while (0)
