// A helper program in a process of its own, driven by a test line by line: commands go in through
// a FIFO (the program's last argument), and the program's output lines (events and answers) are
// read back from its output file. The program answers a command "<verb> …" with a line
// "ok <verb> <result>", says "ready" once it listens, and "bye" when it quits.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_support/ChildProcess.h"

namespace Zento::Testing {

class LineProcess {
public:
    // Starts argv plus the FIFO's path, with the FIFO and output file named after name in folder.
    LineProcess(const std::vector<std::string>& argv, const std::string& name, const std::string& folder,
                const std::map<std::string, std::string>& environment);
    // Quits the program if it still runs (stopping it if it does not).
    ~LineProcess();
    LineProcess(const LineProcess&) = delete;
    LineProcess& operator=(const LineProcess&) = delete;

    // True once the program has said "ready" (within readyTimeout of the start).
    bool Ready() const { return ready; }
    // Runs a command and returns the program's answer (the text after "ok <verb> "), or "timeout".
    std::string Do(const std::string& command, std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // All lines so far.
    std::vector<std::string> Lines() const;
    size_t Mark() const { return Lines().size(); }
    // Waits for a line at index from or later that satisfies match; the line, or nullopt (at once
    // when the program has ended).
    std::optional<std::string> WaitFor(const std::function<bool(const std::string&)>& match, size_t from = 0,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    std::optional<std::string> WaitForLine(const std::string& exact, size_t from = 0,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Lines from index from on that equal line.
    size_t Count(const std::string& line, size_t from = 0) const;
    // Ends the process at once.
    void Kill();
    // Sends "quit" and waits for the program to end; true when it said "bye".
    bool Quit();
    std::string Output() const;

private:
    // The program has exited (it may not have been reaped yet).
    bool Ended() const;

    std::string fifoPath;
    std::string outputPath;
    int fifo = -1;
    ChildProcess process;
    bool ready = false;
};

}  // namespace Zento::Testing
