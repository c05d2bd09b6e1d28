// The stand-alone server runs on a checkout where no npm package is installed: a copy of ui/ and
// the server's files in a folder with no node_modules anywhere above it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { ROOT, CSP } from './support/server.mjs';

test('serve.mjs serves the page with the content policy and no npm packages installed', async () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'varnel-serve-'));
  try {
    cpSync(path.join(ROOT, 'ui'), path.join(dir, 'ui'), { recursive: true });
    cpSync(path.join(ROOT, 'tests/ui/serve.mjs'), path.join(dir, 'tests/ui/serve.mjs'));
    cpSync(path.join(ROOT, 'tests/ui/support/server.mjs'), path.join(dir, 'tests/ui/support/server.mjs'));
    const child = spawn(process.execPath, [path.join(dir, 'tests/ui/serve.mjs')], { stdio: ['ignore', 'pipe', 'pipe'] });
    try {
      let out = '';
      let err = '';
      child.stderr.on('data', (d) => { err += d; });
      const url = await new Promise((resolve, reject) => {
        child.stdout.on('data', (d) => {
          out += d;
          const m = /interface at (\S+)/.exec(out);
          if (m) resolve(m[1]);
        });
        child.on('exit', (code) => reject(new Error(`serve.mjs ended with ${code}: ${err}`)));
      });
      const res = await fetch(url);
      assert.equal(res.status, 200);
      assert.equal(res.headers.get('content-security-policy'), CSP);
      assert.match(await res.text(), /<html/i);
    } finally {
      child.kill();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
