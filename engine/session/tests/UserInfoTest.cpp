/*
 * Checks that UserInfo restores a saved session only for the same user id, and that copies are
 * independent values. Before each test, XDG_DATA_HOME is pointed at a fresh temporary folder, so
 * every test starts from its own empty folder.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "common/logging/Logger.h"
#include "engine/session/UserInfo.h"
#include "engine/util/ConfigFile.h"
#include "test_support/TempDir.h"

namespace Zento::Testing {
namespace {

using ConferenceEngine::UserInfo;

class UserInfoTest : public ::testing::Test {
protected:
    void SetUp() override { env.Set("XDG_DATA_HOME", folder.Path()); }

    TempDir folder;
    ScopedEnv env;
    std::shared_ptr<Logger> logger = std::make_shared<Logger>();
};

TEST_F(UserInfoTest, SessionIsRestoredForTheSameUserOnly) {
    UserInfo fresh("u7", "Ann", "pw", logger);
    EXPECT_EQ(fresh.m_session, "");
    EXPECT_TRUE(fresh.m_bPublishAudio && fresh.m_bPublishVideo && fresh.m_bSubscribeAudio && fresh.m_bSubscribeVideo);
    EXPECT_FALSE(fresh.m_bAudioStreamPublished || fresh.m_bLoopbackEnabled);

    fresh.m_session = "T";
    EXPECT_TRUE(fresh.SaveSession());
    EXPECT_EQ(UserInfo("u7", "", "", logger).m_session, "T");
    // "u70" starts with "u7" but names the section "UserInfo-u70", so the token saved for "u7"
    // does not carry over.
    EXPECT_EQ(UserInfo("u70", "", "", logger).m_session, "");

    // A section without the key gives no session.
    std::ofstream(Utils::GetConfigFolder() + "/config.ini", std::ios::app) << "[UserInfo-u9]\nother=1\n";
    // The section exists, so values are loaded, but there is no "session" key and the token stays
    // empty.
    EXPECT_EQ(UserInfo("u9", "", "", logger).m_session, "");
}

TEST_F(UserInfoTest, CopyIsIndependentAndSharesOnlyTheLogger) {
    UserInfo original("u7", "Ann", "pw", logger);
    original.m_meetingId = "M1";
    UserInfo copy = original;
    copy.m_meetingId = "M2";
    copy.m_bPublishVideo = false;
    EXPECT_EQ(original.m_meetingId, "M1");
    EXPECT_TRUE(original.m_bPublishVideo);
    EXPECT_EQ(copy.m_userName, "Ann");
    // The copy shares the same logger object through the copied shared_ptr, while every string and
    // flag is its own.
    EXPECT_EQ(copy.m_logger, original.m_logger);
}

}  // namespace
}  // namespace Zento::Testing
