// The package as a user meets it: installed with apt-get, started from its menu entry, asking for
// the password under Varnel's own polkit action, and purged, leaving nothing behind.
//
// All of it happens over a throw-away layer of the system (system-overlay.sh) in a network and
// mount namespace of the test's own (../../app/support/private-network.mjs): the machine's own
// files, users, package database and message bus are never touched. Root only; without root the
// test skips.
//
// Environment: VARNEL_PACKAGES_DIR, VARNEL_VERSION, VARNEL_SOURCE_DIR.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { freePort, sleep, startXvfb, wd } from '../../app/support/desktop.mjs';
import { isRoot, outsidePid } from '../../app/support/private-network.mjs';
import { appId, desktopKeys, packageFile, run, version, which } from './support.mjs';

const HELPER = '/usr/lib/varnel/varnel_helper';
const ACTION = `${appId}.write-medium`;
const ICON_SIZES = [16, 24, 32, 48, 64, 128, 256];
const overlayScript = fileURLToPath(new URL('./system-overlay.sh', import.meta.url));
const TOOLS = ['apt-get', 'dpkg-query', 'Xvfb', 'WebKitWebDriver', 'xwininfo', 'xprop', 'pkexec', 'pkaction',
  'dbus-daemon', 'dbus-send', '/usr/lib/polkit-1/polkitd', 'useradd', 'setpriv', 'script', 'findmnt'];
const missing = TOOLS.filter((c) => !which(c));
const skip = !isRoot
  ? 'not root: installing a package over a throw-away layer of the system needs root'
  : missing.length ? `missing: ${missing.join(', ')} (scripts/setup)` : false;

const exists = (p) => {
  try {
    fs.lstatSync(p);
    return true;
  } catch {
    return false;
  }
};

function until(ready, what, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  return (async () => {
    for (;;) {
      const value = await ready();
      if (value) return value;
      if (Date.now() > end) throw new Error(`waited ${timeoutMs} ms for ${what}`);
      await sleep(100);
    }
  })();
}

// A command as a plain user, in a session of its own without a terminal (as Varnel starts pkexec).
const asUser = (user, cmd) => ['setsid', '-w', 'timeout', '30', 'setpriv', `--reuid=${user.uid}`, `--regid=${user.gid}`,
  '--clear-groups', '--', 'env', '-C', '/', ...cmd];

function addUser(name) {
  run('useradd', ['--system', '--no-create-home', '--home-dir', '/nonexistent', '--shell', '/usr/sbin/nologin',
    '--user-group', name]);
  return { name, uid: Number(run('id', ['-u', name])), gid: Number(run('id', ['-g', name])) };
}

// The processes whose environment holds `marker` (a variable naming a folder of this test's).
function startedHere(marker) {
  const pids = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (fs.readFileSync(`/proc/${name}/environ`, 'latin1').split('\0').includes(marker)) pids.push(Number(name));
    } catch {}
  }
  return pids;
}

// The top-level window named "Varnel" on the display, or null.
function varnelWindow(display) {
  const out = run('xwininfo', ['-root', '-tree'], { env: { ...process.env, DISPLAY: display } });
  return /^\s*(0x[0-9a-f]+) "Varnel":/m.exec(out)?.[1] ?? null;
}

test('the package installed, started from its menu entry, asking under its action, and purged', { skip, timeout: 280000 }, async (t) => {
  assert.ok(outsidePid > 0, 'as root the test runs in a private namespace');
  const deb = packageFile();
  // Every path of the package, and which of them the system had before (shared folders).
  const paths = run('dpkg-deb', ['-c', deb]).trim().split('\n')
    .map((l) => l.split(/\s+/).slice(5).join(' ').replace(/^\.\//, '/').replace(/ -> .*$/, '').replace(/\/$/, ''))
    .filter((p) => p && p !== '/');
  const layers = fs.mkdtempSync(path.join(os.tmpdir(), 'varnel-layers-'));
  const daemons = [];
  t.after(() => {
    for (const d of daemons.reverse()) d.kill('SIGKILL');
    // The layers' folder lies in the machine's /tmp: its mounts go first, then the folder.
    spawnSync('umount', ['-l', '/run/dbus', '/run', '/var', '/etc', '/usr', layers]);
    fs.rmdirSync(layers);
  });
  run(overlayScript, [layers], { env: { ...process.env, VARNEL_OUTSIDE_PID: String(outsidePid) } });
  const hadBefore = new Set(paths.filter(exists));
  const aptEnv = { ...process.env, DEBIAN_FRONTEND: 'noninteractive' };

  await t.test('apt-get installs it, the dependencies resolved from the system', () => {
    run('apt-get', ['install', '-y', '--no-install-recommends', `./${path.basename(deb)}`],
      { cwd: path.dirname(deb), env: aptEnv, timeout: 120000 });
    assert.equal(run('dpkg-query', ['-W', '-f', '${Status} ${Version}', 'varnel']), `install ok installed ${version}`);
    for (const p of paths) assert.ok(exists(p), p);
    // The machine itself did not get it.
    assert.equal(exists(`/proc/${outsidePid}/root${HELPER}`), false);
  });

  await t.test('started by its menu entry\'s Exec, it shows its first step in a window of the desktop id, with the icon', async (t) => {
    const entry = desktopKeys(fs.readFileSync(`/usr/share/applications/${appId}.desktop`, 'utf8'));
    const exec = entry.Exec.replace(/ ?%[fFuUick]/g, '');
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'varnel-installed-'));
    const cache = path.join(work, 'cache');
    const pidFile = path.join(work, 'pid');
    const errFile = path.join(work, 'stderr');
    // The driver starts this wrapper: the entry's command line, as a desktop runs it.
    const wrapper = path.join(work, 'from-menu');
    fs.writeFileSync(wrapper, `#!/bin/sh\necho $$ >"${pidFile}"\nexec ${exec} 2>>"${errFile}"\n`, { mode: 0o755 });
    const catalog = path.join(work, 'catalog.json');
    fs.writeFileSync(catalog, '{"schema":1,"generated_at":"2026-05-01T00:00:00Z","models":[]}');
    const xvfb = await startXvfb();
    const env = {
      ...process.env,
      DISPLAY: xvfb.display,
      VARNEL_AUTOMATION: '1',
      VARNEL_CATALOG_JSON: catalog,
      VARNEL_UPDATER_ENDPOINT: `http://127.0.0.1:${await freePort()}/latest.json`,
      VARNEL_CACHE: cache,
      XDG_DATA_HOME: path.join(work, 'data'),
      XDG_CACHE_HOME: path.join(work, 'xdg-cache'),
      XDG_RUNTIME_DIR: work,
    };
    delete env.WAYLAND_DISPLAY;
    delete env.VARNEL_HELPER;
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
    const base = `http://127.0.0.1:${port}`;
    t.after(async () => {
      if (exists(errFile) && fs.statSync(errFile).size > 0) t.diagnostic('varnel wrote: ' + fs.readFileSync(errFile, 'utf8').slice(-4000));
      driver.kill();
      await xvfb.stop();
      // The program and the web processes it started (they write their caches into the work
      // folder) end without their display; any still there after a while are stopped.
      const marker = `XDG_CACHE_HOME=${env.XDG_CACHE_HOME}`;
      await until(() => startedHere(marker).length === 0, 'the program and its web processes to end').catch(() => {
        for (const pid of startedHere(marker)) spawnSync('kill', ['-KILL', String(pid)]);
      });
      fs.rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    });
    await until(() => wd(base, 'GET', '/status', undefined, 1000).then(() => true, () => false), 'the driver');
    const created = await wd(base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: wrapper, args: [] } } },
    }, 60000);
    const session = `/session/${created.sessionId}`;
    const js = (script) => wd(base, 'POST', `${session}/execute/sync`, { script, args: [] });

    // The first step: the model step, shown in the steps bar and as the visible panel.
    const shown = await until(() => js(`const bar = document.querySelector('#stepsBar [aria-current=step]');
      const panel = document.getElementById('panel-model');
      return bar && panel ? { step: state.step, bar: bar.textContent, name: t('step.model'), panelShown: !panel.hidden } : null;`),
    'the first step');
    assert.deepEqual(shown, { step: 'model', bar: `1. ${shown.name}`, name: shown.name, panelShown: true });

    // The program runs from where the package put it, reached through /usr/bin/varnel.
    const starts = fs.readFileSync(path.join(cache, 'varnel.log'), 'utf8').split('\n').filter(Boolean)
      .map((l) => JSON.parse(l)).filter((r) => r.event === 'app.start');
    assert.equal(starts.length, 1);
    assert.equal(starts[0].exe_path, '/usr/lib/varnel/varnel');
    assert.equal(starts[0].version, version);

    // The window: its class is the desktop id (as the entry's StartupWMClass says), and it
    // carries the icon the package put in the hicolor theme.
    const win = await until(() => varnelWindow(xvfb.display), 'the window');
    const props = run('xprop', ['-id', win, '-notype', '-f', '_NET_WM_ICON', '32c', ' = $0 x $1\n', 'WM_CLASS', '_NET_WM_ICON'], { env });
    assert.match(props, new RegExp(`^WM_CLASS = "${appId}", "${appId}"$`, 'm'), props);
    assert.equal(entry.StartupWMClass, appId);
    // _NET_WM_ICON begins with the width and height of its first image: one of the package's.
    const icon = /^_NET_WM_ICON = (\d+) x (\d+)$/m.exec(props);
    assert.ok(icon && icon[1] === icon[2] && ICON_SIZES.includes(Number(icon[1])), props);

    await js('setTimeout(() => window.__VARNEL__.process.exit(0), 50); return null;');
    const pid = Number(fs.readFileSync(pidFile, 'utf8'));
    await until(() => spawnSync('kill', ['-0', String(pid)]).status !== 0, 'the program to end', 30000);
  });

  await t.test('through the real pkexec and polkitd the installed helper runs under Varnel\'s action', async (t) => {
    // The two users and a rule for the first: Varnel's action yes, pkexec's general one no. The
    // second has no rule: polkit asks an administrator, through the authentication agent.
    const allowed = addUser(`vpkg-a-${process.pid}`);
    const asked = addUser(`vpkg-b-${process.pid}`);
    const rule = '/etc/polkit-1/rules.d/10-package-test.rules';
    fs.writeFileSync(rule, `polkit.addRule(function(action, subject) {
  if (subject.user != "${allowed.name}") return undefined;
  if (action.id == "${ACTION}") return polkit.Result.YES;
  if (action.id == "org.freedesktop.policykit.exec") return polkit.Result.NO;
  return undefined;
});\n`);
    // The same helper from anywhere else (a build folder) has no action of its own.
    const elsewhere = '/usr/local/lib/varnel-build/varnel_helper';
    fs.mkdirSync(path.dirname(elsewhere), { recursive: true });
    fs.copyFileSync(HELPER, elsewhere);
    fs.chmodSync(elsewhere, 0o755);
    t.after(() => {
      fs.rmSync(rule, { force: true });
      fs.rmSync(path.dirname(elsewhere), { recursive: true, force: true });
      for (const u of [allowed, asked]) spawnSync('userdel', [u.name]);
    });

    const bus = spawn('dbus-daemon', ['--system', '--nofork', '--nopidfile'], { stdio: 'ignore' });
    daemons.push(bus);
    await until(() => exists('/run/dbus/system_bus_socket'), 'the system bus');
    const polkitd = spawn('/usr/lib/polkit-1/polkitd', ['--no-debug'], { stdio: 'ignore' });
    daemons.push(polkitd);
    await until(() => /boolean true/.test(spawnSync('dbus-send', ['--system', '--print-reply', '--dest=org.freedesktop.DBus',
      '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.PolicyKit1'], { encoding: 'utf8' }).stdout),
    'polkitd on the bus');

    const listed = run('pkaction', ['--action-id', ACTION, '--verbose'], { env: { ...process.env, LC_ALL: 'C' } });
    assert.match(listed, new RegExp(`^  annotation: +org\\.freedesktop\\.policykit\\.exec\\.path -> ${HELPER}$`, 'm'), listed);
    assert.match(listed, /^  implicit active: +auth_admin$/m, listed);
    assert.match(listed, /^  description: +Write the card$/m, listed);
    const message = /^  message: +(.+)$/m.exec(listed)?.[1];
    assert.ok(message, listed);

    // The helper without its ticket ends with 2 (its usage) once pkexec has started it.
    for (const [program, status] of [[HELPER, 2], [elsewhere, 127], ['/usr/bin/id', 127]]) {
      const [cmd, ...args] = asUser(allowed, ['pkexec', program]);
      const r = spawnSync(cmd, args, { encoding: 'utf8', timeout: 60000 });
      assert.equal(r.status, status, `${program}: ${r.stdout}${r.stderr}`);
    }

    // pkexec's text agent, on a terminal of its own, names the action and says its message; the
    // test stops it at the password question.
    const agent = spawn('script', ['-qec', `pkexec ${HELPER}`, '/dev/null'], {
      detached: true,
      stdio: ['pipe', 'pipe', 'pipe'],
      env: { ...process.env, LC_ALL: 'C' },
      cwd: '/',
      uid: asked.uid,
      gid: asked.gid,
    });
    let said = '';
    agent.stdout.on('data', (d) => { said += d; });
    agent.stderr.on('data', (d) => { said += d; });
    const ended = new Promise((resolve) => agent.on('exit', resolve));
    try {
      await until(() => /Password:/.test(said) || agent.exitCode !== null, 'the password question', 30000);
    } finally {
      try {
        process.kill(-agent.pid, 'SIGKILL');
      } catch {}
      await ended;
    }
    assert.match(said, new RegExp(`AUTHENTICATING FOR ${ACTION.replaceAll('.', '\\.')}`), said);
    assert.ok(said.includes(message), said);
    assert.match(said, /Password:/, said);

    for (const d of [polkitd, bus]) {
      const gone = new Promise((resolve) => d.on('exit', resolve));
      d.kill();
      await gone;
    }
  });

  await t.test('apt-get purge leaves no file of the package', () => {
    run('apt-get', ['purge', '-y', 'varnel'], { env: aptEnv, timeout: 120000 });
    assert.notEqual(spawnSync('dpkg-query', ['-W', 'varnel']).status, 0, 'dpkg knows the package no more');
    const left = paths.filter((p) => !hadBefore.has(p) && exists(p));
    assert.deepEqual(left, []);
    // Nothing of Varnel's name is left in what the layer holds of the system's changes.
    const named = run('find', [layers, '-mindepth', '1', '-path', `${layers}/*.work`, '-prune', '-o', '(', '-iname', '*varnel*', '-o',
      '-iname', '*quilmere*', ')', '-print']).trim();
    assert.equal(named, '');
  });
});
