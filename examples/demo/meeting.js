// The demo's meeting: the development stack, an X display with a window to share, a sound server
// with a microphone and a speaker for each person, and participants, each a Node process of its own
// (participant.js) that the meeting commands and hears from. Every event becomes a transcript line:
// time, participant, event, key values.
'use strict';

const { fork } = require('node:child_process');
const { EventEmitter } = require('node:events');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { startDevStack } = require('../../devstack/devstack.js');
const { Desktop } = require('./desktop');
const { SoundDevices } = require('./sound');

const MEMBER_EVENTS = {
  1: 'joined', 2: 'left', 3: 'publishes audio', 4: 'publishes camera', 5: 'shares the screen',
  6: 'stops audio', 7: 'stops camera', 8: 'stops sharing', 9: 'muted audio', 10: 'unmuted audio',
  11: 'audio muted by the host', 12: 'audio unmuted by the host', 13: 'muted video', 14: 'unmuted video',
  15: 'video muted by the host', 16: 'video unmuted by the host', 17: 'kicked out', 18: 'signed in elsewhere',
};
const ROOM_STATES = { 1: 'idle', 2: 'joining', 3: 'in the room', 4: 'reconnecting', 5: 'closed', 6: 'muted', 7: 'unmuted' };

function describe(name, args) {
  switch (name) {
    case 'Init': return `signed in: result ${args[0]}`;
    case 'OnRoomStateChange': return `room ${args[0]} state ${args[2]} (${ROOM_STATES[args[2]] || '?'})`;
    case 'OnRoomMemberStateChange': return `${args[2]} ${MEMBER_EVENTS[args[3]] || `event ${args[3]}`}`;
    case 'OnRoomError': return `error ${args[2]}: ${args[3]}`;
    case 'OnCustomMessage': return `message from ${args[3]}: "${args[2]}"`;
    case 'OnVideoStateChanged': return `${args[2]} ${args[3] === 1 ? 'camera' : 'share'} video state ${args[4]}`;
    case 'OnAudioStateChanged': return `${args[2]} audio state ${args[3]}`;
    default: return JSON.stringify(args);
  }
}

class Participant extends EventEmitter {
  constructor(userId, meeting) {
    super();
    this.userId = userId;
    this.meeting = meeting;
    this.events = [];
    this.frames = {};
    this.away = new Set();
    this.pending = new Map();
    this.nextId = 1;
    this.child = fork(path.join(__dirname, 'participant.js'), [userId], {
      env: { ...process.env, ...meeting.engineEnv() },
      stdio: ['ignore', 'inherit', 'inherit', 'ipc'],
      serialization: 'advanced',  // frames travel as Buffers
    });
    this.exited = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.on('message', (message) => this.receive(message));
    // A participant that has ended (it leaves by itself after uninit) answers nothing more: its
    // open commands end without a result instead of waiting out their time.
    this.child.on('error', () => {});
    this.child.once('disconnect', () => this.dropPending());
  }

  // The list is filled in just after the room reports itself back: a few looks, a moment apart.
  async lookForReturned() {
    for (let look = 0; look < 5 && this.away.size > 0; look += 1) {
      if (look > 0) await new Promise((resolve) => setTimeout(resolve, 300));
      const attendees = await this.command('attendees');
      for (const { m_pUserId: uid } of Array.isArray(attendees) ? attendees : []) {
        if (this.away.delete(uid)) this.meeting.log(this.userId, 'attendees', `${uid} is listed again (${uid} is back in the room)`);
      }
    }
  }

  dropPending() {
    for (const resolve of this.pending.values()) resolve(undefined);
    this.pending.clear();
  }

  receive(message) {
    if (message.reply !== undefined) {
      const resolve = this.pending.get(message.reply);
      this.pending.delete(message.reply);
      if (resolve) resolve(message.result);
    } else if (message.event) {
      const event = { name: message.event, args: message.args, at: Date.now() };
      this.events.push(event);
      let detail = describe(message.event, message.args);
      if (message.event === 'OnRoomMemberStateChange') {
        // A member reported gone who is heard of again has come back (after a reconnect, say).
        const [, , uid, memberEvent] = message.args;
        if (memberEvent === 2) this.away.add(uid);
        else if (this.away.delete(uid)) detail += ` (${uid} is back in the room)`;
      }
      this.meeting.log(this.userId, message.event, detail);
      // Back in the room after a reconnect, the engine lists the members who stayed without
      // reporting them joined again: the ones reported gone are back.
      if (message.event === 'OnRoomStateChange' && message.args[2] === 3 && this.away.size > 0) this.lookForReturned();
      this.emit('event', event);
    } else if (message.frames) {
      this.frames = message.frames;
      this.emit('frames', this.frames);
    }
  }

  command(op, values = {}) {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.pending.set(id, resolve);
      // The child may be on its way out even while it reads as connected: a send that fails ends
      // the command instead of becoming an unhandled error.
      this.child.send({ id, op, ...values }, (error) => {
        if (error && this.pending.delete(id)) resolve(undefined);
      });
    });
  }

  // The first event named name whose arguments satisfy test, from now or already seen since `since`.
  waitFor(name, test = () => true, { timeoutMs = 20000, since = 0 } = {}) {
    const seen = this.events.find((event) => event.name === name && event.at >= since && test(event.args));
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.off('event', listener);
        reject(new Error(`${this.userId}: no ${name} within ${timeoutMs} ms`));
      }, timeoutMs);
      const listener = (event) => {
        if (event.name === name && test(event.args)) {
          clearTimeout(timer);
          this.off('event', listener);
          resolve(event);
        }
      };
      this.on('event', listener);
    });
  }

  frameCount(uid, type) {
    const view = this.frames[`${uid}/${type}`];
    return view ? view.frames : 0;
  }

  // Resolves once `count` more frames of uid's source arrived than `after`.
  waitForFrames(uid, type, { after = 0, count = 5, timeoutMs = 20000 } = {}) {
    if (this.frameCount(uid, type) >= after + count) return Promise.resolve(this.frameCount(uid, type));
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.off('frames', listener);
        reject(new Error(`${this.userId}: fewer than ${count} ${type === 2 ? 'share' : 'camera'} frames of ${uid} within ${timeoutMs} ms`));
      }, timeoutMs);
      const listener = () => {
        if (this.frameCount(uid, type) >= after + count) {
          clearTimeout(timer);
          this.off('frames', listener);
          resolve(this.frameCount(uid, type));
        }
      };
      this.on('frames', listener);
    });
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      if (this.child.connected) await Promise.race([this.command('uninit'), new Promise((r) => setTimeout(r, 10000))]);
      await Promise.race([this.exited, new Promise((r) => setTimeout(r, 5000))]);
      if (this.child.exitCode === null) this.child.kill('SIGKILL');
    }
  }
}

class Meeting {
  constructor({ out = process.stdout, logFolder } = {}) {
    this.out = out;
    this.started = Date.now();
    this.participants = new Map();
    this.desktop = new Desktop();
    this.sound = null;
    this.stack = null;
    this.logFolder = logFolder || fs.mkdtempSync(path.join(os.tmpdir(), 'zento-demo-logs-'));
    fs.mkdirSync(this.logFolder, { recursive: true });  // the engines write their logs only into a folder that exists
    this.listeners = [];
  }

  log(who, what, detail = '') {
    const seconds = ((Date.now() - this.started) / 1000).toFixed(2).padStart(6);
    const line = `[${seconds}s] ${who.padEnd(6)} ${what.padEnd(24)} ${detail}`;
    this.out.write(`${line}\n`);
    for (const listener of this.listeners) listener({ seconds: Number(seconds), who, what, detail });
  }

  engineEnv() {
    const s = this.stack.settings;
    return {
      ZENTO_TLS_CA_BUNDLE: s.caBundle,
      ZENTO_APP_KEY: s.appKey,
      ZENTO_APP_SECRET: s.appSecret,
      DISPLAY: this.desktop.display,
      ...(process.env.PULSE_SERVER ? { PULSE_SERVER: process.env.PULSE_SERVER } : {}),
    };
  }

  async start() {
    const display = await this.desktop.start();
    this.log('demo', 'display', display);
    this.log('demo', 'sound', await this.desktop.startSound());
    // On the user's own sound server the devices' names carry this run's tag.
    this.sound = new SoundDevices({ tag: this.desktop.ownSound ? '' : `_${process.pid}` });
    this.stack = await startDevStack();
    this.log('demo', 'development stack', `meeting service ${this.stack.settings.rootHost}, room server ${this.stack.settings.roomServerUrl}`);
  }

  // Why the members' sound does not travel, or null when it does: only an SFU carries it, and the
  // development stack's SFUs carry media only inside a private network namespace.
  noSoundReason() {
    if (this.stack.settings.mediaInterface) return null;
    return process.env.ZENTO_MEDIA_NAMESPACE_UNAVAILABLE ||
      'outside a private network namespace the room server carries video and levels, not sound';
  }

  async join(userId, userName, roomId) {
    const devices = this.sound.addPerson(userId);
    const participant = new Participant(userId, this);
    this.participants.set(userId, participant);
    const users = JSON.parse(fs.readFileSync(path.join(__dirname, '../../devstack/users.json'), 'utf8')).users;
    const password = (users.find((u) => u.userId === userId) || {}).password || this.stack.settings.defaultPassword;
    const started = await participant.command('init', { rootHost: this.stack.settings.rootHost, logFolder: this.logFolder, password, userName });
    if (started !== 0) throw new Error(`${userId}: Init answered ${started}`);
    const signedIn = await participant.waitFor('Init');
    if (signedIn.args[0] !== 0) throw new Error(`${userId}: sign-in failed with ${signedIn.args[0]}`);
    const joined = await participant.command('join', { roomId, microphone: devices.microphone, speaker: devices.speaker });
    if (joined !== 0) throw new Error(`${userId}: JoinRoom answered ${joined}`);
    await participant.waitFor('OnRoomStateChange', (args) => args[2] === 3);
    return participant;
  }

  async stop() {
    for (const participant of this.participants.values()) await participant.stop();
    this.participants.clear();
    if (this.sound) await this.sound.stop();
    if (this.stack) await this.stack.stop();
    this.stack = null;
    await this.desktop.stop();
  }
}

module.exports = { Meeting, Participant, MEMBER_EVENTS, ROOM_STATES };
