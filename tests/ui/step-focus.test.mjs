// Where the keyboard focus goes when a press changes the step, hides the pressed control or keeps
// it busy: every step change of both tracks and every control that hides or busies itself, walked
// with the keyboard alone. After the press and again after the command it started has answered,
// the focus is on the expected element (never the page body), and it moved there once.
// Screenshots of the focused headings go to build/ui-screenshots/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openPage, screenshot } from './support/harness.mjs';
import { answers, medium, wizard } from './support/fixtures.mjs';

let server;
before(async () => { server = await startServer(); });
after(async () => { await server.close(); });

const settle = (p) => p.evaluate(() => new Promise((r) => setTimeout(r, 0)));

const FDA = { code: 'RK-HELPER-DENIED', params: { reason: 'fda_precheck' } };
const OFFER = { available: true, current_version: '0.5.3', latest_version: '0.6.0', notes: 'Faster writes.',
  pub_date: null, forced: false, file_key: 'windows-x86_64-msi', size_bytes: 1000 };
const VERIFIED = { ok: wizard({ step: 'write', image_verified: true }) };
const receipt = (done) => ({ ok: { wizard: wizard({ step: 'guided', guided_done: done }), branch: 'pre_flashed',
  checklist: [] } });

async function open(theme) {
  const h = await openPage(server, { colorScheme: theme, bridge: { answers: answers({
    media_list: { ok: [medium('PhysicalDrive2')] }, wifi_networks: { ok: { current: null, networks: [] } } }) } });
  await h.page.waitForFunction(() => window.__bridge.calls.some((c) => c.cmd === 'update_check'));
  // Every element that receives the focus, in order: a screen reader speaks each one.
  await h.page.evaluate(() => {
    window.__moves = [];
    document.addEventListener('focusin', (e) => window.__moves.push(e.target));
  });
  return h;
}

// The focused element (or a recorded one): a step's heading, a card's key, or its id.
const NAME = `(a) => {
  if (!a || a === document.body) return 'body';
  if (a.tagName === 'H2') return 'heading:' + a.closest('.panel').id.replace('panel-', '');
  if (a.classList.contains('card')) return 'card:' + a.dataset.key;
  return a.id || a.tagName.toLowerCase();
}`;
const focused = (page) => page.evaluate((n) => (0, eval)(n)(document.activeElement), NAME);
const moves = (page) => page.evaluate((n) => window.__moves.splice(0).map((0, eval)(n)), NAME);

async function tabTo(page, want, max = 30) {
  const path = [];
  for (let i = 0; i < max; i++) {
    await page.keyboard.press('Tab');
    path.push(await focused(page));
    if (path[path.length - 1] === want) return;
  }
  assert.fail(`Tab never reached ${want}: ${path.join(' ')}`);
}

// Tab to a card group's stop, arrows down to the card, Space picks it.
async function pick(page, stop, arrows = 0) {
  await tabTo(page, stop);
  for (let i = 0; i < arrows; i++) await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Space');
  await settle(page);
}

// Whether the element shows the page's focus ring.
const ring = (page) => page.evaluate(() => {
  const s = getComputedStyle(document.activeElement);
  return s.outlineStyle === 'solid' && parseFloat(s.outlineWidth) === 2;
});

// One press and what follows. on: the control Tab goes to first (none: the focus is already
// there); key: the key pressed (Enter by default); hold: commands answered only on release;
// open: a dialog put over the page while the command runs; busy: the focus stays on the pressed
// control, marked unavailable, and a second press starts nothing; away: a key that takes the focus
// elsewhere meanwhile; at: the focus after the press; release: [command, answer] given back; then:
// the focus once it has answered; escape: the focus after each Escape that closes a dialog;
// moved: every element that took the focus, in order, from the press on.
async function run(h, row) {
  const { page } = h;
  for (const cmd of row.hold || []) await h.answer(cmd, { hold: true });
  if (row.on) await tabTo(page, row.on);
  await moves(page);
  await page.keyboard.press(row.key || 'Enter');
  await settle(page);
  assert.equal(await focused(page), row.at, `${row.name}: after the press`);
  if (row.busy) {
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-disabled')), 'true', row.name);
    const calls = (await h.calls()).length;
    const step = await page.evaluate(() => state.step);
    await page.keyboard.press('Enter');
    await settle(page);
    assert.equal((await h.calls()).length, calls, `${row.name}: a second press while busy starts nothing`);
    assert.deepEqual([await page.evaluate(() => state.step), await focused(page)], [step, row.at],
      `${row.name}: a second press while busy changes nothing`);
  }
  if (row.away) await page.keyboard.press(row.away);
  if (row.open) {
    await page.evaluate((o) => showUpdateBanner(o), OFFER);
    await settle(page);
  }
  if (row.release) {
    await h.release(...row.release);
    await settle(page);
    await settle(page);
    assert.equal(await focused(page), row.then, `${row.name}: after the answer`);
  }
  for (const want of row.escape || []) {
    await page.keyboard.press('Escape');
    await settle(page);
    assert.equal(await focused(page), want, `${row.name}: after Escape`);
  }
  assert.deepEqual(await moves(page), row.moved, `${row.name}: the focus moved once to each place`);
  if ((await focused(page)).startsWith('heading:')) assert.equal(await ring(page), true, `${row.name}: the ring shows`);
}

const WRITE_TRACK = [
  { name: 'model → media by Next, busy while the media list loads', on: 'nextBtn', hold: ['media_list'],
    at: 'nextBtn', busy: true, release: ['media_list', { ok: [medium('PhysicalDrive2')] }], then: 'heading:media',
    moved: ['heading:media'] },
  { pick: 'card:PhysicalDrive2' },
  { name: 'media → download by Next, the download running', on: 'nextBtn', hold: ['download_and_verify'],
    at: 'heading:download', release: ['download_and_verify', VERIFIED], then: 'confirmCancel',
    escape: ['heading:download'], moved: ['heading:download', 'confirmCancel', 'heading:download'] },
  { name: 'download → media by Back', on: 'backBtn', at: 'heading:media', moved: ['heading:media'] },
  { name: 'media → download by Next, the image kept and Next still enabled', on: 'nextBtn', at: 'heading:download',
    moved: ['heading:download'] },
  { name: 'download: Next opens the confirmation, the step stays', on: 'nextBtn', at: 'confirmCancel',
    moved: ['confirmCancel'] },
  { name: 'download → write by the erase button, the write running', on: 'confirmGo', hold: ['write_execute'],
    at: 'heading:write', release: ['write_execute', { ok: wizard({ step: 'claim', write_done: true }) }],
    then: 'heading:write', moved: ['heading:write'] },
  { name: 'write → claim by Next', on: 'nextBtn', at: 'heading:claim', moved: ['heading:claim'] },
  { name: 'claim → write by Back', on: 'backBtn', at: 'heading:write', moved: ['heading:write'] },
  { name: 'write → download by Back', on: 'backBtn', at: 'heading:download', moved: ['heading:download'] },
  { name: 'download → media by Back', on: 'backBtn', at: 'heading:media', moved: ['heading:media'] },
  { name: 'media → model by Back, which is hidden there', on: 'backBtn', at: 'heading:model', moved: ['heading:model'] },
  // The medium is still picked, so Next stays enabled on the media step.
  { name: 'model → media by Next, a dialog opened over the page while the list loads', on: 'nextBtn',
    hold: ['media_list'], at: 'nextBtn', busy: true, open: true, release: ['media_list', { ok: [medium('PhysicalDrive2')] }],
    then: 'updateLater', escape: ['heading:media'], moved: ['updateLater', 'heading:media'] },
  { name: 'media → model by Back', on: 'backBtn', at: 'heading:model', moved: ['heading:model'] },
  { name: 'model → media by Next, the user moving the focus elsewhere while the list loads', on: 'nextBtn',
    hold: ['media_list'], at: 'nextBtn', busy: true, away: 'Shift+Tab',
    release: ['media_list', { ok: [medium('PhysicalDrive2')] }], then: 'logExportBtn', moved: ['logExportBtn'] },
  { name: 'media → model by Back, once more', on: 'backBtn', at: 'heading:model', moved: ['heading:model'] },
];

const GUIDED_TRACK = [
  { name: 'model → guided by Next, the receipt loading', on: 'nextBtn', hold: ['wizard_guided_update'],
    at: 'heading:guided', release: ['wizard_guided_update', receipt(true)], then: 'heading:guided',
    moved: ['heading:guided'] },
  { name: 'guided: Next busy while the completion runs, refused: Next again', on: 'nextBtn',
    hold: ['wizard_complete_guided'], at: 'nextBtn', busy: true,
    release: ['wizard_complete_guided', { err: { code: 'RK-WIZARD-STATE', params: {} } }], then: 'nextBtn', moved: [] },
  { name: 'guided → claim by Next, a dialog opened over the page meanwhile', hold: ['wizard_complete_guided'],
    at: 'nextBtn', busy: true, open: true, release: ['wizard_complete_guided', { ok: wizard({ step: 'claim' }) }],
    then: 'updateLater', escape: ['heading:claim'], moved: ['updateLater', 'heading:claim'] },
  { name: 'claim → guided by Back', on: 'backBtn', at: 'heading:guided', moved: ['heading:guided'] },
  { name: 'guided → model by Back', on: 'backBtn', at: 'heading:model', moved: ['heading:model'] },
];

// Controls of one step that hide or busy themselves: the download's Retry, Start writing, the
// disk-access panel's Continue.
const SAME_STEP = [
  { name: 'download: Retry busy while the download runs, then hidden', on: 'dlStartBtn',
    hold: ['download_and_verify'], at: 'dlStartBtn', busy: true, release: ['download_and_verify', VERIFIED],
    then: 'confirmCancel', escape: ['heading:download'], moved: ['heading:download', 'confirmCancel', 'heading:download'] },
  { name: 'download → write by the erase button', on: 'nextBtn', key: 'Enter', at: 'confirmCancel', moved: ['confirmCancel'] },
  { name: 'the erase button', key: 'Tab', at: 'confirmGo', moved: ['confirmGo'] },
  { name: 'erase', at: 'heading:write', moved: ['heading:write'] },
  { name: 'write: Start writing hides the form, the write refused for disk access', on: 'writeStartBtn',
    hold: ['write_execute'], at: 'heading:write', release: ['write_execute', { err: FDA }], then: 'heading:write',
    moved: ['heading:write'] },
  { name: 'write: Continue hides the disk-access panel and writes again', on: 'fdaRetryBtn', hold: ['write_execute'],
    at: 'heading:write', release: ['write_execute', { ok: wizard({ step: 'claim', write_done: true }) }],
    then: 'heading:write', moved: ['heading:write'] },
];

async function walk(h, rows, shots) {
  for (const row of rows) {
    if (row.pick) await pick(h.page, row.pick);
    else {
      await run(h, row);
      if (shots && shots[row.name]) await screenshot(h.page, shots[row.name]);
    }
  }
}

for (const theme of ['light', 'dark']) {
  test(`every step change by keyboard leaves the focus on the new step's heading or the busy control: ${theme}`, async () => {
    const h = await open(theme);
    const { page } = h;
    try {
      await pick(page, 'card:orin-nano-super-devkit');
      await walk(h, WRITE_TRACK, { [WRITE_TRACK[6].name]: `step-focus-${theme}-write-heading` });
      await pick(page, 'card:seeed-recomputer-j3011');
      await walk(h, GUIDED_TRACK, { [GUIDED_TRACK[0].name]: `step-focus-${theme}-guided-heading` });
      assert.deepEqual(h.errors, []);
    } finally {
      await h.close();
    }
  });
}

// A Raspberry Pi board, so the write waits for Start writing; the first download fails.
async function toFailedDownload(h) {
  const { page } = h;
  await h.answer('download_and_verify', { err: { code: 'RK-DL-STALL', params: {} } });
  await pick(page, 'card:orin-nano-super-devkit', 1);
  await tabTo(page, 'nextBtn');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => state.step === 'media');
  await pick(page, 'card:PhysicalDrive2');
  await tabTo(page, 'nextBtn');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !state.downloading);
  assert.equal(await focused(page), 'heading:download');
}

test('a control that hides itself or works on its own step keeps the focus there', async () => {
  const h = await open('light');
  try {
    await toFailedDownload(h);
    await walk(h, SAME_STEP);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('a control hidden behind a dialog: closing the dialog gives the focus to the step heading', async () => {
  const h = await open('light');
  try {
    await toFailedDownload(h);
    await run(h, { name: 'download: Retry busy, a dialog opened over it, the button hidden behind the dialog',
      on: 'dlStartBtn', hold: ['download_and_verify'], at: 'dlStartBtn', busy: true, open: true,
      release: ['download_and_verify', VERIFIED], then: 'confirmCancel', escape: ['updateLater', 'heading:download'],
      moved: ['updateLater', 'confirmCancel', 'updateLater', 'heading:download'] });
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});
