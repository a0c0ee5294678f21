/*
 * Checks that GetSDKVersion writes a four-part dotted version. It checks how the call honours the
 * size it is given: a short buffer, an exact fit, zero and null.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "engine/api/ZentoConferenceEngine.h"

namespace {

TEST(SdkVersion, FourPartVersionAndBufferLimits) {
    char full[64];
    // Filling with '#' first shows exactly which bytes the call wrote.
    std::memset(full, '#', sizeof full);
    ZentoConferenceEngine::GetSDKVersion(full, sizeof full);
    EXPECT_TRUE(std::regex_match(full, std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << full;
    const size_t length = std::strlen(full);

    // A short buffer gets a truncated, terminated text and nothing past its end.
    char shortBuffer[8];
    std::memset(shortBuffer, '#', sizeof shortBuffer);
    // A size of 4 leaves room for 3 characters and the terminator. Byte 4 must keep its '#'.
    ZentoConferenceEngine::GetSDKVersion(shortBuffer, 4);
    EXPECT_EQ(std::string(shortBuffer), std::string(full, 3));
    EXPECT_EQ(shortBuffer[4], '#');

    char exact[64];
    std::memset(exact, '#', sizeof exact);
    // length + 1 fits the text plus its terminator exactly, so nothing may be cut.
    ZentoConferenceEngine::GetSDKVersion(exact, static_cast<uint16_t>(length + 1));
    EXPECT_STREQ(exact, full);

    char untouched[4] = {'#', '#', '#', '#'};
    ZentoConferenceEngine::GetSDKVersion(untouched, 0);
    EXPECT_EQ(untouched[0], '#');
    ZentoConferenceEngine::GetSDKVersion(nullptr, 100);  // does nothing, does not crash
}

}  // namespace
