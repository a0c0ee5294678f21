/* The functions of wasm-rt.h that wasm2c's generated code calls, written for a module that lives
 * inside a host process: memory comes from the heap and every access is bounds-checked by the
 * generated code (no signal handler, no address-space reservations), traps unwind to the
 * innermost zento_wasm_call of the trapping thread, and function types are registered once. */
#include "WasmRuntime.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define PAGE_SIZE 65536u

static _Thread_local jmp_buf* trap_target;

wasm_rt_trap_t zento_wasm_call(void (*body)(void* context), void* context) {
  jmp_buf target;
  jmp_buf* const outer = trap_target;
  const int reason = setjmp(target);
  if (reason == 0) {
    trap_target = &target;
    body(context);
  }
  trap_target = outer;
  return (wasm_rt_trap_t)reason;
}

void wasm_rt_trap(wasm_rt_trap_t reason) {
  if (trap_target == NULL) {
    /* Module code ran outside zento_wasm_call: there is no frame to return to. */
    fprintf(stderr, "wasm trap outside a guarded call: %s\n", wasm_rt_strerror(reason));
    abort();
  }
  longjmp(*trap_target, reason == WASM_RT_TRAP_NONE ? WASM_RT_TRAP_UNREACHABLE : (int)reason);
}

const char* wasm_rt_strerror(wasm_rt_trap_t reason) {
  switch (reason) {
    case WASM_RT_TRAP_NONE: return "no error";
    case WASM_RT_TRAP_OOB: return "out-of-bounds access";
    case WASM_RT_TRAP_INT_OVERFLOW: return "integer overflow";
    case WASM_RT_TRAP_DIV_BY_ZERO: return "integer divide by zero";
    case WASM_RT_TRAP_INVALID_CONVERSION: return "invalid conversion to integer";
    case WASM_RT_TRAP_UNREACHABLE: return "unreachable executed";
    case WASM_RT_TRAP_CALL_INDIRECT: return "invalid indirect call";
    case WASM_RT_TRAP_UNCAUGHT_EXCEPTION: return "uncaught exception";
    case WASM_RT_TRAP_EXHAUSTION: return "call stack exhausted";
  }
  return "unknown trap";
}

/* Nothing to set up: the runtime keeps no process-wide state besides the type registry. */
void wasm_rt_init(void) {}
bool wasm_rt_is_initialized(void) { return true; }
void wasm_rt_free(void) {}

/* Function signatures, each registered once and identified by its position. Modules register
 * their types once (behind a once-flag of their host), so this list stays small. */
typedef struct {
  uint32_t params, results;
  wasm_rt_type_t* types;
} FuncType;

static pthread_mutex_t types_lock = PTHREAD_MUTEX_INITIALIZER;
static FuncType* types;
static uint32_t type_count;

uint32_t wasm_rt_register_func_type(uint32_t params, uint32_t results, ...) {
  const uint32_t total = params + results;
  wasm_rt_type_t* signature = calloc(total ? total : 1, sizeof *signature);
  if (signature == NULL) wasm_rt_trap(WASM_RT_TRAP_EXHAUSTION);
  va_list args;
  va_start(args, results);
  for (uint32_t i = 0; i < total; ++i) signature[i] = (wasm_rt_type_t)va_arg(args, int);
  va_end(args);

  pthread_mutex_lock(&types_lock);
  for (uint32_t i = 0; i < type_count; ++i) {
    if (types[i].params == params && types[i].results == results &&
        memcmp(types[i].types, signature, total * sizeof *signature) == 0) {
      pthread_mutex_unlock(&types_lock);
      free(signature);
      return i;
    }
  }
  FuncType* grown = realloc(types, (type_count + 1) * sizeof *types);
  if (grown == NULL) {
    pthread_mutex_unlock(&types_lock);
    free(signature);
    wasm_rt_trap(WASM_RT_TRAP_EXHAUSTION);
  }
  types = grown;
  types[type_count] = (FuncType){params, results, signature};
  const uint32_t index = type_count++;
  pthread_mutex_unlock(&types_lock);
  return index;
}

/* Linear memory. Instantiation runs inside zento_wasm_call, so running out of host memory there
 * becomes a trap like any other and the instance is released by its owner. */
void wasm_rt_allocate_memory(wasm_rt_memory_t* memory, uint32_t initial_pages, uint32_t max_pages) {
  memory->data = NULL;
  memory->pages = memory->size = 0;
  memory->max_pages = max_pages < ZENTO_WASM_MAX_PAGES ? max_pages : ZENTO_WASM_MAX_PAGES;
  if (initial_pages > memory->max_pages) wasm_rt_trap(WASM_RT_TRAP_EXHAUSTION);
  memory->data = calloc((size_t)initial_pages * PAGE_SIZE, 1);
  if (memory->data == NULL && initial_pages != 0) wasm_rt_trap(WASM_RT_TRAP_EXHAUSTION);
  memory->pages = initial_pages;
  memory->size = initial_pages * PAGE_SIZE;
}

uint32_t wasm_rt_grow_memory(wasm_rt_memory_t* memory, uint32_t delta) {
  const uint32_t old_pages = memory->pages;
  if (delta == 0) return old_pages;
  if (delta > memory->max_pages - old_pages) return UINT32_MAX;
  const size_t old_size = (size_t)old_pages * PAGE_SIZE;
  const size_t new_size = (size_t)(old_pages + delta) * PAGE_SIZE;
  uint8_t* data = realloc(memory->data, new_size);
  if (data == NULL) return UINT32_MAX;
  memset(data + old_size, 0, new_size - old_size);
  memory->data = data;
  memory->pages = old_pages + delta;
  memory->size = (uint32_t)new_size;
  return old_pages;
}

void wasm_rt_free_memory(wasm_rt_memory_t* memory) {
  free(memory->data);
  memory->data = NULL;
  memory->pages = memory->size = 0;
}

/* Tables: plain arrays, grown on request up to their maximum. */
#define DEFINE_TABLE(kind, element_t)                                                             \
  void wasm_rt_allocate_##kind##_table(wasm_rt_##kind##_table_t* table, uint32_t elements,        \
                                       uint32_t max_elements) {                                   \
    table->data = NULL;                                                                           \
    table->size = 0;                                                                              \
    table->max_size = max_elements;                                                               \
    if (elements == 0) return;                                                                    \
    table->data = calloc(elements, sizeof(element_t));                                            \
    if (table->data == NULL) wasm_rt_trap(WASM_RT_TRAP_EXHAUSTION);                               \
    table->size = elements;                                                                       \
  }                                                                                               \
  void wasm_rt_free_##kind##_table(wasm_rt_##kind##_table_t* table) {                             \
    free(table->data);                                                                            \
    table->data = NULL;                                                                           \
    table->size = 0;                                                                              \
  }                                                                                               \
  uint32_t wasm_rt_grow_##kind##_table(wasm_rt_##kind##_table_t* table, uint32_t delta,           \
                                       element_t init) {                                          \
    const uint32_t old_size = table->size;                                                        \
    if (delta > table->max_size - old_size) return UINT32_MAX;                                    \
    if (delta == 0) return old_size;                                                              \
    element_t* data = realloc(table->data, ((size_t)old_size + delta) * sizeof(element_t));       \
    if (data == NULL) return UINT32_MAX;                                                          \
    for (uint32_t i = old_size; i < old_size + delta; ++i) data[i] = init;                        \
    table->data = data;                                                                           \
    table->size = old_size + delta;                                                               \
    return old_size;                                                                              \
  }

DEFINE_TABLE(funcref, wasm_rt_funcref_t)
DEFINE_TABLE(externref, wasm_rt_externref_t)
