// What the demo's transcript and sound check compute from what the participants received: camera
// latency from the test pattern's bar, and the level and delay of a recorded sentence.
'use strict';

const test = require('node:test');
const assert = require('node:assert');

const { cameraLatencies } = require('../summary');
const { compareRecordings, blockLevels, dbfs, BLOCK_MS, RATE } = require('../sound');

// Frames of a 640-wide pattern at 15 a second from t0: [time, bar x, width]; the bar moves 20 px a frame.
function pattern(count, { t0 = 1000, width = 640, delay = 0, every = 1 } = {}) {
  const frames = [];
  for (let i = 0; i < count; i += every) frames.push([t0 + Math.round((i * 1000) / 15) + delay, ((i * 20) % 640) * (width / 640), width]);
  return frames;
}

test('camera latency is matched by the bar position', async (t) => {
  const cases = [
    { name: 'steady delay across the bar wrapping', received: pattern(100, { delay: 85 }), sent: pattern(100), expect: 85 },
    { name: 'a half-size stream', received: pattern(100, { delay: 40, width: 320 }), sent: pattern(100), expect: 40 },
    { name: 'every third frame received', received: pattern(99, { delay: 120, every: 3 }), sent: pattern(99), expect: 120 },
  ];
  for (const { name, received, sent, expect } of cases) {
    await t.test(name, () => {
      const latencies = cameraLatencies(received, sent);
      assert.strictEqual(latencies.length, received.length);
      for (const latency of latencies) assert.ok(Math.abs(latency - expect) <= 1, `${latency} ms, not ${expect}`);
    });
  }
  await t.test('a frame whose preview is missing is not matched with the bar\'s previous pass', () => {
    const sent = pattern(100).filter((frame, i) => i !== 50);
    const latencies = cameraLatencies([pattern(100, { delay: 30 })[50]], sent);
    assert.deepStrictEqual(latencies, []);
  });
});

// 10 ms blocks of a 1 kHz tone where `loud` says so, else silence.
function tone(blocks) {
  const samples = new Int16Array(blocks.length * (RATE / 100));
  blocks.forEach((loud, b) => {
    if (!loud) return;
    for (let i = 0; i < RATE / 100; i += 1) {
      const n = b * (RATE / 100) + i;
      samples[n] = Math.round(8000 * Math.sin((2 * Math.PI * 1000 * n) / RATE));
    }
  });
  return blockLevels(samples);
}

test('a recorded sentence is found in the listener\'s recording with its delay and level', () => {
  // Two "words" with a pause, heard 230 ms later at half the amplitude.
  const words = [...Array(20).fill(0), ...Array(40).fill(1), ...Array(15).fill(0), ...Array(30).fill(1), ...Array(60).fill(0)];
  const said = tone(words);
  const heard = tone([...Array(23).fill(0), ...words]).map((level) => level / 2);
  const result = compareRecordings(said, heard);
  assert.strictEqual(result.lag * BLOCK_MS, 230);
  assert.ok(result.match > 0.95, `match ${result.match}`);
  // Over the sentence, pause included: 70 of its 85 blocks hold the tone at half amplitude.
  const expected = dbfs((4000 / Math.SQRT2) * Math.sqrt(70 / 85));
  assert.ok(Math.abs(result.dbfs - expected) < 0.2, `${result.dbfs} dBFS, not ${expected}`);

  const silence = compareRecordings(said, new Float64Array(heard.length));
  assert.strictEqual(silence.dbfs, -Infinity);
  assert.strictEqual(compareRecordings(new Float64Array(100), heard), null, 'no sentence said');
});
