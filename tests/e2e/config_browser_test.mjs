// Browser test of the configuration page against the real portico and telarion-sim: a port
// that is no port is refused and nothing is saved, the guest account is enabled with a password
// and used, the language changes to German, a cross-site save is refused, and a new port is
// announced for the next start.
//
//   node config_browser_test.mjs <build-dir> [<source-dir>]
//
// Screenshots go to tests/e2e/output/.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { ADMIN, VIEWPORTS, assertVisible, basicAuth, run, shoot, startPortico } from './browser_support.mjs';

const GUEST = { username: 'visitor', password: 'guest "pw" <&>' };

function setting(file, key) {
  const line = fs.readFileSync(file, 'utf8').split(/\r?\n/).find((l) => l.toLowerCase().startsWith(key.toLowerCase() + '='));
  return line === undefined ? undefined : line.slice(key.length + 1);
}

run(async () => {
  // A user name that looks like mark-up must come back as text.
  const portico = await startPortico('config', { users: ['Guest=<b>guest</b>'] });
  try {
    const { base, browser, settingsFile } = portico;
    const admin = await browser.newContext({ httpCredentials: ADMIN, viewport: VIEWPORTS.desktop });
    const page = await admin.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));

    await page.goto(base + 'config.html?aktion=config');
    await assertVisible(page.getByRole('heading', { level: 1, name: 'Settings' }));
    const port = new URL(base).port;
    assert.equal(await page.getByLabel('Port').inputValue(), port);
    assert.equal(await page.locator('#USERNAMEGUEST').inputValue(), '<b>guest</b>');
    assert.equal(await page.locator('#USERNAME').inputValue(), 'admin');
    // Passwords are never sent to the browser.
    assert.equal(await page.locator('#PASSWORD').inputValue(), '');
    assert.equal(await page.locator('#PWGUEST').inputValue(), '');
    assert.equal(await page.locator('#IP').inputValue(), '127.0.0.1');
    assert.equal(await page.locator('#LANGUAGE').inputValue(), 'english');
    assert.equal(await page.locator('#LOGINPAGE').inputValue(), 'epg_list');
    assert.deepEqual(await page.locator('#IP option').evaluateAll((os) => os.slice(0, 2).map((o) => o.value)),
                     ['0.0.0.0', '127.0.0.1']);
    await shoot(page, 'config');

    // A port that is no port: a message, and the file is not touched.
    const before = fs.readFileSync(settingsFile, 'utf8');
    await page.getByLabel('Port').fill('70000');
    await page.locator('#USERNAME').fill('someone-else');
    await page.getByRole('button', { name: 'Save' }).click();
    await assertVisible(page.getByRole('alert').filter({ hasText: 'Nothing was saved: this is no port' }));
    assert.ok((await page.getByRole('alert').innerText()).includes('70000'));
    assert.equal(fs.readFileSync(settingsFile, 'utf8'), before);
    assert.equal(await page.locator('#USERNAME').inputValue(), 'admin');
    assert.equal(await page.getByLabel('Port').inputValue(), port);
    await shoot(page, 'config-refused');
    // The password never appears in the address bar, even though the form is sent with GET.
    assert.ok(!page.url().includes('PASSWORD'), page.url());

    // Enable the guest account with a password, and use it.
    await page.goto(base + 'config.html?aktion=config');
    await page.getByLabel('Allow the guest account').check();
    await page.locator('#USERNAMEGUEST').fill(GUEST.username);
    await page.locator('#PWGUEST').fill(GUEST.password);
    await page.getByRole('button', { name: 'Save' }).click();
    await assertVisible(page.getByRole('status').filter({ hasText: 'The settings are saved.' }));
    assert.equal(await page.locator('#PWGUEST').inputValue(), '');
    assert.equal(setting(settingsFile, 'AllowGuest'), '1');
    assert.equal(setting(settingsFile, 'Guest'), GUEST.username);
    const stored = setting(settingsFile, 'GuestPassword');
    assert.match(stored, /^\$argon2id\$/);
    assert.ok(!fs.readFileSync(settingsFile, 'utf8').includes(GUEST.password));
    assert.equal(await page.getByText('The new address and port take effect').count(), 0);

    const guest = await browser.newContext({ httpCredentials: GUEST });
    const gpage = await guest.newPage();
    const answer = await gpage.goto(base + 'epg_list.html?aktion=epg_list');
    assert.equal(answer.status(), 200);
    // The guest cannot open the configuration.
    await gpage.goto(base + 'config.html?aktion=config');
    assert.match(gpage.url(), /epg_list\.html\?aktion=epg_list$/);
    await guest.close();
    const wrong = await fetch(base + 'epg_list.html?aktion=epg_list', {
      headers: { Authorization: basicAuth({ username: GUEST.username, password: 'wrong' }) },
    });
    assert.equal(wrong.status, 401);

    // A save from another site is refused and changes nothing.
    const crossSite = await fetch(base + 'config.html?aktion=config&save=1&PORT=8123&USERNAME=x&LANGUAGE=english', {
      headers: { Authorization: basicAuth(ADMIN), 'Sec-Fetch-Site': 'cross-site' },
    });
    assert.equal(crossSite.status, 403);
    assert.equal(setting(settingsFile, 'User'), 'admin');

    // German: the page and the other pages in German.
    await page.goto(base + 'config.html?aktion=config');
    await page.getByLabel('Language').selectOption('deutsch');
    await page.getByRole('button', { name: 'Save' }).click();
    await assertVisible(page.getByRole('heading', { level: 1, name: 'Einstellungen' }));
    await assertVisible(page.getByRole('status').filter({ hasText: 'Die Einstellungen sind gespeichert.' }));
    assert.equal(await page.locator('html').getAttribute('lang'), 'de');
    assert.equal(setting(settingsFile, 'Language'), 'deutsch');
    await page.goto(base + 'epg_list.html?aktion=epg_list');
    await assertVisible(page.getByRole('navigation').getByRole('link', { name: 'Programmübersicht' }));
    await page.goto(base + 'teletext.html?aktion=teletext');
    await assertVisible(page.getByRole('link', { name: 'Nächste Seite' }));
    await page.goto(base + 'config.html?aktion=config');
    assert.equal(await page.getByLabel('Sprache').inputValue(), 'deutsch');
    await shoot(page, 'config-deutsch');

    // A new port is kept for the next start, and the page says so; this server stays where it is.
    await page.getByLabel('Port').fill(String(Number(port) === 65535 ? 65534 : Number(port) + 1));
    await page.getByRole('button', { name: 'Speichern' }).click();
    await assertVisible(page.getByRole('status').filter({ hasText: 'gelten ab dem nächsten Start des Servers' }));
    assert.notEqual(setting(settingsFile, 'Port'), port);
    assert.equal((await fetch(base + 'index.html', { headers: { Authorization: basicAuth(ADMIN) } })).status, 200);

    assert.deepEqual(errors, []);
  } finally {
    await portico.stop();
  }
});
