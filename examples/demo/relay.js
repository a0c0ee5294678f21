// The interactive page's way out of the private network namespace the demo runs in: the page's
// server listens on a Unix socket in the filesystem, which every network namespace shares, and this
// relay listens on a loopback port where the browser is and passes each connection through, bytes
// unchanged (the server still checks Host and Origin against the relay's address).
'use strict';

const net = require('node:net');

// Resolves once listening on 127.0.0.1:port (0: any free port) with the address the browser uses,
// "127.0.0.1:<port>", and close().
function startRelay(socketPath, port = 0) {
  const pairs = new Set();
  const server = net.createServer((client) => {
    const inside = net.connect(socketPath);
    const pair = [client, inside];
    pairs.add(pair);
    const end = () => {
      pairs.delete(pair);
      client.destroy();
      inside.destroy();
    };
    for (const socket of pair) socket.on('error', end).on('close', end);
    client.pipe(inside).pipe(client);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve({
      address: `127.0.0.1:${server.address().port}`,
      close: () => new Promise((done) => {
        for (const pair of pairs) for (const socket of pair) socket.destroy();
        server.close(() => done());
      }),
    }));
  });
}

module.exports = { startRelay };
