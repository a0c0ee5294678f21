// What the add-on's tests share: the test build of the add-on (the real exports over the scripted
// engine), handles that are signed in, and readers for the engine's record of calls and the log.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const binDir = process.env.ZENTO_BIN_DIR || path.join(__dirname, '../../build/bin');
const addonFile = process.env.ZENTO_FAKE_ADDON || path.join(binDir, 'ZentoConferenceNodeExtFake.node');
const addon = require(addonFile);
const { fake } = addon;

const logRoot = fs.mkdtempSync(path.join(os.tmpdir(), 'zento-node-'));
process.on('exit', () => fs.rmSync(logRoot, { recursive: true, force: true }));
// The default log folder lives in the documents folder: keep it inside the test's own folder.
process.env.HOME = logRoot;
delete process.env.XDG_CONFIG_HOME;

const exec = (handle, name, args = []) => addon.execFun(handle, name, args);
const calls = (handle) => JSON.parse(fake.calls(handle));
const raise = (handle, event, room, args) => fake.raise(handle, JSON.stringify({ event, room, args }));
const logText = (handle) => fs.readFileSync(fake.logPath(handle), 'utf8');

// Polls until `predicate` holds for the events seen so far, or fails after `ms`.
async function eventsUntil(handle, predicate, ms = 5000) {
  const seen = [];
  const deadline = Date.now() + ms;
  for (;;) {
    seen.push(...addon.loadNodeEvents(handle));
    if (predicate(seen)) return seen;
    assert.ok(Date.now() < deadline, `events so far: ${JSON.stringify(seen)}`);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

// A handle whose engine has reported the result of Init; the engine's calls so far are drained.
async function signedIn({ script = {}, user = 'me', tag } = {}) {
  fake.script(JSON.stringify(script));
  const handle = addon.createConfEngine();
  if (tag !== undefined) exec(handle, 'SetLogTag', [tag]);
  assert.equal(exec(handle, 'Init', ['http://127.0.0.1:9', logRoot, user, 'secret', 'Me']), 0);
  await eventsUntil(handle, (events) => events.some((e) => e.key === 'Init'));
  calls(handle);
  return handle;
}

module.exports = { addon, fake, exec, calls, raise, logText, eventsUntil, signedIn, logRoot };
