// The library's own log statements: an empty file text, the qualified function name as given,
// and the line of the statement.
#pragma once

#include "AnsLogger.h"

#define DOROZ_LOG(level, function, ...) \
    ::DOROZ::ANS::Logger::LogOut(::DOROZ::ANS::Logger::level, __LINE__, "", function, __VA_ARGS__)
