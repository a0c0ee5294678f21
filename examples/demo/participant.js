// One meeting participant: a Node process that drives the meeting engine through its JavaScript
// package and talks to the demo over the IPC channel. The demo sends commands ({op, ...}); the
// participant answers each with {reply: id, result} and reports every engine event and, once a
// second, how many video frames it received from whom.
'use strict';

const path = require('node:path');
const { ConferenceEngine } = require('../../node_binding/js');

const engine = new ConferenceEngine();
const userId = process.argv[2];
// Remote video this participant shows: `${uid}/${type}` -> {uid, type, buffer, width, height, frames}.
const views = new Map();
let activeSpeaker = null;  // the member the engine last reported speaking
let roomId = null;

function send(message) {
  if (process.connected) process.send(message);
}

function watch(uid, type) {
  const key = `${uid}/${type}`;
  if (!views.has(key)) views.set(key, { uid, type, buffer: Buffer.alloc(0), width: 0, height: 0, frames: 0, fresh: false });
}

// Copies the view's latest frame; a frame of another size makes room for itself and is fetched at once.
function fetchFrame(view) {
  for (let attempt = 0; attempt < 2; attempt += 1) {
    const result = engine.GetVideoFrame(view.uid, view.width, view.height, view.type, view.buffer);
    if (result === -1 || typeof result !== 'object') return;
    if (result.ret === 1 || result.ret === 7) {
      view.width = result.width;
      view.height = result.height;
      view.buffer = Buffer.alloc((result.width * result.height * 3) / 2);
    } else {
      if (result.ret === 0) {
        view.frames += 1;
        view.fresh = true;
      }
      return;
    }
  }
}

// The package announces each frame that arrives (user, source, size, time): fetch the ones shown.
engine.on('frame', ({ userId: uid, sourceType }) => {
  const view = views.get(`${uid}/${sourceType}`);
  if (view) fetchFrame(view);
});

function frameReport() {
  const counts = {};
  for (const [key, view] of views) counts[key] = { frames: view.frames, width: view.width, height: view.height };
  send({ frames: counts });
}

// Loudest member, kept for the page (not sent as an event: it comes several times a second).
engine.on('OnActiveSpeaker', (room, localUid, uid) => { activeSpeaker = uid; });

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

const commands = {
  init({ rootHost, logFolder, password, userName }) {
    return engine.Init(rootHost, logFolder, userId, password, userName);
  },
  join({ roomId: room }) {
    roomId = room;
    engine.EnablePublish(true, true);
    engine.EnableAudioVolumeIndication(true, 300);
    return engine.JoinRoom(room, JSON.stringify({ demo: true }));
  },
  rejoin() {
    return roomId ? engine.JoinRoom(roomId, JSON.stringify({ demo: true })) : -1;
  },
  speaker() {
    return activeSpeaker;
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
