// The method table: what each entry hands to the engine, what it logs, and what it answers.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { addon, exec, calls, logText, signedIn } = require('./helpers');

// Entries of the common pattern: arguments, the engine call they make, the argument line.
const plainEntries = [
  ['EnablePublish', [true, false], ['EnablePublish', true, false], 'args:1,0'],
  ['EnableSubscribe', [false, true], ['EnableSubscribe', false, true], 'args:0,1'],
  ['SetAudioCaptureDevice', [2], ['SetAudioCaptureDevice', 2], 'args:2'],
  ['SetSpeakerDevice', [3], ['SetSpeakerDevice', 3], 'args:3'],
  ['StopScreenShare', [], ['StopScreenShare'], 'args:'],
  ['EnablePublishAudioStream', [true], ['EnablePublishAudioStream', true], 'args:1'],
  ['EnablePublishVideoStream', [false], ['EnablePublishVideoStream', false], 'args:0'],
  ['EnableSubscribeAudioStream', [true, 'bob'], ['EnableSubscribeAudioStream', true, 'bob'], 'args:1,bob'],
  ['EnableSubscribeVideoStream', [true, 'bob', false], ['EnableSubscribeVideoStream', true, 'bob', false], 'args:1,bob,0'],
  ['EnableLoopbackRecording', [true], ['EnableLoopbackRecording', true], 'args:1'],
  ['MuteAudio', [true, 'bob'], ['MuteAudio', true, 'bob'], 'args:1,bob'],
  ['MuteVideo', [false, 'bob'], ['MuteVideo', false, 'bob'], 'args:0,bob'],
  ['KickOut', ['bob'], ['KickOut', 'bob'], 'args:bob'],
  ['MuteRoom', [true], ['MuteRoom', true], 'args:1'],
  ['CloseRoom', [], ['CloseRoom'], 'args:'],
  ['SendCustomMessage', ['hi', 'bob'], ['SendCustomMessage', 'hi', 'bob'], 'args:data:hi,user:bob'],
  ['StartPreview', [], ['StartPreview'], 'args:'],
  ['StopPreview', [], ['StopPreview'], 'args:'],
  ['TakeSnapshot', ['bob', 2, '/tmp/s.jpg'], ['TakeSnapshot', 'bob', 2, '/tmp/s.jpg'], 'args:bob,2,/tmp/s.jpg'],
  ['SetRemoteDefaultVideoStreamType', [1], ['SetRemoteDefaultVideoStreamType', 1], 'args:1'],
  ['EnableDualStreamMode', [true], ['EnableDualStreamMode', true], 'args:1'],
  ['SetRemoteVideoStreamType', ['bob', 0], ['SetRemoteVideoStreamType', 'bob', 0], 'args:bob,0'],
  ['CreateDataChannel', [], ['CreateDataChannel'], 'args:'],
  ['SubscribeData', ['topic/a'], ['SubscribeData', 'topic/a'], 'args:topic/a'],
  ['DeleteDataChannel', [], ['DeleteDataChannel'], 'args:'],
  ['SetAudioCaptureDeviceVolume', [200], ['SetAudioCaptureDeviceVolume', 200], 'args:200'],
  ['SetSpeakerDeviceVolume', [100], ['SetSpeakerDeviceVolume', 100], 'method volume 100'],
  ['StartSpeakerDeviceTest', ['/tmp/a.wav'], ['StartSpeakerDeviceTest', '/tmp/a.wav'], 'args:/tmp/a.wav'],
  ['StopSpeakerDeviceTest', [], ['StopSpeakerDeviceTest'], 'args:'],
  ['StartAudioDeviceLoopbackTest', [500], ['StartAudioDeviceLoopbackTest', 500],
    'StartAudioDeviceLoopbackTest method indicationInterval 500'],
  ['StopAudioDeviceLoopbackTest', [], ['StopAudioDeviceLoopbackTest'], 'args'],
  ['SetScreenShareSceneMode', [2], ['SetScreenShareSceneMode', 2], 'args:2'],
  ['EnableAINSMode', [true], ['EnableAINSMode', true], 'args:1'],
  ['SetReconnectResumedMediaType', [1, 0, 7], ['SetReconnectResumedMediaType', 5], 'args:1,0,7'],
  ['EnableAudioVolumeIndication', [true, 300], ['EnableAudioVolumeIndication', true, 1000], 'args:1,300'],
  ['EnableAudioVolumeIndication', [true, 0], ['EnableAudioVolumeIndication', true, 0], 'args:1,0'],
  ['SetCameraDevice', [4], ['SetCameraDevice', { devId: 4, devType: 1, resolution: 480, fps: 15, bitrate: 1000, exclude: [] }], 'args:4'],
];

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const debugLevel = new Set(['StopScreenShare', 'CreateDataChannel', 'StopSpeakerDeviceTest', 'SetSpeakerDeviceVolume']);

test('plain entries pass their arguments on, log them and answer the engine code', async () => {
  const results = Object.fromEntries(plainEntries.map(([name], i) => [name, 100 + i]));
  const handle = await signedIn({ script: { results } });
  for (const [name, args, expected, argumentLine] of plainEntries) {
    assert.equal(exec(handle, name, args), results[name], name);
    assert.deepEqual(calls(handle), [expected], name);
    const log = logText(handle);
    const fn = `ZentoNodeConferenceEngine::${name}`;
    const argumentLevel = name === 'SetSpeakerDeviceVolume' ? 'DEBUG' : 'INFO';
    assert.match(log, new RegExp(`\\[:${fn}:\\d+\\]\\[${argumentLevel}\\]${escape(argumentLine)}\\n`), name);
    const resultText = name === 'StartAudioDeviceLoopbackTest' ? 'StartAudioDeviceLoopbackTest method return' : 'method return';
    const resultLevel = debugLevel.has(name) ? 'DEBUG' : 'INFO';
    assert.match(log, new RegExp(`\\[:${fn}:\\d+\\]\\[${resultLevel}\\]${resultText} ${results[name]}\\n`), name);
  }
  assert.match(logText(handle), /\[:ZentoNodeConferenceEngine::runFunction:\d+\]\[DEBUG\]enter node api method:KickOut==============================>\n/);
  assert.match(logText(handle), /\[DEBUG\]<==============================leave node api method:KickOut\n/);
  addon.destroyConfEngine(handle);
});

test('without an engine entries answer -1, list entries undefined', () => {
  const handle = addon.createConfEngine();
  for (const [name, args] of plainEntries) assert.equal(exec(handle, name, args), -1, name);
  for (const name of ['GetRoomAttendees', 'GetRoomInfo', 'GetRoomAttendeeCount', 'GetAudioCaptureDeviceVolume', 'GetSpeakerDeviceVolume'])
    assert.equal(exec(handle, name), -1, name);
  assert.equal(exec(handle, 'getAttendeeInfo', ['a']), -1);
  for (const name of ['EnumAudioCaptureDevice', 'EnumSpeakerDevice', 'EnumCameraDevice', 'EnumScreenAndWindow'])
    assert.equal(exec(handle, name), undefined, name);
  assert.equal(exec(handle, 'JoinRoom', ['r', '']), -1, 'not initialised');
  assert.equal(typeof exec(handle, 'GetLogPath'), 'string', 'the log folder needs no engine');
  addon.destroyConfEngine(handle);
});

test('JoinRoom: extended info, one join while in the room, a refused join can be retried', async () => {
  const handle = await signedIn({ script: { results: { JoinRoom: 9 } } });
  assert.equal(exec(handle, 'JoinRoom', ['room-1', '']), 9);
  assert.deepEqual(calls(handle), [['EnableExternalRender', true], ['JoinRoom', 'room-1']]);
  require('./helpers').fake.script(JSON.stringify({}));
  assert.equal(exec(handle, 'JoinRoom', ['room-1', '{"seat":3}']), 0, 'the engine is asked again after a refusal');
  assert.deepEqual(calls(handle), [['EnableExternalRender', true], ['SetUserExtendedInfo', '{"seat":3}'], ['JoinRoom', 'room-1']]);
  assert.equal(exec(handle, 'JoinRoom', ['room-2', '']), 0);
  assert.deepEqual(calls(handle), [], 'already in a room: answered without the engine');
  assert.match(logText(handle), /\[DEBUG\]cur is in room\n/);
  assert.match(logText(handle), /\[INFO\]SetUserExtendedInfo result:0\n[^]*\[INFO\]JoinRoom args:room-1\n[^]*\[INFO\]JoinRoom result:0\n/);

  require('./helpers').fake.script(JSON.stringify({ results: { LeaveRoom: 1 } }));
  assert.equal(exec(handle, 'LeaveRoom'), 1);
  assert.equal(exec(handle, 'JoinRoom', ['room-2', '']), 0);
  assert.deepEqual(calls(handle), [['LeaveRoom']], 'a failed leave keeps us in the room');
  require('./helpers').fake.script(JSON.stringify({}));
  assert.equal(exec(handle, 'LeaveRoom'), 0);
  assert.equal(exec(handle, 'JoinRoom', ['room-2', '']), 0);
  assert.deepEqual(calls(handle), [['LeaveRoom'], ['EnableExternalRender', true], ['JoinRoom', 'room-2']]);
  addon.destroyConfEngine(handle);
});

test('camera options: SetVideoQuality keeps the camera and maps the quality to lines', async () => {
  const handle = await signedIn();
  const option = (devId, resolution) => ({ devId, devType: 1, resolution, fps: 15, bitrate: 1000, exclude: [] });
  exec(handle, 'SetCameraDevice', [2]);
  const steps = [[1, 240], [2, 360], [3, 720], [4, 1080], [5, 1080], [0, 1080]];
  for (const [quality, lines] of steps) exec(handle, 'SetVideoQuality', [quality]);
  assert.deepEqual(calls(handle), [['SetCameraDevice', option(2, 480)], ...steps.map(([, lines]) => ['SetCameraDevice', option(2, lines)])]);
  addon.destroyConfEngine(handle);
});

test('screen and window sharing options', async () => {
  const handle = await signedIn();
  const share = (devType, devId, resolution, exclude) => ['StartScreenShare', { devId, devType, resolution, fps: 15, bitrate: 5000, exclude }];
  const update = (devType, devId, resolution, exclude) => ['UpdateScreenShareSrcInfo', { devId, devType, resolution, fps: 15, bitrate: 5000, exclude }];
  const cases = [
    ['StartScreenShare', [1, 0, null], 0, share(2, 1, 720, [])],
    ['StartScreenShare', [1, 1080, { excludeWindowList: [7, 'x', 9] }], 0, share(2, 1, 1080, [7, 9])],
    ['StartScreenShare', [1, 480, { excludeWindowList: 'none' }], 0, share(2, 1, 480, [])],
    ['StartScreenShare', [1, 480, 5], -1, null],            // a number has no type to ask
    ['StartScreenShare', [1, 480, 'opts'], -1, null],
    ['StartScreenWindowShare', [0x400001, 0], 0, share(3, 0x400001, 720, [])],
    ['UpdateScreenShareSrcInfo', [-1, -1, 0, { excludeWindowList: [3] }], 0, update(2, 0x400001, 720, [3])],
    ['UpdateScreenShareSrcInfo', [5, 0, -1, {}], 0, update(2, 5, 720, [3])],  // no list: the old one stays
    ['UpdateScreenShareSrcInfo', [6, 360, 1, { excludeWindowList: [4] }], 0, update(3, 6, 360, [])],
    ['UpdateScreenShareSrcInfo', [-1, -1, 2, 7], -1, null],
  ];
  for (const [name, args, result, engineCall] of cases) {
    assert.equal(exec(handle, name, args), result, `${name}(${JSON.stringify(args)})`);
    assert.deepEqual(calls(handle), engineCall ? [engineCall] : [], `${name}(${JSON.stringify(args)})`);
  }
  addon.destroyConfEngine(handle);
});

test('SendCustomMessage with an empty user id sends to the whole room', async () => {
  const handle = await signedIn();
  assert.equal(exec(handle, 'SendCustomMessage', ['hello', '']), 0);
  assert.deepEqual(calls(handle), [['SendCustomMessage', 'hello', null]]);
  addon.destroyConfEngine(handle);
});

test('volume readings answer the volume or the engine code made negative', async () => {
  for (const [code, expected] of [[0, 42], [3, -3], [-5, -5]]) {
    const handle = await signedIn({ script: { volume: 42, results: { GetAudioCaptureDeviceVolume: code, GetSpeakerDeviceVolume: code } } });
    assert.equal(exec(handle, 'GetAudioCaptureDeviceVolume'), expected);
    assert.equal(exec(handle, 'GetSpeakerDeviceVolume'), expected);
    addon.destroyConfEngine(handle);
  }
});

test('device lists become arrays of records with their properties in order', async () => {
  const script = {
    microphones: [{ id: 0, guid: 'mic-guid', name: 'Built-in Mic', isSystemDefault: true, type: 1 }],
    speakers: [{ id: 1, guid: 's1', name: 'Speaker', type: 2 }, { id: 2, guid: 's2', name: 'x'.repeat(300), type: 2 }],
    cameras: [{ id: 0, guid: '/dev/video0', name: 'Cam' }],
  };
  const handle = await signedIn({ script });
  const mics = exec(handle, 'EnumAudioCaptureDevice');
  assert.deepEqual(mics, [{ id: 0, guid: 'mic-guid', name: 'Built-in Mic', type: 1, isSystemDefault: 1 }]);
  assert.deepEqual(Object.keys(mics[0]), ['id', 'guid', 'name', 'type', 'isSystemDefault']);
  const speakers = exec(handle, 'EnumSpeakerDevice');
  assert.equal(speakers.length, 2);
  assert.equal(speakers[1].name, 'x'.repeat(255), 'names stop at the field size');
  assert.equal(speakers[1].isSystemDefault, 0);
  assert.deepEqual(exec(handle, 'EnumCameraDevice'), [{ id: 0, guid: '/dev/video0', name: 'Cam' }]);
  assert.match(logText(handle), /\[INFO\]method return 0, list size:2\n/);
  assert.match(logText(handle), /\[INFO\]method return list size:1\n/);
  require('./helpers').fake.script(JSON.stringify({ ...script, results: { EnumCameraDevice: 3 } }));
  assert.equal(exec(handle, 'EnumCameraDevice'), undefined, 'an engine error answers undefined');
  addon.destroyConfEngine(handle);
});

test('screens and windows carry their desktop positions and thumbnails', async () => {
  const handle = await signedIn({
    script: {
      screens: [
        { id: 1, type: 1, name: 'HDMI-1', thumbnail: [1, 2, 3, 4, 5, 6] },
        { id: 2, type: 1, name: 'DP-2' },
        { id: 3, type: 1, name: 'VGA-9' },
        { id: 0x400001, type: 2, name: 'Editor' },
        { id: 0x400002, type: 2, name: 'Gone' },
      ],
    },
  });
  const list = exec(handle, 'EnumScreenAndWindow');
  assert.deepEqual(Object.keys(list[0]),
    ['id', 'type', 'thumbnailWidth', 'thumbnailHeight', 'thumbnailData', 'thumbnailDataLength', 'x', 'y', 'width', 'height', 'name']);
  assert.deepEqual([...list[0].thumbnailData], [1, 2, 3, 4, 5, 6]);
  assert.deepEqual([list[0].x, list[0].y, list[0].width, list[0].height], [0, 0, 1920, 1080], 'the first monitor of a name wins');
  assert.deepEqual([list[1].x, list[1].width, list[1].height], [1920, 1280, 1024]);
  assert.equal(list[2].x, undefined, 'a screen without a monitor has no position');
  assert.deepEqual([list[3].x, list[3].y, list[3].width, list[3].height, list[3].name], [10, 20, 640, 480, 'Editor']);
  assert.equal(list[4].width, undefined);
  assert.equal(list[4].thumbnailData, undefined);
  assert.match(logText(handle), /\[DEBUG\]ScreenShareDeviceInfo:id:1,type:1,name:HDMI-1,left:0,top:0,right:1920,bottom:1080\n/);
  addon.destroyConfEngine(handle);
});

test('attendees and room information', async () => {
  const handle = await signedIn({
    script: {
      room: { state: 3, audio: 1, video: 2, share: 1, roomId: 'room-9' },
      attendees: [{ id: 'zed', name: 'Zed', audio: 1, camera: 2, share: 1 }, { id: 'amy', name: 'Amy' }],
    },
  });
  const users = exec(handle, 'GetRoomAttendees');
  assert.deepEqual(users, [
    { m_pUserName: 'Amy', m_pUserId: 'amy', m_micState: 0, m_audioState: 4, m_cameraState: 4, m_screenShareState: 2 },
    { m_pUserName: 'Zed', m_pUserId: 'zed', m_micState: 0, m_audioState: 1, m_cameraState: 2, m_screenShareState: 1 },
  ]);
  assert.deepEqual(Object.keys(users[0]), ['m_pUserName', 'm_pUserId', 'm_micState', 'm_audioState', 'm_cameraState', 'm_screenShareState']);
  const room = exec(handle, 'GetRoomInfo');
  assert.deepEqual(room, { m_conferenceState: 3, m_audioState: 1, m_videoState: 2, m_shareState: 1, m_roomId: 'room-9' });
  assert.deepEqual(Object.keys(room), ['m_conferenceState', 'm_audioState', 'm_videoState', 'm_shareState', 'm_roomId']);
  assert.deepEqual(exec(handle, 'getAttendeeInfo', ['zed']), users[1]);
  assert.equal(exec(handle, 'getAttendeeInfo', ['nobody']), -1);
  assert.equal(exec(handle, 'GetRoomAttendeeCount'), 2);
  assert.match(logText(handle), /\[INFO\]method return vector size:2\n[^]*\[INFO\]method return user size:2\n/);
  addon.destroyConfEngine(handle);
});
