// The user configuration file: whatever the file holds, reading one section works, and saving
// another section either keeps everything that was readable or leaves the file alone.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "engine/util/ConfigFile.h"
#include "fuzz/FuzzTarget.h"

namespace {

using Values = std::map<std::string, std::string>;

// A private folder for the run, on tmpfs when there is one: every save is synced to disk.
struct TempFolder {
    std::string path = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/zento-fuzz-XXXXXX");
    TempFolder() { FUZZ_CHECK(mkdtemp(path.data()) != nullptr); }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::string& Folder() {
    static const TempFolder folder;
    return folder.path;
}

Values Load(const char* section) {
    Values values;
    Zento::Utils::LoadUserInfoFromConfigFile(section, Folder().c_str(), &values, nullptr);
    return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file = Folder() + "/" + Zento::Utils::kConfigFileName;
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        FUZZ_CHECK(out.good());
    }
    const Values mine = Load("UserInfo-u1");
    const Values otherBefore = Load("UserInfo-u2");
    const Values saved{{"session", "s2"}};
    Zento::Utils::SaveUserInfoToConfigFile("UserInfo-u2", file.c_str(), &saved, nullptr);
    FUZZ_CHECK(Load("UserInfo-u1") == mine);
    const Values otherAfter = Load("UserInfo-u2");
    const auto session = otherAfter.find("session");
    FUZZ_CHECK((session != otherAfter.end() && session->second == "s2") || otherAfter == otherBefore);
    return 0;
}
