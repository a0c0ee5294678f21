// Baseline of the denoise benchmark: Node runs the pinned RNNoise WebAssembly module itself (as a
// browser would) over the same frames. One instance first processes every frame untimed, so that
// the engine has compiled the module with its optimising tier; a fresh instance then processes
// them again, timed, and its output is written for comparison.
//   node rnnoise_node.js <pinned.wasm> <frames.f32> <output.f32>
'use strict';
const fs = require('fs');

const FRAME = 480;
const [wasmPath, inputPath, outputPath] = process.argv.slice(2);
const input = new Float32Array(new Uint8Array(fs.readFileSync(inputPath)).buffer);
const frames = Math.floor(input.length / FRAME);
const compiled = new WebAssembly.Module(fs.readFileSync(wasmPath));

function instantiate() {
  let memory;
  const imports = {
    a: {
      // emscripten_resize_heap
      a: (requested) => {
        const pages = Math.ceil((requested >>> 0) / 65536) - memory.buffer.byteLength / 65536;
        try {
          if (pages > 0) memory.grow(pages);
          return 1;
        } catch (e) {
          return 0;
        }
      },
      // emscripten_memcpy_big
      b: (dest, src, count) => {
        const heap = new Uint8Array(memory.buffer);
        heap.copyWithin(dest, src, src + count);
      },
    },
  };
  const e = new WebAssembly.Instance(compiled, imports).exports;
  memory = e.c;
  e.d();                          // __wasm_call_ctors
  const state = e.h(0);           // rnnoise_create(built-in model)
  const frame = e.e(FRAME * 4);   // malloc
  return {e, memory, state, frame};
}

function run({e, memory, state, frame}, output) {
  for (let i = 0; i < frames; i++) {
    const heap = new Float32Array(memory.buffer, frame, FRAME);
    heap.set(input.subarray(i * FRAME, (i + 1) * FRAME));
    e.j(state, frame, frame);  // rnnoise_process_frame, in place
    output.set(new Float32Array(memory.buffer, frame, FRAME), i * FRAME);
  }
}

const output = new Float32Array(frames * FRAME);
run(instantiate(), output);  // warm-up, untimed
const timed = instantiate();
const start = process.hrtime.bigint();
run(timed, output);
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
fs.writeFileSync(outputPath, new Uint8Array(output.buffer));
console.log(JSON.stringify({frames, seconds}));
