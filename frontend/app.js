// Placeholder: polls the state view and shows the version and the number of accounts.
async function refresh() {
  try {
    const r = await fetch('/api/state');
    const s = await r.json();
    document.getElementById('version').textContent = s.version;
    document.getElementById('count').textContent = String(s.accounts.length);
  } catch (e) {
    document.getElementById('version').textContent = '?';
  }
}
refresh();
setInterval(refresh, 2500);
