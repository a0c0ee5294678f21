// Engine events as JavaScript sees them through loadNodeEvents: names, parameters, the room
// prefix, the queue's bound, and emptying on UnInit.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { addon, fake, exec, raise, logText, signedIn } = require('./helpers');

const room = ['room-1', 'me'];
// Raised event: name, room (or none), arguments, then the expected key, parameters and log line.
const events = [
  ['OnRtcStats', room, [100, 200, 3, 4, 50], 'OnRtcStats', ['room-1', 'me', 100, 200, 3, 4, 50],
    'OnRtcStats:m_nTxBitrate:100,m_nRxBitrate:200,m_nTxPacketLossRate:3,m_nRxPacketLossRate:4,m_nNetDelay:50'],
  ['OnAudioStateChanged', room, ['bob', 2], 'OnAudioStateChanged', ['room-1', 'me', 'bob', 2], 'OnAudioStateChanged:pUsername:bob,aState:2'],
  ['OnVideoStateChanged', room, ['bob', 1, 4, 0], 'OnVideoStateChanged', ['room-1', 'me', 'bob', 1, 4, 0],
    'OnVideoStateChanged:pUsername:bob,vType:1,vState:4,stateError:0'],
  ['OnActiveSpeaker', room, ['bob', 77], 'OnActiveSpeaker', ['room-1', 'me', 'bob', 77], 'OnActiveSpeaker:pUsername:bob,volume:77'],
  ['OnRoomMemberStateChange', room, ['bob', 1], 'OnRoomMemberStateChange', ['room-1', 'me', 'bob', 1],
    'OnRoomMemberStateChange:pUsername:bob,userState:1'],
  ['OnRoomMemberStateChange', room, ['bob', 18], 'OnRepeatLogin', ['room-1', 'me'], 'onRepeatLogin'],
  ['OnRoomStateChange', room, [3], 'OnRoomStateChange', ['room-1', 'me', 3], 'OnRoomStateChange:roomState:3'],
  ['OnRoomError', room, [9, 'media refused'], 'OnRoomError', ['room-1', 'me', 9, 'media refused'], 'OnRoomError:errCode:9,reason:media refused'],
  ['OnCustomMessage', room, ['{"a":1}', 'bob', 'room-1'], 'OnCustomMessage', ['room-1', 'me', '{"a":1}', 'bob', 'room-1'],
    'OnCustomMessage:msg:{"a":1}'],
  ['OnAudioDeviceStateChange', null, [1, 2], 'OnAudioDeviceStateChange', [1, 2], 'OnAudioDeviceStateChange:devType:1,devState:2'],
  ['OnAudioDefaultDeviceChanged', null, [2], 'OnAudioDefaultDeviceChanged', [2], 'OnAudioDefaultDeviceChanged:devType:2'],
  ['OnVideoDeviceStateChange', null, [1], 'OnVideoDeviceStateChange', [1], 'OnVideoDeviceStateChange:devState:1'],
  ['OnNetworkQuality', room, ['me', 1, 2], 'OnNetworkQuality', ['room-1', 'me', 'me', 1, 2],
    'OnNetworkQuality:pUsername:me,txQualityValue:1,rxQualityValue:2'],
  ['OnSnapshotTaken', room, ['bob', 0, '/tmp/s.jpg', 640, 480, 0], 'OnSnapshotTaken', ['room-1', 'me', 'bob', 0, '/tmp/s.jpg', 640, 480, 0],
    'OnSnapshotTaken:pUsername:bob,srcType:0,pFilepath:/tmp/s.jpg,width:640,height:480,errCode:0'],
  ['OnAudioVolumeIndication', room, [[['bob', 30], ['me', 10]]], 'OnAudioVolumeIndication',
    ['room-1', 'me', { 0: { uid: 'bob', volume: 30 }, 1: { uid: 'me', volume: 10 } }], 'onAudioVolumeIndication:volumes size:2'],
  ['OnDataMessageReceived', ['', 'me'], ['payload'], 'OnDataMessageReceived', ['null', 'me', 'payload'], null],
];

test('every engine event arrives with its name, room prefix and parameters, oldest first', async () => {
  const handle = await signedIn();
  for (const [name, eventRoom, args] of events) raise(handle, name, eventRoom ?? ['', ''], args);
  const got = addon.loadNodeEvents(handle);
  assert.deepEqual(got.map((e) => [e.key, e.parms]), events.map(([, , , key, parms]) => [key, parms]));
  for (const event of got) assert.deepEqual(Object.keys(event), ['key', 'parms']);
  const log = logText(handle);
  for (const [name, , , , , line] of events) {
    if (!line) continue;
    const escaped = line.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    assert.match(log, new RegExp(`\\[:ZentoConferenceEngineEventImpl::${name}:\\d+\\]\\[DEBUG\\]${escaped}\\n`), name);
  }
  assert.match(log, /\[:ZentoNodeConferenceEngine::onEvent:\d+\]\[DEBUG\]onEvent end:OnRoomStateChange\n/);
  assert.deepEqual(addon.loadNodeEvents(handle), [], 'the queue is empty once taken');
  addon.destroyConfEngine(handle);
});

test('room prefix placeholders: an empty room id reads "null", an empty local user id null', async () => {
  const handle = await signedIn();
  raise(handle, 'OnRoomStateChange', ['', ''], [2]);
  raise(handle, 'OnRoomError', ['r', ''], [2, null]);
  raise(handle, 'OnRoomStateChange', ['r', 'me'], [3]);
  // A missing user id in a member event is dropped; network quality of others is queued unlogged.
  raise(handle, 'OnRoomMemberStateChange', ['r', 'me'], [null, 1]);
  raise(handle, 'OnNetworkQuality', ['r', 'me'], ['bob', 3, 4]);
  assert.deepEqual(addon.loadNodeEvents(handle).map((e) => e.parms), [
    ['null', null, 2],
    ['r', null, 2, null],
    ['r', 'me', 3],
    ['r', 'me', 'bob', 3, 4],
  ]);
  assert.doesNotMatch(logText(handle), /pUsername:bob,txQualityValue/);
  addon.destroyConfEngine(handle);
});

test('a queue that nobody drains stays bounded: past 1,000,000 events the 10 oldest go', () => {
  const handle = addon.createConfEngine();
  fake.fillQueue(handle, 1000001);
  assert.equal(fake.queueSize(handle), 1000001);
  fake.fillQueue(handle, 1);
  assert.equal(fake.queueSize(handle), 999992);
  const drained = addon.loadNodeEvents(handle);
  assert.equal(drained.length, 999992);
  assert.deepEqual(drained[0].parms, [10], 'the ten oldest were dropped');
  addon.destroyConfEngine(handle);
});

test('queue entries are compact: a full queue of statistics with a long room id stays within 64 MiB', () => {
  const handle = addon.createConfEngine();
  const room = 'room-'.padEnd(64, 'x');
  fake.fillStatistics(handle, 1000001, room);
  assert.ok(fake.queueMemory(handle) <= 64 * 1024 * 1024, `${fake.queueMemory(handle)} bytes`);
  fake.fillQueue(handle, 1);
  const size = fake.queueSize(handle);
  assert.ok(size > 500000 && size <= 999992, `${size} events kept`);
  const drained = addon.loadNodeEvents(handle);
  assert.deepEqual(drained[0], { key: 'OnRtcStats', parms: [room, 'local-user', 1200, 800, 3, 4, 50] });
  assert.deepEqual(drained.at(-1), { key: 'Fill', parms: [0] });
  addon.destroyConfEngine(handle);
});

test('UnInit empties the queue, whether or not the wrapper was initialised', async () => {
  const fresh = addon.createConfEngine();
  fake.fillQueue(fresh, 3);
  assert.equal(exec(fresh, 'UnInit'), -1);
  assert.equal(fake.queueSize(fresh), 0);
  addon.destroyConfEngine(fresh);

  const handle = await signedIn();
  raise(handle, 'OnRoomStateChange', room, [3]);
  assert.equal(exec(handle, 'UnInit'), 0);
  assert.deepEqual(addon.loadNodeEvents(handle), []);
  assert.equal(exec(handle, 'UnInit'), -1, 'a second UnInit finds nothing to stop');
  addon.destroyConfEngine(handle);
});
