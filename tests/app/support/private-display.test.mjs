// Run under with-display.sh without a DISPLAY of its own: as root, the virtual display it makes for
// the wine window tests lies in a network and mount namespace of its own, out of reach from the
// machine's own namespace (that of the process which started with-display.sh).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { lookFrom, lookHere } from './listeners.mjs';

const isRoot = typeof process.getuid === 'function' && process.getuid() === 0;

// The nearest ancestor in another network namespace (0 when there is none).
function outsideAncestor() {
  const ours = fs.readlinkSync('/proc/self/ns/net');
  for (let pid = process.ppid; pid > 1;) {
    if (fs.readlinkSync(`/proc/${pid}/ns/net`) !== ours) return pid;
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    pid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  }
  return 0;
}

test('the display of the wine window tests cannot be reached from outside', {
  skip: isRoot ? false : 'not root: the display is made in the machine\'s own namespace',
}, () => {
  const display = process.env.DISPLAY ?? '';
  assert.match(display, /^:\d+$/);
  const name = `X${display.slice(1)}`;
  const outside = outsideAncestor();
  assert.ok(outside > 0, 'the display is made in a namespace of its own');
  const here = lookHere();
  const there = lookFrom(outside);
  // Seen here: the socket file and the abstract socket of the display.
  const ourSocket = here.x11.find((e) => e.split(' ')[0] === name);
  assert.ok(ourSocket, JSON.stringify(here.x11));
  assert.ok(here.listeners.some((l) => l.address === `@/tmp/.X11-unix/${name}`), JSON.stringify(here.listeners));
  const ours = new Set(here.listeners.map((l) => l.inode));
  assert.deepEqual(there.listeners.filter((l) => ours.has(l.inode)), []);
  assert.equal(there.x11.includes(ourSocket), false, JSON.stringify(there.x11));
});
