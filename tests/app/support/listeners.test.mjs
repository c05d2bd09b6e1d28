// The listing of a namespace keeps its listening sockets alone: a connection accepted on a
// listening port, or a client of a listening Unix socket, has the same address and is not one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parse } from './listeners.mjs';

const TCP_HEAD = '  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode';
const tcp = (local, remote, st, inode) =>
  `   0: ${local} ${remote} ${st} 00000000:00000000 00:00000000 00000000     0        0 ${inode} 1 0000000000000000 100 0 0 10 0`;
const UNIX_HEAD = 'Num       RefCount Protocol Flags    Type St Inode Path';
const unix = (flags, st, inode, where = '') => `0000000000000000: 00000002 00000000 ${flags} 0001 ${st} ${inode}${where ? ' ' + where : ''}`;

test('only listening sockets are kept, with their port or path', () => {
  const out = [
    'net:[4026531840]',
    '@@',
    TCP_HEAD,
    tcp('0100007F:1F90', '00000000:0000', '0A', '101'), // 127.0.0.1:8080, listening
    tcp('0100007F:1F90', '0100007F:D431', '01', '102'), // a connection accepted on it
    tcp('0100007F:D431', '0100007F:1F90', '01', '103'), // and its client
    tcp('0100007F:0050', '00000000:0000', '07', '104'), // closed
    '@@',
    TCP_HEAD,
    tcp('00000000000000000000000001000000:1F91', '00000000000000000000000000000000:0000', '0A', '105'), // [::1]:8081
    '@@',
    UNIX_HEAD,
    unix('00010000', '01', '201', '/tmp/.X11-unix/X5'),
    unix('00000000', '03', '202', '/tmp/.X11-unix/X5'),
    unix('00010000', '01', '203', '@/tmp/.X11-unix/X5'),
    unix('00000000', '03', '204'),
    '@@',
    'X5 2049:11',
    'X7 2049:12',
    '',
  ].join('\n');
  assert.deepEqual(parse(out), {
    netns: 'net:[4026531840]',
    listeners: [
      { kind: 'tcp', address: '0100007F:1F90', port: 8080, inode: '101' },
      { kind: 'tcp', address: '00000000000000000000000001000000:1F91', port: 8081, inode: '105' },
      { kind: 'unix', address: '/tmp/.X11-unix/X5', inode: '201' },
      { kind: 'unix', address: '@/tmp/.X11-unix/X5', inode: '203' },
    ],
    x11: ['X5 2049:11', 'X7 2049:12'],
  });
});

test('a namespace without IPv6 and without /tmp/.X11-unix lists nothing for them', () => {
  const out = ['net:[1]', '@@', TCP_HEAD, '@@', '@@', UNIX_HEAD, '@@', ''].join('\n');
  assert.deepEqual(parse(out), { netns: 'net:[1]', listeners: [], x11: [] });
});
