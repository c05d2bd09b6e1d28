// A card that stops answering during a write: once no progress has come for more than 30 s while
// the card is written, read back or given its first-boot files, the write panel says so, a screen
// reader hears it once, and it goes when progress returns. The page runs on playwright's clock, so
// no test waits half a minute.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openPage, tx, focused, screenshot, changeLanguage, toConfirmed } from './support/harness.mjs';
import { axeViolations } from './support/axe.mjs';
import { answers, wizard } from './support/fixtures.mjs';

let server;
before(async () => { server = await startServer(); });
after(async () => { await server.close(); });

const flush = async (p) => { for (let i = 0; i < 4; i++) await p.evaluate(() => Promise.resolve()); };

// What the back end's wizard says while a write runs.
const snap = (phase, writeBytes = 0, verifyBytes = 0) =>
  ({ ok: wizard({ write_active: true, write_phase: phase, write_bytes: writeBytes, verify_bytes: verifyBytes }) });

// Opens the page on a fake clock and confirms the erase for catalog model 0 (not a Raspberry Pi
// board, so the write starts at once); the write stays open until the test answers it. Every
// content the live region takes is recorded, as a screen reader would be handed it.
async function writing(opts = {}) {
  const h = await openPage(server, {
    clock: true,
    bridge: { answers: answers({ write_execute: { hold: true }, wizard_get: snap('awaiting_elevation') }) },
    ...opts,
  });
  const { page } = h;
  await page.waitForFunction(() => window.__bridge.calls.some((c) => c.cmd === 'update_check'));
  await page.evaluate(() => {
    const region = document.getElementById('writeSilence');
    window.__said = [];
    new MutationObserver(() => window.__said.push(region.textContent))
      .observe(region, { childList: true, subtree: true, characterData: true });
  });
  await toConfirmed(page);
  assert.equal((await h.calls('write_execute')).length, 1);
  return h;
}

// Runs the page's clock on, then lets the last poll's answer arrive.
async function runFor(page, ms) {
  await page.clock.runFor(ms);
  await flush(page);
}

const notice = (page) => page.textContent('#writeSilence');
const said = (page) => page.evaluate(() => window.__said);

test('silence while the card is worked is told once, and any progress ends it', async () => {
  const h = await writing();
  const { page } = h;
  try {
    const told = await tx(page, 'write.noAnswer', { seconds: 30 });
    const expectNotice = async (on, label) => assert.equal(await notice(page), on ? told : '', label);

    // The system's password prompt may stay open as long as the user needs.
    await runFor(page, 60000);
    await expectNotice(false, 'awaiting elevation');

    // Writing starts: the silence counts from that change, not from the start of the write, and
    // must last more than 30 s.
    await h.answer('wizard_get', snap('writing', 1e8));
    await runFor(page, 400);
    await runFor(page, 30000);
    await expectNotice(false, '30 s after the last progress');
    await runFor(page, 400);
    await expectNotice(true, 'more than 30 s after the last progress');
    assert.equal(await page.getAttribute('#writeSilence', 'role'), 'status');
    // The write goes on: still held, still polled, the panel still says it is writing.
    assert.equal(await page.textContent('#writeStatus'), await tx(page, 'write.writing'));
    assert.equal(await page.evaluate(() => state.writing), true);

    // Told once, however long the silence lasts (the polls go on answering the same snapshot).
    const polls = (await h.calls('wizard_get')).length;
    await runFor(page, 60000);
    assert.ok((await h.calls('wizard_get')).length >= polls + 149);
    await expectNotice(true, 'a minute later');
    assert.deepEqual(await said(page), [told]);

    // A progress event ends it at once; the same snapshot polled again is not progress.
    await h.emit('write-progress', { bytes: 2e8, pct: 20, phase: 'writing', total: 1e9 });
    await expectNotice(false, 'after an event');
    assert.deepEqual(await said(page), [told, '']);
    await runFor(page, 30400);
    await expectNotice(true, 'silent again after the event');

    // A polled snapshot that moved is progress: new byte counts, or a new phase.
    const moves = [
      ['more bytes written', snap('writing', 3e8)],
      ['reading back', snap('verifying', 1e9, 1e8)],
      ['more bytes read back', snap('verifying', 1e9, 2e8)],
      ['first-boot files', snap('injecting', 1e9, 1e9)],
    ];
    for (const [label, answer] of moves) {
      await h.answer('wizard_get', answer);
      await runFor(page, 400);
      await expectNotice(false, label);
      await runFor(page, 30400);
      await expectNotice(true, label + ', then silent');
    }
    assert.equal((await said(page)).length, 2 + 1 + 2 * moves.length, 'each coming and going is one change');

    // Progress counts whichever step is shown: the write goes on when the user steps back.
    await page.click('#backBtn');
    await h.emit('write-progress', { bytes: 1e9, pct: 100, phase: 'verifying', total: 1e9 });
    await expectNotice(false, 'event while another step is shown');
    await runFor(page, 30400);
    await expectNotice(true, 'silent while another step is shown');

    // The helper's answer ends the write, and the notice with it.
    await h.release('write_execute', { ok: wizard({ step: 'claim', write_done: true }) });
    await flush(page);
    await expectNotice(false, 'after the write ended');
    await runFor(page, 60000);
    await expectNotice(false, 'no watching after the end');
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

// The notice's place: below the bar, nothing above it moves, nothing in it can take the focus.
const layout = (page) => page.evaluate(() => {
  const box = (sel) => {
    const r = document.querySelector(sel).getBoundingClientRect();
    return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
  };
  return { status: box('#writeStatus'), phase: box('#writePhase'), track: box('#panel-write .track'),
    footer: box('footer') };
});

async function tabWalk(page, key, n) {
  const seen = [];
  for (let i = 0; i < n; i++) {
    await page.keyboard.press(key);
    seen.push(await focused(page));
  }
  return seen;
}

// The notice fits its box and the window (no cut or spilling text).
const fits = (page) => page.evaluate(() => {
  const p = document.querySelector('#writeSilence .silence');
  const r = p.getBoundingClientRect();
  const main = document.querySelector('main').getBoundingClientRect();
  return p.scrollWidth <= p.clientWidth + 1 && r.left >= main.left && r.right <= main.right;
});

for (const theme of ['light', 'dark']) {
  for (const [size, viewport] of [['920', { width: 920, height: 700 }], ['780', { width: 780, height: 600 }]]) {
    test(`the notice in the ${theme} theme at ${size} wide: contrast, place, focus`, async () => {
      const h = await writing({ colorScheme: theme, viewport, bypassCSP: true });
      const { page } = h;
      try {
        await h.answer('wizard_get', snap('writing', 4e8));
        await runFor(page, 400);
        // The keyboard user is somewhere in the page when the notice comes.
        await page.focus('#backBtn');
        const forward = await tabWalk(page, 'Tab', 6);
        const backward = await tabWalk(page, 'Shift+Tab', 6);
        await page.focus('#backBtn');
        const before = await layout(page);
        await runFor(page, 30400);
        assert.equal(await notice(page), await tx(page, 'write.noAnswer', { seconds: 30 }));
        assert.equal(await focused(page), 'backBtn', 'the notice takes no focus');
        assert.deepEqual(await layout(page), before, 'nothing above the notice moved');
        assert.deepEqual(await tabWalk(page, 'Tab', 6), forward, 'Tab order');
        assert.deepEqual(await tabWalk(page, 'Shift+Tab', 6), backward, 'Shift+Tab order');
        assert.equal(await fits(page), true);
        await page.focus('#backBtn');
        await page.keyboard.press('Tab');
        await page.keyboard.press('Shift+Tab');
        await screenshot(page, `write-silent-${theme}-${size}`);

        // axe's checks run on timers of their own: the clock runs freely for them.
        await page.clock.resume();
        assert.deepEqual(await axeViolations(page), [], `${theme} ${size}`);

        if (theme === 'dark' && size === '780') {
          // The notice follows a change of language, and fits in every language.
          for (const lang of await page.evaluate(() => QN_LANGS)) {
            await changeLanguage(page, lang);
            assert.equal(await notice(page), await tx(page, 'write.noAnswer', { seconds: 30 }), lang);
            assert.equal(await fits(page), true, lang);
            await screenshot(page, `write-silent-${lang}-${theme}-${size}`);
          }
          await changeLanguage(page, 'en');
        }

        // A refused write ends the notice too.
        await h.release('write_execute', { err: { code: 'RK-WRITE-IO', params: {} } });
        await page.waitForFunction(() => !state.writing);
        assert.equal(await notice(page), '');
        assert.equal(await page.textContent('#errBox'), await tx(page, 'err.RK-WRITE-IO'));
        assert.deepEqual(h.errors, []);
      } finally {
        await h.close();
      }
    });
  }
}
