// The two dialogs (the update banner and the confirmation) by keyboard: where the focus goes in
// each view, the order in which Tab and Shift-Tab go round it, what Escape does, two dialogs open
// at once, the inert page behind, where the focus goes back to; and the busy status lines of the
// download and the installation.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openPage, tx, focused } from './support/harness.mjs';
import { answers, medium, wizard } from './support/fixtures.mjs';

let server;
before(async () => { server = await startServer(); });
after(async () => { await server.close(); });

const flush = async (p) => { for (let i = 0; i < 6; i++) await p.evaluate(() => Promise.resolve()); };

// A high-risk medium: its confirmation asks for the capacity, 1000.
const RISKY = medium('Disk3', { high_risk: true, fingerprint_summary: 'NTFS · BACKUP',
  device: { capacity_bytes: 1000204886016 } });
const OFFER = { available: true, current_version: '0.5.3', latest_version: '0.6.0', notes: 'Faster writes.',
  pub_date: null, forced: false, file_key: 'windows-x86_64-msi', size_bytes: 1000 };
const FAILED = { code: 'RK-NET-OFFLINE', params: { detail: 'offline' } };

async function open(over = {}) {
  const h = await openPage(server, { bridge: { answers: answers({ media_list: { ok: [RISKY, medium('Disk4')] },
    ...over }) } });
  await h.page.waitForFunction(() => window.__bridge.calls.some((c) => c.cmd === 'update_check'));
  return h;
}

// The focus after each of n presses of the key, in order.
async function walk(page, key, n) {
  const path = [];
  for (let i = 0; i < n; i++) {
    await page.keyboard.press(key);
    path.push(await focused(page));
  }
  return path;
}

// Which parts of the page are inert, in page order.
const inertParts = (page) => page.evaluate(() => Array.from(document.body.children)
  .filter((e) => e.tagName !== 'SCRIPT').map((e) => [e.id || e.tagName.toLowerCase(), e.inert]));
const INERT_BUT = (id) => ['header', 'stepsBar', 'updateBanner', 'main', 'footer', 'confirmModal']
  .map((p) => [p, p !== id]);
const NONE_INERT = INERT_BUT(null).map(([p]) => [p, false]);

const shown = (page, id) => page.evaluate((i) => !document.getElementById(i).hidden, id);

// Model, Next, the risky card, Next: the download is answered as the row's answer says.
async function toDownload(page) {
  await page.locator('#modelList .card').first().click();
  await page.click('#nextBtn');
  await page.waitForFunction(() => state.step === 'media');
  await page.locator('#mediaList .card').first().click();
  await page.focus('#nextBtn');
  await page.keyboard.press('Enter');
  await flush(page);
}

// Every view of both dialogs: how it is opened, where the focus lands, the focus after Tab (from
// there) and after Shift-Tab (from the dialog's landing place again), whether Escape closes it, and
// what its status line says.
const VIEWS = [
  { name: 'update offer', open: (p) => p.evaluate((o) => showUpdateBanner(o), OFFER), at: 'updateLater',
    tab: ['updateNow', 'updateLater', 'updateNow'], shiftTab: ['updateNow', 'updateLater', 'updateNow'], escape: 'closes' },
  { name: 'forced offer', open: (p) => p.evaluate((o) => showUpdateBanner({ ...o, forced: true }), OFFER),
    at: 'dialog:updateBanner', tab: ['updateNow', 'updateNow'], shiftTab: ['updateNow', 'updateNow'], escape: 'stays' },
  { name: 'failed check', open: (p) => p.evaluate((e) => showUpdateError(e, 'check'), FAILED), at: 'dialog:updateBanner',
    tab: ['updateDiagText', 'updateCopy', 'updateNow', 'updateDiagText'],
    shiftTab: ['updateNow', 'updateCopy', 'updateDiagText', 'updateNow'], escape: 'stays',
    // The failure is spoken: its text is in the dialog's status line.
    status: (p) => p.evaluate((e) => errText(e), FAILED) },
  { name: 'installing', at: 'dialog:updateBanner',
    open: async (p) => {
      await p.evaluate((o) => showUpdateBanner(o), OFFER);
      await flush(p);
      await p.keyboard.press('Tab');
      await p.keyboard.press('Enter');
      await flush(p);
    },
    tab: ['dialog:updateBanner', 'dialog:updateBanner'], shiftTab: ['dialog:updateBanner'], escape: 'stays' },
  { name: 'confirmation of a high-risk card', at: 'confirmCancel',
    open: (p) => p.evaluate(() => openConfirm()),
    tab: ['confirmTypeInput', 'confirmCancel', 'confirmTypeInput'], shiftTab: ['confirmTypeInput', 'confirmCancel'],
    escape: 'closes' },
  { name: 'confirmation, capacity typed', at: 'confirmCancel',
    open: async (p) => {
      await p.evaluate(() => openConfirm());
      await flush(p);
      await p.keyboard.press('Shift+Tab');
      await p.keyboard.type('1000');
      await p.keyboard.press('Tab');
    },
    tab: ['confirmGo', 'confirmTypeInput', 'confirmCancel', 'confirmGo'],
    shiftTab: ['confirmTypeInput', 'confirmGo', 'confirmCancel', 'confirmTypeInput'], escape: 'closes' },
];

test('each dialog view: the focus lands on the safe choice or the dialog, Tab and Shift-Tab go round in order, Escape is Cancel or Later', async () => {
  const h = await open({ update_install: { hold: true } });
  const { page } = h;
  try {
    await toDownload(page);
    await page.waitForFunction(() => !document.getElementById('confirmModal').hidden);
    await page.keyboard.press('Escape');
    for (const v of VIEWS) {
      const modal = v.name.startsWith('confirm') ? 'confirmModal' : 'updateBanner';
      await page.focus('#nextBtn');
      await v.open(page);
      await flush(page);
      const landed = await focused(page);
      assert.equal(landed, v.at, v.name);
      assert.deepEqual(await inertParts(page), INERT_BUT(modal), v.name);
      if (v.status) {
        assert.deepEqual(await page.evaluate(() => [document.getElementById('updateStatus').hidden,
          document.getElementById('updateStatus').textContent]), [false, await v.status(page)], v.name);
      }
      assert.deepEqual(await walk(page, 'Tab', v.tab.length), v.tab, `${v.name}: Tab`);
      if (landed.startsWith('dialog:')) await page.focus(`#${modal} .modalCard`);
      else await page.focus('#' + landed);
      assert.deepEqual(await walk(page, 'Shift+Tab', v.shiftTab.length), v.shiftTab, `${v.name}: Shift-Tab`);
      await page.keyboard.press('Escape');
      await flush(page);
      assert.equal(await shown(page, modal), v.escape === 'stays', `${v.name}: Escape`);
      if (v.escape === 'closes') {
        assert.equal(await focused(page), 'nextBtn', `${v.name}: the focus is back`);
        assert.deepEqual(await inertParts(page), NONE_INERT, v.name);
      } else {
        await page.evaluate((id) => { document.getElementById(id).hidden = true; }, modal);
        await flush(page);
      }
    }
    // Escape in the confirmation is its Cancel: nothing is written and the step stays.
    assert.deepEqual(await page.evaluate(() => state.step), 'download');
    assert.equal((await h.calls('write_execute')).length, 0);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('two dialogs at once: the upper one has the focus and the lower one is inert; closing the upper returns the focus into the lower', async () => {
  const h = await open({ download_and_verify: [{ ok: wizard({ step: 'write', image_verified: true }) }, { hold: true }] });
  const { page } = h;
  try {
    // The confirmation below, the focus in its type-in field; an offer comes on top.
    await toDownload(page);
    await page.waitForFunction(() => !document.getElementById('confirmModal').hidden);
    await page.keyboard.press('Escape');
    await page.focus('#nextBtn');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.type('10');
    assert.equal(await focused(page), 'confirmTypeInput');
    await page.evaluate((o) => showUpdateBanner(o), OFFER);
    await flush(page);
    assert.equal(await focused(page), 'updateLater');
    assert.deepEqual(await inertParts(page), INERT_BUT('updateBanner'));
    assert.deepEqual(await walk(page, 'Tab', 2), ['updateNow', 'updateLater']);
    assert.deepEqual(await walk(page, 'Shift+Tab', 2), ['updateNow', 'updateLater']);
    await page.keyboard.press('Escape');
    await flush(page);
    assert.deepEqual([await shown(page, 'updateBanner'), await shown(page, 'confirmModal')], [false, true]);
    assert.equal(await focused(page), 'confirmTypeInput');
    assert.equal(await page.inputValue('#confirmTypeInput'), '10');
    assert.deepEqual(await inertParts(page), INERT_BUT('confirmModal'));
    await page.keyboard.press('Escape');
    await flush(page);
    assert.equal(await focused(page), 'nextBtn');
    assert.deepEqual(await inertParts(page), NONE_INERT);

    // The other way round: an offer is open while the download runs, and the confirmation opens on
    // top of it when the image is verified.
    await page.click('#backBtn');
    await page.click('#backBtn');
    await toDownload(page);
    await page.waitForFunction(() => window.__bridge.heldCount('download_and_verify') === 1);
    await page.evaluate((o) => showUpdateBanner(o), OFFER);
    await flush(page);
    assert.equal(await focused(page), 'updateLater');
    await h.release('download_and_verify', { ok: wizard({ step: 'write', image_verified: true }) });
    await page.waitForFunction(() => !document.getElementById('confirmModal').hidden);
    await flush(page);
    assert.equal(await focused(page), 'confirmCancel');
    assert.deepEqual(await inertParts(page), INERT_BUT('confirmModal'));
    assert.deepEqual(await walk(page, 'Tab', 3), ['confirmTypeInput', 'confirmCancel', 'confirmTypeInput']);
    // Escape here cancels the confirmation only.
    await page.keyboard.press('Escape');
    await flush(page);
    assert.deepEqual([await shown(page, 'updateBanner'), await shown(page, 'confirmModal')], [true, false]);
    assert.equal(await focused(page), 'updateLater');
    assert.deepEqual(await inertParts(page), INERT_BUT('updateBanner'));
    // Next, pressed by keyboard, moved the focus to the download step's heading: it goes back there.
    await page.keyboard.press('Escape');
    await flush(page);
    assert.equal(await focused(page), 'downloadTitle');
    assert.deepEqual(await inertParts(page), NONE_INERT);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

// [what runs, how it ends, the status line, its text at the end, what starts it, what answers it]
const BUSY = [
  ['download', 'fails', 'dlStatus', (p) => tx(p, 'download.failed', { code: 'RK-DL-STALL' })],
  ['download', 'ends', 'dlStatus', (p) => tx(p, 'download.done')],
  ['installation', 'fails', 'updateStatus', (p) => p.evaluate(() => errText({ code: 'RK-DL-HASH', params: {} }))],
  ['installation', 'ends', 'updateStatus', (p) => tx(p, 'update.launching')],
];

test('a status line is busy while its percent runs and speaks its end, failure or success', async () => {
  for (const [task, outcome, status, endText] of BUSY) {
    const h = await open({ download_and_verify: { hold: true }, update_install: { hold: true } });
    const { page } = h;
    const row = `${task} ${outcome}`;
    try {
      const busy = () => page.evaluate((id) => document.getElementById(id).getAttribute('aria-busy'), status);
      const cmd = task === 'download' ? 'download_and_verify' : 'update_install';
      if (task === 'download') await toDownload(page);
      else {
        await page.evaluate((o) => showUpdateBanner(o), OFFER);
        await page.click('#updateNow');
      }
      await page.waitForFunction((c) => window.__bridge.heldCount(c) === 1, cmd);
      if (task === 'download') await page.evaluate(() => onImageDownloadProgress({ downloaded: 40, total: 100, phase: 'download' }));
      else await h.emit('update-progress', { downloaded: 400, total: 1000 });
      assert.equal(await busy(), 'true', row);
      assert.equal(await page.textContent('#' + status), await tx(page, `${task === 'download' ? 'download' : 'update'}.downloading`, { pct: 40 }), row);
      await h.release(cmd, outcome === 'fails'
        ? { err: { code: task === 'download' ? 'RK-DL-STALL' : 'RK-DL-HASH', params: {} } }
        : { ok: task === 'download' ? wizard({ step: 'write', image_verified: true }) : 'launched' });
      await flush(page);
      assert.equal(await busy(), null, row);
      assert.equal(await shown(page, status), true, row);
      assert.equal(await page.textContent('#' + status), await endText(page), row);
      assert.equal(await page.evaluate((id) => document.getElementById(id).getAttribute('role'), status), 'status');
      if (task === 'installation') {
        assert.equal(await page.textContent('#updateText'),
          await tx(page, outcome === 'fails' ? 'update.failed' : 'update.available', { version: '0.6.0' }), row);
        assert.equal(await focused(page), 'dialog:updateBanner', `${row}: the focus stays in the dialog`);
      }
      assert.deepEqual(h.errors, []);
    } finally {
      await h.close();
    }
  }
});
