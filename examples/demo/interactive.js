// The interactive meeting: alice and bob joined, alice talking into her microphone now and then (so
// the page has an active speaker to mark), a clock window to share, and the page's server.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { DemoServer } = require('./server');
const { renderSpeech } = require('./sound');

const TALK = 'Hello Bob. This is Alice, talking in the demo meeting.';

// Resolves with the page's address and the started parts; the meeting must be started. The page is
// served on a loopback port, or on a Unix socket behind a relay at `address` (DemoServer.listen).
async function startInteractive(meeting, { roomId = 'demo-lesson', port = 0, socket = null, address = null } = {}) {
  const windowId = await meeting.desktop.openClock('Zento demo clock');
  const alice = await meeting.join('alice', 'Alice', roomId);
  const bob = await meeting.join('bob', 'Bob', roomId);
  await alice.waitFor('OnRoomMemberStateChange', (a) => a[2] === 'bob' && a[3] === 1);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zento-demo-voice-'));
  const voice = renderSpeech(TALK, path.join(folder, 'alice.wav'));
  const talking = meeting.sound.speak('alice', voice, { loop: true });
  talking.done.catch((error) => meeting.log('demo', 'voice', error.message)).finally(() => fs.rmSync(folder, { recursive: true, force: true }));
  meeting.log('alice', 'talks', `"${TALK}" into her microphone, again and again`);
  const server = new DemoServer(meeting, { windowId });
  const url = await server.listen({ port, socket, address });
  return { url, server, alice, bob, windowId };
}

module.exports = { startInteractive };
