// Loads the kvHelper client page in the system's headless Chromium and reports what it shows.
//   node browser_test.mjs <web folder> <user data folder> <allowed port> <artifact png> <x> <y> <volume>
// The page is served from 127.0.0.1:<allowed port> (an origin kvHelper was told to accept), and once
// more from a port of the system's choice, whose origin kvHelper must refuse. Prints one JSON line.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const [web, userData, allowedPort, artifact, x, y, volume] = process.argv.slice(2);
const screenshots = path.join(userData, 'files/images/screenshot');
const types = { '.html': 'text/html', '.js': 'text/javascript', '.json': 'application/json', '.png': 'image/png' };

function serve(port) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname).replace(/^\/+/, '');
    let file = null;
    if (name === 'kvHelperCfg.json') file = path.join(userData, name);
    else if (name.startsWith('screenshot/')) file = path.join(screenshots, path.basename(name));
    else if (['index.html', 'client.js'].includes(name)) file = path.join(web, name);
    if (!file || !fs.existsSync(file)) { response.writeHead(404); response.end(); return; }
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    response.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(port, '127.0.0.1', () => resolve(server)));
}

async function statusOf(page, wanted) {
  await page.waitForFunction((w) => w.includes(document.getElementById('status').textContent),
    { timeout: 20000 }, wanted);
  return page.$eval('#status', (e) => e.textContent);
}

const allowed = await serve(Number(allowedPort));
const other = await serve(0);
const browser = await puppeteer.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--headless=new'],
});
const result = {};
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 800, height: 700 });
  await page.goto(`http://127.0.0.1:${allowedPort}/index.html?x=${x}&y=${y}&volume=${volume}`);
  result.status = await statusOf(page, ['done', 'refused']).catch(async () => page.$eval('#status', (e) => e.textContent));
  result.color = await page.$eval('#color', (e) => e.textContent);
  result.volume = await page.$eval('#volume', (e) => e.textContent);
  result.windows = await page.$$eval('.window', (list) => list.map((e) => e.dataset.title));
  result.imageWidth = await page.$eval('#shot', (e) => e.naturalWidth);
  await page.screenshot({ path: artifact });

  const refusedPage = await browser.newPage();
  const otherPort = other.address().port;
  await refusedPage.goto(`http://127.0.0.1:${otherPort}/index.html`);
  result.otherOrigin = await statusOf(refusedPage, ['refused', 'done', 'connected']).catch(() => 'timeout');
  // The first page's connection still works after the refusal.
  result.afterRefusal = await page.evaluate(() =>
    window.kvHelper.ask('screenshot_getColor', { screenIndex: 5, x: 0, y: 0 })).catch((e) => `error: ${e.message}`);
} finally {
  await browser.close();
  allowed.close();
  other.close();
}
console.log(JSON.stringify(result));
