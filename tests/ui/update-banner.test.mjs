// Update banner: silent and manual checks, offers, installation with progress, the failure view
// with its diagnostics, and the process exit 1.5 s after the installer started.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openPage, tx, changeLanguage } from './support/harness.mjs';
import { answers } from './support/fixtures.mjs';

let server;
before(async () => { server = await startServer(); });
after(async () => { await server.close(); });

const flush = async (p) => { for (let i = 0; i < 4; i++) await p.evaluate(() => Promise.resolve()); };
const shown = (p, id) => p.evaluate((i) => !document.getElementById(i).hidden, id);

const offer = (over = {}) => ({ ok: { available: true, current_version: '0.5.3', latest_version: '0.6.0', notes: 'Fixes.',
  pub_date: null, forced: false, file_key: 'windows-x86_64-msi', size_bytes: 1000, ...over } });
const none = { ok: { available: false, current_version: '0.5.3', latest_version: '0.5.3', notes: null, pub_date: null,
  forced: false, file_key: null, size_bytes: null } };

async function open(over = {}, opts = {}) {
  const h = await openPage(server, { bridge: { answers: answers(over), internal: opts.internal }, clock: opts.clock,
    userAgent: opts.userAgent });
  await h.page.waitForFunction(() => window.__bridge.calls.some((c) => c.cmd === 'update_check'));
  await flush(h.page);
  return h;
}

test('checks: nothing new, a held silent check, offers with and without notes, forced', async () => {
  const h = await open({ update_check: [{ hold: true }, none, offer({ notes: '' }), offer({ forced: true, notes: 'A\nB' })] });
  const { page } = h;
  try {
    // The silent check is still open: a manual check does nothing at all.
    await page.click('#checkUpdateBtn');
    await flush(page);
    assert.equal((await h.calls('update_check')).length, 1);
    assert.equal(await page.textContent('#checkResult'), '');
    await h.release('update_check', none);
    await flush(page);
    assert.equal(await shown(page, 'updateBanner'), false);
    assert.equal(await page.textContent('#checkResult'), '');

    await page.click('#checkUpdateBtn');
    await flush(page);
    assert.equal(await page.textContent('#checkResult'), await tx(page, 'update.upToDate'));
    assert.equal(await shown(page, 'updateBanner'), false);

    await page.click('#checkUpdateBtn');
    await flush(page);
    assert.equal(await page.textContent('#checkResult'), '');
    assert.equal(await page.getAttribute('#updateBanner', 'class'), 'modal updateModal');
    assert.equal(await page.textContent('#updateText'), await tx(page, 'update.available', { version: '0.6.0' }));
    assert.equal(await shown(page, 'updateNotes'), false);
    assert.equal(await shown(page, 'updateLater'), true);
    await page.click('#updateLater');
    assert.equal(await shown(page, 'updateBanner'), false);

    await page.click('#checkUpdateBtn');
    await flush(page);
    assert.equal(await page.getAttribute('#updateBanner', 'class'), 'modal updateModal forced');
    assert.equal(await page.textContent('#updateText'), await tx(page, 'update.forced', { version: '0.6.0' }));
    assert.equal(await page.textContent('#updateNotes'), 'A\nB');
    assert.equal(await shown(page, 'updateLater'), false);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('updateNotes')).whiteSpace), 'pre-line');
  } finally {
    await h.close();
  }
});

test('failed checks: silent shows nothing; manual shows diagnostics; Retry checks again', async () => {
  const h = await open({ update_check: [{ err: { code: 'RK-NET-OFFLINE', params: { detail: 'offline' } } },
    { err: 'Command update_check not allowed by ACL' }, { err: { code: 'RK-UPD-MANIFEST', params: { b: '2', a: '1' } } }, none] });
  const { page } = h;
  try {
    assert.equal(await shown(page, 'updateBanner'), false);
    await page.click('#checkUpdateBtn');
    await flush(page);
    assert.equal(await page.textContent('#checkResult'), '');
    assert.equal(await page.textContent('#updateText'), await tx(page, 'update.failed'));
    assert.equal(await page.textContent('#updateDiagText'),
      await tx(page, 'err.unknown') + '\n{\n  "code": "unknown",\n  "params": {}\n}');
    assert.equal(await page.textContent('#updateNow'), await tx(page, 'common.retry'));
    assert.equal(await shown(page, 'updateLater'), false);
    assert.equal(await page.getAttribute('#updateBanner', 'class'), 'modal updateModal forced');

    // A language change keeps the failure view of a check when no offer is known.
    const failed = await page.textContent('#updateText');
    await changeLanguage(page, 'es');
    assert.equal(await page.textContent('#updateText'), failed);
    assert.equal(await page.evaluate(() => upd.retryStage), 'check');
    await changeLanguage(page, 'en');

    await page.click('#updateNow');
    await flush(page);
    assert.equal(await page.textContent('#updateDiagText'), await page.evaluate(() =>
      errText({ code: 'RK-UPD-MANIFEST', params: {} })) + '\n{\n  "code": "RK-UPD-MANIFEST",\n  "params": {\n    "b": "2",\n    "a": "1"\n  }\n}');
    await page.click('#updateNow');
    await flush(page);
    assert.equal(await shown(page, 'updateBanner'), false);
    assert.equal(await page.textContent('#checkResult'), await tx(page, 'update.upToDate'));
  } finally {
    await h.close();
  }
});

test('install: progress from zero, events, refusal and Retry, launch and exit after 1.5 s', async () => {
  const h = await open({ update_check: offer({ size_bytes: null }), update_install: [{ hold: true }, { hold: true }] },
    { clock: true });
  const { page } = h;
  try {
    await page.click('#updateNow');
    await flush(page);
    assert.equal(await page.isDisabled('#updateNow'), true);
    assert.equal(await shown(page, 'updateLater'), false);
    assert.equal(await shown(page, 'updateProgress'), true);
    assert.equal(await page.textContent('#updateStatus'), await tx(page, 'update.downloading', { pct: 0 }));
    await page.click('#updateNow', { force: true });
    assert.equal((await h.calls('update_install')).length, 1);
    await h.emit('update-progress', { downloaded: 999, total: 1000 });
    assert.equal(await page.textContent('#updateStatus'), await tx(page, 'update.downloading', { pct: 99 }));
    assert.equal(await page.evaluate(() => document.getElementById('updateBar').style.width), '99%');

    await h.release('update_install', { err: { code: 'RK-DL-HASH', params: { expected: 'aa', got: 'bb' } } });
    await flush(page);
    assert.equal(await page.textContent('#updateText'), await tx(page, 'update.failed'));
    assert.equal(await page.isDisabled('#updateNow'), false);
    assert.equal(await page.evaluate(() => upd.retryStage), 'install');

    // Retry installs again without a new check.
    await page.click('#updateNow');
    await flush(page);
    assert.equal((await h.calls('update_install')).length, 2);
    assert.equal((await h.calls('update_check')).length, 1);
    await h.release('update_install', { ok: 'launched' });
    await flush(page);
    assert.equal(await page.textContent('#updateStatus'), await tx(page, 'update.launching'));
    assert.equal(await page.isDisabled('#updateNow'), false);
    await page.clock.runFor(1499);
    assert.deepEqual(await page.evaluate(() => window.__bridge.exits), []);
    await page.clock.runFor(1);
    assert.deepEqual(await page.evaluate(() => window.__bridge.exits), [0]);
  } finally {
    await h.close();
  }
});

test('install through the internal entry: no exit; a Mac adds its hint; Copy feedback for 1.6 s', async () => {
  const h = await open({ update_check: offer(), update_install: { ok: 'launched' } },
    { internal: true, clock: true, userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)' });
  const { page } = h;
  try {
    await page.click('#updateNow');
    await flush(page);
    assert.equal(await page.textContent('#updateStatus'),
      await tx(page, 'update.launching') + ' ' + await tx(page, 'update.macHint'));
    await page.clock.runFor(5000);
    assert.equal(await shown(page, 'updateBanner'), true);

    await page.evaluate(() => showUpdateError({ code: 'RK-UPD-INSTALL', params: { detail: 'x' } }, 'install'));
    await page.click('#updateCopy');
    assert.equal(await page.textContent('#updateCopy'), await tx(page, 'update.copied'));
    await page.clock.runFor(1599);
    assert.equal(await page.textContent('#updateCopy'), await tx(page, 'update.copied'));
    await page.clock.runFor(1);
    assert.equal(await page.textContent('#updateCopy'), await tx(page, 'update.copyDiag'));
    // A language change redraws the offer that is known.
    await changeLanguage(page, 'ja');
    assert.equal(await page.textContent('#updateText'), await tx(page, 'update.available', { version: '0.6.0' }));
    assert.equal(await page.textContent('#updateNow'), await tx(page, 'update.now'));
  } finally {
    await h.close();
  }
});
