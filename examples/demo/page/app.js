// The demo page: one panel per participant with the remote videos it receives, its attendee list
// and the calls a shell makes; every engine event in the log below.
'use strict';

const socket = new WebSocket(`ws://${location.host}/`);
socket.binaryType = 'arraybuffer';
const people = document.getElementById('people');
const log = document.getElementById('log');
const panels = [];

const STATES = { 1: 'publishing', 2: 'muted', 3: 'muted by the host', 4: 'off' };

function panel(index, userId) {
  if (panels[index]) return panels[index];
  const root = document.createElement('div');
  root.className = 'person';
  root.dataset.user = userId;
  root.innerHTML = `<h2></h2><div class="videos"></div><h3>Attendees</h3><ul class="attendees"></ul>
    <div class="controls">
      <button data-action="muteSelf">Mute me</button><button data-action="unmuteSelf">Unmute me</button>
      <button data-action="mute">Mute the other</button><button data-action="unmute">Unmute the other</button>
      <button data-action="share">Share the clock</button><button data-action="stopShare">Stop sharing</button>
      <button data-action="message">Say hello</button>
      <button data-action="leave">Leave</button><button data-action="rejoin">Rejoin</button>
    </div>`;
  root.querySelector('h2').textContent = userId;
  root.querySelector('.controls').addEventListener('click', (event) => {
    const action = event.target.dataset.action;
    if (action) socket.send(JSON.stringify({ user: userId, action, text: `hello from ${userId}'s page` }));
  });
  people.appendChild(root);
  panels[index] = { root, canvases: new Map() };
  return panels[index];
}

function showState(state) {
  state.participants.forEach((person, index) => {
    const { root } = panel(index, person.userId);
    const list = root.querySelector('.attendees');
    list.replaceChildren(...person.attendees.map((a) => {
      const item = document.createElement('li');
      item.dataset.user = a.m_pUserId;
      // The member the engine reports speaking is marked; every member shows its latest level.
      if (a.m_pUserId === person.speaker) item.classList.add('speaking');
      item.textContent = `${a.m_pUserName} (${a.m_pUserId}): audio ${STATES[a.m_audioState] || a.m_audioState}, camera ${STATES[a.m_cameraState] || a.m_cameraState}${a.m_screenShareState === 1 ? ', sharing' : ''}`;
      const level = person.levels?.[a.m_pUserId] ?? 0;
      const meter = document.createElement('meter');
      meter.max = 255;
      meter.value = level;
      meter.title = `level ${level}`;
      item.append(' ', meter);
      return item;
    }));
  });
}

function canvasFor(index, uid, type) {
  const person = panels[index];
  if (!person) return null;
  const key = `${uid}/${type}`;
  if (!person.canvases.has(key)) {
    const figure = document.createElement('figure');
    const canvas = document.createElement('canvas');
    canvas.dataset.user = uid;
    canvas.dataset.source = type === 2 ? 'share' : 'camera';
    const caption = document.createElement('figcaption');
    caption.textContent = `${uid} ${type === 2 ? 'screen share' : 'camera'}`;
    figure.append(canvas, caption);
    person.root.querySelector('.videos').appendChild(figure);
    person.canvases.set(key, canvas);
  }
  return person.canvases.get(key);
}

// I420 to the canvas through the package's renderer (WebGL, or a 2D canvas without it).
function drawFrame(buffer) {
  const view = new DataView(buffer);
  const index = view.getUint8(0);
  const type = view.getUint8(1);
  const width = view.getUint16(2, true);
  const height = view.getUint16(4, true);
  const idLength = view.getUint8(6);
  const uid = new TextDecoder().decode(new Uint8Array(buffer, 7, idLength));
  const data = new Uint8Array(buffer, 7 + idLength);
  const canvas = canvasFor(index, uid, type);
  if (!canvas || data.length < (width * height * 3) / 2) return;
  if (!canvas.renderer) {
    canvas.renderer = ZentoI420Renderer.createI420Renderer(canvas);
    canvas.dataset.renderer = canvas.renderer.kind;
  }
  canvas.renderer.draw(data, width, height);
  canvas.dataset.frames = String(Number(canvas.dataset.frames || 0) + 1);
}

socket.addEventListener('message', (event) => {
  if (event.data instanceof ArrayBuffer) {
    drawFrame(event.data);
    return;
  }
  const message = JSON.parse(event.data);
  if (message.state) showState(message.state);
  if (message.log) {
    const line = document.createElement('div');
    line.textContent = `[${message.log.seconds.toFixed(2)}s] ${message.log.who} ${message.log.what} ${message.log.detail}`;
    line.dataset.who = message.log.who;
    log.appendChild(line);
    log.scrollTop = log.scrollHeight;
  }
});
