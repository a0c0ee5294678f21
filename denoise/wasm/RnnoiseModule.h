/* One instance of the RNNoise WebAssembly module (translated to C at build time) holding one
 * denoise state with the built-in model and a frame buffer in its own linear memory. Every call
 * into the module runs guarded: a trap inside RNNoise comes back as a result, never a crash. */
#ifndef ZENTO_DENOISE_RNNOISE_MODULE_H
#define ZENTO_DENOISE_RNNOISE_MODULE_H

#include <wasm-rt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Samples in one RNNoise frame: 10 ms at 48 kHz. */
#define RNNOISE_MODULE_FRAME_SIZE 480

typedef struct RnnoiseModule RnnoiseModule;

/* Instantiates the module and creates its denoise state. NULL on failure, with the reason in
 * *trap (WASM_RT_TRAP_EXHAUSTION when host or module memory ran out). */
RnnoiseModule* rnnoise_module_create(wasm_rt_trap_t* trap);

/* Denoises one frame of RNNOISE_MODULE_FRAME_SIZE samples in place. Allocates nothing. On a trap
 * the frame is left as it was and the instance must not be used again. */
wasm_rt_trap_t rnnoise_module_process(RnnoiseModule* module, float* frame);

/* Releases the instance with all of its linear memory. Accepts NULL. */
void rnnoise_module_destroy(RnnoiseModule* module);

#ifdef __cplusplus
}
#endif

#endif
