// Compiled with tsc --noEmit: the declarations accept what the add-on takes and refuse mistakes.
import { ConferenceEngine, ConferenceError, Attendee, VideoFrameResult } from '../../js/index';

const engine = new ConferenceEngine({ timeoutMs: 5000 });
engine.on('OnRoomStateChange', (roomId: string, localUserId: string | null, state) => {
  const s: 1 | 2 | 3 | 4 | 5 | 6 | 7 = state;
  void [roomId, localUserId, s];
});
engine.on('OnAudioVolumeIndication', (_room, _uid, volumes) => {
  for (const key of Object.keys(volumes)) void volumes[key].uid.toUpperCase();
});
engine.once('Init', (result: number) => void result);
engine.on('OnRepeatLogin', (roomId, localUserId) => void [roomId, localUserId]);

const code: number = engine.JoinRoom('room-1', '');
const attendees = engine.GetRoomAttendees();
if (attendees !== -1) {
  const first: Attendee | undefined = attendees[0];
  void first?.m_pUserId;
}
const frame = engine.GetVideoFrame('bob', 640, 480, 0, Buffer.alloc(640 * 480 * 1.5));
if (frame !== -1) {
  const result: VideoFrameResult = frame;
  void result.ret;
}
engine.StartScreenShare(1, 0, { excludeWindowList: [1, 2] });
engine.StartScreenShare(1, 0, null);
void code;

// @ts-expect-error booleans must be booleans
engine.EnablePublish(1, 0);
// @ts-expect-error user ids are texts
engine.MuteAudio(true, 42);
// @ts-expect-error JoinRoom takes the room id and the extended info
engine.JoinRoom('room-1');
// @ts-expect-error no such event
engine.on('OnSomethingElse', () => {});
// @ts-expect-error the listener's parameters follow the event
engine.on('OnRoomError', (roomId: string, localUserId: string | null, errorCode: string) => void errorCode);
// @ts-expect-error quality is 1 to 4
engine.SetVideoQuality(5);

engine.on('frame', (frame) => void [frame.userId, frame.sourceType, frame.width, frame.height, frame.timestamp]);
engine.on('error', (error) => void error.eventName);
async function promises(): Promise<void> {
  await engine.init({ rootHost: 'https://h', logFolder: '/tmp', userId: 'me', password: 'p' });
  await engine.joinRoom('room-1');
  await engine.muteAudio(true, 'me');
  try {
    await engine.closeRoom();
  } catch (error) {
    if (error instanceof ConferenceError) void error.code.toFixed();
  }
  // @ts-expect-error init takes one record
  await engine.init('https://h', '/tmp', 'me', 'p', 'Me');
}
void promises;

engine.close();
