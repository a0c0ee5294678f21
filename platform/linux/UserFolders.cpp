/*
 * Resolves the current user's home, documents and data folders from environment variables, the
 * user database and the XDG user-dirs file, and the running executable from /proc/self/exe. The
 * documents and data fallbacks are both built on HomeFolder, so they inherit its answer, empty
 * included.
 */
#include "platform/linux/UserFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace Zento::Platform {
namespace {

std::string Env(const char* name) {
    // An unset variable and one set to the empty string both come back empty, and callers treat
    // them alike.
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Reads one quoted value such as XDG_DOCUMENTS_DIR="$HOME/Docs" from a user-dirs file.
std::string ReadUserDir(const std::string& file, const std::string& key, const std::string& home) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // Leading blanks are skipped; blank lines and '#' comment lines are ignored.
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        // The key must be followed directly by '=', so a longer key that merely starts with it
        // does not match.
        if (line.compare(start, key.size() + 1, key + "=") != 0) continue;
        std::string value = line.substr(start + key.size() + 1);
        // Quotes are removed only when both ends carry one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // Only a leading "$HOME" is expanded, with no other variables: "$HOME/Docs" with home
        // "/home/u" becomes "/home/u/Docs".
        if (value.rfind("$HOME", 0) == 0) {
            value = home + value.substr(5);
        }
        // A value that is still not absolute is skipped and the search goes on, so the first
        // absolute match in the file wins.
        if (!value.empty() && value.front() == '/') return value;
    }
    return {};
}

}  // namespace

std::string HomeFolder() {
    std::string home = Env("HOME");
    if (!home.empty()) return home;
    // sysconf returns -1 when it suggests no size, so a 16384-byte buffer is used; if the entry
    // does not fit, getpwuid_r fails and the result is empty.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
        result->pw_dir) {
        return result->pw_dir;
    }
    return {};
}

std::string DocumentsFolder() {
    const std::string home = HomeFolder();
    std::string config = Env("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored like an unset one.
    if (config.empty() || config.front() != '/') config = home + "/.config";
    std::string documents = ReadUserDir(config + "/user-dirs.dirs", "XDG_DOCUMENTS_DIR", home);
    return documents.empty() ? home + "/Documents" : documents;
}

std::string DataHomeFolder() {
    std::string data = Env("XDG_DATA_HOME");
    if (!data.empty() && data.front() == '/') return data;
    return HomeFolder() + "/.local/share";
}

std::string ExecutablePath() {
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

std::string ExecutableStem() {
    // stem drops only the last extension; an empty path gives an empty stem.
    return std::filesystem::path(ExecutablePath()).stem().string();
}

}  // namespace Zento::Platform
