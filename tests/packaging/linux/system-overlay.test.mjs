// system-overlay.sh lays its throw-away layers only in a mount namespace that is neither the
// machine's own nor sharing its mounts with another; there, what is written to the system stays
// in the layers. Each case runs inside a private namespace of its own, so that nothing a faulty
// script mounted could reach the machine.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const script = fileURLToPath(new URL('./system-overlay.sh', import.meta.url));
const isRoot = typeof process.getuid === 'function' && process.getuid() === 0;

// What the namespace reports after the script: its status, the file system /usr lies on, and
// whether a file written to /usr over an overlay is seen from the namespace outside it ($1).
const PROBE = `"$0" "$2"; echo "status=$?"; echo "usr=$(findmnt -n -o FSTYPE --target /usr)";
  if [ "$(findmnt -n -o FSTYPE --target /usr)" = overlay ]; then
    touch /usr/.overlay-probe && echo "inside=$(ls /usr/.overlay-probe)" &&
    echo "outside=$(ls /proc/$1/root/usr/.overlay-probe 2>/dev/null)"; fi`;

const CASES = [
  // VARNEL_OUTSIDE_PID names a process of this very namespace: it counts as the machine's own.
  ['the namespace of the process named as outside', 'refused',
    `VARNEL_OUTSIDE_PID=$$ sh -c '${PROBE}' "$0" "$$" "$1"`],
  // A namespace whose mounts propagate to its parent's.
  ['a namespace sharing its mounts', 'refused',
    `mount --make-rshared / && VARNEL_OUTSIDE_PID=$$ unshare --mount --propagation unchanged sh -c '${PROBE}' "$0" "$$" "$1"`],
  ['a private namespace', 'laid',
    `VARNEL_OUTSIDE_PID=$$ unshare --mount --propagation private sh -c '${PROBE}' "$0" "$$" "$1"`],
];

test('the layers are laid only in a private namespace of a process other than the outside one', {
  skip: isRoot ? false : 'not root: cannot make namespaces',
}, async (t) => {
  for (const [name, outcome, inner] of CASES) {
    await t.test(name, () => {
      const layers = fs.mkdtempSync(path.join(os.tmpdir(), 'overlay-test-'));
      try {
        const r = spawnSync('unshare', ['--mount', '--propagation', 'private', 'sh', '-c', inner, script, layers],
          { encoding: 'utf8', timeout: 60000 });
        const out = r.stdout + r.stderr;
        if (outcome === 'refused') {
          assert.match(r.stdout, /^status=125\nusr=(?!overlay)\S+\n$/, out);
          assert.match(r.stderr, /^system-overlay\.sh: /, out);
        } else {
          assert.match(r.stdout, /^status=0\nusr=overlay\ninside=\/usr\/\.overlay-probe\noutside=\n$/, out);
        }
      } finally {
        fs.rmdirSync(layers);
      }
    });
  }
});
