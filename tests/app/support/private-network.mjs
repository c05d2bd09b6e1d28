// As root, a test of the real window runs in a network and mount namespace of its own
// (private-network.sh): the driver it starts runs any program it is asked to as root, and a window
// under automation runs every command for whoever attaches to it, so neither may be reachable by
// another local user. Imported first, this module starts the test file again inside such a
// namespace and ends with its status; this process stays in the machine's own namespace, and its
// id is handed in as VARNEL_OUTSIDE_PID so that the test can look at that namespace from outside.
//
// Without root nothing changes: the test's ports and display are then those of its own user, open
// to every local user like any other loopback port.
import { spawn } from 'node:child_process';
import os from 'node:os';
import { fileURLToPath } from 'node:url';

export const isRoot = typeof process.getuid === 'function' && process.getuid() === 0;

// The process in the machine's own namespace (0 when the test is not in a private one).
export const outsidePid = process.env.VARNEL_PRIVATE_NETWORK === '1' ? Number(process.env.VARNEL_OUTSIDE_PID) || 0 : 0;

if (isRoot && process.env.VARNEL_PRIVATE_NETWORK !== '1') {
  const script = fileURLToPath(new URL('./private-network.sh', import.meta.url));
  const inner = spawn(script, [process.execPath, ...process.execArgv, ...process.argv.slice(1)], {
    stdio: 'inherit',
    env: { ...process.env, VARNEL_OUTSIDE_PID: String(process.pid) },
  });
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => inner.kill(signal));
  const status = await new Promise((resolve) => {
    inner.on('error', (e) => {
      console.error(`cannot start ${script}: ${e.message}`);
      resolve(125);
    });
    inner.on('exit', (code, signal) => resolve(code ?? 128 + os.constants.signals[signal]));
  });
  process.exit(status);
}
