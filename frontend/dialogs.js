// The page's one dialog (#modalMask): a title, a body and a row of buttons, closed by its
// buttons, by "×", by a click on the mask and by Escape. Every dialog of the page is opened
// through openDialog; confirmDialog and fieldDialog are its two common shapes.
import { $, esc } from './dom.js';

let current = null; // the handle of the dialog on screen

// Opens the dialog (closing one that is open) and answers its handle:
//   body, foot  the dialog's body and button row;
//   result      a promise of the act of the button that closed it; null when it was
//               dismissed or closed in another way;
//   close(v)    closes it with the result v, if it is still the dialog on screen;
//   isOpen()    whether it is still the dialog on screen.
// buttons: [{label, act, primary, id, onClick}]. A button with onClick runs it with the
// handle and the dialog stays open unless onClick closes it; one without closes the dialog
// with its act. onDismiss runs after "×", the mask or Escape closed the dialog; onClose runs
// whenever it goes away, also when another dialog takes its place.
export function openDialog({ title, body = '', buttons = [], width = 520, onDismiss = null, onClose = null }) {
  if (current) current.close(null);
  let resolve;
  const result = new Promise((r) => { resolve = r; });
  const bodyEl = $('modalBody'), foot = $('modalFoot');
  const d = {
    body: bodyEl,
    foot,
    result,
    onDismiss,
    isOpen: () => current === d,
    close(value) {
      if (current !== d) return;
      current = null;
      $('modalMask').hidden = true;
      bodyEl.innerHTML = '';
      bodyEl.onclick = null;
      foot.innerHTML = '';
      foot.onclick = null;
      if (onClose) onClose();
      resolve(value === undefined ? null : value);
    },
  };
  $('modalTitle').textContent = title;
  bodyEl.innerHTML = body;
  bodyEl.onclick = null;
  foot.innerHTML = buttons.map((b) => '<button type="button"' + (b.primary ? ' class="primary"' : '') +
    (b.id ? ' id="' + esc(b.id) + '"' : '') + (b.act ? ' data-act="' + esc(b.act) + '"' : '') + '>' + esc(b.label) + '</button>').join('');
  foot.onclick = (e) => {
    const el = e.target.closest('button');
    if (!el || el.parentElement !== foot) return;
    const b = buttons[Array.prototype.indexOf.call(foot.children, el)];
    if (!b) return;
    if (b.onClick) b.onClick(d);
    else d.close(b.act || null);
  };
  $('modal').style.width = width + 'px';
  $('modalMask').hidden = false;
  current = d;
  return d;
}

// The "×", a click on the mask and Escape come here.
export function dismissDialog() {
  const d = current;
  if (!d) return;
  d.close(null);
  if (d.onDismiss) d.onDismiss();
}

// A question with "取消" and a button of its own: true when that button was pressed.
export async function confirmDialog(title, text, label) {
  const d = openDialog({
    title,
    body: '<div>' + esc(text) + '</div>',
    buttons: [{ label: '取消', act: 'no' }, { label: label || '确认', act: 'yes', primary: true }],
    width: 440,
  });
  return (await d.result) === 'yes';
}

// A small one-field dialog; onSave(text, dialog) gets the field's text on the button or Enter
// and closes the dialog when it is done.
export function fieldDialog(title, textHTML, label, inputHTML, buttonLabel, onSave) {
  let input = null;
  const save = (d) => onSave(input.value, d);
  const d = openDialog({
    title,
    body: '<div>' + textHTML + '</div><label class="field"><span>' + esc(label) + '</span>' + inputHTML + '</label>',
    buttons: [{ label: '取消', act: 'no' }, { label: buttonLabel, act: 'yes', primary: true, onClick: save }],
    width: 420,
  });
  input = d.body.querySelector('input');
  input.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); save(d); } });
  input.focus();
  input.select();
  return d;
}

export function bindDialogs() {
  $('modalClose').addEventListener('click', (e) => { e.preventDefault(); dismissDialog(); });
  $('modalMask').addEventListener('click', (e) => { if (e.target === $('modalMask')) dismissDialog(); });
  // The context menu takes Escape first (it listens in the capture phase).
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && current) dismissDialog();
  });
}
