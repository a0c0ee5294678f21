// The crash report itself, written from inside a signal handler: only async-signal-safe calls,
// no allocation, no locks. Shared by the handler and its tests.
#pragma once

#include <signal.h>

#include <cstdint>

namespace Zento::CrashReport {

struct ExceptionName {
    uint32_t code;     // the engine's historical exception code when the match is clear, else the signal
    const char* name;  // "ACCESS_VIOLATION", …, or the signal's name ("SIGABRT")
};

// What a signal means, from its number, si_code, the faulting address and the stack pointer.
ExceptionName Classify(int signal, int signalCode, uintptr_t faultAddress, uintptr_t stackPointer);

// Stack walker plugged in at installation (libunwind when it can be loaded); null: frame pointers.
using StackWalker = int (*)(void* context, uintptr_t* addresses, uintptr_t* frames, int capacity);
void SetStackWalker(StackWalker walker);

// Writes the report of this signal to fd.
void Write(int fd, int signal, const siginfo_t* info, const void* context);

// "<folder>/Crash_<yyyy-m-dd_hh.mm.ss.mmm>.RPT" for the current time shifted by utcOffsetSeconds;
// creates the missing folders. False when the path does not fit.
bool MakeReportPath(const char* folder, long utcOffsetSeconds, char* path, size_t size);

}  // namespace Zento::CrashReport
