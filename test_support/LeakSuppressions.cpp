// LeakSanitizer's suppressions for the test programs of the AddressSanitizer build: third-party
// internals only, never a leak of our own code.
//
// GLib keeps process-wide state it allocates once, some of it in its library constructor. The
// stand-in media engine is loaded and unloaded by the meeting engine at run time, and with its last
// user GLib's data leaves the scanned memory while its blocks stay: they then read as leaks. GLib
// is not built with frame pointers, so the stack of such a block ends inside GLib and names no
// caller of ours either way.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }
