#!/usr/bin/env node
// The meeting demo. Scripted (default): alice and bob meet through the development stack; alice
// speaks and bob's speaker is recorded; she shares a window, they mute, message, live through a
// room-server restart and close the room. The transcript goes to standard output, with a summary of
// what each received; two received pictures, the recording and its spectrogram to the output folder.
// Exits non-zero when a step does not happen in time or bob hears silence.
//   node demo.js [--out FOLDER] [--room ROOM]
// Interactive: the same two participants joined, alice talking now and then, and a page to watch
// and drive the meeting until Ctrl-C. The meeting runs inside a private network namespace of its
// own (devstack/media-namespace), where the stack's SFUs carry the media; its page is served on a
// Unix socket and reached through a relay on a loopback port here (relay.js).
//   node demo.js --interactive [--port PORT]
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Meeting } = require('./meeting');
const { runScript } = require('./script');

function options(argv) {
  const result = { interactive: false, out: path.resolve(__dirname, '../../build/demo-output'), room: 'demo-lesson', port: 0,
    socket: null, address: null };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    if (arg === '--interactive') result.interactive = true;
    else if (arg === '--out') result.out = path.resolve(argv[++i]);
    else if (arg === '--room') result.room = argv[++i];
    else if (arg === '--port') result.port = Number(argv[++i]);
    // The interactive demo inside the namespace: its page's socket, and the relay's address.
    else if (arg === '--socket') result.socket = path.resolve(argv[++i]);
    else if (arg === '--address') result.address = argv[++i];
    else throw new Error(`unknown argument ${arg}`);
  }
  return result;
}

// The interactive demo's part outside the namespace: the relay on the loopback port, and the
// meeting inside until it ends. Ctrl-C reaches both (one process group); SIGTERM is passed on.
async function relayInteractive(settings) {
  const { startRelay } = require('./relay');
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zento-demo-page-'));
  const socket = path.join(folder, 'page.sock');
  const relay = await startRelay(socket, settings.port);
  const inside = spawn(path.join(__dirname, '../../devstack/media-namespace'),
    [process.execPath, __filename, '--interactive', '--room', settings.room, '--out', settings.out,
      '--socket', socket, '--address', relay.address],
    { stdio: 'inherit' });
  process.on('SIGINT', () => {});
  process.on('SIGTERM', () => inside.kill('SIGTERM'));
  const code = await new Promise((resolve) => inside.once('exit', (exitCode) => resolve(exitCode ?? 1)));
  await relay.close();
  fs.rmSync(folder, { recursive: true, force: true });
  process.exit(code);
}

async function interactive(meeting, settings) {
  const { startInteractive } = require('./interactive');
  await meeting.start();
  const { url, server } = await startInteractive(meeting,
    { roomId: settings.room, port: settings.port, socket: settings.socket, address: settings.address });
  meeting.log('demo', 'page', `${url} (Ctrl-C ends the demo)`);
  await new Promise((resolve) => {
    process.once('SIGINT', resolve);
    process.once('SIGTERM', resolve);
  });
  await server.close();
}

async function main() {
  const settings = options(process.argv.slice(2));
  fs.mkdirSync(settings.out, { recursive: true });
  if (settings.interactive && !settings.socket) {
    await relayInteractive(settings);
    return;
  }
  const meeting = new Meeting({ logFolder: path.join(settings.out, 'logs') });
  let failed = false;
  const stopOnSignal = () => {
    if (!settings.interactive) meeting.stop().then(() => process.exit(130));
  };
  process.once('SIGINT', stopOnSignal);
  process.once('SIGTERM', stopOnSignal);
  try {
    if (settings.interactive) {
      await interactive(meeting, settings);
    } else {
      await meeting.start();
      await runScript(meeting, { roomId: settings.room, outFolder: settings.out });
      meeting.log('demo', 'done', `pictures in ${settings.out}`);
    }
  } catch (error) {
    failed = true;
    meeting.log('demo', 'FAILED', error.message);
  } finally {
    await meeting.stop();
  }
  process.exit(failed ? 1 : 0);
}

main();
