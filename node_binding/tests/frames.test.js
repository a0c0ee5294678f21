// Remote video frames: the latest per user and source, copied into the caller's buffer.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { addon, exec, raise, signedIn } = require('./helpers');

const room = ['room-1', 'me'];
const frameBytes = (w, h) => (w * h * 3) / 2;
// The scripted engine fills frame byte i with (seed + i) % 251.
const pixel = (seed, i) => (seed + i) % 251;
const sendFrame = (handle, user, w, h, source, seed) => raise(handle, 'OnRoomMemberVideoFrame', room, [user, w, h, source, seed]);

test('GetVideoFrame: new frame, other size, none, already copied, not a buffer', async () => {
  const handle = await signedIn();
  const buffer = Buffer.alloc(frameBytes(4, 2));
  sendFrame(handle, 'bob', 4, 2, 0, 1);
  sendFrame(handle, 'bob', 4, 2, 0, 2);
  const cases = [
    // user, width, height, source, buffer argument, expected result, seed of the bytes then in the buffer
    ['bob', 4, 2, 0, buffer, { ret: 0, width: 4, height: 2, yStride: 0, rotation: 0 }, 2],  // the later frame
    ['bob', 4, 2, 0, buffer, { ret: 3, width: 4, height: 2, yStride: 0, rotation: 0 }, 2],
    ['amy', 4, 2, 0, buffer, { ret: 2, width: 4, height: 2, yStride: 0, rotation: 0 }, 2],
    ['bob', 4, 2, 2, buffer, { ret: 2, width: 4, height: 2, yStride: 0, rotation: 0 }, 2],
    ['bob', 4, 2, 0, 5, { ret: 5, width: 4, height: 2, yStride: 0, rotation: 0 }, 2],
    ['bob', 4, 2, 0, { length: 12 }, { ret: 5, width: 4, height: 2, yStride: 0, rotation: 0 }, 2],
  ];
  for (const [user, w, h, source, target, expected, seed] of cases) {
    const result = exec(handle, 'GetVideoFrame', [user, w, h, source, target]);
    assert.deepEqual(result, expected, `${user} ${w}x${h} source ${source}`);
    assert.deepEqual(Object.keys(result), ['ret', 'width', 'height', 'yStride', 'rotation']);
    assert.equal(buffer[0], pixel(seed, 0));
    assert.equal(buffer[buffer.length - 1], pixel(seed, buffer.length - 1));
  }
  addon.destroyConfEngine(handle);
});

test('GetVideoFrame: a size change reports the stored size, then copies at that size', async () => {
  const handle = await signedIn();
  sendFrame(handle, 'bob', 6, 4, 0, 9);
  assert.deepEqual(exec(handle, 'GetVideoFrame', ['bob', 4, 2, 0, Buffer.alloc(12)]), { ret: 1, width: 6, height: 4, yStride: 0, rotation: 0 });
  const buffer = Buffer.alloc(frameBytes(6, 4));
  assert.equal(exec(handle, 'GetVideoFrame', ['bob', 6, 4, 0, buffer]).ret, 0);
  assert.deepEqual([...buffer], [...buffer.keys()].map((i) => pixel(9, i)));
  addon.destroyConfEngine(handle);
});

test('GetVideoFrame refuses a buffer shorter than the frame and writes nothing', async () => {
  const handle = await signedIn();
  sendFrame(handle, 'bob', 4, 2, 0, 3);
  const short = Buffer.alloc(frameBytes(4, 2) - 1, 0xee);
  assert.equal(exec(handle, 'GetVideoFrame', ['bob', 4, 2, 0, short]).ret, 7);
  assert.ok(short.every((byte) => byte === 0xee));
  const buffer = Buffer.alloc(frameBytes(4, 2) + 100, 0xee);
  assert.equal(exec(handle, 'GetVideoFrame', ['bob', 4, 2, 0, buffer]).ret, 0, 'the frame is still new and a larger buffer takes it');
  assert.equal(buffer[frameBytes(4, 2)], 0xee, 'nothing beyond the frame is written');
  addon.destroyConfEngine(handle);
});

test('preview frames are the camera; screen share is separate; a member who leaves has no frames', async () => {
  const handle = await signedIn();
  sendFrame(handle, 'me', 2, 2, 1, 4);
  sendFrame(handle, 'bob', 2, 2, 2, 5);
  sendFrame(handle, 'bob', 2, 2, 0, 6);
  assert.deepEqual(addon.loadNodeEvents(handle), [], 'frames are never queued as events');
  assert.equal(exec(handle, 'GetVideoFrame', ['me', 2, 2, 1, Buffer.alloc(6)]).ret, 0, 'preview asked as preview');
  sendFrame(handle, 'me', 2, 2, 1, 4);
  assert.equal(exec(handle, 'GetVideoFrame', ['me', 2, 2, 0, Buffer.alloc(6)]).ret, 0, 'preview asked as camera');
  raise(handle, 'OnRoomMemberStateChange', room, ['bob', 2]);
  assert.equal(exec(handle, 'GetVideoFrame', ['bob', 2, 2, 0, Buffer.alloc(6)]).ret, 2);
  assert.equal(exec(handle, 'GetVideoFrame', ['bob', 2, 2, 2, Buffer.alloc(6)]).ret, 2);
  sendFrame(handle, 'bob', 2, 2, 0, 6);
  assert.equal(exec(handle, 'UnInit'), 0);
  assert.equal(exec(handle, 'GetVideoFrame', ['bob', 2, 2, 0, Buffer.alloc(6)]), -1, 'not initialised');
  addon.destroyConfEngine(handle);
});
