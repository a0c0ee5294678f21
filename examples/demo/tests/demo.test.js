// The demo as a person meets it, inside the private network namespace this file runs in
// (devstack/media-namespace, as ./run demo runs it, so sound and video travel): the scripted meeting
// from start to end, and the interactive page, served on a Unix socket behind the relay, in headless
// Chromium showing both participants, a remote camera frame and the active speaker, with clicks
// that reach the other participant.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { PNG } = require('pngjs');

const { patternChroma } = require('../frames');
const { Meeting } = require('../meeting');
const { startInteractive } = require('../interactive');
const { startRelay } = require('../relay');
const { readWav, blockLevels, dbfs } = require('../sound');

const ARTIFACTS = path.join(process.env.ZENTO_BIN_DIR || os.tmpdir(), '..', 'test-artifacts');

// The colour of a user's camera background on screen: luma 96 with the user's chroma, through the
// same BT.601 limited-range matrix the page uses.
function expectedBackground(userId) {
  const { u, v } = patternChroma(userId);
  const c = 1.164 * (96 - 16);
  const clamp = (x) => Math.max(0, Math.min(255, Math.round(x)));
  return [clamp(c + 1.596 * (v - 128)), clamp(c - 0.392 * (u - 128) - 0.813 * (v - 128)), clamp(c + 2.017 * (u - 128))];
}

// The most frequent colour of an RGBA picture.
function dominantColour(rgba) {
  const counts = new Map();
  for (let i = 0; i < rgba.length; i += 4) {
    const key = `${rgba[i]},${rgba[i + 1]},${rgba[i + 2]}`;
    counts.set(key, (counts.get(key) || 0) + 1);
  }
  return [...counts.entries()].sort((a, b) => b[1] - a[1])[0][0].split(',').map(Number);
}

function assertColourNear(actual, expected, what) {
  const off = Math.max(...actual.map((value, i) => Math.abs(value - expected[i])));
  assert.ok(off <= 4, `${what}: ${actual} is not the sender's ${expected}`);
}

test('the scripted meeting runs every step, carries alice\'s voice to bob and leaves pictures and a recording', { timeout: 280000 }, async (t) => {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'zento-demo-test-'));
  const demo = spawn(process.execPath, [path.join(__dirname, '..', 'demo.js'), '--out', out, '--room', 'ci-lesson'],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  let transcript = '';
  demo.stdout.on('data', (chunk) => { transcript += chunk; });
  const code = await new Promise((resolve) => demo.once('exit', resolve));
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  fs.writeFileSync(path.join(ARTIFACTS, 'demo-transcript.txt'), transcript);
  assert.strictEqual(code, 0, transcript);
  for (const step of ['1. alice and bob', '2. both publish', '3. alice speaks', '4. alice shares', '5. alice mutes bob',
    '6. the room server restarts', '7. alice closes']) {
    assert.ok(transcript.includes(step), `step "${step}" missing:\n${transcript}`);
  }
  assert.match(transcript, /bob\s+OnRoomMemberStateChange\s+bob audio muted by the host/);
  assert.match(transcript, /bob\s+OnRoomStateChange\s+room ci-lesson state 5/);
  assert.match(transcript, /alice\s+(OnRoomMemberStateChange|attendees)\s+bob \w[^\n]*\(bob is back in the room\)/, 'the transcript tells that bob came back');
  assert.match(transcript, /clock seen/);
  // Closing the room is reported to the host once.
  const closedForAlice = transcript.match(/alice\s+OnRoomStateChange\s+room ci-lesson state 5/g) || [];
  assert.strictEqual(closedForAlice.length, 1, `alice's room closed ${closedForAlice.length} times:\n${transcript}`);
  // The summary tells each received stream, the camera with its latency.
  for (const [who, from] of [['bob', 'alice'], ['alice', 'bob']]) {
    assert.match(transcript, new RegExp(`${who}\\s+from ${from} camera\\s+\\d+ frames[^\\n]*latency \\d+ ms median`), `${who}'s camera summary`);
  }
  assert.match(transcript, /bob\s+from alice share\s+\d+ frames/);
  assert.match(transcript, /bob\s+from alice sound\s+level \d+ at most/);

  const camera = PNG.sync.read(fs.readFileSync(path.join(out, 'camera-frame.png')));
  assertColourNear(dominantColour(camera.data), expectedBackground('alice'), 'the camera picture');
  const share = PNG.sync.read(fs.readFileSync(path.join(out, 'share-frame.png')));
  assert.ok(share.width >= 100 && share.height >= 50, `share picture ${share.width}x${share.height}`);

  // What bob's speaker played while alice spoke: her sentence, loud, somewhere in the recording.
  const spectrum = PNG.sync.read(fs.readFileSync(path.join(out, 'bob-heard.png')));
  assert.ok(spectrum.width >= 500 && spectrum.height >= 200, `spectrogram ${spectrum.width}x${spectrum.height}`);
  const heard = readWav(path.join(out, 'bob-heard.wav'));
  assert.ok(heard.samples.length / heard.rate >= 3, `${heard.samples.length / heard.rate} s recorded`);
  const noSound = transcript.match(/sound not carried\s+(.*)/);
  if (noSound) {
    t.diagnostic(`sound not checked: ${noSound[1]}`);
  } else {
    const loudest = Math.max(...blockLevels(heard.samples));
    assert.ok(dbfs(loudest) > -30, `bob's recording peaks at ${dbfs(loudest).toFixed(1)} dBFS`);
    assert.match(transcript, /bob\s+heard alice\s+-?\d+\.\d dBFS over the sentence, \d+ ms after it was said/);
  }
  fs.rmSync(out, { recursive: true, force: true });
});

test('the page shows both people, live remote video and the active speaker, and its buttons reach the meeting', { timeout: 180000 }, async (t) => {
  const puppeteer = require('puppeteer-core');
  const lines = [];
  const meeting = new Meeting({ out: { write: (line) => lines.push(line) } });
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zento-demo-page-'));
  let browser;
  let server;
  let relay;
  t.after(async () => {
    if (browser) await browser.close();
    if (relay) await relay.close();
    if (server) await server.close();
    await meeting.stop();
    fs.rmSync(folder, { recursive: true, force: true });
  });
  await meeting.start();
  const socket = path.join(folder, 'page.sock');
  relay = await startRelay(socket);
  const started = await startInteractive(meeting, { roomId: 'page-lesson', socket, address: relay.address });
  ({ server } = started);
  const { url, alice, bob } = started;
  assert.strictEqual(url, `http://${relay.address}/`);

  browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', `--user-data-dir=${fs.mkdtempSync(path.join(os.tmpdir(), 'zento-chromium-'))}`],
  });
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 900 });
  await page.goto(url);

  // Both panels list both people.
  await page.waitForFunction(() => {
    const panels = [...document.querySelectorAll('.person')];
    return panels.length === 2 && panels.every((p) => ['alice', 'bob'].every((u) => p.querySelector(`.attendees li[data-user="${u}"]`)));
  }, { timeout: 30000 });

  // Media between the members travels only inside the namespace (through the stack's SFUs).
  const noMedia = process.env.ZENTO_MEDIA_NAMESPACE_UNAVAILABLE;
  if (noMedia) t.diagnostic(`video and active speaker not checked: ${noMedia}`);
  if (!noMedia) {
    // Bob's panel shows alice's camera in alice's colours.
    const canvas = '.person[data-user="bob"] canvas[data-user="alice"][data-source="camera"]';
    await page.waitForFunction((selector) => Number(document.querySelector(selector)?.dataset.frames || 0) >= 2, { timeout: 30000 }, canvas);
    // Video arrives live: within a second the canvas draws several frames, with the package's WebGL renderer.
    // A busy machine (CI builds beside it) may stall one second; three chances are given.
    let moved = false;
    let drawn = 0;
    for (let attempt = 0; attempt < 3 && !(moved && drawn >= 8); ++attempt) {
      const framesBefore = Number(await page.$eval(canvas, (c) => c.dataset.frames));
      const shotBefore = await (await page.$(canvas)).screenshot({ encoding: 'base64' });
      await new Promise((resolve) => setTimeout(resolve, 1000));
      drawn = Number(await page.$eval(canvas, (c) => c.dataset.frames)) - framesBefore;
      moved = (await (await page.$(canvas)).screenshot({ encoding: 'base64' })) !== shotBefore;
    }
    assert.ok(moved, 'the video canvas moved on within a second');
    assert.ok(drawn >= 8, `${drawn} frames drawn in a second`);
    assert.strictEqual(await page.$eval(canvas, (c) => c.dataset.renderer), 'webgl');
    // The canvas may be WebGL's: its picture is read through a 2D copy.
    const pixels = await page.$eval(canvas, (c) => {
      const copy = document.createElement('canvas');
      copy.width = c.width;
      copy.height = c.height;
      const context = copy.getContext('2d');
      context.drawImage(c, 0, 0);
      return Array.from(context.getImageData(0, 0, c.width, c.height).data);
    });
    assertColourNear(dominantColour(pixels), expectedBackground('alice'), 'the page\'s canvas');

    // Alice talks: bob's panel marks her as the active speaker; nobody marks bob, who is silent.
    await page.waitForFunction(() => document.querySelector('.person[data-user="bob"] .attendees li[data-user="alice"].speaking'),
      { timeout: 30000 });
    const marked = await page.evaluate(() => [...document.querySelectorAll('.attendees li.speaking')]
      .map((item) => `${item.closest('.person').dataset.user}:${item.dataset.user}`));
    assert.deepStrictEqual(marked, ['bob:alice']);
  }

  // Only the page this server served may drive the meeting: a socket from another origin is refused.
  const { WebSocket } = require('ws');
  for (const origin of ['http://evil.example', undefined]) {
    const refused = await new Promise((resolve) => {
      const socket = new WebSocket(url.replace(/^http/, 'ws'), origin ? { origin } : {});
      socket.on('open', () => { socket.close(); resolve(false); });
      socket.on('error', () => resolve(true));
    });
    assert.ok(refused, `a socket with origin ${origin} was accepted`);
  }

  // Alice's "mute" click mutes bob, who hears of it.
  const since = Date.now();
  await page.click('.person[data-user="alice"] button[data-action="mute"]');
  await bob.waitFor('OnRoomMemberStateChange', (a) => a[2] === 'bob' && a[3] === 11, { since });
  await page.waitForFunction(() => [...document.querySelectorAll('#log div')].some((d) => d.textContent.includes('audio muted by the host')), { timeout: 15000 });

  // Alice mutes herself; bob leaves and comes back by the page's buttons.
  const clicked = Date.now();
  await page.click('.person[data-user="alice"] button[data-action="muteSelf"]');
  await bob.waitFor('OnRoomMemberStateChange', (a) => a[2] === 'alice' && a[3] === 9, { since: clicked });
  await page.click('.person[data-user="bob"] button[data-action="leave"]');
  await alice.waitFor('OnRoomMemberStateChange', (a) => a[2] === 'bob' && a[3] === 2, { since: clicked });
  await page.click('.person[data-user="bob"] button[data-action="rejoin"]');
  await alice.waitFor('OnRoomMemberStateChange', (a) => a[2] === 'bob' && a[3] === 1, { since: clicked });

  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, 'demo-page.png') });
});
