// The desktop the demo runs on: the X display in $DISPLAY, or a private Xvfb with the openbox window
// manager; the user's sound server, or a private PulseAudio with a virtual speaker and microphone.
// What is started here is stopped again by stop().
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function until(condition, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

function answers(display) {
  try {
    execFileSync('xdpyinfo', ['-display', display], { stdio: 'ignore', timeout: 5000 });
    return true;
  } catch {
    return false;
  }
}

class Desktop {
  constructor() {
    this.children = [];
    this.folder = null;
    this.display = process.env.DISPLAY || '';
    this.ownSound = false;  // whether startSound started the sound server
  }

  async start() {
    if (this.display && answers(this.display)) return this.display;
    this.folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zento-demo-x-'));
    const displayFile = path.join(this.folder, 'display');
    const out = fs.openSync(displayFile, 'w');
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x720x24', '-nolisten', 'tcp', '-noreset'],
      { stdio: ['ignore', 'ignore', 'ignore', out] });
    fs.closeSync(out);
    this.children.push(xvfb);
    await until(() => fs.readFileSync(displayFile, 'utf8').trim() !== '', 10000, 'Xvfb');
    this.display = `:${fs.readFileSync(displayFile, 'utf8').trim()}`;
    process.env.DISPLAY = this.display;
    const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore', env: { ...process.env, HOME: this.folder } });
    this.children.push(wm);
    await until(() => {
      try {
        return execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8' }).includes('window id');
      } catch {
        return false;
      }
    }, 10000, 'openbox');
    return this.display;
  }

  // A sound server for the participants' microphones and speakers.
  async startSound() {
    try {
      execFileSync('pactl', ['info'], { stdio: 'ignore', timeout: 5000 });
      return 'the user\'s sound server';
    } catch {
      // none reachable: start one of our own below
    }
    if (!this.folder) this.folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zento-demo-x-'));
    const runtime = path.join(this.folder, 'pulse');
    fs.mkdirSync(runtime, { recursive: true, mode: 0o700 });
    const script = path.join(this.folder, 'demo.pa');
    fs.writeFileSync(script, [
      `load-module module-native-protocol-unix auth-anonymous=1 socket=${runtime}/native`,
      'load-module module-null-sink sink_name=demo_speaker',
      'load-module module-null-sink sink_name=demo_mic_feed rate=16000 channels=1',
      'load-module module-remap-source source_name=demo_mic master=demo_mic_feed.monitor',
      'set-default-sink demo_speaker',
      'set-default-source demo_mic',
      '',
    ].join('\n'));
    const env = { ...process.env, HOME: this.folder, XDG_RUNTIME_DIR: this.folder, PULSE_RUNTIME_PATH: runtime,
      PULSE_STATE_PATH: path.join(this.folder, 'pulse-state') };
    const pulse = spawn('pulseaudio', ['--daemonize=no', '--exit-idle-time=-1', '-n', `--file=${script}`,
      `--log-target=file:${path.join(this.folder, 'pulse.log')}`], { stdio: 'ignore', env });
    this.children.push(pulse);
    process.env.PULSE_SERVER = `unix:${runtime}/native`;
    this.ownSound = true;
    await until(() => {
      try {
        execFileSync('pactl', ['info'], { stdio: 'ignore', timeout: 2000 });
        return true;
      } catch {
        return false;
      }
    }, 10000, 'PulseAudio');
    return 'a private PulseAudio with a virtual speaker and microphone';
  }

  // A real application window to share: a clock that ticks every second. Resolves with its X window id.
  async openClock(title) {
    const clock = spawn('xclock', ['-update', '1', '-digital', '-geometry', '480x120+100+100', '-title', title],
      { stdio: 'ignore' });
    this.children.push(clock);
    let id = 0;
    await until(() => {
      try {
        const found = execFileSync('xdotool', ['search', '--name', `^${title}$`], { encoding: 'utf8' }).trim();
        id = Number(found.split('\n')[0]);
        return id > 0;
      } catch {
        return false;
      }
    }, 10000, 'the shared window');
    return id;
  }

  async stop() {
    for (const child of this.children.reverse()) {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await Promise.race([new Promise((resolve) => child.once('exit', resolve)), sleep(3000)]);
        if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      }
    }
    this.children = [];
    if (this.folder) fs.rmSync(this.folder, { recursive: true, force: true });
  }
}

module.exports = { Desktop, sleep, until };
