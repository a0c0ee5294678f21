// Alternate signal stacks: a thread whose stack has overflowed can only run a signal handler (and
// so get a crash report) on a stack of its own set aside for that.
#pragma once

namespace Zento::Platform {

// Gives the calling thread an alternate signal stack unless it has one; the stack is freed when
// the thread ends. Cheap after the first call on a thread; every thread the engine starts calls it.
void EnsureAlternateSignalStack();

// Gives the calling thread a new alternate signal stack unless it has one; the new stack's
// memory, or null. The caller frees it with RemoveAlternateSignalStack on the same thread.
void* AddAlternateSignalStack();
// Takes the calling thread's alternate stack away if it is memory, and frees it; false (memory
// kept) when the thread uses another stack.
bool RemoveAlternateSignalStack(void* memory);

}  // namespace Zento::Platform
