#include "webui/PageFiles.h"

namespace TarvexWebUi {

namespace {

constexpr std::string_view kIndex = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Uploads</title>
<link rel="stylesheet" href="/app.css">
<script type="module" src="/app.js"></script>
</head>
<body>
<main>
<h1>Uploads</h1>
<p id="account" aria-live="polite"></p>
<table id="queue" aria-label="Upload queue">
<thead><tr><th scope="col">File</th><th scope="col">Size</th><th scope="col">Status</th>
<th scope="col">Progress</th></tr></thead>
<tbody></tbody>
</table>
<p id="problem" role="alert"></p>
</main>
</body>
</html>
)";

constexpr std::string_view kScript = R"(// Shows the queue as the server's state has it.
const body = document.querySelector('#queue tbody');
const problem = document.getElementById('problem');

function cell(row, text) {
  const td = row.insertCell();
  td.textContent = text;
  return td;
}

function render(state) {
  document.getElementById('account').textContent = state.account ? 'Signed in as ' + state.account : '';
  body.replaceChildren();
  for (const item of state.queue || []) {
    const row = body.insertRow();
    row.dataset.id = item.id;
    cell(row, item.name);
    cell(row, String(item.size));
    cell(row, item.statusText || '');
    const bar = document.createElement('progress');
    bar.max = item.size || 1;
    bar.value = item.uploaded || 0;
    bar.setAttribute('aria-label', 'Progress of ' + item.name);
    row.insertCell().append(bar);
  }
}

async function load() {
  try {
    const reply = await fetch('/api/state', {credentials: 'same-origin'});
    if (!reply.ok) throw new Error(reply.status + ' ' + (await reply.text()));
    render(await reply.json());
    problem.textContent = '';
  } catch (error) {
    problem.textContent = 'The queue cannot be read: ' + error.message;
  }
}

load();
)";

constexpr std::string_view kStyle = R"(body { font: 15px system-ui, sans-serif; margin: 1.5rem; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: 0.3rem 0.6rem; border-bottom: 1px solid #ddd; }
progress { width: 12rem; }
#problem { color: #a00; }
)";

constexpr SPageFile kFiles[] = {
    {"/", "text/html; charset=utf-8", kIndex},
    {"/app.js", "text/javascript; charset=utf-8", kScript},
    {"/app.css", "text/css; charset=utf-8", kStyle},
};

}  // namespace

const SPageFile* FindPageFile(std::string_view path) {
  for (const SPageFile& file : kFiles) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

}  // namespace TarvexWebUi
