// Browser test harness: serves ui/ on 127.0.0.1 with the application's content policy, starts
// headless Chromium (the Debian package) through playwright-core with a fresh profile, and can
// put a scripted bridge into the page before its own scripts run.
import { mkdirSync, existsSync } from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { serveUi, SHOT_DIR } from './server.mjs';

export { ROOT, UI_DIR, SHOT_DIR, CSP } from './server.mjs';

// The interface's server; closing it also closes this file's browser.
export async function startServer(port = 0) {
  const served = await serveUi(port);
  return {
    url: served.url,
    async close() {
      await served.close();
      if (browserPromise) await (await browserPromise).close();
      browserPromise = null;
    },
  };
}

// One browser per test file, with a fresh profile folder; every page gets its own context, so
// local storage and everything else start empty.
let browserPromise = null;
function browser() {
  if (!browserPromise) {
    browserPromise = chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ARGS,
    });
  }
  return browserPromise;
}

const ARGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];

// Runs in the page before its scripts: records content-policy violations.
function watchPolicy() {
  window.__csp = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__csp.push(e.violatedDirective + ' ' + e.blockedURI);
  });
}

// Runs in the page before its scripts: a bridge whose answers the test scripts.
// cfg.answers maps a command to one answer or a list used in turn (the last one repeats):
// {ok: value} resolves, {err: value} rejects (an error value or a plain text), {hold: true}
// keeps the call open until the test releases it. A command without an answer is refused with
// the shell's not-found text.
function installBridge(cfg) {
  const answers = cfg.answers || {};
  const calls = [];
  const held = [];
  const listeners = {};
  const exits = [];
  const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const take = (cmd) => {
    const a = answers[cmd];
    if (Array.isArray(a)) return a.length > 1 ? a.shift() : a[0];
    return a;
  };
  const settle = (reply, resolve, reject) => {
    if ('err' in reply) reject(copy(reply.err));
    else resolve(copy(reply.ok));
  };
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    calls.push({ cmd, args: copy(args) });
    const reply = take(cmd);
    if (reply === undefined) {
      reject('Command ' + cmd + ' not found');
      return;
    }
    if (reply.hold) {
      held.push({ cmd, resolve, reject });
      return;
    }
    settle(reply, resolve, reject);
  });
  window.__bridge = {
    calls,
    exits,
    answer(cmd, reply) { answers[cmd] = reply; },
    heldCount(cmd) { return held.filter((h) => h.cmd === cmd).length; },
    release(cmd, reply) {
      const i = held.findIndex((h) => h.cmd === cmd);
      if (i < 0) throw new Error('no held call of ' + cmd);
      const [h] = held.splice(i, 1);
      settle(reply, h.resolve, h.reject);
    },
    emit(name, payload) {
      for (const h of listeners[name] || []) h({ event: name, id: 1, payload });
    },
    listening(name) { return (listeners[name] || []).length; },
  };
  if (cfg.internal) {
    window.__VARNEL_INTERNALS__ = { invoke };
    return;
  }
  window.__VARNEL__ = {
    core: { invoke },
    event: {
      listen(name, handler) {
        (listeners[name] = listeners[name] || []).push(handler);
        return Promise.resolve(() => Promise.reject('Command unlisten not allowed by ACL'));
      },
    },
    process: {
      exit(code) {
        exits.push(code === undefined ? 0 : code);
        return Promise.resolve();
      },
    },
  };
}

// Opens the page. Options: bridge (answers, internal), clock (true: fake timers, paused),
// colorScheme, locale, viewport, userAgent, storage (local storage entries set before load),
// bypassCSP.
export async function openPage(server, opts = {}) {
  const ctx = await (await browser()).newContext({
    viewport: opts.viewport || { width: 920, height: 700 },
    colorScheme: opts.colorScheme || 'light',
    locale: opts.locale || 'en-US',
    ...(opts.userAgent ? { userAgent: opts.userAgent } : {}),
    // Only for scripts a test puts into the page (the accessibility checker): a bypassed
    // context would hide content-policy faults, so the policy tests never use it.
    ...(opts.bypassCSP ? { bypassCSP: true } : {}),
  });
  const page = await ctx.newPage();
  page.setDefaultTimeout(10000);
  const errors = [];
  page.on('pageerror', (e) => errors.push('pageerror: ' + e.message));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push('console: ' + m.text());
  });
  await page.addInitScript(watchPolicy);
  if (opts.storage) {
    await page.addInitScript((entries) => {
      if (sessionStorage.getItem('__seeded')) return;
      sessionStorage.setItem('__seeded', '1');
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, opts.storage);
  }
  if (opts.bridge) await page.addInitScript(installBridge, opts.bridge);
  if (opts.clock) await page.clock.install({ time: new Date('2026-12-17T09:00:00Z') });
  await page.goto(server.url);
  // Time flows until here; the pause lies far enough ahead for a slow load. No timer runs at
  // start, so jumping there fires nothing.
  if (opts.clock) await page.clock.pauseAt(new Date('2026-12-17T10:00:00Z'));
  return {
    page,
    errors,
    csp: () => page.evaluate(() => window.__csp),
    calls: (cmd) => page.evaluate((c) => window.__bridge.calls.filter((x) => !c || x.cmd === c), cmd),
    release: (cmd, reply) => page.evaluate(([c, s]) => window.__bridge.release(c, s), [cmd, reply]),
    emit: (name, payload) => page.evaluate(([n, p]) => window.__bridge.emit(n, p), [name, payload]),
    answer: (cmd, reply) => page.evaluate(([c, s]) => window.__bridge.answer(c, s), [cmd, reply]),
    async close() {
      await ctx.close();
    },
  };
}

export async function screenshot(page, name) {
  if (!existsSync(SHOT_DIR)) mkdirSync(SHOT_DIR, { recursive: true });
  await page.screenshot({ path: path.join(SHOT_DIR, name + '.png') });
}

// Evaluates t() in the page, so expectations hold with any dictionary.
export function tx(page, key, params) {
  return page.evaluate(([k, p]) => t(k, p), [key, params || {}]);
}

// The focused element: its id, a card's key, or the dialog it is.
export function focused(page) {
  return page.evaluate(() => {
    const a = document.activeElement;
    if (!a || a === document.body) return 'body';
    if (a.classList.contains('card')) return 'card:' + a.dataset.key;
    if (a.getAttribute('role') === 'dialog') return 'dialog:' + a.closest('.modal').id;
    return a.id || a.tagName.toLowerCase();
  });
}

export const tick = (ms = 0) => new Promise((r) => setTimeout(r, ms));

// Lets the page's pending promise callbacks run.
const settle = async (page) => { for (let i = 0; i < 4; i++) await page.evaluate(() => Promise.resolve()); };

// Picks catalog model i and the first medium, and runs Next up to the download step.
export async function toDownload(page, modelIndex = 0) {
  await page.locator('#modelList .card').nth(modelIndex).click();
  await settle(page);
  await page.click('#nextBtn');
  await settle(page);
  await page.locator('#mediaList .card').first().click();
  await settle(page);
  await page.click('#nextBtn');
  await settle(page);
}

// As toDownload, then confirms the erase: the write starts.
export async function toConfirmed(page, modelIndex = 0) {
  await toDownload(page, modelIndex);
  await page.waitForFunction(() => !document.getElementById('confirmModal').hidden);
  await page.click('#confirmGo');
  await settle(page);
}

// Changes the language as the language list does. While a dialog is open the list is inert and
// out of the user's reach; the tests that redraw a dialog in another language dispatch the change.
export function changeLanguage(page, lang) {
  return page.evaluate((l) => {
    const sel = document.getElementById('langSel');
    sel.value = l;
    sel.dispatchEvent(new Event('change'));
  }, lang);
}
