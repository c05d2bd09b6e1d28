// The real program under Xvfb, driven through WebKitWebDriver (the WebDriver protocol).
// VARNEL_AUTOMATION=1 lets the program accept the driver and the test command automation_emit;
// without it neither exists. As root, the test runs in a network and mount namespace of its own
// (../support/private-network.mjs), and checks that nothing it started is reachable from outside.
//
// Environment: VARNEL_PROGRAM (the built varnel), VARNEL_SOURCE_DIR, VARNEL_SCREENSHOT (PNG to write).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { freePort, sleep, startXvfb, wd, which } from '../support/desktop.mjs';
import { lookFrom, lookHere, socketsOf } from '../support/listeners.mjs';
import { isRoot, outsidePid } from '../support/private-network.mjs';

const program = process.env.VARNEL_PROGRAM;
const sourceDir = process.env.VARNEL_SOURCE_DIR;
const screenshotPath = process.env.VARNEL_SCREENSHOT;

function logRecords(dir) {
  const file = path.join(dir, 'varnel.log');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

// The top-level windows named "Varnel". A window destroyed while xwininfo walks the tree makes it
// fail ("Can't query window tree"), so a failed walk is tried again a few times.
function varnelWindows(display) {
  for (let attempt = 1; ; attempt++) {
    try {
      const out = execFileSync('xwininfo', ['-root', '-tree'], {
        env: { ...process.env, DISPLAY: display },
        stdio: ['ignore', 'pipe', 'pipe'],
      }).toString();
      return out.split('\n').filter((l) => /^\s*0x[0-9a-f]+ "Varnel":/.test(l)).length;
    } catch (e) {
      if (attempt === 5) throw e;
      spawnSync('sleep', ['0.05']);
    }
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

const missing = ['Xvfb', 'WebKitWebDriver', 'xwininfo'].filter((c) => !which(c));

test('varnel in a real window', { skip: missing.length ? `missing: ${missing.join(', ')}` : false, timeout: 270000 }, async (t) => {
  assert.ok(program && fs.existsSync(program), 'VARNEL_PROGRAM names the built program');
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'varnel-window-'));
  const cache = path.join(work, 'cache');
  const exitFile = path.join(work, 'exit-code');
  // The driver starts this wrapper, which keeps the program's exit status and, while it runs, its
  // process id (the driver does not wait for the program to end).
  const wrapper = path.join(work, 'varnel-under-test');
  const errFile = path.join(work, 'varnel.stderr');
  const pidFile = path.join(work, 'wrapper-pid');
  fs.writeFileSync(wrapper, `#!/bin/sh\necho $$ > "${pidFile}"\n"${program}" "$@" 2>>"${errFile}"\necho $? > "${exitFile}"\n`, { mode: 0o755 });

  // No network here: the catalog comes from a file and the update check goes to a port this
  // test took and let go again (nothing listens there).
  const catalog = path.join(work, 'catalog.json');
  fs.writeFileSync(catalog, '{"schema":1,"generated_at":"2026-05-01T00:00:00Z","models":[]}');
  const closedPort = await freePort();
  const xvfb = await startXvfb();
  const env = {
    ...process.env,
    VARNEL_CATALOG_JSON: catalog,
    VARNEL_UPDATER_ENDPOINT: `http://127.0.0.1:${closedPort}/latest.json`,
    DISPLAY: xvfb.display,
    VARNEL_CACHE: cache,
    VARNEL_AUTOMATION: '1',
    XDG_DATA_HOME: path.join(work, 'data'),
    XDG_CACHE_HOME: path.join(work, 'xdg-cache'),
    XDG_RUNTIME_DIR: work,
  };
  delete env.WAYLAND_DISPLAY;
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
  const base = `http://127.0.0.1:${port}`;
  let session;
  t.after(async () => {
    if (fs.existsSync(errFile) && fs.statSync(errFile).size > 0)
      t.diagnostic('varnel wrote: ' + fs.readFileSync(errFile, 'utf8').slice(-4000));
    driver.kill();
    // Without its display a program the driver started ends; it may still be writing its caches
    // for a moment.
    await xvfb.stop();
    const wrapperPid = fs.existsSync(pidFile) ? Number(fs.readFileSync(pidFile, 'utf8')) : 0;
    for (let i = 0; wrapperPid > 0 && i < 100 && alive(wrapperPid); i++) await sleep(100);
    try {
      fs.rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch (e) {
      t.diagnostic(`left behind: ${work} (${e.message})`);
    }
  });

  for (let i = 0; i < 100; i++) {
    try {
      await wd(base, 'GET', '/status', undefined, 1000);
      break;
    } catch {
      await sleep(100);
    }
  }
  const created = await wd(base, 'POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: wrapper, args: [] } } },
  }, 60000);
  session = `/session/${created.sessionId}`;
  const exec = (script, args = []) => wd(base, 'POST', `${session}/execute/sync`, { script, args });
  // A bridge call as {ok, value}: resolved value, or the rejection (text or error object).
  const call = (cmd, args) =>
    exec(
      `return window.__VARNEL__.core.invoke(arguments[0], arguments[1]).then(
         (v) => ({ ok: true, value: v }), (e) => ({ ok: false, value: e }));`,
      [cmd, args],
    );

  // The driver runs any program it is asked to, and the window obeys whoever attaches to it: as
  // root, neither they nor the display may be reachable from the machine's own namespace.
  await t.test('nothing the test started can be reached from outside its namespace', {
    skip: isRoot ? false : 'not root: the test runs in the machine\'s own namespace',
  }, () => {
    assert.ok(outsidePid > 0, 'as root the test runs in a private namespace, started from outside it');
    const here = lookHere();
    const outside = lookFrom(outsidePid);
    assert.notEqual(here.netns, outside.netns);
    const ours = socketsOf([driver.pid, xvfb.proc.pid]);
    const listening = here.listeners.filter((l) => ours.has(l.inode));
    const displaySocket = `X${xvfb.display.slice(1)}`;
    // The inspector address the driver handed the program, in the environment the wrapper got.
    const wrapperEnv = fs.readFileSync(`/proc/${fs.readFileSync(pidFile, 'utf8').trim()}/environ`, 'utf8').split('\0');
    const inspector = /^WEBKIT_INSPECTOR_SERVER=.*:(\d+)$/.exec(wrapperEnv.find((v) => v.startsWith('WEBKIT_INSPECTOR_SERVER=')) ?? '');
    assert.ok(inspector, 'the driver handed the program an inspector address');
    // What the outside must not see is seen here: the driver's and the inspector's ports and the
    // display's sockets.
    for (const p of [port, Number(inspector[1])])
      assert.ok(listening.some((l) => l.kind === 'tcp' && l.port === p), `${p}: ${JSON.stringify(listening)}`);
    assert.ok(listening.some((l) => l.kind === 'unix' && l.address.endsWith(`/.X11-unix/${displaySocket}`)), JSON.stringify(listening));
    const display = here.x11.find((e) => e.split(' ')[0] === displaySocket);
    assert.ok(display, JSON.stringify(here.x11));
    const seen = outside.listeners.filter((l) => ours.has(l.inode));
    assert.deepEqual(seen, []);
    assert.equal(outside.x11.includes(display), false, JSON.stringify(outside.x11));
  });

  await t.test('"app.start" is written', () => {
    const starts = logRecords(cache).filter((r) => r.event === 'app.start');
    assert.equal(starts.length, 1);
    assert.equal(starts[0].version, '0.5.3');
    assert.equal(starts[0].os, 'linux');
    assert.equal(starts[0].exe_path, fs.realpathSync(program));
    assert.equal(starts[0].log_path, path.join(cache, 'varnel.log'));
  });

  await t.test('the page comes from the asset table with the content policy', async () => {
    for (let i = 0; i < 50 && (await exec('return document.readyState')) !== 'complete'; i++) await sleep(100);
    assert.equal(await wd(base, 'GET', `${session}/url`), 'varnel://localhost/index.html');
    const served = await exec(
      `return fetch('/styles.css').then(async (r) => ({ text: await r.text(),
         csp: r.headers.get('content-security-policy'), type: r.headers.get('content-type') }));`,
    );
    assert.equal(served.text, fs.readFileSync(path.join(sourceDir, 'ui', 'styles.css'), 'utf8'));
    assert.match(served.csp, /^default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'( 'sha256-[A-Za-z0-9+/=]+')+$/);
    assert.equal(served.type, 'text/css; charset=utf-8');
    const page = await exec(`return fetch('/no/such/file').then((r) => r.text());`);
    assert.equal(page, fs.readFileSync(path.join(sourceDir, 'ui', 'index.html'), 'utf8'));
    const title = await exec('return document.title');
    const fileTitle = /<title>([^<]*)<\/title>/.exec(fs.readFileSync(path.join(sourceDir, 'ui', 'index.html'), 'utf8'));
    if (fileTitle) assert.equal(title, fileTitle[1]);
    assert.equal(typeof (await exec('return typeof window.__VARNEL_INTERNALS__.invoke')), 'string');
  });

  await t.test('an inline script is blocked by the policy', async () => {
    const r = await exec(`
      return new Promise((resolve) => {
        document.addEventListener('securitypolicyviolation', (e) => resolve({ ran: !!window.__inlineRan, directive: e.violatedDirective }), { once: true });
        const s = document.createElement('script');
        s.textContent = 'window.__inlineRan = true;';
        document.body.appendChild(s);
        setTimeout(() => resolve({ ran: !!window.__inlineRan, directive: null }), 2000);
      });`);
    assert.equal(r.ran, false);
    assert.match(r.directive, /^script-src/);
  });

  await t.test('commands round-trip through the bridge', async () => {
    assert.deepEqual(await call('update_current_version', {}), { ok: true, value: '0.5.3' });
    assert.deepEqual(
      await exec(`return window.__VARNEL_INTERNALS__.invoke('update_current_version').then((v) => v);`),
      '0.5.3',
    );
    assert.deepEqual(await call('wizard_select_model', {}), {
      ok: false,
      value:
        'invalid args `modelId` for command `wizard_select_model`: command wizard_select_model missing required key modelId',
    });
    assert.deepEqual(await call('wizard_getx', {}), { ok: false, value: 'Command wizard_getx not found' });
    const err = await call('write_execute', { force: 'yes' });
    assert.equal(err.ok, false);
    assert.match(err.value, /^invalid args `force` for command `write_execute`: invalid type: string "yes"/);
    const v = await call('wizard_get', {});
    // An error value is an object {code, params}; a built body answers the wizard.
    assert.ok(v.ok ? v.value.step === 'model' : typeof v.value.code === 'string', JSON.stringify(v));
  });

  await t.test('events from a worker thread arrive with their wrapper, in order', async () => {
    const got = await wd(base, 'POST', `${session}/execute/async`, {
      script: `
        const done = arguments[arguments.length - 1];
        const seen = [];
        window.__VARNEL__.event.listen('write-progress', (e) => {
          seen.push(e);
          if (seen.length === 3) done(seen);
        }).then(() => window.__VARNEL__.core.invoke('automation_emit', {
          event: 'write-progress',
          payloads: ['{"bytes":1,"pct":1,"phase":"writing","total":100}',
                     '{"bytes":2,"pct":2,"phase":"writing","total":100}',
                     '{"bytes":3,"pct":3,"phase":"verifying","total":100}'] }))
          .catch((e) => done({ error: e }));
        setTimeout(() => done(seen), 10000);`,
      args: [],
    });
    assert.equal(got.length, 3, JSON.stringify(got));
    got.forEach((e, i) => {
      assert.equal(e.event, 'write-progress');
      assert.equal(typeof e.id, 'number');
      assert.equal(e.payload.bytes, i + 1);
    });
    assert.equal(got[2].payload.phase, 'verifying');
  });

  await t.test('a call whose handling throws is answered as an error, and the window goes on', async () => {
    const r = await call('automation_throw', {});
    assert.deepEqual(r, { ok: false, value: 'the call failed: automation_throw was asked to throw' });
    assert.deepEqual(await call('update_current_version', {}), { ok: true, value: '0.5.3' });
    const caught = logRecords(cache).filter((x) => x.event === 'shell.fault');
    assert.equal(caught.length, 1, JSON.stringify(caught));
    assert.equal(caught[0].where, 'script message');
  });

  await t.test('a slow sender and 40 idle connections on the instance socket leave the window answering', async () => {
    const sock = path.join(work, `com.quilmere.varnel-${process.getuid()}.sock`);
    assert.equal(fs.statSync(sock).mode & 0o777, 0o600);
    const idle = [];
    for (let i = 0; i < 40; i++) idle.push(net.connect(sock).on('error', () => {}));
    const slow = net.connect(sock).on('error', () => {});
    const bytes = Buffer.from('/\0--slow\0');
    let sent = 0;
    const drip = setInterval(() => {
      if (sent < bytes.length) slow.write(bytes.subarray(sent, ++sent));
    }, 400);
    try {
      await sleep(300);
      for (let i = 0; i < 3; i++) {
        const t0 = Date.now();
        assert.deepEqual(await call('update_current_version', {}), { ok: true, value: '0.5.3' });
        const spent = Date.now() - t0;
        assert.ok(spent < 2000, `answered after ${spent} ms`);
        await sleep(400);
      }
    } finally {
      clearInterval(drip);
      slow.destroy();
      idle.forEach((c) => c.destroy());
    }
  });

  await t.test('shell commands outside the grants are refused with the text', async () => {
    assert.deepEqual(await call('shell:process|restart', {}), {
      ok: false,
      value: 'Command shell:process|restart not allowed by ACL',
    });
    const r = await exec(`
      return window.__VARNEL__.event.listen('update-progress', () => {}).then((unlisten) => unlisten())
        .then((v) => ({ ok: true, value: v }), (e) => ({ ok: false, value: e }));`);
    assert.deepEqual(r, { ok: false, value: 'Command shell:event|unlisten not allowed by ACL' });
    assert.deepEqual(await call('shell:window|close', {}), { ok: false, value: 'Command shell:window|close not allowed by ACL' });
  });

  await t.test('navigation to another origin and new windows are refused', async () => {
    await exec('window.__stayed = true; return null;');
    for (const target of ['about:blank', 'https://example.invalid/']) {
      await exec('window.location.href = arguments[0]; return null;', [target]);
      // Two calls through the bridge after the attempt: the window has decided on the navigation
      // before it answers the first, and a load it let through would have replaced this page
      // (and its bridge) by the second; about:blank needs no network to do so.
      for (let i = 0; i < 2; i++) {
        assert.deepEqual(await call('update_current_version', {}), { ok: true, value: '0.5.3' }, target);
      }
      assert.equal(await wd(base, 'GET', `${session}/url`), 'varnel://localhost/index.html', target);
      assert.equal(await exec('return window.__stayed === true;'), true, target);
    }
    assert.equal(await exec(`return window.open('varnel://localhost/index.html') === null;`), true);
    // The browsing contexts the driver knows, asked after the refusal: still this one alone.
    assert.equal((await wd(base, 'GET', `${session}/window/handles`)).length, 1);
    assert.equal(varnelWindows(xvfb.display), 1);
  });

  await t.test('the window, and a screenshot of it', async () => {
    const rect = await wd(base, 'GET', `${session}/window/rect`);
    assert.equal(rect.width, 920, JSON.stringify(rect));
    assert.equal(rect.height, 700, JSON.stringify(rect));
    const png = Buffer.from(await wd(base, 'GET', `${session}/screenshot`), 'base64');
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    if (screenshotPath) fs.writeFileSync(screenshotPath, png);
  });

  await t.test('a board is picked with the keyboard alone', async () => {
    const W3C_KEY = { ArrowDown: '\uE015', Space: '\uE00D' };
    const find = async (css) => Object.values(await wd(base, 'POST', `${session}/element`, { using: 'css selector', value: css }))[0];
    const keys = async (el, key) => wd(base, 'POST', `${session}/element/${el}/value`, { text: W3C_KEY[key] });
    const activeKey = () => exec('return document.activeElement.dataset.key || document.activeElement.id;');
    const facts = () => exec(`
      const card = document.querySelector('#machineList .card.selected');
      const d = document.getElementById('machineDetail').getBoundingClientRect();
      const m = document.querySelector('main').getBoundingClientRect();
      return { picked: state.machineSel, checked: card && card.getAttribute('aria-checked'),
        next: document.getElementById('nextBtn').disabled, note: !!document.getElementById('machineNote'),
        inView: d.top >= m.top && d.bottom <= m.bottom };`);
    for (let i = 0; i < 50 && !(await exec("return document.querySelectorAll('#machineList .card').length")); i++) await sleep(100);

    // The arrows move the focus within the registry's cards and pick nothing.
    const first = await find('#machineList .card');
    const firstKey = await exec("return document.querySelector('#machineList .card').dataset.key;");
    await keys(first, 'ArrowDown');
    const secondKey = await exec("return document.querySelectorAll('#machineList .card')[1].dataset.key;");
    assert.equal(await activeKey(), secondKey);
    assert.notEqual(secondKey, firstKey);
    assert.equal((await facts()).picked, null);

    // A certified Raspberry Pi 5 of the registry is written from a card image the catalog does not
    // carry here: picked, it says so, its details come into view, and Next stays disabled.
    await keys(await find('#machineList .card[data-key="raspberry-pi-5-4gb"]'), 'Space');
    for (let i = 0; i < 50 && (await facts()).picked !== 'raspberry-pi-5-4gb'; i++) await sleep(100);
    assert.deepEqual(await facts(), { picked: 'raspberry-pi-5-4gb', checked: 'true', next: true, note: true, inView: true });

    // A recovery board leads on to the guided set-up.
    await keys(await find('#machineList .card[data-key="seeed-recomputer-j3011"]'), 'Space');
    for (let i = 0; i < 50 && (await facts()).picked !== 'seeed-recomputer-j3011'; i++) await sleep(100);
    assert.deepEqual(await facts(), { picked: 'seeed-recomputer-j3011', checked: 'true', next: false, note: false, inView: true });
    assert.equal(await activeKey(), 'seeed-recomputer-j3011');
    assert.equal(await exec('return getComputedStyle(document.activeElement).outlineStyle;'), 'solid');
    if (screenshotPath) {
      const png = Buffer.from(await wd(base, 'GET', `${session}/screenshot`), 'base64');
      fs.writeFileSync(screenshotPath.replace(/\.png$/, '-keyboard.png'), png);
    }
  });

  // A card that stops answering, in the real window. The write is held by the program
  // (automation_hold) in place of a helper, and the page's monotonic clock is moved on instead of
  // waiting half a minute; the polls reach the program, and the progress that ends the notice comes
  // from its own event thread.
  await t.test('a card that stops answering is told in the write panel, once, until progress returns', async () => {
    const until = async (script, what) => {
      for (let i = 0; i < 50; i++) {
        if (await exec(script)) return;
        await sleep(100);
      }
      assert.fail(`timed out waiting for ${what}`);
    };
    const emit = (pct) => call('automation_emit', { event: 'write-progress',
      payloads: [JSON.stringify({ bytes: pct * 10000000, pct, phase: 'writing', total: 1000000000 })] });
    await exec(`
      const invoke = BRIDGE.invoke;
      const now = performance.now.bind(performance);
      window.__restore = () => { BRIDGE.invoke = invoke; performance.now = now; };
      BRIDGE.invoke = (cmd, args) => invoke(cmd === 'write_execute' ? 'automation_hold' : cmd,
        cmd === 'write_execute' ? { value: 'null' } : args);
      window.__skew = 0;
      performance.now = () => now() + window.__skew;
      const region = document.getElementById('writeSilence');
      window.__said = [];
      new MutationObserver(() => window.__said.push(region.textContent))
        .observe(region, { childList: true, subtree: true, characterData: true });
      state.guidedFlow = false;
      state.machineSel = null;
      state.step = 'write';
      renderSteps();
      runWrite(false);
      document.getElementById('backBtn').focus();
      return null;`);
    await until('return silence.snapshot !== null;', 'the first poll');
    assert.deepEqual(await emit(40), { ok: true, value: null });
    await until(`return document.getElementById('wrBar').style.width === '40%';`, 'the progress event');
    const told = await exec(`return t('write.noAnswer', { seconds: 30 });`);
    assert.equal(await exec(`return document.getElementById('writeSilence').textContent;`), '');

    await exec('window.__skew += 31000; return null;');
    await until(`return document.getElementById('writeSilence').textContent !== '';`, 'the notice');
    await sleep(1500);
    assert.deepEqual(await exec(`return { said: window.__said, focus: document.activeElement.id, writing: state.writing,
      status: document.getElementById('writeStatus').textContent === t('write.writing') };`),
    { said: [told], focus: 'backBtn', writing: true, status: true });
    if (screenshotPath) {
      const png = Buffer.from(await wd(base, 'GET', `${session}/screenshot`), 'base64');
      fs.writeFileSync(screenshotPath.replace(/\.png$/, '-card-silent.png'), png);
    }

    assert.deepEqual(await emit(41), { ok: true, value: null });
    await until(`return document.getElementById('writeSilence').textContent === '';`, 'the notice to go');
    assert.deepEqual(await exec('return window.__said;'), [told, '']);
    if (screenshotPath) {
      const png = Buffer.from(await wd(base, 'GET', `${session}/screenshot`), 'base64');
      fs.writeFileSync(screenshotPath.replace(/\.png$/, '-card-answering.png'), png);
    }

    // The program's answer, and only that, ends the write.
    assert.equal(await exec('return state.writing;'), true);
    assert.deepEqual(await call('automation_release', {}), { ok: true, value: null });
    await until('return state.writeDone === true;', 'the end of the write');
    await exec('window.__restore(); return null;');
  });

  await t.test('a second start exits 0 within the reach rule and shows no second window', () => {
    assert.equal(varnelWindows(xvfb.display), 1);
    const t0 = Date.now();
    const second = spawnSync(program, ['--ignored-argument'], { env, timeout: 60000 });
    const spent = Date.now() - t0;
    assert.equal(second.status, 0, second.stderr.toString());
    // The reach rule itself (1000 ms) is checked by the unit test; here only that it ends soon.
    assert.ok(spent < 30000, `second start took ${spent} ms`);
    assert.equal(logRecords(cache).filter((r) => r.event === 'app.start').length, 2);
    assert.equal(varnelWindows(xvfb.display), 1);
  });

  await t.test('process exit ends the program with the given code', async () => {
    // Kept for the next start (below): the interface stores its theme in local storage.
    await exec(`localStorage.setItem('varnel-theme', 'dark'); return null;`);
    await exec(`setTimeout(() => window.__VARNEL__.process.exit(7), 50); return null;`);
    for (let i = 0; i < 100 && !fs.existsSync(exitFile); i++) await sleep(100);
    assert.equal(fs.readFileSync(exitFile, 'utf8').trim(), '7');
  });

  await t.test('local storage is kept across starts', async () => {
    driver.kill();
    const port2 = await freePort();
    const driver2 = spawn('WebKitWebDriver', [`--port=${port2}`], { env, stdio: 'ignore' });
    t.after(() => driver2.kill());
    const base2 = `http://127.0.0.1:${port2}`;
    for (let i = 0; i < 100; i++) {
      try {
        await wd(base2, 'GET', '/status', undefined, 1000);
        break;
      } catch {
        await sleep(100);
      }
    }
    const s2 = await wd(base2, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: wrapper, args: [] } } },
    }, 60000);
    const theme = await wd(base2, 'POST', `/session/${s2.sessionId}/execute/sync`, {
      script: `return localStorage.getItem('varnel-theme');`,
      args: [],
    });
    assert.equal(theme, 'dark');
    await wd(base2, 'DELETE', `/session/${s2.sessionId}`).catch(() => {});
  });
});

// The working folder at start, without a display: a folder that cannot be made leaves the start
// going on without a log (it ends only for want of a display), while a refused one ends it at
// once with the refusal.
test('a working folder that cannot be made lets the start go on; a refused one ends it', { skip: !program ? 'no program' : false }, () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'varnel-folder-'));
  try {
    fs.writeFileSync(path.join(work, 'file'), 'x');
    const unmade = `/sys/varnel-${process.pid}-${Date.now()}`;
    const file = path.join(work, 'file');
    const cases = [
      // Said once, with the folder and the reason, before the start goes on (here to its end).
      { cache: unmade, stderr: new RegExp(`^working folder ${unmade} cannot be made: [^\\n]+; this run keeps no log\\nerror while running Varnel: .+\\n$`) },
      { cache: path.join(file, 'x'), stderr: `working folder ${path.join(file, 'x')} refused: the place ${file} above it is not a folder\n` },
    ];
    for (const c of cases) {
      const env = { ...process.env, VARNEL_CACHE: c.cache };
      delete env.DISPLAY;
      delete env.WAYLAND_DISPLAY;
      const r = spawnSync(program, [], { env, timeout: 30000 });
      assert.equal(r.status, 1, c.cache);
      if (typeof c.stderr === 'string') assert.equal(r.stderr.toString(), c.stderr);
      else assert.match(r.stderr.toString(), c.stderr);
    }
    assert.ok(!fs.existsSync(unmade));
    assert.deepEqual(fs.readdirSync(work), ['file']);
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
});

test('without a display the program says so and fails', { skip: !program ? 'no program' : false }, () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'varnel-nodisplay-'));
  try {
    const env = { ...process.env, VARNEL_CACHE: work };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const r = spawnSync(program, [], { env, timeout: 30000 });
    assert.notEqual(r.status, 0);
    const err = r.stderr.toString();
    assert.match(err, /^error while running Varnel: .+\n$/);
    assert.equal(logRecords(work).filter((x) => x.event === 'app.start').length, 1);
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
});

// Another local user plants names where root's start would look: a socket at the instance name in
// a folder of theirs named by XDG_RUNTIME_DIR, the abstract name of older versions, and then the
// same socket moved into root's own working folder. Root's start must open its window each time,
// and the other user's socket must hear nothing.
const notRoot = typeof process.getuid !== 'function' || process.getuid() !== 0;
test('another user cannot stop the start', {
  skip: notRoot ? 'not root: needs useradd for a throw-away user'
      : missing.includes('Xvfb') || missing.includes('xwininfo') ? 'missing: Xvfb, xwininfo'
      : !program ? 'no program' : false,
  timeout: 180000,
}, async (t) => {
  const name = 'vnl' + Math.random().toString(16).slice(2, 10);
  const added = spawnSync('useradd', ['-M', '-N', '-s', '/usr/sbin/nologin', name]);
  if (added.status !== 0) return t.skip(`useradd failed: ${added.stderr}`);
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'varnel-other-user-'));
  const procs = [];
  t.after(async () => {
    // The user can go only once none of its processes is left.
    await Promise.all(procs.map((p) => new Promise((r) => {
      if (p.exitCode !== null || p.signalCode !== null) return r();
      p.on('exit', r);
      p.kill('SIGKILL');
    })));
    for (let i = 0; i < 50 && spawnSync('userdel', [name]).status !== 0; i++) await sleep(100);
    fs.rmSync(base, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  });
  const uid = Number(execFileSync('id', ['-u', name]).toString());
  const gid = Number(execFileSync('id', ['-g', name]).toString());
  fs.chmodSync(base, 0o755);
  const theirs = path.join(base, 'theirs');
  fs.mkdirSync(theirs, { mode: 0o755 });
  fs.chownSync(theirs, uid, gid);
  const sockName = 'com.quilmere.varnel-0.sock';

  // setpriv runs the planter in place (no parent of its own), so killing it leaves nothing behind.
  const planter = spawn('setpriv', [`--reuid=${uid}`, `--regid=${gid}`, '--clear-groups', process.execPath, '-e', `
    const net = require('net');
    const heard = (c) => { console.log('heard'); c.destroy(); };
    let up = 0;
    const ready = () => { if (++up === 2) console.log('ready'); };
    net.createServer(heard).listen(${JSON.stringify(path.join(theirs, sockName))}, ready);
    // The abstract name is one for the whole machine: held already (another run of this test), it
    // is taken all the same.
    const legacy = net.createServer(heard);
    legacy.on('error', (e) => { if (e.code === 'EADDRINUSE') ready(); else throw e; });
    legacy.listen('\\0com.quilmere.varnel-0-instance', ready);
    setInterval(() => {}, 1000);`], { stdio: ['ignore', 'pipe', 'pipe'] });
  procs.push(planter);
  let planted = '';
  planter.stdout.on('data', (d) => (planted += d));
  for (let i = 0; i < 100 && !planted.includes('ready'); i++) await sleep(100);
  assert.ok(planted.includes('ready'), 'the other user could not plant its names');

  const xvfb = await startXvfb();
  procs.push(xvfb.proc);
  const cache = path.join(base, 'cache');
  const env = {
    ...process.env,
    DISPLAY: xvfb.display,
    VARNEL_CACHE: cache,
    VARNEL_UPDATER_ENDPOINT: 'http://127.0.0.1:9/latest.json',
    XDG_DATA_HOME: path.join(base, 'data'),
    XDG_CACHE_HOME: path.join(base, 'xdg-cache'),
  };
  delete env.WAYLAND_DISPLAY;

  // Starts the program; resolves once its window exists, with what it wrote to standard error.
  const startUntilWindow = async (extra) => {
    const p = spawn(program, [], { env: { ...env, ...extra }, stdio: ['ignore', 'ignore', 'pipe'] });
    procs.push(p);
    let err = '';
    let ended = null;
    p.stderr.on('data', (d) => (err += d));
    p.on('exit', (code) => (ended = code));
    for (let i = 0; i < 600 && ended === null && varnelWindows(xvfb.display) === 0; i++) await sleep(100);
    assert.equal(ended, null, `the start ended (code ${ended}) without a window: ${err}`);
    assert.equal(varnelWindows(xvfb.display), 1, err);
    p.kill('SIGKILL');
    await new Promise((r) => (ended === null ? p.on('exit', r) : r()));
    for (let i = 0; i < 50 && varnelWindows(xvfb.display) !== 0; i++) await sleep(100);
    return err;
  };

  await t.test('a runtime folder of the other user is not used', async () => {
    const err = await startUntilWindow({ XDG_RUNTIME_DIR: theirs });
    assert.match(err, /XDG_RUNTIME_DIR .* is not used: it belongs to user \d+/);
  });

  await t.test('a data folder below the other user\'s is not used; the page keeps its data in memory', async () => {
    const before = fs.readdirSync(theirs).sort();
    const err = await startUntilWindow({ XDG_DATA_HOME: theirs });
    assert.ok(err.includes(`the page's data folder is not used: its parent ${theirs} belongs to another user (uid ${uid}); ` +
      'the page keeps its data for this run only\n'), err);
    assert.deepEqual(fs.readdirSync(theirs).sort(), before);
  });

  await t.test('their socket moved into root\'s own working folder is replaced, not obeyed', async () => {
    fs.renameSync(path.join(theirs, sockName), path.join(cache, sockName));
    assert.equal(fs.lstatSync(path.join(cache, sockName)).uid, uid);
    await startUntilWindow({ XDG_RUNTIME_DIR: '' });
    // The program removes its socket only when it ends normally; this one was killed.
    const st = fs.lstatSync(path.join(cache, sockName));
    assert.equal(st.uid, 0);
    assert.equal(st.mode & 0o777, 0o600);
  });

  assert.equal(planted.includes('heard'), false, 'the other user\'s socket heard from root');
});
