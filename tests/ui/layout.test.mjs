// Page layout and looks: the theme attribute, hidden elements whose class sets a display mode,
// the scrolling region, the preset form at the minimum width; language and theme across a reload.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openPage } from './support/harness.mjs';
import { answers, medium } from './support/fixtures.mjs';

let server;
before(async () => { server = await startServer(); });
after(async () => { await server.close(); });

const flush = async (p) => { for (let i = 0; i < 4; i++) await p.evaluate(() => Promise.resolve()); };

async function open(over = {}, opts = {}) {
  const h = await openPage(server, { bridge: { answers: answers(over) }, ...opts });
  await h.page.waitForFunction(() => window.__bridge.calls.some((c) => c.cmd === 'update_check'));
  return h;
}

test('the data-theme attribute switches every colour at once', async () => {
  const h = await open();
  const { page } = h;
  try {
    const colours = () => page.evaluate(() => {
      const cs = (sel) => getComputedStyle(document.querySelector(sel));
      return [cs('body').backgroundColor, cs('body').color, cs('.panel').backgroundColor, cs('.step.active').backgroundColor,
        cs('#checkUpdateBtn').color, cs(':root').colorScheme];
    });
    const light = ['rgb(247, 245, 239)', 'rgb(28, 43, 42)', 'rgb(255, 255, 255)', 'rgb(0, 167, 154)', 'rgb(0, 121, 110)', 'light'];
    const dark = ['rgb(15, 22, 24)', 'rgb(233, 239, 236)', 'rgb(26, 35, 37)', 'rgb(0, 167, 154)', 'rgb(0, 167, 154)', 'dark'];
    for (const [value, want] of [['dark', dark], ['light', light], ['sepia', light], ['dark', dark], [null, light]]) {
      await page.evaluate((v) => {
        if (v === null) document.documentElement.removeAttribute('data-theme');
        else document.documentElement.setAttribute('data-theme', v);
      }, value);
      assert.deepEqual(await colours(), want, String(value));
    }
  } finally {
    await h.close();
  }
});

test('hidden modals and form rows are not displayed; only the content scrolls', async () => {
  const many = Array.from({ length: 30 }, (_, i) => medium('PhysicalDrive' + i));
  const h = await open({ media_list: { ok: many } }, { viewport: { width: 780, height: 600 } });
  const { page } = h;
  try {
    const display = (id) => page.evaluate((i) => getComputedStyle(document.getElementById(i)).display, id);
    assert.equal(await display('confirmModal'), 'none');
    assert.equal(await display('updateBanner'), 'none');
    assert.equal(await display('injSsidManualRow'), 'none');

    await page.locator('#modelList .card').first().click();
    await flush(page);
    await page.click('#nextBtn');
    await flush(page);
    const geometry = () => page.evaluate(() => {
      const m = document.querySelector('main');
      return { docScroll: document.scrollingElement.scrollHeight <= window.innerHeight,
        mainScrolls: m.scrollHeight > m.clientHeight,
        next: document.getElementById('nextBtn').getBoundingClientRect().bottom <= window.innerHeight,
        bar: document.getElementById('stepsBar').getBoundingClientRect().top };
    });
    const before = await geometry();
    await page.evaluate(() => document.querySelector('main').scrollTo(0, 100000));
    const afterScroll = await geometry();
    assert.deepEqual(before, { ...afterScroll });
    assert.equal(before.docScroll, true);
    assert.equal(before.mainScrolls, true);
    assert.equal(before.next, true);

    // The preset form at the minimum width keeps its label column; the fields shrink.
    await page.evaluate(() => { state.modelId = 'raspberry-pi-5-4gb'; state.step = 'write'; renderSteps(); enterWriteStep(); });
    await flush(page);
    const cols = await page.evaluate(() => getComputedStyle(document.querySelector('.injRow')).gridTemplateColumns);
    assert.match(cols, /^168px \d+(\.\d+)?px$/);
  } finally {
    await h.close();
  }
});

test('a picked language and theme survive a reload; the system theme is followed until the button is pressed', async () => {
  const h = await open({}, { colorScheme: 'dark', locale: 'de-DE' });
  const { page } = h;
  try {
    const now = () => page.evaluate(() => [qnLang, document.documentElement.getAttribute('data-theme'),
      document.getElementById('langSel').value]);
    assert.deepEqual(await now(), ['en', 'dark', 'en']);
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'light');
    assert.deepEqual(await now(), ['en', 'light', 'en']);
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark');

    await page.selectOption('#langSel', 'pt');
    await page.click('#themeBtn');
    assert.deepEqual(await now(), ['pt', 'light', 'pt']);
    await page.emulateMedia({ colorScheme: 'light' });
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    assert.deepEqual(await now(), ['pt', 'light', 'pt']);

    await page.reload();
    await page.waitForFunction(() => window.__bridge.calls.some((c) => c.cmd === 'update_check'));
    assert.deepEqual(await now(), ['pt', 'light', 'pt']);
    assert.equal(await page.textContent('#nextBtn'), await page.evaluate(() => QN_I18N.pt['common.next']));
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});
