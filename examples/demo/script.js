// The scripted meeting of alice (host) and bob. Each step waits for what must happen, with a time
// limit; a step that does not happen in time ends the demo with an error.
'use strict';

const path = require('node:path');
const { i420ToRgba, writePng, drawnShare } = require('./frames');

const CAMERA = 0;
const SHARE = 2;

async function step(meeting, title, body) {
  meeting.log('demo', `-- ${title}`);
  await body();
}

async function savePicture(meeting, viewer, uid, type, file) {
  const frame = await viewer.command('frame', { uid, type });
  if (!frame) throw new Error(`${viewer.userId} has no ${type === SHARE ? 'share' : 'camera'} frame of ${uid}`);
  writePng(file, frame.width, frame.height, i420ToRgba(frame.i420, frame.width, frame.height));
  meeting.log('demo', 'picture', `${file} (${frame.width}x${frame.height}, ${viewer.userId} seeing ${uid})`);
  return frame;
}

async function runScript(meeting, { roomId = 'demo-lesson', outFolder }) {
  let alice;
  let bob;
  await step(meeting, '1. alice and bob sign in and join', async () => {
    alice = await meeting.join('alice', 'Alice', roomId);
    bob = await meeting.join('bob', 'Bob', roomId);
    await alice.waitFor('OnRoomMemberStateChange', (a) => a[2] === 'bob' && a[3] === 1);
    // bob joined second: he hears of alice through what she publishes.
    await bob.waitFor('OnRoomMemberStateChange', (a) => a[2] === 'alice' && a[3] === 4);
  });

  await step(meeting, '2. both publish microphone and camera; each sees the other', async () => {
    // Publishing starts with the join; each participant subscribes when it hears of the other's camera.
    await alice.waitForFrames('bob', CAMERA);
    await bob.waitForFrames('alice', CAMERA);
    await savePicture(meeting, bob, 'alice', CAMERA, path.join(outFolder, 'camera-frame.png'));
  });

  await step(meeting, '3. alice shares a window; bob receives it', async () => {
    const windowId = await meeting.desktop.openClock('Zento demo clock');
    const listed = await alice.command('windows');
    meeting.log('alice', 'windows to share', listed.filter((w) => w.type === 2).map((w) => `${w.id} "${w.name}"`).join(', '));
    const result = await alice.command('shareWindow', { windowId });
    if (result !== 0) throw new Error(`StartScreenWindowShare answered ${result}`);
    await bob.waitFor('OnRoomMemberStateChange', (a) => a[2] === 'alice' && a[3] === 5);
    await bob.waitForFrames('alice', SHARE);
    // The shared clock, not a blank picture: its face and hands stand out from the background.
    const shared = await savePicture(meeting, bob, 'alice', SHARE, path.join(outFolder, 'share-frame.png'));
    const drawn = drawnShare(shared.i420, shared.width, shared.height);
    if (drawn < 0.005) throw new Error(`the shared picture shows no clock (${(drawn * 100).toFixed(2)}% drawn)`);
    meeting.log('demo', 'clock seen', `${(drawn * 100).toFixed(1)}% of the shared picture is drawn`);
  });

  await step(meeting, '4. alice mutes bob; a message each way', async () => {
    const since = Date.now();
    const muted = await alice.command('muteAudio', { target: 'bob', mute: true });
    if (muted !== 0) throw new Error(`MuteAudio answered ${muted}`);
    await bob.waitFor('OnRoomMemberStateChange', (a) => a[2] === 'bob' && a[3] === 11, { since });
    await alice.command('message', { text: 'Welcome, Bob!', target: 'bob' });
    await bob.waitFor('OnCustomMessage', (a) => a[2] === 'Welcome, Bob!' && a[3] === 'alice', { since });
    await bob.command('message', { text: 'Thanks, Alice.', target: 'alice' });
    await alice.waitFor('OnCustomMessage', (a) => a[2] === 'Thanks, Alice.' && a[3] === 'bob', { since });
  });

  await step(meeting, '5. the room server restarts; both reconnect and video resumes', async () => {
    const since = Date.now();
    const aliceFrames = alice.frameCount('bob', CAMERA);
    const bobFrames = bob.frameCount('alice', CAMERA);
    meeting.log('demo', 'room server', await meeting.stack.restartRoomServer());
    for (const p of [alice, bob]) {
      await p.waitFor('OnRoomStateChange', (a) => a[2] === 4, { since, timeoutMs: 30000 });
      await p.waitFor('OnRoomStateChange', (a) => a[2] === 3, { since, timeoutMs: 30000 });
    }
    await alice.waitForFrames('bob', CAMERA, { after: aliceFrames, timeoutMs: 30000 });
    await bob.waitForFrames('alice', CAMERA, { after: bobFrames, timeoutMs: 30000 });
    meeting.log('demo', 'video resumed', `alice has ${alice.frameCount('bob', CAMERA)} frames of bob, bob ${bob.frameCount('alice', CAMERA)} of alice`);
  });

  await step(meeting, '6. alice closes the room; both leave', async () => {
    const since = Date.now();
    const closed = await alice.command('closeRoom');
    // The meeting service tells the members by push and the room server by a control message;
    // both must take it.
    if (closed !== 0) throw new Error(`CloseRoom answered ${closed}`);
    await bob.waitFor('OnRoomStateChange', (a) => a[2] === 5, { since });
    for (const p of [alice, bob]) meeting.log(p.userId, 'UnInit', `result ${await p.command('uninit')}`);
  });
}

module.exports = { runScript, CAMERA, SHARE };
