/*
 * Runs a private pulseaudio out of the TempDir. Start writes test.pa with the anonymous
 * unix-socket module first, points the environment at the folder through one ScopedEnv, launches
 * the daemon and polls pactl info until it answers. Pactl captures its output in a file in that
 * folder. Stop ends the daemon and by default drops the ScopedEnv, which restores the earlier
 * variables.
 */
#include "test_support/PulseAudioServer.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace Zento::Testing {

PulseAudioServer::~PulseAudioServer() { Stop(); }

bool PulseAudioServer::Start(const std::vector<std::string>& script) {
    const std::string run = dir.Path() + "/run";
    std::filesystem::create_directories(run + "/pulse");
    std::filesystem::create_directories(dir.Path() + "/state");
    chmod(run.c_str(), 0700);
    chmod((run + "/pulse").c_str(), 0700);
    const std::string scriptPath = dir.Make("test.pa");
    {
        std::ofstream out(scriptPath);
        out << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << run << "/pulse/native\n";
        for (const auto& line : script) out << line << "\n";
    }
    // An env kept by Stop(false) is reused, so its saved values still hold what was there before
    // the first Start.
    if (!env) env = std::make_unique<ScopedEnv>();
    env->Set("XDG_RUNTIME_DIR", run)
        .Set("PULSE_RUNTIME_PATH", run + "/pulse")
        .Set("PULSE_STATE_PATH", dir.Path() + "/state")
        .Set("PULSE_SERVER", ServerAddress())
        .Set("PULSE_CLIENTCONFIG", dir.Make("client.conf"));
    std::ofstream(dir.Path() + "/client.conf") << "autospawn = no\n";
    if (!daemon.Start({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                       "--disable-shm=yes", "--file=" + scriptPath, "--log-target=file:" + dir.Path() + "/pulse.log"})) {
        error = "cannot start pulseaudio";
        return false;
    }
    // The wait also ends as soon as the daemon exits, so a crash is reported at once with its log
    // rather than after 15 seconds.
    const bool answered = WaitUntil([&] { return !daemon.Running() || Pactl({"info"}); }, std::chrono::seconds(15),
                                    std::chrono::milliseconds(20));
    if (!answered || !daemon.Running()) {
        error = "pulseaudio did not come up; its log: " + ReadFile(dir.Path() + "/pulse.log");
        return false;
    }
    return true;
}

bool PulseAudioServer::Pactl(const std::vector<std::string>& args, std::string* output) {
    std::vector<std::string> argv = {"pactl", "--server=" + ServerAddress()};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string outFile = dir.Path() + "/pactl.out";
    // Old output is removed first, so output never holds text left by an earlier call.
    std::remove(outFile.c_str());
    ChildProcess pactl;
    if (!pactl.Start(argv, {}, outFile)) return false;
    if (!WaitUntil([&] { return !pactl.Running(); }, std::chrono::seconds(10), std::chrono::milliseconds(2))) {
        pactl.Stop();
        return false;
    }
    // The value Stop returns is read as a wait status: true only for a normal exit with code 0.
    const int status = pactl.Stop();
    if (output) *output = ReadFile(outFile);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void PulseAudioServer::Stop(bool restoreEnvironment) {
    daemon.Stop();
    if (restoreEnvironment) env.reset();
}

}  // namespace Zento::Testing
