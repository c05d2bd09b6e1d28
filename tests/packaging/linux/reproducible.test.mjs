// The package is made to the same bytes from the same built programs: into another folder, with
// the clock a day on and a narrower umask, packaging/linux/make-deb.sh (what scripts/package
// runs) gives an identical .deb, every entry dated by the checkout's last commit.
//
// Environment: VARNEL_BUILD_DIR (the configured and built release folder), VARNEL_SOURCE_DIR.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { run, sourceDir, which } from './support.mjs';

const script = path.join(sourceDir, 'packaging/linux/make-deb.sh');
const buildDir = process.env.VARNEL_BUILD_DIR;
const missing = ['cpack', 'faketime', 'git'].filter((c) => !which(c));

test('made twice, a day apart, in two folders, the package is byte for byte the same', {
  skip: missing.length ? `missing: ${missing.join(', ')} (scripts/setup)` : false,
}, (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'varnel-reproducible-'));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  const env = { ...process.env };
  delete env.SOURCE_DATE_EPOCH;

  const first = run(script, [buildDir, path.join(work, 'first')], { env }).trim();
  const later = run('sh', ['-c', 'umask 077 && exec faketime -f +1d "$@"', 'sh', script, buildDir, path.join(work, 'later')], { env }).trim();
  assert.notEqual(path.dirname(first), path.dirname(later));
  assert.equal(path.basename(first), path.basename(later));
  // The clock really was a day on for the second.
  const shift = Number(run('faketime', ['-f', '+1d', 'date', '+%s'])) - Date.now() / 1000;
  assert.ok(shift > 86000 && shift < 86800, String(shift));
  assert.ok(fs.readFileSync(first).equals(fs.readFileSync(later)), `${first} and ${later} differ`);

  // Every file entry carries the commit's time.
  const commit = Number(run('git', ['-C', sourceDir, 'log', '-1', '--format=%ct']));
  const listing = run('sh', ['-c', 'dpkg-deb --fsys-tarfile "$1" | tar -t -v --full-time --utc', 'sh', first]).trim().split('\n');
  for (const line of listing) {
    const m = /(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d) /.exec(line);
    assert.ok(m, line);
    assert.equal(Date.UTC(m[1], m[2] - 1, m[3], m[4], m[5], m[6]) / 1000, commit, line);
  }
});
