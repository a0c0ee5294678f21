// Types of the meeting engine for JavaScript (ZentoConferenceNodeExt.node).
//
// Conventions of the add-on that the types make visible:
// - booleans must be JavaScript booleans (a number reads as false), texts must be strings (a
//   number reads as ""), integers must be numbers;
// - a call with the wrong number of arguments answers undefined (or -1 for a few entries);
// - most entries answer the engine's result code (0 success), or -1 without a signed-in engine.
import { EventEmitter } from 'node:events';

/** The engine's result code: 0 success, 1-22 refusals, 101-108 device errors; -1 no engine. */
export type ResultCode = number;

/** 1 idle, 2 joining, 3 in the room, 4 reconnecting, 5 closed or left, 6 muted, 7 unmuted. */
export type RoomState = 1 | 2 | 3 | 4 | 5 | 6 | 7;
/** 0 remote camera, 1 local camera preview, 2 screen share. */
export type VideoSourceType = 0 | 1 | 2;
/** 1 FLUENT (240 lines), 2 SD (360), 3 HD (720), 4 FHD (1080). */
export type VideoQuality = 1 | 2 | 3 | 4;

export interface AudioDevice {
  id: number;
  guid: string;
  name: string;
  /** 1 capture, 2 playback. */
  type: number;
  /** 1 when the system's default device, else 0. */
  isSystemDefault: 0 | 1;
}

export interface CameraDevice {
  id: number;
  guid: string;
  name: string;
}

export interface ScreenShareSource {
  /** A screen id, or an X window id for windows. */
  id: number;
  /** 1 screen, 2 application window. */
  type: 1 | 2;
  thumbnailWidth: number;
  thumbnailHeight: number;
  thumbnailData?: Buffer;
  thumbnailDataLength: number;
  /** Position on the desktop, when known. */
  x?: number;
  y?: number;
  width?: number;
  height?: number;
  name: string;
}

export interface Attendee {
  m_pUserName: string;
  m_pUserId: string;
  /** Always 0. */
  m_micState: number;
  /** 1 publishing, 2 muted by the member, 3 muted by the host, 4 not publishing. */
  m_audioState: number;
  m_cameraState: number;
  /** 1 sharing, 2 not sharing. */
  m_screenShareState: number;
}

export interface RoomInfo {
  m_conferenceState: RoomState;
  /** Room-wide flags: 1 set, 2 clear. */
  m_audioState: number;
  m_videoState: number;
  m_shareState: number;
  m_roomId: string;
}

export interface ShareOptions {
  /** Windows (X window ids) left out of a screen share. */
  excludeWindowList?: number[];
}

export interface VideoFrameResult {
  /**
   * 0 copied into the buffer; 1 the frame has another size (width and height tell it); 2 no frame;
   * 3 no new frame since the last copy; 5 the buffer argument is no Buffer; 6 its bytes could not
   * be reached; 7 the buffer is shorter than width * height * 3 / 2 bytes (nothing written).
   */
  ret: 0 | 1 | 2 | 3 | 5 | 6 | 7;
  width: number;
  height: number;
  yStride: 0;
  rotation: 0;
}

/** Room events start with the room id ("null" before the first join) and the local user id. */
type Room = [roomId: string, localUserId: string | null];

export interface ConferenceEvents {
  Init: [result: ResultCode];
  OnRtcStats: [...Room, txBitrate: number, rxBitrate: number, txPacketLossRate: number, rxPacketLossRate: number, netDelay: number];
  OnAudioStateChanged: [...Room, userId: string, audioState: number];
  OnVideoStateChanged: [...Room, userId: string, videoKind: 1 | 2, videoState: number, stateError: number];
  OnActiveSpeaker: [...Room, userId: string, volume: number];
  /** Member events 1-17: joined, left, publishing changes, mutes, kicked out. */
  OnRoomMemberStateChange: [...Room, userId: string, memberEvent: number];
  /** The local user signed in elsewhere. */
  OnRepeatLogin: [...Room];
  OnRoomStateChange: [...Room, roomState: RoomState];
  OnRoomError: [...Room, errorCode: number, reason: string | null];
  OnCustomMessage: [...Room, message: string, senderUserId: string, target: string | null];
  /** deviceType 1 capture, 2 playback; deviceState 1 plugged in, 2 unplugged. */
  OnAudioDeviceStateChange: [deviceType: number, deviceState: number];
  OnAudioDefaultDeviceChanged: [deviceType: number];
  OnVideoDeviceStateChange: [deviceState: number];
  OnNetworkQuality: [...Room, userId: string, txQuality: number, rxQuality: number];
  OnSnapshotTaken: [...Room, userId: string, sourceType: VideoSourceType, filePath: string, width: number, height: number, errorCode: number];
  /** An object with keys "0", "1", ... (not an array). */
  OnAudioVolumeIndication: [...Room, volumes: Record<string, { uid: string; volume: number }>];
  OnDataMessageReceived: [...Room, message: string];
}

/** A remote video frame that arrived; fetch its pixels with GetVideoFrame. */
export interface FrameNotice {
  userId: string;
  /** 0 camera, 2 screen share. */
  sourceType: number;
  width: number;
  height: number;
  /** Arrival, in milliseconds since the epoch. */
  timestamp: number;
}

export interface PackageEvents {
  frame: [frame: FrameNotice];
  /** A listener threw; eventName names the event it was called for. */
  error: [error: Error & { eventName?: string }];
}

export type ConferenceEventName = keyof ConferenceEvents | keyof PackageEvents;
type EventArgs<K extends ConferenceEventName> = K extends keyof ConferenceEvents
  ? ConferenceEvents[K]
  : K extends keyof PackageEvents
    ? PackageEvents[K]
    : never;

/** An engine operation that failed: code is the engine's result code (-1 no answer in time). */
export declare class ConferenceError extends Error {
  readonly operation: string;
  readonly code: number;
}

export interface SignIn {
  rootHost: string;
  logFolder: string;
  userId: string;
  password: string;
  /** Defaults to userId. */
  userName?: string;
}

export interface ConferenceEngineOptions {
  /** Path of ZentoConferenceNodeExt.node; default: $ZENTO_CONFERENCE_NODE_EXT, then next to the package. */
  addonPath?: string;
  /** An add-on already loaded (it must offer the four exports). */
  addon?: NativeAddon;
  /** How often an add-on without pushed events is polled, in milliseconds; default 50. */
  pollIntervalMs?: number;
  /** How long a promise method waits for the event that finishes it; default 20000 ms. */
  timeoutMs?: number;
}

/** The add-on's exports. */
export interface NativeAddon {
  createConfEngine(): object;
  destroyConfEngine(handle: object): void;
  execFun(handle: object, name: string, args: unknown[]): unknown;
  loadNodeEvents(handle: object): Array<{ key: string; parms: unknown[] }> | undefined;
  /** Pushes events and frame notices to listener in batches; null stops it. */
  setEventListener?(handle: object, listener: ((events: Array<{ key: string; parms: unknown[] }>, frames: FrameNotice[]) => void) | null): void;
  /** Runs an entry that makes no JavaScript values on the handle's call thread. */
  execFunAsync?(handle: object, name: string, args: Array<string | number | boolean>): Promise<unknown>;
}

export declare class ConferenceEngine extends EventEmitter {
  constructor(options?: ConferenceEngineOptions);

  on<K extends ConferenceEventName>(event: K, listener: (...args: EventArgs<K>) => void): this;
  once<K extends ConferenceEventName>(event: K, listener: (...args: EventArgs<K>) => void): this;
  off<K extends ConferenceEventName>(event: K, listener: (...args: EventArgs<K>) => void): this;
  emit<K extends ConferenceEventName>(event: K, ...args: EventArgs<K>): boolean;

  /** Emits every queued event not yet pushed; answers how many. */
  poll(): number;
  /** Destroys the engine; every later call throws and pending promises reject. */
  close(): void;
  readonly closed: boolean;

  // Promises: the engine call runs off the JavaScript thread; each settles on the event that
  // finishes the operation and rejects with a ConferenceError carrying the result code.
  /** Resolves once the engine reports a successful sign-in. */
  init(signIn: SignIn): Promise<0>;
  uninit(): Promise<0>;
  /** Resolves in the room (state 3); rejects when the join fails later (OnRoomError 9). */
  joinRoom(roomId: string, extendedInfo?: string): Promise<0>;
  leaveRoom(): Promise<0>;
  /** Resolves when the room reports itself closed (state 5). */
  closeRoom(): Promise<0>;
  muteRoom(mute: boolean): Promise<0>;
  muteAudio(mute: boolean, userId: string): Promise<0>;
  muteVideo(mute: boolean, userId: string): Promise<0>;
  kickOut(userId: string): Promise<0>;
  sendCustomMessage(data: string, userId?: string): Promise<0>;

  // Lifecycle
  SetLogTag(tag: string): 0 | -1;
  GetSDKVersion(installFolder: string, shellVersion: string): string | -1;
  /** 0 once the engine is started; the sign-in result arrives as the "Init" event. */
  Init(rootHost: string, logBaseFolder: string, userId: string, password: string, userName: string): 0 | -1 | undefined;
  UnInit(): 0 | -1;
  GetLogPath(): string;

  // Devices
  EnumAudioCaptureDevice(): AudioDevice[] | undefined;
  EnumSpeakerDevice(): AudioDevice[] | undefined;
  EnumCameraDevice(): CameraDevice[] | undefined;
  EnumScreenAndWindow(): ScreenShareSource[] | undefined;
  SetAudioCaptureDevice(deviceId: number): ResultCode;
  SetSpeakerDevice(deviceId: number): ResultCode;
  /** The capture volume (0-255), or the engine's code made negative. */
  GetAudioCaptureDeviceVolume(): number;
  SetAudioCaptureDeviceVolume(volume: number): ResultCode;
  GetSpeakerDeviceVolume(): number;
  SetSpeakerDeviceVolume(volume: number): ResultCode;
  StartSpeakerDeviceTest(wavPath: string): ResultCode;
  StopSpeakerDeviceTest(): ResultCode;
  StartAudioDeviceLoopbackTest(indicationIntervalMs: number): ResultCode;
  StopAudioDeviceLoopbackTest(): ResultCode;
  EnableAINSMode(enable: boolean): ResultCode;
  EnableLoopbackRecording(enable: boolean): ResultCode;

  // Camera and video
  SetCameraDevice(deviceId: number): ResultCode;
  SetVideoQuality(quality: VideoQuality): ResultCode;
  StartPreview(): ResultCode;
  StopPreview(): ResultCode;
  EnableDualStreamMode(enable: boolean): ResultCode;
  /** 0 low (small stream), 1 high. */
  SetRemoteDefaultVideoStreamType(streamType: 0 | 1): ResultCode;
  SetRemoteVideoStreamType(userId: string, streamType: 0 | 1): ResultCode;
  /** Copies the latest frame (planar I420, width * height * 3 / 2 bytes) into buffer; -1 before Init. */
  GetVideoFrame(userId: string, width: number, height: number, sourceType: VideoSourceType, buffer: Buffer): VideoFrameResult | -1;
  TakeSnapshot(userId: string, sourceType: VideoSourceType, filePath: string): ResultCode;

  // Room
  JoinRoom(roomId: string, extendedInfo: string): ResultCode;
  LeaveRoom(): ResultCode;
  EnablePublish(audio: boolean, video: boolean): ResultCode;
  EnableSubscribe(audio: boolean, video: boolean): ResultCode;
  EnablePublishAudioStream(enable: boolean): ResultCode;
  EnablePublishVideoStream(enable: boolean): ResultCode;
  EnableSubscribeAudioStream(enable: boolean, userId: string): ResultCode;
  /** camera: true for the camera stream, false for the screen share. */
  EnableSubscribeVideoStream(enable: boolean, userId: string, camera: boolean): ResultCode;
  /** The engine indicates every 1000 ms whenever the interval is above 0. */
  EnableAudioVolumeIndication(enable: boolean, intervalMs: number): ResultCode;
  MuteAudio(mute: boolean, userId: string): ResultCode;
  MuteVideo(mute: boolean, userId: string): ResultCode;
  KickOut(userId: string): ResultCode;
  MuteRoom(mute: boolean): ResultCode;
  CloseRoom(): ResultCode;
  GetRoomAttendees(): Attendee[] | -1;
  GetRoomAttendeeCount(): number;
  GetRoomInfo(): RoomInfo | -1;
  getAttendeeInfo(userId: string): Attendee | -1;
  /** userId "" sends to the whole room. */
  SendCustomMessage(data: string, userId: string): ResultCode;
  /** Non-zero flags restore audio, camera and share after a reconnect. */
  SetReconnectResumedMediaType(audio: number, video: number, videoShare: number): ResultCode;

  // Screen share
  /** resolution 0 means 720 lines. */
  StartScreenShare(screenId: number, resolution: number, options: ShareOptions | null): ResultCode;
  StartScreenWindowShare(windowId: number, resolution: number): ResultCode;
  /** -1 leaves a value as it is; sourceKind 1 window, else screen. */
  UpdateScreenShareSrcInfo(deviceId: number, resolution: number, sourceKind: number, options: ShareOptions | null): ResultCode;
  StopScreenShare(): ResultCode;
  /** 1 fluency, 2 quality. */
  SetScreenShareSceneMode(sceneMode: 1 | 2): ResultCode;

  // Data channel
  CreateDataChannel(): ResultCode;
  SubscribeData(topic: string): ResultCode;
  DeleteDataChannel(): ResultCode;
}

/** The entry names of the add-on's method table. */
export declare const METHODS: readonly string[];
export declare function loadAddon(addonPath?: string): NativeAddon;
