// The logging call used throughout the libraries: checks the logger pointer, then writes one line
// with the source line and the qualified name of the calling function.
#pragma once

#include <memory>
#include <string>

#include "common/logging/FunctionName.h"
#include "common/logging/Logger.h"

// ZLOG(loggerPointer, LOG_INFO, "JoinRoom roomId %s", id);
// The function name is worked out once per call site.
#define ZLOG(logger, level, ...)                                                                   \
    do {                                                                                           \
        if (const auto& zlogTarget = (logger)) {                                                   \
            static const std::string zlogFunction = ::Zento::QualifiedFunctionName(__PRETTY_FUNCTION__); \
            zlogTarget->Write((level), __LINE__, std::string(), zlogFunction, __VA_ARGS__);        \
        }                                                                                          \
    } while (0)
