// The Node helper starts the devstack, reaches its control socket, and leaves nothing running.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const test = require('node:test');

const { startDevStack } = require('../devstack.js');

function portOpen(port) {
  return new Promise((resolve) => {
    const socket = net.createConnection({ host: '127.0.0.1', port });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

test('startDevStack gives the settings, takes control commands and stops everything', async () => {
  const stack = await startDevStack();
  const { settings } = stack;
  assert.match(settings.rootHost, /^https:\/\/127\.0\.0\.1:\d+$/);
  assert.ok(fs.readFileSync(settings.caBundle, 'utf8').includes('BEGIN CERTIFICATE'));
  const ports = [settings.servicePort, settings.pushPort, settings.dataChannelPort, settings.roomServerPort];
  for (const port of ports) assert.equal(await portOpen(port), true, `port ${port}`);

  assert.equal(await stack.restartRoomServer(), 'ok');
  assert.equal(await portOpen(settings.roomServerPort), true);
  assert.match(await stack.control('no such command'), /^error /);

  await stack.stop();
  for (const port of ports) assert.equal(await portOpen(port), false, `port ${port} after stop`);
  assert.equal(fs.existsSync(settings.stateDir), false);
});
