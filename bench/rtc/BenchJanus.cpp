/*
 * Runs a private Janus for the media benchmark. Start picks a free loopback port and writes three
 * configuration files into the folder. The main file disables every module in the plugins,
 * transports, loggers and events folders except the VideoRoom plugin and the HTTP transport; a
 * second binds that transport to the port; a third gives VideoRoom string room ids. Start then
 * launches janus on them and polls until a session opens. Url and CreateRoom depend on the port
 * Start sets, so Start comes first. Failures leave their text in error, and destruction stops the
 * process.
 */
#include "bench/rtc/BenchJanus.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include "rtc_standin/JanusClient.h"
#include "test_support/Net.h"

namespace Zento::Bench {
namespace {

constexpr const char* kModules = "/usr/lib/x86_64-linux-gnu/janus";

// The modules in one of Janus's folders except keep, for its disable lists.
std::string AllBut(const std::string& folder, const std::string& keep) {
    std::string names;
    std::error_code ignored;
    // Builds a comma-separated list of the folder's .so file names. For example, a plugins folder
    // holding libjanus_echotest.so and libjanus_videoroom.so, with keep libjanus_videoroom.so,
    // gives "libjanus_echotest.so". An empty keep matches no name, so every module is listed. A
    // missing folder sets the ignored error code instead of throwing and gives an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(std::string(kModules) + "/" + folder, ignored)) {
        const std::string name = entry.path().filename();
        if (entry.path().extension() != ".so" || name == keep) continue;
        names += (names.empty() ? "" : ",") + name;
    }
    return names;
}

}  // namespace

BenchJanus::BenchJanus(std::string folder_, std::string mediaInterface_)
    : folder(std::move(folder_)), mediaInterface(std::move(mediaInterface_)) {}

BenchJanus::~BenchJanus() { Stop(); }

std::string BenchJanus::Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/janus"; }

bool BenchJanus::Start() {
    // The port is taken first because both the HTTP transport file and Url use it.
    port = Testing::FreeLoopbackPort();
    std::filesystem::create_directories(folder);
    // Each ofstream is a temporary, so its file is flushed and closed at the end of its statement,
    // before janus is started and reads it.
    std::ofstream(folder + "/janus.jcfg")
        << "general: {\n"
        << "    configs_folder = \"" << folder << "\"\n"
        << "    plugins_folder = \"" << kModules << "/plugins\"\n"
        << "    transports_folder = \"" << kModules << "/transports\"\n"
        << "    events_folder = \"" << kModules << "/events\"\n"
        << "    loggers_folder = \"" << kModules << "/loggers\"\n"
        << "    debug_level = 4\n"
        << "}\n"
        << "media: {\n    rtp_port_range = \"20000-20999\"\n}\n"
        << "nat: {\n    ice_enforce_list = \"" << mediaInterface << "\"\n}\n"
        << "plugins: {\n    disable = \"" << AllBut("plugins", "libjanus_videoroom.so") << "\"\n}\n"
        << "transports: {\n    disable = \"" << AllBut("transports", "libjanus_http.so") << "\"\n}\n"
        << "loggers: {\n    disable = \"" << AllBut("loggers", "") << "\"\n}\n"
        << "events: {\n    broadcast = false\n    disable = \"" << AllBut("events", "") << "\"\n}\n";
    std::ofstream(folder + "/janus.transport.http.jcfg")
        << "general: {\n    json = \"compact\"\n    base_path = \"/janus\"\n    http = true\n"
        << "    port = " << port << "\n    ip = \"127.0.0.1\"\n    https = false\n}\n"
        << "admin: {\n    admin_http = false\n}\n";
    // String ids let CreateRoom send the room name as given.
    std::ofstream(folder + "/janus.plugin.videoroom.jcfg") << "general: {\n    string_ids = true\n}\n";
    if (!process.Start({"janus", "-C", folder + "/janus.jcfg", "-F", folder, "-L", folder + "/janus.log", "-N"}, {},
                       folder + "/janus.out")) {
        error = "cannot start janus";
        return false;
    }
    // Each probe opens a fresh session. The probe also ends once the process has exited, so a
    // crashed janus fails at once instead of after 15 s; the check below tells the two outcomes
    // apart.
    const bool answers = Testing::WaitUntil(
        [&] {
            RTCStandIn::JanusClient client(Url(), {}, nullptr);
            std::string why;
            const bool open = client.Open([](const std::string&) {}, &why);
            return open || !process.Running();
        },
        std::chrono::seconds(15), std::chrono::milliseconds(100));
    if (!answers || !process.Running()) {
        error = "janus does not answer; see " + folder + "/janus.log";
        return false;
    }
    return true;
}

bool BenchJanus::CreateRoom(const std::string& room) {
    RTCStandIn::JanusClient client(Url(), {}, nullptr);
    // Open writes its reason straight into error.
    if (!client.Open([](const std::string&) {}, &error)) return false;
    const uint64_t handle = client.Attach([](const nlohmann::json&) {});
    const auto reply = client.Message(handle, {{"request", "create"},
                                               {"room", room},
                                               {"permanent", false},
                                               {"publishers", 64},
                                               {"videocodec", "vp8"},
                                               {"audiocodec", "opus"}});
    // A reply without plugindata or data yields a null value, which fails the check below just
    // like a refusal; the error then carries the whole reply.
    const auto data = reply.is_object() && reply.contains("plugindata") ? reply["plugindata"].value("data", nlohmann::json())
                                                                         : nlohmann::json();
    if (!data.is_object() || data.value("videoroom", "") != "created") {
        error = "the room was not made: " + reply.dump();
        return false;
    }
    return true;
}

void BenchJanus::Stop() { process.Stop(); }

}  // namespace Zento::Bench
