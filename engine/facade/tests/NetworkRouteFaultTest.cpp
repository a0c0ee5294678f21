// A participant whose network loses its route in the middle of a meeting. Alice runs in a network
// namespace of her own (participant_host through `ip netns exec`) and reaches the development
// stack over a veth pair and her default route; bob stays here on loopback. When her route goes,
// her engine's network check reports it and her room turns to reconnecting; when it comes back she
// returns to the room by herself: the same two members and messages both ways again, and nothing
// left running afterwards (threads, the namespace, the link).
// Frames are not checked here: members receive media only through the development stack's SFUs,
// whose candidates lie on a link inside the stack's own media namespace, out of reach of a
// participant in a namespace of its own. The SFU suite (rtc_standin_media_tests) covers media
// coming back after a lost SFU.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "engine/facade/tests/Participant.h"
#include "test_support/LineProcess.h"
#include "test_support/NamespaceBridge.h"
#include "test_support/NetNamespace.h"

namespace Zento::Testing {
namespace {

using namespace std::chrono_literals;

class NetworkRouteFaultTest : public StackTest {
protected:
    void SetUp() override {
        if (const std::string why = NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
        StackTest::SetUp();
    }

    std::map<std::string, std::string> HostEnvironment() {
        const auto& settings = stack->Get();
        return {{"ZENTO_TLS_CA_BUNDLE", settings.caBundle},
                {"ZENTO_APP_KEY", settings.appKey},
                {"ZENTO_APP_SECRET", settings.appSecret},
                {"XDG_DATA_HOME", folder.Make("alice-data")}};
    }
    std::string LogFolder(const std::string& userId) {
        const std::string path = folder.Path() + "/" + userId + "-log";
        std::filesystem::create_directories(path);
        return path;
    }
};

// How often the engine logging into folder has put off a rejoin because its network was gone.
size_t RejoinsRefused(const std::string& folder) {
    size_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string text = ReadFile(entry.path().string());
        for (size_t at = text.find("Reconnect error no network!!!!"); at != std::string::npos;
             at = text.find("Reconnect error no network!!!!", at + 1)) {
            ++count;
        }
    }
    return count;
}

// Sends until it arrives: a session that has just come back may still be connecting.
bool Deliver(const std::function<void()>& send, const std::function<bool()>& arrived) {
    for (int attempt = 0; attempt < 60; ++attempt) {
        send();
        if (WaitUntil(arrived, 500ms)) return true;
    }
    return false;
}

TEST_F(NetworkRouteFaultTest, AParticipantReturnsByItselfWhenItsRouteComesBack) {
    std::string spaceName, hostLink;
    {
        NetNamespace space;
        ASSERT_TRUE(space.Ready()) << space.Error();
        spaceName = space.Name();
        hostLink = space.HostLink();
        const auto& settings = stack->Get();
        NamespaceBridge bridge(space,
                               {settings.servicePort, settings.pushPort, settings.dataChannelPort, settings.roomServerPort});
        ASSERT_TRUE(bridge.Ready()) << bridge.Error();
        const int initialThreads = ThreadCount();
        {
            LineProcess alice(space.Inside({ZENTO_PARTICIPANT_HOST}), "alice", folder.Path(), HostEnvironment());
            ASSERT_TRUE(alice.Ready()) << alice.Output();
            Participant bob("bob", settings, Participant::Media::StandIn);
            ASSERT_TRUE(bob.engine->SetLogFilePath(LogFolder("bob").c_str()));

            const std::string aliceLog = LogFolder("alice");
            ASSERT_EQ(alice.Do("init " + settings.rootHost + " alice " + aliceLog), "0") << alice.Output();
            ASSERT_EQ(alice.Do("publish 0 1"), "0");
            ASSERT_EQ(bob.Init(), 0);
            ASSERT_EQ(bob.engine->EnablePublish(false, true), 0);
            const std::string room = NewRoom();
            ASSERT_EQ(alice.Do("join " + room), "0");
            ASSERT_TRUE(alice.WaitForLine("event RoomState 3", 0, 20s)) << alice.Output();
            ASSERT_EQ(bob.engine->JoinRoom(room.c_str()), 0);
            ASSERT_TRUE(bob.sink.WaitFor("RoomState 3", 1, 20s));

            const auto meetingWorks = [&](const std::string& when) {
                SCOPED_TRACE(when);
                EXPECT_TRUE(WaitUntil([&] { return alice.Do("attendees") == "alice,bob"; }, 10s, 200ms))
                    << alice.Do("attendees");
                EXPECT_TRUE(WaitUntil([&] { return bob.engine->GetRoomAttendees().size() == 2; }, 10s));
                const std::string toBob = "Custom to bob " + when + " from alice to ";
                EXPECT_TRUE(Deliver([&] { alice.Do("send to bob " + when); }, [&] { return bob.sink.Count(toBob) > 0; }));
                const std::string toAlice = "event Custom to alice " + when + " from bob to ";
                EXPECT_TRUE(Deliver([&] { bob.engine->SendCustomMessage(("to alice " + when).c_str(), nullptr); },
                                    [&] { return alice.Count(toAlice) > 0; }));
            };
            meetingWorks("before");
            ASSERT_FALSE(HasFailure()) << alice.Output();

            // The route goes two ways: deleted while the link stays up, and with the link itself.
            const struct {
                const char* what;
                std::function<bool()> cut, mend;
            } faults[] = {
                {"default route deleted", [&] { return space.DropDefaultRoute(); },
                 [&] { return space.RestoreDefaultRoute(); }},
                {"link down", [&] { return space.SetLinkUp(false); }, [&] { return space.SetLinkUp(true); }},
            };
            for (const auto& fault : faults) {
                SCOPED_TRACE(fault.what);
                const size_t mark = alice.Mark();
                const size_t refused = RejoinsRefused(aliceLog);
                ASSERT_TRUE(fault.cut()) << space.Error();
                // The network check reports after five failed checks a second apart; the media
                // session notices the silence of its server and the room turns to reconnecting.
                ASSERT_TRUE(alice.WaitForLine("event Error 2 no valid connection", mark, 15s)) << alice.Output();
                ASSERT_TRUE(alice.WaitForLine("event RoomState 4", mark, 30s)) << alice.Output();
                // While the route is gone, the rejoin waits for the network instead of giving up.
                EXPECT_TRUE(WaitUntil([&] { return RejoinsRefused(aliceLog) > refused; }, 10s, 100ms));
                EXPECT_EQ(alice.Do("state"), "4");
                const size_t lost = alice.Mark();
                ASSERT_TRUE(fault.mend()) << space.Error();
                ASSERT_TRUE(alice.WaitForLine("event RoomState 3", lost, 30s)) << alice.Output();
                meetingWorks(std::string("after ") + fault.what);
                EXPECT_EQ(bob.RoomState(), 3);
                ASSERT_FALSE(HasFailure()) << alice.Output();
            }
            EXPECT_EQ(alice.Count("event RoomState 5") + bob.sink.Count("RoomState 5"), 0u);
            EXPECT_EQ(bob.sink.Count("RoomState 4"), 0u);

            EXPECT_EQ(alice.Do("leave"), "0");
            EXPECT_EQ(bob.engine->LeaveRoom(), 0);
            // "<result> <threads before> <threads after>": the engine left nothing running in its process.
            std::istringstream uninit(alice.Do("uninit"));
            int result = -1, before = 0, after = -1;
            uninit >> result >> before >> after;
            EXPECT_EQ(result, 0);
            EXPECT_LE(after, before) << "threads in alice's process";
            EXPECT_TRUE(alice.Quit());
            // In a sanitizer build the helper's reports land in its output.
            const std::string output = alice.Output();
            EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
            EXPECT_EQ(output.find("runtime error:"), std::string::npos) << output;
        }
        EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= initialThreads; }, 5s))
            << ThreadCount() << " threads, " << initialThreads << " before";
    }
    EXPECT_FALSE(NetNamespace::Exists(spaceName));
    EXPECT_FALSE(NetNamespace::LinkExists(hostLink));
}

}  // namespace
}  // namespace Zento::Testing
