// The interactive demo: a page that shows the meeting as a shell would — each
// participant's remote video, attendee list and events — with buttons for the calls a shell makes.
// HTTP serves the page; one WebSocket carries state and frames to the page and clicks back.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { WebSocketServer } = require('ws');

const PAGE = path.join(__dirname, 'page');
// Files the page takes from the conference package.
const PACKAGE_FILES = { 'i420-renderer.js': path.join(__dirname, '../../node_binding/js/i420-renderer.js') };
// Frames go to the page as they arrive (the participants receive about 15 a second): each tick
// sends the sources with a frame the page has not had yet.
const FRAME_INTERVAL_MS = 40;
const STATE_INTERVAL_MS = 1000;
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css' };

// Frame message: 1 byte participant index, 1 byte source type, u16 width, u16 height, then the id of
// the sender (u8 length + UTF-8), then the I420 bytes.
function frameMessage(index, uid, type, frame) {
  const id = Buffer.from(uid, 'utf8');
  const head = Buffer.alloc(7);
  head.writeUInt8(index, 0);
  head.writeUInt8(type, 1);
  head.writeUInt16LE(frame.width, 2);
  head.writeUInt16LE(frame.height, 4);
  head.writeUInt8(id.length, 6);
  return Buffer.concat([head, id, frame.i420]);
}

class DemoServer {
  constructor(meeting, { windowId }) {
    this.meeting = meeting;
    this.windowId = windowId;
    this.sockets = new Set();
    this.http = http.createServer((request, response) => this.serve(request, response));
    // The page drives the meeting: only the page this server served may open the socket. Another
    // web page in the user's browser sends its own Origin, and a name that rebinds to 127.0.0.1
    // sends its own Host.
    this.ws = new WebSocketServer({
      server: this.http,
      maxPayload: 64 * 1024,
      verifyClient: ({ origin, req }) => this.ownAddress() !== null && origin === `http://${this.ownAddress()}` &&
        req.headers.host === this.ownAddress(),
    });
    this.ws.on('connection', (socket) => this.connected(socket));
    meeting.listeners.push((line) => this.broadcast({ log: line }));
    this.timer = null;
    this.sent = new Map();  // "<index>/<uid>/<type>" -> the frame count last sent
    this.stateSent = 0;
    this.pushing = false;
  }

  // Listens on a loopback port, or on a Unix socket that a relay (relay.js) at `address`
  // ("127.0.0.1:<port>", where the browser is) passes connections to; resolves with the page's URL.
  listen({ port = 0, socket = null, address = null } = {}) {
    this.relayAddress = socket ? address : null;
    return new Promise((resolve) => {
      const listening = () => {
        this.timer = setInterval(() => this.pushFrames().catch(() => {}), FRAME_INTERVAL_MS);
        resolve(`http://${this.ownAddress()}/`);
      };
      if (socket) this.http.listen(socket, listening);
      else this.http.listen(port, '127.0.0.1', listening);
    });
  }

  // "127.0.0.1:<port>", the address the browser reaches the page at, once listening.
  ownAddress() {
    if (!this.http.listening) return null;
    if (this.relayAddress) return this.relayAddress;
    const address = this.http.address();
    return address && typeof address === 'object' ? `127.0.0.1:${address.port}` : null;
  }

  serve(request, response) {
    if (request.headers.host !== this.ownAddress()) {
      response.writeHead(403).end();
      return;
    }
    const name = request.url === '/' ? 'index.html' : path.basename(request.url.split('?')[0]);
    const file = PACKAGE_FILES[name] || path.join(PAGE, name);
    if (!TYPES[path.extname(name)] || !fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': TYPES[path.extname(name)], 'cache-control': 'no-store' });
    fs.createReadStream(file).pipe(response);
  }

  participants() {
    return [...this.meeting.participants.values()];
  }

  async state() {
    const people = [];
    for (const p of this.participants()) {
      const attendees = await p.command('attendees');
      const sound = await p.command('speaker');
      people.push({ userId: p.userId, attendees: Array.isArray(attendees) ? attendees : [], speaker: sound?.speaker || null,
        levels: sound?.levels || {} });
    }
    return { participants: people };
  }

  connected(socket) {
    this.sockets.add(socket);
    socket.on('close', () => this.sockets.delete(socket));
    socket.on('message', (data) => this.click(data.toString()).catch((error) => this.meeting.log('page', 'error', error.message)));
    this.state().then((state) => socket.send(JSON.stringify({ state })));
  }

  broadcast(object) {
    const text = JSON.stringify(object);
    for (const socket of this.sockets) socket.send(text);
  }

  async click(text) {
    let request;
    try {
      request = JSON.parse(text);
    } catch {
      return;
    }
    const p = this.meeting.participants.get(request.user);
    if (!p) return;
    const other = this.participants().find((q) => q.userId !== p.userId);
    let result;
    switch (request.action) {
      case 'mute': result = other && await p.command('muteAudio', { target: other.userId, mute: true }); break;
      case 'unmute': result = other && await p.command('muteAudio', { target: other.userId, mute: false }); break;
      case 'muteSelf': result = await p.command('muteAudio', { target: p.userId, mute: true }); break;
      case 'unmuteSelf': result = await p.command('muteAudio', { target: p.userId, mute: false }); break;
      case 'share': result = await p.command('shareWindow', { windowId: this.windowId }); break;
      case 'stopShare': result = await p.command('stopShare'); break;
      case 'rejoin': result = await p.command('rejoin'); break;
      case 'message': result = await p.command('message', { text: String(request.text || '').slice(0, 500), target: '' }); break;
      case 'leave': result = await p.command('leave'); break;
      default: return;
    }
    this.meeting.log(p.userId, `clicked ${request.action}`, `result ${result}`);
    this.broadcast({ state: await this.state() });
  }

  async pushFrames() {
    if (this.sockets.size === 0 || this.pushing) return;
    this.pushing = true;
    try {
      const people = this.participants();
      for (let index = 0; index < people.length; index += 1) {
        const views = await people[index].command('views');
        if (!Array.isArray(views)) continue;
        for (const view of views) {
          const key = `${index}/${view.uid}/${view.type}`;
          if (this.sent.get(key) === view.frames) continue;
          const frame = await people[index].command('frame', { uid: view.uid, type: view.type });
          if (!frame) continue;
          this.sent.set(key, frame.frames);
          const message = frameMessage(index, view.uid, view.type, frame);
          for (const socket of this.sockets) socket.send(message);
        }
      }
      if (Date.now() - this.stateSent >= STATE_INTERVAL_MS) {
        this.stateSent = Date.now();
        this.broadcast({ state: await this.state() });
      }
    } finally {
      this.pushing = false;
    }
  }

  close() {
    clearInterval(this.timer);
    for (const socket of this.sockets) socket.terminate();
    this.ws.close();
    return new Promise((resolve) => this.http.close(resolve));
  }
}

module.exports = { DemoServer };
