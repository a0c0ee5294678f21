// kvHelper client: one WebSocket, requests answered in order under their own key.
'use strict';

const show = (id, text) => { document.getElementById(id).textContent = text; };

function connect(port) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(`ws://127.0.0.1:${port}`);
    const waiting = [];
    socket.onopen = () => resolve(socket);
    socket.onerror = () => reject(new Error('refused'));
    socket.onclose = () => { for (const w of waiting.splice(0)) w.reject(new Error('closed')); };
    socket.onmessage = (event) => {
      const message = JSON.parse(event.data);
      const index = waiting.findIndex((w) => w.key === message.key);
      if (index >= 0) waiting.splice(index, 1)[0].resolve(message.value);
    };
    socket.ask = (key, value) => new Promise((resolveReply, rejectReply) => {
      waiting.push({ key, resolve: resolveReply, reject: rejectReply });
      socket.send(JSON.stringify({ key, value }));
    });
    socket.tell = (key, value) => socket.send(JSON.stringify({ key, value }));
  });
}

function outline(screen, windows) {
  const box = document.getElementById('screen');
  const scale = 640 / screen.width;
  for (const w of windows) {
    const div = document.createElement('div');
    div.className = 'window';
    div.dataset.title = w.title;
    div.textContent = w.title;
    Object.assign(div.style, {
      left: `${w.x * scale}px`, top: `${w.y * scale}px`,
      width: `${w.width * scale}px`, height: `${w.height * scale}px`,
    });
    box.appendChild(div);
  }
}

async function main() {
  const query = new URLSearchParams(location.search);
  const config = await (await fetch('kvHelperCfg.json')).json();
  show('port', config.port);
  let socket;
  try {
    socket = await connect(config.port);
  } catch (error) {
    show('status', 'refused');
    return;
  }
  window.kvHelper = socket;
  show('status', 'connected');

  const shot = await socket.ask('screenshot_start', '');
  const primary = shot.data[0];
  // The shell shows the file itself; this page gets it from the server it came from.
  document.getElementById('shot').src = `screenshot/${primary.screenInfo.imgPath.split('/').pop()}`;
  outline(primary.screenInfo, primary.allWindows);

  const x = Number(query.get('x') || 0);
  const y = Number(query.get('y') || 0);
  show('color', await socket.ask('screenshot_getColor', { screenIndex: 0, x, y }));

  if (query.has('volume')) {
    socket.tell('audio_volume', { deviceType: 0, oper: 'setVolume', value: Number(query.get('volume')) });
  }
  const volume = await socket.ask('audio_volume', { deviceType: 0, oper: 'getVolume' });
  show('volume', volume.value);
  await new Promise((resolve) => { const img = document.getElementById('shot'); if (img.complete) resolve(); else img.onload = img.onerror = resolve; });
  show('status', 'done');
}

main().catch((error) => show('status', `error: ${error.message}`));
