// What the tests of the Linux package share: where the package is, its files unpacked, and the
// interface's languages and texts (ui/i18n.js), which the desktop entry, the metainfo and the
// polkit action repeat.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';

export const sourceDir = process.env.VARNEL_SOURCE_DIR;
export const version = process.env.VARNEL_VERSION;
export const appId = 'com.quilmere.varnel';

export const which = (cmd) => spawnSync('sh', ['-c', `command -v ${cmd}`]).status === 0;

// A command's output; an error with its output when it fails.
export function run(cmd, args, options = {}) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', maxBuffer: 64 << 20, ...options });
  if (r.error) throw r.error;
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')}: exit ${r.status}\n${r.stdout}\n${r.stderr}`);
  return r.stdout;
}

// The package scripts/package left in VARNEL_PACKAGES_DIR.
export function packageFile() {
  const dir = process.env.VARNEL_PACKAGES_DIR;
  const arch = run('dpkg', ['--print-architecture']).trim();
  const file = path.join(dir, `varnel_${version}_${arch}.deb`);
  if (!fs.existsSync(file)) throw new Error(`${file} is missing: scripts/package makes it`);
  return file;
}

// The package's files in a fresh folder (removed by the caller).
export function unpack(deb) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'varnel-deb-'));
  run('dpkg-deb', ['-x', deb, dir]);
  return dir;
}

// QN_LANGS and QN_I18N of the interface, read by running ui/i18n.js in a context of its own.
export function interfaceTexts() {
  const context = { window: {} };
  vm.createContext(context);
  vm.runInContext(fs.readFileSync(path.join(sourceDir, 'ui', 'i18n.js'), 'utf8') +
    '\nthis.langs = QN_LANGS; this.texts = QN_I18N;', context);
  return { langs: Array.from(context.langs), texts: context.texts };
}

// The keys of a desktop entry's [Desktop Entry] group.
export function desktopKeys(text) {
  const keys = {};
  let group = null;
  for (const line of text.split('\n')) {
    if (/^\s*(#|$)/.test(line)) continue;
    const g = /^\[(.*)\]$/.exec(line);
    if (g) {
      group = g[1];
      continue;
    }
    const kv = /^([A-Za-z0-9-]+(?:\[[^\]]+\])?)\s*=\s*(.*)$/.exec(line);
    if (kv && group === 'Desktop Entry') keys[kv[1]] = kv[2];
  }
  return keys;
}

// The texts of one XML element, by xml:lang ('' for the untranslated one).
export function xmlTexts(xml, element) {
  const out = {};
  const re = new RegExp(`<${element}(?: xml:lang="([^"]*)")?>([^<]*)</${element}>`, 'g');
  for (const m of xml.matchAll(re)) out[m[1] ?? ''] = m[2].trim();
  return out;
}
