// The typed package: methods pass through to the add-on, events arrive pushed as emitter events,
// a throwing listener costs nothing but its own call, promises settle on the events that finish
// their operation, close() stops everything.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { addon, fake, calls, raise, logRoot } = require('./helpers');
const { ConferenceEngine, ConferenceError, METHODS } = require('../js');

const binDir = process.env.ZENTO_BIN_DIR || path.join(__dirname, '../../build/bin');

async function until(predicate, ms = 5000) {
  const deadline = Date.now() + ms;
  while (!predicate()) {
    assert.ok(Date.now() < deadline, 'timed out');
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

async function signedInEngine() {
  fake.script('{}');
  const engine = new ConferenceEngine({ addon });
  await engine.init({ rootHost: 'h', logFolder: logRoot, userId: 'me', password: 'p' });
  return engine;
}

test('the package offers every entry of the add-on table', () => {
  assert.equal(new Set(METHODS).size, 58);
  const engine = new ConferenceEngine({ addon });
  assert.equal(fake.methodCount(engine._handle), 58);
  for (const name of METHODS) assert.equal(typeof engine[name], 'function', name);
  assert.equal(engine.Nope, undefined);
  engine.close();
});

test('methods reach the engine; events arrive pushed, with their parameters', async () => {
  fake.script(JSON.stringify({}));
  const engine = new ConferenceEngine({ addon });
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

test('close destroys the engine, and later calls throw', async () => {
  const engine = new ConferenceEngine({ addon });
  engine.Init('h', logRoot, 'me', 'p', 'Me');
  const handle = engine._handle;
  engine.close();
  assert.equal(engine.closed, true);
  assert.equal(fake.liveEngines(), 0);
  assert.throws(() => addon.loadNodeEvents(handle), TypeError);
  assert.throws(() => engine.CloseRoom(), /closed/);
  assert.throws(() => engine.poll(), /closed/);
  engine.close();
  await new Promise((resolve) => setTimeout(resolve, 20)); // a stale push would throw here
});

test('a throwing listener stops neither the other listeners nor the rest of the batch', async () => {
  const engine = await signedInEngine();
  const seen = [];
  const errors = [];
  engine.on('OnRoomStateChange', () => { throw new Error('listener broke'); });
  engine.on('OnRoomStateChange', (...args) => seen.push(['state', args[2]]));
  engine.on('OnCustomMessage', (...args) => seen.push(['message', args[2]]));
  engine.on('error', (error) => errors.push([error.message, error.eventName]));
  // Both events are queued before JavaScript runs again, so they arrive in one batch.
  raise(engine._handle, 'OnRoomStateChange', ['r', 'me'], [3]);
  raise(engine._handle, 'OnCustomMessage', ['r', 'me'], ['hi', 'bob', 'r']);
  await until(() => seen.length === 2);
  assert.deepEqual(seen, [['state', 3], ['message', 'hi']]);
  assert.deepEqual(errors, [['listener broke', 'OnRoomStateChange']]);
  engine.close();
});

test('promises settle on the events that finish their operations, and reject with the result code', async () => {
  fake.script(JSON.stringify({ results: { MuteRoom: 3 } }));
  const engine = new ConferenceEngine({ addon });
  await engine.init({ rootHost: 'h', logFolder: logRoot, userId: 'me', password: 'p' });
  assert.deepEqual(calls(engine._handle).slice(-2), [['Init', 'me', 'me', 'p'], ['EnableExternalRender', true]]);

  const joined = engine.joinRoom('room-1');
  setTimeout(() => raise(engine._handle, 'OnRoomStateChange', ['room-1', 'me'], [3]), 20);
  await joined;
  await assert.rejects(engine.muteRoom(true), (error) => error instanceof ConferenceError && error.code === 3);
  engine.close();

  // A join the engine accepted that fails later: the promise rejects with the code, and the
  // add-on lets the next JoinRoom through instead of claiming to be in the room.
  const again = await signedInEngine();
  const failing = again.joinRoom('room-2');
  setTimeout(() => raise(again._handle, 'OnRoomError', ['room-2', 'me'], [9, '22']), 20);
  await assert.rejects(failing, (error) => error.code === 22 && error.operation === 'JoinRoom');
  calls(again._handle);
  const retried = again.joinRoom('room-2');
  setTimeout(() => raise(again._handle, 'OnRoomStateChange', ['room-2', 'me'], [3]), 20);
  await retried;
  assert.deepEqual(calls(again._handle).filter(([name]) => name === 'JoinRoom'), [['JoinRoom', 'room-2']]);

  const waiting = again.closeRoom();
  again.close();
  await assert.rejects(waiting, /closed|destroyed/);
  fake.script('{}');
});

test('the package loads the shipped add-on by path', () => {
  const engine = new ConferenceEngine({ addonPath: path.join(binDir, 'ZentoConferenceNodeExt.node') });
  assert.match(engine.GetSDKVersion('', ''), /^\d+\.\d+\.\d+\.\d+$/);
  assert.equal(engine.UnInit(), -1);
  engine.close();
});

test('nothing but a signed-in engine keeps the process alive, and no timer polls', () => {
  const { spawnSync } = require('node:child_process');
  const run = (body) => spawnSync(process.execPath, ['-e', `
    const { ConferenceEngine } = require(${JSON.stringify(path.join(__dirname, '../js'))});
    const addon = require(${JSON.stringify(require.resolve(process.env.ZENTO_FAKE_ADDON || path.join(binDir, 'ZentoConferenceNodeExtFake.node')))});
    const engine = new ConferenceEngine({ addon });
    const started = Date.now();
    process.on('exit', () => console.log(Date.now() - started));
    ${body}`], { encoding: 'utf8', timeout: 10000, env: { ...process.env, HOME: logRoot } });
  const idle = run('');
  assert.equal(idle.status, 0, idle.stderr);
  assert.ok(Number(idle.stdout) < 500, `an engine never signed in let the process end after ${idle.stdout} ms`);
  const signedIn = run(`engine.init({ rootHost: 'h', logFolder: ${JSON.stringify(logRoot)}, userId: 'me', password: 'p' })
    .then(() => setTimeout(() => engine.close(), 700).unref());`);
  assert.equal(signedIn.status, 0, signedIn.stderr);
  assert.ok(Number(signedIn.stdout) >= 700, `the signed-in engine kept the process for ${signedIn.stdout} ms`);
});
