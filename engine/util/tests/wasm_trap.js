// Loads the engine library into Node, then lets WebAssembly read past its memory: Node's signal
// handler turns the fault into a RuntimeError. Exits 0 when that happened (twice), 3 otherwise.
// With "crash" as third argument it then sends itself SIGSEGV, which nobody handles.
'use strict';
const [library, then] = process.argv.slice(2);
try {
  process.dlopen({ exports: {} }, library);  // no add-on: the load fails, the library stays
} catch (error) {
  if (!/self-register|register/i.test(String(error))) throw error;
}
// (module (memory 1) (func (export "load") (param i32) (result i32) local.get 0 i32.load))
const bytes = Uint8Array.from([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,
  0x01, 0x06, 0x01, 0x60, 0x01, 0x7f, 0x01, 0x7f,
  0x03, 0x02, 0x01, 0x00,
  0x05, 0x03, 0x01, 0x00, 0x01,
  0x07, 0x08, 0x01, 0x04, 0x6c, 0x6f, 0x61, 0x64, 0x00, 0x00,
  0x0a, 0x09, 0x01, 0x07, 0x00, 0x20, 0x00, 0x28, 0x02, 0x00, 0x0b,
]);
const { load } = new WebAssembly.Instance(new WebAssembly.Module(bytes)).exports;
let trapped = 0;
for (const address of [1 << 20, 1 << 30]) {
  try {
    load(address);
  } catch (error) {
    if (error instanceof WebAssembly.RuntimeError) trapped += 1;
  }
}
if (load(0) !== 0 || trapped !== 2) process.exit(3);
if (then === 'crash') {
  process.kill(process.pid, 'SIGSEGV');
  setTimeout(() => process.exit(4), 10000);  // the signal should have ended us long before
} else {
  process.exit(0);
}
