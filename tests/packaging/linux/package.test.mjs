// The Debian package scripts/package made, looked at without installing it: the checkers Debian
// and the desktops use, its control data, its files, and the texts and icons it shares with the
// program.
//
// Environment: VARNEL_PACKAGES_DIR, VARNEL_VERSION, VARNEL_SOURCE_DIR.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  appId, desktopKeys, interfaceTexts, packageFile, run, sourceDir, unpack, version, which, xmlTexts,
} from './support.mjs';

const ICON_SIZES = [16, 24, 32, 48, 64, 128, 256];
const HELPER = '/usr/lib/varnel/varnel_helper';

const deb = packageFile();
const root = unpack(deb);
test.after(() => fs.rmSync(root, { recursive: true, force: true }));
const file = (p) => path.join(root, p);
const read = (p) => fs.readFileSync(file(p), 'utf8');
const { langs, texts } = interfaceTexts();
// The key of a language in the desktop entry and the XML files: English is the untranslated text.
const tag = (lang) => (lang === 'en' ? '' : lang);

test('lintian finds no error and no warning', { skip: which('lintian') ? false : 'lintian is missing (scripts/setup)' }, (t) => {
  // --pedantic, --display-info and --display-experimental show every tag; an E or W tag fails
  // the test. What remains (I, X) is listed in the test's output.
  const r = run('sh', ['-c', 'lintian --pedantic --display-info --display-experimental --no-tag-display-limit "$1" 2>&1; echo "exit=$?"', 'sh', deb],
    { cwd: os.tmpdir() });
  const tags = r.split('\n').filter((l) => /^[EWIPX]: /.test(l));
  const bad = tags.filter((l) => /^[EW]: /.test(l));
  assert.deepEqual(bad, [], r);
  assert.match(r, /exit=0\n$/, r);
  for (const tag of tags) t.diagnostic(tag);
});

test('desktop-file-validate and appstreamcli accept the entry and the metainfo', {
  skip: which('desktop-file-validate') && which('appstreamcli') ? false : 'desktop-file-utils or appstream is missing (scripts/setup)',
}, () => {
  const entry = file(`usr/share/applications/${appId}.desktop`);
  const r = run('desktop-file-validate', [entry]);
  assert.equal(r, '', r);
  run('appstreamcli', ['validate', '--no-net', '--pedantic', file(`usr/share/metainfo/${appId}.metainfo.xml`)]);
});

test('control data: name, version, section, priority, maintainer, description, Depends', () => {
  const field = (name) => run('dpkg-deb', ['-f', deb, name]).replace(/\n$/, '');
  assert.equal(field('Package'), 'varnel');
  assert.equal(field('Version'), version);
  assert.equal(field('Architecture'), run('dpkg', ['--print-architecture']).trim());
  assert.equal(field('Section'), 'admin');
  assert.equal(field('Priority'), 'optional');
  assert.match(field('Maintainer'), /^[^<>]+ <[^@<>\s]+@[^@<>\s]+\.[a-z]+>$/);
  const description = field('Description').split('\n');
  assert.ok(description.length >= 2 && description[0].length > 0, description.join('\n'));
  for (const line of description) assert.ok(line.length < 80, `${line.length} columns: ${line}`);

  // Depends: pkexec, which starts the helper, and exactly what dpkg-shlibdeps reads from the
  // programs in the package.
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'varnel-shlibdeps-'));
  try {
    fs.mkdirSync(path.join(work, 'debian'));
    fs.writeFileSync(path.join(work, 'debian', 'control'), '');
    const out = run('dpkg-shlibdeps', ['-O', file('usr/lib/varnel/varnel'), file(HELPER.slice(1))], { cwd: work });
    const fromPrograms = /^shlibs:Depends=(.*)$/m.exec(out)[1].split(', ');
    const depends = field('Depends').split(', ');
    assert.deepEqual(depends.filter((d) => d !== 'pkexec').sort(), fromPrograms.sort());
    assert.ok(depends.includes('pkexec'), depends.join(', '));
    for (const lib of ['libc6', 'libgtk-3-0', 'libwebkit2gtk-4.1-0', 'libssl3', 'libcurl4'])
      assert.ok(depends.some((d) => d.split(' ')[0] === lib), `${lib} in ${depends.join(', ')}`);
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
});

test('xz compression, stripped programs', () => {
  // The files are xz-compressed (CPack keeps gzip for the small control part).
  assert.deepEqual(run('ar', ['t', deb]).trim().split('\n'), ['debian-binary', 'control.tar.gz', 'data.tar.xz']);
  for (const p of ['usr/lib/varnel/varnel', HELPER.slice(1)]) {
    const sections = run('readelf', ['-S', '-W', file(p)]);
    assert.doesNotMatch(sections, /\.symtab|\.debug_/, p);
  }
});

test('both programs resolve every symbol at start and keep their relocations read-only', () => {
  // Full RELRO: a GNU_RELRO segment, and BIND_NOW (the FLAGS entry, or NOW in FLAGS_1). lintian
  // does not tell partial from full.
  for (const p of ['usr/lib/varnel/varnel', HELPER.slice(1)]) {
    assert.match(run('readelf', ['-l', '-W', file(p)]), /^\s*GNU_RELRO\s/m, `${p}: no GNU_RELRO segment`);
    assert.match(run('readelf', ['-d', '-W', file(p)]), /\(FLAGS\)\s.*\bBIND_NOW\b|\(FLAGS_1\)\s.*\bNOW\b/, `${p}: not BIND_NOW`);
  }
});

test('the files, their owners and modes', () => {
  const entries = run('dpkg-deb', ['-c', deb]).trim().split('\n').map((l) => {
    const [mode, owner, , , , ...rest] = l.split(/\s+/);
    return { mode, owner, name: rest.join(' ').replace(/^\.\//, '/') };
  });
  assert.ok(entries.every((e) => e.owner === 'root/root'), JSON.stringify(entries.filter((e) => e.owner !== 'root/root')));
  const files = Object.fromEntries(entries.filter((e) => !e.mode.startsWith('d')).map((e) => [e.name, e.mode]));
  const expected = {
    '/usr/bin/varnel -> ../lib/varnel/varnel': 'lrwxrwxrwx',
    '/usr/lib/varnel/varnel': '-rwxr-xr-x',
    [HELPER]: '-rwxr-xr-x',
    [`/usr/share/applications/${appId}.desktop`]: '-rw-r--r--',
    [`/usr/share/metainfo/${appId}.metainfo.xml`]: '-rw-r--r--',
    [`/usr/share/polkit-1/actions/${appId}.policy`]: '-rw-r--r--',
    '/usr/share/doc/varnel/copyright': '-rw-r--r--',
    '/usr/share/doc/varnel/changelog.gz': '-rw-r--r--',
    '/usr/share/man/man1/varnel.1.gz': '-rw-r--r--',
  };
  for (const s of ICON_SIZES) expected[`/usr/share/icons/hicolor/${s}x${s}/apps/${appId}.png`] = '-rw-r--r--';
  assert.deepEqual(files, expected);
  assert.ok(entries.filter((e) => e.mode.startsWith('d')).every((e) => e.mode === 'drwxr-xr-x'));
  // The link leads to the program from where it lies.
  assert.equal(fs.realpathSync(file('usr/bin/varnel')), fs.realpathSync(file('usr/lib/varnel/varnel')));
});

test('the desktop entry: texts of the interface in its languages, the program, the icon, the window class', () => {
  assert.ok(langs.length === 6 && langs.includes('en'), JSON.stringify(langs));
  const keys = desktopKeys(read(`usr/share/applications/${appId}.desktop`));
  for (const lang of langs) {
    const k = (name) => (tag(lang) ? `${name}[${lang}]` : name);
    const t = texts[lang];
    assert.equal(keys[k('Name')], t['app.title'], lang);
    assert.equal(keys[k('Comment')], t['app.subtitle'], lang);
    assert.equal(keys[k('Keywords')], ['step.model', 'step.media', 'step.download', 'step.write'].map((s) => t[s]).join(';') + ';', lang);
  }
  assert.equal(keys.Type, 'Application');
  assert.match(keys.Categories, /^([A-Za-z]+;)+$/);
  // Exec names the program /usr/bin holds; the icon and the window class are the desktop id.
  assert.equal(keys.Exec, 'varnel');
  assert.equal(keys.Icon, appId);
  assert.equal(keys.StartupWMClass, appId);
  assert.equal(keys.Terminal, 'false');
});

test('the metainfo: the desktop id, texts of the interface, the release of this version', () => {
  const xml = read(`usr/share/metainfo/${appId}.metainfo.xml`);
  assert.equal(xmlTexts(xml, 'id')[''], appId);
  assert.equal(/<launchable type="desktop-id">([^<]*)<\/launchable>/.exec(xml)?.[1], `${appId}.desktop`);
  const summary = xmlTexts(xml, 'summary');
  const caption = xmlTexts(xml, 'caption');
  for (const lang of langs) {
    assert.equal(summary[tag(lang)], texts[lang]['app.subtitle'], lang);
    assert.equal(caption[tag(lang)], texts[lang]['model.title'], lang);
  }
  assert.match(xml, /<description>\s*<p>/);
  assert.match(xml, new RegExp(`<release version="${version.replaceAll('.', '\\.')}" date="\\d{4}-\\d\\d-\\d\\d"`));
  assert.match(xml, /<content_rating type="oars-1\.1"\/>/);
});

test('the polkit action: the installed helper, auth_admin without keeping, texts in every language', () => {
  const xml = read(`usr/share/polkit-1/actions/${appId}.policy`);
  const actions = [...xml.matchAll(/<action id="([^"]+)">/g)].map((m) => m[1]);
  assert.deepEqual(actions, [`${appId}.write-medium`]);
  const exec = /<annotate key="org\.freedesktop\.policykit\.exec\.path">([^<]*)<\/annotate>/.exec(xml);
  assert.equal(exec?.[1], HELPER);
  assert.ok(fs.statSync(file(HELPER.slice(1))).mode & 0o111, 'the helper is a program of the package');
  for (const who of ['allow_any', 'allow_inactive', 'allow_active'])
    assert.equal(xmlTexts(xml, who)[''], 'auth_admin', who);
  const description = xmlTexts(xml, 'description');
  const message = xmlTexts(xml, 'message');
  for (const lang of langs) {
    assert.equal(description[tag(lang)], texts[lang]['write.title'], lang);
    assert.ok(message[tag(lang)]?.length > 20, `a message in ${lang}`);
  }
  assert.equal(new Set(Object.values(message)).size, langs.length, 'a message of its own per language');
});

test('the icons are the images of the Windows icon, size by size', () => {
  // The .ico the Windows build draws: a directory of (size, offset, length) entries, PNG images.
  const ico = path.join(root, 'varnel.ico');
  run('python3', ['-B', path.join(sourceDir, 'app/src/shell/win32/resources/draw_icon.py'), ico]);
  const data = fs.readFileSync(ico);
  const images = new Map();
  for (let i = 0; i < data.readUInt16LE(4); i++) {
    const e = 6 + 16 * i;
    images.set(data[e] || 256, data.subarray(data.readUInt32LE(e + 12), data.readUInt32LE(e + 12) + data.readUInt32LE(e + 8)));
  }
  for (const s of ICON_SIZES) {
    const png = fs.readFileSync(file(`usr/share/icons/hicolor/${s}x${s}/apps/${appId}.png`));
    assert.equal(png.readUInt32BE(16), s);
    assert.equal(png.readUInt32BE(20), s);
    assert.ok(images.has(s) && images.get(s).equals(png), `${s}x${s}`);
  }
});

test('changelog and copyright as Debian has them', () => {
  const changelog = run('sh', ['-c', 'gzip -dc "$1"', 'sh', file('usr/share/doc/varnel/changelog.gz')]);
  assert.match(changelog, new RegExp(`^varnel \\(${version.replaceAll('.', '\\.')}\\) [a-z]+; urgency=[a-z]+\n`));
  assert.match(changelog, /\n -- [^<>]+ <[^>]+>  \w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d [+-]\d{4}\n$/);
  const copyright = read('usr/share/doc/varnel/copyright');
  assert.match(copyright, /^Format: https:\/\/www\.debian\.org\/doc\/packaging-manuals\/copyright-format\/1\.0\/\n/);
  assert.match(copyright, /\nFiles: \*\nCopyright: \d{4} \S.*\nLicense: \S+\n/);
});
