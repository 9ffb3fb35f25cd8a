// The uploaded videos and the albums as a person meets them: an upload listed, an album made,
// a video moved in with the chooser, the album reordered by dragging, a video moved out, an
// album and a video deleted, each outcome shown on the page.
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {finish, kStepMs, launchBrowser, runFolder, serve, shots, tool, withTimeout} from './harness.mjs';

const run = runFolder('run-library');
const serviceDir = path.join(run, 'service');
const files = path.join(run, 'files');
fs.mkdirSync(serviceDir, {recursive: true});
fs.mkdirSync(files, {recursive: true});

// A second run of the tool on the folder has the running service make the album.
function makeAlbum(title) {
  const child = spawn(tool, ['--service-dir', serviceDir, '--create-album', title, 'albums'],
                      {stdio: ['ignore', 'pipe', 'pipe']});
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  return withTimeout(new Promise((resolve, reject) => child.on('exit', (code) => {
    if (code === 0) resolve(); else reject(new Error('--create-album ended with ' + code + ': ' + err));
  })), kStepMs, 'making the album');
}

const browser = await launchBrowser();
const server = serve(serviceDir);
let failed = null;
let page = null;
const pageErrors = [];
try {
  const url = await server.url;
  const origin = new URL(url).origin;
  const context = await browser.newContext({viewport: {width: 1280, height: 1400}});
  page = await context.newPage();
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') pageErrors.push(m.text()); });
  page.setDefaultTimeout(kStepMs);
  const requests = [];
  page.on('request', (r) => requests.push(new URL(r.url())));
  await page.goto(url);
  await page.getByText('No uploaded videos.').waitFor();

  // Two uploads, listed on the video page with their status in words.
  // Files of different contents: the service knows a file again by its digests.
  for (const [i, name] of ['beach.mp4', 'hills.mp4'].entries()) {
    const file = path.join(files, name);
    fs.writeFileSync(file, Buffer.alloc(600 * 1024 + i, 3 + i));
    await page.getByLabel('Add a file by its path').fill(file);
    await page.getByRole('button', {name: 'Add', exact: true}).click();
  }
  const videos = page.locator('#video-rows tr');
  await withTimeout((async () => {
    while (await videos.count() < 2) await page.waitForTimeout(100);
  })(), kStepMs, 'two videos listed');
  const statusCell = videos.first().locator('.status');
  assert.ok((await statusCell.textContent()).length > 0);
  await page.screenshot({path: path.join(shots, 'library-1-videos.png'), fullPage: true});
  const vids = await videos.evaluateAll((rows) => rows.map((r) => r.dataset.vid));

  // An album made; the page lists it when asked again.
  await makeAlbum('Trips');
  await page.getByRole('button', {name: 'Refresh albums'}).click();
  const albumButton = page.getByRole('button', {name: 'Open album Trips'});
  await albumButton.waitFor();

  // Both videos moved in with the chooser, by keyboard.
  for (const vid of vids) {
    const row = page.locator('#video-rows tr[data-vid="' + vid + '"]');
    await row.getByRole('button', {name: /^Add .* to an album$/}).focus();
    await page.keyboard.press('Enter');
    const chooser = page.locator('#album-chooser');
    await chooser.getByLabel(/^Album for /).waitFor();
    await chooser.getByLabel(/^Album for /).selectOption({label: 'Trips'});
    if (vid === vids[0]) {
      await page.screenshot({path: path.join(shots, 'library-2-chooser.png'), fullPage: true});
    }
    await chooser.getByRole('button', {name: 'Move in'}).click();
    await page.locator('#album-outcome', {hasText: 'Moved into the album.'}).waitFor();
    await page.locator('#album-outcome').evaluate((e) => { e.textContent = ''; });
  }
  await page.locator('#album-list button', {hasText: 'Trips (2 videos)'}).click();
  const inAlbum = page.locator('#album-videos li');
  await withTimeout((async () => {
    while (await inAlbum.count() < 2) await page.waitForTimeout(100);
  })(), kStepMs, 'two videos in the album');
  const before = await inAlbum.evaluateAll((items) => items.map((i) => i.dataset.vid));
  await page.screenshot({path: path.join(shots, 'library-3-album.png'), fullPage: true});

  // Reordered by dragging the first onto the second.
  await inAlbum.nth(0).dragTo(inAlbum.nth(1));
  const reversed = [...before].reverse();
  await withTimeout((async () => {
    for (;;) {
      const now = await inAlbum.evaluateAll((items) => items.map((i) => i.dataset.vid));
      if (JSON.stringify(now) === JSON.stringify(reversed)) return;
      await page.waitForTimeout(100);
    }
  })(), kStepMs, 'the album reordered');
  // The service keeps the new order: the album opened afresh shows it. The views' module comes
  // late this time, after the stream's snapshot: they still ask for their lists.
  await page.route('**/videos.js', async (route) => {
    await new Promise((resolve) => setTimeout(resolve, 400));
    await route.continue();
  });
  await page.reload();
  await page.locator('#album-list button', {hasText: 'Trips (2 videos)'}).click();
  await page.unroute('**/videos.js');
  await withTimeout((async () => {
    for (;;) {
      const now = await inAlbum.evaluateAll((items) => items.map((i) => i.dataset.vid));
      if (JSON.stringify(now) === JSON.stringify(reversed)) return;
      await page.waitForTimeout(100);
    }
  })(), kStepMs, 'the new order kept');
  await page.screenshot({path: path.join(shots, 'library-4-reordered.png'), fullPage: true});

  // One moved out again.
  await inAlbum.nth(0).getByRole('button', {name: /out of the album$/}).click();
  await page.locator('#album-outcome', {hasText: 'Moved out of the album.'}).waitFor();
  await withTimeout((async () => {
    while (await inAlbum.count() !== 1) await page.waitForTimeout(100);
  })(), kStepMs, 'one video left in the album');
  assert.equal(await inAlbum.first().getAttribute('data-vid'), reversed[1]);
  await page.screenshot({path: path.join(shots, 'library-5-moved-out.png'), fullPage: true});

  // A video deleted: its outcome shown, the page without it.
  await page.locator('#video-rows tr[data-vid="' + reversed[0] + '"]')
      .getByRole('button', {name: /^Delete /}).click();
  await page.locator('#video-outcome', {hasText: 'Deleted.'}).waitFor();
  await withTimeout((async () => {
    while (await videos.count() !== 1) await page.waitForTimeout(100);
  })(), kStepMs, 'the video gone from the page');
  assert.equal(await videos.first().getAttribute('data-vid'), reversed[1]);

  // The album deleted.
  await page.getByRole('button', {name: 'Delete album Trips'}).click();
  await page.locator('#album-outcome', {hasText: 'Album deleted.'}).waitFor();
  await page.getByText('No albums.').waitFor();
  await page.screenshot({path: path.join(shots, 'library-6-deleted.png'), fullPage: true});

  // Nothing but the page's own host and the service's covers was asked.
  const own = new URL(origin).host;
  const others = requests.filter((u) => u.host !== own);
  assert.ok(others.every((u) => u.pathname.startsWith('/covers/')),
            others.map(String).join(' '));
  assert.ok(new Set(others.map((u) => u.host)).size <= 1, others.map(String).join(' '));
} catch (error) {
  failed = error;
  if (page) await page.screenshot({path: path.join(shots, 'library-failed.png'), fullPage: true}).catch(() => {});
  if (pageErrors.length) console.error('page errors:\n' + pageErrors.join('\n'));
  if (page) {
    console.error('library: ' + await page.evaluate(
        () => fetch('/api/library').then((r) => r.text())).catch((e) => String(e)));
  }
}
await finish(browser, server, failed, 'library page tests passed; screenshots in ' + shots);
