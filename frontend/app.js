// Placeholder: polls the state view and shows the version and the number of accounts.
// Each poll sends back the tag of the view last shown; an unchanged view answers 304 with no
// body, and nothing is parsed or drawn again.
let stateTag = '';
async function refresh() {
  try {
    const headers = stateTag ? { 'If-None-Match': stateTag } : {};
    const r = await fetch('/api/state', { headers, cache: 'no-store' });
    if (r.status === 304) return;
    if (!r.ok) throw new Error(String(r.status));
    const s = await r.json();
    document.getElementById('version').textContent = s.version;
    document.getElementById('count').textContent = String(s.accounts.length);
    stateTag = r.headers.get('ETag') || '';
  } catch (e) {
    stateTag = '';
    document.getElementById('version').textContent = '?';
  }
}
refresh();
setInterval(refresh, 2500);
