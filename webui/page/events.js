// The way to the tool shared by the page's views: one event stream and the calls.
export const events = new EventSource('/api/events');

export async function call(method, args) {
  const reply = await fetch('/api/call', {
    method: 'POST',
    headers: {'Content-Type': 'application/json'},
    body: JSON.stringify({method, args}),
  });
  const answer = await reply.json().catch(() => ({}));
  if (!reply.ok) throw new Error(answer.error || String(reply.status));
  return answer.result;
}

export async function library() {
  const reply = await fetch('/api/library');
  if (!reply.ok) throw new Error(String(reply.status));
  return reply.json();
}

// The stream may be open before a view's module runs (each module script runs in a task of its
// own): a view that asks for the snapshot after it came still gets the latest one.
let latestSnapshot = null;
events.addEventListener('snapshot', (e) => { latestSnapshot = JSON.parse(e.data); });

// Calls |handler| with the data of every event |name|.
export function on(name, handler) {
  events.addEventListener(name, (e) => handler(JSON.parse(e.data)));
  if (name === 'snapshot' && latestSnapshot !== null) {
    const seen = latestSnapshot;
    queueMicrotask(() => handler(seen));
  }
}

export function button(text, label, onClick) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = text;
  b.setAttribute('aria-label', label);
  b.addEventListener('click', onClick);
  return b;
}

// An outcome in the view's status line; a refusal of the call itself as well.
export function outcome(element, text) {
  element.textContent = text;
}

export function attempt(element, method, args) {
  return call(method, args).catch((error) => {
    outcome(element, method + ': ' + error.message);
    throw error;
  });
}
