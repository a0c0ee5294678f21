#include "rtc_standin/tests/RtcDriverProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "test_support/TempDir.h"

namespace Zento::Testing {

std::optional<FrameLine> ParseFrameLine(const std::string& line) {
    static const std::regex pattern(R"(frame (\S+) (\S+) (\d+)x(\d+) u=(-?\d+) v=(-?\d+) bar=(-?\d+))");
    std::smatch m;
    if (!std::regex_match(line, m, pattern)) return std::nullopt;
    return FrameLine{m[1], m[2], std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6]), std::stoi(m[7])};
}

RtcDriverProcess::RtcDriverProcess(const std::string& name, const std::string& folder,
                                   const std::map<std::string, std::string>& environment)
    : fifoPath(folder + "/" + name + ".fifo"), outputPath(folder + "/" + name + ".out") {
    if (mkfifo(fifoPath.c_str(), 0600) != 0) return;
    // Read-write, so that opening does not wait for the driver.
    fifo = open(fifoPath.c_str(), O_RDWR | O_CLOEXEC);
    if (fifo < 0 || !process.Start({ZENTO_RTC_DRIVER, fifoPath}, environment, outputPath)) return;
    ready = WaitForLine("ready").has_value();
}

RtcDriverProcess::~RtcDriverProcess() {
    if (process.Running()) Quit();
    process.Stop();
    if (fifo >= 0) close(fifo);
    unlink(fifoPath.c_str());
}

std::string RtcDriverProcess::Output() const { return ReadFile(outputPath); }

std::vector<std::string> RtcDriverProcess::Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(Output());
    std::string line;
    while (std::getline(in, line)) {
        if (in.eof()) break;  // a line still being written
        lines.push_back(line);
    }
    return lines;
}

std::optional<std::string> RtcDriverProcess::WaitFor(const std::function<bool(const std::string&)>& match,
                                                     size_t from, std::chrono::milliseconds timeout) const {
    std::optional<std::string> found;
    WaitUntil(
        [&] {
            // A driver that has ended (a crash, a sanitizer report) writes nothing more: one last look.
            const bool ended = Ended();
            const auto lines = Lines();
            for (size_t i = from; i < lines.size(); ++i) {
                if (match(lines[i])) {
                    found = lines[i];
                    return true;
                }
            }
            return ended;
        },
        timeout, std::chrono::milliseconds(20));
    return found;
}

std::optional<std::string> RtcDriverProcess::WaitForLine(const std::string& exact, size_t from,
                                                         std::chrono::milliseconds timeout) const {
    return WaitFor([&](const std::string& line) { return line == exact; }, from, timeout);
}

std::string RtcDriverProcess::Do(const std::string& command) {
    const size_t mark = Mark();
    const std::string line = command + "\n";
    if (fifo < 0 || write(fifo, line.data(), line.size()) != ssize_t(line.size())) return "unsent";
    const std::string verb = command.substr(0, command.find(' '));
    const std::string prefix = "ok " + verb + " ";
    const auto answer = WaitFor([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, mark,
                                std::chrono::seconds(15));
    return answer ? answer->substr(prefix.size()) : "timeout";
}

std::vector<FrameLine> RtcDriverProcess::Frames(const std::string& userId, const std::string& source,
                                                size_t from) const {
    std::vector<FrameLine> frames;
    const auto lines = Lines();
    for (size_t i = from; i < lines.size(); ++i) {
        const auto frame = ParseFrameLine(lines[i]);
        if (frame && frame->userId == userId && frame->source == source) frames.push_back(*frame);
    }
    return frames;
}

bool RtcDriverProcess::Ended() const {
    if (process.Pid() <= 0) return true;
    siginfo_t info{};
    // WNOWAIT leaves the exit status to ChildProcess.
    return waitid(P_PID, id_t(process.Pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

void RtcDriverProcess::Kill() {
    if (process.Pid() > 0) kill(process.Pid(), SIGKILL);
    process.Stop();
}

bool RtcDriverProcess::Quit() {
    const size_t mark = Mark();
    static const char quit[] = "quit\n";
    if (fifo < 0 || write(fifo, quit, sizeof quit - 1) != ssize_t(sizeof quit - 1)) return false;
    const bool said = WaitForLine("bye", mark, std::chrono::seconds(15)).has_value();
    WaitUntil([&] { return !process.Running(); }, std::chrono::seconds(5));
    return said;
}

}  // namespace Zento::Testing
