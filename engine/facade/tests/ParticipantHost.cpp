// participant_host: one meeting participant in a process of its own, for tests that put it where
// the test process cannot go (another network namespace). It uses the engine library through its
// public interface only, so the process's own monitors and connectivity check watch its network.
// Commands arrive as lines on a FIFO (the last argument); every engine event ("event RoomState 3")
// and every command's answer ("ok join 0") is one line on standard output. The end of the FIFO
// (the test is gone) quits like "quit".
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/ZentoConferenceEngine.h"
#include "test_support/RecordingSink.h"
#include "test_support/SayLine.h"
#include "test_support/ThreadCount.h"

namespace {

using Zento::Testing::Say;

class Host {
public:
    Host() : initialThreads(Zento::Testing::ThreadCount()) {
        sink.onEvent = [](const std::string& line) { Say("event " + line); };
        sink.onFrame = [this](const char* userId, Zento::ConferenceEngine::Frame*) {
            std::lock_guard lock(frameMutex);
            ++frames[userId];
        };
        engine = ZentoConferenceEngine::CreateConfEngine(&sink);
    }
    ~Host() { Destroy(); }

    // Runs one command line; the text after "ok <verb> ".
    std::string Run(const std::string& verb, std::istringstream& in) {
        const auto word = [&] {
            std::string value;
            in >> value;
            return value;
        };
        const auto flag = [&] { return word() == "1"; };
        if (!engine) return "no engine";
        if (verb == "init") {  // init <root host> <user id> <log folder>
            const std::string rootHost = word(), userId = word(), logFolder = word();
            engine->SetLogFilePath(logFolder.c_str());
            if (const int rc = engine->SetRootHost(rootHost.c_str()); rc != 0) return std::to_string(rc);
            int code = -1;
            engine->Init(userId.c_str(), userId.c_str(), (userId + "-pw").c_str(), [&](int result) { code = result; });
            return std::to_string(code);
        }
        if (verb == "publish") {
            const bool audio = flag();
            return std::to_string(engine->EnablePublish(audio, flag()));
        }
        if (verb == "render") return std::to_string(engine->EnableExternalRender(flag()));
        if (verb == "join") return std::to_string(engine->JoinRoom(word().c_str()));
        if (verb == "leave") return std::to_string(engine->LeaveRoom());
        if (verb == "subscribe") return std::to_string(engine->EnableSubscribeVideoStream(true, word().c_str(), true));
        if (verb == "send") {
            std::string text;
            std::getline(in >> std::ws, text);
            return std::to_string(engine->SendCustomMessage(text.c_str(), nullptr));
        }
        if (verb == "state") return std::to_string(engine->GetRoomInfo().m_conferenceState);
        if (verb == "attendees") {  // the user ids, sorted, separated by commas
            std::vector<std::string> ids;
            for (const auto& user : engine->GetRoomAttendees()) ids.emplace_back(user.m_pUserId);
            std::sort(ids.begin(), ids.end());
            std::string list;
            for (const auto& id : ids) list += (list.empty() ? "" : ",") + id;
            return list.empty() ? "-" : list;
        }
        if (verb == "frames") {
            std::lock_guard lock(frameMutex);
            return std::to_string(frames[word()]);
        }
        if (verb == "uninit") {  // "<result> <threads at the start> <threads now>"
            const int rc = engine->UnInit();
            Destroy();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (Zento::Testing::ThreadCount() > initialThreads && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return std::to_string(rc) + " " + std::to_string(initialThreads) + " " +
                   std::to_string(Zento::Testing::ThreadCount());
        }
        return "unknown";
    }

private:
    void Destroy() {
        if (engine) ZentoConferenceEngine::DestroyConfEngine(engine);
        engine = nullptr;
    }

    const int initialThreads;
    Zento::Testing::RecordingSink sink;
    std::mutex frameMutex;
    std::map<std::string, int> frames;
    ZentoConferenceEngine* engine = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: participant_host FIFO\n");
        return 2;
    }
    const int fifo = open(argv[argc - 1], O_RDONLY | O_CLOEXEC);
    if (fifo < 0) {
        std::perror("participant_host: FIFO");
        return 2;
    }
    FILE* commands = fdopen(fifo, "r");
    {
        Host host;
        Say("ready");
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, commands)) {
            std::istringstream in(buffer);
            std::string verb;
            in >> verb;
            if (verb == "quit") break;
            if (!verb.empty()) Say("ok " + verb + " " + host.Run(verb, in));
        }
    }
    std::fclose(commands);
    Say("bye");
    return 0;
}
