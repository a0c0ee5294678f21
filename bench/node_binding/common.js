// What the add-on's benchmarks share: the test build of the add-on (real exports over the scripted
// engine, which raises events and frames on command), signed-in handles and medians.
'use strict';
const os = require('node:os');
const fs = require('node:fs');
const path = require('node:path');

const binDir = process.env.ZENTO_BIN_DIR || path.join(__dirname, '../../build/bin');
const addon = require(path.join(binDir, 'ZentoConferenceNodeExtFake.node'));
const logRoot = fs.mkdtempSync(path.join(os.tmpdir(), 'zento-node-bench-'));
process.on('exit', () => fs.rmSync(logRoot, { recursive: true, force: true }));

async function signedInHandle() {
  const handle = addon.createConfEngine();
  addon.execFun(handle, 'Init', ['http://127.0.0.1:9', logRoot, 'bench-user', 'p', 'Bench']);
  for (let seen = []; !seen.some((e) => e.key === 'Init');) {
    seen = seen.concat(addon.loadNodeEvents(handle));
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
  return handle;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

module.exports = { addon, signedInHandle, median };
