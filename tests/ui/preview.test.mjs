// Preview mode: both tracks walked with no application behind the page, under the content
// policy, with a screenshot of every step in both themes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openPage, screenshot, tx } from './support/harness.mjs';

let server;
before(async () => { server = await startServer(); });
after(async () => { await server.close(); });

const visible = (page, id) => page.evaluate((i) => !document.getElementById(i).hidden, id);
const stepNow = (page) => page.evaluate(() => state.step);

// Both themes through the stored choice, which is cleared again afterwards.
async function shots(page, name) {
  for (const theme of ['light', 'dark']) {
    await page.evaluate((th) => { localStorage.setItem('varnel-theme', th); applyTheme(); }, theme);
    await screenshot(page, name + '-' + theme);
  }
  await page.evaluate(() => { localStorage.removeItem('varnel-theme'); applyTheme(); });
}

async function clickCard(page, list, text) {
  await page.locator(`#${list} .card`, { hasText: text }).first().click();
}

test('preview: the write track from model to claim', async () => {
  const h = await openPage(server);
  const { page } = h;
  try {
    // The silent check offers the sample update at every start.
    await page.waitForFunction(() => !document.getElementById('updateBanner').hidden);
    assert.equal(await page.textContent('#updateText'), await tx(page, 'update.available', { version: '0.2.0' }));
    assert.equal(await page.textContent('#verText'), await tx(page, 'update.current', { version: '0.1.2' }));
    await shots(page, 'preview-0-update-offer');
    await page.click('#updateLater');

    assert.equal(await page.isDisabled('#nextBtn'), true);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('backBtn')).visibility), 'hidden');
    await shots(page, 'preview-1-model');

    await clickCard(page, 'modelList', await tx(page, 'model.orinNanoSuperDevkit'));
    await page.waitForFunction(() => !document.getElementById('nextBtn').disabled);
    await page.click('#nextBtn');
    await page.waitForFunction(() => document.querySelectorAll('#mediaList .card').length === 1);
    assert.equal(await stepNow(page), 'media');
    await clickCard(page, 'mediaList', 'SanDisk USB Reader');
    await page.waitForFunction(() => !document.getElementById('nextBtn').disabled);
    await shots(page, 'preview-2-media');

    await page.click('#nextBtn');
    assert.equal(await stepNow(page), 'download');
    // The confirmation opens by itself once the sample image is verified.
    await page.waitForFunction(() => !document.getElementById('confirmModal').hidden, null, { timeout: 10000 });
    assert.equal(await page.evaluate(() => window.__QN_MOCK_DL_CALLS__), 1);
    assert.equal(await page.textContent('#dlStatus'), await tx(page, 'download.done'));
    assert.equal(await visible(page, 'confirmTypeRow'), false);
    assert.equal(await page.isDisabled('#confirmGo'), false);
    await shots(page, 'preview-3-confirm');
    await page.click('#confirmCancel');
    await shots(page, 'preview-3-download');
    await page.click('#nextBtn');
    await page.click('#confirmGo');

    assert.equal(await stepNow(page), 'write');
    assert.equal(await visible(page, 'injectPanel'), false);
    await page.waitForFunction(() => document.getElementById('writePhase').textContent !== '');
    await shots(page, 'preview-4-writing');
    await page.waitForFunction(() => !document.getElementById('nextBtn').disabled, null, { timeout: 10000 });
    assert.equal(await page.textContent('#writeStatus'), await tx(page, 'write.done'));
    await shots(page, 'preview-4-write-done');

    await page.click('#nextBtn');
    assert.equal(await stepNow(page), 'claim');
    assert.equal(await visible(page, 'claimModel'), false);
    assert.equal(await page.textContent('#claimHint'), await tx(page, 'claim.hint'));
    assert.equal(await page.isDisabled('#nextBtn'), true);
    await shots(page, 'preview-5-claim');

    // Back to the write step shows its last content with Next enabled; the image stays verified.
    await page.click('#backBtn');
    assert.equal(await stepNow(page), 'write');
    assert.equal(await page.isDisabled('#nextBtn'), false);
    await page.click('#backBtn');
    assert.equal(await page.textContent('#dlStatus'), await tx(page, 'download.done'));
    assert.equal(await page.evaluate(() => window.__QN_MOCK_DL_CALLS__), 1);

    assert.deepEqual(await h.csp(), []);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('preview: the guided track from a registry machine to claim and back', async () => {
  const h = await openPage(server);
  const { page } = h;
  try {
    await page.waitForFunction(() => !document.getElementById('updateBanner').hidden);
    await page.click('#updateLater');
    await clickCard(page, 'machineList', await tx(page, 'model.seeedRecomputerJ3011'));
    await page.waitForFunction(() => !document.getElementById('machineDetail').hidden);
    assert.equal(await page.locator('#machineDetail li').count(), 3);
    await shots(page, 'preview-g1-model-machine');

    await page.click('#nextBtn');
    await page.waitForFunction(() => document.querySelectorAll('#guidedList li').length === 3);
    assert.equal(await stepNow(page), 'guided');
    const bar = await page.locator('#stepsBar .step').allTextContents();
    assert.equal(bar.length, 3);
    assert.equal(await page.textContent('#guidedStatus'), await tx(page, 'guided.waiting'));
    assert.equal(await page.isDisabled('#nextBtn'), true);
    await shots(page, 'preview-g2-guided');

    await page.click('#guidedRefresh');
    await page.waitForFunction(() => !document.getElementById('nextBtn').disabled);
    const items = await page.locator('#guidedList li').allTextContents();
    assert.ok(items.every((s) => s.startsWith('✓ ')));
    await shots(page, 'preview-g2-guided-done');

    await page.click('#nextBtn');
    await page.waitForFunction(() => state.step === 'claim');
    assert.equal(await page.textContent('#claimModel'),
      await tx(page, 'claim.modelLabel', { model: await tx(page, 'model.seeedRecomputerJ3011') }));
    assert.equal(await page.textContent('#claimHint'), await tx(page, 'claim.hintRecovery'));
    await shots(page, 'preview-g3-claim');

    await page.click('#backBtn');
    assert.equal(await stepNow(page), 'guided');
    assert.equal(await page.evaluate(() => state.claimVia), null);
    await page.click('#backBtn');
    assert.equal(await stepNow(page), 'model');

    // Deselecting the machine goes through the back end and disables Next again.
    await clickCard(page, 'machineList', await tx(page, 'model.seeedRecomputerJ3011'));
    await page.waitForFunction(() => document.getElementById('nextBtn').disabled);
    assert.equal(await visible(page, 'machineDetail'), false);

    assert.deepEqual(await h.csp(), []);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('preview: forced failures of download, check and install', async () => {
  const h = await openPage(server);
  const { page } = h;
  try {
    await page.waitForFunction(() => !document.getElementById('updateBanner').hidden);
    await page.click('#updateLater');
    await page.evaluate(() => { window.__QN_MOCK_FAIL_DOWNLOAD__ = true; });
    await clickCard(page, 'modelList', await tx(page, 'model.orinNanoSuperDevkit'));
    await page.waitForFunction(() => !document.getElementById('nextBtn').disabled);
    await page.click('#nextBtn');
    await page.waitForFunction(() => document.querySelectorAll('#mediaList .card').length === 1);
    await clickCard(page, 'mediaList', 'SanDisk USB Reader');
    await page.waitForFunction(() => !document.getElementById('nextBtn').disabled);
    await page.click('#nextBtn');
    await page.waitForFunction(() => !document.getElementById('errBox').hidden);
    assert.equal(await page.textContent('#dlStatus'), await tx(page, 'download.failed', { code: 'RK-DL-IO' }));
    assert.equal(await page.textContent('#dlStartBtn'), await tx(page, 'common.retry'));
    await shots(page, 'preview-f1-download-failed');
    await page.click('#dlStartBtn');
    await page.waitForFunction(() => window.__QN_MOCK_DL_CALLS__ === 2);

    // A manual check that fails shows the failure view with its diagnostics.
    await page.evaluate(() => { window.__QN_MOCK_FAIL_CHECK__ = true; });
    await page.click('#checkUpdateBtn');
    await page.waitForFunction(() => !document.getElementById('updateDiag').hidden);
    const diag = await page.textContent('#updateDiagText');
    assert.ok(diag.includes('"code": "RK-NET-OFFLINE"') && diag.includes('"detail": "mock offline"'), diag);
    await shots(page, 'preview-f2-check-failed');

    // Retry of the check (now passing) offers the update; an install that fails can be retried
    // without a new check, and after "launched" the page stays (no process exit in preview).
    await page.evaluate(() => { window.__QN_MOCK_FAIL_CHECK__ = false; window.__QN_MOCK_FAIL_INSTALL__ = true; });
    await page.click('#updateNow');
    await page.waitForFunction(() => !document.getElementById('updateLater').hidden);
    await page.click('#updateNow');
    await page.waitForFunction(() => upd.retryStage === 'install');
    assert.ok((await page.textContent('#updateDiagText')).includes('"expected": "aaaa"'));
    await page.evaluate(() => { window.__QN_MOCK_FAIL_INSTALL__ = false; });
    await page.click('#updateNow');
    await page.waitForFunction(() => document.getElementById('updateStatus').textContent.startsWith(t('update.launching')));
    await shots(page, 'preview-f3-update-launching');
    assert.deepEqual(await h.csp(), []);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('preview: both tracks in every language, on a fake clock', async () => {
  for (const lang of ['zh', 'en', 'es', 'pt', 'fr', 'ja']) {
    const h = await openPage(server, { clock: true, storage: { 'varnel-lang': lang } });
    const { page } = h;
    try {
      const run = async (ms) => { await page.clock.runFor(ms); await page.evaluate(() => Promise.resolve()); };
      assert.equal(await page.evaluate(() => qnLang), lang);
      assert.equal(await page.textContent('#nextBtn'), await page.evaluate((l) => QN_I18N[l]['common.next'], lang));
      await page.click('#updateLater');
      await clickCard(page, 'modelList', await tx(page, 'model.orinNanoSuperDevkit'));
      await page.click('#nextBtn');
      await run(0);
      await clickCard(page, 'mediaList', 'SanDisk USB Reader');
      await page.click('#nextBtn');
      await run(1000);
      assert.equal(await page.textContent('#dlStatus'), await tx(page, 'download.done'), lang);
      await page.click('#confirmGo');
      await run(800);
      assert.equal(await page.textContent('#writePhase'), await tx(page, 'write.phaseWriting') + ' 0%', lang);
      await run(1600);
      assert.equal(await page.textContent('#writeStatus'), await tx(page, 'write.done'), lang);
      await page.click('#nextBtn');
      assert.equal(await stepNow(page), 'claim');
      for (let i = 0; i < 4; i++) await page.click('#backBtn');
      assert.equal(await stepNow(page), 'model');

      await clickCard(page, 'machineList', await tx(page, 'model.seeedRecomputerJ3011'));
      await page.click('#nextBtn');
      await run(0);
      await page.click('#guidedRefresh');
      await run(0);
      await page.click('#nextBtn');
      await run(0);
      assert.equal(await stepNow(page), 'claim', lang);
      assert.equal(await page.textContent('#claimHint'), await tx(page, 'claim.hintRecovery'));
      assert.deepEqual(await h.csp(), []);
      assert.deepEqual(h.errors, []);
    } finally {
      await h.close();
    }
  }
});
