/* The functions of wasm-rt.h that wasm2c's generated code calls, written for a module that lives
 * inside a host process: memory is mapped pages that never move, and every access is
 * bounds-checked by the generated code (no signal handler, no guard regions), traps unwind to the
 * innermost zento_wasm_call of the trapping thread, and function types are registered once. */
#define _GNU_SOURCE
#include "WasmRuntime.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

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

/* Function signatures, each registered once and identified by its position. They live in fixed
 * storage, so registering allocates nothing and cannot fail for want of memory; a module with more
 * signatures than fit traps (WASM_RT_TRAP_EXHAUSTION) into the guarded call that registers it. */
#define MAX_FUNC_TYPES 256u
#define MAX_TYPE_VALUES 4096u

typedef struct {
  uint32_t params, results;
  uint32_t first; /* index of its first value type in type_values */
} FuncType;

static pthread_mutex_t types_lock = PTHREAD_MUTEX_INITIALIZER;
static FuncType types[MAX_FUNC_TYPES];
static uint32_t type_count;
static wasm_rt_type_t type_values[MAX_TYPE_VALUES];
static uint32_t type_values_used;

uint32_t wasm_rt_register_func_type(uint32_t params, uint32_t results, ...) {
  const uint64_t total = (uint64_t)params + results;
  pthread_mutex_lock(&types_lock);
  /* The new signature goes after the stored ones; it stays there only if it is new. */
  if (type_count == MAX_FUNC_TYPES || total > MAX_TYPE_VALUES - type_values_used) {
    pthread_mutex_unlock(&types_lock);
    wasm_rt_trap(WASM_RT_TRAP_EXHAUSTION);
  }
  wasm_rt_type_t* const signature = type_values + type_values_used;
  va_list args;
  va_start(args, results);
  for (uint32_t i = 0; i < total; ++i) signature[i] = (wasm_rt_type_t)va_arg(args, int);
  va_end(args);
  for (uint32_t i = 0; i < type_count; ++i) {
    if (types[i].params == params && types[i].results == results &&
        memcmp(type_values + types[i].first, signature, total * sizeof *signature) == 0) {
      pthread_mutex_unlock(&types_lock);
      return i;
    }
  }
  types[type_count] = (FuncType){params, results, type_values_used};
  type_values_used += (uint32_t)total;
  const uint32_t index = type_count++;
  pthread_mutex_unlock(&types_lock);
  return index;
}

/* Linear memory. The address space for its largest size is reserved up front, so it never moves
 * as it grows; its pages become usable as it grows, zeroed, or at the start mapped copy-on-write
 * from an image. Instantiation runs inside zento_wasm_call, so running out of memory there becomes
 * a trap like any other and the instance is released by its owner. */
struct ZentoWasmImage {
  int fd;
  uint64_t bytes;
};

static _Thread_local const ZentoWasmImage* next_image;

void zento_wasm_next_memory_from(const ZentoWasmImage* image) { next_image = image; }

static size_t reserved_bytes(const wasm_rt_memory_t* memory) { return (size_t)memory->max_pages * PAGE_SIZE; }

void wasm_rt_allocate_memory(wasm_rt_memory_t* memory, uint32_t initial_pages, uint32_t max_pages) {
  const ZentoWasmImage* const image = next_image;
  next_image = NULL;
  memory->data = NULL;
  memory->pages = memory->size = 0;
  memory->max_pages = max_pages < ZENTO_WASM_MAX_PAGES ? max_pages : ZENTO_WASM_MAX_PAGES;
  if (initial_pages > memory->max_pages) wasm_rt_trap(WASM_RT_TRAP_EXHAUSTION);
  if (memory->max_pages == 0) return;
  void* const base = mmap(NULL, reserved_bytes(memory), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) wasm_rt_trap(WASM_RT_TRAP_EXHAUSTION);
  const size_t initial = (size_t)initial_pages * PAGE_SIZE;
  if (initial != 0) {
    void* const start = image && image->bytes == initial
                            ? mmap(base, initial, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, image->fd, 0)
                            : mmap(base, initial, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (start == MAP_FAILED) {
      munmap(base, reserved_bytes(memory));
      wasm_rt_trap(WASM_RT_TRAP_EXHAUSTION);
    }
  }
  memory->data = base;
  memory->pages = initial_pages;
  memory->size = (uint32_t)initial;
}

uint32_t wasm_rt_grow_memory(wasm_rt_memory_t* memory, uint32_t delta) {
  const uint32_t old_pages = memory->pages;
  if (delta == 0) return old_pages;
  if (delta > memory->max_pages - old_pages) return UINT32_MAX;
  const size_t old_size = (size_t)old_pages * PAGE_SIZE;
  if (mmap(memory->data + old_size, (size_t)delta * PAGE_SIZE, PROT_READ | PROT_WRITE,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
    return UINT32_MAX;
  memory->pages = old_pages + delta;
  memory->size = (uint32_t)(old_size + (size_t)delta * PAGE_SIZE);
  return old_pages;
}

void wasm_rt_free_memory(wasm_rt_memory_t* memory) {
  if (memory->data != NULL) munmap(memory->data, reserved_bytes(memory));
  memory->data = NULL;
  memory->pages = memory->size = 0;
}

ZentoWasmImage* zento_wasm_image_create(const wasm_rt_memory_t* memory) {
  if (memory->size == 0) return NULL;
  const int fd = memfd_create("zento-wasm-image", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return NULL;
  bool written = ftruncate(fd, (off_t)memory->size) == 0;
  /* Only the pages with contents: the rest of the file stays a hole and reads as zeros. */
  static const uint8_t zero_page[PAGE_SIZE];
  for (uint64_t at = 0; written && at < memory->size; at += PAGE_SIZE) {
    if (memcmp(memory->data + at, zero_page, PAGE_SIZE) == 0) continue;
    written = pwrite(fd, memory->data + at, PAGE_SIZE, (off_t)at) == (ssize_t)PAGE_SIZE;
  }
  ZentoWasmImage* const image = written ? malloc(sizeof *image) : NULL;
  if (image == NULL || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    free(image);
    close(fd);
    return NULL;
  }
  image->fd = fd;
  image->bytes = memory->size;
  return image;
}

void zento_wasm_image_destroy(ZentoWasmImage* image) {
  if (image == NULL) return;
  close(image->fd);
  free(image);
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
