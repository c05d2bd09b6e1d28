// What the tests of the real window share: a private X display, free loopback ports and plain
// WebDriver calls to WebKitWebDriver. As root, importing this runs the test in a network and mount
// namespace of its own (private-network.mjs).
import './private-network.mjs';
import { spawn, spawnSync } from 'node:child_process';
import net from 'node:net';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const which = (cmd) => spawnSync('sh', ['-c', `command -v ${cmd}`]).status === 0;

export async function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on('error', reject);
  });
}

// Xvfb on a display it chooses itself. Without -noreset the server resets whenever its last client
// leaves, and a client connecting in that moment (a poll right after the program was killed) is
// dropped with "unable to open display".
export async function startXvfb(timeoutMs = 30000) {
  const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = await new Promise((resolve, reject) => {
    let buf = '';
    const timer = setTimeout(() => reject(new Error('Xvfb did not start')), timeoutMs);
    x.stdio[3].on('data', (d) => {
      buf += d;
      if (buf.includes('\n')) {
        clearTimeout(timer);
        resolve(':' + buf.trim());
      }
    });
    x.on('exit', () => reject(new Error('Xvfb ended')));
  });
  // Resolves once the server has ended, so that the next test's server never overlaps this one.
  const stop = () => new Promise((resolve) => {
    if (x.exitCode !== null || x.signalCode !== null) return resolve();
    x.on('exit', () => resolve());
    x.kill();
  });
  return { proc: x, display, stop };
}

// One WebDriver command; the answer's value, or an error naming the call and the driver's answer.
export async function wd(base, method, url, body, timeoutMs = 90000) {
  const r = await fetch(base + url, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const json = await r.json().catch(() => ({}));
  if (!r.ok) throw new Error(`${method} ${url}: ${r.status} ${JSON.stringify(json)}`);
  return json.value;
}
