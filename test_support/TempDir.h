// A private folder for one test, removed with everything in it when the object goes.
// Also scoped environment changes, restored in reverse order.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Zento::Testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path; }
    // Path() + "/" + relative, with parent folders created.
    std::string Make(const std::string& relative) const;

private:
    std::string path;
};

// Sets (or with nullopt unsets) environment variables for the life of the object.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    ScopedEnv& Set(const std::string& name, const std::optional<std::string>& value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// Whole contents of a file, empty when unreadable.
std::string ReadFile(const std::string& path);
// Files directly inside folder, sorted.
std::vector<std::string> ListFiles(const std::string& folder);

}  // namespace Zento::Testing
