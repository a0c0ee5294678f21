// The demo's sound: a virtual microphone and speaker per person on the sound server, speech played
// into a microphone, a device recorded with the wall-clock time of its first sample, and what two
// recordings tell: the level of one over a sentence and how late it follows the other.
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');

const RATE = 48000;
const BLOCK_MS = 10;
const BLOCK = (RATE * BLOCK_MS) / 1000;
// Blocks quieter than this hold no speech (espeak-ng's sentences sit around -20 dBFS).
const SPEECH_DBFS = -40;

function pactl(args) {
  return execFileSync('pactl', args, { encoding: 'utf8', timeout: 10000 }).trim();
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// A sentence spoken by espeak-ng into a WAV file.
function renderSpeech(text, file) {
  execFileSync('espeak-ng', ['-s', '150', '-w', file, text], { timeout: 30000 });
  return file;
}

function dbfs(rms) {
  return rms > 0 ? 20 * Math.log10(rms / 32768) : -Infinity;
}

// RMS of each 10 ms block of 16-bit samples.
function blockLevels(samples) {
  const count = Math.floor(samples.length / BLOCK);
  const levels = new Float64Array(count);
  for (let b = 0; b < count; b += 1) {
    let sum = 0;
    for (let i = b * BLOCK; i < (b + 1) * BLOCK; i += 1) sum += samples[i] * samples[i];
    levels[b] = Math.sqrt(sum / BLOCK);
  }
  return levels;
}

// First and last block louder than SPEECH_DBFS, or null for silence.
function speechSpan(levels) {
  let first = -1;
  let last = -1;
  for (let b = 0; b < levels.length; b += 1) {
    if (dbfs(levels[b]) > SPEECH_DBFS) {
      if (first < 0) first = b;
      last = b;
    }
  }
  return first < 0 ? null : { first, last };
}

function pearson(a, b) {
  const n = a.length;
  let ma = 0;
  let mb = 0;
  for (let i = 0; i < n; i += 1) {
    ma += a[i];
    mb += b[i];
  }
  ma /= n;
  mb /= n;
  let ab = 0;
  let aa = 0;
  let bb = 0;
  for (let i = 0; i < n; i += 1) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) ** 2;
    bb += (b[i] - mb) ** 2;
  }
  return aa > 0 && bb > 0 ? ab / Math.sqrt(aa * bb) : 0;
}

// How a recording follows a reference that holds a sentence, both as block levels starting at the
// same moment: the delay (in blocks, up to maxLag) at which the loudness envelopes match best, that
// match (correlation, -1 to 1), and the heard RMS over the sentence at that delay.
function compareRecordings(reference, heard, maxLag = 150) {
  const span = speechSpan(reference);
  if (!span) return null;
  const said = reference.subarray(span.first, span.last + 1);
  let best = { lag: 0, match: -Infinity };
  for (let lag = 0; lag <= maxLag && span.last + lag < heard.length; lag += 1) {
    const match = pearson(said, heard.subarray(span.first + lag, span.last + lag + 1));
    if (match > best.match) best = { lag, match };
  }
  const window = heard.subarray(span.first + best.lag, span.last + best.lag + 1);
  let sum = 0;
  for (const level of window) sum += level * level;
  const rms = window.length ? Math.sqrt(sum / window.length) : 0;
  return { span, lag: best.lag, match: Number.isFinite(best.match) ? best.match : 0, rms, dbfs: dbfs(rms) };
}

// 16-bit mono PCM as a WAV file.
function writeWav(file, samples, rate = RATE) {
  const data = Buffer.from(samples.buffer, samples.byteOffset, samples.length * 2);
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(data.length, 40);
  fs.writeFileSync(file, Buffer.concat([head, data]));
}

// The samples of a WAV file this module wrote.
function readWav(file) {
  const bytes = fs.readFileSync(file);
  const data = bytes.subarray(44);
  return { rate: bytes.readUInt32LE(24), samples: new Int16Array(data.buffer.slice(data.byteOffset, data.byteOffset + (data.length & ~1))) };
}

// A picture of a WAV file's spectrum over time.
function spectrogram(wavFile, pngFile, title) {
  execFileSync('sox', [wavFile, '-n', 'spectrogram', '-o', pngFile, '-t', title, '-x', '1000', '-y', '257'], { timeout: 60000 });
}

// Records a device (a source, or a sink's ".monitor") as 48 kHz mono. `origin` is the wall-clock time
// (ms) of the first sample: the earliest time any chunk could have begun, given the samples before it.
class Recorder {
  constructor(device) {
    this.device = device;
    this.samples = null;
    this.chunks = [];
    this.bytes = 0;
    this.origin = Infinity;
    this.child = spawn('parec', ['-d', device, '--format=s16le', `--rate=${RATE}`, '--channels=1', '--latency-msec=10'],
      { stdio: ['ignore', 'pipe', 'ignore'] });
    this.exited = new Promise((resolve) => {
      this.child.once('exit', resolve);
      this.child.once('error', resolve);  // parec missing: nothing is recorded
    });
    this.child.stdout.on('data', (chunk) => {
      const now = performance.timeOrigin + performance.now();
      this.chunks.push(chunk);
      this.bytes += chunk.length;
      this.origin = Math.min(this.origin, now - (this.bytes / 2 / RATE) * 1000);
    });
  }

  // Resolves once samples arrive (the stream is connected), or rejects after timeoutMs.
  async started(timeoutMs = 10000) {
    const deadline = Date.now() + timeoutMs;
    while (this.bytes === 0) {
      if (Date.now() > deadline || this.child.exitCode !== null) throw new Error(`no sound recorded from ${this.device}`);
      await sleep(20);
    }
  }

  // Stops recording; the samples from `origin` on.
  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGTERM');
    await this.exited;
    const all = Buffer.concat(this.chunks);
    this.samples = new Int16Array(all.buffer.slice(all.byteOffset, all.byteOffset + (all.length & ~1)));
    return this.samples;
  }
}

// Block levels of two recordings from the later of their origins on, so that block i of each is the
// same moment.
function aligned(first, second) {
  const start = Math.max(first.origin, second.origin);
  const skip = (recorder) => Math.round((start - recorder.origin) / BLOCK_MS) * BLOCK;
  return [blockLevels(first.samples.subarray(skip(first))), blockLevels(second.samples.subarray(skip(second)))];
}

// The people's virtual devices on the sound server in $PULSE_SERVER, and the players and recorders
// started on them; stop() removes them all. On a shared sound server the names carry a tag.
class SoundDevices {
  constructor({ tag = '' } = {}) {
    this.tag = tag;
    this.modules = [];
    this.players = new Set();
    this.recorders = new Set();
    this.people = new Map();
  }

  load(module, ...args) {
    this.modules.push(pactl(['load-module', module, ...args]));
  }

  // A microphone (a source fed by its own sink) and a speaker (a sink whose monitor is recorded).
  addPerson(userId) {
    if (this.people.has(userId)) return this.people.get(userId);
    const name = `${userId.replace(/[^A-Za-z0-9]/g, '_')}${this.tag}`;
    const devices = { microphone: `${name}_mic`, feed: `${name}_mic_feed`, speaker: `${name}_speaker` };
    this.load('module-null-sink', `sink_name=${devices.feed}`, `rate=${RATE}`, 'channels=1',
      `sink_properties=device.description=${name}-voice`);
    this.load('module-remap-source', `source_name=${devices.microphone}`, `master=${devices.feed}.monitor`,
      `source_properties=device.description=${name}-microphone`);
    this.load('module-null-sink', `sink_name=${devices.speaker}`, `rate=${RATE}`, 'channels=2',
      `sink_properties=device.description=${name}-speaker`);
    this.people.set(userId, devices);
    return devices;
  }

  // Plays a WAV file into the person's microphone, again and again after pauseMs when looping.
  // Resolves `done` when it has played (once) or was stopped.
  speak(userId, wavFile, { loop = false, pauseMs = 1500 } = {}) {
    const { feed } = this.people.get(userId);
    let stopped = false;
    let child = null;
    const player = {
      stop: () => {
        stopped = true;
        if (child && child.exitCode === null) child.kill('SIGTERM');
        this.players.delete(player);
      },
    };
    player.done = (async () => {
      do {
        child = spawn('paplay', ['-d', feed, wavFile], { stdio: 'ignore' });
        const code = await new Promise((resolve) => {
          child.once('exit', resolve);
          child.once('error', () => resolve('not started'));
        });
        if (code !== 0 && !stopped) throw new Error(`paplay into ${feed} ended with ${code}`);
        if (loop && !stopped) await sleep(pauseMs);
      } while (loop && !stopped);
      this.players.delete(player);
    })();
    this.players.add(player);
    return player;
  }

  // Resolves with the speaker's name once something plays on the person's speaker (the engine has
  // opened the remote sound there).
  async waitForPlayback(userId, timeoutMs = 20000) {
    const { speaker } = this.people.get(userId);
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const sink = pactl(['list', 'short', 'sinks']).split('\n').map((line) => line.split('\t'))
        .find((fields) => fields[1] === speaker);
      const playing = sink && pactl(['list', 'short', 'sink-inputs']).split('\n')
        .some((line) => line.split('\t')[1] === sink[0]);
      if (playing) return speaker;
      if (Date.now() > deadline) throw new Error(`nothing plays on ${speaker} within ${timeoutMs} ms`);
      await sleep(100);
    }
  }

  record(device) {
    const recorder = new Recorder(device);
    this.recorders.add(recorder);
    recorder.exited.then(() => this.recorders.delete(recorder));
    return recorder;
  }

  async stop() {
    for (const player of [...this.players]) player.stop();
    for (const recorder of [...this.recorders]) await recorder.stop();
    for (const module of this.modules.reverse()) {
      try {
        pactl(['unload-module', module]);
      } catch {
        // the sound server is gone already
      }
    }
    this.modules = [];
    this.people.clear();
  }
}

module.exports = {
  SoundDevices, Recorder, renderSpeech, writeWav, readWav, spectrogram, blockLevels, compareRecordings, aligned,
  dbfs, BLOCK_MS, RATE,
};
