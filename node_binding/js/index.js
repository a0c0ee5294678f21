// The meeting engine for JavaScript: one method per entry of the add-on's method table, promise
// methods for the operations that finish later, and the engine's events as EventEmitter events,
// pushed by the add-on.
'use strict';
const { EventEmitter } = require('node:events');
const path = require('node:path');

// Entry names in the add-on's table. Each method passes its arguments on unchanged.
const METHODS = [
  'SetLogTag', 'GetSDKVersion', 'Init', 'UnInit', 'EnablePublish', 'EnableSubscribe',
  'EnumAudioCaptureDevice', 'EnumSpeakerDevice', 'EnumCameraDevice', 'EnumScreenAndWindow',
  'SetAudioCaptureDevice', 'SetSpeakerDevice', 'SetVideoQuality', 'SetCameraDevice', 'JoinRoom',
  'LeaveRoom', 'StartScreenShare', 'StartScreenWindowShare', 'StopScreenShare',
  'EnablePublishAudioStream', 'EnablePublishVideoStream', 'EnableSubscribeAudioStream',
  'EnableSubscribeVideoStream', 'EnableLoopbackRecording', 'EnableAudioVolumeIndication', 'MuteAudio',
  'MuteVideo', 'KickOut', 'MuteRoom', 'CloseRoom', 'GetRoomAttendees', 'SendCustomMessage',
  'GetRoomInfo', 'getAttendeeInfo', 'GetRoomAttendeeCount', 'GetLogPath', 'UpdateScreenShareSrcInfo',
  'StartPreview', 'StopPreview', 'SetReconnectResumedMediaType', 'TakeSnapshot',
  'SetRemoteDefaultVideoStreamType', 'EnableDualStreamMode', 'SetRemoteVideoStreamType', 'GetVideoFrame',
  'CreateDataChannel', 'SubscribeData', 'DeleteDataChannel', 'GetAudioCaptureDeviceVolume',
  'SetAudioCaptureDeviceVolume', 'GetSpeakerDeviceVolume', 'SetSpeakerDeviceVolume',
  'StartSpeakerDeviceTest', 'StopSpeakerDeviceTest', 'StartAudioDeviceLoopbackTest',
  'StopAudioDeviceLoopbackTest', 'SetScreenShareSceneMode', 'EnableAINSMode',
];

const DEFAULT_TIMEOUT_MS = 20000;

// Result codes of the engine reach JavaScript as an Error with the code attached.
class ConferenceError extends Error {
  constructor(operation, code, message) {
    super(message ?? `${operation} failed with result code ${code}`);
    this.name = 'ConferenceError';
    this.operation = operation;
    this.code = code;
  }
}

// The add-on: ZENTO_CONFERENCE_NODE_EXT names it; else it sits next to this package or in the
// build folder of the source tree.
function loadAddon(addonPath) {
  const candidates = addonPath
    ? [addonPath]
    : [
        process.env.ZENTO_CONFERENCE_NODE_EXT,
        path.join(__dirname, 'ZentoConferenceNodeExt.node'),
        path.join(__dirname, '../../build/bin/ZentoConferenceNodeExt.node'),
      ].filter(Boolean);
  let lastError;
  for (const candidate of candidates) {
    try {
      return require(candidate);
    } catch (error) {
      lastError = error;
    }
  }
  throw lastError;
}

// Events arrive pushed by the add-on in batches, with no timer: the add-on keeps the process alive
// while an engine is signed in and no longer. A listener that throws does not stop the other
// listeners or the rest of the batch; its error is emitted as "error" (or, with no "error"
// listener, printed as a warning).
//
// The promise methods (init, joinRoom, leaveRoom, closeRoom and the room controls) run the engine
// call on the add-on's call thread, so a call that waits on the network never blocks JavaScript,
// and settle on the event that finishes the operation. They reject with a ConferenceError whose
// code is the engine's result code. The synchronous methods named after the add-on's table stay.
class ConferenceEngine extends EventEmitter {
  constructor(options = {}) {
    super();
    this._addon = options.addon ?? loadAddon(options.addonPath);
    this._handle = this._addon.createConfEngine();
    this._timeoutMs = options.timeoutMs ?? DEFAULT_TIMEOUT_MS;
    this._waiters = new Set();
    if (typeof this._addon.setEventListener === 'function') {
      this._addon.setEventListener(this._handle, (events, frames) => this._deliver(events, frames));
    } else {
      // An add-on without pushed events: poll it.
      this._timer = setInterval(() => this.poll(), options.pollIntervalMs ?? 50);
      this._timer.unref();
    }
  }

  // Emits every event queued but not yet pushed, oldest first; answers how many.
  poll() {
    const events = this._addon.loadNodeEvents(this._requireHandle()) ?? [];
    this._deliver(events, []);
    return events.length;
  }

  _deliver(events, frames) {
    for (const { key, parms } of events) this._emitGuarded(key, parms);
    for (const frame of frames) this._emitGuarded('frame', [frame]);
  }

  _emitGuarded(name, args) {
    for (const waiter of [...this._waiters]) waiter(name, args);
    for (const listener of this.rawListeners(name)) {
      try {
        listener.apply(this, args);
      } catch (error) {
        this._listenerFailed(name, error);
      }
    }
  }

  _listenerFailed(eventName, error) {
    const reported = error instanceof Error ? error : new Error(String(error));
    reported.eventName = eventName;
    if (this.listenerCount('error') === 0) {
      process.emitWarning(`a listener of ${eventName} threw: ${reported.stack ?? reported.message}`, 'ConferenceListenerWarning');
      return;
    }
    for (const listener of this.rawListeners('error')) {
      try {
        listener.call(this, reported);
      } catch (nested) {
        process.emitWarning(`an "error" listener threw: ${nested?.stack ?? nested}`, 'ConferenceListenerWarning');
      }
    }
  }

  // Resolves with the arguments of the first event for which decide(name, args) answers 'resolve',
  // rejects for 'reject' (decide may also answer an Error), or after timeoutMs.
  _until(operation, decide, timeoutMs = this._timeoutMs) {
    let waiter;
    let timer;
    const promise = new Promise((resolve, reject) => {
      const finish = (settle, value) => {
        this._waiters.delete(waiter);
        clearTimeout(timer);
        settle(value);
      };
      waiter = (name, args) => {
        const verdict = decide(name, args);
        if (verdict === 'resolve') finish(resolve, args);
        else if (verdict instanceof Error) finish(reject, verdict);
      };
      waiter.cancel = (error) => finish(reject, error);
      timer = setTimeout(() => finish(reject, new ConferenceError(operation, -1, `${operation}: no answer within ${timeoutMs} ms`)), timeoutMs);
      this._waiters.add(waiter);
    });
    promise.cancel = (error) => waiter.cancel(error);
    promise.catch(() => {});  // a cancelled wait is answered by the caller's own rejection
    return promise;
  }

  // Runs a table entry on the call thread; the promise settles with its result.
  _call(name, args) {
    return this._addon.execFunAsync(this._requireHandle(), name, args);
  }

  // Starts `name` and waits for the event that finishes it (decide as for _until): the wait
  // starts first, since the finishing event may come before the call's own answer.
  async _operation(name, args, decide) {
    const finished = decide ? this._until(name, decide) : null;
    let code;
    try {
      code = await this._call(name, args);
    } catch (error) {
      finished?.cancel(error);
      throw error;
    }
    if (code !== 0) {
      const error = new ConferenceError(name, code ?? -1);
      finished?.cancel(error);
      throw error;
    }
    if (finished) await finished;
    return 0;
  }

  /** Signs in; resolves once the engine reports the sign-in, rejects with its result code. */
  init({ rootHost, logFolder, userId, password, userName = userId }) {
    return this._operation('Init', [rootHost, logFolder, userId, password, userName], (name, args) => {
      if (name !== 'Init') return undefined;
      return args[0] === 0 ? 'resolve' : new ConferenceError('Init', args[0]);
    });
  }

  /** Stops the engine (at most about a second); later events no longer arrive. */
  uninit() {
    return this._operation('UnInit', []);
  }

  /** Joins; resolves once in the room (state 3), rejects when the join fails later on. */
  joinRoom(roomId, extendedInfo = '') {
    return this._operation('JoinRoom', [roomId, extendedInfo], (name, args) => {
      if (name === 'OnRoomStateChange' && args[2] === 3) return 'resolve';
      if (name === 'OnRoomError' && args[2] === 9) return new ConferenceError('JoinRoom', Number(args[3]) || 9, `JoinRoom failed: ${args[3]}`);
      return undefined;
    });
  }

  /** Leaves at once; the engine raises no event for it. */
  leaveRoom() {
    return this._operation('LeaveRoom', []);
  }

  /** Closes the room for everyone; resolves when the room reports it closed (state 5). */
  closeRoom() {
    return this._operation('CloseRoom', [], (name, args) => (name === 'OnRoomStateChange' && args[2] === 5 ? 'resolve' : undefined));
  }

  /** Mutes or unmutes the whole room; resolves on the room's state 6 or 7. */
  muteRoom(mute) {
    const state = mute ? 6 : 7;
    return this._operation('MuteRoom', [Boolean(mute)], (name, args) => (name === 'OnRoomStateChange' && args[2] === state ? 'resolve' : undefined));
  }

  /** Mutes or unmutes a member's audio; resolves when the member's state says so. */
  muteAudio(mute, userId) {
    return this._memberControl('MuteAudio', [Boolean(mute), userId], userId, mute ? [9, 11] : [10, 12]);
  }

  /** Mutes or unmutes a member's camera; resolves when the member's state says so. */
  muteVideo(mute, userId) {
    return this._memberControl('MuteVideo', [Boolean(mute), userId], userId, mute ? [13, 15] : [14, 16]);
  }

  /** Removes a member; resolves when the member is reported kicked out. */
  kickOut(userId) {
    return this._memberControl('KickOut', [userId], userId, [17]);
  }

  /** Sends a custom message (userId "" for the whole room); resolves once the service took it. */
  sendCustomMessage(data, userId = '') {
    return this._operation('SendCustomMessage', [data, userId]);
  }

  _memberControl(name, args, userId, memberEvents) {
    return this._operation(name, args, (event, eventArgs) =>
      event === 'OnRoomMemberStateChange' && eventArgs[2] === userId && memberEvents.includes(eventArgs[3]) ? 'resolve' : undefined);
  }

  // Destroys the engine (which stops it first). Further calls throw; pending promises reject.
  close() {
    if (!this._handle) return;
    clearInterval(this._timer);
    const handle = this._handle;
    this._handle = null;
    for (const waiter of [...this._waiters]) waiter.cancel(new ConferenceError('close', -1, 'the conference engine was closed'));
    this._addon.destroyConfEngine(handle);
  }

  get closed() {
    return this._handle === null;
  }

  _requireHandle() {
    if (!this._handle) throw new Error('the conference engine is closed');
    return this._handle;
  }
}

for (const name of METHODS) {
  Object.defineProperty(ConferenceEngine.prototype, name, {
    value: function (...args) {
      return this._addon.execFun(this._requireHandle(), name, args);
    },
    writable: true,
    configurable: true,
  });
}

module.exports = { ConferenceEngine, ConferenceError, METHODS, loadAddon };
