// Frame path: 1920x1080 I420 frames stored by the sink (one copy in, on the engine's side) and
// fetched by GetVideoFrame through execFun (one copy out into a JavaScript buffer), next to two
// plain memcpy calls of the same size measured in the same run. Medians of alternating rounds.
'use strict';
const { addon, signedInHandle, median } = require('./common');

const width = 1920;
const height = 1080;
const bytes = (width * height * 3) / 2;
const frames = Number(process.argv[2] || 300);
const rounds = 5;

(async () => {
  const handle = await signedInHandle();
  const buffer = Buffer.alloc(bytes);
  const fetchNs = [];
  const memcpyNs = [];
  for (let round = 0; round < rounds; ++round) {
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < frames; ++i) {
      addon.fake.deliverFrame(handle, 'bob', width, height, 0);
      const result = addon.execFun(handle, 'GetVideoFrame', ['bob', width, height, 0, buffer]);
      if (result.ret !== 0) throw new Error(`GetVideoFrame answered ${result.ret}`);
    }
    fetchNs.push(Number(process.hrtime.bigint() - t0) / frames);
    memcpyNs.push(addon.fake.memcpyPair(bytes, frames));
  }
  addon.destroyConfEngine(handle);
  const f = median(fetchNs) / 1000;
  const m = median(memcpyNs) / 1000;
  console.log(`frame path, ${width}x${height} I420 (${bytes} bytes), ${frames} frames per round, medians of ${rounds} rounds`);
  console.log(`  store + GetVideoFrame through execFun: ${f.toFixed(1)} us/frame (${Math.round(1e6 / f)} frames/s)`);
  console.log(`  baseline, two memcpy of the same size:  ${m.toFixed(1)} us/frame`);
  console.log(`  ratio: ${(f / m).toFixed(2)}x the time of two plain copies`);
})();
