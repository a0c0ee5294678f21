#!/usr/bin/env node
// Build step after wasm2c: lets each translated function keep its linear memory's base and size
// in locals instead of re-reading them from the instance after every store, and lets the compiler
// share one bounds check among the accesses around the same address.
//
// wasm2c's load and store helpers take a pointer to the instance's memory record and copy bytes
// into record->data. A byte store may alias any object, the record included, so the compiler
// reloads data and size after every store: the hot loops spend much of their time on it. Here
// every function that touches memory gets a local copy of the record, made at entry, which its
// loads, stores and bulk-memory helpers use. The address of that copy never leaves the function,
// so the compiler knows stores into linear memory cannot change it. Memory only changes size
// (and place) through memory.grow, imports and calls, so the copy is refreshed after every
// statement that calls anything taking the instance.
//
// Every access keeps an exact bounds check, trapping where it happens, but in a form the compiler
// can share. wasm2c checks base + offset + width against the size, a different comparison for
// each constant offset, so an unrolled loop reading sixteen floats from one pointer pays sixteen
// compares and branches. Here the load and store helpers get the base and the constant offset
// apart: an access whose offset and width fit in ZENTO_NEAR bytes first tests
// base + ZENTO_NEAR <= size, the same test for every such access from that base, which the
// compiler decides once and reuses; only when it fails (the base lies within ZENTO_NEAR bytes of
// the end) does the access check its own exact range. Accesses with larger offsets are checked
// exactly as before.
//
// The rewrite works line by line on wasm2c's output. It refuses (and fails the build) whenever
// that output does not have the shape it relies on: a call statement spanning lines, memory used
// in a way it does not rewrite, an address in a form it does not know, a function it cannot
// delimit.
//
//   node localize_wasm_memory.js <wasm2c output .c> <rewritten .c>
'use strict';
const fs = require('fs');

const LOCAL = 'zento_memory';

function fail(message, lineNumber) {
  console.error(`localize_wasm_memory: ${lineNumber ? `line ${lineNumber}: ` : ''}${message}`);
  process.exit(1);
}

// Helpers that only read or write inside the memory they are given, called on a memory record of
// the instance.
const ACCESS = /\b((?:i32|i64|f32|f64)_(?:load|store)\w*|memory_fill|memory_copy)\(&instance->(w2c_\w+),/;
const BULK = new Set(['memory_fill', 'memory_copy']);
// The address argument of a load or store: a local widened to 64 bits, plus the access's constant
// offset if it has one.
const ADDRESS = /^ \(u64\)\((w2c_\w+)\)(?: \+ (\d+)u?)?(?=[,)])/;
// wasm2c's definitions of its plain load and store helpers, one line each.
const HELPER_DEFINITION = /^DEFINE_(?:LOAD|STORE)\((\w+), \w+, \w+(?:, \w+)?\)\s*$/;
// The same helpers called any other way (an imported memory, say).
const OTHER_ACCESS = /\b((?:i32|i64|f32|f64)_(?:load|store)\w*|memory_fill|memory_copy|memory_init)\((?!&zento_memory_)/;
// A statement that may run code able to grow memory: a call with the instance (or its import
// instances) as first argument, an indirect call, or memory.grow itself.
const CALL = /(?:\w+|\(\*\w+\))\(\s*instance\b|\bCALL_INDIRECT\(|\bwasm_rt_grow_memory\(/;
const FUNCTION_START = /^static [\w ]+\bw2c_\w+\((Z_\w+_instance_t)\* instance\b/;

// Rewrites one function body; returns null when the function does not touch memory.
function rewriteBody(body, firstLine, memoryNames, helpers) {
  const used = new Set();
  const rewritten = body.map((line, index) => {
    const lineNumber = firstLine + index;
    let text = line;
    for (let match; (match = ACCESS.exec(text));) {
      const [call, helper, memory] = match;
      if (!memoryNames.has(memory)) fail(`not a memory of this module: ${memory}`, lineNumber);
      used.add(memory);
      const after = match.index + call.length;
      if (BULK.has(helper)) {
        text = `${text.slice(0, match.index)}${helper}(&${LOCAL}_${memory},${text.slice(after)}`;
        continue;
      }
      if (!helpers.has(helper)) fail(`load or store helper this step does not know: ${helper}`, lineNumber);
      const address = ADDRESS.exec(text.slice(after));
      if (!address) fail(`address in a form this step does not know: ${line.trim()}`, lineNumber);
      const [whole, base, offset] = address;
      text = `${text.slice(0, match.index)}zento_${helper}(&${LOCAL}_${memory}, (u64)(${base}), ${offset || 0}u` +
             text.slice(after + whole.length);
    }
    if (OTHER_ACCESS.test(text)) fail(`memory access this step does not rewrite: ${line.trim()}`, lineNumber);
    // What may still name a memory record: its size in pages, and memory.grow.
    const rest = text.replace(/\binstance->(w2c_\w+)\.pages\b/g, '')
                     .replace(/\bwasm_rt_grow_memory\(&instance->w2c_\w+/g, '');
    for (const name of memoryNames) {
      if (rest.includes(`instance->${name}`)) fail(`memory record used directly: ${line.trim()}`, lineNumber);
    }
    if (CALL.test(text)) {
      if (!/;\s*$/.test(text)) fail(`call statement not on one line: ${line.trim()}`, lineNumber);
      return { text, refresh: true };
    }
    return { text, refresh: false };
  });
  if (used.size === 0) return null;
  const names = [...used];
  const refresh = names.map((m) => `${LOCAL}_${m} = instance->${m};`).join(' ');
  const declare = names.map((m) => `  wasm_rt_memory_t ${LOCAL}_${m} = instance->${m};`);
  return [...declare, ...rewritten.map(({ text, refresh: after }) => (after ? `${text} ${refresh}` : text))];
}

// The load and store helpers the rewritten functions call, placed after wasm2c's own: the same
// access, with the base address and the constant offset apart (see the top of this file).
function helperDefinitions(definitions) {
  return [
    '#define ZENTO_NEAR 4096u',
    '/* Inlined whatever the size of the function: the shared check only exists inline. */',
    '#if defined(__GNUC__)',
    '#define ZENTO_ACCESS_HELPER static inline __attribute__((always_inline))',
    '#else',
    '#define ZENTO_ACCESS_HELPER static inline',
    '#endif',
    'ZENTO_ACCESS_HELPER void zento_check_access(const wasm_rt_memory_t* mem, u64 base, u64 offset, u64 width) {',
    '  if (offset + width <= ZENTO_NEAR) {',
    '    if (UNLIKELY(base + ZENTO_NEAR > mem->size) && base + offset + width > mem->size) TRAP(OOB);',
    '  } else {',
    '    RANGE_CHECK(mem, base + offset, width);',
    '  }',
    '}',
    '#define ZENTO_DEFINE_LOAD(name, t1, t2, t3)                                             \\',
    '  ZENTO_ACCESS_HELPER t3 zento_##name(const wasm_rt_memory_t* mem, u64 base, u64 offset) { \\',
    '    zento_check_access(mem, base, offset, sizeof(t1));                                  \\',
    '    t1 result;                                                                          \\',
    '    wasm_rt_memcpy(&result, &mem->data[base + offset], sizeof(t1));                     \\',
    '    return (t3)(t2)result;                                                              \\',
    '  }',
    '#define ZENTO_DEFINE_STORE(name, t1, t2)                                                \\',
    '  ZENTO_ACCESS_HELPER void zento_##name(const wasm_rt_memory_t* mem, u64 base, u64 offset, \\',
    '                                      t2 value) {                                       \\',
    '    zento_check_access(mem, base, offset, sizeof(t1));                                  \\',
    '    t1 wrapped = (t1)value;                                                             \\',
    '    wasm_rt_memcpy(&mem->data[base + offset], &wrapped, sizeof(t1));                    \\',
    '  }',
    '#if WABT_BIG_ENDIAN',
    '#error "the rewritten load and store helpers are written for a little-endian host"',
    '#endif',
    ...definitions.map((line) => `ZENTO_${line.trim()}`),
  ];
}

function main() {
  if (process.argv.length !== 4) fail('usage: localize_wasm_memory.js <in.c> <out.c>');
  const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n');
  // The module's own memories; an imported one would be reached through a pointer, which the
  // access check below refuses.
  const memoryNames = new Set();
  for (const line of lines) {
    const match = /^\s*wasm_rt_allocate_memory\(&instance->(w2c_\w+),/.exec(line);
    if (match) memoryNames.add(match[1]);
  }
  if (memoryNames.size === 0) fail('the module defines no memory: not wasm2c output as expected');
  // wasm2c's loads end in an empty asm statement that takes the loaded value in a general
  // register, so that a load whose value goes unused still touches memory: that is the bounds
  // check when guard pages do it. Here every access has its explicit check, which stays whether
  // or not the value is used; the statement only costs a second load (or a move out of the
  // vector register) for every float.
  for (let i = 0; i < lines.length; ++i) {
    if (/^\s*wasm_asm\("" ::"r"\(result\)\);\s*\\$/.test(lines[i])) lines[i] = '\\';
  }
  const definitions = lines.filter((line) => HELPER_DEFINITION.test(line));
  if (definitions.length === 0) fail('no load or store helpers defined: not wasm2c output as expected');
  const helpers = new Set(definitions.map((line) => HELPER_DEFINITION.exec(line)[1]));
  const lastDefinition = lines.findLastIndex((line) => HELPER_DEFINITION.test(line));
  const out = [];
  let rewritten = 0;
  for (let i = 0; i < lines.length; ++i) {
    if (!FUNCTION_START.test(lines[i])) {
      out.push(lines[i]);
      if (i === lastDefinition) out.push(...helperDefinitions(definitions));
      continue;
    }
    // The signature may wrap; the body opens on the first line ending in '{' and closes with the
    // first '}' in column one.
    let open = i;
    while (open < lines.length && !/\{\s*$/.test(lines[open])) {
      if (/;\s*$/.test(lines[open])) break; // a prototype
      ++open;
    }
    if (open >= lines.length) fail('function without a body', i + 1);
    if (!/\{\s*$/.test(lines[open])) {
      out.push(...lines.slice(i, open + 1));
      i = open;
      continue;
    }
    let close = open + 1;
    while (close < lines.length && lines[close] !== '}') ++close;
    if (close >= lines.length) fail('function body without its closing brace', i + 1);
    out.push(...lines.slice(i, open + 1));
    const body = rewriteBody(lines.slice(open + 1, close), open + 2, memoryNames, helpers);
    if (body) ++rewritten;
    out.push(...(body || lines.slice(open + 1, close)), lines[close]);
    i = close;
  }
  // Outside the function bodies only instantiation, the data segments and the exported accessors
  // may name the memory record.
  const stray = out.findIndex((line) => ACCESS.test(line));
  if (stray >= 0) fail('memory access outside a rewritten function', stray + 1);
  if (rewritten === 0) fail('no function touches linear memory: not wasm2c output as expected');
  const guard = ['#include "wasm-rt.h"', '#if WASM_RT_MEMCHECK_SIGNAL_HANDLER',
                 '#error "this translation relies on explicit bounds checks on every access"', '#endif'];
  fs.writeFileSync(process.argv[3], [...guard, ...out].join('\n'));
}

main();
