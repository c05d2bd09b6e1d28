// private-network.sh puts its private file system only over a /tmp/.X11-unix of root's: a name
// another user planted in the shared /tmp (a link, a folder or file of theirs) stops it before the
// command runs. Each case runs in a throw-away /tmp of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const script = fileURLToPath(new URL('./private-network.sh', import.meta.url));
const isRoot = typeof process.getuid === 'function' && process.getuid() === 0;

// What the command reports from inside: the marker, its /tmp/.X11-unix and the loopback.
const PROBE = 'echo "marker=$VARNEL_PRIVATE_NETWORK"; stat -c "x11=%u %a %F" /tmp/.X11-unix; ' +
  'findmnt -n -o FSTYPE /tmp/.X11-unix; ip -o link show lo | grep -q "<LOOPBACK,UP" && echo lo=up; ' +
  'readlink /proc/self/ns/net';

// The script is copied into the throw-away /tmp first: the checkout itself may lie below /tmp.
function run(plant) {
  const r = spawnSync('unshare', ['--mount', '--propagation', 'private', 'sh', '-c',
    `text=$(cat "$0") && mount -t tmpfs varnel-test /tmp && printf '%s\\n' "$text" >/tmp/private-network.sh &&
     mkdir -m 755 /tmp/elsewhere && ${plant}
     sh /tmp/private-network.sh sh -c '${PROBE}'; echo "status=$?"; stat -c "after=%u %a %F" /tmp/.X11-unix`, script],
  { encoding: 'utf8', timeout: 30000 });
  return { out: r.stdout, err: r.stderr };
}

test('the namespace is made only over a /tmp/.X11-unix of root\'s', {
  skip: isRoot ? false : 'not root: cannot make namespaces',
}, async (t) => {
  const outsideNet = spawnSync('readlink', ['/proc/self/ns/net'], { encoding: 'utf8' }).stdout.trim();
  for (const [name, plant] of [
    ['missing', ':'],
    ['a folder of root\'s', 'mkdir -m 1777 /tmp/.X11-unix &&'],
  ]) {
    await t.test(`made: ${name}`, () => {
      const { out, err } = run(plant);
      assert.match(out, /^marker=1\nx11=0 1777 directory\ntmpfs\nlo=up\nnet:\[\d+\]\nstatus=0\nafter=0 1777 directory\n$/, out + err);
      assert.notEqual(/net:\[\d+\]/.exec(out)[0], outsideNet);
    });
  }
  for (const [name, plant, after] of [
    ['a link to a folder', 'ln -s /tmp/elsewhere /tmp/.X11-unix &&', 'after=0 777 symbolic link'],
    ['a folder of another user', 'mkdir -m 1777 /tmp/.X11-unix && chown 65534 /tmp/.X11-unix &&', 'after=65534 1777 directory'],
    ['a file', 'touch /tmp/.X11-unix &&', 'after=0 644 regular empty file'],
  ]) {
    await t.test(`refused: ${name}`, () => {
      const { out, err } = run(plant);
      assert.equal(out, `status=125\n${after}\n`, err);
      assert.equal(err, 'private-network.sh: /tmp/.X11-unix is not a folder of root\'s\n');
    });
  }
});
