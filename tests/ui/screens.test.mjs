// The busiest views in all six languages at the window's size and at its minimum size: no text
// may be cut or overflow its box. Screenshots go to build/ui-screenshots/ to be looked at.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openPage, screenshot, changeLanguage } from './support/harness.mjs';
import { answers, medium } from './support/fixtures.mjs';

let server;
before(async () => { server = await startServer(); });
after(async () => { await server.close(); });

const flush = async (p) => { for (let i = 0; i < 4; i++) await p.evaluate(() => Promise.resolve()); };

// Elements whose content is wider or taller than their box (cut or spilling text).
function overflowing() {
  const out = [];
  const sel = 'button, .step, label, .badge, .chip, h1, h2, h3, h4, p, .name, .meta, .warn, .subtitle, select, li, .errbox';
  for (const e of document.querySelectorAll(sel)) {
    if (e.closest('[hidden]') || e.offsetParent === null) continue;
    if (e.scrollWidth > e.clientWidth + 1) out.push((e.id || e.className || e.tagName) + ': ' + e.textContent.slice(0, 40));
  }
  // The footer's controls stay inside the window.
  for (const id of ['backBtn', 'nextBtn', 'logExportBtn']) {
    const r = document.getElementById(id).getBoundingClientRect();
    if (r.right > window.innerWidth || r.bottom > window.innerHeight) out.push(id + ' outside the window');
  }
  return out;
}

async function check(page, name) {
  assert.deepEqual(await page.evaluate(overflowing), [], name);
  await screenshot(page, name);
}

const sizes = [['920', { width: 920, height: 700 }], ['780', { width: 780, height: 600 }]];

for (const [size, viewport] of sizes) {
  test(`busiest views in every language at ${size} wide`, async () => {
    const risky = medium('PhysicalDrive3', { high_risk: true, device: { capacity_bytes: 1000204886016, serial: null,
      model: 'WD Elements 25A3 USB Device' }, fingerprint_summary: 'NTFS · 卷标 BACKUP · 已用约 812.4 GB' });
    const h = await openPage(server, { viewport, bridge: { answers: answers({
      media_list: { ok: [risky, medium('PhysicalDrive4', { selectable: false, reasons: ['too_small'] })] },
      write_execute: { err: { code: 'RK-HELPER-DENIED', params: { reason: 'fda_precheck' } } },
      update_check: { ok: { available: true, current_version: '0.5.3', latest_version: '0.6.0', notes: 'Line one\nLine two',
        pub_date: null, forced: true, file_key: 'windows-x86_64-msi', size_bytes: 1 } },
      update_install: { err: { code: 'RK-UPD-INSTALL', params: { detail: 'the installer exited with code 1603 while starting' } } },
    }) } });
    const { page } = h;
    try {
      await page.waitForFunction(() => !document.getElementById('updateBanner').hidden);
      const langs = await page.evaluate(() => QN_LANGS);
      for (const lang of langs) {
        await changeLanguage(page, lang);
        await page.evaluate(() => {
          document.getElementById('updateBanner').hidden = true;
          state.step = 'model';
          renderSteps();
        });
        await page.locator('#machineList .card').first().click();
        await flush(page);
        await page.evaluate(() => showErr({ code: 'RK-MODEL-TIER', params: { model: 'raspberry-pi-zero-2w' } }));
        await check(page, `lang-${lang}-${size}-model`);

        await page.evaluate(() => {
          state.step = 'media';
          state.modelId = 'orin-nano-super-devkit';
          state.machineSel = null;
          state.guidedFlow = false;
          clearErr();
        });
        await page.evaluate(() => loadMedia());
        await page.evaluate(() => renderSteps());
        await check(page, `lang-${lang}-${size}-media`);

        await page.evaluate(() => { state.mediaId = 'PhysicalDrive3'; state.step = 'download'; renderSteps(); openConfirm(); });
        await check(page, `lang-${lang}-${size}-confirm`);
        await page.click('#confirmCancel');

        // The write panel of a Raspberry Pi board with the preset form unfolded, after a refused write.
        await page.evaluate(() => {
          state.modelId = 'raspberry-pi-5-4gb';
          state.machineSel = null;
          state.guidedFlow = false;
          state.step = 'write';
          renderSteps();
          enterWriteStep();
        });
        await flush(page);
        await page.click('#writeStartBtn');
        await flush(page);
        if (await page.evaluate(() => document.getElementById('injMore').hidden)) await page.click('#injMoreToggle');
        await page.check('#injSsidManualToggle');
        await check(page, `lang-${lang}-${size}-write-form`);
        await page.evaluate(() => document.querySelector('main').scrollTo(0, 10000));
        await check(page, `lang-${lang}-${size}-write-form-end`);
        await page.uncheck('#injSsidManualToggle');

        await page.evaluate(() => { state.step = 'guided'; state.guided = { branch: 'script_path', done: false, checklist: [
          { key: 'flow.step.guideLocalPage', done: true }, { key: 'flow.step.guideTriggerInstall', done: true },
          { key: 'flow.step.guidePreflight', done: false }] }; state.guidedFlow = true; renderSteps(); renderGuided(); });
        await check(page, `lang-${lang}-${size}-guided`);
        await page.evaluate(() => { state.guidedFlow = false; state.machineSel = null; });

        await page.evaluate(() => showUpdateBanner(upd.check || { available: true, latest_version: '0.6.0',
          notes: 'Line one\nLine two', forced: true, size_bytes: 1 }));
        await check(page, `lang-${lang}-${size}-update-forced`);
        await page.click('#updateNow');
        await page.waitForFunction(() => upd.retryStage === 'install');
        await check(page, `lang-${lang}-${size}-update-failed`);
      }
      assert.deepEqual(await h.csp(), []);
      assert.deepEqual(h.errors, []);
    } finally {
      await h.close();
    }
  });
}
