/*
 * Gives each test a unique folder under the system temp directory, made by mkdtemp and removed
 * recursively on destruction, with errors ignored. ScopedEnv saves each variable's earlier value,
 * or its absence, before changing it. Its destructor restores them newest first, so repeated sets
 * of one name end at the value from before the first.
 */
#include "test_support/TempDir.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace Zento::Testing {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zento-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place. A failure throws, so a constructed TempDir always has
    // a real folder.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::string TempDir::Make(const std::string& relative) const {
    fs::path full = fs::path(path) / relative;
    fs::create_directories(full.parent_path());
    return full.string();
}

ScopedEnv::~ScopedEnv() {
    // Set("A","1") then Set("A","2") saves the original, then "1". Restoring in reverse puts back
    // "1" and then the original.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        if (it->second) {
            setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            unsetenv(it->first.c_str());
        }
    }
}

ScopedEnv& ScopedEnv::Set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = getenv(name.c_str());
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
    return *this;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> ListFiles(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    // Through ec, a missing or unreadable folder gives an empty list instead of throwing.
    for (const auto& entry : fs::directory_iterator(folder, ec)) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace Zento::Testing
