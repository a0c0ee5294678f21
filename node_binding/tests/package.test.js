// The typed package: methods pass through to the add-on, events arrive as emitter events by
// polling, close() stops both.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { addon, fake, calls, raise, logRoot } = require('./helpers');
const { ConferenceEngine, METHODS } = require('../js');

const binDir = process.env.ZENTO_BIN_DIR || path.join(__dirname, '../../build/bin');

test('the package offers every entry of the add-on table', () => {
  assert.equal(new Set(METHODS).size, 58);
  const engine = new ConferenceEngine({ addon });
  assert.equal(fake.methodCount(engine._handle), 58);
  for (const name of METHODS) assert.equal(typeof engine[name], 'function', name);
  assert.equal(engine.Nope, undefined);
  engine.close();
});

test('methods reach the engine; events arrive by polling, with their parameters', async () => {
  fake.script(JSON.stringify({}));
  const engine = new ConferenceEngine({ addon, pollIntervalMs: 5 });
  const init = new Promise((resolve) => engine.once('Init', resolve));
  assert.equal(engine.Init('h', logRoot, 'me', 'p', 'Me'), 0);
  assert.equal(await init, 0);
  assert.equal(engine.JoinRoom('room-1', ''), 0);
  assert.deepEqual(calls(engine._handle).slice(-2), [['EnableExternalRender', true], ['JoinRoom', 'room-1']]);

  const seen = [];
  engine.on('OnRoomStateChange', (...args) => seen.push(['state', ...args]));
  engine.on('OnRoomMemberStateChange', (...args) => seen.push(['member', ...args]));
  raise(engine._handle, 'OnRoomStateChange', ['room-1', 'me'], [3]);
  raise(engine._handle, 'OnRoomMemberStateChange', ['room-1', 'me'], ['bob', 1]);
  const deadline = Date.now() + 5000;
  while (seen.length < 2 && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 5));
  assert.deepEqual(seen, [['state', 'room-1', 'me', 3], ['member', 'room-1', 'me', 'bob', 1]]);
  engine.close();
});

test('close stops polling, destroys the engine, and later calls throw', async () => {
  const engine = new ConferenceEngine({ addon, pollIntervalMs: 5 });
  engine.Init('h', logRoot, 'me', 'p', 'Me');
  const handle = engine._handle;
  engine.close();
  assert.equal(engine.closed, true);
  assert.equal(fake.liveEngines(), 0);
  assert.throws(() => addon.loadNodeEvents(handle), TypeError);
  assert.throws(() => engine.CloseRoom(), /closed/);
  assert.throws(() => engine.poll(), /closed/);
  engine.close();
  await new Promise((resolve) => setTimeout(resolve, 20)); // a stale poll would throw here
});

test('the package loads the shipped add-on by path', () => {
  const engine = new ConferenceEngine({ addonPath: path.join(binDir, 'ZentoConferenceNodeExt.node') });
  assert.match(engine.GetSDKVersion('', ''), /^\d+\.\d+\.\d+\.\d+$/);
  assert.equal(engine.UnInit(), -1);
  engine.close();
});
