// Two shipped add-on handles in one meeting of the development stack: sign-in, join, each other's
// member events and camera frames, a mute, a custom message, leaving.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { ConferenceEngine } = require('../js');
const { startDevStack } = require('../../devstack/devstack.js');

const binDir = process.env.ZENTO_BIN_DIR || path.join(__dirname, '../../build/bin');
const addonPath = path.join(binDir, 'ZentoConferenceNodeExt.node');

// The shipped add-on needs the engine's factory functions.
function engineMissing() {
  try {
    const symbols = execFileSync('nm', ['-D', '--defined-only', '-C', path.join(binDir, 'libZentoConferenceEngine.so')], { encoding: 'utf8' });
    return symbols.includes('ZentoConferenceEngine::CreateConfEngine') ? false : 'the engine library has no CreateConfEngine yet';
  } catch (error) {
    return `cannot read the engine library: ${error.message}`;
  }
}

const EVENTS = ['Init', 'OnRoomStateChange', 'OnRoomMemberStateChange', 'OnCustomMessage', 'OnRoomError', 'OnAudioStateChanged'];

// A signed-in participant whose events are recorded as [name, ...parameters].
function participant(userId) {
  const engine = new ConferenceEngine({ addonPath, pollIntervalMs: 10 });
  const events = [];
  for (const name of EVENTS) engine.on(name, (...args) => events.push([name, ...args]));
  return { userId, engine, events };
}

async function waitFor(who, what, predicate, ms = 20000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const found = who.events.find(predicate);
    if (found) return found;
    assert.ok(Date.now() < deadline, `${who.userId}: no ${what}; events: ${JSON.stringify(who.events)}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// The other member's latest camera frame, learning its size from the first answer.
async function cameraFrame(who, fromUser, ms = 20000) {
  const deadline = Date.now() + ms;
  let [width, height] = [2, 2];
  for (;;) {
    const buffer = Buffer.alloc((width * height * 3) / 2);
    const result = who.engine.GetVideoFrame(fromUser, width, height, 0, buffer);
    if (result !== -1 && result.ret === 0) return { width, height, buffer };
    if (result !== -1 && result.ret === 1) [width, height] = [result.width, result.height];
    assert.ok(Date.now() < deadline, `${who.userId}: no camera frame of ${fromUser} (last ${JSON.stringify(result)})`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

const missing = engineMissing();
// Members receive each other's cameras only through the stack's SFUs, which carry media inside the
// private network namespace this suite runs in (devstack/media-namespace).
const noRemoteMedia = process.env.ZENTO_MEDIA_NAMESPACE_UNAVAILABLE;
// One development stack for the file: the engine's process-wide network monitor is best not
// made to watch a stack that goes away between tests.
let stack;
let home;
before(async () => {
  if (missing) return;
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'zento-node-e2e-'));
  stack = await startDevStack();
  Object.assign(process.env, {
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    ZENTO_TLS_CA_BUNDLE: stack.settings.caBundle,
    ZENTO_APP_KEY: stack.settings.appKey,
    ZENTO_APP_SECRET: stack.settings.appSecret,
  });
});
after(async () => {
  if (stack) await stack.stop();
  if (home) fs.rmSync(home, { recursive: true, force: true });
});
test('two handles meet in a room of the development stack', { skip: missing, timeout: 120000 }, async (t) => {
  const people = [];
  try {
    const alice = participant('alice');
    const bob = participant('bob');
    people.push(alice, bob);
    for (const who of people) {
      assert.equal(who.engine.Init(stack.settings.rootHost, home, who.userId, `${who.userId}-pw`, who.userId), 0);
      await waitFor(who, 'sign-in', ([name, code]) => name === 'Init' && code === 0);
    }
    const room = 'node-e2e-room';
    for (const who of people) {
      assert.equal(who.engine.JoinRoom(room, ''), 0);
      await waitFor(who, 'room state 3', ([name, , , state]) => name === 'OnRoomStateChange' && state === 3);
    }
    // Alice sees Bob come in; Bob, joining later, hears of Alice as the member already there.
    const memberEvent = (other, events) => ([name, roomId, , userId, event]) =>
      name === 'OnRoomMemberStateChange' && roomId === room && userId === other && events.includes(event);
    await waitFor(alice, 'bob joining', memberEvent('bob', [1]));
    await waitFor(bob, 'alice in the room', memberEvent('alice', [1, 3, 4]));
    const attendees = bob.engine.GetRoomAttendees();
    assert.deepEqual(attendees.map((user) => user.m_pUserId).sort(), ['alice', 'bob']);

    assert.equal(bob.engine.EnableSubscribeVideoStream(true, 'alice', true), 0);
    assert.equal(alice.engine.EnableSubscribeVideoStream(true, 'bob', true), 0);
    if (noRemoteMedia) {
      t.diagnostic(`frames not checked: ${noRemoteMedia}`);
    } else {
      const frame = await cameraFrame(bob, 'alice');
      assert.ok(frame.width > 2 && frame.height > 2, `frame of ${frame.width}x${frame.height}`);
      assert.ok(frame.buffer.some((byte) => byte !== 0), 'the frame carries a picture');
      await cameraFrame(alice, 'bob');
    }

    assert.equal(alice.engine.MuteAudio(true, 'alice'), 0);
    await waitFor(bob, 'alice muting herself', ([name, , , userId, memberEvent]) =>
      name === 'OnRoomMemberStateChange' && userId === 'alice' && memberEvent === 9);

    assert.equal(alice.engine.SendCustomMessage('hello bob', 'bob'), 0);
    await waitFor(bob, 'the custom message', ([name, , , message, sender]) =>
      name === 'OnCustomMessage' && message === 'hello bob' && sender === 'alice');

    assert.equal(bob.engine.LeaveRoom(), 0);
    await waitFor(alice, 'bob leaving', ([name, , , userId, memberEvent]) =>
      name === 'OnRoomMemberStateChange' && userId === 'bob' && memberEvent === 2);
  } finally {
    for (const who of people) who.engine.close();
  }
});

test('the promise API against the development stack', { skip: missing, timeout: 120000 }, async () => {
  const engines = [];
  try {
    const open = () => {
      const engine = new ConferenceEngine({ addonPath, timeoutMs: 30000 });
      engines.push(engine);
      return engine;
    };
    const signIn = (userId, password = `${userId}-pw`) => ({ rootHost: stack.settings.rootHost, logFolder: home, userId, password });

    const intruder = open();
    await assert.rejects(intruder.init(signIn('alice', 'wrong')), (error) => error.operation === 'Init' && error.code > 0);

    const alice = open();
    const bob = open();
    await Promise.all([alice.init(signIn('alice')), bob.init(signIn('bob'))]);
    const room = 'node-e2e-promises';
    await alice.joinRoom(room);
    const bobSeesAlice = new Promise((resolve) => bob.on('OnCustomMessage', (...args) => resolve(args)));
    await bob.joinRoom(room);

    await alice.sendCustomMessage('hello by promise', 'bob');
    assert.equal((await bobSeesAlice)[2], 'hello by promise');

    // The event loop keeps turning while the room is closed over the network.
    let ticks = 0;
    const ticker = setInterval(() => { ticks += 1; }, 10);
    const bobClosed = new Promise((resolve) => bob.on('OnRoomStateChange', (...args) => args[2] === 5 && resolve()));
    await alice.closeRoom();
    clearInterval(ticker);
    await bobClosed;
    assert.ok(ticks > 0, 'JavaScript ran while the room was closed');
  } finally {
    for (const engine of engines) engine.close();
  }
});
