/*
 * Builds a crash report from a signal's context using only fixed buffers and raw system calls.
 * Classify turns the signal, si_code, fault address and stack pointer into a code and a name.
 * Write prints that line, then the faulting instruction, the registers and a call stack, showing
 * every code address as module, load segment and image offset through LogicalAddress. The stack
 * comes from the walker given to SetStackWalker; when none is set or it finds nothing, frame
 * pointers are followed through ReadMemory. MakeReportPath builds the timestamped file name the
 * handler opens.
 */
#include "engine/util/CrashReport.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace Zento::CrashReport {

namespace {

// Atomic so the signal handler loads it without a lock; null selects the frame-pointer walk.
std::atomic<StackWalker> stackWalker{nullptr};

// Accumulates text in a fixed buffer and writes it out line by line.
class Out {
public:
    explicit Out(int fdValue) : fd(fdValue) {}
    Out& Text(const char* text) {
        while (*text) Put(*text++);
        return *this;
    }
    // Upper-case hex, zero-padded to digits but never cut. Example: Hex(0xAB, 4) gives "00AB", and
    // Hex(0, 1) gives "0" because the do-while always emits one digit.
    Out& Hex(uint64_t value, int digits) {
        char digitsText[16];
        int count = 0;
        do {
            digitsText[count++] = "0123456789ABCDEF"[value & 0xF];
            value >>= 4;
        } while (value && count < 16);
        for (int i = count; i < digits; ++i) Put('0');
        while (count) Put(digitsText[--count]);
        return *this;
    }
    // Each line is written and so reaches the file at once.
    Out& Line(const char* text = "") {
        Text(text);
        Put('\n');
        Flush();
        return *this;
    }
    // Retries after partial writes and EINTR; any other error drops the rest. used is reset either
    // way so later text still fits.
    void Flush() {
        size_t done = 0;
        while (done < used) {
            const ssize_t n = write(fd, buffer + done, used - done);
            if (n <= 0 && errno != EINTR) break;
            if (n > 0) done += static_cast<size_t>(n);
        }
        used = 0;
    }

private:
    void Put(char c) {
        if (used == sizeof buffer) Flush();
        buffer[used++] = c;
    }
    int fd;
    char buffer[512];
    size_t used = 0;
};

// Module of an address, its segment (the module's loadable segments counted from 1) and its
// address inside the module's image, the one addr2line takes. 0 and 0 outside any module.
struct Logical {
    const char* module = "";
    unsigned segment = 0;
    uintptr_t offset = 0;
};

// dladdr finds the module, then its ELF program headers are read straight from memory at the
// module base. The result stays empty when the address is 0, dladdr fails or the base lacks ELF
// magic; in the last case and when no segment matches, only module is set.
Logical LogicalAddress(uintptr_t address) {
    Logical result;
    Dl_info info{};
    if (address == 0 || !dladdr(reinterpret_cast<void*>(address), &info) || !info.dli_fbase) return result;
    result.module = info.dli_fname ? info.dli_fname : "";
    const auto base = reinterpret_cast<uintptr_t>(info.dli_fbase);
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(base);
    if (memcmp(header->e_ident, ELFMAG, SELFMAG) != 0) return result;
    const auto* segments = reinterpret_cast<const Elf64_Phdr*>(base + header->e_phoff);
    // The first loadable segment maps the ELF header, which sits at the module base.
    uintptr_t bias = 0;
    bool biasKnown = false;
    unsigned number = 0;
    for (unsigned i = 0; i < header->e_phnum; ++i) {
        const Elf64_Phdr& segment = segments[i];
        if (segment.p_type != PT_LOAD) continue;
        ++number;
        if (!biasKnown) {
            // bias is load address minus link address. Example: a PIE whose first PT_LOAD has
            // p_vaddr 0 and p_offset 0 gets bias equal to its base; an executable linked and
            // loaded at 0x400000 gets bias 0, so offset equals the runtime address.
            bias = base - (segment.p_vaddr - segment.p_offset);
            biasKnown = true;
        }
        const uintptr_t start = bias + segment.p_vaddr;
        // Only PT_LOAD entries raise number, so segment 1 is the first loadable segment whatever
        // headers precede it.
        if (address >= start && address < start + segment.p_memsz) {
            result.segment = number;
            result.offset = address - bias;
            return result;
        }
    }
    return result;
}

// Copies size bytes at address into out when they are readable, without faulting: the kernel
// checks the address when it is handed to a pipe.
bool ReadMemory(uintptr_t address, void* out, size_t size) {
    int fds[2];
    // Non-blocking so a write that does not fit the pipe fails instead of blocking; an unreadable
    // source makes write return an error rather than raise another signal.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    const bool ok = write(fds[1], reinterpret_cast<const void*>(address), size) == static_cast<ssize_t>(size) &&
                    read(fds[0], out, size) == static_cast<ssize_t>(size);
    close(fds[0]);
    close(fds[1]);
    return ok;
}

// Frame-pointer chain: return address above the saved frame pointer; ends at the first frame
// pointer that is misaligned, does not grow, or cannot be read.
int WalkFramePointers(const ucontext_t* uc, uintptr_t* addresses, uintptr_t* frames, int capacity) {
    // With frame pointers on x86-64, [rbp] holds the caller's saved rbp and [rbp+8] the return
    // address. The first entry is the faulting RIP with the current RBP, so each walk yields at
    // least one entry.
    uintptr_t address = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    uintptr_t frame = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RBP]);
    int count = 0;
    while (count < capacity) {
        addresses[count] = address;
        frames[count] = frame;
        ++count;
        uintptr_t pair[2];
        if (frame % sizeof(uintptr_t) != 0 || !ReadMemory(frame, pair, sizeof pair)) break;
        // Callers' frames lie at higher addresses; requiring strict growth also ends a loop in a
        // corrupt chain.
        if (pair[0] <= frame) break;
        frame = pair[0];
        address = pair[1];
    }
    return count;
}

const char* SignalName(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
        case SIGTRAP: return "SIGTRAP";
        default: return "";
    }
}

}  // namespace

// Example: SIGSEGV at 0x7ffd1000 with stack pointer 0x7ffd1010 is 16 bytes off, under 64 KiB, so
// it is a stack overflow; fault address 0 is always an access violation. Unlisted SIGFPE codes and
// unlisted signals such as SIGABRT fall through to the signal number and SignalName's text.
ExceptionName Classify(int signal, int signalCode, uintptr_t faultAddress, uintptr_t stackPointer) {
    switch (signal) {
        case SIGSEGV: {
            // A fault right at the stack pointer is the stack running into its guard page.
            constexpr uintptr_t kNear = 64 * 1024;
            const uintptr_t distance =
                faultAddress > stackPointer ? faultAddress - stackPointer : stackPointer - faultAddress;
            if (faultAddress != 0 && distance < kNear) return {0xC00000FD, "STACK_OVERFLOW"};
            return {0xC0000005, "ACCESS_VIOLATION"};
        }
        case SIGBUS:
            if (signalCode == BUS_ADRALN) return {0x80000002, "DATATYPE_MISALIGNMENT"};
            return {0xC0000006, "IN_PAGE_ERROR"};  // a mapped file page that cannot be read
        case SIGFPE:
            switch (signalCode) {
                case FPE_INTDIV: return {0xC0000094, "INT_DIVIDE_BY_ZERO"};
                case FPE_INTOVF: return {0xC0000095, "INT_OVERFLOW"};
                case FPE_FLTDIV: return {0xC000008E, "FLT_DIVIDE_BY_ZERO"};
                case FPE_FLTOVF: return {0xC0000091, "FLT_OVERFLOW"};
                case FPE_FLTUND: return {0xC0000093, "FLT_UNDERFLOW"};
                case FPE_FLTRES: return {0xC000008F, "FLT_INEXACT_RESULT"};
                case FPE_FLTINV: return {0xC0000090, "FLT_INVALID_OPERATION"};
                case FPE_FLTSUB: return {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"};
                default: break;
            }
            break;
        case SIGILL:
            if (signalCode == ILL_PRVOPC || signalCode == ILL_PRVREG) return {0xC0000096, "PRIV_INSTRUCTION"};
            return {0xC000001D, "ILLEGAL_INSTRUCTION"};
        case SIGTRAP:
            if (signalCode == TRAP_TRACE) return {0x80000004, "SINGLE_STEP"};
            return {0x80000003, "BREAKPOINT"};
        default:
            break;
    }
    return {static_cast<uint32_t>(signal), SignalName(signal)};
}

void SetStackWalker(StackWalker walker) { stackWalker = walker; }

void Write(int fd, int signal, const siginfo_t* info, const void* contextValue) {
    const auto* uc = static_cast<const ucontext_t*>(contextValue);
    const greg_t* r = uc->uc_mcontext.gregs;
    const auto reg = [r](int index) { return static_cast<uint64_t>(r[index]); };
    // With info null, si_code and the fault address count as 0, so each signal takes its fallback
    // case.
    const ExceptionName exception = Classify(signal, info ? info->si_code : 0,
                                             info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0, reg(REG_RSP));
    Out out(fd);
    out.Line("//=====================================================");
    out.Text("Exception code: ").Hex(exception.code, 8).Text(" ").Line(exception.name);
    const Logical fault = LogicalAddress(reg(REG_RIP));
    out.Text("Fault address:  ").Hex(reg(REG_RIP), 16).Text(" ").Hex(fault.segment, 2).Text(":");
    out.Hex(fault.offset, 16).Text(" ").Line(fault.module);

    out.Line().Line("Registers:");
    const struct {
        const char* name;
        int index;
    } general[] = {{"RAX:", REG_RAX}, {"RBX:", REG_RBX}, {"RCX:", REG_RCX}, {"RDX:", REG_RDX}, {"RSI:", REG_RSI},
                   {"RDI:", REG_RDI}, {"R8:", REG_R8},   {"R9:", REG_R9},   {"R10:", REG_R10}, {"R11:", REG_R11},
                   {"R12:", REG_R12}, {"R13:", REG_R13}, {"R14:", REG_R14}, {"R15:", REG_R15}};
    for (const auto& g : general) out.Text(g.name).Hex(reg(g.index), 16).Line();
    // Segment selectors: CS, GS, FS and (on current kernels) SS share one 64-bit slot.
    const uint64_t selectors = reg(REG_CSGSFS);
    const uint64_t cs = selectors & 0xFFFF, gs = (selectors >> 16) & 0xFFFF, fs = (selectors >> 32) & 0xFFFF,
                   ss = (selectors >> 48) & 0xFFFF;
    uint16_t ds = 0, es = 0;
    // DS and ES are not in the saved context, so they are read from the handler's live registers.
    asm volatile("mov %%ds, %0" : "=r"(ds));
    asm volatile("mov %%es, %0" : "=r"(es));
    out.Text("CS:RIP:").Hex(cs, 4).Text(":").Hex(reg(REG_RIP), 16).Line();
    out.Text("SS:RSP:").Hex(ss, 4).Text(":").Hex(reg(REG_RSP), 16).Text("  RBP:").Hex(reg(REG_RBP), 16).Line();
    out.Text("DS:").Hex(ds, 4).Text("  ES:").Hex(es, 4).Text("  FS:").Hex(fs, 4).Text("  GS:").Hex(gs, 4).Line();
    out.Text("Flags:").Hex(reg(REG_EFL), 8).Line();

    out.Line().Line("Call stack:");
    out.Line("Address           Frame             Logical addr      Module");
    constexpr int kMaxFrames = 64;
    uintptr_t addresses[kMaxFrames];
    uintptr_t frames[kMaxFrames];
    const StackWalker walker = stackWalker.load();
    // A walker returning 0 or less counts as having found nothing, and the frame-pointer walk runs
    // instead.
    int count = walker ? walker(const_cast<ucontext_t*>(uc), addresses, frames, kMaxFrames) : 0;
    if (count <= 0) count = WalkFramePointers(uc, addresses, frames, kMaxFrames);
    for (int i = 0; i < count; ++i) {
        const Logical where = LogicalAddress(addresses[i]);
        out.Hex(addresses[i], 16).Text("  ").Hex(frames[i], 16).Text("  ").Hex(where.segment, 4).Text(":");
        out.Hex(where.offset, 16).Text(" ").Line(where.module);
    }
    out.Line();
}

bool MakeReportPath(const char* folder, long utcOffsetSeconds, char* path, size_t size) {
    const size_t folderLength = strlen(folder);
    // "/Crash_" + "yyyy-mm-dd_hh.mm.ss.mmm" + ".RPT" + NUL, with room for a long year
    if (folderLength == 0 || folderLength + 40 > size) return false;
    memcpy(path, folder, folderLength + 1);
    // Puts a NUL at each slash and at the end to mkdir every prefix. Example: "/var/crash/app"
    // gives "/var", "/var/crash", then "/var/crash/app"; starting at 1 skips the root.
    for (size_t i = 1; i <= folderLength; ++i) {
        if (path[i] == '/' || path[i] == '\0') {
            const char kept = path[i];
            path[i] = '\0';
            mkdir(path, 0755);  // existing folders are fine; a real failure shows when opening
            path[i] = kept;
        }
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t local = static_cast<int64_t>(now.tv_sec) + utcOffsetSeconds;
    int64_t days = local / 86400;
    int64_t seconds = local % 86400;
    // Division truncates toward zero, so this turns it into floor division: local -1 gives days -1
    // and seconds 86399, 23:59:59 of 1969-12-31.
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
    const int64_t z = days + 719468;
    // Day 0 is shifted to 0000-03-01 so leap days end the year, then split into 400-year eras of
    // 146097 days. Example: days 0 gives z 719468, era 4, dayOfEra 135080, yearOfEra 369,
    // dayOfYear 306, mp 10, so day 1, month 1, year 369 + 1600 + 1 = 1970.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    char* p = path + folderLength;
    const auto put = [&p](const char* text) {
        while (*text) *p++ = *text++;
    };
    // Decimal zero-padded to digits but never cut, so year at width 1 keeps all its digits.
    const auto number = [&p](int64_t value, int digits) {
        char text[20];
        int count = 0;
        do {
            text[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0 && count < 20);
        for (int i = count; i < digits; ++i) *p++ = '0';
        while (count) *p++ = text[--count];
    };
    put("/Crash_");
    number(year, 1), put("-"), number(month, 2), put("-"), number(day, 2), put("_");
    number(seconds / 3600, 2), put("."), number(seconds / 60 % 60, 2), put("."), number(seconds % 60, 2), put(".");
    number(now.tv_nsec / 1000000, 3), put(".RPT");
    *p = '\0';
    return true;
}

}  // namespace Zento::CrashReport
