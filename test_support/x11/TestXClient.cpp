/*
 * Runs the zento_test_xclient program as a child whose standard input and output are two pipes,
 * and talks to it one line at a time. The constructor spawns it with DISPLAY replaced and waits
 * for its "ready" line. Send writes a request and reads one answer through ReadLine, which keeps
 * bytes past the newline in buffered for the next call. CreateWindow, Do, Rename and SpawnChild
 * build request lines with Encode and read results from the text after "ok". The destructor closes
 * the input so the client ends by itself, and kills it only if it stays.
 */
#include "test_support/x11/TestXClient.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "test_support/ChildProcess.h"

extern char** environ;

namespace Zento::Testing {
namespace {

constexpr int kAnswerTimeoutMs = 15000;

std::string Hex(uint32_t color) {
    char text[8];
    // Keeps the low 24 bits as six upper-case hex digits, the form the client parses: 0xFF8000
    // gives "FF8000".
    std::snprintf(text, sizeof text, "%06X", color & 0xFFFFFF);
    return text;
}

}  // namespace

TestXClient::TestXClient(const std::string& display) {
    int in[2], out[2];
    // O_CLOEXEC keeps every parent pipe end out of the child; the dup2 actions below give the
    // child its own copies as descriptors 0 and 1, which stay open across exec.
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    // Copies the environment but drops any DISPLAY, so the child sees only the display given here.
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("DISPLAY=", 0) != 0) envStrings.push_back(*e);
    envStrings.push_back("DISPLAY=" + display);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = ZENTO_TEST_XCLIENT;
    char* argv[] = {program.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are closed in the parent, so closing toClient gives the client end of input
    // and its exit ends reads on fromClient.
    close(in[0]);
    close(out[1]);
    toClient = in[1];
    fromClient = out[0];
    // On a failed spawn the parent's pipe ends are already stored and are closed by the
    // destructor.
    if (rc != 0) {
        pid = -1;
        return;
    }
    // A timeout or closed pipe (nullopt) also counts as not started, and the process is then
    // killed and reaped.
    if (ReadLine() != "ready") {
        lastError = "the client did not start";
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

TestXClient::~TestXClient() {
    if (toClient >= 0) close(toClient);  // end of input ends the client and its child
    if (pid > 0) {
        int status = 0;
        // Gives the client five seconds to exit after its input closes, reaping it with WNOHANG.
        const bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                                     std::chrono::milliseconds(5000));
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    if (fromClient >= 0) close(fromClient);
}

std::optional<std::string> TestXClient::ReadLine() {
    for (;;) {
        // A line already buffered is returned before the pipe is touched, so several lines read in
        // one chunk are handed out one per call.
        if (const size_t end = buffered.find('\n'); end != std::string::npos) {
            std::string line = buffered.substr(0, end);
            buffered.erase(0, end + 1);
            return line;
        }
        pollfd p{fromClient, POLLIN, 0};
        // Zero from poll means no data within 15 seconds; that and a poll failure both return
        // nullopt and keep the partial line buffered.
        if (poll(&p, 1, kAnswerTimeoutMs) <= 0) return std::nullopt;
        char chunk[4096];
        const ssize_t n = read(fromClient, chunk, sizeof chunk);
        // Zero bytes means the client closed its output.
        if (n <= 0) return std::nullopt;
        buffered.append(chunk, static_cast<size_t>(n));
    }
}

std::optional<std::string> TestXClient::Send(const std::string& line) {
    // A client that never started gets no request and no new LastError.
    if (pid <= 0) return std::nullopt;
    const std::string out = line + "\n";
    if (write(toClient, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
        lastError = "cannot write to the client";
        return std::nullopt;
    }
    const auto answer = ReadLine();
    if (!answer) {
        lastError = "no answer to: " + line;
        return std::nullopt;
    }
    if (answer->rfind("ok", 0) != 0) {
        lastError = *answer + " (request: " + line + ")";
        return std::nullopt;
    }
    // Strips "ok " (three characters): "ok 4194305" gives "4194305", and a plain "ok" gives an
    // empty string.
    return answer->size() > 3 ? answer->substr(3) : std::string();
}

uint32_t TestXClient::CreateWindow(const XWindowSpec& spec, bool inChild) {
    std::string line = inChild ? "child create" : "create";
    // Only title, class and instance are free text and get encoded; processId and titles are sent
    // as given.
    line += " title=" + Encode(spec.title) + " class=" + Encode(spec.className) +
            " instance=" + Encode(spec.instanceName) + " pid=" + spec.processId + " x=" + std::to_string(spec.x) +
            " y=" + std::to_string(spec.y) + " w=" + std::to_string(spec.width) +
            " h=" + std::to_string(spec.height) + " map=" + (spec.map ? "1" : "0") +
            " override=" + (spec.overrideRedirect ? "1" : "0") + " titles=" + spec.titles + " colors=";
    // Commas separate the colours, with none before the first: {0xFF0000, 0x00FF00} gives
    // colors=FF0000,00FF00.
    for (size_t i = 0; i < spec.colors.size(); ++i) line += (i ? "," : "") + Hex(spec.colors[i]);
    // type, transient and border are left out when unset, and the client then uses its own empty
    // or zero defaults.
    if (!spec.type.empty()) line += " type=" + spec.type;
    if (spec.transientFor) line += " transient=" + std::to_string(spec.transientFor);
    if (spec.borderWidth) line += " border=" + std::to_string(spec.borderWidth) + " bordercolor=" + Hex(spec.borderColor);
    const auto answer = Send(line);
    // 0 stands for failure; std::stoul throws when the answer is not a number.
    return answer ? static_cast<uint32_t>(std::stoul(*answer)) : 0;
}

bool TestXClient::Do(const std::string& verb, uint32_t window, bool inChild) {
    return Send((inChild ? "child " : "") + verb + " " + std::to_string(window)).has_value();
}

bool TestXClient::Rename(const std::string& name) { return Send("name " + Encode(name)).has_value(); }

pid_t TestXClient::SpawnChild(const std::string& name) {
    const auto answer = Send("spawn " + Encode(name));
    // The answer after "ok" is the child's process id.
    return answer ? static_cast<pid_t>(std::stol(*answer)) : 0;
}

std::string TestXClient::Encode(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        // Keeps letters, digits, '.', '_' and '-', and turns every other byte (spaces included)
        // into %XX, so a text stays one space-free word: "a b" gives "a%20b".
        if (std::isalnum(c) || c == '.' || c == '_' || c == '-') {
            out += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out;
}

}  // namespace Zento::Testing
