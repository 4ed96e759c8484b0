// Requests to the program's own API. A JSON body is sent as JSON; an answer outside 2xx
// becomes an Error carrying the answer's "error" text (or the HTTP status).

export async function api(path, opts) {
  const o = Object.assign({}, opts || {});
  const headers = Object.assign({}, o.headers || {});
  if (o.body !== undefined && typeof o.body !== 'string') {
    o.body = JSON.stringify(o.body);
    headers['Content-Type'] = 'application/json';
  }
  o.headers = headers;
  if (!o.cache) o.cache = 'no-store';
  const r = await fetch(path, o);
  const text = await r.text();
  let data = null;
  if (text !== '') {
    try { data = JSON.parse(text); } catch (e) { data = { error: text }; }
  }
  if (r.status < 200 || r.status > 299) {
    const msg = data && typeof data.error === 'string' && data.error ? data.error : '请求失败（HTTP ' + r.status + '）';
    throw new Error(msg);
  }
  return data;
}

export function post(path, body) {
  return api(path, { method: 'POST', body: body === undefined ? {} : body });
}
