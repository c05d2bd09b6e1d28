// Stand-in for the dictionary script while the real one is not in the tree: the same page-wide
// functions, with each text being its key (and its params). It holds no dictionary.
'use strict';
const QN_LANGS = ['zh', 'en', 'es', 'pt', 'fr', 'ja'];
const QN_LANG_NAMES = { zh: '中文', en: 'English', es: 'Español', pt: 'Português', fr: 'Français', ja: '日本語' };
const QN_I18N = null;
const ERR_CODES = ['RK-NET-OFFLINE', 'RK-CATALOG-BAD', 'RK-CATALOG-STALE', 'RK-CATALOG-SCHEMA', 'RK-DL-HASH',
  'RK-DL-SPACE', 'RK-DL-IO', 'RK-DL-STALL', 'RK-IMAGE-FORMAT', 'RK-IMAGE-HASH', 'RK-MEDIA-NONE',
  'RK-MEDIA-TOOSMALL', 'RK-MEDIA-CAPACITY', 'RK-MEDIA-BUSY', 'RK-MEDIA-REMOVED', 'RK-HELPER-DENIED',
  'RK-ELEVATION-DENIED', 'RK-HELPER-MISMATCH', 'RK-HELPER-PROTOCOL', 'RK-WRITE-IO', 'RK-VERIFY-FAIL',
  'RK-WIZARD-STATE', 'RK-MODEL-UNKNOWN', 'RK-MODEL-UNSUPPORTED', 'RK-MODEL-TIER', 'RK-PREFLIGHT-MEMORY',
  'RK-PREFLIGHT-STORAGE', 'RK-PREFLIGHT-NET', 'RK-PREFLIGHT-VERSION', 'RK-UPD-MANIFEST', 'RK-UPD-NOFILE',
  'RK-UPD-URL', 'RK-UPD-INSTALL', 'RK-UPD-PLATFORM'];
let qnLang = 'en';
function t(key, params) {
  let s = String(key);
  for (const [k, v] of Object.entries(params || {})) s += ' ' + k + '=' + String(v);
  return s;
}
function fmtBytes(n) {
  if (n === undefined || n === null) return '\u2014';
  if (n >= 1e9) return (Math.round(n / 1e8) / 10).toFixed(1) + ' GB';
  if (n >= 1e6) return Math.round(n / 1e6) + ' MB';
  return String(n) + ' B';
}
function errText(err) {
  const code = err && typeof err === 'object' && err.code ? err.code : 'unknown';
  const p = (err && typeof err === 'object' && err.params) || {};
  const params = {};
  for (const k of ['model', 'detail', 'need', 'got', 'expected']) if (p[k]) params[k] = p[k];
  return t(ERR_CODES.includes(code) ? 'err.' + code : 'err.unknown', params);
}
function setQnLang(lang) {
  if (!QN_LANGS.includes(lang)) return;
  qnLang = lang;
  try { localStorage.setItem('varnel-lang', lang); } catch (e) { /* ignored */ }
  applyI18n();
}
function applyI18n() {
  for (const e of document.querySelectorAll('[data-i18n]')) e.textContent = t(e.getAttribute('data-i18n'));
}
function qnThemePref() {
  try {
    const v = localStorage.getItem('varnel-theme');
    return v === 'dark' || v === 'light' ? v : null;
  } catch (e) { return null; }
}
function qnSystemTheme() {
  return window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
}
function qnTheme() { return qnThemePref() || qnSystemTheme(); }
function applyTheme() {
  const th = qnTheme();
  document.documentElement.setAttribute('data-theme', th);
  const b = document.getElementById('themeBtn');
  if (b) b.textContent = th === 'dark' ? '\u2600' : '\u263E';
}
function toggleTheme() {
  try { localStorage.setItem('varnel-theme', qnTheme() === 'dark' ? 'light' : 'dark'); } catch (e) { /* ignored */ }
  applyTheme();
}
applyTheme();
