// The meeting engine for JavaScript: one method per entry of the add-on's method table, and the
// engine's events as EventEmitter events, fed by polling loadNodeEvents.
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

const DEFAULT_POLL_INTERVAL_MS = 50;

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

class ConferenceEngine extends EventEmitter {
  constructor(options = {}) {
    super();
    this._addon = options.addon ?? loadAddon(options.addonPath);
    this._handle = this._addon.createConfEngine();
    this._timer = setInterval(() => this.poll(), options.pollIntervalMs ?? DEFAULT_POLL_INTERVAL_MS);
  }

  // Emits every queued event now, oldest first, as (name, ...parameters). Returns how many.
  poll() {
    const events = this._addon.loadNodeEvents(this._requireHandle()) ?? [];
    for (const { key, parms } of events) this.emit(key, ...parms);
    return events.length;
  }

  // Stops polling and destroys the engine (which stops it first). Further calls throw.
  close() {
    if (!this._handle) return;
    clearInterval(this._timer);
    const handle = this._handle;
    this._handle = null;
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

module.exports = { ConferenceEngine, METHODS, loadAddon };
