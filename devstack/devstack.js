// Starts the devstack for a Node test or tool and stops it again:
//
//   const { startDevStack } = require('<repo>/devstack/devstack.js');
//   const stack = await startDevStack();          // settings: stack.settings (rootHost, caBundle, …)
//   process.env.ZENTO_TLS_CA_BUNDLE = stack.settings.caBundle;
//   await stack.control('restart room-server');   // one control command, its one-line answer
//   await stack.stop();
//
// The launcher also stops everything by itself when this Node process ends.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const LAUNCHER = path.join(__dirname, 'devstack');

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function control(socketPath, command, timeoutMs = 60000) {
  return new Promise((resolve, reject) => {
    let reply = '';
    const socket = net.createConnection(socketPath, () => socket.write(`${command}\n`));
    socket.setTimeout(timeoutMs, () => socket.destroy(new Error(`devstack: no answer to "${command}"`)));
    socket.on('data', (chunk) => {
      reply += chunk;
      if (reply.includes('\n')) socket.end();
    });
    socket.on('close', () => resolve(reply.split('\n')[0] || 'error no answer'));
    socket.on('error', reject);
  });
}

async function startDevStack({ timeoutMs = 30000 } = {}) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zento-devstack-node-'));
  const settingsFile = path.join(folder, 'settings.json');
  const logFile = path.join(folder, 'launcher.log');
  const out = fs.openSync(logFile, 'a');
  const child = spawn('/usr/bin/python3', [LAUNCHER, 'up', '--quiet', '--state', path.join(folder, 'state'),
    '--settings', settingsFile, '--watch-pid', String(process.pid)], { stdio: ['ignore', out, out] });
  fs.closeSync(out);
  let exited = false;
  const ended = new Promise((resolve) => child.once('exit', () => { exited = true; resolve(); }));

  const deadline = Date.now() + timeoutMs;
  while (!fs.existsSync(settingsFile)) {
    if (exited || Date.now() > deadline) {
      child.kill('SIGKILL');
      const log = fs.readFileSync(logFile, 'utf8');
      fs.rmSync(folder, { recursive: true, force: true });
      throw new Error(`devstack did not start:\n${log}`);
    }
    await sleep(50);
  }
  const settings = JSON.parse(fs.readFileSync(settingsFile, 'utf8'));

  return {
    settings,
    control: (command) => control(settings.controlSocket, command),
    restartRoomServer: () => control(settings.controlSocket, 'restart room-server'),
    async stop() {
      if (!exited) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 15000);
        await ended;
        clearTimeout(timer);
      }
      fs.rmSync(folder, { recursive: true, force: true });
    },
  };
}

module.exports = { startDevStack };
