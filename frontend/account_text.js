// How an account is named and pictured on the page.
import { esc } from './dom.js';

export function displayName(a) { return a.nickName || a.userName || a.id; }
export function nickOrId(a) { return a.nickName || a.id; }
export function isFull(a) { return a.publishLimit > 0 && a.published >= a.publishLimit; }
export function quotaText(a) { return '已发 ' + a.published + '/' + (a.publishLimit > 0 ? a.publishLimit : '不限'); }

// The round picture: the head image over the name's first letter (which shows when the image
// is missing or fails to load).
export function avatarHTML(a, cls) {
  const ch = Array.from(a.nickName || a.userName || '')[0];
  const letter = ch ? ch.toUpperCase() : '?';
  const img = a.headImg ? '<img src="' + esc(a.headImg) + '" alt="" loading="lazy" referrerpolicy="no-referrer">' : '';
  return '<span class="avatar' + (cls ? ' ' + cls : '') + '"><span class="letter">' + esc(letter) + '</span>' + img + '</span>';
}
