#!/usr/bin/env node
// Build step: takes the RNNoise WebAssembly module out of the pinned npm package, checks it
// against the SHA-256 kept in the repository, and gives its imports and exports their real names
// (the shipped module exports single letters; its name section keeps the original names), so
// that wasm2c produces stable C entry points.
//
//   node prepare_rnnoise_wasm.js <rnnoise-sync.js> <sha256 file> <pinned.wasm out> <named.wasm out>
'use strict';
const crypto = require('crypto');
const fs = require('fs');

const REQUIRED = ['rnnoise_create', 'rnnoise_process_frame', 'rnnoise_destroy', 'malloc', 'free',
                  '__wasm_call_ctors'];

function fail(message) {
  console.error(`prepare_rnnoise_wasm: ${message}`);
  process.exit(1);
}

function readU32(bytes, at) {
  let result = 0, shift = 0, byte;
  do {
    if (at >= bytes.length) fail('truncated LEB128 number');
    byte = bytes[at++];
    result += (byte & 0x7f) * 2 ** shift;
    shift += 7;
  } while (byte & 0x80);
  return [result, at];
}

function writeU32(value) {
  const out = [];
  do {
    let byte = value & 0x7f;
    value = Math.floor(value / 128);
    if (value) byte |= 0x80;
    out.push(byte);
  } while (value);
  return Buffer.from(out);
}

function readName(bytes, at) {
  const [length, start] = readU32(bytes, at);
  return [bytes.subarray(start, start + length).toString('utf8'), start + length];
}

function writeName(text) {
  const utf8 = Buffer.from(text, 'utf8');
  return Buffer.concat([writeU32(utf8.length), utf8]);
}

function sections(bytes) {
  if (bytes.readUInt32LE(0) !== 0x6d736100 || bytes.readUInt32LE(4) !== 1) fail('not a wasm module');
  const list = [];
  let at = 8;
  while (at < bytes.length) {
    const id = bytes[at];
    const [size, body] = readU32(bytes, at + 1);
    list.push({id, start: at, body, end: body + size});
    at = body + size;
  }
  return list;
}

function functionNames(bytes, list) {
  const names = new Map();
  for (const section of list.filter((s) => s.id === 0)) {
    let [name, at] = readName(bytes, section.body);
    if (name !== 'name') continue;
    while (at < section.end) {
      const kind = bytes[at];
      const [size, body] = readU32(bytes, at + 1);
      if (kind === 1) {
        let [count, p] = readU32(bytes, body);
        for (let i = 0; i < count; i++) {
          let index, text;
          [index, p] = readU32(bytes, p);
          [text, p] = readName(bytes, p);
          names.set(index, text);
        }
      }
      at = body + size;
    }
  }
  return names;
}

function renamedImports(bytes, section, names) {
  let [count, at] = readU32(bytes, section.body);
  const parts = [writeU32(count)];
  let funcIndex = 0;
  for (let i = 0; i < count; i++) {
    let module, field;
    [module, at] = readName(bytes, at);
    [field, at] = readName(bytes, at);
    const kind = bytes[at];
    if (kind !== 0) fail(`unexpected non-function import ${module}.${field}`);
    const [, next] = readU32(bytes, at + 1);
    const real = names.get(funcIndex++);
    if (!real) fail(`import ${module}.${field} has no name`);
    parts.push(writeName('env'), writeName(real), bytes.subarray(at, next));
    at = next;
  }
  return Buffer.concat(parts);
}

function renamedExports(bytes, section, names) {
  let [count, at] = readU32(bytes, section.body);
  const parts = [writeU32(count)];
  const seen = new Set();
  const kindNames = {1: 'table', 2: 'memory', 3: 'global'};
  for (let i = 0; i < count; i++) {
    let field;
    [field, at] = readName(bytes, at);
    const kind = bytes[at];
    const [index, next] = readU32(bytes, at + 1);
    const real = kind === 0 ? names.get(index) : kindNames[kind];
    if (!real || seen.has(real)) fail(`export ${field} has no usable name`);
    seen.add(real);
    parts.push(writeName(real), bytes.subarray(at, next));
    at = next;
  }
  for (const name of REQUIRED) {
    if (!seen.has(name)) fail(`the module does not export ${name}`);
  }
  return Buffer.concat(parts);
}

function main() {
  const [script, pinFile, pinnedOut, namedOut] = process.argv.slice(2);
  if (!namedOut) fail('usage: prepare_rnnoise_wasm.js <rnnoise-sync.js> <sha256 file> <pinned out> <named out>');
  const text = fs.readFileSync(script, 'utf8');
  const embedded = [...text.matchAll(/data:application\/octet-stream;base64,([A-Za-z0-9+/=]+)/g)]
                       .map((m) => m[1]).sort((a, b) => b.length - a.length)[0];
  if (!embedded) fail(`no embedded module in ${script}`);
  const wasm = Buffer.from(embedded, 'base64');

  const expected = fs.readFileSync(pinFile, 'utf8').trim().split(/\s+/)[0].toLowerCase();
  const actual = crypto.createHash('sha256').update(wasm).digest('hex');
  if (actual !== expected) fail(`SHA-256 mismatch: expected ${expected}, got ${actual}`);

  const list = sections(wasm);
  const names = functionNames(wasm, list);
  const parts = [wasm.subarray(0, 8)];
  for (const section of list) {
    let body = null;
    if (section.id === 2) body = renamedImports(wasm, section, names);
    if (section.id === 7) body = renamedExports(wasm, section, names);
    if (body) parts.push(Buffer.from([section.id]), writeU32(body.length), body);
    else parts.push(wasm.subarray(section.start, section.end));
  }
  fs.writeFileSync(pinnedOut, wasm);
  fs.writeFileSync(namedOut, Buffer.concat(parts));
}

main();
