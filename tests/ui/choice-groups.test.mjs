// The card lists as radio groups, driven by the keyboard: the order in which arrows, Home and End
// move the focus, where Tab and Shift-Tab enter a group, and that Space and Enter pick exactly as
// a click does (a card that cannot be picked stays unpicked whatever is pressed).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openPage } from './support/harness.mjs';
import { answers, medium } from './support/fixtures.mjs';

let server;
before(async () => { server = await startServer(); });
after(async () => { await server.close(); });

const flush = async (p) => { for (let i = 0; i < 6; i++) await p.evaluate(() => Promise.resolve()); };

// Four media, the second one unusable.
const MEDIA = [medium('Disk1'), medium('Disk2', { selectable: false, reasons: ['too_small'] }), medium('Disk3'),
  medium('Disk4')];

// Opens the page and records, for every key that reaches the window, whether its default action
// (scrolling, for arrows, Home, End and Space) was kept from happening.
async function open() {
  const h = await openPage(server, { bridge: { answers: answers({ media_list: { ok: MEDIA } }) } });
  await h.page.waitForFunction(() => window.__bridge.calls.some((c) => c.cmd === 'update_check'));
  await h.page.evaluate(() => {
    window.__keys = [];
    window.addEventListener('keydown', (e) => window.__keys.push([e.key, e.defaultPrevented]));
  });
  return h;
}

async function toMediaStep(page) {
  await page.locator('#modelList .card').first().click();
  await page.click('#nextBtn');
  await page.waitForFunction(() => state.step === 'media' && document.querySelectorAll('#mediaList .card').length === 4);
}

// The focused card's key (or the focused element's id), and the keys of the group's Tab stops:
// there is always exactly one.
function where(page, list) {
  return page.evaluate((l) => {
    const a = document.activeElement;
    const stops = Array.from(document.querySelectorAll(`#${l} .card`)).filter((c) => c.tabIndex === 0);
    return { focus: a.classList.contains('card') ? a.dataset.key : a.id || a.tagName.toLowerCase(),
      stops: stops.map((c) => c.dataset.key) };
  }, list);
}

const picks = (h) => h.page.evaluate(() => window.__bridge.calls
  .filter((c) => c.cmd.startsWith('wizard_select') || c.cmd === 'wizard_clear_selection')
  .map((c) => [c.cmd, c.args]));

// Each group is walked from its first card; after every key the focus is where the row says, that
// card is the group's one Tab stop, and the key's default action did not happen.
const WALKS = [
  { list: 'modelList', keys: [
    ['ArrowDown', 'raspberry-pi-5-4gb'], ['ArrowDown', 'orin-nano-super-devkit'], ['ArrowUp', 'raspberry-pi-5-4gb'],
    ['ArrowUp', 'orin-nano-super-devkit'], ['End', 'raspberry-pi-5-4gb'], ['End', 'raspberry-pi-5-4gb'],
    ['Home', 'orin-nano-super-devkit']] },
  { list: 'machineList', keys: [
    ['ArrowRight', 'aaeon-boxer-8653ai'], ['ArrowRight', 'raspberry-pi-zero-2w'], ['ArrowRight', 'seeed-recomputer-j3011'],
    ['ArrowLeft', 'raspberry-pi-zero-2w'], ['ArrowLeft', 'aaeon-boxer-8653ai'], ['Home', 'seeed-recomputer-j3011'],
    ['Home', 'seeed-recomputer-j3011'], ['End', 'raspberry-pi-zero-2w']] },
  { list: 'mediaList', media: true, keys: [
    ['End', 'Disk4'], ['ArrowDown', 'Disk1'], ['ArrowDown', 'Disk2'], ['ArrowRight', 'Disk3'], ['Home', 'Disk1'],
    ['ArrowLeft', 'Disk4'], ['ArrowUp', 'Disk3'], ['ArrowUp', 'Disk2']] },
];

test('arrows, Home and End move the focus in order, wrapping at both ends, and pick nothing', async () => {
  const h = await open();
  const { page } = h;
  try {
    for (const walk of WALKS) {
      if (walk.media) await toMediaStep(page);
      const before = (await picks(h)).length;
      await page.focus(`#${walk.list} .card`);
      const seen = [];
      const want = [];
      for (const [key, card] of walk.keys) {
        await page.keyboard.press(key);
        await flush(page);
        seen.push([key, await where(page, walk.list)]);
        want.push([key, { focus: card, stops: [card] }]);
      }
      assert.deepEqual(seen, want, walk.list);
      assert.equal((await picks(h)).length, before, `${walk.list}: moving the focus picks nothing`);
    }
    const keys = await page.evaluate(() => window.__keys);
    assert.deepEqual(keys.filter(([, prevented]) => !prevented), [], 'a key the group handles does not scroll');
    assert.equal(keys.length, WALKS.reduce((n, w) => n + w.keys.length, 0));
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

// Presses Tab (or Shift-Tab) until a card of the list has the focus; returns the focus path.
async function tabInto(page, list, shift = false) {
  const path = [];
  for (let i = 0; i < 30; i++) {
    await page.keyboard.press(shift ? 'Shift+Tab' : 'Tab');
    const w = await where(page, list);
    path.push(w.focus);
    if (await page.evaluate((l) => document.activeElement.parentElement.id === l, list)) return path;
  }
  assert.fail(`never entered ${list}: ${path.join(' ')}`);
}

test('Tab and Shift-Tab enter a group at its picked card, else its first, wherever the arrows left the focus', async () => {
  const h = await open();
  const { page } = h;
  try {
    // Nothing picked: the first card, from either side; a group is one stop, so Tab leaves it.
    assert.deepEqual(await tabInto(page, 'modelList'), ['themeBtn', 'langSel', 'main', 'orin-nano-super-devkit']);
    await page.keyboard.press('Tab');
    assert.deepEqual(await where(page, 'machineList'),
      { focus: 'seeed-recomputer-j3011', stops: ['seeed-recomputer-j3011'] });
    await page.keyboard.press('ArrowDown');
    assert.deepEqual(await tabInto(page, 'modelList', true), ['orin-nano-super-devkit']);
    // The arrows left the registry group at its second card; coming back, the first is the stop again.
    assert.deepEqual(await tabInto(page, 'machineList'), ['seeed-recomputer-j3011']);

    // The second model picked: Tab enters there; the focus moved up to the first card leaves the
    // group with Tab (the picked card below is no second stop) and Shift-Tab comes back to the pick.
    await page.locator('#modelList .card').nth(1).click();
    await flush(page);
    await page.focus('#themeBtn');
    assert.deepEqual(await tabInto(page, 'modelList'), ['langSel', 'main', 'raspberry-pi-5-4gb']);
    await page.keyboard.press('ArrowUp');
    assert.deepEqual(await where(page, 'modelList'),
      { focus: 'orin-nano-super-devkit', stops: ['orin-nano-super-devkit'] });
    await page.keyboard.press('Tab');
    assert.deepEqual(await where(page, 'modelList'), { focus: 'seeed-recomputer-j3011', stops: ['raspberry-pi-5-4gb'] });
    assert.deepEqual(await tabInto(page, 'modelList', true), ['raspberry-pi-5-4gb']);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Shift+Tab');
    assert.equal((await where(page, 'modelList')).focus, 'main', 'Shift-Tab from the first card leaves the group');
    assert.deepEqual(await tabInto(page, 'modelList'), ['raspberry-pi-5-4gb']);

    // The media group, entered backwards from the footer: the picked third card, not the last.
    await toMediaStep(page);
    await page.locator('#mediaList .card').nth(2).click();
    await flush(page);
    await page.focus('#nextBtn');
    const path = await tabInto(page, 'mediaList', true);
    assert.equal(path.at(-1), 'Disk3', path.join(' '));
    await page.keyboard.press('End');
    await page.focus('#nextBtn');
    assert.equal((await tabInto(page, 'mediaList', true)).at(-1), 'Disk3');
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

// [list, card index, how, the commands it sends]
const PICKS = [
  ['modelList', 1, 'Space', [['wizard_select_model', { modelId: 'raspberry-pi-5-4gb' }]]],
  ['modelList', 0, 'Enter', [['wizard_select_model', { modelId: 'orin-nano-super-devkit' }]]],
  ['modelList', 0, 'click', [['wizard_select_model', { modelId: 'orin-nano-super-devkit' }]]],
  ['machineList', 2, 'Enter', [['wizard_select_model', { modelId: 'raspberry-pi-zero-2w' }]]],
  // The picked registry board again: dropped, by key as by click.
  ['machineList', 2, 'Space', [['wizard_clear_selection', {}]]],
  ['machineList', 1, 'click', [['wizard_select_model', { modelId: 'aaeon-boxer-8653ai' }]]],
  ['machineList', 1, 'Enter', [['wizard_clear_selection', {}]]],
  ['mediaList', 1, 'Space', []],
  ['mediaList', 1, 'Enter', []],
  ['mediaList', 1, 'click', []],
  ['mediaList', 3, 'Enter', [['wizard_select_media', { positionId: 'Disk4' }]]],
  ['mediaList', 0, 'Space', [['wizard_select_media', { positionId: 'Disk1' }]]],
];

test('Space and Enter pick the focused card exactly as a click; a disabled card is never picked; a held key picks once', async () => {
  const h = await open();
  const { page } = h;
  try {
    const checked = (list) => page.evaluate((l) => Array.from(document.querySelectorAll(`#${l} .card`))
      .map((c) => [c.dataset.key, c.getAttribute('aria-checked'), c.getAttribute('aria-disabled')]), list);
    for (const [list, i, how, want] of PICKS) {
      if (list === 'mediaList' && (await page.evaluate(() => state.step)) !== 'media') await toMediaStep(page);
      const card = page.locator(`#${list} .card`).nth(i);
      const key = await card.getAttribute('data-key');
      const before = (await picks(h)).length;
      const wasChecked = await card.getAttribute('aria-checked');
      if (how === 'click') await card.click({ force: true }); // force: a disabled card is clicked too
      else {
        await card.focus();
        await page.keyboard.press(how);
      }
      await flush(page);
      const row = `${how} on ${list} ${key}`;
      assert.deepEqual((await picks(h)).slice(before), want, row);
      // The card keeps the focus through the redraw and is the group's stop.
      assert.deepEqual(await where(page, list), { focus: key, stops: [key] }, row);
      const nowChecked = want.length === 0 ? wasChecked : want[0][0] === 'wizard_clear_selection' ? 'false' : 'true';
      const cards = await checked(list);
      assert.deepEqual(cards.filter(([, c]) => c === 'true').map(([k]) => k), nowChecked === 'true' ? [key] : [], row);
    }
    assert.deepEqual((await checked('mediaList')).map(([k, , d]) => [k, d]),
      [['Disk1', null], ['Disk2', 'true'], ['Disk3', null], ['Disk4', null]]);

    // A key held down repeats: only its first press picks.
    for (const key of ['Enter', 'Space']) {
      await page.focus('#mediaList .card >> nth=2');
      const before = (await picks(h)).length;
      await page.keyboard.down(key);
      await page.keyboard.down(key);
      await page.keyboard.down(key);
      await page.keyboard.up(key);
      await flush(page);
      assert.deepEqual((await picks(h)).slice(before), [['wizard_select_media', { positionId: 'Disk3' }]], key);
      await page.focus('#mediaList .card >> nth=0');
      await page.keyboard.press('Enter');
      await flush(page);
    }
    const keys = await page.evaluate(() => window.__keys);
    assert.deepEqual(keys.filter(([k, prevented]) => k === ' ' && !prevented), [], 'Space does not scroll');
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});
