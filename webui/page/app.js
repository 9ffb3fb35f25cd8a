// The queue as the server's events describe it. Rows are drawn only where the list is scrolled
// to, and a burst of events is drawn once per frame.
import {attempt, button, events, on} from '/events.js';

const kRowHeight = 36;
const items = new Map();  // id -> item, in queue order
let order = [];
let drawPending = false;
const asked = new Set();  // ids whose code prompt was shown for their current wait
let settings = {runningLimit: 0, bandwidthCap: 0, changeable: false};

const viewport = document.getElementById('viewport');
const spacer = document.getElementById('spacer');
const problem = document.getElementById('problem');

function bytes(n) {
  if (!(n >= 0)) return '';
  const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
  let i = 0;
  while (n >= 1024 && i < units.length - 1) { n /= 1024; ++i; }
  return (i === 0 ? String(n) : n.toFixed(1)) + ' ' + units[i];
}

function duration(s) {
  if (!(s >= 0)) return '';
  if (s < 60) return s + ' s';
  if (s < 3600) return Math.floor(s / 60) + ' min ' + (s % 60) + ' s';
  return Math.floor(s / 3600) + ' h ' + Math.floor((s % 3600) / 60) + ' min';
}

// Why an item is not moving, in words; empty when it is.
function reason(item) {
  if (item.paused) return 'paused';
  if (item.needsCode) return 'needs a verification code';
  if (item.retry && item.retry.attempt > 0) {
    return 'retrying in ' + item.retry.inSeconds + ' s after: ' +
        (item.retry.errorText || item.retry.error || 'an error');
  }
  if (item.error) return item.errorText || item.error;
  if (item.fileMissing && !item.finished) return 'file missing';
  if (item.waitsForSlot) {
    return 'waiting for a free slot (' + settings.runningLimit + ' at once)';
  }
  return '';
}

function act(method, args) {
  attempt(problem, method, args).then(() => { problem.textContent = ''; }, () => {});
}

function span(text, className) {
  const s = document.createElement('span');
  s.setAttribute('role', 'cell');
  if (className) s.className = className;
  s.textContent = text;
  return s;
}

function rowOf(item, index) {
  const row = document.createElement('div');
  row.setAttribute('role', 'row');
  row.className = 'row';
  row.style.top = (index * kRowHeight) + 'px';
  row.dataset.id = item.id;
  row.dataset.status = String(item.status);
  row.append(span(item.name, 'name'), span(bytes(item.size)));
  const why = reason(item);
  row.append(span(item.statusText + (why ? ' (' + why + ')' : ''), 'status'));
  const cell = span('');
  const bar = document.createElement('progress');
  bar.max = item.size > 0 ? item.size : 1;
  bar.value = item.finished ? bar.max : Math.min(item.uploaded || 0, bar.max);
  bar.setAttribute('aria-label', 'Progress of ' + item.name);
  cell.append(bar);
  row.append(cell, span(item.speed > 0 ? bytes(item.speed) + '/s' : ''),
             span(duration(item.secondsLeft)));
  const actions = span('');
  const name = item.name;
  // Switching suspends the item's task and frees its slot; the paused flag alone stops nothing.
  // An ended item has nothing to pause.
  if (!item.finished && !item.error) {
    actions.append(item.paused
                       ? button('Resume', 'Resume ' + name,
                                () => act('SwitchUploadFileStatus', [item.id, true]))
                       : button('Pause', 'Pause ' + name,
                                () => act('SwitchUploadFileStatus', [item.id, false])));
  }
  actions.append(
      button('Retry', 'Retry ' + name, () => act('RetryUploadFileItem', [item.id])),
      button('Remove', 'Remove ' + name, () => act('RemoveUploadFile', [item.id])));
  row.append(actions);
  return row;
}

function draw() {
  drawPending = false;
  spacer.style.height = (order.length * kRowHeight) + 'px';
  const first = Math.max(0, Math.floor(viewport.scrollTop / kRowHeight) - 5);
  const last = Math.min(order.length, first + Math.ceil(viewport.clientHeight / kRowHeight) + 10);
  const rows = [];
  for (let i = first; i < last; ++i) rows.push(rowOf(items.get(order[i]), i));
  spacer.replaceChildren(...rows);
  document.getElementById('empty').hidden = order.length > 0;
  let total = 0, done = 0, speed = 0;
  for (const item of items.values()) {
    total += item.size > 0 ? item.size : 0;
    done += item.finished ? Math.max(item.size, 0) : Math.max(item.uploaded || 0, 0);
    speed += item.speed > 0 ? item.speed : 0;
  }
  const bar = document.getElementById('total-bar');
  bar.max = total > 0 ? total : 1;
  bar.value = Math.min(done, bar.max);
  document.getElementById('total-text').textContent =
      bytes(done) + ' of ' + bytes(total) + (speed > 0 ? ', ' + bytes(speed) + '/s, ' +
      duration(Math.ceil((total - done) / speed)) + ' left' : '');
  askCode();
}

function redraw() {
  if (drawPending) return;
  drawPending = true;
  requestAnimationFrame(draw);
}

// A whole item replaces what was known of it (an error it no longer has goes); a progress
// sample only adds to it.
function take(item, sample) {
  if (!items.has(item.id)) {
    if (sample) return;
    order.push(item.id);
  }
  items.set(item.id, sample ? Object.assign(items.get(item.id), item) : item);
  if (!item.needsCode) asked.delete(item.id);
}

function showSettings(next) {
  if (!next) return;
  settings = next;
  const limit = document.getElementById('limit');
  const cap = document.getElementById('cap');
  // What the user is typing is not overwritten by an event.
  if (document.activeElement !== limit) limit.value = String(next.runningLimit);
  if (document.activeElement !== cap) cap.value = String(Math.round(next.bandwidthCap / 1024));
  for (const control of [limit, cap, document.getElementById('settings-apply')]) {
    control.disabled = !next.changeable;
  }
  redraw();
}

function snapshot(state) {
  items.clear();
  order = [];
  for (const item of state.queue || []) take(item);
  showSettings(state.settings);
  if (state.account) document.getElementById('account').textContent = 'Account ' + state.account;
  redraw();
}

// One code prompt at a time, for the first item that waits for one.
function askCode() {
  const dialog = document.getElementById('code-dialog');
  if (dialog.open) return;
  const waiting = order.map((id) => items.get(id)).find((i) => i.needsCode && !asked.has(i.id));
  if (!waiting) return;
  asked.add(waiting.id);
  document.getElementById('code-label').textContent = 'Verification code for ' + waiting.name;
  dialog.dataset.id = waiting.id;
  dialog.showModal();
}

document.getElementById('code-form').addEventListener('submit', () => {
  const input = document.getElementById('code-input');
  act('StartUploadWithVerification', [document.getElementById('code-dialog').dataset.id,
                                      input.value]);
  input.value = '';
});
document.getElementById('code-cancel').addEventListener('click', () => {
  document.getElementById('code-dialog').close();
});
document.getElementById('add-form').addEventListener('submit', (event) => {
  event.preventDefault();
  const input = document.getElementById('add-path');
  act('AddUploadFile', [input.value]);
  input.value = '';
});
document.getElementById('settings-form').addEventListener('submit', (event) => {
  event.preventDefault();
  const limit = Number(document.getElementById('limit').value);
  const cap = Number(document.getElementById('cap').value) * 1024;
  if (limit !== settings.runningLimit) act('SetRunningLimit', [limit]);
  if (cap !== settings.bandwidthCap) act('SetBandwidthCap', [cap]);
});

// A file goes to the page's server whole, then into the queue; its row comes with the
// queue's event. The types a form could send are not a file's own: the server refuses them.
const kFormTypes = ['', 'text/plain', 'application/x-www-form-urlencoded', 'multipart/form-data'];
function send(file) {
  const entry = document.createElement('li');
  const bar = document.createElement('progress');
  bar.max = file.size > 0 ? file.size : 1;
  bar.value = 0;
  bar.setAttribute('aria-label', 'Sending ' + file.name);
  entry.append(file.name, bar);
  document.getElementById('incoming').append(entry);
  const request = new XMLHttpRequest();
  request.open('PUT', '/api/files/' + encodeURIComponent(file.name));
  request.setRequestHeader('Content-Type',
                           kFormTypes.includes(file.type) ? 'application/octet-stream' : file.type);
  request.upload.onprogress = (e) => { bar.value = e.loaded; };
  request.onload = () => {
    entry.remove();
    if (request.status === 200) return;
    let answer = {};
    try { answer = JSON.parse(request.responseText); } catch (e) { /* not JSON */ }
    problem.textContent = file.name + ': ' + (answer.error || String(request.status));
  };
  request.onerror = () => {
    entry.remove();
    problem.textContent = file.name + ': the tool did not take the file';
  };
  request.send(file);
}

const drop = document.getElementById('drop');
drop.addEventListener('dragover', (event) => {
  event.preventDefault();
  event.dataTransfer.dropEffect = 'copy';
  drop.classList.add('over');
});
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  for (const file of event.dataTransfer.files) send(file);
});
// A file dropped beside the zone is not opened in place of the page.
window.addEventListener('dragover', (event) => event.preventDefault());
window.addEventListener('drop', (event) => event.preventDefault());
document.getElementById('pick').addEventListener('change', (event) => {
  for (const file of event.target.files) send(file);
  event.target.value = '';
});

viewport.addEventListener('scroll', redraw);
window.addEventListener('resize', redraw);

on('snapshot', snapshot);
on('progress', (samples) => {
  for (const sample of samples) take(sample, true);
  redraw();
});
for (const name of ['OnUploadFileStart', 'OnUploadFileFinish', 'OnUploadFileError',
                    'OnUploadFileStatusChange']) {
  on(name, (data) => {
    if (data.item) take(data.item);
    redraw();
  });
}
// Removals and list changes carry no item: the state is read again, once for a burst of them
// (one read at a time, and one more if any came meanwhile).
let reading = false;
let readAgain = false;
function readState() {
  if (reading) {
    readAgain = true;
    return;
  }
  reading = true;
  fetch('/api/state').then((r) => r.json()).then(snapshot, () => {}).finally(() => {
    reading = false;
    if (readAgain) {
      readAgain = false;
      readState();
    }
  });
}
for (const name of ['OnUploadFileDelete', 'OnUpdateUploadFileList', 'OnUploadFileCheckChange']) {
  events.addEventListener(name, readState);
}
on('settings', (data) => showSettings(data.settings));
events.addEventListener('error', () => {
  problem.textContent = 'The connection to the tool is lost; trying again.';
});
events.addEventListener('open', () => { problem.textContent = ''; });
