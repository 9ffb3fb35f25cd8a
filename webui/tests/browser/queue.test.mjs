// The queue's controls as a person uses them: a file dropped on the page and followed at a
// capped rate through its statuses, paused, resumed and reloaded mid-way; the running limit and
// the cap changed; a verification code asked for, and asked again after a wrong one; a failure
// shown in the tool's words and retried.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {finish, kStepMs, launchBrowser, runFolder, serve, service, shots, start, stop, tool} from './harness.mjs';

const run = runFolder('queue-run');

// Polls |probe| until it returns something truthy, then returns that.
// |seen|, when given, tells what there was instead.
async function until(probe, what, seen) {
  const end = Date.now() + kStepMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) {
      throw new Error('never came: ' + what + (seen ? '; there was: ' + (await seen()) : ''));
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const pages = [];
async function openPage(browser, url) {
  const page = await (await browser.newContext()).newPage();
  pages.push(page);
  page.setDefaultTimeout(kStepMs);
  assert.equal((await page.goto(url)).status(), 200);
  return page;
}

const rowOf = (page, name) => page.locator('#spacer .row', {hasText: name});
const statusOf = async (row) => (await row.locator('.status').textContent()) || '';
const barOf = (row) => row.locator('progress').evaluate((b) => ({value: b.value, max: b.max}));

// Drops a file of |size| bytes named |name| on the drop zone, as a file manager would.
async function dropFile(page, name, size) {
  const transfer = await page.evaluateHandle(({name, size}) => {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; ++i) bytes[i] = (i * 31) & 0xff;
    const data = new DataTransfer();
    data.items.add(new File([bytes], name, {type: 'video/mp4'}));
    return data;
  }, {name, size});
  await page.dispatchEvent('#drop', 'dragover', {dataTransfer: transfer});
  await page.dispatchEvent('#drop', 'drop', {dataTransfer: transfer});
}

async function droppedFileAtACap(browser) {
  const server = serve(path.join(run, 'service'));
  try {
    const page = await openPage(browser, await server.url);
    await page.getByText('The queue is empty.').waitFor();

    // The settings, changed from the page: slow enough to watch the bar.
    await page.getByLabel('Uploads at once').fill('2');
    await page.getByLabel('Bandwidth cap in KiB/s (0: none)').fill('256');
    await page.getByRole('button', {name: 'Apply'}).click();
    await until(async () => {
      const state = await page.evaluate(async () => (await fetch('/api/state')).json());
      return state.settings.runningLimit === 2 && state.settings.bandwidthCap === 256 * 1024;
    }, 'the new settings');

    const kSize = 3 * 512 * 1024 + 17;
    await dropFile(page, 'dropped clip.mp4', kSize);
    const row = rowOf(page, 'dropped clip.mp4');
    await row.waitFor();
    const statuses = new Set();
    const values = new Set();
    const watch = async () => {
      statuses.add((await statusOf(row)).split(' (')[0]);
      const bar = await barOf(row);
      if (bar.value > 0 && bar.value < bar.max) values.add(bar.value);
      return bar;
    };
    await until(async () => (await watch()).value > 0 && statuses.has('transferring'),
                'a transfer under way');
    await page.screenshot({path: path.join(shots, 'queue-1-dropped-transferring.png')});

    // A reload mid-way shows the same item, as far as before or further.
    const before = await barOf(row);
    await page.reload();
    await row.waitFor();
    const after = await until(async () => {
      const bar = await barOf(row);
      return bar.value > 0 ? bar : null;
    }, 'the bar after the reload');
    assert.ok(after.value >= before.value && after.max === before.max,
              JSON.stringify({before, after}));
    assert.match(await statusOf(row), /^(transferring|asking|digesting)/);

    // Paused: the row says so and stops; resumed: it goes on to its end.
    await row.getByRole('button', {name: 'Pause dropped clip.mp4'}).click();
    await until(async () => /paused/.test(await statusOf(row)), 'the paused row');
    await page.screenshot({path: path.join(shots, 'queue-2-paused.png')});
    const resume = row.getByRole('button', {name: 'Resume dropped clip.mp4'});
    await resume.focus();
    await page.keyboard.press('Enter');
    await until(async () => {
      await watch();
      return /^uploaded/.test(await statusOf(row));
    }, 'the upload\'s end');
    const done = await barOf(row);
    assert.equal(done.value, done.max);
    assert.ok(values.size >= 2, 'the bar moved through ' + JSON.stringify([...values]));
    assert.ok(statuses.has('transferring'), JSON.stringify([...statuses]));
    await page.screenshot({path: path.join(shots, 'queue-3-uploaded.png')});

    // What arrived is what was dropped, in the account's staging folder.
    const state = await page.evaluate(async () => (await fetch('/api/state')).json());
    const item = state.queue.find((i) => i.name === 'dropped clip.mp4');
    assert.equal(fs.statSync(item.path).size, kSize);
  } finally {
    const code = await stop(server);
    if (code !== 130) throw new Error('serve ended with ' + code + ': ' + server.stderr());
  }
}

async function codeAskedFailedAndRetried(browser) {
  const config = path.join(run, 'coded.json');
  const remote = start(service, ['--data-dir', path.join(run, 'coded-data'), '--write-config',
                                 config, '--write-login-key', '--verify-code', '4242', '--quiet'],
                       'tarvex-service: web ');
  await remote.line;
  // The account's list and staging folder in this run's folder, not the user's.
  const written = JSON.parse(fs.readFileSync(config, 'utf8'));
  written.app_data = path.join(run, 'coded-client') + '/';
  fs.writeFileSync(config, JSON.stringify(written), {mode: 0o600});
  const server = start(tool, ['--config', config, 'serve'], 'http://127.0.0.1:');
  try {
    const page = await openPage(browser, await server.line);
    const file = path.join(run, 'coded.mp4');
    fs.writeFileSync(file, Buffer.alloc(200 * 1024, 5));
    await page.getByLabel('Add a file by its path').fill(file);
    await page.keyboard.press('Enter');
    const row = rowOf(page, 'coded.mp4');

    // The service demands a code: the page asks for it, and again after a wrong one.
    const dialog = page.getByRole('dialog');
    const input = dialog.getByLabel('Verification code for coded.mp4');
    await input.waitFor();
    await page.screenshot({path: path.join(shots, 'queue-4-code-asked.png')});
    // The prompt may be open again before a poll sees it closed: its close events are counted.
    await page.evaluate(() => {
      window.codeClosed = 0;
      document.getElementById('code-dialog').addEventListener('close', () => ++window.codeClosed);
    });
    await input.fill('0000');
    await page.keyboard.press('Enter');
    await until(async () => (await page.evaluate(() => window.codeClosed)) > 0, 'the prompt closed');
    await input.waitFor();
    assert.match(await statusOf(row), /^waiting for a code/);

    // The file gone before it is sent: the upload fails, in the words the tool uses for it.
    const content = fs.readFileSync(file);
    fs.rmSync(file);
    await input.fill('4242');
    await dialog.getByRole('button', {name: 'Send'}).click();
    await until(async () => /^failed/.test(await statusOf(row)), 'the failure',
                async () => statusOf(row));
    assert.match(await statusOf(row), /the file cannot be read, or it is empty now/);
    await page.screenshot({path: path.join(shots, 'queue-5-failed.png')});

    // Back, and retried: asked again, and the code uploads it.
    fs.writeFileSync(file, content);
    await row.getByRole('button', {name: 'Retry coded.mp4'}).click();
    await input.fill('4242');
    await page.keyboard.press('Enter');
    await until(async () => /^uploaded/.test(await statusOf(row)), 'the upload with its code',
                async () => statusOf(row));
    // The failure it had is gone with it.
    assert.doesNotMatch(await statusOf(row), /cannot be read|\(/);
    await page.screenshot({path: path.join(shots, 'queue-6-retried-uploaded.png')});
  } finally {
    const code = await stop(server);
    await stop(remote);
    if (code !== 130) throw new Error('serve ended with ' + code + ': ' + server.stderr());
  }
}

const browser = await launchBrowser();
let failed = null;
try {
  await droppedFileAtACap(browser);
  await codeAskedFailedAndRetried(browser);
} catch (error) {
  failed = error;
  // What the page showed when it failed, beside the screenshots of the steps.
  for (const [i, page] of pages.entries()) {
    await page.screenshot({path: path.join(shots, 'queue-failed-' + i + '.png')}).catch(() => {});
  }
}
await finish(browser, null, failed, 'queue tests passed; screenshots in ' + shots);
