/* Host side of the translated RNNoise module: its two imports, instantiation, and guarded calls
 * into its exports. Addresses inside the module are offsets into its linear memory; the memory's
 * base pointer and size are read again after every call, because the module may grow it. */
#include "RnnoiseModule.h"

#include <pthread.h>
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>

#include "WasmRuntime.h"
#include "rnnoise_wasm.h"

#define FRAME_BYTES (RNNOISE_MODULE_FRAME_SIZE * sizeof(float))
#define PAGE_SIZE 65536u

/* What the module's imports see of their host. */
struct Z_env_instance_t {
  Z_rnnoise_instance_t* module;
};

struct RnnoiseModule {
  Z_rnnoise_instance_t wasm;
  struct Z_env_instance_t env;
  u32 state; /* DenoiseState* inside the module */
  u32 frame; /* float[480] inside the module */
};

/* sbrk of the module's allocator asks for more linear memory; true when it got it. */
u32 Z_envZ_emscripten_resize_heap(struct Z_env_instance_t* env, u32 requested_size) {
  wasm_rt_memory_t* memory = &env->module->w2c_memory;
  if (requested_size <= memory->size) return 1;
  const uint64_t pages = ((uint64_t)requested_size + PAGE_SIZE - 1) / PAGE_SIZE;
  if (pages > UINT32_MAX) return 0;
  return wasm_rt_grow_memory(memory, (uint32_t)(pages - memory->pages)) != UINT32_MAX;
}

/* The module's memcpy hands large copies to its host. */
void Z_envZ_emscripten_memcpy_big(struct Z_env_instance_t* env, u32 dest, u32 src, u32 count) {
  wasm_rt_memory_t* memory = &env->module->w2c_memory;
  if ((uint64_t)dest + count > memory->size || (uint64_t)src + count > memory->size)
    wasm_rt_trap(WASM_RT_TRAP_OOB);
  memmove(memory->data + dest, memory->data + src, count);
}

/* Process-wide set-up, done once it has succeeded: the module's function types, and the image of
 * its memory right after instantiation (the data segments, with the model's weights), which every
 * instance then maps copy-on-write instead of copying the weights. Without an image instances
 * start from zeroed memory as before. Both run guarded: running out of memory is a failed
 * creation, never an abort of the host. */
static pthread_mutex_t setup_lock = PTHREAD_MUTEX_INITIALIZER;
static bool types_registered;
static bool image_tried;
static ZentoWasmImage* image;

static void register_module_types(void* unused) {
  (void)unused;
  Z_rnnoise_init_module();
}

static void instantiate_only(void* context) {
  RnnoiseModule* module = context;
  Z_rnnoise_instantiate(&module->wasm, &module->env);
}

static void make_image(void) {
  RnnoiseModule* template = calloc(1, sizeof *template);
  if (template == NULL) return;
  template->env.module = &template->wasm;
  if (zento_wasm_call(instantiate_only, template) == WASM_RT_TRAP_NONE)
    image = zento_wasm_image_create(&template->wasm.w2c_memory);
  Z_rnnoise_free(&template->wasm);
  free(template);
}

static bool set_up(void) {
  pthread_mutex_lock(&setup_lock);
  if (!types_registered) types_registered = zento_wasm_call(register_module_types, NULL) == WASM_RT_TRAP_NONE;
  if (types_registered && !image_tried) {
    image_tried = true;
    make_image();
  }
  const bool ready = types_registered;
  pthread_mutex_unlock(&setup_lock);
  return ready;
}

static void instantiate(void* context) {
  RnnoiseModule* module = context;
  zento_wasm_next_memory_from(image);
  Z_rnnoise_instantiate(&module->wasm, &module->env);
  Z_rnnoiseZ___wasm_call_ctors(&module->wasm);
  module->state = Z_rnnoiseZ_rnnoise_create(&module->wasm, 0); /* 0: the built-in model */
  module->frame = Z_rnnoiseZ_malloc(&module->wasm, FRAME_BYTES);
}

RnnoiseModule* rnnoise_module_create(wasm_rt_trap_t* trap) {
  RnnoiseModule* module = set_up() ? calloc(1, sizeof *module) : NULL;
  if (module == NULL) {
    *trap = WASM_RT_TRAP_EXHAUSTION;
    return NULL;
  }
  module->env.module = &module->wasm;
  *trap = zento_wasm_call(instantiate, module);
  zento_wasm_next_memory_from(NULL); /* unused when instantiation trapped first */
  if (*trap == WASM_RT_TRAP_NONE && (module->state == 0 || module->frame == 0))
    *trap = WASM_RT_TRAP_EXHAUSTION; /* the module's own allocator ran out */
  if (*trap != WASM_RT_TRAP_NONE) {
    rnnoise_module_destroy(module);
    return NULL;
  }
  return module;
}

static void process_frame(void* context) {
  RnnoiseModule* module = context;
  /* The voice-activity probability it returns is not used. */
  (void)Z_rnnoiseZ_rnnoise_process_frame(&module->wasm, module->state, module->frame, module->frame);
}

wasm_rt_trap_t rnnoise_module_process(RnnoiseModule* module, float* frame) {
  wasm_rt_memory_t* memory = &module->wasm.w2c_memory;
  if ((uint64_t)module->frame + FRAME_BYTES > memory->size) return WASM_RT_TRAP_OOB;
  memcpy(memory->data + module->frame, frame, FRAME_BYTES);
  const wasm_rt_trap_t trap = zento_wasm_call(process_frame, module);
  if (trap != WASM_RT_TRAP_NONE) return trap;
  if ((uint64_t)module->frame + FRAME_BYTES > memory->size) return WASM_RT_TRAP_OOB;
  memcpy(frame, memory->data + module->frame, FRAME_BYTES);
  return WASM_RT_TRAP_NONE;
}

void rnnoise_module_destroy(RnnoiseModule* module) {
  if (module == NULL) return;
  /* Freeing the linear memory frees the denoise state and the frame with it. */
  Z_rnnoise_free(&module->wasm);
  free(module);
}
