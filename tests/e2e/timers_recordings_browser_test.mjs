// Browser test of the timer, recordings and properties pages: the real portico (headless) and
// telarion-sim with the sample fixtures and a state folder of its own, in an isolated runtime
// folder on a free port, driven through Debian's chromium.
//
//   node timers_recordings_browser_test.mjs <build-dir> [<source-dir>]
//
// Screenshots at desktop and phone widths go to tests/e2e/output/.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import {
  ADMIN, GUEST, VIEWPORTS, basicAuth, outputDir, shoot, startPortico,
} from './browser_support.mjs';

// The sim's timers as it keeps them: id -> row by column name.
function stateTimers(state) {
  const [head, ...rows] = fs.readFileSync(path.join(state, 'timers.tsv'), 'utf8').trim().split('\n');
  const names = head.split('\t');
  const out = new Map();
  for (const r of rows) {
    const cells = r.split('\t');
    out.set(cells[0], Object.fromEntries(names.map((n, i) => [n, cells[i]])));
  }
  return out;
}

async function main() {
  // The record window is off: the guide's record link sets the timer in one click.
  const { base, state, browser, stop, restartPortico } = await startPortico('timers', {
    general: ['AllowGuest=1', 'ShowRecWin=0'],
    users: [`Guest=${GUEST.username}`, `GuestPassword=${GUEST.password}`],
  });
  const auth = basicAuth(ADMIN);
  try {
    const admin = await browser.newContext({ httpCredentials: ADMIN, viewport: VIEWPORTS.desktop });
    const page = await admin.newPage();
    page.on('dialog', (d) => d.accept());

    // --- Timers ---
    await page.goto(base + 'timer_list.html?aktion=timer_list');
    const rows = page.locator('li.timer');
    const before = await rows.count();
    assert.equal(before, 3, 'the fixture timers are listed');
    assert.match(await rows.first().locator('.time').textContent(), /^\w{3} \d{2}\.\d{2} \d{1,2}:\d{2} [AP]M - \d{1,2}:\d{2} [AP]M$/);
    assert.equal(await page.locator('li.timer .badge.muted').count(), 1, 'the disabled fixture timer is marked');
    await shoot(page, 'timer-list');

    // One click on a guide entry's record link sets the timer; the page stays.
    await page.goto(base + 'epg_list.html?aktion=epg_list');
    const entry = page.locator('li.entry').nth(3);
    const title = (await entry.locator('a.title').textContent()).trim();
    const overviewUrl = page.url();
    await entry.locator('a.rec').click();
    await entry.locator('a.rec.recorded').waitFor({ timeout: 10000 });
    assert.equal(page.url(), overviewUrl, 'the overview stays');

    await page.goto(base + 'timer_list.html?aktion=timer_list');
    assert.equal(await rows.count(), before + 1);
    const row = rows.filter({ has: page.locator('.title', { hasText: title }) });
    assert.equal(await row.count(), 1, `the timer for "${title}" is listed`);
    const id = await row.getAttribute('data-id');
    assert.ok(stateTimers(state).has(id), 'the viewer keeps the new timer');

    // Edit: another end time, Sunday and Saturday; back on the list with the change.
    await row.getByRole('link', { name: 'Edit' }).click();
    await page.waitForURL(/aktion=timer_new&id=/);
    assert.equal(await page.getByLabel('Title').inputValue(), title);
    assert.ok((await page.locator('#channel option:checked').textContent()).length > 0, 'the timer\'s channel is selected');
    await shoot(page, 'timer-edit');
    await page.locator('input[name=stoph]').fill('23');
    await page.locator('input[name=stopm]').fill('59');
    await page.getByLabel('Sun').check();
    await page.getByLabel('Sat').check();
    await page.getByRole('button', { name: 'Save' }).click();
    await page.waitForURL(/timer_list\.html\?aktion=timer_list$/);
    const changed = rows.filter({ has: page.locator('.title', { hasText: title }) });
    assert.match(await changed.locator('.time').textContent(), / - 11:59 PM$/);
    const kept = stateTimers(state).get(id);
    assert.equal(kept.days, 'T-----T', 'Sunday and Saturday');
    assert.equal(Math.round(Number(kept.end) * 1440), 23 * 60 + 59);
    await changed.getByRole('link', { name: 'Edit' }).click();
    assert.ok(await page.getByLabel('Sun').isChecked());
    assert.ok(await page.getByLabel('Sat').isChecked());
    assert.ok(!(await page.getByLabel('Mon').isChecked()));

    // A date that is not one saves nothing and says why.
    const bad = await page.request.get(base + `timer_add.html?aktion=timer_add&save=1&source=timer_edit&timer_id=${id}` +
                                        '&channel=x&dor=31.31.2026&starth=1&stoph=2&title=broken&D1=1');
    assert.equal(bad.status(), 400);
    assert.match(await bad.text(), /dor/);
    assert.deepEqual(stateTimers(state).get(id), kept, 'nothing half-saved');
    // Only this server is a target to return to.
    const away = await fetch(base + 'timer_add.html?aktion=timer_add&silent=1&do=1&referer=http%3A%2F%2Fevil.example%2F',
                             { headers: { Authorization: auth }, redirect: 'manual' });
    assert.equal(away.status, 302);
    assert.equal(away.headers.get('location'), 'timer_list.html?aktion=timer_list');

    // Delete it.
    await page.goto(base + 'timer_list.html?aktion=timer_list');
    await rows.filter({ has: page.locator('.title', { hasText: title }) }).getByRole('link', { name: 'Delete' }).click();
    await page.waitForURL(/aktion=timer_list$/);
    assert.equal(await rows.count(), before);
    assert.equal(await rows.filter({ has: page.locator('.title', { hasText: title }) }).count(), 0);
    assert.ok(!stateTimers(state).has(id));

    // The blank editor.
    await page.getByRole('link', { name: 'New timer' }).click();
    await page.waitForURL(/aktion=timer_new&do=1/);
    assert.match(await page.getByLabel('Date').inputValue(), /^\d{1,2}\/\d{1,2}\/\d{4}$/);
    await shoot(page, 'timer-new');

    // --- Recordings ---
    const recFolder = path.join(state, 'recordings');
    await page.goto(base + 'rec_list.html?aktion=rec_list');
    const recs = page.locator('li.recording');
    assert.equal(await recs.count(), 3);
    const channels = async () => (await recs.locator('.channel').allTextContents()).map((t) => t.trim());
    assert.equal(await page.locator('li.recording .badge.new:not(:empty)').count(), 1, 'one recording was never played');
    assert.equal(await recs.filter({ hasText: 'rec3.ts' }).count(), 1, 'a recording without title shows its file name');
    await shoot(page, 'rec-list');

    await page.getByRole('link', { name: 'Channel', exact: true }).click();
    await page.waitForURL(/sort=Channel(%20|\+| )asc/);
    const ascending = await channels();
    assert.deepEqual(ascending, [...ascending].sort());
    await page.getByRole('link', { name: 'Channel', exact: true }).click();
    await page.waitForURL(/sort=Channel(%20|\+| )desc/);
    assert.deepEqual(await channels(), [...ascending].reverse());
    // The date link keeps its default (newest first) while another column is sorted.
    await page.getByRole('link', { name: 'Date', exact: true }).click();
    await page.waitForURL(/sort=Time(%20|\+| )desc/);

    // Refresh finds new files; deleting one removes its file too.
    fs.writeFileSync(path.join(recFolder, 'extra show.ts'), Buffer.alloc(188 * 10, 0x47));
    fs.writeFileSync(path.join(recFolder, 'gone soon.ts'), Buffer.alloc(188 * 10, 0x47));
    await page.getByRole('link', { name: 'Look for new recordings' }).click();
    await page.waitForURL(/aktion=rec_list&sort=Time(%20|\+| )desc$/);
    assert.equal(await recs.count(), 5, 'the refresh lists the new files');
    const extra = recs.filter({ hasText: 'extra show' });
    assert.equal(await extra.count(), 1);
    await extra.getByRole('link', { name: 'Delete' }).click();
    await page.waitForURL(/aktion=rec_list$/);
    assert.equal(await recs.filter({ hasText: 'extra show' }).count(), 0);
    assert.ok(!fs.existsSync(path.join(recFolder, 'extra show.ts')), 'the file is gone');

    // Clean-up drops the entries whose file is missing, and only those.
    fs.rmSync(path.join(recFolder, 'gone soon.ts'));
    await page.getByRole('link', { name: 'Clean up' }).click();
    await page.waitForURL(/aktion=rec_list&sort=Time(%20|\+| )desc$/);
    assert.equal(await recs.filter({ hasText: 'gone soon' }).count(), 0);
    assert.equal(await recs.count(), fs.readdirSync(recFolder).filter((f) => f.endsWith('.ts')).length);

    // --- Properties ---
    await page.goto(base + 'properties.html');
    assert.ok((await page.locator('ul.properties li').count()) > 0, 'the viewer reports properties');
    await shoot(page, 'properties');
    await admin.close();

    // --- A guest: lists without edit and delete links, no editor, no recordings ---
    const guest = await browser.newContext({ httpCredentials: GUEST, viewport: VIEWPORTS.desktop });
    const gpage = await guest.newPage();
    await gpage.goto(base + 'timer_list.html?aktion=timer_list');
    assert.equal(await gpage.locator('li.timer').count(), before);
    assert.equal(await gpage.getByRole('link', { name: 'Edit' }).count(), 0);
    assert.equal(await gpage.getByRole('link', { name: 'Delete' }).count(), 0);
    await shoot(gpage, 'timer-list-guest');
    await gpage.goto(base + `timer_new.html?aktion=timer_new&id=${[...stateTimers(state).keys()][0]}`);
    assert.match(gpage.url(), /timer_list\.html\?aktion=timer_list$/);
    await gpage.goto(base + 'rec_list.html?aktion=rec_list');
    assert.match(gpage.url(), /epg_list\.html\?aktion=epg_list$/);
    const timersBefore = stateTimers(state);
    await gpage.goto(base + `timer_list.html?aktion=timer_delete&id=${[...timersBefore.keys()][0]}`);
    assert.equal(stateTimers(state).size, timersBefore.size, 'a guest deletes nothing');
    await guest.close();

    // With the record window on, the record link opens the editor prefilled in a window of
    // its own; saving sets the timer and closes that window.
    await restartPortico((text) => text.replace('ShowRecWin=0', 'ShowRecWin=1'));
    const windowed = await browser.newContext({ httpCredentials: ADMIN, viewport: VIEWPORTS.desktop });
    const opener = await windowed.newPage();
    await opener.goto(base + 'epg_list.html?aktion=epg_list');
    const later = opener.locator('li.entry').nth(5);
    const laterTitle = (await later.locator('a.title').textContent()).trim();
    const [popup] = await Promise.all([windowed.waitForEvent('page'), later.locator('a.rec').click()]);
    await popup.waitForLoadState();
    assert.match(popup.url(), /aktion=timer_new&.*channel=/);
    assert.equal(await popup.getByLabel('Title').inputValue(), laterTitle);
    const timersThen = stateTimers(state).size;
    await Promise.all([popup.waitForEvent('close'), popup.getByRole('button', { name: 'Save' }).click()]);
    assert.equal(stateTimers(state).size, timersThen + 1);
    assert.ok([...stateTimers(state).values()].some((t) => t.description === laterTitle));
    assert.match(opener.url(), /epg_list\.html/, 'the guide stays where it was');
    await windowed.close();
  } finally {
    await stop();
  }
  console.log(`timers and recordings browser test passed; screenshots in ${outputDir}`);
}

main().then(() => process.exit(0), (e) => { console.error(e); process.exit(1); });
