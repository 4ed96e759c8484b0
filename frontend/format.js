// Texts made from values: dates and times, shortened task results, whole numbers typed into
// fields.

const pad2 = (n) => (n < 10 ? '0' : '') + n;

// A time (a Date, or a text or number Date reads) in the local zone. format is 'locale' for
// the browser's own way of writing it, else a pattern in which YYYY, MM, DD, HH and mm stand
// for the year, month, day, hour and minute (two digits each but the year). An absent, unset
// (year 1) or unreadable time is "—".
export function formatDate(value, format) {
  if (value === undefined || value === null || value === '') return '—';
  const d = value instanceof Date ? value : new Date(value);
  if (isNaN(d.getTime()) || d.getFullYear() <= 1) return '—';
  if (format === 'locale') return d.toLocaleString();
  const parts = {
    YYYY: String(d.getFullYear()), MM: pad2(d.getMonth() + 1), DD: pad2(d.getDate()),
    HH: pad2(d.getHours()), mm: pad2(d.getMinutes()),
  };
  return format.replace(/YYYY|MM|DD|HH|mm/g, (k) => parts[k]);
}

export function shortText(s) {
  const t = String(s || '').replace(/\s+/g, ' ').trim();
  const chars = Array.from(t);
  return chars.length > 46 ? chars.slice(0, 46).join('') + '…' : t;
}

export function shortResult(r) {
  const s = String(r || '');
  if (s === '') return 'OK';
  if (s[0] === '[' || s[0] === '{') return '已获取结果';
  return shortText(s);
}

// The whole number of a field's text; anything else, and anything below 1, is 0.
export function wholeNumber(v) {
  const n = Math.trunc(Number(String(v).trim()));
  return Number.isFinite(n) && n > 0 ? n : 0;
}
