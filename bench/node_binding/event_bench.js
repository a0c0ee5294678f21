// Event path: events raised on the engine's side, through the add-on's sink and queue, until
// JavaScript has them from loadNodeEvents. Baseline, in the same run: the same events, each
// raised on a thread of its own (as an engine that starts one thread per event would deliver them).
// Prints events per second and process CPU time per event (all threads), medians of alternating rounds.
'use strict';
const { addon, signedInHandle, median } = require('./common');

const rounds = 5;
const serialEvents = Number(process.argv[2] || 200000);
const threadEvents = Math.max(1000, Math.floor(serialEvents / 10));

async function run(mode, count) {
  const handle = await signedInHandle();
  const cpu0 = process.cpuUsage();
  const t0 = process.hrtime.bigint();
  addon.fake.benchStart(handle, mode, count);
  let received = 0;
  while (received < count) {
    const events = addon.loadNodeEvents(handle);
    received += events.length;
    if (events.length === 0) await new Promise((resolve) => setTimeout(resolve, 1));
  }
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  const cpu = process.cpuUsage(cpu0);
  addon.destroyConfEngine(handle);
  return { perSecond: count / seconds, cpuMicros: (cpu.user + cpu.system) / count };
}

(async () => {
  const queue = [];
  const threads = [];
  for (let i = 0; i < rounds; ++i) {
    queue.push(await run('serial', serialEvents));
    threads.push(await run('threadPerEvent', threadEvents));
  }
  const q = { perSecond: median(queue.map((r) => r.perSecond)), cpu: median(queue.map((r) => r.cpuMicros)) };
  const t = { perSecond: median(threads.map((r) => r.perSecond)), cpu: median(threads.map((r) => r.cpuMicros)) };
  console.log(`event path, ${serialEvents} events per round, medians of ${rounds} rounds`);
  console.log(`  sink -> queue -> loadNodeEvents, raised from one engine thread: ${Math.round(q.perSecond)} events/s, ${q.cpu.toFixed(2)} us CPU/event`);
  console.log(`  baseline, one thread per event (${threadEvents} events):        ${Math.round(t.perSecond)} events/s, ${t.cpu.toFixed(2)} us CPU/event`);
  console.log(`  ratio: ${(q.perSecond / t.perSecond).toFixed(1)}x the events per second, ${(t.cpu / q.cpu).toFixed(1)}x less CPU per event`);
})();
