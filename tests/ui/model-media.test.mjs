// Model and media panels: catalog and registry cards, picks and the track they choose, media
// cards with their warnings and what can be chosen.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openPage, tx } from './support/harness.mjs';
import { answers, wizard, MACHINES, CATALOG, medium } from './support/fixtures.mjs';

let server;
before(async () => { server = await startServer(); });
after(async () => { await server.close(); });

async function open(over = {}) {
  const h = await openPage(server, { bridge: { answers: answers(over) } });
  await h.page.waitForFunction(() => window.__bridge.calls.some((c) => c.cmd === 'update_check'));
  return h;
}

const settle = (p) => p.evaluate(() => new Promise((r) => setTimeout(r, 0)));
const cardTexts = (page, list) => page.locator(`#${list} .card`).evaluateAll((cards) =>
  cards.map((c) => [...c.children].map((x) => (x.hidden ? '(hidden)' : x.className + ':' + x.textContent))));
const classes = (page, list) => page.locator(`#${list} .card`).evaluateAll((cs) => cs.map((c) => c.className));

test('catalog and registry cards: lines, memory sizes, chips and what the catalog hides', async () => {
  const machine = (id, over) => ({ ...MACHINES.supported.find((m) => m.id === id), ...over });
  const catalog = { ...CATALOG, models: [
    { ...CATALOG.models[0] },
    { id: 'no-jetpack', name_key: 'model.raspberryPi5_2gb', jetpack: '', l4t: '', min_media_bytes: 1, images: [] },
    { id: 'no-l4t', name_key: 'model.raspberryPi5_8gb', jetpack: '5.1', min_media_bytes: 1, images: [] },
  ] };
  const machines = { supported: [
    machine('orin-nano-super-devkit'),
    machine('aaeon-boxer-8653ai'),
    machine('raspberry-pi-zero-2w', { tiers: { tier_a: false, tier_b: false, script_path: false } }),
    machine('seeed-recomputer-j3011'),
  ], rejected: MACHINES.rejected };
  const h = await open({ catalog_fetch: { ok: catalog }, machines_list: { ok: machines } });
  const { page } = h;
  try {
    const T = (k) => tx(page, k);
    assert.deepEqual(await cardTexts(page, 'modelList'), [
      ['name:' + await T('model.orinNanoSuperDevkit'), 'meta:JetPack 6.2 · L4T 36.4.x'],
      ['name:' + await T('model.raspberryPi5_2gb'), '(hidden)'],
      ['name:' + await T('model.raspberryPi5_8gb'), 'meta:JetPack 5.1 · L4T '],
    ]);
    const reg = await cardTexts(page, 'machineList');
    assert.equal(reg.length, 3, 'the catalog model is not listed again');
    assert.equal(reg[0][1], 'meta:AAEON · Jetson Orin NX 8GB/16GB · 8 GB / 16 GB · ' + await T('machines.bootNvme'));
    assert.deepEqual(reg[0].slice(2), ['chips:' + [await T('machines.tierB'), await T('machines.tierScript'),
      await T('machines.statusPending')].join('')]);
    assert.equal(reg[1][1], 'meta:Raspberry Pi · Raspberry Pi Zero 2 W · 1 GB · ' + await T('machines.bootCard'));
    const chips = await page.locator('#machineList .card').evaluateAll((cs) =>
      cs.map((c) => [...c.querySelectorAll('.chip')].map((x) => x.className)));
    assert.deepEqual(chips, [['chip', 'chip', 'chip status'], ['chip status'], ['chip', 'chip', 'chip status ok']]);
    // The ok colours win over the warning colours.
    const [okBg, pendingBg] = await page.evaluate(() => [
      getComputedStyle(document.querySelector('#machineList .card:nth-child(3) .chip.status')).backgroundColor,
      getComputedStyle(document.querySelector('#machineList .card:nth-child(1) .chip.status')).backgroundColor]);
    assert.equal(okBg, 'rgb(207, 233, 230)');
    assert.equal(pendingBg, 'rgb(253, 243, 224)');

    assert.deepEqual(await cardTexts(page, 'unsupportedList'), [
      ['name:' + await T('model.seeedRecomputerJ3010'), 'warn:' + await T('reject.memoryBelowFloor')]]);
    assert.deepEqual(await classes(page, 'unsupportedList'), ['card static']);
    await page.locator('#unsupportedList .card').click();
    await settle(page);
    assert.equal((await h.calls('wizard_select_model')).length, 0);
    assert.equal(await page.evaluate(() => document.getElementById('machineDetail').hidden), true);
  } finally {
    await h.close();
  }
});

test('picks: registry and catalog marks, the detail box, deselect and the chosen track', async () => {
  const h = await open({
    wizard_select_model: [{ ok: wizard({ step: 'guided' }) }, { ok: wizard({ step: 'media' }) },
      { ok: wizard({ step: 'download' }) }],
  });
  const { page } = h;
  try {
    // Registry pick of the recovery machine: its id goes as modelId, the track becomes guided.
    await page.locator('#machineList .card').first().click();
    await settle(page);
    assert.deepEqual((await h.calls('wizard_select_model')).map((c) => c.args), [{ modelId: 'seeed-recomputer-j3011' }]);
    assert.deepEqual(await page.evaluate(() => [state.machineSel, state.modelId, state.guidedFlow]),
      ['seeed-recomputer-j3011', null, true]);
    assert.deepEqual(await classes(page, 'modelList'), ['card', 'card']);
    assert.equal((await classes(page, 'machineList'))[0], 'card selected');
    const detail = await page.locator('#machineDetail').evaluate((d) => [...d.children].map((x) => x.tagName + ':' + x.textContent));
    assert.deepEqual(detail, [
      'H4:' + await tx(page, 'machines.flowTitle'),
      'DIV:' + await tx(page, 'machines.statusCertified'),
      'DIV:' + await tx(page, 'flow.pkg.seeed') + ' ' + await tx(page, 'machines.pkgSha'),
      'OL:' + [await tx(page, 'flow.step.guideLocalPage'), await tx(page, 'flow.step.guideTriggerInstall'),
        await tx(page, 'flow.step.guidePreflight')].join(''),
    ]);

    // The same card again deselects through the back end.
    await page.locator('#machineList .card').first().click();
    await settle(page);
    assert.equal((await h.calls('wizard_clear_selection')).length, 1);
    assert.deepEqual(await page.evaluate(() => [state.machineSel, state.guidedFlow]), [null, false]);
    assert.equal(await page.evaluate(() => document.getElementById('machineDetail').hidden), true);
    assert.equal(await page.isDisabled('#nextBtn'), true);

    // Catalog pick: the answer's step chooses the track; another step leaves it.
    await page.evaluate(() => { state.imageVerified = true; state.downloadedModelId = 'orin-nano-super-devkit'; });
    await page.locator('#modelList .card').first().click();
    await settle(page);
    assert.deepEqual(await page.evaluate(() => [state.modelId, state.guidedFlow, state.imageVerified]),
      ['orin-nano-super-devkit', false, false]);
    assert.deepEqual(await classes(page, 'modelList'), ['card selected', 'card']);
    assert.ok((await classes(page, 'machineList')).every((c) => c === 'card'));
    await page.evaluate(() => { state.guidedFlow = true; });
    await page.locator('#modelList .card').first().click();
    await settle(page);
    assert.equal(await page.evaluate(() => state.guidedFlow), true);
  } finally {
    await h.close();
  }
});

test('media cards: lines, first-reason warnings, selectability and refusals', async () => {
  const list = [
    medium('PhysicalDrive1', { device: { model: '', serial: null, capacity_bytes: null } }),
    medium('PhysicalDrive2', { selectable: false, reasons: ['too_small', 'not_removable'], fingerprint_summary: 'FAT32 · 卷标 BOOT' }),
    medium('PhysicalDrive3', { selectable: false, reasons: ['capacity_unknown'] }),
    medium('PhysicalDrive4', { selectable: false, reasons: ['not_removable'] }),
    medium('PhysicalDrive5', { selectable: false, reasons: ['system_disk', 'too_small'] }),
    medium('PhysicalDrive6', { selectable: false, reasons: [] }),
  ];
  const h = await open({
    media_list: [{ ok: list }, { err: { code: 'RK-MEDIA-BUSY', params: {} } }],
    wizard_select_media: [{ err: { code: 'RK-WIZARD-STATE', params: {} } }, { ok: wizard({ step: 'download' }) }],
  });
  const { page } = h;
  try {
    await page.locator('#modelList .card').first().click();
    await settle(page);
    await page.click('#nextBtn');
    await settle(page);
    const cards = await cardTexts(page, 'mediaList');
    const cap = (n) => page.evaluate((x) => t('media.capacity') + ': ' + fmtBytes(x), n);
    assert.deepEqual(cards[0], ['name:PhysicalDrive1',
      'meta:' + await tx(page, 'media.capacity') + ': — · ' + await tx(page, 'media.serial') + ': ' + await tx(page, 'media.noSerial')]);
    assert.deepEqual(cards[1], ['name:Card PhysicalDrive2',
      'meta:' + await cap(64000000000) + ' · ' + await tx(page, 'media.serial') + ': S-PhysicalDrive2',
      'meta:FAT32 · 卷标 BOOT', 'warn:' + await tx(page, 'media.tooSmall', { need: '59.0 GB' })]);
    assert.equal(cards[2][2], 'warn:' + await tx(page, 'media.unknownCap'));
    assert.equal(cards[3][2], 'warn:' + await tx(page, 'media.notRemovable'));
    assert.equal(cards[4][2], 'warn:system_disk');
    assert.equal(cards[5].length, 2, 'no warning line without reasons');

    // An unselectable card does nothing, not even clear the error box.
    await page.evaluate(() => showErr({ code: 'RK-DL-IO', params: {} }));
    await page.locator('#mediaList .card').nth(1).click({ force: true });
    await settle(page);
    assert.equal((await h.calls('wizard_select_media')).length, 0);
    assert.equal(await page.evaluate(() => document.getElementById('errBox').hidden), false);

    // A refused pick shows the error and changes nothing; the next one is taken.
    await page.locator('#mediaList .card').first().click();
    await settle(page);
    assert.equal(await page.evaluate(() => state.mediaId), null);
    assert.equal(await page.textContent('#errBox'), await tx(page, 'err.RK-WIZARD-STATE'));
    await page.locator('#mediaList .card').first().click();
    await settle(page);
    assert.deepEqual((await h.calls('wizard_select_media')).map((c) => c.args), [
      { positionId: 'PhysicalDrive1' }, { positionId: 'PhysicalDrive1' }]);
    assert.equal((await classes(page, 'mediaList'))[0], 'card selected');
    assert.equal(await page.isDisabled('#nextBtn'), false);

    // A refused Retry keeps the list.
    await page.click('#mediaRetry');
    await settle(page);
    assert.equal(await page.textContent('#errBox'), await tx(page, 'err.RK-MEDIA-BUSY'));
    assert.equal(await page.locator('#mediaList .card').count(), 6);

    // With a registry machine picked, the too-small warning has an empty need.
    await page.evaluate(() => { state.modelId = null; state.machineSel = 'seeed-recomputer-j3011'; renderMedia(); });
    assert.equal((await cardTexts(page, 'mediaList'))[1][3], 'warn:' + await tx(page, 'media.tooSmall', { need: '' }));
  } finally {
    await h.close();
  }
});

test('media: an empty list shows its note; a refused list on Next still enters the step', async () => {
  const h = await open({ media_list: [{ err: { code: 'RK-MEDIA-BUSY', params: {} } }, { ok: [] }] });
  const { page } = h;
  try {
    await page.locator('#modelList .card').first().click();
    await settle(page);
    await page.click('#nextBtn');
    await settle(page);
    assert.equal(await page.evaluate(() => state.step), 'media');
    assert.equal(await page.textContent('#errBox'), await tx(page, 'err.RK-MEDIA-BUSY'));
    await page.click('#mediaRetry');
    await settle(page);
    assert.equal(await page.evaluate(() => document.getElementById('mediaEmpty').hidden), false);
    assert.equal(await page.evaluate(() => document.getElementById('errBox').hidden), false, 'Retry leaves the box');
  } finally {
    await h.close();
  }
});

// The application's model pick drops its chosen medium; the interface follows, so the media step
// never shows a card as chosen that the application no longer holds. A download ending after a new
// pick belongs to the model picked when it started: it verifies nothing for the new pick.
test('a new pick drops the chosen medium; a download that ends after a new pick verifies nothing', async () => {
  const h = await open({ download_and_verify: { hold: true } });
  const { page } = h;
  const chosen = () => page.evaluate(() => [state.mediaId, document.querySelectorAll('#mediaList .card.selected').length]);
  try {
    for (const pick of ['#modelList .card >> nth=1', '#modelList .card >> nth=0', '#machineList .card >> nth=0']) {
      await page.evaluate(() => { state.step = 'model'; renderSteps(); });
      await page.locator('#modelList .card').first().click();
      await page.click('#nextBtn');
      await page.locator('#mediaList .card').first().click();
      await settle(page);
      assert.deepEqual(await chosen(), ['PhysicalDrive2', 1]);
      await page.click('#backBtn');
      await page.locator(pick).click();
      await settle(page);
      assert.deepEqual(await chosen(), [null, 0], pick);
    }
    await page.locator('#machineList .card').first().click(); // deselect
    await page.locator('#modelList .card').first().click();
    await page.click('#nextBtn');
    await settle(page);
    assert.deepEqual(await chosen(), [null, 0]);
    assert.equal(await page.isDisabled('#nextBtn'), true);

    // Download for the first model, held; Back twice, pick the second model, then it ends.
    await page.locator('#mediaList .card').first().click();
    await page.click('#nextBtn');
    await page.waitForFunction(() => window.__bridge.heldCount('download_and_verify') === 1);
    await page.click('#backBtn');
    await page.click('#backBtn');
    await page.locator('#modelList .card').nth(1).click();
    await settle(page);
    await h.release('download_and_verify', { ok: wizard({ step: 'write', image_verified: true }) });
    await settle(page);
    assert.deepEqual(await page.evaluate(() => [state.imageVerified, state.downloadedModelId, state.downloading,
      document.getElementById('confirmModal').hidden]), [false, null, false, true]);
  } finally {
    await h.close();
  }
});
