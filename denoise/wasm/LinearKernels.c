/* Native RNNoise linear layers on the translated module's memory; see LinearKernels.h.
 *
 * What the module computes, per output row r of a layer with `rows` outputs and `cols` inputs:
 * - float weights (dense, stored column by column): acc = 0; for each input l in order,
 *   acc = acc + W[l][r] * x[l]; then out = bias + acc;
 * - int8 weights (in blocks of 8 rows by 4 inputs, dense or listed by a sparse index): each input
 *   is quantised to a byte q = low byte of floor((double)(x * 127.0f) + 0.5) (INT32_MIN when that
 *   is out of range or NaN), written to the bytes just below the stack pointer; for each block in
 *   order, acc = acc + (float)(w0*q0 + w1*q1 + w2*q2 + w3*q3); then out = bias + scale * acc;
 * - a diagonal (GRU recurrent weights), after the bias: out[r + k*cols] += diag[r + k*cols] * x[r]
 *   for k = 0, 1, 2.
 * A block's four products sum to at most 4 * 128 * 128 in magnitude, so the integer sum is exact
 * however it is taken, and the float additions below keep the module's order per row: the results
 * are bit-identical. Rows are independent, so the vectors run across rows. */
#include "LinearKernels.h"

#include <immintrin.h>
#include <math.h>
#include <string.h>

/* The module's LinearLayer: nine 32-bit fields. */
enum {
  FIELD_BIAS,
  FIELD_SUBIAS,
  FIELD_WEIGHTS,
  FIELD_FLOAT_WEIGHTS,
  FIELD_WEIGHTS_IDX,
  FIELD_DIAG,
  FIELD_SCALE,
  FIELD_INPUTS,
  FIELD_OUTPUTS,
  LAYER_FIELDS
};

/* The module quantises at most this many inputs, into scratch of this size below its stack pointer. */
#define MAX_INPUTS 2048u
/* Larger layers than this (RNNoise's largest has 1152 outputs) are left to the translated code. */
#define MAX_OUTPUTS 2048u

typedef struct {
  uint64_t at, bytes;
} Range;

typedef struct {
  void (*int8_dense)(float* acc, const int8_t* weights, const int16_t* x, uint32_t rows, uint32_t cols);
  void (*int8_sparse)(float* acc, const int8_t* weights, const uint8_t* idx, const int16_t* x, uint32_t rows);
  void (*float_dense)(float* acc, const uint8_t* weights, const float* x, uint32_t rows, uint32_t cols);
} Kernels;

static uint32_t read_u32(const uint8_t* memory, uint64_t at) {
  uint32_t value;
  memcpy(&value, memory + at, sizeof value);
  return value;
}

static float read_f32(const uint8_t* memory, uint64_t at) {
  float value;
  memcpy(&value, memory + at, sizeof value);
  return value;
}

static bool inside(uint64_t size, Range r) { return r.at <= size && r.bytes <= size - r.at; }

static bool apart(Range a, Range b) { return a.bytes == 0 || b.bytes == 0 || a.at + a.bytes <= b.at || b.at + b.bytes <= a.at; }

static int8_t quantize(float x) {
  const double v = floor((double)(x * 127.0f) + 0.5);
  const int32_t q = fabs(v) < 2147483648.0 ? (int32_t)v : INT32_MIN;
  return (int8_t)(uint8_t)(uint32_t)q;
}

/* ---- SSE2 ---- */

/* The eight row sums of one block of 8 rows x 4 inputs, added to acc[0..7]. */
static inline void block_sse2(const int8_t* w, const int16_t* x, __m128* lo, __m128* hi) {
  __m128i xv = _mm_loadl_epi64((const __m128i*)x);
  xv = _mm_unpacklo_epi64(xv, xv);
  const __m128i w0 = _mm_loadu_si128((const __m128i*)w);
  const __m128i w1 = _mm_loadu_si128((const __m128i*)(w + 16));
  const __m128i r01 = _mm_madd_epi16(_mm_srai_epi16(_mm_unpacklo_epi8(w0, w0), 8), xv);
  const __m128i r23 = _mm_madd_epi16(_mm_srai_epi16(_mm_unpackhi_epi8(w0, w0), 8), xv);
  const __m128i r45 = _mm_madd_epi16(_mm_srai_epi16(_mm_unpacklo_epi8(w1, w1), 8), xv);
  const __m128i r67 = _mm_madd_epi16(_mm_srai_epi16(_mm_unpackhi_epi8(w1, w1), 8), xv);
  /* Each row left two halves side by side: add them. */
  const __m128 a = _mm_castsi128_ps(r01), b = _mm_castsi128_ps(r23);
  const __m128 c = _mm_castsi128_ps(r45), d = _mm_castsi128_ps(r67);
  const __m128i s0123 = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                                      _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
  const __m128i s4567 = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(c, d, _MM_SHUFFLE(2, 0, 2, 0))),
                                      _mm_castps_si128(_mm_shuffle_ps(c, d, _MM_SHUFFLE(3, 1, 3, 1))));
  *lo = _mm_add_ps(*lo, _mm_cvtepi32_ps(s0123));
  *hi = _mm_add_ps(*hi, _mm_cvtepi32_ps(s4567));
}

static void int8_dense_sse2(float* acc, const int8_t* w, const int16_t* x, uint32_t rows, uint32_t cols) {
  for (uint32_t r = 0; r < rows; r += 8) {
    __m128 lo = _mm_setzero_ps(), hi = _mm_setzero_ps();
    for (uint32_t c = 0; c < cols; c += 4, w += 32) block_sse2(w, x + c, &lo, &hi);
    _mm_storeu_ps(acc + r, lo);
    _mm_storeu_ps(acc + r + 4, hi);
  }
}

static void int8_sparse_sse2(float* acc, const int8_t* w, const uint8_t* idx, const int16_t* x, uint32_t rows) {
  for (uint32_t r = 0; r < rows; r += 8) {
    __m128 lo = _mm_setzero_ps(), hi = _mm_setzero_ps();
    const int32_t count = (int32_t)read_u32(idx, 0);
    idx += 4;
    for (int32_t b = 0; b < count; ++b, idx += 4, w += 32) block_sse2(w, x + read_u32(idx, 0), &lo, &hi);
    _mm_storeu_ps(acc + r, lo);
    _mm_storeu_ps(acc + r + 4, hi);
  }
}

static void float_dense_sse2(float* acc, const uint8_t* w, const float* x, uint32_t rows, uint32_t cols) {
  const size_t stride = (size_t)rows * sizeof(float);
  uint32_t r = 0;
  for (; r + 16 <= rows; r += 16) {
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    const uint8_t* column = w + (size_t)r * sizeof(float);
    for (uint32_t l = 0; l < cols; ++l, column += stride) {
      const __m128 xl = _mm_set1_ps(x[l]);
      a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps((const float*)column), xl));
      a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps((const float*)column + 4), xl));
      a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps((const float*)column + 8), xl));
      a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps((const float*)column + 12), xl));
    }
    _mm_storeu_ps(acc + r, a0);
    _mm_storeu_ps(acc + r + 4, a1);
    _mm_storeu_ps(acc + r + 8, a2);
    _mm_storeu_ps(acc + r + 12, a3);
  }
  for (; r + 4 <= rows; r += 4) {
    __m128 a = _mm_setzero_ps();
    const uint8_t* column = w + (size_t)r * sizeof(float);
    for (uint32_t l = 0; l < cols; ++l, column += stride)
      a = _mm_add_ps(a, _mm_mul_ps(_mm_loadu_ps((const float*)column), _mm_set1_ps(x[l])));
    _mm_storeu_ps(acc + r, a);
  }
  for (; r < rows; ++r) {
    float a = 0.0f;
    const uint8_t* column = w + (size_t)r * sizeof(float);
    for (uint32_t l = 0; l < cols; ++l, column += stride) {
      float weight;
      memcpy(&weight, column, sizeof weight);
      a = a + weight * x[l];
    }
    acc[r] = a;
  }
}

static const Kernels kSse2 = {int8_dense_sse2, int8_sparse_sse2, float_dense_sse2};

/* ---- AVX2 ---- */

#define AVX2 __attribute__((target("avx2")))

/* Leaves the sums in the order rows 0 1 4 5 2 3 6 7 (see finish_avx2). */
AVX2 static inline __m256 block_avx2(const int8_t* w, const int16_t* x, __m256 acc) {
  int64_t x4;
  memcpy(&x4, x, sizeof x4);
  const __m256i xv = _mm256_set1_epi64x(x4);
  const __m256i p03 = _mm256_madd_epi16(_mm256_cvtepi8_epi16(_mm_loadu_si128((const __m128i*)w)), xv);
  const __m256i p47 = _mm256_madd_epi16(_mm256_cvtepi8_epi16(_mm_loadu_si128((const __m128i*)(w + 16))), xv);
  return _mm256_add_ps(acc, _mm256_cvtepi32_ps(_mm256_hadd_epi32(p03, p47)));
}

AVX2 static inline void finish_avx2(float* out, __m256 acc) {
  _mm256_storeu_ps(out, _mm256_permutevar8x32_ps(acc, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7)));
}

AVX2 static void int8_dense_avx2(float* acc, const int8_t* w, const int16_t* x, uint32_t rows, uint32_t cols) {
  for (uint32_t r = 0; r < rows; r += 8) {
    __m256 a = _mm256_setzero_ps();
    for (uint32_t c = 0; c < cols; c += 4, w += 32) a = block_avx2(w, x + c, a);
    finish_avx2(acc + r, a);
  }
}

AVX2 static void int8_sparse_avx2(float* acc, const int8_t* w, const uint8_t* idx, const int16_t* x, uint32_t rows) {
  for (uint32_t r = 0; r < rows; r += 8) {
    __m256 a = _mm256_setzero_ps();
    const int32_t count = (int32_t)read_u32(idx, 0);
    idx += 4;
    for (int32_t b = 0; b < count; ++b, idx += 4, w += 32) a = block_avx2(w, x + read_u32(idx, 0), a);
    finish_avx2(acc + r, a);
  }
}

AVX2 static void float_dense_avx2(float* acc, const uint8_t* w, const float* x, uint32_t rows, uint32_t cols) {
  const size_t stride = (size_t)rows * sizeof(float);
  uint32_t r = 0;
  for (; r + 32 <= rows; r += 32) {
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    const uint8_t* column = w + (size_t)r * sizeof(float);
    for (uint32_t l = 0; l < cols; ++l, column += stride) {
      const __m256 xl = _mm256_set1_ps(x[l]);
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps((const float*)column), xl));
      a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_loadu_ps((const float*)column + 8), xl));
      a2 = _mm256_add_ps(a2, _mm256_mul_ps(_mm256_loadu_ps((const float*)column + 16), xl));
      a3 = _mm256_add_ps(a3, _mm256_mul_ps(_mm256_loadu_ps((const float*)column + 24), xl));
    }
    _mm256_storeu_ps(acc + r, a0);
    _mm256_storeu_ps(acc + r + 8, a1);
    _mm256_storeu_ps(acc + r + 16, a2);
    _mm256_storeu_ps(acc + r + 24, a3);
  }
  for (; r + 8 <= rows; r += 8) {
    __m256 a = _mm256_setzero_ps();
    const uint8_t* column = w + (size_t)r * sizeof(float);
    for (uint32_t l = 0; l < cols; ++l, column += stride)
      a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_loadu_ps((const float*)column), _mm256_set1_ps(x[l])));
    _mm256_storeu_ps(acc + r, a);
  }
  if (r < rows) float_dense_sse2(acc + r, w + (size_t)r * sizeof(float), x, rows - r, cols);
}

static const Kernels kAvx2 = {int8_dense_avx2, int8_sparse_avx2, float_dense_avx2};

/* ---- The layer ---- */

/* The sparse index of an int8 layer: per group of 8 rows, a count and that many input positions.
 * Sets *idx_bytes and *blocks; false when it leaves memory or names a position past the inputs. */
static bool walk_index(const uint8_t* memory, uint64_t size, uint32_t idx, uint32_t rows, uint32_t cols,
                       uint64_t* idx_bytes, uint64_t* blocks) {
  uint64_t at = idx;
  *blocks = 0;
  for (uint32_t r = 0; r < rows; r += 8) {
    if (!inside(size, (Range){at, 4})) return false;
    const int32_t count = (int32_t)read_u32(memory, at);
    at += 4;
    if (count <= 0) continue;
    if (!inside(size, (Range){at, (uint64_t)count * 4})) return false;
    for (int32_t b = 0; b < count; ++b, at += 4) {
      const int32_t position = (int32_t)read_u32(memory, at);
      if (position < 0 || (uint32_t)position > cols - 4) return false;
    }
    *blocks += (uint64_t)count;
  }
  *idx_bytes = at - idx;
  return true;
}

static bool compute(const Kernels* k, uint8_t* memory, uint64_t size, uint32_t stack_pointer, uint32_t layer,
                    uint32_t out, uint32_t in) {
  const Range record = {layer, LAYER_FIELDS * 4};
  if (!inside(size, record)) return false;
  uint32_t field[LAYER_FIELDS];
  for (int i = 0; i < LAYER_FIELDS; ++i) field[i] = read_u32(memory, layer + 4u * (uint32_t)i);
  const int32_t rows_signed = (int32_t)field[FIELD_OUTPUTS], cols_signed = (int32_t)field[FIELD_INPUTS];
  if (rows_signed <= 0 || cols_signed <= 0 || (uint32_t)rows_signed > MAX_OUTPUTS ||
      (uint32_t)cols_signed > MAX_INPUTS)
    return false;
  const uint32_t rows = (uint32_t)rows_signed, cols = (uint32_t)cols_signed;

  const Range output = {out, (uint64_t)rows * 4}, input = {in, (uint64_t)cols * 4};
  const Range bias = {field[FIELD_BIAS], field[FIELD_BIAS] ? (uint64_t)rows * 4 : 0};
  const Range diag = {field[FIELD_DIAG], field[FIELD_DIAG] ? (uint64_t)cols * 12 : 0};
  if (field[FIELD_DIAG] && (uint64_t)cols * 3 > rows) return false;
  if (!inside(size, output) || !inside(size, input) || !inside(size, bias) || !inside(size, diag)) return false;
  Range reads[6] = {record, input, bias, diag, {0, 0}, {0, 0}};
  Range scratch = {0, 0};

  float acc[MAX_OUTPUTS];
  float inputs[MAX_INPUTS];
  int16_t quantized[MAX_INPUTS];
  memcpy(inputs, memory + in, (size_t)cols * 4);

  if (field[FIELD_FLOAT_WEIGHTS]) {
    if (field[FIELD_WEIGHTS_IDX]) return false;
    const Range weights = {field[FIELD_FLOAT_WEIGHTS], (uint64_t)rows * cols * 4};
    if (!inside(size, weights)) return false;
    reads[4] = weights;
    for (int i = 0; i < 6; ++i)
      if (!apart(output, reads[i])) return false;
    for (uint32_t l = 0; l < cols; ++l)
      if (!isfinite(inputs[l])) return false;
    k->float_dense(acc, memory + weights.at, inputs, rows, cols);
  } else if (field[FIELD_WEIGHTS]) {
    if (rows % 8 != 0 || stack_pointer < MAX_INPUTS) return false;
    scratch = (Range){stack_pointer - MAX_INPUTS, cols};
    Range weights = {field[FIELD_WEIGHTS], 0}, index = {field[FIELD_WEIGHTS_IDX], 0};
    if (index.at) {
      uint64_t blocks = 0;
      if (cols < 4 || !walk_index(memory, size, (uint32_t)index.at, rows, cols, &index.bytes, &blocks)) return false;
      weights.bytes = blocks * 32;
    } else {
      if (cols % 4 != 0) return false;
      weights.bytes = (uint64_t)rows * cols;
    }
    const Range scale = {field[FIELD_SCALE], (uint64_t)rows * 4};
    if (!inside(size, weights) || !inside(size, scale) || !inside(size, scratch)) return false;
    reads[4] = weights;
    reads[5] = scale;
    for (int i = 0; i < 6; ++i)
      if (!apart(output, reads[i]) || !apart(scratch, reads[i])) return false;
    if (!apart(output, index) || !apart(scratch, index) || !apart(output, scratch)) return false;

    for (uint32_t l = 0; l < cols; ++l) quantized[l] = quantize(inputs[l]);
    const int8_t* w = (const int8_t*)(memory + weights.at);
    if (index.at)
      k->int8_sparse(acc, w, memory + index.at, quantized, rows);
    else
      k->int8_dense(acc, w, quantized, rows, cols);
    for (uint32_t r = 0; r < rows; ++r) acc[r] = read_f32(memory, scale.at + 4u * r) * acc[r];
  } else {
    return false;
  }

  if (bias.bytes)
    for (uint32_t r = 0; r < rows; ++r) acc[r] = read_f32(memory, bias.at + 4u * r) + acc[r];
  if (diag.bytes) {
    for (uint32_t r = 0; r < cols; ++r) {
      for (uint32_t part = 0; part < 3; ++part) {
        const uint32_t row = r + part * cols;
        acc[row] = read_f32(memory, diag.at + 4u * row) * inputs[r] + acc[row];
      }
    }
  }
  for (uint32_t l = 0; scratch.bytes && l < cols; ++l) memory[scratch.at + l] = (uint8_t)quantized[l];
  memcpy(memory + out, acc, (size_t)rows * 4);
  return true;
}

bool zento_rnnoise_linear_has_avx2(void) {
  static int known; /* 0 unknown, 1 no, 2 yes; racing first calls store the same value */
  int value = __atomic_load_n(&known, __ATOMIC_RELAXED);
  if (value == 0) {
    __builtin_cpu_init();
    value = __builtin_cpu_supports("avx2") ? 2 : 1;
    __atomic_store_n(&known, value, __ATOMIC_RELAXED);
  }
  return value == 2;
}

bool zento_rnnoise_linear_with(ZentoLinearKernels kernels, uint8_t* memory, uint64_t size, uint32_t stack_pointer,
                               uint32_t layer, uint32_t out, uint32_t in) {
  const Kernels* k = &kSse2;
  if (kernels == ZENTO_LINEAR_AVX2 && !zento_rnnoise_linear_has_avx2()) return false;
  if (kernels == ZENTO_LINEAR_AVX2 || (kernels == ZENTO_LINEAR_BEST && zento_rnnoise_linear_has_avx2())) k = &kAvx2;
  return compute(k, memory, size, stack_pointer, layer, out, in);
}

bool zento_rnnoise_linear(uint8_t* memory, uint64_t size, uint32_t stack_pointer, uint32_t layer, uint32_t out,
                          uint32_t in) {
  return zento_rnnoise_linear_with(ZENTO_LINEAR_BEST, memory, size, stack_pointer, layer, out, in);
}
