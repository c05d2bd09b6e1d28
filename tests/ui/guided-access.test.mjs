// Guided checklist, claim panel and the disk-access panel.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openPage, tx, screenshot } from './support/harness.mjs';
import { answers, wizard, CATALOG } from './support/fixtures.mjs';

let server;
before(async () => { server = await startServer(); });
after(async () => { await server.close(); });

const flush = async (p) => { for (let i = 0; i < 4; i++) await p.evaluate(() => Promise.resolve()); };
const shown = (p, id) => p.evaluate((i) => !document.getElementById(i).hidden, id);

async function open(over = {}) {
  const h = await openPage(server, { bridge: { answers: answers(over) } });
  await h.page.waitForFunction(() => window.__bridge.calls.some((c) => c.cmd === 'update_check'));
  return h;
}

const receipt = (branch, done, items) => ({ ok: { wizard: wizard({ step: 'guided', guided_done: done }), branch,
  checklist: items.map(([key, d]) => ({ key, done: d })) } });

test('guided panel: unknown branch, pre-flashed, script path and a refused refresh', async () => {
  const h = await open({ wizard_guided_update: [
    receipt(null, false, []),
    receipt('pre_flashed', false, []),
    { err: { code: 'RK-WIZARD-STATE', params: {} } },
    receipt('script_path', false, [['flow.step.guideLocalPage', true], ['flow.step.guidePreflight', false]]),
  ] });
  const { page } = h;
  try {
    await page.locator('#machineList .card').first().click();
    await flush(page);
    await page.click('#nextBtn');
    await flush(page);
    const view = async () => [await page.textContent('#guidedBranch'), await page.locator('#guidedList li').allTextContents(),
      await page.textContent('#guidedStatus'), await page.isDisabled('#nextBtn')];
    assert.deepEqual(await view(), [await tx(page, 'guided.branchUnknown'), [], await tx(page, 'guided.waiting'), true]);

    await page.click('#guidedRefresh');
    await flush(page);
    // The status follows the branch, Next follows the receipt's done flag.
    assert.deepEqual(await view(), [await tx(page, 'guided.preflashed'), [], await tx(page, 'guided.done'), true]);

    await page.click('#guidedRefresh');
    await flush(page);
    assert.equal(await page.textContent('#errBox'), await tx(page, 'err.RK-WIZARD-STATE'));
    assert.deepEqual(await view(), [await tx(page, 'guided.preflashed'), [], await tx(page, 'guided.done'), true]);

    await page.click('#guidedRefresh');
    await flush(page);
    assert.equal(await shown(page, 'errBox'), false);
    assert.deepEqual(await view(), [await tx(page, 'guided.branchScript'),
      ['✓ ' + await tx(page, 'flow.step.guideLocalPage'), '• ' + await tx(page, 'flow.step.guidePreflight')],
      await tx(page, 'guided.waiting'), true]);
  } finally {
    await h.close();
  }
});

// A registry board written from a card image (here a certified Raspberry Pi 5 that the catalog
// does not carry) has no step this interface could run: its details say what the user can do, they
// come into view in a small window, and Next stays disabled.
test('a registry board of the card-write kind offers no step that cannot run and says why', async () => {
  const h = await openPage(server, { viewport: { width: 780, height: 600 }, bridge: { answers: answers({
    catalog_fetch: { ok: { ...CATALOG, models: CATALOG.models.filter((m) => m.id !== 'raspberry-pi-5-4gb') } },
  }) } });
  const { page } = h;
  try {
    await page.waitForFunction(() => window.__bridge.calls.some((c) => c.cmd === 'update_check'));
    // Registry cards: j3011, boxer, Pi 5 4GB, zero 2 W.
    const detailInView = () => page.evaluate(() => {
      const d = document.getElementById('machineDetail').getBoundingClientRect();
      const m = document.querySelector('main').getBoundingClientRect();
      return d.top >= m.top && d.bottom <= m.bottom;
    });
    for (const i of [2, 3]) {
      await page.locator('#machineList .card').nth(i).click();
      await flush(page);
      assert.equal(await page.evaluate(() => state.guidedFlow), false);
      assert.equal(await page.textContent('#machineNote'), await tx(page, 'machines.notInCatalog'));
      assert.equal(await page.locator('#machineList .card').nth(i).getAttribute('aria-describedby'), 'machineNote');
      assert.equal(await page.isDisabled('#nextBtn'), true);
      assert.equal(await detailInView(), true, 'the details are brought into view');
      await screenshot(page, `registry-card-write-note-${i}`);
    }
    // A recovery board leads on to the guided set-up, and its details carry no such note.
    await page.evaluate(() => document.querySelector('main').scrollTo(0, 0));
    await page.locator('#machineList .card').nth(1).click();
    await flush(page);
    assert.equal(await page.locator('#machineNote').count(), 0);
    assert.equal(await page.isDisabled('#nextBtn'), false);
    assert.equal(await detailInView(), true);
    assert.equal((await h.calls('wizard_guided_update')).length, 0);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('disk-access refusals are told apart', async () => {
  const h = await open();
  try {
    const cases = [
      [{ code: 'RK-HELPER-DENIED', params: { reason: 'fda_precheck' } }, true],
      [{ code: 'RK-HELPER-DENIED', params: { detail: 'open device /dev/disk4: Operation not permitted' } }, true],
      [{ code: 'RK-HELPER-DENIED', params: { detail: 'open device: Permission denied (os error 13)' } }, true],
      [{ code: 'RK-HELPER-DENIED', params: { detail: 'Permission denied' } }, false],
      [{ code: 'RK-HELPER-DENIED', params: { detail: 'open device failed' } }, false],
      [{ code: 'RK-HELPER-DENIED' }, false],
      [{ code: 'RK-WRITE-IO', params: { reason: 'fda_precheck' } }, false],
      ['RK-HELPER-DENIED', false],
      [null, false],
    ];
    for (const [err, want] of cases) {
      assert.equal(await h.page.evaluate((e) => isFdaError(e), err), want, JSON.stringify(err));
    }
  } finally {
    await h.close();
  }
});

test('disk-access panel: focus rechecks only while shown; Write anyway writes with force', async () => {
  const denied = { err: { code: 'RK-HELPER-DENIED', params: { reason: 'fda_precheck' } } };
  const h = await open({
    write_execute: [denied, denied, { ok: wizard({ write_done: true }) }],
    preflight_fda: [{ err: { code: 'RK-HELPER-PROTOCOL', params: {} } }, { ok: true }],
    open_fda_settings: { err: { code: 'RK-HELPER-PROTOCOL', params: {} } },
  });
  const { page } = h;
  try {
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await flush(page);
    assert.equal((await h.calls('preflight_fda')).length, 0);

    // Catalog model 0 is not a Raspberry Pi: the erase button writes at once.
    await page.locator('#modelList .card').first().click();
    await flush(page);
    await page.evaluate(() => { state.mediaId = 'PhysicalDrive2'; state.media = [{ device: { position_id: 'PhysicalDrive2' },
      selectable: true, reasons: [], high_risk: false }]; state.imageVerified = true; state.step = 'download'; renderSteps(); });
    await page.click('#nextBtn');
    await page.click('#confirmGo');
    await flush(page);
    assert.equal(await shown(page, 'fdaPanel'), true);
    assert.equal(await shown(page, 'fdaStatus'), false);
    assert.equal(await page.textContent('#errBox'), await tx(page, 'err.RK-HELPER-DENIED'));

    await page.click('#fdaOpenBtn');
    await flush(page);
    assert.equal(await page.textContent('#errBox'), await tx(page, 'err.RK-HELPER-PROTOCOL'));

    // A refused recheck counts as not granted.
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await flush(page);
    assert.equal(await shown(page, 'fdaStatus'), true);
    assert.equal(await page.textContent('#fdaStatus'), await tx(page, 'fda.waiting'));
    // Granted: the panel goes and the write runs again without force, refused once more.
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await flush(page);
    assert.deepEqual((await h.calls('write_execute')).map((c) => c.args), [{ force: false }, { force: false }]);
    assert.equal(await shown(page, 'fdaPanel'), true);
    assert.equal(await shown(page, 'fdaStatus'), false);

    await page.click('#fdaForceBtn');
    await flush(page);
    assert.deepEqual((await h.calls('write_execute')).map((c) => c.args).at(-1), { force: true });
    assert.equal(await shown(page, 'fdaPanel'), false);
    assert.equal(await page.textContent('#writeStatus'), await tx(page, 'write.done'));
    assert.equal((await h.calls('wizard_set_inject_preset')).length, 0);
    const before = (await h.calls('preflight_fda')).length;
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await flush(page);
    assert.equal((await h.calls('preflight_fda')).length, before);
  } finally {
    await h.close();
  }
});
