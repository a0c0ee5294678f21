/*
 * Drives a helper program line by line. Commands go in through a named pipe passed as its last
 * argument, and answers are read from the file that receives its output. Construction starts the
 * program and waits for a ready line. Do writes a command and waits for a matching ok line after
 * the output already seen. The destructor asks the program to quit, stops it and removes the pipe.
 */
#include "test_support/LineProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "test_support/TempDir.h"

namespace Zento::Testing {

LineProcess::LineProcess(const std::vector<std::string>& argv, const std::string& name, const std::string& folder,
                         const std::map<std::string, std::string>& environment)
    : fifoPath(folder + "/" + name + ".fifo"), outputPath(folder + "/" + name + ".out") {
    if (mkfifo(fifoPath.c_str(), 0600) != 0) return;
    // Read-write, so that opening does not wait for the program.
    fifo = open(fifoPath.c_str(), O_RDWR | O_CLOEXEC);
    std::vector<std::string> command = argv;
    command.push_back(fifoPath);
    if (fifo < 0 || !process.Start(command, environment, outputPath)) return;
    ready = WaitForLine("ready").has_value();
}

LineProcess::~LineProcess() {
    if (process.Running()) Quit();
    process.Stop();
    if (fifo >= 0) close(fifo);
    unlink(fifoPath.c_str());
}

std::string LineProcess::Output() const { return ReadFile(outputPath); }

std::vector<std::string> LineProcess::Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(Output());
    std::string line;
    while (std::getline(in, line)) {
        // getline sets eof on a last line without a newline, so that partial line is skipped. For
        // example, "ready\nok ad" gives only "ready".
        if (in.eof()) break;  // a line still being written
        lines.push_back(line);
    }
    return lines;
}

std::optional<std::string> LineProcess::WaitFor(const std::function<bool(const std::string&)>& match, size_t from,
                                                std::chrono::milliseconds timeout) const {
    std::optional<std::string> found;
    WaitUntil(
        [&] {
            // A program that has ended (a crash, a sanitizer report) writes nothing more: one last look.
            const bool ended = Ended();
            const auto lines = Lines();
            for (size_t i = from; i < lines.size(); ++i) {
                if (match(lines[i])) {
                    found = lines[i];
                    return true;
                }
            }
            // Returning ended stops the wait once the program is gone, leaving found empty if
            // nothing matched.
            return ended;
        },
        timeout, std::chrono::milliseconds(20));
    return found;
}

std::optional<std::string> LineProcess::WaitForLine(const std::string& exact, size_t from,
                                                    std::chrono::milliseconds timeout) const {
    return WaitFor([&](const std::string& line) { return line == exact; }, from, timeout);
}

size_t LineProcess::Count(const std::string& line, size_t from) const {
    const auto lines = Lines();
    // A from past the end counts 0 instead of forming an iterator beyond end.
    return from >= lines.size() ? 0 : static_cast<size_t>(std::count(lines.begin() + long(from), lines.end(), line));
}

std::string LineProcess::Do(const std::string& command, std::chrono::milliseconds timeout) {
    const size_t mark = Mark();
    const std::string line = command + "\n";
    if (fifo < 0 || write(fifo, line.data(), line.size()) != ssize_t(line.size())) return "unsent";
    const std::string verb = command.substr(0, command.find(' '));
    // The answer is the rest of a line starting with "ok <first word> ". For example, "join room1"
    // and the line "ok join 42" give "42".
    const std::string prefix = "ok " + verb + " ";
    const auto answer = WaitFor([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, mark, timeout);
    // "timeout" covers both the time running out and the program ending without an answer.
    return answer ? answer->substr(prefix.size()) : "timeout";
}

bool LineProcess::Ended() const {
    if (process.Pid() <= 0) return true;
    // waitid fails once the child has been reaped, and sets si_pid when it has exited unreaped.
    // Both count as ended.
    siginfo_t info{};
    // WNOWAIT leaves the exit status to ChildProcess.
    return waitid(P_PID, id_t(process.Pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

void LineProcess::Kill() {
    if (process.Pid() > 0) kill(process.Pid(), SIGKILL);
    process.Stop();
}

bool LineProcess::Quit() {
    const size_t mark = Mark();
    static const char quit[] = "quit\n";
    if (fifo < 0 || write(fifo, quit, sizeof quit - 1) != ssize_t(sizeof quit - 1)) return false;
    // Success requires bye. The process then gets up to 5 s to exit, and the destructor's Stop
    // handles one that does not.
    const bool said = WaitForLine("bye", mark, std::chrono::seconds(15)).has_value();
    WaitUntil([&] { return !process.Running(); }, std::chrono::seconds(5));
    return said;
}

}  // namespace Zento::Testing
