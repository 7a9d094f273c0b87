// Shared by the stream end-to-end tests: an isolated pair of telarion-sim (with the real
// relay plug-in) and portico on free loopback ports, a fixture with one recording, HTTP helpers.

import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { freePort, waitFor as waitForEvery } from './browser_support.mjs';

export const ADMIN = { username: 'admin', password: 'e2e-stream-secret' };
export const RECORDING_ID = 7;

export { freePort as broadcastPort, freePort };

// Streams start within fractions of a second: look more often than the page tests do.
export function waitFor(what, probe, timeoutMs) {
  return waitForEvery(what, probe, timeoutMs, 100);
}

// Whether nothing listens on 127.0.0.1:port.
export function refused(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    s.once('connect', () => { s.destroy(); resolve(false); });
    s.once('error', () => resolve(true));
  });
}

// The codecs ffprobe finds on a URL: [{codec_type, codec_name}, ...].
export function probe(url, seconds = 20) {
  return new Promise((resolve, reject) => {
    execFile('ffprobe', ['-v', 'error', '-rw_timeout', '10000000', '-show_entries', 'stream=codec_type,codec_name',
                         '-of', 'json', url], { timeout: seconds * 1000 }, (err, stdout) => {
      if (err) return reject(new Error(`ffprobe ${url}: ${err.message}`));
      resolve(JSON.parse(stdout).streams || []);
    });
  });
}

export class StreamSystem {
  constructor(buildDir, sourceDir) {
    this.binDir = path.join(buildDir, 'bin');
    this.sourceDir = sourceDir;
    this.children = [];
  }

  async start() {
    const media = path.join(this.sourceDir, 'viewer-sim/fixtures/sample/media');
    for (const f of [path.join(this.binDir, 'portico'), path.join(this.binDir, 'telarion-sim'),
                     path.join(this.binDir, 'librelaycast.so'), path.join(media, 'mux1.ts'),
                     path.join(media, 'recordings/rec1.ts')])
      assert.ok(fs.existsSync(f), `missing ${f} (run scripts/setup and build)`);
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'portico-stream-'));
    const runtime = path.join(this.root, 'runtime');
    const config = path.join(this.root, 'config');
    fs.mkdirSync(runtime, { mode: 0o700 });
    fs.mkdirSync(config);
    // The sample's channels and media, plus one recording.
    const fixtures = path.join(this.root, 'fixtures');
    fs.mkdirSync(fixtures);
    fs.copyFileSync(path.join(this.sourceDir, 'viewer-sim/fixtures/sample/channels.tsv'), path.join(fixtures, 'channels.tsv'));
    fs.symlinkSync(media, path.join(fixtures, 'media'));
    fs.writeFileSync(path.join(fixtures, 'recordings.tsv'),
                     `id\tfile\ttitle\tchannel\tstart\tduration\n${RECORDING_ID}\tmedia/recordings/rec1.ts\tTest pattern\tTelarion One\t46000.5\t0.0001\n`);
    this.port = await freePort();
    const inst = path.join(this.root, 'install');
    fs.mkdirSync(inst);
    fs.copyFileSync(path.join(this.binDir, 'portico'), path.join(inst, 'portico'));
    fs.chmodSync(path.join(inst, 'portico'), 0o755);
    for (const d of ['Web', 'Language', 'Images'])
      fs.cpSync(path.join(this.binDir, d), path.join(inst, d), { recursive: true });
    fs.writeFileSync(path.join(inst, 'portico.ini'), [
      '[General]', `Port=${this.port}`, 'IP=127.0.0.1', 'Language=english', 'ConnectOnStart=1',
      '[Users]', `User=${ADMIN.username}`, `Password=${ADMIN.password}`, '',
    ].join('\n'));
    this.install = inst;
    const env = { ...process.env, TELARION_RUNTIME_DIR: runtime, XDG_CONFIG_HOME: config, LANG: 'en_US.UTF-8' };
    this.spawn('telarion-sim', path.join(this.binDir, 'telarion-sim'),
               ['--fixtures', fixtures, '--state', path.join(this.root, 'state'), '--plugin',
                path.join(this.binDir, 'librelaycast.so')], env);
    this.spawn('portico', path.join(inst, 'portico'), ['--headless', '--activate'], env);
    this.base = `http://127.0.0.1:${this.port}/`;
    this.auth = 'Basic ' + Buffer.from(`${ADMIN.username}:${ADMIN.password}`).toString('base64');
    await waitFor('portico with the viewer attached', async () => {
      for (const c of this.children) if (c.exited) throw new Error(`${c.name} ended early (logs in ${this.root})`);
      const r = await this.get('streamconfig2.html?aktion=streamconfig2');
      return r.status === 200 && (await r.text()).includes('name="PORT"');
    }, 60000);
  }

  spawn(name, file, args, env) {
    const log = fs.openSync(path.join(this.root, `${name}.log`), 'w');
    const child = spawn(file, args, { env, stdio: ['ignore', log, log] });
    child.name = name;
    child.on('exit', (code, signal) => { child.exited = { code, signal }; });
    this.children.push(child);
  }

  get(target) {
    return fetch(this.base + target, { headers: { Authorization: this.auth } });
  }

  // Ends both programs and waits for them; portico's end must stop its broadcasts.
  async stop() {
    for (const c of this.children) if (!c.exited) c.kill('SIGTERM');
    await waitFor('the programs to end', async () => this.children.every((c) => c.exited), 20000).catch(() => {
      for (const c of this.children) if (!c.exited) c.kill('SIGKILL');
    });
  }
}
