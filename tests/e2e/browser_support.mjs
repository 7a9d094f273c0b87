// Shared by the browser tests: the real portico (headless) and telarion-sim with the sample
// fixtures and a state folder of its own, in an isolated runtime folder on a free port, and
// Debian's chromium.

import { chromium } from 'playwright-core';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const buildDir = path.resolve(process.argv[2] || path.join(here, '../../build'));
export const sourceDir = path.resolve(process.argv[3] || path.join(here, '../..'));
const binDir = path.join(buildDir, 'bin');
export const outputDir = path.join(here, 'output');
export const fixtures = path.join(sourceDir, 'viewer-sim/fixtures/sample');

export const ADMIN = { username: 'admin', password: 'e2e-admin-secret' };
export const GUEST = { username: 'guest', password: 'e2e-guest-secret' };
export const VIEWPORTS = { desktop: { width: 1280, height: 900 }, phone: { width: 390, height: 844 } };

// A port for a server to listen on: below the kernel's range for outgoing connections, so that
// no connection of another test running beside this one can take it between choice and start.
export async function freePort() {
  for (;;) {
    const port = 20000 + Math.floor(Math.random() * 10000);
    const free = await new Promise((resolve) => {
      const srv = net.createServer();
      srv.once('error', () => resolve(false));
      srv.listen(port, '0.0.0.0', () => srv.close(() => resolve(true)));
    });
    if (free) return port;
  }
}

export async function waitFor(what, probe, timeoutMs, intervalMs = 250) {
  const until = Date.now() + timeoutMs;
  let last;
  while (Date.now() < until) {
    try {
      if (await probe()) return;
    } catch (e) {
      last = e;
    }
    await new Promise((r) => setTimeout(r, intervalMs));
  }
  throw new Error(`timed out waiting for ${what}${last ? ': ' + last.message : ''}`);
}

export function basicAuth({ username, password }) {
  return 'Basic ' + Buffer.from(`${username}:${password}`).toString('base64');
}

// Starts the viewer and portico with the given [General] and [Users] lines; returns what a
// test needs (the address, the folders, the browser) and a stop function that ends both
// processes and the browser.
export async function startPortico(name, { general = [], users = [] } = {}) {
  for (const f of [path.join(binDir, 'portico'), path.join(binDir, 'telarion-sim'), fixtures])
    assert.ok(fs.existsSync(f), `missing ${f}`);
  fs.mkdirSync(outputDir, { recursive: true });
  const root = fs.mkdtempSync(path.join(os.tmpdir(), `portico-${name}-`));
  const port = await freePort();
  const runtime = path.join(root, 'runtime');
  fs.mkdirSync(runtime, { mode: 0o700 });
  fs.mkdirSync(path.join(root, 'config'));
  const env = { ...process.env, TELARION_RUNTIME_DIR: runtime, XDG_CONFIG_HOME: path.join(root, 'config'), LANG: 'en_US.UTF-8' };
  delete env.LC_ALL;
  delete env.LC_TIME;

  const inst = path.join(root, 'install');
  fs.mkdirSync(inst);
  fs.copyFileSync(path.join(binDir, 'portico'), path.join(inst, 'portico'));
  fs.chmodSync(path.join(inst, 'portico'), 0o755);
  for (const d of ['Web', 'Language', 'Images'])
    if (fs.existsSync(path.join(binDir, d))) fs.cpSync(path.join(binDir, d), path.join(inst, d), { recursive: true });
  const settingsFile = path.join(inst, 'portico.ini');
  fs.writeFileSync(settingsFile, [
    '[General]', `Port=${port}`, 'IP=127.0.0.1', 'Language=english', 'ConnectOnStart=1', ...general,
    '[Users]', `User=${ADMIN.username}`, `Password=${ADMIN.password}`, ...users, '',
  ].join('\n'));

  const children = [];
  const startProcess = (label, file, args) => {
    const log = fs.openSync(path.join(root, `${label}.log`), 'w');
    const child = spawn(file, args, { env, stdio: ['ignore', log, log] });
    child.on('exit', (code, signal) => { child.exited = { code, signal }; });
    children.push(child);
  };
  const state = path.join(root, 'sim-state');
  startProcess('telarion-sim', path.join(binDir, 'telarion-sim'), ['--fixtures', fixtures, '--state', state]);
  startProcess('portico', path.join(inst, 'portico'), ['--headless', '--activate']);

  const base = `http://127.0.0.1:${port}/`;
  const stopProcesses = () => { for (const c of children) if (!c.exited) c.kill('SIGTERM'); };
  const ready = () => waitFor('portico with the viewer attached', async () => {
    for (const c of children) if (c.exited) throw new Error(`a process ended early (see ${root})`);
    const r = await fetch(base + 'epg_list.html?aktion=epg_list', { headers: { Authorization: basicAuth(ADMIN) } });
    return r.status === 200 && (await r.text()).includes('<option');
  }, 60000);
  try {
    await ready();
  } catch (e) {
    stopProcesses();
    throw e;
  }
  const browser = await launchBrowser();
  return {
    base, root, state, settingsFile, browser,
    // Stops portico, lets `edit` change its settings file's text, and starts it again.
    restartPortico: async (edit) => {
      const old = children.pop();
      old.kill('SIGTERM');
      await waitFor('portico to stop', async () => old.exited, 15000);
      fs.writeFileSync(settingsFile, edit(fs.readFileSync(settingsFile, 'utf8')));
      startProcess('portico', path.join(inst, 'portico'), ['--headless', '--activate']);
      await ready();
    },
    stop: async () => {
      await browser.close().catch(() => {});
      stopProcesses();
    },
  };
}

// Debian's Chromium, headless, with `extraArgs` after the usual ones.
export function launchBrowser(extraArgs = []) {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--no-first-run', '--disable-quic', ...extraArgs],
  });
}

export async function shoot(page, name) {
  for (const [label, size] of Object.entries(VIEWPORTS)) {
    await page.setViewportSize(size);
    await page.waitForTimeout(150);
    await page.screenshot({ path: path.join(outputDir, `${name}-${label}.png`), fullPage: label === 'phone' });
  }
  await page.setViewportSize(VIEWPORTS.desktop);
}

export async function assertVisible(locator, timeout = 10000) {
  await locator.first().waitFor({ state: 'visible', timeout });
}

// Runs `main` and ends the process with its outcome.
export function run(main) {
  main().then(() => process.exit(0), (e) => { console.error(e); process.exit(1); });
}
