/*
 * Tests the per-user config file: each case gets a temporary folder with a config subfolder and a
 * logger writing beside it. Sections are saved with Utils::SaveUserInfoToConfigFile into
 * config.ini and read back with Utils::LoadUserInfoFromConfigFile from the folder. The cases check
 * that a save touches only its own section, that values with newlines or brackets round-trip
 * without making sections, that bad names are refused and logged with the value masked, that an
 * unparsable file is moved aside, and that concurrent writers lose nothing. A last test checks
 * where Utils::GetConfigFolder puts the folder and its mode.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "common/logging/Logger.h"
#include "engine/util/ConfigFile.h"
#include "test_support/TempDir.h"

namespace Zento::Testing {
namespace {

// Creates the folder and its parents so a member initialiser can use the path at once; the path
// comes back unchanged.
std::string Folder(const std::string& path) {
    std::filesystem::create_directories(path);
    return path;
}

using Values = std::map<std::string, std::string>;

class ConfigFile : public ::testing::Test {
protected:
    // The log goes under the temporary folder, so Log() can read what the code under test
    // reported.
    void SetUp() override {
        logger->SetRootPath(folder.Path());
        ASSERT_TRUE(logger->Open("", "Test"));
    }
    // Load passes the folder and Save the file path: the two functions take different arguments.
    Values Load(const std::string& section) const {
        Values values;
        Utils::LoadUserInfoFromConfigFile(section.c_str(), config.c_str(), &values, logger);
        return values;
    }
    void Save(const std::string& section, const Values& values) const {
        Utils::SaveUserInfoToConfigFile(section.c_str(), file.c_str(), &values, logger);
    }
    std::string Log() const { return ReadFile(logger->Path()); }

    // Declared first: config and file are initialised from its path, and members are initialised
    // in declaration order.
    TempDir folder;
    std::string config = Folder(folder.Path() + "/config");
    std::string file = config + "/config.ini";
    std::shared_ptr<Logger> logger = std::make_shared<Logger>();
};

TEST_F(ConfigFile, SaveChangesOnlyItsKeysAndKeepsEverythingElse) {
    // A foreign section, a comment line and an extra key in the saved section must all survive
    // both saves.
    std::ofstream(file) << "# kept comment\n[Other]\na=1\n\n[UserInfo-u7]\nsession=old\nextra=x\n";
    Save("UserInfo-u7", {{"session", "new"}});
    Save("UserInfo-u8", {{"session", "s8"}});

    EXPECT_EQ(Load("UserInfo-u7"), (Values{{"extra", "x"}, {"session", "new"}}));
    EXPECT_EQ(Load("UserInfo-u8"), (Values{{"session", "s8"}}));
    EXPECT_EQ(Load("Other"), (Values{{"a", "1"}}));
    // A section that is not in the file loads as an empty map.
    EXPECT_EQ(Load("UserInfo-u9"), Values{});
    EXPECT_NE(ReadFile(file).find("# kept comment"), std::string::npos);

    // Keys already in the map keep their values.
    Values values{{"session", "mine"}};
    Utils::LoadUserInfoFromConfigFile("UserInfo-u7", config.c_str(), &values, logger);
    EXPECT_EQ(values, (Values{{"extra", "x"}, {"session", "mine"}}));

    // The file holds a session token: only its owner may read it.
    struct stat info{};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // Owner read and write only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Nothing but the file and a lock file beside it remains.
    EXPECT_EQ(ListFiles(config), (std::vector<std::string>{file, file + ".lock"}));
}

TEST_F(ConfigFile, OutsideTextCannotChangeTheFileStructure) {
    // A value holding newlines and a section header comes back whole and creates no Other section.
    Save("UserInfo-u7", {{"session", "line1\nsession2=injected\n[Other]\na=2"}});
    EXPECT_EQ(Load("UserInfo-u7"), (Values{{"session", "line1\nsession2=injected\n[Other]\na=2"}}));
    EXPECT_EQ(Load("Other"), Values{});

    const std::string before = ReadFile(file);
    // A section name or key carrying the format's delimiters is refused, so the file stays byte
    // for byte as it was.
    Save("UserInfo-u]\n[Other", {{"session", "t0ken-1"}});
    Save("UserInfo-u7", {{"a=b", "t0ken-2"}});
    EXPECT_EQ(ReadFile(file), before);
    const std::string log = Log();
    // The warnings name the key but mask the value; no token text reaches the log.
    EXPECT_NE(log.find("[WARN]save session(******) to file " + file + "  failed"), std::string::npos);
    EXPECT_NE(log.find("[WARN]save a=b(******) to file"), std::string::npos);
    EXPECT_EQ(log.find("t0ken"), std::string::npos);
}

TEST_F(ConfigFile, BadArgumentsAndUnreadableFilesLoseNothing) {
    Values values;
    // Null or empty section, folder or file name: each call logs an error, fills nothing and
    // creates no file.
    Utils::LoadUserInfoFromConfigFile(nullptr, config.c_str(), &values, logger);
    Utils::LoadUserInfoFromConfigFile("UserInfo-u7", "", &values, logger);
    Utils::SaveUserInfoToConfigFile("UserInfo-u7", nullptr, &values, logger);
    Utils::SaveUserInfoToConfigFile("", file.c_str(), &values, logger);
    EXPECT_TRUE(values.empty());
    EXPECT_NE(Log().find("[ERROR]LoadUserInfoFromConfigFile section: filename:config.ini filepath:" + config),
              std::string::npos);
    EXPECT_NE(Log().find("[ERROR]SaveUserInfoToConfigFile section:UserInfo-u7 filepath:"), std::string::npos);
    EXPECT_TRUE(ListFiles(config).empty());

    // A file with a line we cannot parse is not read; the next save moves it aside, keeping what it
    // holds, and caching works again from a fresh file.
    const std::string foreign = "; a comment style we do not read\n[UserInfo-u7]\nsession=keep\n";
    std::ofstream(file) << foreign;
    // The file holds the section, but its unparsable first line makes the whole file unread.
    EXPECT_EQ(Load("UserInfo-u7"), Values{});
    Save("UserInfo-u7", {{"session", "new"}});
    EXPECT_EQ(Load("UserInfo-u7"), (Values{{"session", "new"}}));
    Save("UserInfo-u8", {{"session", "s8"}});
    EXPECT_EQ(Load("UserInfo-u8"), (Values{{"session", "s8"}}));
    const auto files = ListFiles(config);
    ASSERT_EQ(files.size(), 3u);  // config.ini, its lock and the file moved aside
    // The moved file keeps the original name plus an .unreadable- suffix, with its text unchanged.
    EXPECT_EQ(files[2].rfind(file + ".unreadable-", 0), 0u) << files[2];
    EXPECT_EQ(ReadFile(files[2]), foreign);
    EXPECT_NE(Log().find("[WARN]SaveUserInfoToConfigFile cannot read " + file), std::string::npos);
    EXPECT_NE(Log().find("moved it to " + files[2]), std::string::npos);
}

// Saving one user's section rewrites the file: another user's values read the same before and
// after, whatever the file held at its end or in its escapes.
TEST_F(ConfigFile, AnotherSectionsSaveLeavesValuesAsTheyRead) {
    const struct {
        std::string file;
        Values read;
    } cases[] = {
        {"[UserInfo-u1]\nname=old\r", {{"name", "old"}}},           // carriage return at the very end
        {"[UserInfo-u1]\nname=old\r\n", {{"name", "old"}}},         // CRLF line
        {"[UserInfo-u1]\nname=a\\\\b\\r", {{"name", "a\\b\r"}}},  // escapes, read as such
        {"[UserInfo-u1]\nname=\\\r", {{"name", ""}}},              // a lone backslash, then CR
        {"[UserInfo-u1]\nname=\\q", {{"name", "\\q"}}},            // broken escape: as written
    };
    for (const auto& c : cases) {
        // Binary and trunc, so the bytes, a final carriage return included, land exactly as
        // written.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.file;
        EXPECT_EQ(Load("UserInfo-u1"), c.read) << c.file;
        // Saving another section rewrites the whole file; the first section must read the same
        // before and after.
        Save("UserInfo-u2", {{"session", "s2"}});
        EXPECT_EQ(Load("UserInfo-u1"), c.read) << c.file;
        EXPECT_EQ(Load("UserInfo-u2"), (Values{{"session", "s2"}})) << c.file;
    }
}

// Six threads each save their own section fifteen times; every section must end with its last
// round, 14, so no writer wrote back a stale copy of another's section.
TEST_F(ConfigFile, ConcurrentSavesKeepEverySection) {
    constexpr int kWriters = 6;
    constexpr int kRounds = 15;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int round = 0; round < kRounds; ++round) {
                Save("UserInfo-w" + std::to_string(w), {{"session", std::to_string(round)}});
            }
        });
    }
    for (auto& writer : writers) writer.join();
    for (int w = 0; w < kWriters; ++w) {
        EXPECT_EQ(Load("UserInfo-w" + std::to_string(w)), (Values{{"session", std::to_string(kRounds - 1)}})) << w;
    }
    EXPECT_EQ(ListFiles(config).size(), 2u);  // no temporary file left behind
}

// With XDG_DATA_HOME pointing at a folder that does not exist yet, the config folder is created
// under it, named for the test executable, with mode 0700.
TEST(ConfigFolder, IsUnderTheDataFolderNamedForTheProgramAndPrivate) {
    TempDir folder;
    ScopedEnv env;
    env.Set("XDG_DATA_HOME", folder.Path() + "/fresh/share");
    const std::string expected = folder.Path() + "/fresh/share/engine_identity_tests/ZentoSDK";
    EXPECT_EQ(Utils::GetConfigFolder(), expected);
    struct stat info{};
    ASSERT_EQ(stat(expected.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace Zento::Testing
