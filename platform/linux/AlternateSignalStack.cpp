/*
 * Gives threads a 64 KiB mmap'd alternate signal stack. AddAlternateSignalStack installs one only
 * while the thread has none. RemoveAlternateSignalStack disables and unmaps it only when that
 * exact memory is the current stack. EnsureAlternateSignalStack keeps the pointer in a
 * thread_local holder whose destructor removes it as the thread exits.
 */
#include "platform/linux/AlternateSignalStack.h"

#include <signal.h>
#include <sys/mman.h>

#include <cstddef>

namespace Zento::Platform {
namespace {

// Room for the crash report writer, which keeps its buffers on the stack.
constexpr size_t kAlternateStackSize = 64 * 1024;

struct ThreadAlternateStack {
    void* memory = nullptr;
    ~ThreadAlternateStack() {
        if (memory) RemoveAlternateSignalStack(memory);
    }
};

}  // namespace

void* AddAlternateSignalStack() {
    stack_t current{};
    // A stack already in place, whoever installed it, is left alone and null is returned.
    if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return nullptr;
    void* memory = mmap(nullptr, kAlternateStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    stack_t next{};
    next.ss_sp = memory;
    next.ss_size = kAlternateStackSize;
    if (sigaltstack(&next, nullptr) != 0) {
        munmap(memory, kAlternateStackSize);
        return nullptr;
    }
    return memory;
}

bool RemoveAlternateSignalStack(void* memory) {
    stack_t current{};
    if (!memory || sigaltstack(nullptr, &current) != 0) return false;
    // Refusing while some other stack is installed means memory that is not the current stack is
    // never unmapped.
    if (current.ss_sp != memory || (current.ss_flags & SS_DISABLE)) return false;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    if (sigaltstack(&off, nullptr) != 0) return false;
    munmap(memory, kAlternateStackSize);
    return true;
}

void EnsureAlternateSignalStack() {
    // The thread_local destructor runs on the exiting thread itself, which satisfies the rule that
    // Remove is called on the thread that added the stack.
    static thread_local ThreadAlternateStack stack;
    // A failed Add leaves memory null, so the next call on this thread tries again.
    if (!stack.memory) stack.memory = AddAlternateSignalStack();
}

}  // namespace Zento::Platform
