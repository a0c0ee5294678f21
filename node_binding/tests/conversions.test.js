// How JavaScript values are read as engine arguments, and how results and event parameters come
// back: numbers, booleans and texts, unsigned values, arrays and objects.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { addon, fake, exec, calls, raise, logText, signedIn } = require('./helpers');

test('arguments are read as the entry reads them', async () => {
  const handle = await signedIn();
  const cases = [
    // entry, JavaScript arguments, what the engine receives
    ['EnablePublish', [true, false], ['EnablePublish', true, false]],
    ['EnablePublish', [1, 0], ['EnablePublish', false, false]],         // numbers are not booleans
    ['EnablePublish', ['true', 'yes'], ['EnablePublish', true, false]], // only the text "true"
    ['EnablePublish', [null, {}], ['EnablePublish', false, false]],
    ['KickOut', [42], ['KickOut', '']],                                 // a number is no text
    ['KickOut', [true], ['KickOut', 'true']],
    ['KickOut', ['用户'], ['KickOut', '用户']],                          // UTF-8 passes unchanged
    ['SetAudioCaptureDevice', [3.7], ['SetAudioCaptureDevice', 3]],
    ['SetAudioCaptureDevice', [-3.7], ['SetAudioCaptureDevice', -3]],
    ['SetAudioCaptureDevice', ['42'], ['SetAudioCaptureDevice', 42]],
    ['SetAudioCaptureDevice', [' -7px'], ['SetAudioCaptureDevice', -7]],
    ['SetAudioCaptureDevice', ['seven'], ['SetAudioCaptureDevice', 0]],
    ['SetAudioCaptureDevice', ['99999999999'], ['SetAudioCaptureDevice', 0]],
    ['SetAudioCaptureDevice', [true], ['SetAudioCaptureDevice', 1]],
    ['SetAudioCaptureDevice', [null], ['SetAudioCaptureDevice', 0]],
    ['StartAudioDeviceLoopbackTest', ['4294967295'], ['StartAudioDeviceLoopbackTest', 4294967295]],
    ['StartAudioDeviceLoopbackTest', [300], ['StartAudioDeviceLoopbackTest', 300]],
  ];
  for (const [name, args, expected] of cases) {
    assert.equal(exec(handle, name, args), 0, `${name}(${JSON.stringify(args)})`);
    assert.deepEqual(calls(handle), [expected], `${name}(${JSON.stringify(args)})`);
  }
  addon.destroyConfEngine(handle);
});

test('results and event parameters reach JavaScript in their converted forms', async () => {
  const handle = await signedIn({ script: { attendees: [{ id: 'a' }, { id: 'b' }] } });
  assert.equal(exec(handle, 'GetRoomAttendeeCount'), 2);
  raise(handle, 'OnAudioVolumeIndication', ['r', 'me'], [[['a', 5], ['b', 4294967295]]]);
  raise(handle, 'OnRtcStats', ['r', 'me'], [65535, 1, 2, 3, 4]);
  const [volumes, stats] = addon.loadNodeEvents(handle);
  const list = volumes.parms[2];
  assert.ok(!Array.isArray(list), 'an Array arrives as a plain object');
  assert.deepEqual(Object.keys(list), ['0', '1']);
  assert.equal(list.length, undefined);
  assert.deepEqual(Object.keys(list[0]), ['uid', 'volume'], 'object keys in key order');
  assert.deepEqual(list[1], { uid: 'b', volume: -1 }, 'an unsigned value above 2^31-1 arrives negative');
  assert.deepEqual(stats.parms, ['r', 'me', 65535, 1, 2, 3, 4]);
  addon.destroyConfEngine(handle);
});

test('argument counts, unknown names and bad handles', async () => {
  const handle = await signedIn();
  const cases = [
    // entry, arguments, result, ERROR line
    ['EnablePublish', [true], undefined, 'args count error:need args count 2,but real get args count 1'],
    ['CloseRoom', [1], undefined, 'args count error:need args count 0,but real get args count 1'],
    ['GetLogPath', ['x'], undefined, 'args count error:need args count 0,but real get args count 1'],
    ['SetLogTag', ['a', 'b'], -1, null],
    ['GetSDKVersion', ['only'], -1, null],
    ['JoinRoom', ['r'], -1, null],
    ['GetVideoFrame', ['u', 1, 1, 0], -1, null],
    ['NoSuchMethod', [], -1, 'node api method not found:NoSuchMethod'],
    ['enablepublish', [true, true], -1, 'node api method not found:enablepublish'],
  ];
  for (const [name, args, result, line] of cases) {
    assert.equal(exec(handle, name, args), result, name);
    if (line) assert.match(logText(handle), new RegExp(`\\[ERROR\\]${line}\\n`), name);
  }
  assert.deepEqual(calls(handle), [], 'no entry reached the engine');
  assert.equal(addon.execFun(handle, 'CloseRoom'), undefined, 'two arguments: undefined, nothing thrown');
  assert.equal(addon.loadNodeEvents(), undefined);
  for (const bad of [{}, { __engine: 5 }, null, 'x']) {
    assert.throws(() => addon.execFun(bad, 'CloseRoom', []), { name: 'TypeError', message: 'Expected an object as the first argument' });
    assert.throws(() => addon.loadNodeEvents(bad), TypeError);
    assert.throws(() => addon.destroyConfEngine(bad), TypeError);
  }
  assert.throws(() => addon.destroyConfEngine(), { name: 'TypeError', message: 'Wrong number of arguments' });
  addon.destroyConfEngine(handle);
});

test('the method table holds the 58 entries', () => {
  const handle = addon.createConfEngine();
  assert.equal(fake.methodCount(handle), 58);
  addon.destroyConfEngine(handle);
});
