// rtc_driver: one stand-in media engine in a process of its own, driven through the engine interface
// by a test. Commands arrive as lines on a FIFO (argv[1]); every callback and every command's result
// is written to standard output as one line.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/media_engine/ZentoRTCEngine.h"
#include "rtc_standin/VideoFrames.h"
#include "test_support/SayLine.h"

namespace {

using Zento::Testing::Say;

// Declared ahead of the sink because its frame callback runs queued commands through it.
std::string Run(ZentoRTCEngine& engine, const std::string& line);

// Turns each engine callback into one line of standard output that the test can match.
class PrintingSink : public ZentoRTCEngineEvent {
public:
    void OnEngineRtcStats(ZentoRTCEngine*, ZentoRTCEngineStats* stats) override { Say("stats " + stats->ToString()); }
    void OnEngineAudioStateChanged(ZentoRTCEngine*, ZentoRTCEngineAudioState* state) override {
        Say("audio " + state->userId + " " + std::to_string(state->state));
    }
    void OnEngineVideoStateChanged(ZentoRTCEngine*, ZentoRTCEngineVideoState* state) override {
        Say("video " + state->userId + " " + std::to_string(state->state) + " " + std::to_string(state->sourceKind));
    }
    void OnEngineActiveSpeaker(ZentoRTCEngine*, const std::string& userId, int volume) override {
        Say("speaker " + userId + " " + std::to_string(volume));
    }
    void OnEngineMemberState(ZentoRTCEngine*, ZentoRTCEngineMemberState* state) override {
        Say("member " + state->userId + " " + std::to_string(state->event) + " " + state->userName);
    }
    void OnEngineJoined(ZentoRTCEngine*, std::vector<ZentoRTCEngineMember*>* members) override {
        std::string line = "joined";
        for (const auto* m : *members) {
            line += " " + m->userId + "/" + (m->publishAudio ? "1" : "0") + (m->publishCamera ? "1" : "0") +
                    (m->publishShare ? "1" : "0");
        }
        Say(line);
    }
    void OnEngineError(ZentoRTCEngine*, uint32_t code, const std::string& reason) override {
        Say("error " + std::to_string(code) + " " + reason);
    }
    // Runs a command from inside the next frame callback of source: "inframe <answer>" follows.
    void RunInFrame(const std::string& source, const std::string& command) {
        std::lock_guard lock(inFrameMutex);
        inFrameSource = source;
        inFrameCommand = command;
    }
    // "frame <user> <source> <w>x<h> u=<u> v=<v> bar=<column of the pattern's bar or -1>"
    void OnEngineMemberVideoFrame(ZentoRTCEngine* engine, const std::string& userId, ZentoRTCEngineVideoFrame* f) override {
        // The command is swapped out under the lock, so only one frame runs it. It is then run
        // after the lock is released.
        std::string command;
        {
            std::lock_guard lock(inFrameMutex);
            if (!inFrameCommand.empty() && inFrameSource == f->sourceType) command.swap(inFrameCommand);
        }
        if (!command.empty()) Say("inframe " + Run(*engine, command));
        const size_t luma = size_t(f->width) * f->height;
        // The payload counts as a whole I420 picture only when its length is exactly width *
        // height * 3 / 2. Otherwise u and v print as -1.
        const bool whole = f->data && f->dataLength == luma * 3 / 2;
        const int u = whole ? f->data[luma] : -1;
        const int v = whole ? f->data[luma + luma / 4] : -1;
        // The value -2 marks a frame that is not whole. It is kept apart from -1, which means a
        // whole frame with no pattern bar.
        const int bar = whole ? Zento::RTCStandIn::FindPatternBar(f->data, f->width) : -2;
        Say("frame " + userId + " " + f->sourceType + " " + std::to_string(f->width) + "x" + std::to_string(f->height) +
            " u=" + std::to_string(u) + " v=" + std::to_string(v) + " bar=" + std::to_string(bar));
    }
    void OnEngineSnapshotTaken(ZentoRTCEngine*, const std::string& userId, const std::string& source,
                               const std::string& path, int width, int height, int error) override {
        Say("snapshot " + userId + " " + source + " " + path + " " + std::to_string(width) + " " +
            std::to_string(height) + " " + std::to_string(error));
    }
    void OnEngineAudioVolumeIndication(ZentoRTCEngine*, std::vector<ZentoRTCEngineVolume>* volumes) override {
        std::string line = "volumes";
        for (const auto& v : *volumes) line += " " + v.userId + ":" + std::to_string(v.volume);
        Say(line);
    }

private:
    std::mutex inFrameMutex;
    std::string inFrameSource;
    std::string inFrameCommand;
};

// Builds the option that the share command passes to PublishVideo. The fps of 10 applies unless
// the command gives a positive fps.
Zento::RTCEngine::VideoOption ShareOption(int type, uint32_t id) {
    Zento::RTCEngine::VideoOption option;
    option.devType = static_cast<uint16_t>(type);
    option.devId = id;
    option.fps = 10;
    return option;
}

// Set in main before any command is read, so RunInFrame calls through it always find the sink.
PrintingSink* theSink = nullptr;

// Runs one command line; the text after "ok <verb>".
std::string Run(ZentoRTCEngine& engine, const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    auto flag = [&] {
        int value = 0;
        in >> value;
        return value != 0;
    };
    auto word = [&] {
        std::string value;
        in >> value;
        return value;
    };
    auto number = [&] {
        long value = 0;
        in >> value;
        return value;
    };
    const auto yes = [](bool ok) { return std::string(ok ? "1" : "0"); };
    using Direction = std::string;
    // The tokens go in this order: room server URL, meeting id, user id, session, user name.
    if (verb == "join") {
        Zento::RTCEngine::JoinParams params;
        params.roomServerUrl = word();
        params.meetingId = word();
        params.userId = word();
        params.session = word();
        params.userName = word();
        return yes(engine.Join(&params));
    }
    if (verb == "leave") return yes(engine.Leave());
    // The whole rest of the line becomes the command, spaces included. Example: "inframe camera
    // pubcam 0" runs "pubcam 0" inside the next camera frame callback.
    if (verb == "inframe") {  // inframe <source> <command ...>
        const std::string source = word();
        std::string command;
        std::getline(in >> std::ws, command);
        theSink->RunInFrame(source, command);
        return yes(true);
    }
    if (verb == "user") {
        const std::string id = word(), name = word();
        return yes(engine.SetUser(id.c_str(), name.c_str()));
    }
    if (verb == "log") return yes(engine.SetLogPath(word().c_str()));
    if (verb == "pubcam") return yes(engine.PublishVideo(flag(), nullptr));
    if (verb == "pubaudio") return yes(engine.PublishAudio(flag()));
    // A missing or zero fps token reads as 0 and leaves the default of 10.
    if (verb == "share") {  // share <type> <id> [fps]
        const int type = int(number());
        auto option = ShareOption(type, uint32_t(number()));
        if (const long fps = number(); fps > 0) option.fps = uint16_t(fps);
        return yes(engine.PublishVideo(true, &option));
    }
    if (verb == "scene") return yes(engine.SetShareSceneMode(int(number())));
    if (verb == "unshare") {
        // Passes a default-constructed option rather than nullptr. The pubcam command passes
        // nullptr.
        const Zento::RTCEngine::VideoOption none;
        return yes(engine.PublishVideo(false, &none));
    }
    if (verb == "sub") {
        const std::string user = word(), source = word();
        // The source word "audio" picks SubscribeAudio. Any other word is passed on as the video
        // source.
        if (source == "audio") return yes(engine.SubscribeAudio(flag(), user.c_str()));
        return yes(engine.SubscribeVideo(flag(), user.c_str(), source.c_str()));
    }
    // Answers with the engine's integer result, not the 1 or 0 of the boolean commands.
    if (verb == "ains") return std::to_string(engine.EnableAINS(flag()));
    if (verb == "loopback") return yes(engine.EnableLoopbackRecording(flag()));
    if (verb == "streamtype") {
        const std::string user = word();
        return yes(engine.SetRemoteStreamType(user.c_str(), int(number())));
    }
    if (verb == "default") return yes(engine.SetDefaultRemoteStreamType(int(number())));
    if (verb == "dual") return yes(engine.EnableDualStream(flag()));
    // The rest of the line becomes the value. Example: "param 9001 505" hands key kProvokeErrorKey
    // the text "505".
    if (verb == "param") {
        const int key = int(number());
        std::string value;
        std::getline(in >> std::ws, value);
        return yes(engine.SetParameter(key, value.c_str()));
    }
    if (verb == "camera") {  // camera <resolution> <fps>
        Zento::RTCEngine::VideoOption option;
        option.resolution = uint16_t(number());
        option.fps = uint16_t(number());
        return yes(engine.SetVideoSource(option, false));
    }
    // Always asks for frames to be delivered, because the frame lines come from those callbacks.
    if (verb == "render") return yes(engine.EnableExternalRender(flag(), true));
    if (verb == "preview") return yes(flag() ? engine.StartPreview() : engine.StopPreview());
    if (verb == "snapshot") {
        const std::string user = word(), source = word(), path = word();
        return yes(engine.TakeSnapshot(user.c_str(), source.c_str(), path.c_str()));
    }
    // Any word other than "capture" selects playback devices. The same holds for select, getvolume
    // and setvolume.
    if (verb == "devices") {  // one line per device, then the answer
        const Direction which = word();
        std::vector<ZentoRTCEngineAudioDevice> devices;
        const bool ok = which == "capture" ? engine.EnumAudioCaptureDevices(&devices)
                                           : engine.EnumAudioPlaybackDevices(&devices);
        for (const auto& d : devices) {
            Say("device " + which + " " + std::to_string(d.id) + " " + d.guid + " " + (d.isSystemDefault ? "1" : "0"));
        }
        return yes(ok);
    }
    if (verb == "sources") {
        std::vector<ZentoRTCEngineScreenSource> sources;
        const bool ok = engine.EnumScreensAndWindows(&sources);
        for (const auto& s : sources) {
            // Flags a thumbnail whose byte count is not width * height * 4, so the test can catch
            // a malformed one.
            const bool thumbnailWhole = s.thumbnail.size() == size_t(s.thumbnailWidth) * s.thumbnailHeight * 4;
            Say("source " + std::to_string(s.type) + " " + std::to_string(s.id) + " " +
                std::to_string(s.thumbnailWidth) + "x" + std::to_string(s.thumbnailHeight) + " " +
                (thumbnailWhole ? "whole" : "broken") + " " + s.name);
        }
        return yes(ok);
    }
    if (verb == "select") {
        const Direction which = word();
        const int id = int(number());
        return yes(which == "capture" ? engine.SelectAudioCaptureDevice(id, false)
                                      : engine.SelectAudioPlaybackDevice(id, false));
    }
    if (verb == "getvolume") {
        const Direction which = word();
        uint32_t volume = 0;
        const int rc = which == "capture" ? engine.GetAudioCaptureVolume(&volume) : engine.GetAudioPlaybackVolume(&volume);
        // Answers with both the engine's return code and the volume it reported.
        return std::to_string(rc) + " " + std::to_string(volume);
    }
    if (verb == "setvolume") {
        const Direction which = word();
        const auto volume = uint32_t(number());
        return std::to_string(which == "capture" ? engine.SetAudioCaptureVolume(volume)
                                                 : engine.SetAudioPlaybackVolume(volume));
    }
    if (verb == "speakertest") return std::to_string(engine.StartSpeakerTest(word().c_str()));
    if (verb == "stopspeakertest") return std::to_string(engine.StopSpeakerTest());
    if (verb == "loopbacktest") return std::to_string(engine.StartLoopbackTest(uint32_t(number())));
    if (verb == "stoploopbacktest") return std::to_string(engine.StopLoopbackTest());
    if (verb == "volumes") {
        // The enable flag is read in its own statement so that it is taken before the interval.
        // The order in which call arguments are evaluated is unspecified.
        const bool enable = flag();
        return yes(engine.EnableVolumeIndication(enable, int(number())));
    }
    // Main still prints "ok <verb> unknown", so every command gets exactly one answer line.
    return "unknown";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: rtc_driver <command fifo>\n");
        return 2;
    }
    // Opening a FIFO for reading blocks until the test opens it for writing.
    const int commands = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (commands < 0) return 2;
    PrintingSink sink;
    theSink = &sink;
    std::unique_ptr<ZentoRTCEngine> engine(ZentoRTCEngine::CreateRTCEngine(&sink));
    if (!engine) return 3;
    // Tells the test that the engine exists and commands may be sent.
    Say("ready");
    std::string pending;
    char buffer[4096];
    while (true) {
        const ssize_t n = read(commands, buffer, sizeof buffer);
        // Zero means every writer has closed the FIFO. A negative value is a read error. Both end
        // the loop and shut down as quit does.
        if (n <= 0) break;  // the test closed the FIFO
        // Reads may split or merge lines. Only complete lines are taken, and a partial tail waits
        // in pending for the next read.
        pending.append(buffer, size_t(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line == "quit") {
                // The engine is destroyed before "bye" is printed. No engine callback line can
                // then follow it.
                engine.reset();
                Say("bye");
                return 0;
            }
            // The verb is parsed here only to echo it. Run parses the whole line again itself.
            std::istringstream in(line);
            std::string verb;
            in >> verb;
            Say("ok " + verb + " " + Run(*engine, line));
        }
    }
    engine.reset();
    Say("bye");
    return 0;
}
