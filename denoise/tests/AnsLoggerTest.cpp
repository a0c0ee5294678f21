// The suppressor's logger: threshold, line format and limits, handlers, and concurrent callers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CapturingLogHandler.h"

namespace {

using DOROZ::ANS::Logger;
using DOROZ::Testing::CapturingLogHandler;

// The threshold is process-wide and starts at 5, above ERROR, so the first case, which runs before
// anything lowers it, writes nothing. The later cases set it themselves.
TEST(AnsLogger, WritesOnlyMessagesAtOrAboveTheThreshold) {
    struct Case {
        int threshold;  // 0: never set
        std::vector<Logger::LogLevel> written;
    };
    const Case cases[] = {
        {0, {}},
        {Logger::DEBUG, {Logger::DEBUG, Logger::INFO, Logger::WARNING, Logger::ERROR}},
        {Logger::WARNING, {Logger::WARNING, Logger::ERROR}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        CapturingLogHandler log;
        if (c.threshold != 0) {
            Logger::SetLogLevel(static_cast<Logger::LogLevel>(c.threshold));
        }
        for (Logger::LogLevel level : {Logger::DEBUG, Logger::INFO, Logger::WARNING, Logger::ERROR}) {
            Logger::LogOut(level, 1, "", "F", "m");
        }
        std::vector<Logger::LogLevel> written;
        for (const auto& line : log.Lines()) {
            written.push_back(line.level);
        }
        EXPECT_EQ(written, c.written);
    }
}

TEST(AnsLogger, HandlerReceivesTheFormattedLineAndItsLength) {
    CapturingLogHandler log;
    Logger::SetLogLevel(Logger::INFO);
    Logger::LogOut(Logger::WARNING, 42, "file.cpp", "DOROZ::Thing::Do", "[%s] value %d!!!", "7", -3);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, Logger::WARNING);
    // The line is "[file][function][line]" followed by the formatted message, and length counts
    // its characters without the terminator.
    EXPECT_EQ(lines[0].text, "[file.cpp][DOROZ::Thing::Do][42][7] value -3!!!");
    EXPECT_EQ(lines[0].length, int(lines[0].text.size()));
}

TEST(AnsLogger, CutsLongMessagesAndLines) {
    CapturingLogHandler log;
    Logger::SetLogLevel(Logger::DEBUG);
    const std::string longMessage(20000, 'm');
    const std::string longFile(60000, 'f');
    Logger::LogOut(Logger::INFO, 5, "", "F", "%s", longMessage.c_str());
    Logger::LogOut(Logger::INFO, 5, longFile.c_str(), "F", "x");
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    // The message buffer holds 10240 bytes, so 10239 characters survive after the 8-character
    // prefix "[][F][5]".
    EXPECT_EQ(lines[0].text, "[][F][5]" + std::string(10239, 'm'));
    EXPECT_EQ(lines[0].length, 8 + 10239);
    EXPECT_EQ(lines[1].length, 49999);
    // A 60000-character file name overflows the 50000-byte line buffer. The length is clamped to
    // 49999, leaving "[" and 49998 characters of the name.
    EXPECT_EQ(lines[1].text, "[" + std::string(49998, 'f'));
}

TEST(AnsLogger, ConsoleWithoutHandlerAndDefaultHandler) {
    Logger::SetLogLevel(Logger::DEBUG);
    ::testing::internal::CaptureStdout();
    Logger::LogOut(Logger::ERROR, 9, "", "DOROZ::X", "[%s] boom", "2");
    // Level 7 has no name and is printed as UNKNOWN.
    Logger::LogOut(static_cast<Logger::LogLevel>(7), 9, "", "DOROZ::X", "odd");
    Logger::SetDefaultHandler();
    // The default handler prints the bare line, without the time and level that the console path
    // adds.
    Logger::LogOut(Logger::DEBUG, 10, "", "DOROZ::X", "plain");
    Logger::SetDefaultHandler();  // the same handler again
    Logger::SetHandler(nullptr);
    Logger::LogOut(Logger::INFO, 11, "", "DOROZ::X", "back");
    Logger::SetLogLevel(static_cast<Logger::LogLevel>(5));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "14:39:12: [ERROR] [][DOROZ::X][9][2] boom\n"
              "14:39:12: [UNKNOWN] [][DOROZ::X][9]odd\n"
              "[][DOROZ::X][10]plain\n"
              "14:39:12: [INFO] [][DOROZ::X][11]back\n");
}

TEST(AnsLogger, ConcurrentCallersGetWholeLines) {
    CapturingLogHandler log;
    Logger::SetLogLevel(Logger::DEBUG);
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string body(200 + t, char('a' + t));
            for (int i = 0; i < kEach; ++i) {
                Logger::LogOut(Logger::INFO, t, "", "F", "%s", body.c_str());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto lines = log.Lines();
    // All 4 x 500 calls must arrive. Lines are formatted one at a time under the lock, and each
    // handler call gets its thread's own copy.
    ASSERT_EQ(lines.size(), size_t(kThreads * kEach));
    for (const auto& line : lines) {
        // The prefix "[][F][" is six characters long, so index 6 holds the single-digit thread
        // number that fixes the expected body.
        const int t = line.text[6] - '0';
        ASSERT_EQ(line.text, "[][F][" + std::to_string(t) + "]" + std::string(200 + t, char('a' + t)));
    }
}

// Handlers run without the logger's lock: one that logs, or that changes the handler, goes on
// instead of deadlocking, and its own line is not overwritten by what it logs.
TEST(AnsLogger, HandlerMayLogAndChangeTheHandler) {
    struct Reentrant : Logger::LogHandlerInterface {
        std::vector<std::string> received;
        void OnLog(Logger::LogLevel, const char* text, int length) override {
            // Logged from inside OnLog, this line goes to the console rather than back into this
            // handler, and it does not touch the copy that text points to.
            Logger::LogOut(Logger::INFO, 2, "", "Inner", "from the handler");
            received.emplace_back(text, static_cast<size_t>(length));
            // From inside a handler, SetHandler returns at once instead of waiting for this very
            // call.
            if (received.size() == 2) Logger::SetHandler(nullptr);
        }
    } handler;
    Logger::SetLogLevel(Logger::DEBUG);
    Logger::SetHandler(&handler);
    ::testing::internal::CaptureStdout();
    Logger::LogOut(Logger::INFO, 1, "", "Outer", "first");
    Logger::LogOut(Logger::INFO, 1, "", "Outer", "second");
    Logger::LogOut(Logger::INFO, 1, "", "Outer", "third");  // the handler has removed itself
    const std::string console = ::testing::internal::GetCapturedStdout();
    Logger::SetLogLevel(static_cast<Logger::LogLevel>(5));
    // Each outer call's inner line reaches the console first. The third line, logged after the
    // handler removed itself, also goes to the console.
    EXPECT_EQ(handler.received, (std::vector<std::string>{"[][Outer][1]first", "[][Outer][1]second"}));
    EXPECT_EQ(console,
              "14:39:12: [INFO] [][Inner][2]from the handler\n"
              "14:39:12: [INFO] [][Inner][2]from the handler\n"
              "14:39:12: [INFO] [][Outer][1]third\n");
}

// Replacing a handler returns only when no thread is still inside it: its owner may free it then.
TEST(AnsLogger, ReplacingAHandlerWaitsForItsCallsInProgress) {
    struct Blocking : Logger::LogHandlerInterface {
        std::promise<void> entered, release;
        std::shared_future<void> released = release.get_future().share();
        void OnLog(Logger::LogLevel, const char*, int) override {
            entered.set_value();
            released.wait();
        }
    };
    auto handler = std::make_unique<Blocking>();
    Logger::SetLogLevel(Logger::DEBUG);
    Logger::SetHandler(handler.get());
    std::thread logging([] { Logger::LogOut(Logger::INFO, 1, "", "F", "slow"); });
    handler->entered.get_future().wait();
    auto replaced = std::async(std::launch::async, [] { Logger::SetHandler(nullptr); });
    // SetHandler must still be waiting while the first call sits inside OnLog; it is given 100 ms
    // in which it must not return.
    EXPECT_EQ(replaced.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    handler->release.set_value();
    replaced.get();
    logging.join();
    // The handler is freed only after SetHandler(nullptr) has returned, which happens once its
    // call has ended.
    handler.reset();
    Logger::SetLogLevel(static_cast<Logger::LogLevel>(5));
}

// The default handler outlives everything that may log while the process exits.
TEST(AnsLoggerDeathTest, DefaultHandlerStillWorksWhileTheProcessExits) {
    // In the child, the logger's state and the default handler are both created after atexit
    // registers the callback. Both are allocated and never destroyed, so they still exist when the
    // callback logs during exit.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the handler is made after atexit
    // The child must exit with code 0; its standard error is not checked, and the atexit line is
    // logged after exit has begun.
    EXPECT_EXIT(
        {
            std::atexit([] { Logger::LogOut(Logger::INFO, 1, "", "AtExit", "still logging"); });
            Logger::SetLogLevel(Logger::DEBUG);
            Logger::SetDefaultHandler();
            Logger::LogOut(Logger::INFO, 1, "", "Main", "before exit");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
