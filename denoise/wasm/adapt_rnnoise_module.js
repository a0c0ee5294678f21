#!/usr/bin/env node
// Build step after localize_wasm_memory.js, for the RNNoise module only:
//
// - Routes the translated rnn_compute_linear_c, where a frame spends most of its time, through the
//   native kernels of LinearKernels.c. The translated function stays, renamed, and runs whenever
//   the native one declines a call (see LinearKernels.h). A non-static entry to it lets tests hold
//   the two against each other.
// - Lets a data segment leave alone the memory that already holds its bytes, so that an instance
//   whose memory starts as a copy-on-write mapping of an initialised image (WasmRuntime.h) keeps
//   sharing those pages instead of writing the same bytes into private copies.
//
// It fails the build when wasm2c's output does not have the shape it relies on.
//
//   node adapt_rnnoise_module.js <localized .c> <adapted .c>
'use strict';
const fs = require('fs');

function fail(message) {
  console.error(`adapt_rnnoise_module: ${message}`);
  process.exit(1);
}

function replaceOnce(text, from, to, what) {
  const first = text.indexOf(from);
  if (first < 0 || text.indexOf(from, first + from.length) >= 0) fail(`expected exactly one ${what}`);
  return text.slice(0, first) + to + text.slice(first + from.length);
}

function main() {
  if (process.argv.length !== 4) fail('usage: adapt_rnnoise_module.js <in.c> <out.c>');
  let text = fs.readFileSync(process.argv[2], 'utf8');

  const prototype = 'static void w2c_rnn_compute_linear_c(Z_rnnoise_instance_t*, u32, u32, u32);';
  text = replaceOnce(text, prototype,
                     `${prototype}\nstatic void w2c_rnn_compute_linear_c_translated(Z_rnnoise_instance_t*, u32, u32, u32);`,
                     'prototype of rnn_compute_linear_c');
  text = replaceOnce(text,
                     'static void w2c_rnn_compute_linear_c(Z_rnnoise_instance_t* instance, u32 w2c_p0, u32 w2c_p1, u32 w2c_p2) {',
                     'static void w2c_rnn_compute_linear_c_translated(Z_rnnoise_instance_t* instance, u32 w2c_p0, u32 w2c_p1, u32 w2c_p2) {',
                     'definition of rnn_compute_linear_c');

  // wasm2c's little-endian load_data copies the segment with one memcpy.
  text = replaceOnce(text,
                     'static inline void load_data(void* dest, const void* src, size_t n) {\n  memcpy(dest, src, n);\n}',
                     'static inline void load_data(void* dest, const void* src, size_t n) {\n' +
                     '  /* Memory mapped from an image may hold the segment already: reading keeps its pages shared. */\n' +
                     '  if (memcmp(dest, src, n) != 0) memcpy(dest, src, n);\n}',
                     'little-endian load_data');

  text += `
#include "denoise/wasm/LinearKernels.h"

static void w2c_rnn_compute_linear_c(Z_rnnoise_instance_t* instance, u32 layer, u32 out, u32 in) {
  if (!zento_rnnoise_linear(instance->w2c_memory.data, instance->w2c_memory.size, instance->w2c___stack_pointer,
                            layer, out, in))
    w2c_rnn_compute_linear_c_translated(instance, layer, out, in);
}

void Z_rnnoise_compute_linear_translated(Z_rnnoise_instance_t* instance, u32 layer, u32 out, u32 in) {
  w2c_rnn_compute_linear_c_translated(instance, layer, out, in);
}
`;
  fs.writeFileSync(process.argv[3], text);
}

main();
