// Download, confirmation and write panels: typed capacity, the download's states, the preset form
// and what it sends, and the write with its polling on a fake clock.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openPage, tx, focused, screenshot, toDownload, toConfirmed } from './support/harness.mjs';
import { answers, wizard, medium } from './support/fixtures.mjs';

let server;
before(async () => { server = await startServer(); });
after(async () => { await server.close(); });

const settle = (p) => p.evaluate(() => new Promise((r) => queueMicrotask(() => setTimeout(r, 0))));
const flush = async (p) => { for (let i = 0; i < 4; i++) await p.evaluate(() => Promise.resolve()); };
const shown = (p, id) => p.evaluate((i) => !document.getElementById(i).hidden, id);

async function open(over = {}, opts = {}) {
  const h = await openPage(server, { bridge: { answers: answers(over) }, ...opts });
  await h.page.waitForFunction(() => window.__bridge.calls.some((c) => c.cmd === 'update_check'));
  return h;
}

test('confirmation: the typed capacity of a high-risk medium', async () => {
  const risky = medium('PhysicalDrive3', { high_risk: true, device: { capacity_bytes: 62500000000 } });
  const h = await open({ media_list: { ok: [risky] } });
  const { page } = h;
  try {
    await toDownload(h.page);
    await page.waitForFunction(() => !document.getElementById('confirmModal').hidden);
    assert.ok((await page.textContent('#confirmBody')).includes('62.5 GB'));
    assert.equal(await shown(page, 'confirmRisk'), true);
    assert.equal(await shown(page, 'confirmTypeRow'), true);
    assert.equal(await page.getAttribute('#confirmTypeInput', 'placeholder'), '63');
    assert.equal(await page.isDisabled('#confirmGo'), true);
    const cases = [
      ['63', true], ['63.0', true], ['063', true], ['  63 ', true], ['63.000', true],
      ['62.5', false], ['63.5', false], ['63.', false], ['.63', false], ['63abc', false], ['6 3', false],
      ['-63', false], ['', false], ['6e1', false], ['６３', false],
    ];
    for (const [text, ok] of cases) {
      await page.fill('#confirmTypeInput', text);
      assert.equal(await page.isDisabled('#confirmGo'), !ok, JSON.stringify(text));
    }
    // Reopening empties the field and disables the button again.
    await page.click('#confirmCancel');
    assert.equal(await page.evaluate(() => state.step), 'download');
    await page.click('#nextBtn');
    assert.equal(await page.inputValue('#confirmTypeInput'), '');
    assert.equal(await page.isDisabled('#confirmGo'), true);
  } finally {
    await h.close();
  }
});

test('confirmation: unknown capacity cannot be confirmed; a plain medium needs no typing', async () => {
  for (const [cap, label] of [[0, 'zero'], [null, 'missing']]) {
    const h = await open({ media_list: { ok: [medium('PhysicalDrive3', { high_risk: true,
      device: { capacity_bytes: cap, model: '' } })] } });
    const { page } = h;
    try {
      await toDownload(h.page);
      await page.waitForFunction(() => !document.getElementById('confirmModal').hidden);
      assert.equal(await page.getAttribute('#confirmTypeInput', 'placeholder'), '', label);
      for (const text of ['0', '', '00']) {
        await page.fill('#confirmTypeInput', text);
        assert.equal(await page.isDisabled('#confirmGo'), true, label + ' ' + text);
      }
      // Without a model the body names the position and the button has an empty model.
      assert.ok((await page.textContent('#confirmBody')).includes('PhysicalDrive3'));
      assert.equal(await page.textContent('#confirmGo'), await tx(page, 'confirm.erase', { model: '' }));
    } finally {
      await h.close();
    }
  }
  const h = await open();
  try {
    await toDownload(h.page);
    await h.page.waitForFunction(() => !document.getElementById('confirmModal').hidden);
    assert.equal(await shown(h.page, 'confirmTypeRow'), false);
    assert.equal(await shown(h.page, 'confirmRisk'), false);
    assert.equal(await h.page.isDisabled('#confirmGo'), false);
  } finally {
    await h.close();
  }
});

test('download: running, refused with a plain text, retried, and done for the same pick', async () => {
  const h = await open({ download_and_verify: { hold: true } });
  const { page } = h;
  try {
    await toDownload(h.page);
    assert.equal(await page.isDisabled('#dlStartBtn'), true);
    assert.equal(await page.textContent('#dlStatus'), await tx(page, 'download.downloading', { pct: 0 }));
    // A second press while running starts nothing.
    await page.evaluate(() => startDownload());
    assert.equal((await h.calls('download_and_verify')).length, 1);

    await h.release('download_and_verify', { err: 'invalid args `kind` for command `download_and_verify`: x' });
    await settle(page);
    assert.equal(await page.textContent('#dlStatus'), await tx(page, 'download.failed', { code: 'RK-DL-IO' }));
    assert.equal(await page.textContent('#dlStartBtn'), await tx(page, 'common.retry'));
    assert.equal(await page.isDisabled('#dlStartBtn'), false);
    assert.equal(await page.textContent('#errBox'), await tx(page, 'err.unknown'));

    await page.click('#dlStartBtn');
    assert.equal(await shown(page, 'errBox'), false);
    await h.release('download_and_verify', { ok: wizard({ image_verified: true }) });
    await settle(page);
    assert.equal(await shown(page, 'confirmModal'), true);
    assert.equal(await page.textContent('#dlStatus'), await tx(page, 'download.done'));
    assert.equal(await shown(page, 'dlStartBtn'), false);
    await page.click('#confirmCancel');

    // Back and Next again: the done state, no new download; Next opens the confirmation.
    await page.click('#backBtn');
    await page.click('#nextBtn');
    await settle(page);
    assert.equal((await h.calls('download_and_verify')).length, 2);
    assert.equal(await page.textContent('#dlStatus'), await tx(page, 'download.done'));
    await page.click('#nextBtn');
    assert.equal(await shown(page, 'confirmModal'), true);
  } finally {
    await h.close();
  }
});

// A download runs for the model picked when it started. The user goes back meanwhile, picks
// another model and its medium and returns to the download step, where the busy button waits for
// the old download. When that one ends the step is drawn for the new pick: ready, its button free
// and still focused, Next off, and the new pick's download can start.
test('download: one that ends after another pick leaves the step ready for the new pick', async () => {
  const h = await open({ download_and_verify: { hold: true } });
  const { page } = h;
  const held = (n) => page.waitForFunction((k) => window.__bridge.heldCount('download_and_verify') === k, n);
  const stepView = () => page.evaluate(() => {
    const btn = document.getElementById('dlStartBtn');
    return {
      status: document.getElementById('dlStatus').textContent,
      bar: document.querySelector('#panel-download .track').getAttribute('aria-valuenow'),
      button: btn.hidden ? null : [btn.textContent, btn.disabled, btn.getAttribute('aria-disabled')],
    };
  });
  try {
    await toDownload(h.page, 0);
    await held(1);
    await h.emit('image-download-progress', { downloaded: 40, total: 100, phase: 'download' });
    await page.click('#backBtn');
    await page.click('#backBtn');
    await toDownload(h.page, 1);
    assert.equal(await page.evaluate(() => state.step), 'download');
    assert.equal((await h.calls('download_and_verify')).length, 1, 'no second download while the first runs');
    assert.equal(await page.isDisabled('#dlStartBtn'), true);
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'dlStartBtn');

    await h.release('download_and_verify', { ok: wizard({ step: 'download', model_id: 'raspberry-pi-5-4gb' }) });
    await settle(page);
    assert.deepEqual(await stepView(), {
      status: await tx(page, 'download.ready'), bar: '0', button: [await tx(page, 'download.start'), false, null] });
    assert.deepEqual(await page.evaluate(() => [state.imageVerified, state.downloadedModelId]), [false, null]);
    assert.equal(await page.isDisabled('#nextBtn'), true);
    assert.equal(await shown(page, 'confirmModal'), false);
    assert.equal(await shown(page, 'errBox'), false);
    assert.equal(await focused(page), 'dlStartBtn');
    // The drawn bar empties too (its width eases over 0.2 s).
    await page.waitForFunction(() => getComputedStyle(document.getElementById('dlBar')).width === '0px');
    await screenshot(page, 'download-stale-end');

    // The new pick's own download, started from the keyboard where the focus stayed.
    await page.keyboard.press('Enter');
    await held(1);
    assert.equal((await h.calls('download_and_verify')).length, 2);
    await h.release('download_and_verify', { ok: wizard({ step: 'write', image_verified: true }) });
    await settle(page);
    assert.deepEqual(await page.evaluate(() => [state.imageVerified, state.downloadedModelId]),
      [true, 'raspberry-pi-5-4gb']);
    assert.equal(await page.textContent('#dlStatus'), await tx(page, 'download.done'));
    assert.equal(await shown(page, 'confirmModal'), true);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

// Fills the preset form through the page and returns what collectInjectPreset builds.
async function presetFrom(page, f) {
  await page.evaluate(() => {
    for (const id of ['injPsk', 'injApiBase', 'injSsidManual', 'injCountry', 'injOrg', 'injCode', 'injSerial', 'injMac']) {
      document.getElementById(id).value = '';
    }
    document.getElementById('injSsid').value = '';
    const box = document.getElementById('injSsidManualToggle');
    if (box.checked) box.click();
  });
  if (await page.evaluate(() => document.getElementById('injMore').hidden)) await page.click('#injMoreToggle');
  if (f.ssid !== undefined) await page.selectOption('#injSsid', f.ssid);
  if (f.manual) await page.check('#injSsidManualToggle');
  for (const [id, v] of Object.entries(f.fields || {})) await page.locator('#' + id).fill(v);
  if (f.fold) await page.click('#injMoreToggle');
  return page.evaluate(() => collectInjectPreset());
}

test('write, Raspberry Pi board: the preset form, the Wi-Fi list and what is sent', async () => {
  const h = await open({ wifi_networks: { ok: { current: 'HomeWiFi', networks: [
    { ssid: 'HomeWiFi', connected: true }, { ssid: 'Other', connected: false }] } } });
  const { page } = h;
  try {
    await toConfirmed(h.page, 1);
    assert.equal(await page.evaluate(() => isPiSelected()), true);
    assert.equal(await shown(page, 'injectPanel'), true);
    assert.equal((await h.calls('write_execute')).length, 0, 'a Pi board waits for Start writing');
    assert.equal(await page.inputValue('#injApiBase'), await page.evaluate(() => DEFAULT_API_BASE));
    assert.deepEqual(await page.locator('#injSsid option').allTextContents(),
      [await tx(page, 'inject.ssidPick'), 'HomeWiFi' + await tx(page, 'inject.currentTag'), 'Other']);
    assert.equal(await page.inputValue('#injSsid'), 'HomeWiFi');
    assert.equal(await shown(page, 'wifiEmpty'), false);

    // Switches: the folded section and the typed-network row.
    await page.click('#injMoreToggle');
    assert.equal(await shown(page, 'injMore'), true);
    assert.equal(await page.textContent('#injMoreToggle'), await tx(page, 'inject.less'));
    await page.check('#injSsidManualToggle');
    assert.equal(await shown(page, 'injSsidManualRow'), true);
    assert.equal(await page.isDisabled('#injSsid'), true);
    await page.uncheck('#injSsidManualToggle');
    assert.equal(await shown(page, 'injSsidManualRow'), false);
    await page.click('#injMoreToggle');
    assert.equal(await page.textContent('#injMoreToggle'), await tx(page, 'inject.more'));

    const api = await page.evaluate(() => DEFAULT_API_BASE);
    const full = (o) => ({
      identity: { serial: null, mac: null, ...o.identity },
      network: { wifi_ssid: null, wifi_psk: null, country: null, ...o.network },
      api_base: o.api_base === undefined ? null : o.api_base,
      claim: { organization_id: null, confirm_code: null, ...o.claim },
    });
    const cases = [
      ['all empty', {}, null],
      ['only the server address', { fields: { injApiBase: api } }, full({ api_base: api })],
      ['list choice, blanks trimmed, password as typed, country as typed',
        { ssid: 'Other', fields: { injPsk: '  ', injCountry: 'de', injSerial: ' SN1 ', injMac: 'aa:bb' } },
        full({ network: { wifi_ssid: 'Other', wifi_psk: '  ', country: 'de' }, identity: { serial: 'SN1', mac: 'aa:bb' } })],
      ['hidden network on and empty: no SSID even with a list choice',
        { ssid: 'Other', manual: true, fields: { injOrg: 'org-1', injCode: '123456' } },
        full({ claim: { organization_id: 'org-1', confirm_code: '123456' } })],
      ['hidden network typed, section folded again', { manual: true, fold: true, ssid: 'Other', fields: { injSsidManual: ' Hidden ' } },
        full({ network: { wifi_ssid: 'Hidden' } })],
      ['blanks only are nothing', { fields: { injApiBase: '   ', injOrg: ' ' } }, null],
    ];
    for (const [name, f, want] of cases) {
      assert.deepEqual(await presetFrom(page, f), want, name);
    }

    // Start writing sends the preset first; a refused preset writes nothing and keeps the form.
    await presetFrom(page, { fields: { injApiBase: api, injCountry: 'de' } });
    await h.answer('wizard_set_inject_preset', { err: { code: 'RK-INJECT-INVALID', params: { detail: 'country' } } });
    await page.evaluate(() => { state.forceNextWrite = true; });
    await page.click('#writeStartBtn');
    await flush(page);
    assert.deepEqual((await h.calls('wizard_set_inject_preset')).map((c) => c.args),
      [{ preset: full({ api_base: api, network: { country: 'de' } }) }]);
    assert.equal((await h.calls('write_execute')).length, 0);
    assert.equal(await page.textContent('#errBox'), await tx(page, 'err.unknown'));
    assert.equal(await shown(page, 'injectPanel'), true);
    assert.equal(await page.evaluate(() => state.forceNextWrite), true);

    await h.answer('wizard_set_inject_preset', { ok: wizard() });
    await presetFrom(page, {});
    await page.click('#writeStartBtn');
    await flush(page);
    assert.deepEqual((await h.calls('wizard_set_inject_preset'))[1].args, { preset: null });
    assert.deepEqual((await h.calls('write_execute')).map((c) => c.args), [{ force: true }]);
    assert.equal(await page.evaluate(() => state.forceNextWrite), false);
  } finally {
    await h.close();
  }
});

test('Wi-Fi list: current network not listed, no networks, refused', async () => {
  const h = await open({ wifi_networks: [
    { ok: { current: 'Elsewhere', networks: [{ ssid: 'A', connected: false }] } },
    { ok: { current: null, networks: [] } },
    { err: { code: 'RK-WIZARD-STATE', params: {} } },
  ] });
  const { page } = h;
  try {
    await toConfirmed(h.page, 1);
    assert.equal(await page.evaluate(() => document.getElementById('injSsid').selectedIndex), -1);
    assert.equal(await page.evaluate(() => collectInjectPreset().network.wifi_ssid), null);
    await page.evaluate(() => loadWifiNetworks());
    await flush(page);
    assert.equal(await shown(page, 'wifiEmpty'), true);
    assert.equal(await page.inputValue('#injSsid'), '');
    await page.evaluate(() => { document.getElementById('wifiEmpty').hidden = true; return loadWifiNetworks(); });
    await flush(page);
    assert.equal(await shown(page, 'wifiEmpty'), true);
    assert.equal(await page.locator('#injSsid option').count(), 1, 'a refusal keeps the list');
  } finally {
    await h.close();
  }
});

test('write polling on a fake clock: first poll at 400 ms, phases and byte percentages, stop at the end', async () => {
  // Catalog model 0 has an "os" image of 1,000,000,000 uncompressed bytes.
  const h = await open({
    write_execute: { hold: true },
    wizard_get: [
      { ok: wizard({ write_active: true, write_phase: 'awaiting_elevation' }) },
      { ok: wizard({ write_active: true, write_phase: 'writing', write_bytes: 333333333 }) },
      { ok: wizard({ write_active: true, write_phase: 'writing', write_bytes: 5e8 - 5e6 }) },
      { ok: wizard({ write_active: true, write_phase: 'verifying', verify_bytes: 994999999 }) },
      { ok: wizard({ write_active: true, write_phase: 'verifying', verify_bytes: 999999999 }) },
      { ok: wizard({ write_active: true, write_phase: 'verifying', verify_bytes: 2e9 }) },
      { ok: wizard({ write_active: true, write_phase: 'injecting' }) },
      { err: { code: 'RK-WIZARD-STATE', params: {} } },
      { ok: wizard({ write_active: true, write_phase: 'mystery' }) },
      { ok: wizard({ write_active: true }) },
      { hold: true },
    ],
  }, { clock: true });
  const { page } = h;
  try {
    await toConfirmed(h.page, 0);
    assert.equal(await page.textContent('#writeStatus'), await tx(page, 'write.writing'));
    await page.clock.runFor(399);
    assert.equal((await h.calls('wizard_get')).length, 0);

    const phase = () => page.textContent('#writePhase');
    const width = () => page.evaluate(() => document.getElementById('wrBar').style.width);
    const steps = [
      [await tx(page, 'write.phaseElevation'), '0%'],
      [await tx(page, 'write.phaseWriting') + ' 33%', '33%'],
      [await tx(page, 'write.phaseWriting') + ' 50%', '50%'],
      [await tx(page, 'write.phaseVerifying') + ' 99%', '99%'],
      [await tx(page, 'write.phaseVerifying') + ' 100%', '100%'],
      [await tx(page, 'write.phaseVerifying') + ' 100%', '100%'],
      [await tx(page, 'write.phaseInjecting'), '100%'],
      [await tx(page, 'write.phaseInjecting'), '100%'], // a refused poll draws nothing
      [await tx(page, 'write.phaseInjecting'), '100%'], // an unknown phase draws nothing
      ['', '100%'], // no phase: the line is emptied, the bar left
    ];
    for (let i = 0; i < steps.length; i++) {
      await page.clock.runFor(i === 0 ? 1 : 400);
      await flush(page);
      assert.equal((await h.calls('wizard_get')).length, i + 1);
      assert.deepEqual([await phase(), await width()], steps[i], 'poll ' + (i + 1));
    }
    // A poll still open when the write ends cannot redraw the finished panel.
    await page.clock.runFor(400);
    await flush(page);
    await h.release('write_execute', { ok: wizard({ write_done: true, step: 'claim' }) });
    await flush(page);
    assert.equal(await page.textContent('#writeStatus'), await tx(page, 'write.done'));
    assert.equal(await page.isDisabled('#nextBtn'), false);
    await h.release('wizard_get', { ok: wizard({ write_active: true, write_phase: 'writing', write_bytes: 1 }) });
    await flush(page);
    assert.equal(await phase(), '');
    const polls = (await h.calls('wizard_get')).length;
    await page.clock.runFor(2000);
    assert.equal((await h.calls('wizard_get')).length, polls, 'polling stopped');
  } finally {
    await h.close();
  }
});

test('write: refusal shows the form again for a Pi board and the disk-access panel when it applies', async () => {
  const denied = { code: 'RK-HELPER-DENIED', params: { detail: 'open device /dev/sdb: Permission denied' } };
  const h = await open({ write_execute: [{ err: denied }, { ok: wizard({ write_done: true }) }],
    preflight_fda: [{ ok: false }, { ok: true }] }, { clock: true });
  const { page } = h;
  try {
    await toConfirmed(h.page, 1);
    await page.click('#injMoreToggle');
    await page.fill('#injOrg', 'org-7');
    await page.click('#writeStartBtn');
    await flush(page);
    assert.equal(await page.textContent('#writeStatus'), await tx(page, 'write.ready'));
    assert.equal(await shown(page, 'injectPanel'), true);
    assert.equal(await page.inputValue('#injOrg'), 'org-7');
    assert.equal(await shown(page, 'fdaPanel'), true);
    assert.equal(await page.isDisabled('#nextBtn'), true);

    // Continue: not granted yet, then granted, which writes again with the preset.
    await page.click('#fdaRetryBtn');
    await flush(page);
    assert.equal(await shown(page, 'fdaStatus'), true);
    await page.click('#fdaRetryBtn');
    await flush(page);
    assert.equal(await shown(page, 'fdaPanel'), false);
    assert.equal((await h.calls('wizard_set_inject_preset')).length, 2);
    assert.deepEqual((await h.calls('write_execute')).map((c) => c.args), [{ force: false }, { force: false }]);
    assert.equal(await page.textContent('#writeStatus'), await tx(page, 'write.done'));
    assert.equal(await page.evaluate(() => document.getElementById('wrBar').style.width), '100%');
  } finally {
    await h.close();
  }
});

test('write: a helper start that nobody could approve says so; other helper failures keep their text', async () => {
  const noPrompt = { code: 'RK-HELPER-PROTOCOL', params: { detail: 'no password prompt available: pkexec found no polkit authentication agent' } };
  const other = { code: 'RK-HELPER-PROTOCOL', params: { detail: 'pipe connect timeout' } };
  for (const [err, key] of [[noPrompt, 'err.noPasswordPrompt'], [other, 'err.RK-HELPER-PROTOCOL']]) {
    const h = await open({ write_execute: [{ err }] });
    const { page } = h;
    try {
      await toConfirmed(h.page, 0);
      assert.equal(await page.textContent('#errBox'), await tx(page, key), key);
      assert.equal(await shown(page, 'errBox'), true);
    } finally {
      await h.close();
    }
  }
});
