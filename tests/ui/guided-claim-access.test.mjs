// The guided checklist, the claim panel and the disk-access panel against a scripted
// application. Screenshots of each state go to the build folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openPage, screenshot, tx } from './support/harness.mjs';
import { answers, wizard } from './support/fixtures.mjs';

let server;
before(async () => { server = await startServer(); });
after(async () => { await server.close(); });

const STEP_KEYS = ['flow.step.guideLocalPage', 'flow.step.guideTriggerInstall', 'flow.step.guidePreflight'];
const receipt = (branch, doneItems, guidedDone) => ({ ok: {
  wizard: wizard({ step: 'guided', machine_id: 'seeed-recomputer-j3011', guided_branch: branch, guided_done: guidedDone }),
  branch,
  checklist: branch === 'script_path' ? STEP_KEYS.map((key, i) => ({ key, done: i < doneItems })) : [],
} });
const FDA_REFUSAL = { code: 'RK-HELPER-DENIED', params: { reason: 'fda_precheck' } };

async function shots(page, name) {
  for (const theme of ['light', 'dark']) {
    await page.evaluate((th) => document.documentElement.setAttribute('data-theme', th), theme);
    await screenshot(page, `${name}-${theme}`);
  }
  await page.evaluate(() => applyTheme());
}

// The guided panel as the user sees it.
function guided(page) {
  return page.evaluate(() => ({
    branch: document.getElementById('guidedBranch').textContent,
    items: [...document.querySelectorAll('#guidedList li')].map((li) => li.textContent),
    status: document.getElementById('guidedStatus').textContent,
    next: !document.getElementById('nextBtn').disabled,
    error: document.getElementById('errBox').hidden ? null : document.getElementById('errBox').textContent,
  }));
}

const settled = (page) => page.waitForFunction(() => window.__bridge.heldCount('wizard_guided_update') === 0);
const count = async (h, cmd) => (await h.calls(cmd)).length;

async function clickCard(page, list, text) {
  await page.locator(`#${list} .card`, { hasText: text }).first().click();
}

async function waitCalls(h, cmd, n) {
  await h.page.waitForFunction(([c, k]) => window.__bridge.calls.filter((x) => x.cmd === c).length >= k, [cmd, n]);
}

// Model card, Next, the one medium, Next (the download answers at once and opens the
// confirmation), erase button: the write step.
async function toWriteStep(h, modelKey) {
  const { page } = h;
  await page.waitForFunction(() => document.querySelectorAll('#modelList .card').length > 0);
  await clickCard(page, 'modelList', await tx(page, modelKey));
  await page.waitForFunction(() => !document.getElementById('nextBtn').disabled);
  await page.click('#nextBtn');
  await page.waitForFunction(() => document.querySelectorAll('#mediaList .card').length === 1);
  await clickCard(page, 'mediaList', 'Card PhysicalDrive2');
  await page.waitForFunction(() => !document.getElementById('nextBtn').disabled);
  await page.click('#nextBtn');
  await page.waitForFunction(() => !document.getElementById('confirmModal').hidden);
  await page.click('#confirmGo');
  await page.waitForFunction(() => state.step === 'write');
}

test('guided checklist: refreshes drawn as the application reports them, then the claim step', async () => {
  const h = await openPage(server, { bridge: { answers: answers({
    wizard_guided_update: [
      receipt(null, 0, false),
      { err: { code: 'RK-WIZARD-STATE', params: {} } },
      receipt('script_path', 2, false),
      receipt('script_path', 3, true),
    ],
    wizard_complete_guided: [{ err: { code: 'RK-WIZARD-STATE', params: {} } }, { ok: wizard({ step: 'claim' }) }],
  }) } });
  const { page } = h;
  try {
    await page.waitForFunction(() => document.querySelectorAll('#machineList .card').length > 0);
    await clickCard(page, 'machineList', await tx(page, 'model.seeedRecomputerJ3011'));
    await page.waitForFunction(() => !document.getElementById('nextBtn').disabled);
    await page.click('#nextBtn');
    await waitCalls(h, 'wizard_guided_update', 1);
    await page.waitForFunction(() => state.guided !== null);
    assert.equal(await page.evaluate(() => state.step), 'guided');

    // No branch yet: nothing to list, waiting, no way on.
    let g = await guided(page);
    assert.deepEqual(g, { branch: await tx(page, 'guided.branchUnknown'), items: [], status: await tx(page, 'guided.waiting'), next: false, error: null });
    await shots(page, 'guided-1-no-branch');

    // A refused refresh is shown and leaves the panel as it was.
    await page.click('#guidedRefresh');
    await waitCalls(h, 'wizard_guided_update', 2);
    await page.waitForFunction(() => !document.getElementById('errBox').hidden);
    g = await guided(page);
    assert.equal(g.error, await tx(page, 'err.RK-WIZARD-STATE'));
    assert.equal(g.branch, await tx(page, 'guided.branchUnknown'));

    // Two of three items done: the refresh clears the error first.
    await page.click('#guidedRefresh');
    await waitCalls(h, 'wizard_guided_update', 3);
    await page.waitForFunction(() => state.guided && state.guided.branch === 'script_path');
    g = await guided(page);
    assert.deepEqual(g, {
      branch: await tx(page, 'guided.branchScript'),
      items: ['✓ ' + await tx(page, STEP_KEYS[0]), '✓ ' + await tx(page, STEP_KEYS[1]), '• ' + await tx(page, STEP_KEYS[2])],
      status: await tx(page, 'guided.waiting'),
      next: false,
      error: null,
    });
    await shots(page, 'guided-2-script-path');

    await page.click('#guidedRefresh');
    await page.waitForFunction(() => state.guided && state.guided.done === true);
    g = await guided(page);
    assert.deepEqual(g.items, await Promise.all(STEP_KEYS.map(async (k) => '✓ ' + await tx(page, k))));
    assert.equal(g.status, await tx(page, 'guided.done'));
    assert.equal(g.next, true);
    await shots(page, 'guided-3-done');

    // The list follows a change of language.
    await page.selectOption('#langSel', 'ja');
    g = await guided(page);
    assert.equal(g.items[2], '✓ ' + await tx(page, STEP_KEYS[2]));
    assert.match(g.status, /セットアップが完了しました/);
    await page.selectOption('#langSel', 'en');

    // A refused completion keeps the guided step.
    await page.click('#nextBtn');
    await page.waitForFunction(() => !document.getElementById('errBox').hidden);
    assert.equal(await page.evaluate(() => state.step), 'guided');

    await page.click('#nextBtn');
    await page.waitForFunction(() => state.step === 'claim');
    const claim = await page.evaluate(() => ({
      model: document.getElementById('claimModel').hidden ? null : document.getElementById('claimModel').textContent,
      hint: document.getElementById('claimHint').textContent,
      next: !document.getElementById('nextBtn').disabled,
      via: state.claimVia,
    }));
    assert.deepEqual(claim, {
      model: await tx(page, 'claim.modelLabel', { model: await tx(page, 'model.seeedRecomputerJ3011') }),
      hint: await tx(page, 'claim.hintRecovery'),
      next: false,
      via: 'machine',
    });
    await shots(page, 'claim-via-guided');

    // Back returns to the last receipt, forgetting how the claim step was reached.
    await page.click('#backBtn');
    assert.equal(await page.evaluate(() => state.step), 'guided');
    assert.equal(await page.evaluate(() => state.claimVia), null);
    g = await guided(page);
    assert.equal(g.status, await tx(page, 'guided.done'));
    assert.equal(g.next, true);
    assert.equal(await count(h, 'wizard_guided_update'), 4, 'Back asks for nothing');
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('guided checklist: a pre-flashed box reads done, while Next follows the application flag', async () => {
  const h = await openPage(server, { bridge: { answers: answers({
    wizard_guided_update: [receipt('pre_flashed', 0, false), receipt('pre_flashed', 0, true)],
  }) } });
  const { page } = h;
  try {
    await page.waitForFunction(() => document.querySelectorAll('#machineList .card').length > 0);
    await clickCard(page, 'machineList', await tx(page, 'model.aaeonBoxer8653ai'));
    await page.waitForFunction(() => !document.getElementById('nextBtn').disabled);
    await page.click('#nextBtn');
    await page.waitForFunction(() => state.guided !== null);
    let g = await guided(page);
    assert.deepEqual(g, { branch: await tx(page, 'guided.preflashed'), items: [], status: await tx(page, 'guided.done'), next: false, error: null });
    await shots(page, 'guided-4-preflashed');
    await page.click('#guidedRefresh');
    await page.waitForFunction(() => state.guided.done === true);
    g = await guided(page);
    assert.equal(g.next, true);
  } finally {
    await h.close();
  }
});

test('disk-access refusals are told from other refusals', async () => {
  const h = await openPage(server, { bridge: { answers: answers() } });
  try {
    const cases = [
      [FDA_REFUSAL, true],
      [{ code: 'RK-HELPER-DENIED', params: { detail: 'open device /dev/sdb: Operation not permitted (os error 1)' } }, true],
      [{ code: 'RK-HELPER-DENIED', params: { detail: 'open device /dev/disk4: Permission denied' } }, true],
      [{ code: 'RK-HELPER-DENIED', params: { detail: 'Permission denied' } }, false],
      [{ code: 'RK-HELPER-DENIED', params: { detail: 'open device: target is a system disk' } }, false],
      [{ code: 'RK-HELPER-DENIED', params: { reason: 'system_disk' } }, false],
      [{ code: 'RK-HELPER-DENIED' }, false],
      [{ code: 'RK-WRITE-IO', params: { reason: 'fda_precheck' } }, false],
      ['open device: Permission denied', false],
      [null, false],
    ];
    for (const [err, expected] of cases) {
      assert.equal(await h.page.evaluate((e) => isFdaError(e), err), expected, JSON.stringify(err));
    }
  } finally {
    await h.close();
  }
});

test('disk-access panel: shown after the refusal, rechecked on focus and Continue, then writes again', async () => {
  const h = await openPage(server, { bridge: { answers: answers({
    write_execute: [{ err: FDA_REFUSAL }, { ok: wizard({ step: 'claim', write_done: true }) }],
    preflight_fda: [{ ok: false }, { err: 'Command preflight_fda not allowed by ACL' }, { ok: true }],
    open_fda_settings: { err: { code: 'RK-HELPER-PROTOCOL', params: {} } },
  }) } });
  const { page } = h;
  const view = () => page.evaluate(() => ({
    panel: !document.getElementById('fdaPanel').hidden,
    status: document.getElementById('fdaStatus').hidden ? null : document.getElementById('fdaStatus').textContent,
    error: document.getElementById('errBox').hidden ? null : document.getElementById('errBox').textContent,
  }));
  const focus = () => page.evaluate(() => window.dispatchEvent(new Event('focus')));
  try {
    // Focus with the panel hidden asks nothing.
    await page.waitForFunction(() => state.appVersion !== null);
    await focus();
    assert.equal(await count(h, 'preflight_fda'), 0);

    await toWriteStep(h, 'model.orinNanoSuperDevkit');
    await page.waitForFunction(() => !document.getElementById('fdaPanel').hidden);
    assert.deepEqual(await view(), { panel: true, status: null, error: await tx(page, 'err.RK-HELPER-DENIED') });
    await shots(page, 'fda-1-panel');

    await focus();
    await page.waitForFunction(() => !document.getElementById('fdaStatus').hidden);
    assert.deepEqual(await view(), { panel: true, status: await tx(page, 'fda.waiting'), error: await tx(page, 'err.RK-HELPER-DENIED') });
    await shots(page, 'fda-2-waiting');

    // A refused check counts as not granted.
    await page.click('#fdaRetryBtn');
    await waitCalls(h, 'preflight_fda', 2);
    assert.equal((await view()).status, await tx(page, 'fda.waiting'));

    await page.click('#fdaOpenBtn');
    await waitCalls(h, 'open_fda_settings', 1);
    await page.waitForFunction((text) => document.getElementById('errBox').textContent === text,
      await tx(page, 'err.RK-HELPER-PROTOCOL'));

    // Granted: the panel and the error go, and the write runs again without force.
    await focus();
    await page.waitForFunction(() => state.writeDone === true);
    assert.deepEqual(await view(), { panel: false, status: await tx(page, 'fda.waiting'), error: null });
    const writes = await h.calls('write_execute');
    assert.deepEqual(writes.map((c) => c.args), [{ force: false }, { force: false }]);
    assert.equal(await page.textContent('#writeStatus'), await tx(page, 'write.done'));

    await focus();
    assert.equal(await count(h, 'preflight_fda'), 3, 'a hidden panel ignores the focus');
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('disk-access panel: Write anyway writes with force', async () => {
  const h = await openPage(server, { bridge: { answers: answers({
    write_execute: [
      { err: { code: 'RK-HELPER-DENIED', params: { detail: 'open device /dev/sdb: Permission denied (os error 13)' } } },
      { ok: wizard({ step: 'claim', write_done: true }) },
    ],
  }) } });
  const { page } = h;
  try {
    await toWriteStep(h, 'model.orinNanoSuperDevkit');
    await page.waitForFunction(() => !document.getElementById('fdaPanel').hidden);
    await page.click('#fdaForceBtn');
    await page.waitForFunction(() => state.writeDone === true);
    assert.equal(await page.evaluate(() => document.getElementById('fdaPanel').hidden), true);
    assert.equal(await page.evaluate(() => document.getElementById('errBox').hidden), true);
    assert.deepEqual((await h.calls('write_execute')).map((c) => c.args), [{ force: false }, { force: true }]);
    assert.equal(await count(h, 'preflight_fda'), 0);
  } finally {
    await h.close();
  }
});

test('disk-access panel on a Raspberry Pi: force waits for an accepted preset, then the next Start writing uses it', async () => {
  const h = await openPage(server, { bridge: { answers: answers({
    write_execute: [{ err: FDA_REFUSAL }, { ok: wizard({ step: 'claim', write_done: true }) }],
    wizard_set_inject_preset: [{ ok: wizard() }, { err: { code: 'RK-INJECT-INVALID', params: {} } }, { ok: wizard() }],
  }) } });
  const { page } = h;
  try {
    await toWriteStep(h, 'model.raspberryPi5_4gb');
    await page.waitForFunction(() => !document.getElementById('injectPanel').hidden);
    await page.click('#writeStartBtn');
    await page.waitForFunction(() => !document.getElementById('fdaPanel').hidden);
    assert.equal(await page.evaluate(() => document.getElementById('injectPanel').hidden), false);
    await shots(page, 'fda-3-panel-pi');

    // The preset is refused: nothing is written and the force mark stays for the next start.
    await page.click('#fdaForceBtn');
    await waitCalls(h, 'wizard_set_inject_preset', 2);
    await page.waitForFunction(() => !document.getElementById('errBox').hidden);
    assert.equal(await page.textContent('#errBox'), await tx(page, 'err.unknown'));
    assert.equal(await count(h, 'write_execute'), 1);
    assert.equal(await page.evaluate(() => state.forceNextWrite), true);
    assert.equal(await page.evaluate(() => document.getElementById('fdaPanel').hidden), true);

    await page.click('#writeStartBtn');
    await page.waitForFunction(() => state.writeDone === true);
    assert.deepEqual((await h.calls('write_execute')).map((c) => c.args), [{ force: false }, { force: true }]);
    assert.equal(await count(h, 'wizard_set_inject_preset'), 3);
    assert.equal(await page.evaluate(() => state.forceNextWrite), false);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('every language fits the disk-access panel and the update failure view', async () => {
  for (const lang of ['zh', 'es', 'pt', 'fr', 'ja']) {
    const h = await openPage(server, {
      storage: { 'varnel-lang': lang },
      bridge: { answers: answers({
        write_execute: { err: FDA_REFUSAL },
        preflight_fda: { ok: false },
        update_check: [{ ok: { available: false, forced: false } },
          { err: { code: 'RK-UPD-MANIFEST', params: { detail: 'signature mismatch' } } }],
      }) },
    });
    const { page } = h;
    // Nothing inside the element is wider than the element itself.
    const fits = (id) => page.evaluate((i) => {
      const box = document.getElementById(i);
      return [box, ...box.querySelectorAll('*')].every((e) => e.scrollWidth <= e.clientWidth + 1 || e.clientWidth === 0);
    }, id);
    try {
      assert.equal(await page.evaluate(() => qnLang), lang);
      await toWriteStep(h, 'model.orinNanoSuperDevkit');
      await page.waitForFunction(() => !document.getElementById('fdaPanel').hidden);
      await page.click('#fdaRetryBtn');
      await page.waitForFunction(() => !document.getElementById('fdaStatus').hidden);
      assert.equal(await fits('fdaPanel'), true, lang);
      await screenshot(page, `fda-lang-${lang}`);

      await page.click('#checkUpdateBtn');
      await page.waitForFunction(() => upd.retryStage === 'check');
      assert.equal(await fits('updateBanner'), true, lang);
      await screenshot(page, `update-lang-${lang}`);
      assert.deepEqual(h.errors, [], lang);
    } finally {
      await h.close();
    }
  }
});
