// The suppressor's interface: ids, argument checks with their messages, and the version text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>

#include "CapturingLogHandler.h"
#include "NoiseSuppressor.h"

namespace {

using DOROZ::NoiseSuppressor;
using DOROZ::ANS::Logger;
using DOROZ::Testing::CapturingLogHandler;

// Runs in a fresh process (threadsafe death-test style re-executes the test program), so the
// suppressors made here are the first of their process. Exits 0 when everything held.
void FirstSuppressorsOfTheProcess() {
    // INFO lets the constructor's line reach the console, where it is captured from stdout.
    // Raising the threshold afterwards keeps the later creations out of the capture.
    Logger::SetLogLevel(Logger::INFO);
    ::testing::internal::CaptureStdout();
    std::unique_ptr<NoiseSuppressor> first(NoiseSuppressor::CreateNoiseSuppressor());
    const std::string console = ::testing::internal::GetCapturedStdout();
    Logger::SetLogLevel(static_cast<Logger::LogLevel>(5));
    // second is destroyed before third is created. third's id of "3" therefore shows that ids keep
    // counting and are not reused.
    std::unique_ptr<NoiseSuppressor> second(NoiseSuppressor::CreateNoiseSuppressor());
    second.reset();
    std::unique_ptr<NoiseSuppressor> third(NoiseSuppressor::CreateNoiseSuppressor());

    // regex_match must cover the whole captured text, so there must be exactly this one line and
    // nothing else. The [1] before +++ is the first suppressor's id.
    const std::regex line(R"(14:39:12: \[INFO\] \[\]\[DOROZ::NoiseSuppressorRnn::NoiseSuppressorRnn\]\[\d+\]\[1\] \+\+\+\n)");
    bool ok = true;
    if (!std::regex_match(console, line)) {
        std::fprintf(stderr, "console output: '%s'\n", console.c_str());
        ok = false;
    }
    if (first->GetSuppressorId() != "1" || third->GetSuppressorId() != "3") {
        std::fprintf(stderr, "ids: %s, %s\n", first->GetSuppressorId().c_str(), third->GetSuppressorId().c_str());
        ok = false;
    }
    // The exit code carries the result to the parent test. The stderr lines show what differed.
    std::exit(ok ? 0 : 1);
}

TEST(NoiseSuppressorIdentity, FirstSuppressorIsOneAndEachNewOneCountsOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(FirstSuppressorsOfTheProcess(), ::testing::ExitedWithCode(0), "");
}

TEST(NoiseSuppressorProcess, RejectsBadArgumentsWithoutTouchingTheFrame) {
    struct Case {
        bool nullFrame;
        int samples;
        int result;
        const char* message;
    };
    // A null frame returns -2 and any sample count other than 480 returns -3. The first case
    // passes a valid count, so only the pointer check can reject it.
    const Case cases[] = {
        {true, 480, -2, "in param pAudioData(null) is invalid, ignore!!!"},
        {false, 479, -3, "in param samplesSize(479) is invalid, must be 480, ignore!!!"},
        {false, 960, -3, "in param samplesSize(960) is invalid, must be 480, ignore!!!"},
        {false, 0, -3, "in param samplesSize(0) is invalid, must be 480, ignore!!!"},
        {false, -480, -3, "in param samplesSize(-480) is invalid, must be 480, ignore!!!"},
    };
    std::unique_ptr<NoiseSuppressor> suppressor(NoiseSuppressor::CreateNoiseSuppressor());
    const std::string id = suppressor->GetSuppressorId();
    // The handler is installed after the suppressor exists, so only Process lines are captured.
    // Its destructor removes it and resets the level when the test ends.
    CapturingLogHandler log;
    Logger::SetLogLevel(Logger::DEBUG);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The frame has 960 floats so the 960-sample case stays within it. The fill ranges from
        // -14000 to 14800 in steps of 300, so any write would show in the comparison.
        std::vector<float> frame(960);
        for (size_t i = 0; i < frame.size(); ++i) {
            frame[i] = float(i % 97) * 300.0f - 14000.0f;
        }
        const std::vector<float> original = frame;
        EXPECT_EQ(suppressor->Process(c.nullFrame ? nullptr : frame.data(), c.samples), c.result);
        EXPECT_EQ(frame, original);
        const auto lines = log.Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().level, Logger::ERROR);
        // rfind with position 0 is a prefix test: the last line must begin with this text.
        EXPECT_EQ(lines.back().text.rfind("[][DOROZ::NoiseSuppressorRnn::Process][", 0), 0u) << lines.back().text;
        // The message must follow "]" directly and then the suppressor's id in brackets and a
        // space.
        EXPECT_NE(lines.back().text.find("]" + ("[" + id + "] ") + c.message), std::string::npos) << lines.back().text;
    }
    // A good frame still works afterwards.
    std::vector<float> frame(480, 100.0f);
    // Earlier rejected calls must leave the suppressor able to process a good frame.
    EXPECT_EQ(suppressor->Process(frame.data(), 480), 0);
}

TEST(NoiseSuppressorVersion, WritesTheLibraryVersionWithinTheGivenLength) {
    char text[300];
    std::snprintf(text, sizeof text, "untouched");
    // A null buffer or zero length must write nothing. Only the zero-length call can be checked
    // through text, so the null call is checked only by not crashing.
    NoiseSuppressor::GetVersion(nullptr, 100);
    NoiseSuppressor::GetVersion(text, 0);
    EXPECT_STREQ(text, "untouched");

    NoiseSuppressor::GetVersion(text, sizeof text);
    // The version is four dot-separated numbers.
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << text;
    const std::string full = text;

    // A length of 4 yields three characters plus the terminator.
    NoiseSuppressor::GetVersion(text, 4);
    EXPECT_EQ(std::string(text), full.substr(0, 3));
}

}  // namespace
