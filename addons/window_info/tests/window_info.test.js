// KvHelperExt.node on a private X desktop (Xvfb with openbox) with windows made by the test client.
// Each call runs in a child Node process, so the add-on's trace lines on standard output can be read.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { LineProcess } = require('../../test_helpers/LineProcess.js');

const bin = process.env.ZENTO_BIN_DIR;
const addon = path.join(bin, 'KvHelperExt.node');

// Calls GetDesktopWindowInfo once; the returned text comes back on standard error.
function callAddon(env) {
  const script = `process.stderr.write(require(${JSON.stringify(addon)}).GetDesktopWindowInfo('ignored', 1))`;
  const run = spawnSync(process.execPath, ['-e', script], { env, encoding: 'utf8', timeout: 20000 });
  assert.equal(run.status, 0, `the call failed: ${run.stderr} ${run.error ?? ''}`);
  return { text: run.stderr, trace: run.stdout };
}

function traceFor(count, text) {
  return ['getDesktopWindowInfoJson1:', 'getDesktopWindowInfo11:', 'getDesktopWindowInfo2:',
    `getDesktopWindowInfo9:${count}`, `getDesktopWindowInfoJson2:${count}`, 'getDesktopWindowInfoJson9:',
    `N_GetDesktopWindowInfo:${text}`, ''].join('\n');
}

// Percent-encodes every byte, the way the test client reads texts.
const encode = (bytes) => [...Buffer.from(bytes)].map((b) => `%${b.toString(16).padStart(2, '0')}`).join('');

let desktop;
let client;
let env;

before(async () => {
  desktop = new LineProcess(path.join(bin, 'zento_test_desktop'));
  const ready = await desktop.nextLine(30000);
  assert.match(ready, /^display :\d+$/, ready);
  env = { ...process.env, DISPLAY: ready.slice('display '.length) };
  client = new LineProcess(path.join(bin, 'zento_test_xclient'), [], { env });
  assert.equal(await client.nextLine(), 'ready');
});

after(async () => {
  await client?.close();
  await desktop?.close();
});

test('a desktop without windows gives null', () => {
  const { text, trace } = callAddon(env);
  assert.equal(text, 'null');
  assert.equal(trace, traceFor(0, 'null'));
});

test('no display gives null', () => {
  const noDisplay = { ...process.env };
  delete noDisplay.DISPLAY;
  assert.equal(callAddon(noDisplay).text, 'null');
});

test('shown windows are listed topmost first; hidden, untitled and filtered ones never', async () => {
  const make = async (title, extra = '') =>
    Number(await client.request(`create title=${encode(title)} w=320 h=240 ${extra}`.trim()));
  // Made from the bottom of the stack to the top.
  const bottom = await make('Bottom window');
  const minimised = await make('Minimised window');
  await client.request(`iconify ${minimised}`);
  await make('Never shown', 'map=0');
  const broken = await make(Buffer.concat([Buffer.from('Broken '), Buffer.from([0xff]), Buffer.from(' title')]),
    'titles=net');
  await make('');
  await make('Microsoft Text Input Application');
  const top = await make('Präsentation – 会议');

  const expected = [
    { title: 'Präsentation – 会议', winId: top, level: 99999 },
    { title: 'Broken \ufffd title', winId: broken, level: 99998 },
    { title: 'Bottom window', winId: bottom, level: 99997 },
  ];
  // The window manager takes the windows in a moment after they are mapped.
  let result;
  for (const deadline = Date.now() + 10000; Date.now() < deadline;) {
    result = callAddon(env);
    const list = JSON.parse(result.text);
    if (list?.length === expected.length && list.every((w, i) => w.winId === expected[i].winId)) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const list = JSON.parse(result.text);
  assert.deepEqual(list?.map(({ title, winId, level }) => ({ title, winId, level })), expected, result.text);
  for (const window of list) {
    assert.deepEqual(Object.keys(window), ['height', 'level', 'title', 'width', 'winId', 'x', 'y']);
    assert.equal(window.width, 320);
    assert.equal(window.height, 240);
    assert.ok(Number.isInteger(window.x) && Number.isInteger(window.y));
  }
  // Two blanks per level, a blank after each colon, non-ASCII characters unescaped.
  assert.equal(result.text, JSON.stringify(list, null, 2));
  assert.equal(result.trace, traceFor(3, result.text));
});
