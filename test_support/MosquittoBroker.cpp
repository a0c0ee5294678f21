/*
 * Runs mosquitto as a child process with a configuration written into a temporary folder, on a
 * loopback port chosen once and then kept. Start picks the port and calls StartOn. StartOn writes
 * the password file and configuration, launches the broker and waits for the port to open. Stop
 * ends the process and waits for the port to close, so a later Start can bind it again.
 */
#include "test_support/MosquittoBroker.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "test_support/Net.h"

namespace Zento::Testing {
namespace {

constexpr auto kReadyTimeout = std::chrono::milliseconds(10000);

// Waits up to ten seconds for the tool to end; true only when it exited normally with status 0, so
// a signal or a non-zero exit counts as failure.
bool RunQuietly(const std::vector<std::string>& argv) {
    ChildProcess child;
    if (!child.Start(argv)) return false;
    WaitUntil([&] { return !child.Running(); }, std::chrono::milliseconds(10000));
    const int status = child.Stop();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

MosquittoBroker::MosquittoBroker(std::map<std::string, std::string> usersValue) : users(std::move(usersValue)) {}

MosquittoBroker::~MosquittoBroker() { Stop(); }

void MosquittoBroker::UseTls(const std::string& certFile, const std::string& keyFile) {
    tlsCertFile = certFile;
    tlsKeyFile = keyFile;
}

std::string MosquittoBroker::Log() const {
    return ReadFile(dir.Path() + "/broker.out") + ReadFile(dir.Path() + "/broker.log");
}

bool MosquittoBroker::WriteConfig() {
    const std::string passwords = dir.Path() + "/passwords";
    if (!users.empty()) {
        // The password file is emptied first so that users from an earlier start do not remain;
        // mosquitto_passwd -b then adds each user to it.
        std::ofstream(passwords, std::ios::trunc).flush();
        for (const auto& [name, secret] : users) {
            if (!RunQuietly({"mosquitto_passwd", "-b", passwords, name, secret})) return false;
        }
    }
    std::ofstream config(dir.Path() + "/mosquitto.conf", std::ios::trunc);
    config << "listener " << port << " 127.0.0.1\n"
           << "persistence false\n"
           << "log_dest file " << dir.Path() << "/broker.log\n"
           << "log_type all\n"
           << "allow_anonymous " << (users.empty() ? "true" : "false") << "\n";
    if (!users.empty()) config << "password_file " << passwords << "\n";
    if (!tlsCertFile.empty()) config << "certfile " << tlsCertFile << "\nkeyfile " << tlsKeyFile << "\n";
    // Started as root, mosquitto would switch to its own account and lose access to this folder.
    if (const passwd* me = getpwuid(getuid())) config << "user " << me->pw_name << "\n";
    return static_cast<bool>(config.flush());
}

bool MosquittoBroker::StartOn(uint16_t candidate) {
    port = candidate;
    if (port == 0 || !WriteConfig()) return false;
    if (!process.Start({"mosquitto", "-c", dir.Path() + "/mosquitto.conf"}, {}, dir.Path() + "/broker.out")) {
        return false;
    }
    // The wait ends as soon as the broker exits or the port accepts connections. Only a broker
    // that is still running counts, so a broker that exited at start fails even if the port
    // answers.
    if (WaitUntil([&] { return !process.Running() || LoopbackPortOpen(port); }, kReadyTimeout) && process.Running()) {
        return true;
    }
    process.Stop();
    return false;
}

bool MosquittoBroker::Start() {
    if (process.Running()) return true;
    if (port != 0) {
        // Restart on the same port; the old socket may linger a moment after a stop.
        return WaitUntil([&] { return StartOn(port); }, kReadyTimeout, std::chrono::milliseconds(100));
    }
    // A port that was free a moment ago may be taken by another suite meanwhile: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (StartOn(FreeLoopbackPort())) return true;
    }
    return false;
}

void MosquittoBroker::Stop() {
    if (!process.Running()) return;
    process.Stop();
    // Waiting for the port to close lets a following Start on the same port bind it without racing
    // the old listener.
    WaitUntil([&] { return !LoopbackPortOpen(port); }, kReadyTimeout);
}

bool MosquittoBroker::Running() { return process.Running(); }

}  // namespace Zento::Testing
