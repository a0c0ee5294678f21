/* The small WebAssembly runtime our wasm2c-translated modules run on: linear memory in mapped
 * pages with explicit bounds checks, and a per-thread trap target. This header adds what the
 * wasm-rt.h interface lacks: running module code so that a trap returns here, and memory images
 * that instances share. */
#ifndef ZENTO_DENOISE_WASM_RUNTIME_H
#define ZENTO_DENOISE_WASM_RUNTIME_H

#include <wasm-rt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The most linear memory one module instance may have, in 64 KiB pages (64 MiB). Growth past it
 * fails the way wasm's memory.grow fails, instead of taking the host's memory. */
#define ZENTO_WASM_MAX_PAGES 1024u

/* An initialised linear memory that instances of a module can start from: their memory maps its
 * pages copy-on-write, so pages an instance never writes (a model's weights) exist once for all. */
typedef struct ZentoWasmImage ZentoWasmImage;

/* An image of memory as it is now; NULL when the system offers no way to share it. */
ZentoWasmImage* zento_wasm_image_create(const wasm_rt_memory_t* memory);
void zento_wasm_image_destroy(ZentoWasmImage* image);

/* The next memory this thread allocates starts as image when it has the image's size (NULL: zeroed,
 * as always). Applies once. */
void zento_wasm_next_memory_from(const ZentoWasmImage* image);

/* Runs body(context) on this thread. Returns WASM_RT_TRAP_NONE when it returns normally, or
 * the reason of the trap that cut it short. Nests: a trap reaches the innermost call only. */
wasm_rt_trap_t zento_wasm_call(void (*body)(void* context), void* context);

#ifdef __cplusplus
}
#endif

#endif
