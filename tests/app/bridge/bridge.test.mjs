// The shell's bridge scripts in a bare script context with fake transports: what the page sees
// of command calls, event listening and process exit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import vm from 'node:vm';

const dump = (...args) => execFileSync(process.env.VARNEL_BRIDGE_DUMP, args.map(String)).toString();
const scripts = {
  webkit: dump('webkit'),
  webMessage: dump('web-message'),
  bridge: dump('bridge'),
  process: dump('process'),
};

// A page with the WebKit message handler; `answer` maps a posted message to the envelope.
function webkitPage(answer) {
  const posted = [];
  const window = {
    webkit: {
      messageHandlers: {
        varnel: {
          postMessage(text) {
            const msg = JSON.parse(text);
            posted.push(msg);
            return Promise.resolve(JSON.stringify(answer(msg)));
          },
        },
      },
    },
  };
  window.window = window;
  const ctx = vm.createContext(window);
  for (const s of [scripts.webkit, scripts.bridge, scripts.process]) vm.runInContext(s, ctx);
  return { window, ctx, posted };
}

// Results cross the context border: compare them as plain data.
const plain = (v) => JSON.parse(JSON.stringify(v));

test('a call resolves with the answer and rejects with an error value or a plain text', async () => {
  const { window, posted } = webkitPage((m) => {
    if (m.cmd === 'wizard_get') return { ok: true, value: { step: 'model' } };
    if (m.cmd === 'update_current_version') return { ok: true, value: '0.5.3' };
    if (m.cmd === 'log_open') return { ok: true, value: null };
    if (m.cmd === 'catalog_fetch') return { ok: false, value: { code: 'RK-NET-OFFLINE', params: { detail: 'x' } } };
    return { ok: false, value: `Command ${m.cmd} not found` };
  });
  const invoke = window.__VARNEL__.core.invoke;
  assert.deepEqual(plain(await invoke('wizard_get')), { step: 'model' });
  assert.equal(await invoke('update_current_version', {}), '0.5.3');
  assert.equal(await invoke('log_open'), null);
  await assert.rejects(invoke('catalog_fetch'), (e) => {
    assert.deepEqual(plain(e), { code: 'RK-NET-OFFLINE', params: { detail: 'x' } });
    return true;
  });
  await assert.rejects(invoke('nope'), (e) => e === 'Command nope not found');
  // The internal entry gives the same results.
  assert.equal(await window.__VARNEL_INTERNALS__.invoke('update_current_version'), '0.5.3');
  // Messages: the name and the argument object, an empty object when none is given.
  assert.deepEqual(plain(posted[0]), { cmd: 'wizard_get', payload: {} });
  await invoke('wizard_get', { modelId: 'orin-nano', force: true });
  assert.deepEqual(plain(posted.at(-1)), { cmd: 'wizard_get', payload: { modelId: 'orin-nano', force: true } });
  // Raw bytes travel as a byte list.
  await assert.rejects(invoke('nope', new Uint8Array([1, 2, 255])));
  assert.deepEqual(plain(posted.at(-1)), { cmd: 'nope', bytes: [1, 2, 255] });
});

test('listen registers with the shell and hands every emission its wrapper', async () => {
  let nextId = 1;
  const { window, ctx, posted } = webkitPage((m) => {
    if (m.cmd === 'shell:event|listen') return { ok: true, value: nextId++ };
    if (m.cmd === 'shell:event|unlisten') return { ok: false, value: 'Command shell:event|unlisten not allowed by ACL' };
    return { ok: false, value: 'Command x not found' };
  });
  const seen = [];
  const unlisten = await window.__VARNEL__.event.listen('write-progress', (e) => seen.push(plain(e)));
  const listenMsg = plain(posted[0]);
  assert.equal(listenMsg.cmd, 'shell:event|listen');
  assert.equal(listenMsg.payload.event, 'write-progress');
  const handler = listenMsg.payload.handler;
  assert.equal(typeof handler, 'number');
  // What the shell runs in the page for one emission.
  const wrapper = dump('wrapper', 'write-progress', 1, '{"bytes":5,"pct":50,"phase":"writing","total":10}');
  vm.runInContext(dump('event', handler, wrapper), ctx);
  vm.runInContext(dump('event', handler, dump('wrapper', 'write-progress', 1, '{"bytes":10,"pct":100,"phase":"verifying","total":10}')), ctx);
  assert.deepEqual(seen, [
    { event: 'write-progress', id: 1, payload: { bytes: 5, pct: 50, phase: 'writing', total: 10 } },
    { event: 'write-progress', id: 1, payload: { bytes: 10, pct: 100, phase: 'verifying', total: 10 } },
  ]);
  // Ending the subscription is refused with the shell's text; the handler stays.
  await assert.rejects(unlisten(), (e) => e === 'Command shell:event|unlisten not allowed by ACL');
  vm.runInContext(dump('event', handler, wrapper), ctx);
  assert.equal(seen.length, 3);
  // An unknown handler number is ignored.
  vm.runInContext(dump('event', 999, wrapper), ctx);
  assert.equal(seen.length, 3);
});

test('a refused listen leaves no handler behind', async () => {
  const { window } = webkitPage(() => ({ ok: false, value: 'Command shell:event|listen not allowed by ACL' }));
  await assert.rejects(window.__VARNEL__.event.listen('update-progress', () => {}), (e) =>
    e === 'Command shell:event|listen not allowed by ACL');
});

test('the process section exists only with the global object', async () => {
  const { window, posted } = webkitPage(() => ({ ok: true, value: null }));
  assert.equal(typeof window.__VARNEL__.process.exit, 'function');
  await window.__VARNEL__.process.exit(3);
  await window.__VARNEL__.process.exit();
  await window.__VARNEL__.process.relaunch();
  assert.deepEqual(plain(posted), [
    { cmd: 'shell:process|exit', payload: { code: 3 } },
    { cmd: 'shell:process|exit', payload: { code: 0 } },
    { cmd: 'shell:process|restart', payload: {} },
  ]);

  // No transport: no global object, no internal entry, and the process script adds nothing.
  const bare = {};
  bare.window = bare;
  const ctx = vm.createContext(bare);
  for (const s of [scripts.webkit, scripts.bridge, scripts.process]) vm.runInContext(s, ctx);
  assert.equal(bare.__VARNEL__, undefined);
  assert.equal(bare.__VARNEL_INTERNALS__, undefined);
  // The transport is taken out of the page once the bridge holds it.
  assert.equal(window.__VARNEL_TRANSPORT__, undefined);
});

test('the web-message transport settles each call by its id', async () => {
  const listeners = [];
  const posted = [];
  const window = {
    chrome: {
      webview: {
        addEventListener: (type, fn) => type === 'message' && listeners.push(fn),
        postMessage: (text) => posted.push(JSON.parse(text)),
      },
    },
  };
  window.window = window;
  const ctx = vm.createContext(window);
  for (const s of [scripts.webMessage, scripts.bridge, scripts.process]) vm.runInContext(s, ctx);
  const a = window.__VARNEL__.core.invoke('wizard_get');
  const b = window.__VARNEL__.core.invoke('nope', {});
  await new Promise((r) => setImmediate(r));
  assert.equal(posted.length, 2);
  assert.notEqual(posted[0].id, posted[1].id);
  // Answers in the other order, as the application may give them.
  const send = (text) => listeners.forEach((fn) => fn({ data: JSON.parse(text) }));
  send(dump('settle', posted[1].id, 0, '"Command nope not found"'));
  send(dump('settle', posted[0].id, 1, '{"step":"model"}'));
  send(dump('settle', 12345, 1, 'null'));  // unknown id: ignored
  assert.deepEqual(plain(await a), { step: 'model' });
  await assert.rejects(b, (e) => e === 'Command nope not found');
});
