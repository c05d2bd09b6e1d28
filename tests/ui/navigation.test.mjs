// Frame: Next/Back tables on both tracks, the error box, progress listeners, start-up and the
// footer, driven through a scripted bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openPage, tx } from './support/harness.mjs';
import { answers, wizard, CATALOG } from './support/fixtures.mjs';

let server;
before(async () => { server = await startServer(); });
after(async () => { await server.close(); });

async function open(over = {}, opts = {}) {
  const h = await openPage(server, { bridge: { answers: answers(over), ...opts } });
  await h.page.waitForFunction(() => window.__bridge.calls.some((c) => c.cmd === 'update_check'));
  return h;
}

const S = {
  step: (p) => p.evaluate(() => state.step),
  // Usable: neither disabled nor busy (a busy Next keeps the focus and is marked aria-disabled).
  next: (p) => p.evaluate(() => {
    const b = document.getElementById('nextBtn');
    return !b.disabled && b.getAttribute('aria-disabled') !== 'true';
  }),
  backShown: (p) => p.evaluate(() => getComputedStyle(document.getElementById('backBtn')).visibility === 'visible'),
  err: (p) => p.evaluate(() => (document.getElementById('errBox').hidden ? null : document.getElementById('errBox').textContent)),
  shown: (p, id) => p.evaluate((i) => !document.getElementById(i).hidden, id),
  settle: (p) => p.evaluate(() => new Promise((r) => setTimeout(r, 0))),
};

async function card(page, list, i) {
  await page.locator(`#${list} .card`).nth(i).click();
  await S.settle(page);
}

test('write track: Next enabled only as the table says, Back targets, no command on Back', async () => {
  const h = await open({ download_and_verify: { hold: true }, write_execute: { hold: true } });
  const { page } = h;
  try {
    assert.deepEqual(await page.locator('#stepsBar .step').evaluateAll((e) => e.map((x) => x.className)),
      ['step active', 'step', 'step', 'step', 'step']);
    assert.equal(await S.next(page), false);
    assert.equal(await S.backShown(page), false);

    await card(page, 'modelList', 0);
    assert.equal(await S.next(page), true);
    assert.deepEqual((await h.calls('wizard_select_model'))[0].args, { modelId: 'orin-nano-super-devkit' });

    await page.click('#nextBtn');
    await S.settle(page);
    assert.equal(await S.step(page), 'media');
    assert.equal(await S.next(page), false);
    assert.equal(await S.backShown(page), true);
    assert.deepEqual((await h.calls('media_list'))[0].args, {});

    // Back and forward again: Back calls nothing.
    const before = (await h.calls()).length;
    await page.click('#backBtn');
    assert.equal(await S.step(page), 'model');
    assert.equal((await h.calls()).length, before);
    await page.click('#nextBtn');
    await S.settle(page);

    await card(page, 'mediaList', 0);
    assert.deepEqual((await h.calls('wizard_select_media'))[0].args, { positionId: 'PhysicalDrive2' });
    assert.equal(await S.next(page), true);
    await page.click('#nextBtn');
    assert.equal(await S.step(page), 'download');
    assert.equal(await S.next(page), false);
    assert.deepEqual((await h.calls('download_and_verify'))[0].args, { kind: 'os' });
    assert.deepEqual(await page.locator('#stepsBar .step').evaluateAll((e) => e.map((x) => x.className)),
      ['step done', 'step done', 'step active', 'step', 'step']);

    await h.release('download_and_verify', { ok: wizard({ step: 'write', image_verified: true }) });
    await S.settle(page);
    assert.equal(await S.shown(page, 'confirmModal'), true);
    await page.click('#confirmCancel');
    assert.equal(await S.step(page), 'download');
    assert.equal(await S.next(page), true);

    // Back to media and forward: the verified image is kept and no second download starts.
    await page.click('#backBtn');
    assert.equal(await S.step(page), 'media');
    await page.click('#nextBtn');
    await S.settle(page);
    assert.equal((await h.calls('download_and_verify')).length, 1);
    assert.equal(await S.shown(page, 'dlStartBtn'), false);
    assert.equal(await S.next(page), true);

    await page.click('#nextBtn');
    assert.equal(await S.shown(page, 'confirmModal'), true);
    await page.click('#confirmGo');
    assert.equal(await S.step(page), 'write');
    assert.equal(await S.next(page), false);
    assert.deepEqual((await h.calls('write_execute'))[0].args, { force: false });
    await h.release('write_execute', { ok: wizard({ step: 'claim', write_done: true }) });
    await S.settle(page);
    assert.equal(await S.next(page), true);

    await page.click('#nextBtn');
    assert.equal(await S.step(page), 'claim');
    assert.equal(await S.next(page), false);
    await page.click('#backBtn');
    assert.equal(await S.step(page), 'write');
    assert.equal(await S.next(page), true);
    await page.click('#backBtn');
    assert.equal(await S.step(page), 'download');
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('guided track: refresh, refused completion, claim and Back through guided', async () => {
  const h = await open({
    wizard_guided_update: [
      { ok: { wizard: wizard({ step: 'guided' }), branch: 'script_path', checklist: [
        { key: 'flow.step.guideLocalPage', done: true }, { key: 'flow.step.guideTriggerInstall', done: true },
        { key: 'flow.step.guidePreflight', done: false }] } },
      { ok: { wizard: wizard({ step: 'guided', guided_done: true }), branch: 'script_path', checklist: [
        { key: 'flow.step.guideLocalPage', done: true }, { key: 'flow.step.guideTriggerInstall', done: true },
        { key: 'flow.step.guidePreflight', done: true }] } },
    ],
    wizard_complete_guided: [{ err: { code: 'RK-WIZARD-STATE', params: { detail: 'guided checklist incomplete' } } },
      { ok: wizard({ step: 'claim' }) }],
  });
  const { page } = h;
  try {
    // Registry cards: j3011 (recovery) is the first card not in the catalog.
    await card(page, 'machineList', 0);
    assert.equal(await page.evaluate(() => state.machineSel), 'seeed-recomputer-j3011');
    assert.equal(await S.next(page), true);
    await page.click('#nextBtn');
    await S.settle(page);
    assert.equal(await S.step(page), 'guided');
    assert.equal(await page.locator('#stepsBar .step').count(), 3);
    assert.deepEqual(await page.locator('#guidedList li').allTextContents(), [
      '✓ ' + await tx(page, 'flow.step.guideLocalPage'), '✓ ' + await tx(page, 'flow.step.guideTriggerInstall'),
      '• ' + await tx(page, 'flow.step.guidePreflight')]);
    assert.equal(await S.next(page), false);

    await page.click('#guidedRefresh');
    await S.settle(page);
    assert.equal(await S.next(page), true);
    assert.equal(await page.textContent('#guidedStatus'), await tx(page, 'guided.done'));

    await page.click('#nextBtn');
    await S.settle(page);
    assert.equal(await S.step(page), 'guided');
    assert.equal(await S.err(page),
      await page.evaluate(() => errText({ code: 'RK-WIZARD-STATE', params: { detail: 'guided checklist incomplete' } })));
    await page.click('#nextBtn');
    await S.settle(page);
    assert.equal(await S.step(page), 'claim');
    assert.equal(await S.err(page), null);
    assert.equal(await page.evaluate(() => state.claimVia), 'machine');

    await page.click('#backBtn');
    assert.equal(await S.step(page), 'guided');
    assert.equal(await page.evaluate(() => state.claimVia), null);
    await page.click('#backBtn');
    assert.equal(await S.step(page), 'model');
    assert.equal(await S.backShown(page), false);
  } finally {
    await h.close();
  }
});

test('error box: error values, plain texts and the tier error with a registry name', async () => {
  const h = await open({
    wizard_select_model: [
      { err: 'invalid args `modelId` for command `wizard_select_model`: missing' },
      { err: { code: 'RK-MODEL-TIER', params: { model: 'raspberry-pi-zero-2w' } } },
      { err: { code: 'RK-MODEL-TIER', params: { model: 'no-such-board' } } },
      { err: { code: 'RK-INJECT-INVALID', params: {} } },
    ],
  });
  const { page } = h;
  try {
    const cases = [
      await tx(page, 'err.unknown'),
      await page.evaluate(() => errText({ code: 'RK-MODEL-TIER', params: { model: t('model.raspberryPiZero2w') } })),
      await page.evaluate(() => errText({ code: 'RK-MODEL-TIER', params: { model: 'no-such-board' } })),
      await tx(page, 'err.unknown'),
    ];
    for (const want of cases) {
      await card(page, 'modelList', 0);
      assert.equal(await S.err(page), want);
      assert.equal(await page.evaluate(() => state.modelId), null);
    }
    // Back and the language list leave the box as it is; a card click clears it.
    await page.selectOption('#langSel', 'en');
    assert.equal(await S.err(page), cases[3]);
    await h.answer('wizard_select_model', { ok: wizard({ step: 'media' }) });
    await card(page, 'modelList', 0);
    assert.equal(await S.err(page), null);
  } finally {
    await h.close();
  }
});

test('progress listeners: percent rules and the step they draw on', async () => {
  const h = await open({ download_and_verify: { hold: true }, write_execute: { hold: true } });
  const { page } = h;
  try {
    for (const ev of ['update-progress', 'image-download-progress', 'write-progress']) {
      assert.equal(await page.evaluate((n) => window.__bridge.listening(n), ev), 1, ev);
    }
    await h.emit('update-progress', { downloaded: 50, total: 200 });
    assert.equal(await page.textContent('#updateStatus'), await tx(page, 'update.downloading', { pct: 25 }));

    // Ignored away from the download step.
    await h.emit('image-download-progress', { downloaded: 10, total: 100, phase: 'download' });
    assert.equal(await page.evaluate(() => document.getElementById('dlBar').style.width), '');

    await page.evaluate(() => { state.modelId = 'orin-nano-super-devkit'; state.step = 'download'; renderSteps(); });
    const dl = [
      [{ downloaded: 333, total: 1000, phase: 'download' }, '33%', ['download.downloading', { pct: 33 }]],
      [{ downloaded: 5, total: 0, phase: 'download' }, '0%', ['download.downloading', { pct: 0 }]],
      [{ total: 100, phase: 'download' }, '0%', ['download.downloading', { pct: 0 }]],
      [{ downloaded: 150, total: 100, phase: 'download' }, '150%', ['download.downloading', { pct: 150 }]],
      [{ downloaded: 1, total: 100, phase: 'verify' }, '100%', ['download.verify']],
    ];
    for (const [payload, width, [key, params]] of dl) {
      await h.emit('image-download-progress', payload);
      assert.equal(await page.evaluate(() => document.getElementById('dlBar').style.width), width);
      assert.equal(await page.textContent('#dlStatus'), await tx(page, key, params));
    }

    await page.evaluate(() => { state.step = 'write'; renderSteps(); });
    const wr = [
      [{ phase: 'writing', pct: 100.4 }, '100%', 'write.phaseWriting', ' 100%'],
      [{ phase: 'writing', pct: 101 }, '100%', 'write.phaseWriting', ' 100%'],
      [{ phase: 'verifying', pct: -3 }, '0%', 'write.phaseVerifying', ' 0%'],
      [{ phase: 'verifying', pct: 41.5 }, '42%', 'write.phaseVerifying', ' 42%'],
      [{ phase: 'writing' }, '0%', 'write.phaseWriting', ' 0%'],
      [{ phase: 'injecting', pct: 3 }, '100%', 'write.phaseInjecting', ''],
    ];
    for (const [payload, width, key, suffix] of wr) {
      await h.emit('write-progress', payload);
      assert.equal(await page.evaluate(() => document.getElementById('wrBar').style.width), width);
      assert.equal(await page.textContent('#writePhase'), (await tx(page, key)) + suffix);
    }
    // An unknown phase and an event without payload change nothing.
    await h.emit('write-progress', { phase: 'other', pct: 5 });
    await h.emit('write-progress', null);
    assert.equal(await page.evaluate(() => document.getElementById('wrBar').style.width), '100%');
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('start-up: refused catalog, registry and version; internal entry has no listeners', async () => {
  const h = await open({
    catalog_fetch: { err: { code: 'RK-NET-OFFLINE', params: {} } },
    machines_list: { err: 'Command machines_list not found' },
    update_current_version: { err: { code: 'RK-WIZARD-STATE', params: {} } },
  }, { internal: true });
  const { page } = h;
  try {
    assert.deepEqual((await h.calls()).map((c) => c.cmd),
      ['catalog_fetch', 'machines_list', 'update_current_version', 'update_check']);
    assert.equal(await S.err(page), await tx(page, 'err.RK-NET-OFFLINE'));
    assert.equal(await S.shown(page, 'modelEmpty'), true);
    assert.equal(await S.shown(page, 'machinesTitle'), false);
    assert.equal(await S.shown(page, 'unsupportedTitle'), false);
    assert.equal(await page.textContent('#verText'), '');
    assert.equal(await page.evaluate(() => BRIDGE.kind), 'internal');
    assert.equal(await page.evaluate(() => BRIDGE.listen === null && BRIDGE.exit === null), true);
  } finally {
    await h.close();
  }
});

test('footer: version line, log export path, refused export, language change keeps the banner hidden', async () => {
  const h = await open({ log_export: [{ ok: '/home/u/Downloads/varnel.log' }, { ok: '' },
    { err: { code: 'RK-WIZARD-STATE', params: {} } }] });
  const { page } = h;
  try {
    assert.equal(await page.textContent('#verText'), await tx(page, 'update.current', { version: '0.5.3' }));
    await page.click('#logExportBtn');
    await S.settle(page);
    assert.equal(await page.textContent('#logResult'), await tx(page, 'log.exported', { path: '/home/u/Downloads/varnel.log' }));
    await page.click('#logExportBtn');
    await S.settle(page);
    assert.equal(await page.textContent('#logResult'), '');
    await page.click('#logExportBtn');
    await S.settle(page);
    assert.equal(await page.textContent('#logResult'), '');
    assert.equal(await S.err(page), await tx(page, 'err.RK-WIZARD-STATE'));
    await page.click('#logOpenBtn');
    await S.settle(page);
    assert.equal(await S.err(page), null);

    await page.selectOption('#langSel', 'fr');
    assert.equal(await page.evaluate(() => qnLang), 'fr');
    assert.equal(await S.shown(page, 'updateBanner'), false);
    assert.equal(await page.textContent('#verText'), await tx(page, 'update.current', { version: '0.5.3' }));
    assert.equal(await page.getAttribute('#themeBtn', 'title'), await tx(page, 'theme.toggle'));
    assert.equal(CATALOG.models.length, await page.locator('#modelList .card').count());
  } finally {
    await h.close();
  }
});

test('Next is not taken twice while its command runs', async () => {
  const h = await open({ media_list: { hold: true }, wizard_complete_guided: { hold: true } });
  const { page } = h;
  try {
    // A medium chosen on an earlier visit is still marked.
    await page.evaluate(() => { state.mediaId = 'PhysicalDrive2'; });
    await card(page, 'modelList', 0);
    await page.click('#nextBtn');
    assert.equal(await S.next(page), false);
    await page.click('#nextBtn', { force: true });
    assert.equal((await h.calls('download_and_verify')).length, 0);
    await h.release('media_list', { ok: [] });
    await S.settle(page);
    assert.equal(await S.step(page), 'media');

    await page.evaluate(() => { state.step = 'guided'; state.guidedFlow = true; state.guided = { branch: 'pre_flashed',
      checklist: [], done: true }; renderSteps(); });
    await page.click('#nextBtn');
    assert.equal(await S.next(page), false);
    await page.click('#nextBtn', { force: true });
    assert.equal((await h.calls('wizard_complete_guided')).length, 1);
    await h.release('wizard_complete_guided', { err: { code: 'RK-WIZARD-STATE', params: {} } });
    await S.settle(page);
    assert.equal(await S.next(page), true);
  } finally {
    await h.close();
  }
});
