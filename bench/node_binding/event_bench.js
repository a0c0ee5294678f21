// Event path: events raised on the engine's side, through the add-on's sink and queue, until
// JavaScript has them, pushed to a listener in batches (and, for comparison, drained by polling
// loadNodeEvents). Baseline, in the same run: the same events, each raised on a thread of its own
// (as an engine that starts one thread per event would deliver them), drained the same way.
// Prints events per second and process CPU time per event (all threads), medians of alternating rounds.
'use strict';
const { addon, signedInHandle, median } = require('./common');

const rounds = 5;
const serialEvents = Number(process.argv[2] || 200000);
const threadEvents = Math.max(1000, Math.floor(serialEvents / 10));

// mode: how the engine raises them; drain: 'push' (a listener) or 'poll' (loadNodeEvents).
async function run(mode, drain, count) {
  const handle = await signedInHandle();
  let received = 0;
  let done;
  const finished = new Promise((resolve) => { done = resolve; });
  if (drain === 'push') {
    addon.setEventListener(handle, (events) => {
      received += events.length;
      if (received >= count) done();
    });
  }
  const cpu0 = process.cpuUsage();
  const t0 = process.hrtime.bigint();
  addon.fake.benchStart(handle, mode, count);
  if (drain === 'push') {
    await finished;
  } else {
    while (received < count) {
      const events = addon.loadNodeEvents(handle);
      received += events.length;
      if (events.length === 0) await new Promise((resolve) => setImmediate(resolve));
    }
  }
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  const cpu = process.cpuUsage(cpu0);
  addon.destroyConfEngine(handle);
  return { perSecond: count / seconds, cpuMicros: (cpu.user + cpu.system) / count };
}

const summary = (results) => ({
  perSecond: median(results.map((r) => r.perSecond)),
  cpu: median(results.map((r) => r.cpuMicros)),
});

(async () => {
  const pushed = [];
  const polled = [];
  const threads = [];
  for (let i = 0; i < rounds; ++i) {
    pushed.push(await run('serial', 'push', serialEvents));
    polled.push(await run('serial', 'poll', serialEvents));
    threads.push(await run('threadPerEvent', 'push', threadEvents));
  }
  const p = summary(pushed);
  const q = summary(polled);
  const t = summary(threads);
  const line = (label, r) => `${label}${String(Math.round(r.perSecond)).padStart(8)} events/s, ${r.cpu.toFixed(2)} us CPU/event`;
  console.log(`event path, ${serialEvents} events per round (${threadEvents} for the baseline), medians of ${rounds} rounds`);
  console.log(line('  sink -> queue -> pushed batches, raised from one engine thread: ', p));
  console.log(line('  sink -> queue -> loadNodeEvents polled, from one engine thread: ', q));
  console.log(line('  baseline, one thread per event, pushed batches:                 ', t));
  console.log(`  ratio (pushed): ${(p.perSecond / t.perSecond).toFixed(1)}x the events per second, ${(t.cpu / p.cpu).toFixed(1)}x less CPU per event`);
  console.log(`  goals: at least 500000 events/s and at least 20x less CPU per event`);
})();
