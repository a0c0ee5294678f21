#include "platform/linux/ProcessFacts.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace Zento::Platform {
namespace {

// Kernel limit of a process's own name (TASK_COMM_LEN - 1).
constexpr size_t kCommLength = 15;

std::string ReadLink(const std::string& path) {
    char buffer[4096];
    const ssize_t length = readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    std::string target(buffer, static_cast<size_t>(length));
    const std::string deleted = " (deleted)";
    if (target.size() > deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
        target.resize(target.size() - deleted.size());
    return target;
}

}  // namespace

std::optional<ProcessFacts> ReadProcessFacts(uint32_t processId) {
    if (processId == 0) return std::nullopt;
    const std::string folder = "/proc/" + std::to_string(processId);
    std::ifstream statFile(folder + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // "<pid> (<comm>) <state> <ppid> ...": the name may itself hold blanks and parentheses.
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;

    ProcessFacts facts;
    facts.processId = processId;
    const std::string comm = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    rest >> state >> parent;
    facts.parentProcessId = parent > 0 ? static_cast<uint32_t>(parent) : 0;

    facts.executablePath = ReadLink(folder + "/exe");
    const std::string fileName = facts.executablePath.substr(facts.executablePath.rfind('/') + 1);
    // The kernel keeps the first 15 bytes of the file name unless the process renamed itself.
    const bool renamed = fileName.empty() || fileName.compare(0, kCommLength, comm) != 0;
    facts.name = renamed ? comm : fileName;
    return facts;
}

}  // namespace Zento::Platform
