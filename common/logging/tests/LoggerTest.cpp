/*
 * Exercises Logger against a temporary root: the line layout, the file's folder and name, level
 * texts, open-once and closed states, a failing Open, a non-default module name, the default
 * documents folder, and Close racing with writer threads. Most tests read the file back and split
 * it with Lines.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "common/logging/Log.h"
#include "common/logging/Logger.h"
#include "platform/linux/UserFolders.h"
#include "test_support/TempDir.h"

namespace fs = std::filesystem;
using Zento::Logger;
using Zento::Testing::ListFiles;
using Zento::Testing::ReadFile;
using Zento::Testing::ScopedEnv;
using Zento::Testing::TempDir;

namespace {

// Splits text at each newline and fails the test when anything follows the last one, so a line cut
// off mid-write is reported; empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "last line not terminated";
    return lines;
}

class LoggerTest : public ::testing::Test {
protected:
    // dir is declared before logger, so the logger is destroyed first and the folder outlives it.
    TempDir dir;
    Logger logger;
    void SetUp() override { logger.SetRootPath(dir.Path()); }
};

TEST_F(LoggerTest, LineCarriesTimeModuleThreadFunctionLineLevelAndMessage) {
    ASSERT_TRUE(logger.Open("", ""));
    logger.Write(Zento::LOG_WARN, 42, "", "Zento::ConferenceEngine::Room::JoinRoom", "JoinRoom roomId %s n=%d",
                 "r-1", 7);
    logger.Close();

    const auto files = ListFiles(dir.Path() + "/ZentoConferenceEngineLog");
    ASSERT_EQ(files.size(), 1u);
    const auto lines = Lines(ReadFile(files[0]));
    ASSERT_EQ(lines.size(), 1u);

    std::smatch m;
    const std::regex shape(
        R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{3}) \[([^\]]*)\]\[(\d+)\]\[([^\]]*)\]\[([^\]]*)\](.*)$)");
    ASSERT_TRUE(std::regex_match(lines[0], m, shape)) << lines[0];
    EXPECT_EQ(m[8], "ZentoConferenceEngine");
    EXPECT_EQ(std::stol(m[9]), static_cast<long>(gettid()));
    EXPECT_EQ(m[10], ":Zento::ConferenceEngine::Room::JoinRoom:42");
    EXPECT_EQ(m[11], "WARN");
    EXPECT_EQ(m[12], "JoinRoom roomId r-1 n=7");
}

TEST_F(LoggerTest, FileNameFollowsPrefixAndTimestamp) {
    ASSERT_TRUE(logger.Open("sub", "ZTConfTask"));
    const std::string path = logger.Path();
    // For prefix ZTConfTask and subfolder sub the file is
    // <root>/sub/ZTConfTaskLog/ZTConfTaskLog_<date>_<hh.mm.ss.mmm>.log.
    const std::regex name(R"(^ZTConfTaskLog_\d{4}-\d{2}-\d{2}_\d{2}\.\d{2}\.\d{2}\.\d{3}\.log$)");
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(), name)) << path;
    EXPECT_EQ(fs::path(path).parent_path().string(), dir.Path() + "/sub/ZTConfTaskLog");
}

TEST_F(LoggerTest, EmptySubFolderAndPrefixGiveModuleFolderDirectlyUnderRoot) {
    ASSERT_TRUE(logger.Open("", ""));
    EXPECT_EQ(fs::path(logger.Path()).parent_path().string(), dir.Path() + "/ZentoConferenceEngineLog");
    EXPECT_EQ(fs::path(logger.Path()).filename().string().rfind("ZentoConferenceEngineLog_", 0), 0u);
}

TEST_F(LoggerTest, LevelTexts) {
    ASSERT_TRUE(logger.Open("", ""));
    const std::string path = logger.Path();
    // Levels 0 to 3 map to their names and 7 has no name, so it yields empty brackets. -1 falls
    // below the minimum of 0 and is not written, leaving five lines.
    for (int level : {0, 1, 2, 3, 7, -1}) logger.Write(level, 1, "", "f", "m");
    logger.Close();
    const auto lines = Lines(ReadFile(path));
    // -1 is below the minimum level 0 and is dropped.
    const std::vector<std::string> expected = {"[DEBUG]m", "[INFO]m", "[WARN]m", "[ERROR]m", "[]m"};
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lines[i].substr(lines[i].size() - expected[i].size()), expected[i]);
    }
}

TEST_F(LoggerTest, FirstOpenWins) {
    ASSERT_TRUE(logger.Open("one", ""));
    const std::string first = logger.Path();
    // A second Open fails without touching the first file or creating its folder, and the open
    // file still takes lines.
    EXPECT_FALSE(logger.Open("two", "Other"));
    EXPECT_EQ(logger.Path(), first);
    EXPECT_FALSE(fs::exists(dir.Path() + "/two"));
    logger.Write(1, 1, "", "f", "still here");
    // Read without Close: each Write flushes its line, so the text is already in the file.
    EXPECT_NE(ReadFile(first).find("still here"), std::string::npos);
}

TEST_F(LoggerTest, WriteBeforeOpenAndAfterCloseDoesNothing) {
    logger.Write(3, 1, "", "f", "dropped %s", "before");
    EXPECT_TRUE(ListFiles(dir.Path()).empty());
    ASSERT_TRUE(logger.Open("", ""));
    const std::string path = logger.Path();
    logger.Close();
    logger.Write(3, 1, "", "f", "dropped after");
    EXPECT_EQ(ReadFile(path), "");
    EXPECT_EQ(logger.Path(), "");
    // Close also forgets the root set in SetUp, so a later Open would fall back to the documents
    // folder.
    EXPECT_EQ(logger.RootPath(), "");
}

TEST_F(LoggerTest, UncreatableFolderFailsOpen) {
    Logger blocked;
    // Neither folder of this root exists, and Open is expected to fail both with and without a
    // subfolder.
    blocked.SetRootPath(dir.Path() + "/missing/deeper");
    EXPECT_FALSE(blocked.Open("", ""));
    EXPECT_FALSE(blocked.Open("sub", ""));
}

TEST_F(LoggerTest, CaptureLibraryModuleName) {
    Logger wgc("ZentoWGC");
    wgc.SetRootPath(dir.Path());
    ASSERT_TRUE(wgc.Open("", ""));
    wgc.Write(1, 5, "", "f", "x");
    EXPECT_NE(ReadFile(wgc.Path()).find(" [ZentoWGC]["), std::string::npos);
    // The module name given to the constructor replaces the default both in each line and as the
    // log folder's prefix.
    EXPECT_EQ(fs::path(wgc.Path()).parent_path().filename(), "ZentoWGCLog");
}

TEST(LoggerDefaultFolder, UsesDocumentsFolderAndExecutableName) {
    TempDir home;
    {
        ScopedEnv env;
        // With XDG_CONFIG_HOME unset, the default root is $HOME/Documents/<executable stem>.
        env.Set("HOME", home.Path()).Set("XDG_CONFIG_HOME", std::nullopt);
        Logger logger;
        ASSERT_TRUE(logger.Open("", ""));
        const std::string expected = home.Path() + "/Documents/" + Zento::Platform::ExecutableStem() +
                                     "/ZentoConferenceEngineLog";
        EXPECT_EQ(fs::path(logger.Path()).parent_path().string(), expected);
    }
    {
        // The user-dirs file moves the documents folder.
        const std::string dirs = home.Make("config/user-dirs.dirs");
        FILE* f = fopen(dirs.c_str(), "w");
        // Only the XDG_DOCUMENTS_DIR entry counts: the comment and desktop lines are skipped and
        // $HOME is expanded, so the root moves to $HOME/Papers.
        fputs("# comment\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", f);
        fclose(f);
        ScopedEnv env;
        env.Set("HOME", home.Path()).Set("XDG_CONFIG_HOME", home.Path() + "/config");
        Logger logger;
        ASSERT_TRUE(logger.Open("", ""));
        EXPECT_EQ(logger.Path().rfind(home.Path() + "/Papers/" + Zento::Platform::ExecutableStem() + "/", 0), 0u);
    }
}

TEST(LoggerConcurrency, CloseWhileOtherThreadsWrite) {
    TempDir dir;
    auto logger = std::make_shared<Logger>();
    logger->SetRootPath(dir.Path());
    ASSERT_TRUE(logger->Open("", ""));
    const std::string path = logger->Path();

    std::atomic<bool> go{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            // Four threads write 2000 lines each while the main thread closes the logger about 2
            // ms after releasing them; writes after Close are dropped.
            for (int i = 0; i < 2000; ++i) ZLOG(logger, Zento::LOG_INFO, "writer %d line %d", t, i);
        });
    }
    go = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    logger->Close();
    for (auto& w : writers) w.join();

    // Every line that made it is whole: header and message never split by another line.
    for (const auto& line : Lines(ReadFile(path))) {
        // Lines also fails on an unterminated last line, so a line cut short by Close would show
        // up here.
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(^.*\[INFO\]writer \d line \d+$)"))) << line;
    }
}

}  // namespace
