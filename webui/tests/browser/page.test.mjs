// The upload page as a person meets it: loaded with and without the token, a file added and
// followed to its end, a reload mid-way, a foreign page refused, and a long queue scrolled.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {finish, kStepMs, launchBrowser, runFolder, serve, shots} from './harness.mjs';

const run = runFolder('run');
const serviceDir = path.join(run, 'service');
const files = path.join(run, 'files');
fs.mkdirSync(serviceDir, {recursive: true});
fs.mkdirSync(files, {recursive: true});

const browser = await launchBrowser();
const server = serve(serviceDir);
let failed = null;
try {
  const url = await server.url;
  const origin = new URL(url).origin;
  const context = await browser.newContext();
  const page = await context.newPage();
  page.setDefaultTimeout(kStepMs);
  const requests = [];
  page.on('request', (r) => requests.push(new URL(r.url())));

  // Without the token the page is refused.
  const refused = await page.goto(origin + '/');
  assert.equal(refused.status(), 401);

  // With it the page loads, and its cookie carries the later requests.
  const loaded = await page.goto(url);
  assert.equal(loaded.status(), 200);
  await page.getByText('The queue is empty.').waitFor();
  const cookies = await context.cookies();
  const token = cookies.find((c) => c.name === 'tvx_token');
  assert.ok(token && token.httpOnly && token.sameSite === 'Strict', JSON.stringify(cookies));
  await page.screenshot({path: path.join(shots, '1-empty-queue.png')});

  // A file added by its path goes through its statuses to uploaded.
  const file = path.join(files, 'holiday.mp4');
  fs.writeFileSync(file, Buffer.alloc(6 * 1024 * 1024 + 17, 7));
  await page.getByLabel('Add a file by its path').fill(file);
  await page.getByRole('button', {name: 'Add', exact: true}).click();
  const row = page.locator('#spacer .row', {hasText: 'holiday.mp4'});
  await row.waitFor();
  await page.screenshot({path: path.join(shots, '2-file-added.png')});

  // A reload shows the same queue, from the snapshot of the new event stream.
  await page.reload();
  await page.locator('#spacer .row', {hasText: 'holiday.mp4'}).waitFor();
  await row.locator('.status', {hasText: /^uploaded/}).waitFor();
  const bar = row.locator('progress');
  assert.equal(await bar.evaluate((b) => b.value), await bar.evaluate((b) => b.max));
  await page.screenshot({path: path.join(shots, '3-uploaded.png')});

  // Keyboard: the row's controls are reachable and labelled.
  await row.getByRole('button', {name: 'Remove holiday.mp4'}).focus();
  await page.keyboard.press('Enter');
  await page.getByText('The queue is empty.').waitFor();

  // The page asked no other host but the service, and that for covers only.
  const others = requests.filter((u) => u.host !== new URL(origin).host);
  assert.ok(others.every((u) => u.pathname.startsWith('/covers/')), others.join(' '));
  assert.ok(new Set(others.map((u) => u.host)).size <= 1, others.join(' '));

  // A page on another port of 127.0.0.1 is same-site: its fetch and EventSource still fail.
  const foreign = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html');
    res.end('<!doctype html><title>foreign</title>');
  });
  await new Promise((resolve) => foreign.listen(0, '127.0.0.1', resolve));
  const other = await context.newPage();
  await other.goto('http://127.0.0.1:' + foreign.address().port + '/');
  const outcome = await other.evaluate(async (target) => {
    const result = {};
    try {
      const r = await fetch(target + '/api/state', {credentials: 'include'});
      result.read = 'status ' + r.status;
    } catch (e) {
      result.read = 'refused';
    }
    try {
      const r = await fetch(target + '/api/call', {
        method: 'POST', credentials: 'include', mode: 'no-cors',
        headers: {'Content-Type': 'text/plain'},
        body: JSON.stringify({method: 'AddUploadFile', args: ['/etc/hostname']}),
      });
      result.write = r.type;
    } catch (e) {
      result.write = 'refused';
    }
    result.events = await new Promise((resolve) => {
      const source = new EventSource(target + '/api/events', {withCredentials: true});
      source.addEventListener('snapshot', () => { source.close(); resolve('snapshot'); });
      source.onerror = () => { source.close(); resolve('refused'); };
    });
    return result;
  }, origin);
  foreign.close();
  assert.equal(outcome.read, 'refused');
  assert.equal(outcome.events, 'refused');
  // The opaque write got nowhere: the queue is still empty.
  const state = await page.evaluate(async () => (await fetch('/api/state')).json());
  assert.equal(state.queue.length, 0, JSON.stringify(state));

  // A long queue renders only its visible rows and scrolls.
  const many = [];
  for (let i = 0; i < 1000; ++i) {
    const clip = path.join(files, 'clip-' + i + '.mp4');
    fs.writeFileSync(clip, 'clip ' + i);
    many.push(clip);
  }
  await page.evaluate(async (paths) => {
    for (const p of paths) {
      const r = await fetch('/api/call', {method: 'POST', headers: {'Content-Type': 'application/json'},
                                          body: JSON.stringify({method: 'AddUploadFile', args: [p]})});
      if (!r.ok) throw new Error(p + ': ' + r.status + ' ' + (await r.text()));
    }
  }, many);
  await page.reload();
  await page.locator('#spacer .row', {hasText: 'clip-0.mp4'}).waitFor();
  const drawn = await page.locator('#spacer .row').count();
  assert.ok(drawn > 0 && drawn < 100, 'rows drawn: ' + drawn);
  await page.locator('#viewport').evaluate((v) => { v.scrollTop = v.scrollHeight; });
  await page.locator('#spacer .row', {hasText: 'clip-999.mp4'}).waitFor();
  await page.screenshot({path: path.join(shots, '4-long-queue.png')});
} catch (error) {
  failed = error;
}
await finish(browser, server, failed, 'page tests passed; screenshots in ' + shots);
