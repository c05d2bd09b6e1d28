// What listens where: the listening sockets of a network namespace (TCP and Unix) and the X
// server sockets in /tmp/.X11-unix, seen from this process's namespace or from another process's,
// and the sockets held by a group of processes.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';

const UNIX_LISTENING = 0x10000; // __SO_ACCEPTCON in /proc/net/unix
const TCP_LISTEN = '0A';

function tcpListeners(text) {
  return text.split('\n').slice(1).map((l) => l.trim().split(/\s+/)).filter((f) => f[3] === TCP_LISTEN)
    .map((f) => ({ kind: 'tcp', address: f[1], port: parseInt(f[1].split(':').pop(), 16), inode: f[9] }));
}

function unixListeners(text) {
  return text.split('\n').slice(1).map((l) => l.trim().split(/\s+/)).filter((f) => f.length >= 7 && (parseInt(f[3], 16) & UNIX_LISTENING))
    .map((f) => ({ kind: 'unix', address: f[7] ?? '', inode: f[6] }));
}

// One shell script prints all that is looked at, so that it can run in another namespace.
const SHOW = 'exec 2>/dev/null; readlink /proc/self/ns/net; echo @@; cat /proc/net/tcp; echo @@; cat /proc/net/tcp6; ' +
  'echo @@; cat /proc/net/unix; echo @@; cd /tmp/.X11-unix && stat -c "%n %d:%i" * .[!.]*; true';

// Exported for its test.
export function parse(out) {
  const [netns, tcp, tcp6, unix, x11] = out.split('@@\n');
  return {
    netns: netns.trim(),
    listeners: [...tcpListeners(tcp), ...tcpListeners(tcp6), ...unixListeners(unix)],
    x11: x11.split('\n').filter(Boolean),
  };
}

// This process's own view: { netns, listeners: [{kind, address, port?, inode}], x11: ['<name> <device>:<inode>'] }.
// A display is told apart by its file's device and inode, not its name: another X server of the
// machine may have the same number.
export const lookHere = () => parse(execFileSync('sh', ['-c', SHOW]).toString());

// The same, seen by a process in the network and mount namespace of the process `pid`.
export const lookFrom = (pid) =>
  parse(execFileSync('nsenter', [`--target=${pid}`, '--net', '--mount', 'sh', '-c', SHOW]).toString());

// The processes given and all their descendants.
function withDescendants(pids) {
  const parentOf = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      parentOf.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // ended meanwhile
    }
  }
  const all = new Set(pids);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, parent] of parentOf) {
      if (all.has(parent) && !all.has(pid)) {
        all.add(pid);
        grew = true;
      }
    }
  }
  return all;
}

// The inodes of the sockets held open by the processes `pids` and their descendants.
export function socketsOf(pids) {
  const inodes = new Set();
  for (const pid of withDescendants(pids)) {
    let fds = [];
    try {
      fds = fs.readdirSync(`/proc/${pid}/fd`);
    } catch {
      continue;
    }
    for (const fd of fds) {
      try {
        const m = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
        if (m) inodes.add(m[1]);
      } catch {
        // closed meanwhile
      }
    }
  }
  return inodes;
}
