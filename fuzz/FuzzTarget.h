// The entry function every fuzz target defines: libFuzzer calls it with generated inputs, the
// regression driver (RegressionMain.cpp) with each file of the target's committed corpus.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Stops the run with a message when a property of the target does not hold. Crashing makes
// libFuzzer keep the input as a finding and fails the regression run.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) FuzzCheckFailed(#condition, __FILE__, __LINE__);                     \
    } while (0)

[[noreturn]] void FuzzCheckFailed(const char* condition, const char* file, int line);
