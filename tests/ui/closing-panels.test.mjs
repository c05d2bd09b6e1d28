// The update banner, the guided checklist, the claim panel and the disk-access panel against a
// scripted application: each state photographed in both themes (build/ui-screenshots/), and the
// cases the other panel tests leave out.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openPage, screenshot, tx, changeLanguage } from './support/harness.mjs';
import { answers, wizard } from './support/fixtures.mjs';

let server;
before(async () => { server = await startServer(); });
after(async () => { await server.close(); });

const NONE = { available: false, current_version: '0.5.3', latest_version: '0.5.3', notes: null, pub_date: null,
  forced: false, file_key: null, size_bytes: null };
const offer = (extra = {}) => ({ available: true, current_version: '0.5.3', latest_version: '0.6.0',
  notes: 'Faster downloads.\nNew boards.', pub_date: '2026-12-10T00:00:00Z', forced: false,
  file_key: 'windows-x86_64-msi', size_bytes: 40000000, ...extra });
const STEP_KEYS = ['flow.step.guideLocalPage', 'flow.step.guideTriggerInstall', 'flow.step.guidePreflight'];
const receipt = (branch, doneItems, guidedDone) => ({ ok: {
  wizard: wizard({ step: 'guided', machine_id: 'seeed-recomputer-j3011', guided_branch: branch, guided_done: guidedDone }),
  branch,
  checklist: branch === 'script_path' ? STEP_KEYS.map((key, i) => ({ key, done: i < doneItems })) : [],
} });
const FDA_REFUSAL = { code: 'RK-HELPER-DENIED', params: { reason: 'fda_precheck' } };

async function shots(page, name) {
  for (const theme of ['light', 'dark']) {
    await page.evaluate((th) => {
      document.documentElement.setAttribute('data-theme', th);
      document.getElementById('themeBtn').textContent = th === 'dark' ? '\u2600' : '\u263E';
    }, theme);
    await screenshot(page, `${name}-${theme}`);
  }
  await page.evaluate(() => applyTheme());
}

// What the update banner shows, read in one go.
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
    };
  });
}

// Fake timers from here on, paused: only runFor moves them. Installed once the page has
// started (its start creates no timer), with a wide margin so a slow load cannot outrun it.
async function freezeClock(page) {
  const now = Date.now();
  await page.clock.install({ time: now });
  await page.clock.pauseAt(now + 60000);
}

const count = async (h, cmd) => (await h.calls(cmd)).length;
const waitCalls = (h, cmd, n) =>
  h.page.waitForFunction(([c, k]) => window.__bridge.calls.filter((x) => x.cmd === c).length >= k, [cmd, n]);
const bannerShown = (page) => page.waitForFunction(() => !document.getElementById('updateBanner').hidden);

async function clickCard(page, list, text) {
  await page.locator(`#${list} .card`, { hasText: text }).first().click();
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

test('update banner: every state, and the last 1.5 s before the program ends', async () => {
  const h = await openPage(server, { bridge: { answers: answers({
    update_check: [{ ok: offer() }, { ok: offer({ forced: true, notes: null, size_bytes: null }) }],
    update_install: [
      { err: { code: 'RK-DL-HASH', params: { got: 'bbbb', expected: 'aaaa' } } },
      { hold: true },
      { err: { code: 'RK-UPD-NOFILE', params: { detail: 'no pending update; run update_check first' } } },
    ],
  }) } });
  const { page } = h;
  try {
    await bannerShown(page);
    await shots(page, 'update-1-offer');
    await page.click('#updateLater');
    await page.click('#checkUpdateBtn');
    await bannerShown(page);
    let b = await banner(page);
    assert.equal(b.className, 'modal updateModal forced');
    assert.equal(b.notes, null, 'notes that are null show no line');
    assert.equal(b.later, false);
    await shots(page, 'update-2-forced');

    await page.click('#updateNow');
    await page.waitForFunction(() => upd.retryStage === 'install' && !upd.busy);
    await shots(page, 'update-3-install-failed');

    // Retry runs from the offer view: no failure heading or diagnostics over the new run.
    await page.click('#updateNow');
    await waitCalls(h, 'update_install', 2);
    await h.emit('update-progress', { downloaded: 30000000, total: 40000000 });
    b = await banner(page);
    assert.equal(b.text, await tx(page, 'update.forced', { version: '0.6.0' }));
    assert.equal(b.diag, null);
    assert.equal(b.now, await tx(page, 'update.now'));
    assert.equal(b.progress, '75%');
    assert.equal(b.nowDisabled, true);
    assert.equal(b.later, false);
    await page.waitForTimeout(300); // the bar's width animation
    await shots(page, 'update-4-installing');

    await freezeClock(page);
    await h.release('update_install', { ok: 'launched' });
    await page.waitForFunction(() => !upd.busy);
    b = await banner(page);
    assert.equal(b.status, await tx(page, 'update.launching'));
    assert.equal(b.text, await tx(page, 'update.forced', { version: '0.6.0' }));
    assert.equal(b.diag, null);
    await shots(page, 'update-5-launching');

    // Update now is enabled again until the end; the back end has taken the pending update,
    // so a press shows the refusal, and the program still ends on time.
    await page.clock.runFor(1000);
    await page.click('#updateNow');
    await page.waitForFunction(() => !upd.busy && upd.retryStage === 'install');
    b = await banner(page);
    assert.equal(b.text, await tx(page, 'update.failed'));
    assert.equal(b.status, await page.evaluate(() =>
      errText({ code: 'RK-UPD-NOFILE', params: { detail: 'no pending update; run update_check first' } })));
    await page.clock.runFor(499);
    assert.deepEqual(await page.evaluate(() => window.__bridge.exits), []);
    await page.clock.runFor(1);
    assert.deepEqual(await page.evaluate(() => window.__bridge.exits), [0]);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('update banner: a failed check, Update now while a check runs, languages over the failure views', async () => {
  const h = await openPage(server, { bridge: { answers: answers({
    update_check: [
      { ok: NONE },
      { err: { code: 'RK-NET-OFFLINE', params: { detail: 'mock offline' } } },
      { hold: true },
    ],
    update_install: { err: { code: 'RK-UPD-INSTALL', params: { detail: 'exit 1603' } } },
  }) } });
  const { page } = h;
  try {
    await page.waitForFunction(() => !upd.busy && window.__bridge.calls.some((c) => c.cmd === 'update_check'));
    await page.click('#checkUpdateBtn');
    await page.waitForFunction(() => upd.retryStage === 'check');
    await shots(page, 'update-6-check-failed');

    // Retry hides the banner and checks again; Update now asks nothing while that check runs.
    await page.click('#updateNow');
    await waitCalls(h, 'update_check', 3);
    assert.equal((await banner(page)).shown, false);
    await page.evaluate(() => onUpdateNow());
    assert.equal(await count(h, 'update_install'), 0);
    await h.release('update_check', { ok: offer() });
    await bannerShown(page);

    // A change of language over a failed installation draws the known offer again.
    await page.click('#updateNow');
    await page.waitForFunction(() => upd.retryStage === 'install' && !upd.busy);
    await changeLanguage(page, 'es');
    let b = await banner(page);
    assert.equal(b.text, await tx(page, 'update.available', { version: '0.6.0' }));
    assert.equal(b.now, await tx(page, 'update.now'));
    assert.equal(b.diag, null);
    assert.equal(b.later, true);
    assert.equal(await page.evaluate(() => upd.retryStage), null);

    // A hidden banner stays hidden through a change of language.
    await page.click('#updateLater');
    await changeLanguage(page, 'zh');
    b = await banner(page);
    assert.equal(b.shown, false);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('update banner: Copy puts exactly the diagnostics on the clipboard; a refused clipboard is ignored', async () => {
  for (const refuse of [false, true]) {
    const h = await openPage(server, { bridge: { answers: answers({
      update_check: { ok: offer() },
      update_install: { err: { code: 'RK-UPD-URL', params: { detail: 'http://x' } } },
    }) } });
    const { page } = h;
    try {
      await bannerShown(page);
      await page.evaluate((r) => {
        window.__copied = [];
        Object.defineProperty(navigator, 'clipboard', { value: { writeText: (s) => {
          window.__copied.push(s);
          return r ? Promise.reject(new DOMException('denied', 'NotAllowedError')) : Promise.resolve();
        } } });
      }, refuse);
      await page.click('#updateNow');
      await page.waitForFunction(() => upd.retryStage === 'install');
      await page.click('#updateCopy');
      assert.deepEqual(await page.evaluate(() => window.__copied), [(await banner(page)).diag]);
      assert.equal(await page.textContent('#updateCopy'), await tx(page, 'update.copied'));
      await page.waitForTimeout(50); // let a refusal surface, were it not caught
      assert.deepEqual(h.errors, [], `refused ${refuse}`);
    } finally {
      await h.close();
    }
  }
});

test('guided checklist and claim panel: each receipt drawn, the texts follow the language', async () => {
  const h = await openPage(server, { bridge: { answers: answers({
    wizard_guided_update: [receipt(null, 0, false), receipt('script_path', 2, false), receipt('script_path', 3, true),
      receipt('pre_flashed', 0, false)],
  }) } });
  const { page } = h;
  const guided = () => page.evaluate(() => ({
    branch: document.getElementById('guidedBranch').textContent,
    items: [...document.querySelectorAll('#guidedList li')].map((li) => li.textContent),
    status: document.getElementById('guidedStatus').textContent,
    next: !document.getElementById('nextBtn').disabled,
  }));
  try {
    await page.waitForFunction(() => document.querySelectorAll('#machineList .card').length > 0);
    await clickCard(page, 'machineList', await tx(page, 'model.seeedRecomputerJ3011'));
    await page.waitForFunction(() => !document.getElementById('nextBtn').disabled);
    await page.click('#nextBtn');
    await page.waitForFunction(() => state.guided !== null);
    await shots(page, 'guided-1-no-branch');

    await page.click('#guidedRefresh');
    await page.waitForFunction(() => state.guided.branch === 'script_path');
    await shots(page, 'guided-2-script-path');
    await page.click('#guidedRefresh');
    await page.waitForFunction(() => state.guided.done === true);
    await shots(page, 'guided-3-done');

    await changeLanguage(page, 'ja');
    const g = await guided(page);
    assert.deepEqual(g, {
      branch: await tx(page, 'guided.branchScript'),
      items: await Promise.all(STEP_KEYS.map(async (k) => '✓ ' + await tx(page, k))),
      status: await tx(page, 'guided.done'),
      next: true,
    });
    assert.match(g.status, /セットアップ/);

    await page.click('#nextBtn');
    await page.waitForFunction(() => state.step === 'claim');
    const claim = () => page.evaluate(() => ({
      model: document.getElementById('claimModel').hidden ? null : document.getElementById('claimModel').textContent,
      hint: document.getElementById('claimHint').textContent,
    }));
    assert.deepEqual(await claim(), {
      model: await tx(page, 'claim.modelLabel', { model: await tx(page, 'model.seeedRecomputerJ3011') }),
      hint: await tx(page, 'claim.hintRecovery'),
    });
    await changeLanguage(page, 'en');
    assert.equal((await claim()).hint, 'The box is set up. Once it is online, claim it in the console with its serial number.');
    await shots(page, 'claim-via-guided');

    await page.click('#backBtn');
    await page.click('#guidedRefresh');
    await page.waitForFunction(() => state.guided.branch === 'pre_flashed');
    await shots(page, 'guided-4-preflashed');
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('disk-access panel: a refused check counts as not granted; photographed on both kinds of board', async () => {
  const h = await openPage(server, { bridge: { answers: answers({
    write_execute: { err: FDA_REFUSAL },
    preflight_fda: { err: 'Command preflight_fda not allowed by ACL' },
  }) } });
  const { page } = h;
  try {
    await toWriteStep(h, 'model.orinNanoSuperDevkit');
    await page.waitForFunction(() => !document.getElementById('fdaPanel').hidden);
    await shots(page, 'fda-1-panel');
    await page.click('#fdaRetryBtn');
    await page.waitForFunction(() => !document.getElementById('fdaStatus').hidden);
    assert.equal(await page.textContent('#fdaStatus'), await tx(page, 'fda.waiting'));
    assert.equal(await page.evaluate(() => document.getElementById('fdaPanel').hidden), false);
    assert.equal(await count(h, 'write_execute'), 1);
    await shots(page, 'fda-2-waiting');
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('disk-access panel on a Raspberry Pi: Write anyway with a refused preset writes nothing and keeps force', async () => {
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
    await page.evaluate(() => document.getElementById('fdaPanel').scrollIntoView());
    await shots(page, 'fda-3-panel-pi');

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
    assert.equal(await page.evaluate(() => state.forceNextWrite), false);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});
