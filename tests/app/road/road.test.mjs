// The whole road of one write in the real program, as a user takes it: a board picked, the
// removable disk picked, the image downloaded and verified, the erase confirmed with the typed
// capacity, the first-boot preset typed in and the write run through the real helper onto a real
// block device, ending in the claim step. The page is driven through WebKitWebDriver (clicks and
// typing); the progress events the program sends are read in the page; each step's screenshot is
// kept in VARNEL_SCREENSHOTS.
//
// What stands in for what:
//   - the removable medium is a loop device (over a sparse file of 320 GB): the programs under test
//     are builds of varnel and varnel_helper whose disk enumeration reads a fixture tree
//     (VARNEL_FIXTURE_DISKS: sysfs, mountinfo and udev data describing one USB disk "sdv" and the
//     system disk "vda"), and the fixture's /dev/sdv is a link to the loop device. The write
//     itself is the shipped one: a ticket for the physical disk, re-checked by the helper against
//     its own enumeration, the block device opened exclusively, written, flushed and read back;
//   - the download server is a loopback HTTPS server for the catalog's real host, reached through
//     a loopback CONNECT proxy named by https_proxy; its certificate is signed by a test
//     authority added to the CA bundle only inside a private mount namespace in which the driver,
//     the program and the helper run;
//   - the catalog is a file (VARNEL_CATALOG_JSON) with the one Raspberry Pi 5 model.
//
// Needs root (loop device, mount namespace), Xvfb, WebKitWebDriver, openssl, unshare, losetup,
// mkfs.fat and mtools; skips with the list of what is missing otherwise. Like every test of the
// real window it runs in a network and mount namespace of its own (../support/private-network.mjs):
// the loopback servers, the driver and the display are out of other local users' reach.
//
// Environment: VARNEL_PROGRAM (the test build of varnel, varnel_helper beside it),
// VARNEL_SCREENSHOTS (folder for the PNG files; a temporary folder when unset).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { freePort, sleep, startXvfb, wd, which } from '../support/desktop.mjs';

const program = process.env.VARNEL_PROGRAM;
const shots = process.env.VARNEL_SCREENSHOTS || path.join(os.tmpdir(), 'varnel-road-screenshots');
const HOST = 'download.corvane.com';
const ZIP_PATH = '/downloads/corvane-os/raspberry-pi-5/corvane-os-road.zip';
const CAPACITY = 320_000_000_000; // bytes of the loop device: above the high-risk line
const MIB = 1024 * 1024;

const sha256 = (b) => crypto.createHash('sha256').update(b).digest('hex');

function missingThings() {
  const missing = ['Xvfb', 'WebKitWebDriver', 'openssl', 'unshare', 'losetup', 'mkfs.fat', 'mtype'].filter((c) => !which(c));
  if (typeof process.geteuid === 'function' && process.geteuid() !== 0) missing.unshift('root (loop device, mount namespace)');
  if (!fs.existsSync('/etc/ssl/certs/ca-certificates.crt')) missing.push('/etc/ssl/certs/ca-certificates.crt');
  return missing;
}

// A zip archive with one deflated entry.
function zipOne(name, data) {
  const packed = zlib.deflateRawSync(data, { level: 6 });
  const crc = zlib.crc32(data);
  const nameBuf = Buffer.from(name);
  const local = Buffer.alloc(30);
  local.writeUInt32LE(0x04034b50, 0);
  local.writeUInt16LE(20, 4);
  local.writeUInt16LE(0, 6);
  local.writeUInt16LE(8, 8);
  local.writeUInt32LE(0, 10);
  local.writeUInt32LE(crc, 14);
  local.writeUInt32LE(packed.length, 18);
  local.writeUInt32LE(data.length, 22);
  local.writeUInt16LE(nameBuf.length, 26);
  local.writeUInt16LE(0, 28);
  const central = Buffer.alloc(46);
  central.writeUInt32LE(0x02014b50, 0);
  central.writeUInt16LE(20, 4);
  central.writeUInt16LE(20, 6);
  central.writeUInt16LE(0, 8);
  central.writeUInt16LE(8, 10);
  central.writeUInt32LE(0, 12);
  central.writeUInt32LE(crc, 16);
  central.writeUInt32LE(packed.length, 20);
  central.writeUInt32LE(data.length, 24);
  central.writeUInt16LE(nameBuf.length, 28);
  central.writeUInt32LE(0, 42); // local header offset
  const centralAt = local.length + nameBuf.length + packed.length;
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(1, 8);
  end.writeUInt16LE(1, 10);
  end.writeUInt32LE(central.length + nameBuf.length, 12);
  end.writeUInt32LE(centralAt, 16);
  return Buffer.concat([local, nameBuf, packed, central, nameBuf, end]);
}

// The OS image: an MBR whose first partition (FAT16, from sector 2048) is a fresh "BOOT" volume,
// then a tail of random bytes beyond the partition (so the archive does not shrink to nothing).
function buildImage(work) {
  const vol = path.join(work, 'boot.vfat');
  execFileSync('mkfs.fat', ['-F', '16', '-n', 'BOOT', '-C', vol, '16384'], { stdio: 'ignore' });
  const volume = fs.readFileSync(vol);
  fs.rmSync(vol);
  const head = Buffer.alloc(MIB);
  head[446 + 4] = 0x0e;
  head.writeUInt32LE(2048, 446 + 8);
  head.writeUInt32LE(volume.length / 512, 446 + 12);
  head[510] = 0x55;
  head[511] = 0xaa;
  return Buffer.concat([head, volume, crypto.randomBytes(6 * MIB)]);
}

function makeCertificates(work) {
  const f = (n) => path.join(work, n);
  const run = (args) => execFileSync('openssl', args, { stdio: 'ignore' });
  run(['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', f('ca.key'), '-out', f('ca.pem'), '-days', '2',
    '-subj', '/CN=Varnel road test authority', '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  run(['req', '-newkey', 'rsa:2048', '-nodes', '-keyout', f('server.key'), '-out', f('server.csr'), '-subj', `/CN=${HOST}`]);
  fs.writeFileSync(f('server.ext'), `subjectAltName=DNS:${HOST}\nextendedKeyUsage=serverAuth\n`);
  run(['x509', '-req', '-in', f('server.csr'), '-CA', f('ca.pem'), '-CAkey', f('ca.key'), '-CAcreateserial',
    '-out', f('server.pem'), '-days', '2', '-extfile', f('server.ext')]);
  const bundle = f('ca-bundle.crt');
  fs.writeFileSync(bundle, Buffer.concat([fs.readFileSync('/etc/ssl/certs/ca-certificates.crt'), Buffer.from('\n'),
    fs.readFileSync(f('ca.pem'))]));
  return { key: fs.readFileSync(f('server.key')), cert: fs.readFileSync(f('server.pem')), bundle };
}

// The fixture tree the test build's enumeration reads: a USB disk "sdv" (the loop device) and the
// system disk "vda" holding "/".
function makeFixtureDisks(root, loop) {
  const w = (p, text) => {
    fs.mkdirSync(path.dirname(path.join(root, p)), { recursive: true });
    fs.writeFileSync(path.join(root, p), text);
  };
  const usbDev = 'devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0';
  w(`sys/${usbDev}/vendor`, 'Kingfast\n');
  w(`sys/${usbDev}/model`, 'Pocket Drive\n');
  w(`sys/${usbDev}/block/sdv/dev`, `${loop.dev}\n`);
  w(`sys/${usbDev}/block/sdv/removable`, '1\n');
  w(`sys/${usbDev}/block/sdv/size`, `${loop.sectors}\n`);
  fs.symlinkSync('../../../6:0:0:0', path.join(root, `sys/${usbDev}/block/sdv/device`));
  const sysDev = 'devices/pci0000:00/0000:00:05.0/virtio1';
  w(`sys/${sysDev}/vendor`, '0x1af4\n');
  w(`sys/${sysDev}/block/vda/dev`, '254:0\n');
  w(`sys/${sysDev}/block/vda/removable`, '0\n');
  w(`sys/${sysDev}/block/vda/size`, '536870912\n');
  w(`sys/${sysDev}/block/vda/vda1/partition`, '1\n');
  w(`sys/${sysDev}/block/vda/vda1/dev`, '254:1\n');
  fs.symlinkSync('../../../virtio1', path.join(root, `sys/${sysDev}/block/vda/device`));
  fs.mkdirSync(path.join(root, 'sys/block'), { recursive: true });
  fs.symlinkSync(`../${usbDev}/block/sdv`, path.join(root, 'sys/block/sdv'));
  fs.symlinkSync(`../${sysDev}/block/vda`, path.join(root, 'sys/block/vda'));
  w('mountinfo', '25 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n');
  w(`udev/b${loop.dev}`, 'E:ID_SERIAL_SHORT=KF-ROAD-0042\nE:ID_BUS=usb\n');
  w('udev/b254:0', 'E:ID_MODEL=Virtual_disk\n');
  fs.mkdirSync(path.join(root, 'dev'), { recursive: true });
  fs.symlinkSync(loop.path, path.join(root, 'dev/sdv'));
}

// The loopback download host: an HTTPS server for HOST behind a CONNECT proxy. The archive is
// sent in two halves; the second waits for `release()`, so the page can be seen mid-download.
async function startDownloadHost(tls, zip) {
  let release;
  const released = new Promise((r) => (release = r));
  const requests = [];
  const server = https.createServer({ key: tls.key, cert: tls.cert }, async (req, res) => {
    requests.push(`${req.method} ${req.url}${req.headers.range ? ' ' + req.headers.range : ''}`);
    if (req.url !== ZIP_PATH) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': 'application/zip', 'content-length': zip.length });
    const half = Math.floor(zip.length / 2);
    res.write(zip.subarray(0, half));
    await released;
    res.end(zip.subarray(half));
  });
  const connects = [];
  const proxy = http.createServer((req, res) => res.writeHead(405).end());
  proxy.on('connect', (req, socket, head) => {
    connects.push(req.url);
    if (req.url !== `${HOST}:443`) {
      socket.end('HTTP/1.1 403 Forbidden\r\n\r\n');
      return;
    }
    socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
    if (head && head.length) socket.unshift(head);
    server.emit('connection', socket);
  });
  await new Promise((r) => proxy.listen(0, '127.0.0.1', r));
  return {
    proxyUrl: `http://127.0.0.1:${proxy.address().port}`,
    release: () => release(),
    requests,
    connects,
    close: () => {
      release();
      proxy.close();
      server.close();
      proxy.closeAllConnections?.();
    },
  };
}

const missing = missingThings();

test('the road from board to claim in the real program', {
  skip: missing.length ? `missing: ${missing.join(', ')}` : false,
  timeout: 540000,
}, async (t) => {
  assert.ok(program && fs.existsSync(program), 'VARNEL_PROGRAM names the test build of varnel');
  assert.ok(fs.existsSync(path.join(path.dirname(program), 'varnel_helper')), 'varnel_helper lies beside it');
  fs.mkdirSync(shots, { recursive: true });
  for (const f of fs.readdirSync(shots)) fs.rmSync(path.join(shots, f));

  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'varnel-road-'));
  const cleanups = [];
  t.after(async () => {
    for (const c of cleanups.reverse()) {
      try {
        await c();
      } catch {
        // the rest still runs
      }
    }
    fs.rmSync(work, { recursive: true, force: true });
  });

  // The medium: a loop device over a sparse file.
  const backing = path.join(work, 'medium.raw');
  fs.closeSync(fs.openSync(backing, 'w'));
  fs.truncateSync(backing, CAPACITY);
  const attached = spawnSync('losetup', ['--find', '--show', backing]);
  if (attached.status !== 0) {
    t.skip(`no loop device could be set up: ${attached.stderr.toString().trim()}`);
    return;
  }
  const loopPath = attached.stdout.toString().trim();
  cleanups.push(() => execFileSync('losetup', ['-d', loopPath]));
  const loopName = path.basename(loopPath);
  const loop = {
    path: loopPath,
    dev: fs.readFileSync(`/sys/block/${loopName}/dev`, 'utf8').trim(),
    sectors: fs.readFileSync(`/sys/block/${loopName}/size`, 'utf8').trim(),
  };
  assert.equal(Number(loop.sectors) * 512, CAPACITY);
  const fixture = path.join(work, 'disks');
  makeFixtureDisks(fixture, loop);

  // The image, its archive, the catalog and the download host.
  const image = buildImage(work);
  const zip = zipOne('corvane-os-road.img', image);
  const tls = makeCertificates(work);
  const host = await startDownloadHost(tls, zip);
  cleanups.push(() => host.close());
  const catalogFile = path.join(work, 'catalog.json');
  const minMedia = image.length + 2 * 1024 * MIB + 1_000_000_000;
  fs.writeFileSync(catalogFile, JSON.stringify({
    schema: 1,
    generated_at: '2026-12-01T00:00:00Z',
    models: [{
      id: 'raspberry-pi-5-4gb',
      name_key: 'model.raspberryPi5_4gb',
      min_media_bytes: minMedia,
      images: [{
        kind: 'os',
        version: '1.0.0',
        file: 'corvane-os-road.zip',
        url: `https://${HOST}${ZIP_PATH}`,
        format: 'zip-single',
        sha256: sha256(zip),
        size_bytes: zip.length,
        uncompressed_bytes: image.length,
        uncompressed_sha256: sha256(image),
      }],
    }],
  }));

  // The display, and the driver in a mount namespace whose CA bundle trusts the test authority.
  const xvfb = await startXvfb();
  cleanups.push(() => xvfb.stop());
  const cache = path.join(work, 'cache');
  const errFile = path.join(work, 'varnel.stderr');
  const wrapper = path.join(work, 'varnel-under-test');
  const pidFile = path.join(work, 'varnel.pid');
  const exitFile = path.join(work, 'varnel.exit');
  // The driver starts this wrapper, which keeps the program's pid and exit status.
  fs.writeFileSync(wrapper, `#!/bin/sh\n"${program}" "$@" 2>>"${errFile}" &\necho $! > "${pidFile}"\nwait $!\necho $? > "${exitFile}"\n`,
    { mode: 0o755 });
  const env = {
    ...process.env,
    DISPLAY: xvfb.display,
    VARNEL_CACHE: cache,
    VARNEL_AUTOMATION: '1',
    VARNEL_CATALOG_JSON: catalogFile,
    VARNEL_FIXTURE_DISKS: fixture,
    https_proxy: host.proxyUrl,
    HTTPS_PROXY: host.proxyUrl,
    no_proxy: '127.0.0.1,localhost',
    NO_PROXY: '127.0.0.1,localhost',
    XDG_DATA_HOME: path.join(work, 'data'),
    XDG_CACHE_HOME: path.join(work, 'xdg-cache'),
    XDG_RUNTIME_DIR: work,
  };
  delete env.WAYLAND_DISPLAY;
  delete env.VARNEL_HELPER;
  delete env.http_proxy;
  delete env.HTTP_PROXY;
  cleanups.push(() => {
    if (fs.existsSync(errFile) && fs.statSync(errFile).size > 0) t.diagnostic('varnel wrote: ' + fs.readFileSync(errFile, 'utf8').slice(-4000));
    if (process.env.VARNEL_ROAD_KEEP_STDERR && fs.existsSync(errFile)) fs.copyFileSync(errFile, process.env.VARNEL_ROAD_KEEP_STDERR);
  });

  // One driver and one session. A varnel already running as this user (another test on a shared
  // machine) turns this start into a later start, which ends at once and leaves the session
  // waiting: then the attempt is given up and made again a little later.
  const startSession = async () => {
    fs.rmSync(exitFile, { force: true });
    const port = await freePort();
    const driver = spawn('unshare', ['--mount', '--propagation', 'private', 'sh', '-c',
      'mount --bind "$1" /etc/ssl/certs/ca-certificates.crt && exec WebKitWebDriver --port="$2"', 'sh', tls.bundle, String(port)],
    { env, stdio: 'ignore' });
    const base = `http://127.0.0.1:${port}`;
    for (let i = 0; i < 300; i++) {
      try {
        await wd(base, 'GET', '/status', undefined, 1000);
        break;
      } catch {
        await sleep(100);
      }
    }
    let waiting = true;
    const ended = (async () => {
      for (let i = 0; i < 1200 && waiting && !fs.existsSync(exitFile); i++) await sleep(100);
      return null;
    })();
    const created = await Promise.race([
      wd(base, 'POST', '/session', {
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: wrapper, args: [] } } },
      }, 120000).catch((e) => ({ error: e })),
      ended,
    ]);
    waiting = false;
    if (created && created.sessionId) return { driver, base, session: `/session/${created.sessionId}` };
    driver.kill();
    const code = fs.existsSync(exitFile) ? fs.readFileSync(exitFile, 'utf8').trim() : 'none';
    return { failed: `no session (${created && created.error ? created.error.message : 'program ended'}; exit status ${code})` };
  };
  let started;
  for (let attempt = 0; attempt < 3; attempt++) {
    started = await startSession();
    if (!started.failed) break;
    t.diagnostic(`attempt ${attempt + 1}: ${started.failed}`);
    await sleep(10000);
  }
  assert.ok(!started.failed, started.failed);
  const { driver, base, session } = started;
  cleanups.push(() => driver.kill());
  cleanups.push(async () => {
    // Deleting the session closes the window and ends the program; should it still run after
    // that, it is ended by its pid. The helper ends by itself once its write is over.
    await wd(base, 'DELETE', session, undefined, 20000).catch(() => {});
    const pid = Number(fs.readFileSync(pidFile, 'utf8').trim());
    for (let i = 0; i < 100 && !fs.existsSync(exitFile); i++) await sleep(100);
    if (!fs.existsSync(exitFile)) process.kill(pid, 'SIGKILL');
  });

  const exec = (script, args = []) => wd(base, 'POST', `${session}/execute/sync`, { script, args });
  // An element reference is an object with one member, the element's id.
  const idOf = (ref) => Object.values(ref)[0];
  const find = async (css) => idOf(await wd(base, 'POST', `${session}/element`, { using: 'css selector', value: css }));
  const findAll = async (css) =>
    (await wd(base, 'POST', `${session}/elements`, { using: 'css selector', value: css })).map(idOf);
  const textOf = (id) => wd(base, 'GET', `${session}/element/${id}/text`);
  const click = async (css) => wd(base, 'POST', `${session}/element/${await find(css)}/click`, {});
  const type = async (css, text) => wd(base, 'POST', `${session}/element/${await find(css)}/value`, { text });
  const clear = async (css) => wd(base, 'POST', `${session}/element/${await find(css)}/clear`, {});
  const screenshot = async (name) => {
    // Running transitions (the progress bars ease) ended, then two animation frames: what the
    // page holds now has been painted.
    await until('transitions to end', `return document.getAnimations().every((a) => a.playState !== 'running');`, 20000);
    await wd(base, 'POST', `${session}/execute/async`, {
      script: 'const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));',
      args: [],
    });
    const png = Buffer.from(await wd(base, 'GET', `${session}/screenshot`), 'base64');
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    fs.writeFileSync(path.join(shots, name), png);
  };
  // Waits for a page condition (a script returning a truthy value), with a generous limit.
  const until = async (what, script, limitMs = 180000) => {
    const end = Date.now() + limitMs;
    let last;
    while (Date.now() < end) {
      last = await exec(script);
      if (last) return last;
      await sleep(150);
    }
    const err = await exec(`const b = document.getElementById('errBox'); return b && !b.hidden ? b.textContent : '';`);
    throw new Error(`timed out waiting for ${what}; error box: ${JSON.stringify(err)}; last: ${JSON.stringify(last)}`);
  };
  const visible = (id) => `const e = document.getElementById('${id}'); return Boolean(e && !e.hidden && e.getClientRects().length > 0);`;
  const nextEnabled = `const b = document.getElementById('nextBtn'); return Boolean(b && !b.disabled);`;

  await wd(base, 'POST', `${session}/window/rect`, { width: 920, height: 700 }).catch(() => {});
  await until('the page', `return document.readyState === 'complete' && Boolean(window.__VARNEL__);`);
  // The progress events as they reach the page.
  await wd(base, 'POST', `${session}/execute/async`, {
    script: `
      const done = arguments[arguments.length - 1];
      window.__road = [];
      Promise.all(['image-download-progress', 'write-progress'].map((name) =>
        window.__VARNEL__.event.listen(name, (e) => window.__road.push({ name, payload: e.payload }))))
        .then(() => done(true), (e) => done({ error: String(e) }));`,
    args: [],
  });

  await t.test('model: the catalog\'s board is picked', async () => {
    await until('the model card', `return document.querySelectorAll('#modelList .card').length === 1;`);
    await click('#modelList .card');
    await until('the pick', `return document.querySelector('#modelList .card.selected') !== null && !document.getElementById('nextBtn').disabled;`);
    await screenshot('1-model.png');
    await click('#nextBtn');
  });

  await t.test('media: the system disk is refused, the USB disk is picked', async () => {
    await until('the media cards', `return document.querySelectorAll('#mediaList .card').length === 2;`);
    const cards = await findAll('#mediaList .card');
    const texts = await Promise.all(cards.map(textOf));
    const usb = texts.findIndex((x) => x.includes('Kingfast Pocket Drive'));
    assert.ok(usb >= 0, JSON.stringify(texts));
    assert.match(texts[usb], /KF-ROAD-0042/);
    // The system disk is shown with the reason it cannot be picked; the USB disk has no warning.
    const warned = await exec(`return [...document.querySelectorAll('#mediaList .card')].map((c) => c.querySelector('.warn') !== null);`);
    assert.deepEqual(warned, texts.map((_, i) => i !== usb));
    // A click on the refused card picks nothing.
    await wd(base, 'POST', `${session}/element/${cards[1 - usb]}/click`, {});
    assert.equal(await exec(nextEnabled), false);
    await wd(base, 'POST', `${session}/element/${cards[usb]}/click`, {});
    await until('the medium picked', nextEnabled);
    await screenshot('2-media.png');
    await click('#nextBtn');
  });

  await t.test('download: through the loopback host, with its progress', async () => {
    await until('progress mid-download', `return (window.__road || []).some((e) => e.name === 'image-download-progress' && e.payload.downloaded > 0)
      && /\\d+%/.test(document.getElementById('dlStatus').textContent) && document.getElementById('dlBar').style.width !== '0%';`);
    await screenshot('3-download.png');
    host.release();
    await until('the confirmation', visible('confirmModal'));
    const events = await exec(`return window.__road.filter((e) => e.name === 'image-download-progress').map((e) => e.payload);`);
    assert.ok(events.length >= 2, JSON.stringify(events));
    const last = events[events.length - 1];
    assert.deepEqual(last, { downloaded: zip.length, phase: 'verify', total: zip.length });
    for (let i = 1; i < events.length; i++) assert.ok(events[i].downloaded >= events[i - 1].downloaded, JSON.stringify(events));
    assert.ok(host.requests.includes(`GET ${ZIP_PATH}`), JSON.stringify(host.requests));
    assert.ok(host.connects.every((c) => c === `${HOST}:443`), JSON.stringify(host.connects));
    assert.ok(fs.readFileSync(path.join(cache, 'corvane-os-road.zip')).equals(zip));
  });

  await t.test('confirm: the erase waits for the typed capacity', async () => {
    const body = await textOf(await find('#confirmBody'));
    assert.match(body, /Kingfast Pocket Drive/);
    assert.match(body, /KF-ROAD-0042/);
    assert.equal(await exec(visible('confirmTypeRow')), true, 'a disk above 256 GB asks for its capacity');
    const goDisabled = `return document.getElementById('confirmGo').disabled;`;
    assert.equal(await exec(goDisabled), true);
    await type('#confirmTypeInput', '32');
    assert.equal(await exec(goDisabled), true);
    await clear('#confirmTypeInput');
    await type('#confirmTypeInput', ' 320 ');
    await until('the erase button', `return !document.getElementById('confirmGo').disabled;`, 10000);
    await screenshot('4-confirm.png');
    await click('#confirmGo');
  });

  await t.test('write: the preset typed in, the real write with its progress events', async () => {
    await until('the preset form', visible('injectPanel'));
    await type('#injPsk', 'road-secret-1');
    await click('#injMoreToggle');
    await until('more fields', visible('injMore'), 10000);
    await click('#injSsidManualToggle');
    await until('the SSID field', visible('injSsidManualRow'), 10000);
    await type('#injSsidManual', 'road-lab');
    await type('#injCountry', 'DE');
    await type('#injOrg', 'org-42');
    await type('#injCode', '123456');
    await screenshot('5-write-form.png');
    await click('#writeStartBtn');

    // Caught while it runs when the machine is slow enough to show it; not required.
    for (let i = 0; i < 100; i++) {
      const s = await exec(`return { phase: document.getElementById('writePhase').textContent, next: !document.getElementById('nextBtn').disabled };`);
      if (s.next) break;
      if (s.phase !== '') {
        await screenshot('6-writing.png');
        break;
      }
      await sleep(50);
    }
    await until('the write to end', `return !document.getElementById('nextBtn').disabled
      || (!document.getElementById('errBox').hidden && document.getElementById('errBox').textContent !== '');`, 300000);
    const err = await exec(`const b = document.getElementById('errBox'); return b.hidden ? '' : b.textContent;`);
    assert.equal(err, '', 'the write ended with an error');
    await screenshot('6-write-done.png');
    const panel = await exec(`return { bar: document.getElementById('wrBar').style.width,
      phase: document.getElementById('writePhase').textContent,
      status: document.getElementById('writeStatus').textContent === t('write.done') };`);
    assert.deepEqual(panel, { bar: '100%', phase: '', status: true });

    const events = await exec(`return window.__road.filter((e) => e.name === 'write-progress').map((e) => e.payload);`);
    assert.ok(events.length >= 1, JSON.stringify(events));
    const phases = events.map((e) => e.phase);
    const order = ['writing', 'verifying', 'injecting'];
    for (let i = 1; i < phases.length; i++) assert.ok(order.indexOf(phases[i]) >= order.indexOf(phases[i - 1]), JSON.stringify(phases));
    assert.ok(phases.includes('writing'), JSON.stringify(phases));
    for (const e of events.filter((x) => x.phase !== 'injecting')) {
      assert.equal(e.total, image.length, JSON.stringify(e));
      assert.ok(e.bytes > 0 && e.bytes <= image.length, JSON.stringify(e));
      assert.ok(e.pct >= 0 && e.pct <= 100, JSON.stringify(e));
    }
  });

  await t.test('claim: the last step is reached', async () => {
    await click('#nextBtn');
    await until('the claim panel', visible('panel-claim'));
    assert.equal(await exec(`return document.querySelector('#stepsBar .active').textContent;`),
      await exec(`return '5. ' + t('step.claim');`));
    await screenshot('7-claim.png');
  });

  await t.test('the medium holds the image and the typed preset', async () => {
    const fd = fs.openSync(loop.path, 'r');
    const onDisk = Buffer.alloc(image.length);
    fs.readSync(fd, onDisk, 0, image.length, 0);
    fs.closeSync(fd);
    // The MBR and everything past the boot partition are the image's; the partition got the files.
    const bootEnd = MIB + 16384 * 1024;
    assert.ok(onDisk.subarray(0, MIB).equals(image.subarray(0, MIB)));
    assert.ok(onDisk.subarray(bootEnd).equals(image.subarray(bootEnd)));
    const mt = (file) => execFileSync('mtype', ['-i', `${loop.path}@@${MIB}`, `::/QUILMERE/${file}`],
      { env: { ...process.env, MTOOLS_SKIP_CHECK: '1' } }).toString();
    const network = JSON.parse(mt('network.json'));
    assert.equal(network.wifi_ssid, 'road-lab');
    assert.equal(network.wifi_psk, 'road-secret-1');
    assert.equal(network.country, 'DE');
    assert.match(mt('claim.json'), /org-42/);
    assert.match(mt('api_base.txt'), /https:\/\/api\.quilmere\.com/);
    const log = fs.readFileSync(path.join(cache, 'varnel.log'), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
    const events = log.map((r) => r.event);
    for (const e of ['download.command_start', 'verify.done', 'write.begin', 'write.done']) assert.ok(events.includes(e), e);
    assert.ok(!events.includes('write.fail'));
  });
});
