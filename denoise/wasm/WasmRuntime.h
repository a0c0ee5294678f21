/* The small WebAssembly runtime our wasm2c-translated modules run on: linear memory from the
 * heap with explicit bounds checks, and a per-thread trap target. This header adds the one
 * entry point the wasm-rt.h interface lacks: running module code so that a trap returns here. */
#ifndef ZENTO_DENOISE_WASM_RUNTIME_H
#define ZENTO_DENOISE_WASM_RUNTIME_H

#include <wasm-rt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The most linear memory one module instance may have, in 64 KiB pages (64 MiB). Growth past it
 * fails the way wasm's memory.grow fails, instead of taking the host's memory. */
#define ZENTO_WASM_MAX_PAGES 1024u

/* Runs body(context) on this thread. Returns WASM_RT_TRAP_NONE when it returns normally, or
 * the reason of the trap that cut it short. Nests: a trap reaches the innermost call only. */
wasm_rt_trap_t zento_wasm_call(void (*body)(void* context), void* context);

#ifdef __cplusplus
}
#endif

#endif
