// What the browser tests share: their folders, the tool's programs started and stopped, and the
// browser. Every wait is bounded by one step's time.
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {chromium} from 'playwright-core';

export const tool = process.env.TVX_TOOL;
export const service = process.env.TVX_SERVICE;
export const work = process.env.TVX_WORK;
export const shots = path.join(work, 'screenshots');
export const kStepMs = 20000;

// Empties the test's own folder |name| in the work folder and returns its path.
export function runFolder(name) {
  const run = path.join(work, name);
  fs.rmSync(run, {recursive: true, force: true});
  fs.mkdirSync(shots, {recursive: true});
  fs.mkdirSync(run, {recursive: true});
  return run;
}

export function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([promise, new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(what + ': no answer in ' + ms + ' ms')), ms);
  })]).finally(() => clearTimeout(timer));
}

// Starts |program| and resolves with the first line of its output that starts with |prefix|.
// |name| is what its errors call it.
export function start(program, args, prefix, name = program) {
  const child = spawn(program, args, {stdio: ['ignore', 'pipe', 'pipe']});
  let out = '', err = '';
  child.stderr.on('data', (d) => { err += d; });
  const line = new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      out += d;
      const found = out.split('\n').find((l) => l.startsWith(prefix));
      if (found) resolve(found.trim());
    });
    child.on('exit', (code) => reject(new Error(name + ' ended with ' + code + ': ' + err)));
  });
  return {child, line: withTimeout(line, kStepMs, name), stderr: () => err};
}

// Starts the tool's page server on |serviceDir| and resolves with its printed address.
export function serve(serviceDir) {
  const server = start(tool, ['--service-dir', serviceDir, 'serve'], 'http://127.0.0.1:', 'serve');
  return {child: server.child, url: server.line, stderr: server.stderr};
}

// Ends what start() or serve() started as Ctrl+C would, and resolves with its exit code.
export async function stop(started, what = 'stopping') {
  if (started.child.exitCode !== null) return started.child.exitCode;
  const ended = new Promise((resolve) => started.child.on('exit', (code) => resolve(code)));
  started.child.kill('SIGINT');
  return withTimeout(ended, kStepMs, what);
}

// Closes |browser|, stops |server| when there is one (Ctrl+C must end it with 130), and ends
// the process: with status 1 and the first failure, or with |passed| said.
export async function finish(browser, server, failed, passed) {
  await browser.close();
  if (server) {
    const code = await stop(server, 'serve stopping').catch((e) => e.message);
    if (!failed && code !== 130) failed = new Error('serve ended with ' + code + ': ' + server.stderr());
  }
  if (failed) {
    console.error(failed);
    process.exit(1);
  }
  console.log(passed);
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.TVX_CHROMIUM,
    args: ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
}
