/*
 * Starts the devstack launcher script as a child process and waits for it to write settings.json
 * in a temporary folder. It parses that file into Settings and a control socket path, and stops
 * the launcher with the object. Control commands go to the launcher over a Unix stream socket, one
 * line each, and come back as a one-line answer. EnterMediaNamespace re-runs the current program
 * through the media-namespace wrapper unless the environment rules that out.
 */
#include "test_support/DevStack.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

namespace Zento::Testing {
namespace {

// A missing or non-string member reads as empty, so a malformed file leaves fields empty instead
// of throwing.
std::string Text(const nlohmann::json& object, const char* name) {
    const auto member = object.find(name);
    return member != object.end() && member->is_string() ? member->get<std::string>() : std::string();
}

// Only an unsigned number is taken. A missing member, a string or a negative number gives 0.
uint16_t Port(const nlohmann::json& object, const char* name) {
    const auto member = object.find(name);
    return member != object.end() && member->is_number_unsigned() ? member->get<uint16_t>() : 0;
}

DevStack::BrokerAdmin Admin(const nlohmann::json& admins, const char* name) {
    const auto entry = admins.find(name);
    if (entry == admins.end() || !entry->is_object()) return {};
    return {Text(*entry, "user"), Text(*entry, "password")};
}

}  // namespace

std::string DevStackLauncher() { return std::string(ZENTO_SOURCE_DIR) + "/devstack/devstack"; }

std::string EnterMediaNamespace(int argc, char** argv) {
    // A set ZENTO_MEDIA_NAMESPACE_UNAVAILABLE is returned as the reason. A set
    // ZENTO_DEVSTACK_MEDIA_INTERFACE returns empty, and the program continues where it is.
    if (const char* why = std::getenv("ZENTO_MEDIA_NAMESPACE_UNAVAILABLE")) return why;
    if (std::getenv("ZENTO_DEVSTACK_MEDIA_INTERFACE")) return "";
    char self[4096] = {};
    // readlink does not write a terminator, but the zeroed buffer with one byte held back keeps
    // self terminated.
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return std::string("no /proc/self/exe: ") + strerror(errno);
    std::string wrapper = std::string(ZENTO_SOURCE_DIR) + "/devstack/media-namespace";
    std::vector<char*> command{wrapper.data(), self};
    for (int i = 1; i < argc; ++i) command.push_back(argv[i]);
    command.push_back(nullptr);
    // execv returns only on failure. The wrapper gets this executable's path followed by the
    // original arguments without argv[0].
    execv(command[0], command.data());
    return wrapper + ": " + strerror(errno);
}

DevStack::DevStack() = default;

DevStack::~DevStack() { Stop(); }

bool DevStack::Start(std::chrono::milliseconds timeout) {
    if (launcher.Running()) return true;
    const std::string settingsFile = dir.Path() + "/settings.json";
    // The launcher watches this process's pid, so it can shut the stack down when the test process
    // dies.
    const std::vector<std::string> argv = {"/usr/bin/python3", DevStackLauncher(), "up",
                                           "--state", dir.Path() + "/state",
                                           "--settings", settingsFile,
                                           "--watch-pid", std::to_string(getpid())};
    if (!launcher.Start(argv, {}, dir.Path() + "/launcher.log")) return false;
    // Polls every 20 ms until the settings file is readable or the launcher has exited. The check
    // below tells those two cases apart.
    const bool ready = WaitUntil(
        [&] { return !launcher.Running() || access(settingsFile.c_str(), R_OK) == 0; }, timeout,
        std::chrono::milliseconds(20));
    // Any failure stops the launcher, so no half-started stack outlives a false return.
    if (!ready || !launcher.Running() || !ReadSettings()) {
        Stop();
        return false;
    }
    return true;
}

bool DevStack::ReadSettings() {
    // With exceptions off, bad JSON parses to a discarded value, which is not an object and fails
    // here.
    const auto json = nlohmann::json::parse(ReadFile(dir.Path() + "/settings.json"), nullptr, false);
    if (!json.is_object()) return false;
    settings.rootHost = Text(json, "rootHost");
    settings.caBundle = Text(json, "caBundle");
    settings.host = Text(json, "host");
    settings.servicePort = Port(json, "servicePort");
    settings.pushPort = Port(json, "pushPort");
    settings.dataChannelPort = Port(json, "dataChannelPort");
    settings.roomServerPort = Port(json, "roomServerPort");
    settings.roomServerUrl = Text(json, "roomServerUrl");
    settings.appKey = Text(json, "appKey");
    settings.appSecret = Text(json, "appSecret");
    settings.defaultPassword = Text(json, "defaultPassword");
    if (const auto admins = json.find("admin"); admins != json.end() && admins->is_object()) {
        settings.pushAdmin = Admin(*admins, "push");
        settings.dataChannelAdmin = Admin(*admins, "dataChannel");
        settings.roomServerAdmin = Admin(*admins, "roomServer");
    }
    // The list is cleared so a second read does not append. Non-object entries are skipped, and an
    // object without url adds an empty string.
    settings.sfuUrls.clear();
    if (const auto sfus = json.find("sfus"); sfus != json.end() && sfus->is_array()) {
        for (const auto& sfu : *sfus) {
            if (sfu.is_object()) settings.sfuUrls.push_back(Text(sfu, "url"));
        }
    }
    settings.stateDir = Text(json, "stateDir");
    settings.settingsFile = Text(json, "settingsFile");
    settings.envFile = Text(json, "envFile");
    settings.launcherPid = json.value("pid", 0);
    controlSocket = Text(json, "controlSocket");
    return !settings.rootHost.empty() && !controlSocket.empty();
}

void DevStack::Stop() {
    // The launcher stops the service and every broker before it exits.
    launcher.Stop(std::chrono::milliseconds(15000));
}

bool DevStack::Running() { return launcher.Running(); }

void DevStack::ApplyEnvironment(ScopedEnv& env) const {
    env.Set("ZENTO_TLS_CA_BUNDLE", settings.caBundle)
        .Set("ZENTO_TLS_INSECURE", std::nullopt)
        .Set("ZENTO_APP_KEY", settings.appKey)
        .Set("ZENTO_APP_SECRET", settings.appSecret);
}

std::string DevStack::Control(const std::string& command) { return DevStackControl(controlSocket, command); }

std::string DevStackControl(const std::string& controlSocket, const std::string& command) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The check ensures the path and its terminator fit in sun_path before the copy.
    if (controlSocket.empty() || controlSocket.size() >= sizeof(address.sun_path)) return "error no control socket";
    std::memcpy(address.sun_path, controlSocket.c_str(), controlSocket.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "error socket";
    timeval limit{60, 0};  // a restart waits for the broker to come back
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        const std::string line = command + "\n";
        if (write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
            char buffer[4096];
            ssize_t n;
            // Reads until the first newline, or until the peer closes or the 60-second receive
            // timeout ends it. Text after that newline is cut below.
            while ((n = read(fd, buffer, sizeof(buffer))) > 0) {
                reply.append(buffer, static_cast<size_t>(n));
                if (reply.find('\n') != std::string::npos) break;
            }
        }
    }
    close(fd);
    if (const auto end = reply.find('\n'); end != std::string::npos) reply.resize(end);
    // A failed connect or write also ends here as an error string, which the Restart/Stop/Start
    // helpers treat as failure because it does not start with ok.
    return reply.empty() ? "error no answer" : reply;
}

std::string DevStack::Log() const {
    return ReadFile(dir.Path() + "/launcher.log") + ReadFile(dir.Path() + "/state/service/service.log");
}

}  // namespace Zento::Testing
