/* Native versions of RNNoise's linear layer (rnn_compute_linear_c) that work on the translated
 * module's linear memory with SSE2, or AVX2 where the processor has it. They compute bit for bit
 * what the translated function computes: integer partial sums are exact, and every float
 * operation keeps the module's order. They also leave the same bytes behind in linear memory (the
 * quantised input the module writes below its stack pointer).
 *
 * A call handles only what it can prove it may: a layer shape it knows, every array inside linear
 * memory, no overlap between what it writes and what it reads, and (for float weights) finite
 * inputs. Otherwise it changes nothing and returns false, and the caller runs the translated code,
 * which then computes, or traps, exactly as it always did. */
#ifndef ZENTO_DENOISE_LINEAR_KERNELS_H
#define ZENTO_DENOISE_LINEAR_KERNELS_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  ZENTO_LINEAR_BEST, /* AVX2 when the processor has it, else SSE2 */
  ZENTO_LINEAR_SSE2,
  ZENTO_LINEAR_AVX2,
} ZentoLinearKernels;

/* Computes the layer whose LinearLayer record is at `layer` from the floats at `in` into the
 * floats at `out` (all offsets into memory, which holds `size` bytes); stack_pointer is the
 * module's stack pointer. True when done, false when the translated code must do it. */
bool zento_rnnoise_linear(uint8_t* memory, uint64_t size, uint32_t stack_pointer, uint32_t layer, uint32_t out,
                          uint32_t in);

/* The same with a chosen set of kernels (tests compare them). ZENTO_LINEAR_AVX2 on a processor
 * without AVX2 returns false. */
bool zento_rnnoise_linear_with(ZentoLinearKernels kernels, uint8_t* memory, uint64_t size, uint32_t stack_pointer,
                               uint32_t layer, uint32_t out, uint32_t in);

bool zento_rnnoise_linear_has_avx2(void);

/* The translated function itself (defined with the translated module), for tests that hold the
 * native kernels against it. */
struct Z_rnnoise_instance_t;
void Z_rnnoise_compute_linear_translated(struct Z_rnnoise_instance_t* instance, uint32_t layer, uint32_t out,
                                         uint32_t in);

#ifdef __cplusplus
}
#endif

#endif
