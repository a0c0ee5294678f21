// The scripted meeting of alice (host) and bob. Each step waits for what must happen, with a time
// limit; a step that does not happen in time ends the demo with an error.
'use strict';

const path = require('node:path');
const { i420ToRgba, writePng, drawnShare } = require('./frames');
const { renderSpeech, writeWav, spectrogram, aligned, compareRecordings, BLOCK_MS, RATE } = require('./sound');
const { logSummary } = require('./summary');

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

const SENTENCE = 'Good morning, Bob. Please open your books to page ten.';
// Quieter than this over the sentence is silence: speech through the meeting arrives near -20 dBFS,
// a silent speaker gives digital zero.
const SILENCE_DBFS = -45;

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// The speaker says the sentence into the microphone; the listener's speaker is recorded meanwhile,
// and so is the speaker's microphone, to find the sentence in the recording. Writes
// <listener>-heard.wav and its spectrogram; fails when the listener heard silence where sound
// travels. Resolves with the level and the delay heard, or null where no sound travels.
async function speakAndListen(meeting, speaker, listener, outFolder) {
  const voice = renderSpeech(SENTENCE, path.join(outFolder, `${speaker.userId}-said.wav`));
  const cannotTravel = meeting.noSoundReason();
  if (!cannotTravel) {
    const playing = await meeting.sound.waitForPlayback(listener.userId);
    meeting.log(listener.userId, 'speaker playing', `the engine plays on ${playing}`);
  }
  const mouth = meeting.sound.record(meeting.sound.people.get(speaker.userId).microphone);
  const ear = meeting.sound.record(`${meeting.sound.people.get(listener.userId).speaker}.monitor`);
  await Promise.all([mouth.started(), ear.started()]);
  meeting.log(speaker.userId, 'says', `"${SENTENCE}"`);
  await meeting.sound.speak(speaker.userId, voice).done;
  await sleep(1500);  // the end of the sentence is on its way
  await Promise.all([mouth.stop(), ear.stop()]);

  const wav = path.join(outFolder, `${listener.userId}-heard.wav`);
  const picture = path.join(outFolder, `${listener.userId}-heard.png`);
  writeWav(wav, ear.samples);
  spectrogram(wav, picture, `What ${listener.userId} heard of ${speaker.userId}`);
  meeting.log('demo', 'recording', `${wav} (${(ear.samples.length / RATE).toFixed(1)} s), spectrogram ${picture}`);

  const result = compareRecordings(...aligned(mouth, ear));
  if (!result) throw new Error(`${speaker.userId}'s microphone got no sound`);
  if (cannotTravel) {
    meeting.log('demo', 'sound not carried', cannotTravel);
    return null;
  }
  if (!(result.dbfs > SILENCE_DBFS)) {
    throw new Error(`${listener.userId} heard silence while ${speaker.userId} spoke (${result.dbfs.toFixed(1)} dBFS over the sentence)`);
  }
  const heard = { dbfs: result.dbfs, lagMs: result.lag * BLOCK_MS };
  meeting.log(listener.userId, `heard ${speaker.userId}`, `${heard.dbfs.toFixed(1)} dBFS over the sentence, ${heard.lagMs} ms after it was said ` +
    `(loudness follows the sentence with correlation ${result.match.toFixed(2)})`);
  return heard;
}

async function runScript(meeting, { roomId = 'demo-lesson', outFolder }) {
  let alice;
  let bob;
  const heard = {};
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

  await step(meeting, '3. alice speaks; bob hears her', async () => {
    const result = await speakAndListen(meeting, alice, bob, outFolder);
    if (result) heard['bob/alice'] = result;
  });

  await step(meeting, '4. alice shares a window; bob receives it', async () => {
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

  await step(meeting, '5. alice mutes bob; a message each way', async () => {
    const since = Date.now();
    const muted = await alice.command('muteAudio', { target: 'bob', mute: true });
    if (muted !== 0) throw new Error(`MuteAudio answered ${muted}`);
    await bob.waitFor('OnRoomMemberStateChange', (a) => a[2] === 'bob' && a[3] === 11, { since });
    await alice.command('message', { text: 'Welcome, Bob!', target: 'bob' });
    await bob.waitFor('OnCustomMessage', (a) => a[2] === 'Welcome, Bob!' && a[3] === 'alice', { since });
    await bob.command('message', { text: 'Thanks, Alice.', target: 'alice' });
    await alice.waitFor('OnCustomMessage', (a) => a[2] === 'Thanks, Alice.' && a[3] === 'bob', { since });
  });

  await step(meeting, '6. the room server restarts; both reconnect and video resumes', async () => {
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

  meeting.log('demo', '-- what each participant received');
  await logSummary(meeting, heard);

  await step(meeting, '7. alice closes the room; both leave', async () => {
    const since = Date.now();
    const closed = await alice.command('closeRoom');
    // The meeting service tells the members by push and the room server by a control message;
    // both must take it.
    if (closed !== 0) throw new Error(`CloseRoom answered ${closed}`);
    for (const p of [alice, bob]) await p.waitFor('OnRoomStateChange', (a) => a[2] === 5, { since });
    // Each is told once: the push and the room server's close must not make two reports of it.
    await sleep(2000);
    for (const p of [alice, bob]) {
      const told = p.events.filter((e) => e.name === 'OnRoomStateChange' && e.args[2] === 5 && e.at >= since).length;
      if (told !== 1) throw new Error(`${p.userId} was told ${told} times that the room closed`);
    }
    for (const p of [alice, bob]) meeting.log(p.userId, 'UnInit', `result ${await p.command('uninit')}`);
  });
}

module.exports = { runScript, CAMERA, SHARE };
