// One meeting participant: a Node process that drives the meeting engine through its JavaScript
// package and talks to the demo over the IPC channel. The demo sends commands ({op, ...}); the
// participant answers each with {reply: id, result} and reports every engine event and, twice a
// second, how many video frames it received from whom. It keeps what the demo's summary tells of
// each received stream: frame arrivals with the position of the test pattern's bar (matched against
// the sender's own preview for the latency), the levels the volume indication gives, the statistics.
'use strict';

const path = require('node:path');
const { ConferenceEngine } = require('../../node_binding/js');
const { patternBar } = require('./frames');

const engine = new ConferenceEngine();
const userId = process.argv[2];
// Remote video this participant shows: `${uid}/${type}` -> {uid, type, buffer, width, height, frames,
// firstAt, lastAt, bars}.
const views = new Map();
// The own camera as the engine previews it, for the latency of what the others receive of it.
const preview = { uid: userId, type: 0, buffer: Buffer.alloc(0), width: 0, height: 0, frames: 0, bars: [] };
// Arrival time (ms since the epoch) and bar position of recent frames, per view and of the preview.
const BAR_HISTORY = 3000;
let activeSpeaker = null;  // the member the engine last reported speaking
// Volume indication per member: the latest level, the peak and the sum and count of non-zero levels.
const levels = new Map();
// Statistics reports: how many, and sums for the means.
const stats = { reports: 0, tx: 0, rx: 0, txLoss: 0, rxLoss: 0, delay: 0 };
let roomId = null;

function send(message) {
  if (process.connected) process.send(message);
}

function watch(uid, type) {
  const key = `${uid}/${type}`;
  if (!views.has(key)) {
    views.set(key, { uid, type, buffer: Buffer.alloc(0), width: 0, height: 0, frames: 0, firstAt: 0, lastAt: 0, bars: [] });
  }
}

// Copies the view's latest frame; a frame of another size makes room for itself and is fetched at once.
// True when a frame was copied.
function fetchFrame(view) {
  for (let attempt = 0; attempt < 2; attempt += 1) {
    const result = engine.GetVideoFrame(view.uid, view.width, view.height, view.type, view.buffer);
    if (result === -1 || typeof result !== 'object') return false;
    if (result.ret === 1 || result.ret === 7) {
      view.width = result.width;
      view.height = result.height;
      view.buffer = Buffer.alloc((result.width * result.height * 3) / 2);
    } else {
      return result.ret === 0;
    }
  }
  return false;
}

// A camera frame's arrival and where its bar stands.
function noteBar(view, timestamp) {
  const x = patternBar(view.buffer, view.width, view.height);
  if (x < 0) return;
  view.bars.push([timestamp, x, view.width]);
  if (view.bars.length > BAR_HISTORY) view.bars.splice(0, view.bars.length - BAR_HISTORY);
}

// The package announces each frame that arrives (user, source, size, arrival time): fetch the ones
// shown, and the own camera's preview.
engine.on('frame', ({ userId: uid, sourceType, timestamp }) => {
  if (uid === userId) {
    if (fetchFrame(preview)) noteBar(preview, timestamp);
    return;
  }
  const view = views.get(`${uid}/${sourceType}`);
  if (!view || !fetchFrame(view)) return;
  view.frames += 1;
  if (!view.firstAt) view.firstAt = timestamp;
  view.lastAt = timestamp;
  if (view.type === 0) noteBar(view, timestamp);
});

function frameReport() {
  const counts = {};
  for (const [key, view] of views) counts[key] = { frames: view.frames, width: view.width, height: view.height };
  send({ frames: counts });
}

// Loudest member, kept for the page (not sent as an event: it comes several times a second).
engine.on('OnActiveSpeaker', (room, localUid, uid) => { activeSpeaker = uid; });
// Every member's level (the own one first), several times a second.
engine.on('OnAudioVolumeIndication', (room, localUid, volumes) => {
  for (const { uid, volume } of Object.values(volumes || {})) {
    const level = levels.get(uid) || { latest: 0, peak: 0, sum: 0, count: 0 };
    level.latest = volume;
    level.peak = Math.max(level.peak, volume);
    if (volume > 0) {
      level.sum += volume;
      level.count += 1;
    }
    levels.set(uid, level);
  }
});
engine.on('OnRtcStats', (room, localUid, tx, rx, txLoss, rxLoss, delay) => {
  stats.reports += 1;
  stats.tx += tx;
  stats.rx += rx;
  stats.txLoss += txLoss;
  stats.rxLoss += rxLoss;
  stats.delay += delay;
});

// Every engine event goes to the demo; a few need an answer of the participant itself.
for (const name of ['Init', 'OnRoomStateChange', 'OnRoomMemberStateChange', 'OnRoomError', 'OnCustomMessage',
  'OnRepeatLogin', 'OnVideoStateChanged', 'OnAudioStateChanged', 'OnDataMessageReceived', 'OnNetworkQuality']) {
  engine.on(name, (...args) => {
    send({ event: name, args });
    if (name === 'OnRoomMemberStateChange') {
      const [, , uid, memberEvent] = args;
      // A member who publishes a camera or a share: show it.
      if (memberEvent === 4) {
        engine.EnableSubscribeVideoStream(true, uid, true);
        watch(uid, 0);
      } else if (memberEvent === 5) {
        engine.EnableSubscribeVideoStream(true, uid, false);
        watch(uid, 2);
      } else if (memberEvent === 3) {
        engine.EnableSubscribeAudioStream(true, uid);
      }
    }
  });
}

// Selects the sound server's devices named (empty: the engine's choice stays); 0, or why not.
function chooseDevices(microphone, speaker) {
  const choices = [
    [microphone, () => engine.EnumAudioCaptureDevice(), (id) => engine.SetAudioCaptureDevice(id), 'microphone'],
    [speaker, () => engine.EnumSpeakerDevice(), (id) => engine.SetSpeakerDevice(id), 'speaker'],
  ];
  for (const [name, list, select, what] of choices) {
    if (!name) continue;
    const device = (list() || []).find((d) => d.guid === name);
    if (!device) return `no ${what} ${name}`;
    const result = select(device.id);
    if (result !== 0) return `selecting the ${what} ${name} answered ${result}`;
  }
  return 0;
}

const commands = {
  init({ rootHost, logFolder, password, userName }) {
    return engine.Init(rootHost, logFolder, userId, password, userName);
  },
  join({ roomId: room, microphone, speaker }) {
    roomId = room;
    const chosen = chooseDevices(microphone, speaker);
    if (chosen !== 0) return chosen;
    engine.EnablePublish(true, true);
    engine.EnableAudioVolumeIndication(true, 300);
    engine.StartPreview();
    return engine.JoinRoom(room, JSON.stringify({ demo: true }));
  },
  rejoin() {
    return roomId ? engine.JoinRoom(roomId, JSON.stringify({ demo: true })) : -1;
  },
  // The active speaker and every member's latest level, for the page.
  speaker() {
    const latest = {};
    for (const [uid, level] of levels) latest[uid] = level.latest;
    return { speaker: activeSpeaker, levels: latest };
  },
  // What the summary tells: the received streams with their bar positions, the own preview's, the
  // levels and the statistics.
  report() {
    const streams = [...views.values()].map(({ uid, type, width, height, frames, firstAt, lastAt, bars }) =>
      ({ uid, type, width, height, frames, firstAt, lastAt, bars }));
    return { streams, preview: preview.bars, levels: Object.fromEntries(levels), stats };
  },
  stopShare() {
    return engine.StopScreenShare();
  },
  attendees() {
    return engine.GetRoomAttendees();
  },
  windows() {
    const sources = engine.EnumScreenAndWindow() || [];
    return sources.map(({ id, type, name }) => ({ id, type, name }));
  },
  shareWindow({ windowId }) {
    return engine.StartScreenWindowShare(windowId, 0);
  },
  muteAudio({ target, mute }) {
    return engine.MuteAudio(mute, target);
  },
  message({ text, target }) {
    return engine.SendCustomMessage(text, target);
  },
  closeRoom() {
    return engine.CloseRoom();
  },
  leave() {
    return engine.LeaveRoom();
  },
  // The latest frame of uid's source (I420), or null before the first one.
  frame({ uid, type }) {
    const view = views.get(`${uid}/${type}`);
    if (!view || view.frames === 0) return null;
    return { width: view.width, height: view.height, frames: view.frames, i420: Buffer.from(view.buffer) };
  },
  // Every remote source this participant receives.
  views() {
    return [...views.values()].filter((v) => v.frames > 0).map(({ uid, type, width, height, frames }) => ({ uid, type, width, height, frames }));
  },
  uninit() {
    const result = engine.UnInit();
    engine.close();
    return result;
  },
};

process.on('message', (message) => {
  const command = commands[message.op];
  let result;
  try {
    result = command ? command(message) : `unknown command ${message.op}`;
  } catch (error) {
    result = `error: ${error.message}`;
  }
  send({ reply: message.id, result });
  if (message.op === 'uninit') setImmediate(() => process.exit(0));
});
process.on('disconnect', () => {
  if (!engine.closed) engine.close();
  process.exit(0);
});

setInterval(frameReport, 500).unref();
send({ ready: userId, addon: path.basename(process.env.ZENTO_CONFERENCE_NODE_EXT || '') });
