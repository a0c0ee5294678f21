#!/usr/bin/env node
// The meeting demo. Scripted (default): alice and bob meet through the development stack; alice
// speaks and bob's speaker is recorded; she shares a window, they mute, message, live through a
// room-server restart and close the room. The transcript goes to standard output, with a summary of
// what each received; two received pictures, the recording and its spectrogram to the output folder.
// Exits non-zero when a step does not happen in time or bob hears silence.
//   node demo.js [--out FOLDER] [--room ROOM]
// Interactive: the same two participants joined, alice talking now and then, and a page on a
// loopback port to watch and drive the meeting until Ctrl-C.
//   node demo.js --interactive [--port PORT]
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { Meeting } = require('./meeting');
const { runScript } = require('./script');

function options(argv) {
  const result = { interactive: false, out: path.resolve(__dirname, '../../build/demo-output'), room: 'demo-lesson', port: 0 };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    if (arg === '--interactive') result.interactive = true;
    else if (arg === '--out') result.out = path.resolve(argv[++i]);
    else if (arg === '--room') result.room = argv[++i];
    else if (arg === '--port') result.port = Number(argv[++i]);
    else throw new Error(`unknown argument ${arg}`);
  }
  return result;
}

async function interactive(meeting, settings) {
  const { startInteractive } = require('./interactive');
  await meeting.start();
  const { url, server } = await startInteractive(meeting, { roomId: settings.room, port: settings.port });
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
