// What a keyboard and a screen reader get: axe-core on every step of both tracks in both themes,
// both tracks walked to the claim step with the keyboard alone, and the dialogs' focus.
// Screenshots of the walks (focus ring shown) go to build/ui-screenshots/ to be looked at.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openPage, screenshot, tx, focused } from './support/harness.mjs';
import { axeViolations } from './support/axe.mjs';
import { answers, medium, wizard, CATALOG } from './support/fixtures.mjs';

let server;
before(async () => { server = await startServer(); });
after(async () => { await server.close(); });

const flush = async (p) => { for (let i = 0; i < 6; i++) await p.evaluate(() => Promise.resolve()); };

const RISKY = medium('PhysicalDrive3', { high_risk: true, fingerprint_summary: 'NTFS · BACKUP',
  device: { capacity_bytes: 1000204886016, serial: null, model: 'WD Elements USB Device' } });
const MEDIA = [RISKY, medium('PhysicalDrive4', { selectable: false, reasons: ['too_small'] }), medium('PhysicalDrive2')];
const FDA = { code: 'RK-HELPER-DENIED', params: { reason: 'fda_precheck' } };
const receipt = (done) => ({ ok: { wizard: wizard({ step: 'guided', guided_done: done }), branch: 'script_path',
  checklist: [['flow.step.guideLocalPage', true], ['flow.step.guideTriggerInstall', done],
    ['flow.step.guidePreflight', done]].map(([key, d]) => ({ key, done: d })) } });
const OFFER = { available: true, current_version: '0.5.3', latest_version: '0.6.0', notes: 'Faster writes.',
  pub_date: null, forced: false, file_key: 'windows-x86_64-msi', size_bytes: 1000 };

function walkAnswers(over = {}) {
  return answers({
    media_list: { ok: MEDIA },
    write_execute: [{ err: FDA }, { ok: wizard({ step: 'claim', write_done: true }) }],
    wizard_guided_update: [receipt(false), receipt(true)],
    ...over,
  });
}

async function open(opts, over) {
  const h = await openPage(server, { ...opts, bridge: { answers: walkAnswers(over) } });
  await h.page.waitForFunction(() => window.__bridge.calls.some((c) => c.cmd === 'update_check'));
  return h;
}

// ---------------------------------------------------------------------------------------------
// axe-core
// ---------------------------------------------------------------------------------------------

// Walks both tracks by clicks, checking every settled view.
async function scanEverything(h, where) {
  const { page } = h;
  const seen = [];
  const check = async (name) => {
    await flush(page);
    seen.push(name);
    assert.deepEqual(await axeViolations(page), [], `${where} ${name}`);
  };
  await check('model, nothing picked');
  await page.locator('#machineList .card').nth(2).click();
  await page.evaluate(() => showErr({ code: 'RK-NET-OFFLINE', params: {} }));
  await check('model, a card-write registry board with its note');
  await page.locator('#modelList .card').nth(1).click();
  await check('model, a catalog board');
  await page.click('#nextBtn');
  await check('media');
  await page.locator('#mediaList .card').first().click();
  await h.answer('download_and_verify', { hold: true });
  await page.click('#nextBtn');
  await page.evaluate(() => onImageDownloadProgress({ downloaded: 40, total: 100, phase: 'download' }));
  await check('download running');
  await h.release('download_and_verify', { ok: wizard({ step: 'write', image_verified: true }) });
  await page.waitForFunction(() => !document.getElementById('confirmModal').hidden);
  await check('confirmation of a high-risk card');
  await page.fill('#confirmTypeInput', '1000');
  await check('confirmation, capacity typed: Erase enabled');
  await page.click('#confirmGo');
  await page.waitForFunction(() => !document.getElementById('injectPanel').hidden);
  await page.click('#injMoreToggle');
  await page.check('#injSsidManualToggle');
  await check('write, preset form unfolded');
  await page.click('#writeStartBtn');
  await page.waitForFunction(() => !document.getElementById('fdaPanel').hidden);
  await check('write refused, disk-access panel');
  await page.click('#fdaRetryBtn');
  await page.waitForFunction(() => state.writeDone === true);
  await check('write done');
  await page.click('#nextBtn');
  await check('claim');
  await page.evaluate(() => showUpdateBanner({ available: true, latest_version: '0.6.0', notes: 'Notes', forced: false, size_bytes: 1 }));
  await check('update offer');
  await page.evaluate(() => showUpdateError({ code: 'RK-UPD-INSTALL', params: { detail: 'exit 1603' } }, 'install'));
  await check('update failure view');
  await page.evaluate(() => { document.getElementById('updateBanner').hidden = true; });

  // The guided track.
  await page.evaluate(() => { state.step = 'model'; renderSteps(); });
  await page.locator('#machineList .card').first().click();
  await check('model, a recovery board');
  await page.click('#nextBtn');
  await check('guided, waiting');
  await page.click('#guidedRefresh');
  await check('guided, done');
  await page.click('#nextBtn');
  await check('claim through the guided set-up');
  return seen;
}

for (const [theme, locale] of [['light', 'en-US'], ['dark', 'en-US'], ['dark', 'fr-FR']]) {
  test(`axe-core finds nothing beyond the named exception: ${theme}, ${locale}`, async () => {
    const h = await open({ bypassCSP: true, colorScheme: theme, locale,
      viewport: locale === 'en-US' ? { width: 920, height: 700 } : { width: 780, height: 600 } });
    try {
      const seen = await scanEverything(h, `${theme} ${locale}`);
      assert.equal(seen.length, 17);
      assert.deepEqual(h.errors, []);
    } finally {
      await h.close();
    }
  });
}

test('the checker itself reports the teal pair, and the exception covers nothing else', async () => {
  // Shows the filter is not hollow: the same scan reports white on teal outside the exception.
  const h = await open({ bypassCSP: true });
  try {
    await h.page.evaluate(() => {
      const p = document.createElement('p');
      p.textContent = 'White on teal outside a primary button';
      p.style.cssText = 'background:#00a79a;color:#fff';
      document.querySelector('#panel-model').appendChild(p);
    });
    const v = await axeViolations(h.page);
    assert.deepEqual(v.map((x) => x.rule), ['color-contrast']);
    assert.equal(v[0].nodes.length, 1);
  } finally {
    await h.close();
  }
});

// ---------------------------------------------------------------------------------------------
// Keyboard alone
// ---------------------------------------------------------------------------------------------

async function tabTo(page, want, { shift = false, max = 30 } = {}) {
  const path = [];
  for (let i = 0; i < max; i++) {
    await page.keyboard.press(shift ? 'Shift+Tab' : 'Tab');
    const now = await focused(page);
    path.push(now);
    if (now === want) return path;
  }
  assert.fail(`${shift ? 'Shift-Tab' : 'Tab'} never reached ${want}: ${path.join(' ')}`);
}

async function press(page, key) {
  await page.keyboard.press(key);
  await flush(page);
}

// What a screen reader is told about the focused element, and whether its ring shows.
function focusFacts(page) {
  return page.evaluate(() => {
    const a = document.activeElement;
    const s = getComputedStyle(a);
    return { role: a.getAttribute('role'), checked: a.getAttribute('aria-checked'),
      ring: s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 2 };
  });
}

const currentStep = (page) => page.evaluate(() => {
  const cur = document.querySelectorAll('#stepsBar [aria-current="step"]');
  return cur.length === 1 ? cur[0].textContent : cur.length;
});

for (const [theme, lang] of [['light', 'en'], ['dark', 'fr']]) {
  test(`both tracks to the claim step with the keyboard alone: ${theme}, ${lang}`, async () => {
    const h = await open({ colorScheme: theme, storage: { 'varnel-lang': lang } },
      { write_execute: { ok: wizard({ step: 'claim', write_done: true }) } });
    const { page } = h;
    let n = 0;
    const shot = async (name) => screenshot(page, `keyboard-${theme}-${lang}-${String(++n).padStart(2, '0')}-${name}`);
    try {
      // Write track. The catalog's cards are one Tab stop; arrows move within them.
      const path = await tabTo(page, 'card:orin-nano-super-devkit');
      assert.deepEqual(path, ['themeBtn', 'langSel', 'main', 'card:orin-nano-super-devkit']);
      assert.deepEqual(await focusFacts(page), { role: 'radio', checked: 'false', ring: true });
      await press(page, 'ArrowDown');
      assert.equal(await focused(page), 'card:raspberry-pi-5-4gb');
      assert.equal((await h.calls('wizard_select_model')).length, 0, 'moving the focus picks nothing');
      await press(page, 'Space');
      assert.equal(await page.evaluate(() => state.modelId), 'raspberry-pi-5-4gb');
      assert.deepEqual(await focusFacts(page), { role: 'radio', checked: 'true', ring: true });
      await shot('model');
      // The registry's cards are the next stop.
      assert.equal(await focused(page), 'card:raspberry-pi-5-4gb');
      await tabTo(page, 'card:seeed-recomputer-j3011', { max: 1 });
      await tabTo(page, 'nextBtn');
      await press(page, 'Enter');
      await page.waitForFunction(() => state.step === 'media');
      assert.equal(await currentStep(page), '2. ' + (await tx(page, 'step.media')));

      // Back up through the footer into the media cards.
      await tabTo(page, 'card:PhysicalDrive3', { shift: true });
      await press(page, 'ArrowDown');
      assert.equal(await focused(page), 'card:PhysicalDrive4');
      await press(page, 'Enter');
      assert.equal((await h.calls('wizard_select_media')).length, 0, 'an unusable card is not taken');
      await press(page, 'ArrowDown');
      await press(page, 'Enter');
      assert.equal(await page.evaluate(() => state.mediaId), 'PhysicalDrive2');
      await shot('media');
      await tabTo(page, 'nextBtn');
      await press(page, 'Enter');

      // The confirmation opens on its own once the image is verified, with the focus on Cancel.
      await page.waitForFunction(() => !document.getElementById('confirmModal').hidden);
      await flush(page);
      assert.equal(await focused(page), 'confirmCancel');
      await shot('confirm');
      await press(page, 'Escape');
      assert.equal(await page.evaluate(() => document.getElementById('confirmModal').hidden), true);
      await shot('download-done');
      await tabTo(page, 'nextBtn');
      await press(page, 'Enter');
      assert.equal(await focused(page), 'confirmCancel');
      await press(page, 'Tab');
      assert.equal(await focused(page), 'confirmGo');
      await press(page, 'Enter');
      await page.waitForFunction(() => state.step === 'write' && !document.getElementById('injectPanel').hidden);
      await tabTo(page, 'injMoreToggle');
      await press(page, 'Space');
      await tabTo(page, 'injSsidManualToggle');
      await shot('write-form');
      await tabTo(page, 'writeStartBtn');
      await press(page, 'Enter');
      await page.waitForFunction(() => state.writeDone === true);
      await shot('write-done');
      await tabTo(page, 'nextBtn');
      await press(page, 'Enter');
      assert.equal(await page.evaluate(() => state.step), 'claim');
      assert.equal(await currentStep(page), '5. ' + (await tx(page, 'step.claim')));
      await shot('claim');

      // Guided track: back to the model step with Back, then a recovery board.
      for (const want of ['write', 'download', 'media', 'model']) {
        await tabTo(page, 'backBtn');
        await press(page, 'Enter');
        assert.equal(await page.evaluate(() => state.step), want);
      }
      await tabTo(page, 'card:seeed-recomputer-j3011');
      await press(page, 'ArrowDown');
      await press(page, 'ArrowUp');
      await press(page, 'Space');
      assert.equal(await page.evaluate(() => state.machineSel), 'seeed-recomputer-j3011');
      await shot('model-recovery-board');
      await tabTo(page, 'nextBtn');
      await press(page, 'Enter');
      await page.waitForFunction(() => state.guided !== null);
      assert.equal(await currentStep(page), '2. ' + (await tx(page, 'step.guided')));
      await tabTo(page, 'guidedRefresh');
      await press(page, 'Enter');
      await page.waitForFunction(() => state.guided.done === true);
      await shot('guided');
      await tabTo(page, 'nextBtn');
      await press(page, 'Enter');
      await page.waitForFunction(() => state.step === 'claim');
      assert.equal(await currentStep(page), '3. ' + (await tx(page, 'step.claim')));
      await shot('claim-guided');
      assert.deepEqual(h.errors, []);
    } finally {
      await h.close();
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Dialogs
// ---------------------------------------------------------------------------------------------

// Tab, then Shift-Tab, several times each: the focus after every press, in order.
async function cycle(page, presses = 4) {
  const path = [];
  for (const key of ['Tab', 'Shift+Tab']) {
    for (let i = 0; i < presses; i++) {
      await page.keyboard.press(key);
      path.push(await focused(page));
    }
  }
  return path;
}

test('dialogs: focus moves in to the safe choice, stays inside, Escape acts as Cancel or Later, focus returns', async () => {
  const h = await open({}, {
    update_check: [answers().update_check, { ok: OFFER }, { ok: { ...OFFER, forced: true } },
      { err: { code: 'RK-NET-OFFLINE', params: {} } }],
    media_list: { ok: [RISKY] },
  });
  const { page } = h;
  try {
    // The offer: Later has the focus; Tab walks Later and Update now only; Escape is Later.
    await tabTo(page, 'checkUpdateBtn');
    await press(page, 'Enter');
    await page.waitForFunction(() => !document.getElementById('updateBanner').hidden);
    await flush(page);
    assert.equal(await focused(page), 'updateLater');
    await screenshot(page, 'dialog-update-offer-focus');
    assert.deepEqual(await page.evaluate(() => {
      const d = document.querySelector('#updateBanner [role="dialog"]');
      return [d.getAttribute('aria-modal'), document.getElementById(d.getAttribute('aria-labelledby')).textContent,
        document.querySelector('main').inert];
    }), ['true', await tx(page, 'update.available', { version: '0.6.0' }), true]);
    assert.deepEqual(await cycle(page), ['updateNow', 'updateLater', 'updateNow', 'updateLater',
      'updateNow', 'updateLater', 'updateNow', 'updateLater']);
    await press(page, 'Escape');
    assert.equal(await page.evaluate(() => document.getElementById('updateBanner').hidden), true);
    assert.equal(await focused(page), 'checkUpdateBtn');
    assert.equal(await page.evaluate(() => document.querySelector('main').inert), false);

    // A forced offer has no Later: the dialog itself takes the focus and Escape leaves it open.
    await press(page, 'Enter');
    await page.waitForFunction(() => !document.getElementById('updateBanner').hidden);
    await flush(page);
    assert.equal(await focused(page), 'dialog:updateBanner');
    await press(page, 'Escape');
    assert.equal(await page.evaluate(() => document.getElementById('updateBanner').hidden), false);
    assert.deepEqual(await cycle(page), Array(8).fill('updateNow'));
    await page.evaluate(() => { document.getElementById('updateBanner').hidden = true; });
    await flush(page);
    assert.equal(await focused(page), 'checkUpdateBtn');

    // The failure view has no Later either; its diagnostics can be reached and scrolled.
    await press(page, 'Enter');
    await page.waitForFunction(() => upd.retryStage === 'check');
    await flush(page);
    assert.equal(await focused(page), 'dialog:updateBanner');
    await press(page, 'Escape');
    assert.equal(await page.evaluate(() => document.getElementById('updateBanner').hidden), false);
    assert.deepEqual(await cycle(page), ['updateDiagText', 'updateCopy', 'updateNow', 'updateDiagText',
      'updateNow', 'updateCopy', 'updateDiagText', 'updateNow']);
    await screenshot(page, 'dialog-update-failed-focus');
    await page.evaluate(() => { document.getElementById('updateBanner').hidden = true; });

    // The confirmation of a high-risk card: Cancel first, the type-in field inside the cycle,
    // the disabled Erase button out of it; Escape cancels and the focus goes back to Next.
    await page.locator('#modelList .card').first().click();
    await page.click('#nextBtn');
    await page.locator('#mediaList .card').first().click();
    await page.click('#nextBtn');
    await page.waitForFunction(() => !document.getElementById('confirmModal').hidden);
    await press(page, 'Escape');
    await page.focus('#nextBtn');
    await press(page, 'Enter');
    assert.equal(await focused(page), 'confirmCancel');
    assert.deepEqual(await cycle(page), ['confirmTypeInput', 'confirmCancel', 'confirmTypeInput', 'confirmCancel',
      'confirmTypeInput', 'confirmCancel', 'confirmTypeInput', 'confirmCancel']);
    await press(page, 'Escape');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('confirmModal').hidden, state.step]), [true, 'download']);
    assert.equal(await focused(page), 'nextBtn');
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('live status lines, a busy download status, and progress values within 0 to 100', async () => {
  const h = await open();
  const { page } = h;
  try {
    const roles = await page.evaluate(() => Object.fromEntries(
      ['errBox', 'dlStatus', 'writeStatus', 'guidedStatus', 'fdaStatus', 'updateStatus', 'checkResult', 'logResult']
        .map((id) => [id, document.getElementById(id).getAttribute('role')])));
    assert.deepEqual(roles, { errBox: 'alert', dlStatus: 'status', writeStatus: 'status', guidedStatus: 'status',
      fdaStatus: 'status', updateStatus: 'status', checkResult: 'status', logResult: 'status' });
    // The bar's width follows the percent as given; the progressbar's value stays within 0 to 100.
    const bar = (pct) => page.evaluate((p) => {
      state.step = 'download';
      onImageDownloadProgress({ downloaded: p, total: 100, phase: 'download' });
      const track = document.getElementById('dlBar').parentElement;
      return [track.getAttribute('role'), track.getAttribute('aria-valuemin'), track.getAttribute('aria-valuemax'),
        track.getAttribute('aria-valuenow'), document.getElementById('dlBar').style.width];
    }, pct);
    assert.deepEqual(await bar(37), ['progressbar', '0', '100', '37', '37%']);
    assert.deepEqual(await bar(130), ['progressbar', '0', '100', '100', '130%']);

    // The download's status line is busy while the percent runs, so only its end is spoken.
    const busy = () => page.evaluate(() => document.getElementById('dlStatus').getAttribute('aria-busy'));
    await h.answer('download_and_verify', { hold: true });
    await page.evaluate(() => { state.modelId = 'orin-nano-super-devkit'; startDownload(); });
    assert.equal(await busy(), 'true');
    await h.release('download_and_verify', { err: { code: 'RK-DL-STALL', params: {} } });
    await page.waitForFunction(() => !state.downloading);
    assert.equal(await busy(), null);
    assert.equal(await page.textContent('#dlStatus'), await tx(page, 'download.failed', { code: 'RK-DL-STALL' }));
  } finally {
    await h.close();
  }
});
