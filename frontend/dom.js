// Element helpers every part of the page uses: lookup by id, escaping, keyed list drawing and
// the toasts. Every account, video and server text reaches the HTML through esc() or
// textContent, never as markup.

export const $ = (id) => document.getElementById(id);
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const ESC_MAP = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
export function esc(s) {
  return String(s === undefined || s === null ? '' : s).replace(/[&<>"']/g, (c) => ESC_MAP[c]);
}

// Sets an element's text only when it differs, so an unchanged text is not laid out again.
export function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

// One element built from markup whose every text went through esc().
const rowTemplate = document.createElement('template');
function elementFrom(html) {
  rowTemplate.innerHTML = html;
  return rowTemplate.content.firstElementChild;
}

// Draws a list of rows into box, keyed: items are {key, html}; drawn maps each key to the
// row on screen and the markup it was drawn from. A row whose markup is unchanged stays as
// it is, a changed row alone is replaced, rows are put in the items' order and rows no
// longer listed are removed. With nothing drawn yet, the whole list is set in one go.
export function drawKeyed(box, drawn, items) {
  if (drawn.size === 0) {
    box.innerHTML = items.map((it) => it.html).join('');
    let el = box.firstElementChild;
    for (const it of items) {
      drawn.set(it.key, { el, html: it.html });
      el = el.nextElementSibling;
    }
    return;
  }
  const seen = new Set();
  let next = box.firstChild;
  for (const it of items) {
    let r = drawn.get(it.key);
    if (!r) {
      r = { el: elementFrom(it.html), html: it.html };
      drawn.set(it.key, r);
    } else if (r.html !== it.html) {
      const el = elementFrom(it.html);
      r.el.replaceWith(el);
      if (next === r.el) next = el;
      r.el = el;
      r.html = it.html;
    }
    seen.add(it.key);
    if (r.el === next) next = next.nextSibling;
    else box.insertBefore(r.el, next);
  }
  // Everything from next on is no longer listed.
  while (next) {
    const after = next.nextSibling;
    next.remove();
    next = after;
  }
  if (seen.size !== drawn.size) {
    for (const k of drawn.keys()) if (!seen.has(k)) drawn.delete(k);
  }
}

// A list's message for "nothing to show" replaces its rows.
export function drawEmpty(box, drawn, html) {
  drawn.clear();
  if (box.innerHTML !== html) box.innerHTML = html;
}

export function toast(msg, kind) {
  const el = document.createElement('div');
  el.className = 'toast' + (kind ? ' ' + kind : '');
  el.textContent = String(msg);
  $('toasts').appendChild(el);
  const life = kind === 'err' ? 4600 : 2600;
  setTimeout(() => {
    el.classList.add('out');
    setTimeout(() => el.remove(), 250);
  }, life);
}
