#include "engine/util/ZentoExceptionHandler.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

#include "common/logging/Log.h"
#include "engine/util/CrashReport.h"
#include "platform/linux/AlternateSignalStack.h"
#include "platform/linux/UserFolders.h"

namespace Zento {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};

void Handle(int signal, siginfo_t* info, void* context);

// Everything the signal handler reads is prepared beforehand in plain static storage.
struct sigaction previous[NSIG];
std::atomic<bool> installed{false};
std::atomic<bool> reported{false};
char folders[2][PATH_MAX];
std::atomic<const char*> reportFolder{nullptr};
std::atomic<long> utcOffset{0};

// Guarded by settingsMutex: the root folder and the logger are set from ordinary threads.
std::mutex settingsMutex;
std::string rootFolder;
std::shared_ptr<Logger> handlerLogger;

// libunwind, loaded privately so that its exception-unwinding entry points never take the place
// of the compiler runtime's.
using InitLocal2 = int (*)(unw_cursor_t*, unw_context_t*, int);
using Step = int (*)(unw_cursor_t*);
using GetReg = int (*)(unw_cursor_t*, unw_regnum_t, unw_word_t*);
InitLocal2 unwindInit = nullptr;
Step unwindStep = nullptr;
GetReg unwindGetReg = nullptr;

int WalkWithLibunwind(void* context, uintptr_t* addresses, uintptr_t* frames, int capacity) {
    unw_cursor_t cursor;
    if (unwindInit(&cursor, static_cast<unw_context_t*>(context), UNW_INIT_SIGNAL_FRAME) != 0) return 0;
    int count = 0;
    do {
        unw_word_t ip = 0, sp = 0;
        if (unwindGetReg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0) break;
        unwindGetReg(&cursor, UNW_REG_SP, &sp);
        addresses[count] = ip;
        frames[count] = sp;
        ++count;
    } while (count < capacity && unwindStep(&cursor) > 0);
    return count;
}

void LoadUnwinder() {
    void* library = dlopen("libunwind.so.8", RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    unwindInit = reinterpret_cast<InitLocal2>(dlsym(library, "_ULx86_64_init_local2"));
    unwindStep = reinterpret_cast<Step>(dlsym(library, "_ULx86_64_step"));
    unwindGetReg = reinterpret_cast<GetReg>(dlsym(library, "_ULx86_64_get_reg"));
    if (unwindInit && unwindStep && unwindGetReg) CrashReport::SetStackWalker(WalkWithLibunwind);
}

// Slot 0 holds the default folder, slot 1 the one the host sets; each is written once, before
// it is published to the handler.
void PublishFolder(int slot, const std::string& folder) {
    if (folder.size() >= sizeof folders[slot]) return;
    memcpy(folders[slot], folder.c_str(), folder.size() + 1);
    reportFolder = folders[slot];
}

void RememberUtcOffset() {
    const time_t now = time(nullptr);
    tm local{};
    if (localtime_r(&now, &local)) utcOffset = local.tm_gmtoff;
}

bool SameHandler(const struct sigaction& a, const struct sigaction& b) {
    return (a.sa_flags & SA_SIGINFO) == (b.sa_flags & SA_SIGINFO) &&
           reinterpret_cast<void*>(a.sa_sigaction) == reinterpret_cast<void*>(b.sa_sigaction);
}

bool HasFunction(const struct sigaction& action) {
    if (action.sa_flags & SA_SIGINFO) return action.sa_sigaction != nullptr;
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

// kill, raise, sigqueue, tgkill: someone sent it, no instruction faulted.
bool SentByAProcess(const siginfo_t* info) { return info && info->si_code <= 0; }

uint64_t InstructionPointer(const void* context) {
    return static_cast<uint64_t>(static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
}

// Lets the handler installed before ours deal with the signal first. True when it did: it moved
// the faulting thread on to other code (how a WebAssembly runtime recovers from a trap), or it
// returned with the disposition as it found it (entered) and nothing raised again (it removed the
// cause). A handler that does not return has dealt with it in its own way.
bool PreviousHandled(int signal, siginfo_t* info, void* context, const struct sigaction& entered) {
    const struct sigaction& before = previous[signal];
    const uint64_t faultedAt = InstructionPointer(context);
    if (before.sa_flags & SA_SIGINFO) {
        before.sa_sigaction(signal, info, context);
    } else {
        before.sa_handler(signal);
    }
    if (InstructionPointer(context) != faultedAt) return true;
    struct sigaction now {};
    if (sigaction(signal, nullptr, &now) == 0 && !SameHandler(now, entered)) return false;  // handed on
    sigset_t pending;
    return !(sigpending(&pending) == 0 && sigismember(&pending, signal));
}

// After the report: on to the handler the previous one put back (its own predecessor) if it did,
// else the default action. Whoever held the signal as we were entered (we, or a handler installed
// later that chained to us) is not called again: that would go round in circles.
void Continue(int signal, const siginfo_t* info, const struct sigaction& entered) {
    struct sigaction now {};
    if (sigaction(signal, nullptr, &now) == 0 && !SameHandler(now, entered) && HasFunction(now)) {
        // A fault happens again on return; a sent signal is sent again.
        if (SentByAProcess(info)) raise(signal);
        return;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    // Blocked while this handler runs: delivered, with the default action, as soon as it returns.
    raise(signal);
}

void Handle(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const struct sigaction& before = previous[signal];
    if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_IGN && SentByAProcess(info)) {
        errno = savedErrno;  // the host ignores this signal; only a fault cannot be ignored
        return;
    }
    struct sigaction entered {};
    sigaction(signal, nullptr, &entered);
    if (HasFunction(before) && PreviousHandled(signal, info, context, entered)) {
        errno = savedErrno;
        return;
    }
    // Nobody handles it: the process ends now, and this is what the report is for.
    if (!reported.exchange(true)) {
        char path[PATH_MAX];
        const char* folder = reportFolder.load();
        if (folder && CrashReport::MakeReportPath(folder, utcOffset, path, sizeof path)) {
            const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd >= 0) {
                CrashReport::Write(fd, signal, info, context);
                close(fd);
            }
        }
    }
    errno = savedErrno;
    Continue(signal, info, entered);
}

// The stack given to the thread that loads the library.
void* loaderStack = nullptr;

}  // namespace

void ZentoExceptionHandler::EnsureAlternateStack() { Platform::EnsureAlternateSignalStack(); }

void ZentoExceptionHandler::Install() {
    if (installed.exchange(true)) return;
    const std::string stem = Platform::ExecutableStem();
    if (!reportFolder.load()) {
        PublishFolder(0, Platform::DocumentsFolder() + "/" + (stem.empty() ? "unknown" : stem) + "/ZentoCrashLog");
    }
    RememberUtcOffset();
    LoadUnwinder();
    loaderStack = Platform::AddAlternateSignalStack();
    struct sigaction action {};
    action.sa_sigaction = Handle;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) sigaction(signal, &action, &previous[signal]);
}

void ZentoExceptionHandler::Uninstall() {
    if (!installed.exchange(false)) return;
    for (const int signal : kSignals) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0) continue;
        // Someone installed a handler after ours and chains to it: leave theirs in place.
        const bool ours = (current.sa_flags & SA_SIGINFO) && current.sa_sigaction == Handle;
        if (ours) sigaction(signal, &previous[signal], nullptr);
    }
    // Unloaded on another thread than it was loaded on, the stack stays (it may still be in use).
    Platform::RemoveAlternateSignalStack(loaderStack);
    loaderStack = nullptr;
}

void ZentoExceptionHandler::SetLogFileRootPath(const std::string& folder) {
    std::lock_guard lock(settingsMutex);
    if (!rootFolder.empty() || folder.empty()) return;
    rootFolder = folder;
    PublishFolder(1, folder + "/ZentoCrashLog");
    RememberUtcOffset();
    ZLOG(handlerLogger, LOG_DEBUG, "Set crash log file path(%s)", folder.c_str());
}

void ZentoExceptionHandler::SetLogger(std::shared_ptr<Logger> logger) {
    std::lock_guard lock(settingsMutex);
    handlerLogger = std::move(logger);
}

std::string ZentoExceptionHandler::ReportFolder() {
    const char* folder = reportFolder.load();
    return folder ? folder : "";
}

}  // namespace Zento
