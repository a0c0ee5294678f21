// The transcript's summary of what each participant received: per stream the frames and their rate,
// the camera's latency from the sender's camera to the receiver's host, the sound's level, and the
// participant's statistics.
//
// Latency without a clock in the picture: the stand-in's test pattern moves a bar by a fixed step
// every frame, so the bar's position names a frame among the last few dozen. A received frame is
// matched with the sender's own preview of the frame with the bar at the same place, just before;
// both arrival times come from the same machine's clock.
'use strict';

function percentile(sorted, fraction) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor(fraction * sorted.length))];
}

// Milliseconds from each sent frame to its arrival. received and sent: [arrival ms, bar x, width],
// oldest first. A match is looked for no further back than most of the bar's round trip, so a frame
// that never previewed is not matched with the bar's previous pass.
function cameraLatencies(received, sent) {
  if (sent.length < 2) return [];
  const intervals = [];
  for (let i = 1; i < sent.length; i += 1) intervals.push(sent[i][0] - sent[i - 1][0]);
  intervals.sort((a, b) => a - b);
  const width = sent[0][2];
  const stepsPerRound = 32;  // the bar moves a 32nd of the width each frame
  const window = Math.min(1500, 0.9 * stepsPerRound * percentile(intervals, 0.5));
  const tolerance = Math.max(2, width / 64);
  const latencies = [];
  let last = 0;  // the newest sent frame not after the received one
  for (const [at, x, receivedWidth] of received) {
    while (last + 1 < sent.length && sent[last + 1][0] <= at) last += 1;
    const position = (x * width) / receivedWidth;
    for (let k = last; k >= 0 && sent[k][0] <= at && at - sent[k][0] <= window; k -= 1) {
      const apart = Math.abs(sent[k][1] - position);
      if (Math.min(apart, width - apart) <= tolerance) {
        latencies.push(at - sent[k][0]);
        break;
      }
    }
  }
  return latencies;
}

const SOURCES = { 0: 'camera', 2: 'share' };

// One transcript line per received stream and one for the statistics, for every participant.
// heard: { "<listener>/<speaker>": { dbfs, lagMs } } from the demo's sound check.
async function logSummary(meeting, heard = {}) {
  const reports = new Map();
  for (const p of meeting.participants.values()) {
    const report = await p.command('report');
    if (report && typeof report === 'object') reports.set(p.userId, report);
  }
  for (const [userId, report] of reports) {
    for (const stream of report.streams) {
      const seconds = (stream.lastAt - stream.firstAt) / 1000;
      let detail = `${stream.frames} frames`;
      if (seconds > 0) detail += ` (${(stream.frames / seconds).toFixed(1)} a second)`;
      detail += `, ${stream.width}x${stream.height}`;
      const sender = reports.get(stream.uid);
      if (stream.type === 0 && sender) {
        const latencies = cameraLatencies(stream.bars, sender.preview).sort((a, b) => a - b);
        detail += latencies.length
          ? `, latency ${Math.round(percentile(latencies, 0.5))} ms median, ${Math.round(percentile(latencies, 0.95))} ms 95th percentile (${latencies.length} frames matched)`
          : ', latency not measured (no frame matched the sender\'s preview)';
      }
      meeting.log(userId, `from ${stream.uid} ${SOURCES[stream.type] || stream.type}`, detail);
    }
    for (const [uid, level] of Object.entries(report.levels)) {
      if (uid === userId) continue;
      let detail = level.count
        ? `level ${level.peak} at most, ${Math.round(level.sum / level.count)} on average while not silent`
        : 'silent (level 0)';
      const sound = heard[`${userId}/${uid}`];
      if (sound) {
        detail += `; heard on the speaker at ${sound.dbfs.toFixed(1)} dBFS over the sentence, ${sound.lagMs} ms after it was said`;
      }
      meeting.log(userId, `from ${uid} sound`, detail);
    }
    const { stats } = report;
    if (stats.reports > 0) {
      const mean = (sum) => Math.round(sum / stats.reports);
      meeting.log(userId, 'statistics', `${stats.reports} reports, on average: receiving ${mean(stats.rx)} kbit/s, sending ${mean(stats.tx)} kbit/s, ` +
        `loss ${mean(stats.rxLoss)} % in, ${mean(stats.txLoss)} % out, delay ${mean(stats.delay)} ms`);
    }
  }
}

module.exports = { logSummary, cameraLatencies, percentile };
