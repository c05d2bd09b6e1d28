// The update banner against a scripted application: silent and manual checks, offers and forced
// offers, the installation with its progress and the end of the program, the failure view with
// its diagnostics, Retry and Copy. Screenshots of every state go to the build folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openPage, screenshot, tx } from './support/harness.mjs';
import { answers } from './support/fixtures.mjs';

let server;
before(async () => { server = await startServer(); });
after(async () => { await server.close(); });

const NONE = { available: false, current_version: '0.5.3', latest_version: '0.5.3', notes: null, pub_date: null,
  forced: false, file_key: null, size_bytes: null };
const offer = (extra = {}) => ({ available: true, current_version: '0.5.3', latest_version: '0.6.0',
  notes: 'Faster downloads.\nNew boards.', pub_date: '2026-12-10T00:00:00Z', forced: false,
  file_key: 'windows-x86_64-msi', size_bytes: 40000000, ...extra });

// What the banner shows, read in one go.
function banner(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (id) => !$(id).hidden;
    return {
      shown: shown('updateBanner'),
      className: $('updateBanner').className,
      text: $('updateText').textContent,
      notes: shown('updateNotes') ? $('updateNotes').textContent : null,
      progress: shown('updateProgress') ? $('updateBar').style.width : null,
      status: shown('updateStatus') ? $('updateStatus').textContent : null,
      diag: shown('updateDiag') ? $('updateDiagText').textContent : null,
      now: shown('updateNow') ? $('updateNow').textContent : null,
      nowDisabled: $('updateNow').disabled,
      later: shown('updateLater'),
      checkResult: $('checkResult').textContent,
    };
  });
}

async function shots(page, name) {
  for (const theme of ['light', 'dark']) {
    await page.evaluate((th) => document.documentElement.setAttribute('data-theme', th), theme);
    await screenshot(page, `update-${name}-${theme}`);
  }
  await page.evaluate(() => applyTheme());
}

// Fake timers from here on, paused: only runFor moves them. Installed after the page has
// started, which creates no timer of its own.
async function freezeClock(page) {
  const now = Date.now();
  await page.clock.install({ time: now });
  await page.clock.pauseAt(now + 60000);
}

const calls = async (h, cmd) => (await h.calls(cmd)).length;
const started = (page) => page.waitForFunction(() => typeof state === 'object' && state.appVersion !== null);

test('checks: silent at start, manual from the footer, one at a time', async () => {
  const h = await openPage(server, { bridge: { answers: answers({
    update_check: [{ hold: true }, { ok: NONE }, { hold: true }, { ok: offer() }],
  }) } });
  const { page } = h;
  try {
    await started(page);
    await page.waitForFunction(() => window.__bridge.heldCount('update_check') === 1);
    // The manual check is ignored outright while the silent one runs: no "checking" text, no call.
    await page.click('#checkUpdateBtn');
    assert.equal(await calls(h, 'update_check'), 1);
    assert.equal((await banner(page)).checkResult, '');
    await h.release('update_check', { ok: NONE });
    await page.waitForFunction(() => !upd.busy);
    assert.equal((await banner(page)).shown, false);
    assert.equal((await banner(page)).checkResult, '', 'a silent check writes nothing in the footer');

    await page.click('#checkUpdateBtn');
    await page.waitForFunction(() => !upd.busy);
    let b = await banner(page);
    assert.equal(b.shown, false);
    assert.equal(b.checkResult, await tx(page, 'update.upToDate'));

    // A manual check that finds an offer empties the footer line and opens the banner.
    await page.click('#checkUpdateBtn');
    await page.waitForFunction(() => window.__bridge.heldCount('update_check') === 1);
    assert.equal((await banner(page)).checkResult, await tx(page, 'update.checking'));
    await h.release('update_check', { ok: offer() });
    await page.waitForFunction(() => !document.getElementById('updateBanner').hidden);
    b = await banner(page);
    assert.equal(b.checkResult, '');
    assert.equal(b.text, await tx(page, 'update.available', { version: '0.6.0' }));
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('offer view: notes, Later, and the offer made again by a manual check', async () => {
  const h = await openPage(server, { bridge: { answers: answers({ update_check: { ok: offer() } }) } });
  const { page } = h;
  try {
    await page.waitForFunction(() => !document.getElementById('updateBanner').hidden);
    const b = await banner(page);
    assert.equal(b.className, 'modal updateModal');
    assert.equal(b.text, await tx(page, 'update.available', { version: '0.6.0' }));
    assert.equal(b.notes, 'Faster downloads.\nNew boards.');
    assert.equal(b.progress, null);
    assert.equal(b.status, null);
    assert.equal(b.diag, null);
    assert.equal(b.now, await tx(page, 'update.now'));
    assert.equal(b.later, true);
    await shots(page, '1-offer');

    await page.click('#updateLater');
    assert.equal((await banner(page)).shown, false);
    assert.equal(await calls(h, 'update_install'), 0);
    await page.click('#checkUpdateBtn');
    await page.waitForFunction(() => !document.getElementById('updateBanner').hidden);
    assert.equal(await calls(h, 'update_check'), 2);

    // A check that no longer offers anything leaves the banner hidden and says so.
    await page.click('#updateLater');
    await h.answer('update_check', { ok: NONE });
    await page.click('#checkUpdateBtn');
    await page.waitForFunction(() => !upd.busy && document.getElementById('checkResult').textContent !== '');
    assert.equal((await banner(page)).shown, false);
    assert.equal((await banner(page)).checkResult, await tx(page, 'update.upToDate'));
  } finally {
    await h.close();
  }
});

test('forced offer: no Later, no notes line when the notes are empty', async () => {
  for (const notes of ['', null]) {
    const h = await openPage(server, { bridge: { answers: answers({
      update_check: { ok: offer({ forced: true, notes }) },
    }) } });
    const { page } = h;
    try {
      await page.waitForFunction(() => !document.getElementById('updateBanner').hidden);
      const b = await banner(page);
      assert.equal(b.className, 'modal updateModal forced');
      assert.equal(b.text, await tx(page, 'update.forced', { version: '0.6.0' }));
      assert.equal(b.notes, null);
      assert.equal(b.later, false);
      assert.equal(b.now, await tx(page, 'update.now'));
      if (notes === '') await shots(page, '2-forced');
    } finally {
      await h.close();
    }
  }
});

test('installation: progress from events, launching text, exit 1.5 s later with the global bridge', async () => {
  const h = await openPage(server, {
    bridge: { answers: answers({ update_check: { ok: offer({ size_bytes: null }) }, update_install: [
      { hold: true }, { err: { code: 'RK-UPD-NOFILE', params: { detail: 'no pending update; run update_check first' } } },
    ] }) },
  });
  const { page } = h;
  try {
    await page.waitForFunction(() => !document.getElementById('updateBanner').hidden);
    await freezeClock(page);
    await page.click('#updateNow');
    await page.waitForFunction(() => window.__bridge.heldCount('update_install') === 1);
    let b = await banner(page);
    assert.equal(b.nowDisabled, true);
    assert.equal(b.later, false);
    assert.equal(b.progress, '0%', 'a missing size starts the bar at zero');
    assert.equal(b.status, await tx(page, 'update.downloading', { pct: 0 }));
    // A second press while the installation runs asks for nothing.
    await page.evaluate(() => installUpdate());
    assert.equal(await calls(h, 'update_install'), 1);

    await h.emit('update-progress', { downloaded: 10000000, total: 40000000 });
    b = await banner(page);
    assert.equal(b.progress, '25%');
    assert.equal(b.status, await tx(page, 'update.downloading', { pct: 25 }));
    await h.emit('update-progress', { downloaded: 39999999, total: 40000000 });
    assert.equal((await banner(page)).status, await tx(page, 'update.downloading', { pct: 99 }));
    await shots(page, '3-installing');

    await h.release('update_install', { ok: 'launched' });
    await page.waitForFunction(() => !upd.busy);
    b = await banner(page);
    assert.equal(b.status, await tx(page, 'update.launching'));
    assert.equal(b.nowDisabled, false);
    assert.equal(b.className, 'modal updateModal');
    await shots(page, '4-launching');

    await page.clock.runFor(1499);
    assert.deepEqual(await page.evaluate(() => window.__bridge.exits), []);
    // Update now is enabled again for these last moments; the back end has taken the pending
    // update, so a second installation is refused and the failure view shows until the end.
    await page.click('#updateNow');
    await page.waitForFunction(() => !upd.busy && upd.retryStage === 'install');
    b = await banner(page);
    assert.equal(b.text, await tx(page, 'update.failed'));
    await page.clock.runFor(1);
    assert.deepEqual(await page.evaluate(() => window.__bridge.exits), [0]);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('installation without process exit: the page stays with the launching text (and the Mac hint)', async () => {
  const h = await openPage(server, {
    bridge: { internal: true, answers: answers({ update_check: { ok: offer() }, update_install: { ok: 'launched' } }) },
  });
  const { page } = h;
  try {
    await page.waitForFunction(() => !document.getElementById('updateBanner').hidden);
    await page.evaluate(() => Object.defineProperty(navigator, 'userAgent',
      { get: () => 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15' }));
    await page.click('#updateNow');
    await page.waitForFunction(() => !upd.busy);
    const expected = (await tx(page, 'update.launching')) + ' ' + (await tx(page, 'update.macHint'));
    assert.equal((await banner(page)).status, expected);
    await new Promise((r) => setTimeout(r, 1700));
    const b = await banner(page);
    assert.equal(b.shown, true);
    assert.equal(b.status, expected);
    assert.deepEqual(await page.evaluate(() => window.__bridge.exits), []);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('failed installation: diagnostics, Retry installs again', async () => {
  const refusal = { code: 'RK-DL-HASH', params: { got: 'bbbb', expected: 'aaaa' } };
  const h = await openPage(server, { bridge: { answers: answers({
    update_check: { ok: offer() },
    update_install: [{ err: refusal }, { ok: 'launched' }],
  }) } });
  const { page } = h;
  try {
    await page.waitForFunction(() => !document.getElementById('updateBanner').hidden);
    await page.click('#updateNow');
    await page.waitForFunction(() => upd.retryStage === 'install' && !upd.busy);
    const b = await banner(page);
    const message = await page.evaluate((e) => errText(e), refusal);
    assert.equal(b.className, 'modal updateModal forced');
    assert.equal(b.text, await tx(page, 'update.failed'));
    assert.equal(b.notes, null);
    assert.equal(b.progress, null);
    assert.equal(b.status, message);
    // The params keep the order in which they arrived.
    assert.equal(b.diag, message + '\n{\n  "code": "RK-DL-HASH",\n  "params": {\n    "got": "bbbb",\n    "expected": "aaaa"\n  }\n}');
    assert.equal(b.now, await tx(page, 'common.retry'));
    assert.equal(b.nowDisabled, false);
    assert.equal(b.later, false);
    await shots(page, '5-install-failed');

    await page.click('#updateNow');
    await page.waitForFunction(() => !upd.busy && upd.retryStage === null);
    assert.equal(await calls(h, 'update_install'), 2);
    assert.equal(await calls(h, 'update_check'), 1, 'Retry of an installation checks nothing');
    assert.equal((await banner(page)).status, await tx(page, 'update.launching'));
  } finally {
    await h.close();
  }
});

test('failed checks: a silent one shows nothing, a manual one shows the failure view and Retry checks again', async () => {
  const h = await openPage(server, { bridge: { answers: answers({
    update_check: [
      { err: { code: 'RK-NET-OFFLINE', params: { detail: 'offline' } } },
      { err: 'Command update_check not allowed by ACL' },
      { hold: true },
    ],
  }) } });
  const { page } = h;
  try {
    await started(page);
    await page.waitForFunction(() => !upd.busy && window.__bridge.calls.some((c) => c.cmd === 'update_check'));
    let b = await banner(page);
    assert.equal(b.shown, false);
    assert.equal(b.checkResult, '');

    // A plain-text refusal: the unknown-error text and an object without code or params.
    await page.click('#checkUpdateBtn');
    await page.waitForFunction(() => upd.retryStage === 'check');
    b = await banner(page);
    const unknown = await tx(page, 'err.unknown');
    assert.equal(b.checkResult, '');
    assert.equal(b.className, 'modal updateModal forced');
    assert.equal(b.status, unknown);
    assert.equal(b.diag, unknown + '\n{\n  "code": "unknown",\n  "params": {}\n}');
    assert.equal(b.later, false);
    await shots(page, '6-check-failed');

    // Language change: the failure view of a check without an earlier offer stays.
    await page.selectOption('#langSel', 'ja');
    b = await banner(page);
    assert.equal(b.shown, true);
    assert.equal(b.className, 'modal updateModal forced');
    assert.notEqual(b.diag, null);
    assert.equal(b.later, false);

    // Retry: the banner hides, and a manual check runs again.
    await page.click('#updateNow');
    await page.waitForFunction(() => window.__bridge.heldCount('update_check') === 1);
    b = await banner(page);
    assert.equal(b.shown, false);
    assert.equal(b.checkResult, await tx(page, 'update.checking'));
    // Update now does nothing while a check runs.
    await page.evaluate(() => onUpdateNow());
    assert.equal(await calls(h, 'update_install'), 0);
    await h.release('update_check', { ok: offer() });
    await page.waitForFunction(() => !document.getElementById('updateBanner').hidden);
    assert.equal((await banner(page)).text, await tx(page, 'update.available', { version: '0.6.0' }));
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('language change redraws the offer view, also over an installation failure', async () => {
  const h = await openPage(server, { bridge: { answers: answers({
    update_check: { ok: offer() },
    update_install: { err: { code: 'RK-UPD-INSTALL', params: { detail: 'exit 1603' } } },
  }) } });
  const { page } = h;
  try {
    await page.waitForFunction(() => !document.getElementById('updateBanner').hidden);
    await page.selectOption('#langSel', 'fr');
    let b = await banner(page);
    assert.equal(b.text, await tx(page, 'update.available', { version: '0.6.0' }));
    assert.match(b.text, /nouvelle version/);
    assert.equal(b.now, await tx(page, 'update.now'));

    await page.click('#updateNow');
    await page.waitForFunction(() => upd.retryStage === 'install');
    await page.selectOption('#langSel', 'es');
    b = await banner(page);
    assert.equal(b.text, await tx(page, 'update.available', { version: '0.6.0' }));
    assert.equal(b.diag, null);
    assert.equal(b.later, true);

    // A hidden banner stays hidden through a change of language.
    await page.click('#updateLater');
    await page.selectOption('#langSel', 'zh');
    assert.equal((await banner(page)).shown, false);
  } finally {
    await h.close();
  }
});

test('Copy puts the diagnostics on the clipboard and reads "copied" for 1.6 s, also when refused', async () => {
  for (const refuse of [false, true]) {
    const h = await openPage(server, {
      bridge: { answers: answers({ update_check: { ok: offer() }, update_install: { err: { code: 'RK-UPD-URL', params: { detail: 'http://x' } } } }) },
    });
    const { page } = h;
    try {
      await page.waitForFunction(() => !document.getElementById('updateBanner').hidden);
      await page.evaluate((r) => {
        window.__copied = [];
        Object.defineProperty(navigator, 'clipboard', { value: { writeText: (s) => {
          window.__copied.push(s);
          return r ? Promise.reject(new DOMException('denied', 'NotAllowedError')) : Promise.resolve();
        } } });
      }, refuse);
      await page.click('#updateNow');
      await page.waitForFunction(() => upd.retryStage === 'install');
      await freezeClock(page);
      await page.click('#updateCopy');
      assert.deepEqual(await page.evaluate(() => window.__copied), [(await banner(page)).diag]);
      assert.equal(await page.textContent('#updateCopy'), await tx(page, 'update.copied'));
      await page.clock.runFor(1599);
      assert.equal(await page.textContent('#updateCopy'), await tx(page, 'update.copied'));
      await page.clock.runFor(1);
      assert.equal(await page.textContent('#updateCopy'), await tx(page, 'update.copyDiag'));
      assert.deepEqual(h.errors, [], `refused ${refuse}`);
    } finally {
      await h.close();
    }
  }
});
