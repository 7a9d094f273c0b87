// Browser test of the guide pages: the real portico (headless) and telarion-sim with the sample
// fixtures, in an isolated runtime folder on a free port, driven through Debian's chromium.
//
//   node guide_browser_test.mjs <build-dir> [<source-dir>]
//
// Screenshots at desktop and phone widths go to tests/e2e/output/.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import {
  ADMIN, GUEST, VIEWPORTS, assertVisible, basicAuth, fixtures, outputDir, shoot, startPortico,
} from './browser_support.mjs';

async function main() {
  const { base, browser, stop } = await startPortico('guide', {
    general: ['AllowGuest=1', 'ShowRecWin=1'],
    users: [`Guest=${GUEST.username}`, `GuestPassword=${GUEST.password}`],
  });
  const auth = basicAuth(ADMIN);
  try {
    const admin = await browser.newContext({ httpCredentials: ADMIN, viewport: VIEWPORTS.desktop });
    const page = await admin.newPage();

    // Start page: a welcome, the navigation bar, the way on to the configured start page.
    await page.goto(base);
    await assertVisible(page.getByRole('heading', { name: 'Welcome' }));
    const nav = page.getByRole('navigation', { name: 'Main' });
    for (const label of ['Now', 'Today', 'Programme guide', 'Search', 'Timers', 'Recordings', 'Settings'])
      await assertVisible(nav.getByRole('link', { name: label, exact: true }));
    assert.equal(await page.getByRole('link', { name: 'Open my start page' }).getAttribute('href'),
                 'epg_list.html?aktion=epg_list');
    await shoot(page, 'start');

    // Programme overview: find a channel whose guide spans several days, through the selector.
    await page.getByRole('link', { name: 'Open my start page' }).click();
    const selector = page.getByLabel('Channel');
    await assertVisible(selector);
    const options = await selector.locator('option').evaluateAll((os) => os.map((o) => ({ value: o.value, text: o.textContent })));
    assert.ok(options.length >= 2, `the selector offers ${options.length} channels`);
    let chosen = null;
    for (const o of options) {
      await selector.selectOption(o.value);  // submits on change
      await page.waitForURL((u) => u.searchParams.get('chan_id') === o.value);
      if ((await page.locator('section.day h2').count()) >= 2) { chosen = o; break; }
    }
    assert.ok(chosen, 'no channel with entries on several days');
    assert.equal(await selector.inputValue(), chosen.value, 'the chosen channel is selected');
    await assertVisible(page.getByRole('heading', { level: 1, name: chosen.text }));
    const days = await page.locator('section.day h2').allTextContents();
    assert.equal(new Set(days).size, days.length, 'each day is headed once');
    for (const d of days) assert.match(d, new RegExp(`^${escapeRegExp(chosen.text)} \\| \\w+day, \\w+ \\d{1,2}, \\d{4}$`));
    const entries = page.locator('li.entry');
    assert.ok((await entries.count()) > 5, 'entries are listed');
    assert.match(await entries.first().locator('.time').textContent(), /^\d{1,2}:\d{2} [AP]M - \d{1,2}:\d{2} [AP]M$/);
    assert.ok(await entries.first().locator('a.rec').isVisible(), 'the administrator gets a record link');
    await shoot(page, 'overview');

    // Details: the first entries' pages until one with a genre, shown in brackets.
    const links = await entries.locator('a.title').evaluateAll((as) => as.slice(0, 40).map((a) => a.href));
    let detailsUrl = null;
    for (const href of links) {
      await page.goto(href);
      const genre = (await page.locator('.details .genre').textContent()).trim();
      if (genre) {
        assert.match(genre, /^\(.+\)$/);
        detailsUrl = href;
        break;
      }
    }
    assert.ok(detailsUrl, 'no entry with a genre among the first 40');
    assert.ok((await page.locator('.details h2').textContent()).trim().length > 0, 'the entry has a title');
    assert.match(await page.locator('.details .when').textContent(), /^\d{1,2}:\d{2} [AP]M - \d{1,2}:\d{2} [AP]M$/);
    await assertVisible(page.getByRole('heading', { level: 1, name: new RegExp(`^${escapeRegExp(chosen.text)} \\| `) }));
    await assertVisible(page.getByRole('link', { name: 'Record', exact: true }));
    assert.match(await page.getByRole('link', { name: 'Record', exact: true }).getAttribute('href'), /^timer_new\.html\?aktion=timer_new&channel=\d+&time=/);
    await shoot(page, 'details');
    // Switching stays on the page and reports that the viewer switches.
    await page.getByRole('link', { name: 'Switch to this channel' }).click();
    await assertVisible(page.getByRole('status').filter({ hasText: 'The viewer is switching to this channel.' }));
    assert.equal(page.url(), detailsUrl);
    await allChannelPages(page, base, auth);
    await admin.close();

    // A guest sees the same entry without record or switch links.
    const guest = await browser.newContext({ httpCredentials: GUEST, viewport: VIEWPORTS.desktop });
    const gpage = await guest.newPage();
    await gpage.goto(detailsUrl);
    assert.equal(await gpage.locator('.details h2').textContent(), await textOf(browser, ADMIN, detailsUrl, '.details h2'));
    assert.equal(await gpage.getByRole('link', { name: 'Record', exact: true }).count(), 0, 'no record link for a guest');
    assert.equal(await gpage.getByRole('link', { name: 'Switch to this channel' }).count(), 0, 'no switch link for a guest');
    await gpage.goto(base + `epg_list.html?aktion=epg_list&chan_id=${chosen.value}`);
    assert.ok((await gpage.locator('li.entry').count()) > 5);
    assert.equal(await gpage.getByRole('link', { name: 'Record', exact: true }).count(), 0, 'no record links in the guest overview');
    await shoot(gpage, 'overview-guest');
    // The guest's switch is not carried out, and the page says so.
    await gpage.getByRole('link', { name: 'Switch to this channel' }).click();
    await assertVisible(gpage.getByRole('status').filter({ hasText: 'Only the administrator can switch channels.' }));
    await guest.close();

    // Wrong credentials get no page.
    const stranger = await browser.newContext({ httpCredentials: { username: 'admin', password: 'wrong' } });
    const resp = await (await stranger.newPage()).goto(base + 'epg_list.html?aktion=epg_list');
    assert.equal(resp.status(), 401);
    await stranger.close();
  } finally {
    await stop();
  }
  console.log(`guide browser test passed; screenshots in ${outputDir}`);
}

// The channels the all-channel pages show: every sample channel not hidden from the guide, in
// list order (the sample has each guide channel once and guide data for all of them).
function guideChannels() {
  const lines = fs.readFileSync(path.join(fixtures, 'channels.tsv'), 'utf8').split('\n').filter((l) => l && !l.startsWith('#'));
  const head = lines.shift().split('\t');
  return lines.map((l) => Object.fromEntries(l.split('\t').map((v, i) => [head[i], v])))
    .filter((c) => (Number(c.flags) & 2) === 0);
}

async function allChannelPages(page, base, auth) {
  const channels = guideChannels();

  // Every link of the navigation bar leads to a page.
  await page.goto(base + 'epg_search.html?aktion=epg_search');
  const navLinks = await page.locator('.topbar nav a').evaluateAll((as) => as.map((a) => a.href));
  for (const href of navLinks) {
    const r = await fetch(href, { headers: { Authorization: auth } });
    const body = await r.text();
    assert.equal(r.status, 200, `${href} answers ${r.status}`);
    assert.ok(!body.includes('Template not prepared'), `${href} has a template`);
  }

  // Now: one cell per channel with an entry at this moment, three to a row on a wide screen.
  await page.goto(base + 'prog_summary.html?aktion=prog_summary');
  const cells = page.locator('article.nowcell');
  assert.deepEqual(await cells.locator('h2').allTextContents(), channels.map((c) => c.name));
  const firstRow = page.locator('.nowrow').first().locator('article.nowcell');
  assert.equal(await firstRow.count(), 3);
  const tops = await firstRow.evaluateAll((cs) => cs.map((c) => Math.round(c.getBoundingClientRect().top)));
  assert.equal(new Set(tops).size, 1, 'the first three cells share a row');
  assert.match(await cells.first().locator('.time').textContent(), /^\d{1,2}:\d{2} [AP]M - \d{1,2}:\d{2} [AP]M$/);
  await shoot(page, 'now');
  await page.setViewportSize(VIEWPORTS.phone);
  const lefts = await firstRow.evaluateAll((cs) => cs.map((c) => Math.round(c.getBoundingClientRect().left)));
  assert.equal(new Set(lefts).size, 1, 'one cell a row on a phone');
  await page.setViewportSize(VIEWPORTS.desktop);

  // A title word from the guide to search for.
  const someTitle = (await cells.nth(4).locator('a.title').textContent()).trim();
  const word = someTitle.split(/\s+/).find((w) => /^[A-Za-z]{4,}$/.test(w)) || someTitle.split(/\s+/)[0];
  const phrase = word.toLowerCase();

  // Time window: channels grouped by category, the first group open, the others closed.
  await page.goto(base + 'epg_daylist.html?aktion=epg_daylist&BYTIME=1');
  assert.equal(await page.locator('form.timeform').isVisible(), true);
  const categories = [...new Set(channels.map((c) => c.category))];
  assert.deepEqual(await page.locator('section.group > h2').allTextContents(), categories);
  for (const [g, category] of categories.entries()) {
    const sections = page.locator('section.group').nth(g).locator('details.channel');
    const names = (await sections.locator('summary .channelname').allTextContents()).map((t) => t.replace(/ \| .*$/, ''));
    assert.deepEqual(names, channels.filter((c) => c.category === category).map((c) => c.name));
    const open = await sections.evaluateAll((ds) => ds.map((d) => d.open));
    assert.ok(open.every((o) => o === (g === 0)), `group ${category}: open ${open}`);
  }
  const closed = page.locator('section.group').nth(1).locator('details.channel').first();
  assert.equal(await closed.locator('li.entry').first().isVisible(), false);
  await closed.locator('summary').click();
  await assertVisible(closed.locator('li.entry'));
  await shoot(page, 'daylist');
  // Without a mode the form waits behind its link; from a chosen time the entries start there.
  await page.goto(base + 'epg_daylist.html?aktion=epg_daylist');
  assert.equal(await page.locator('form.timeform').isVisible(), false);
  await page.getByRole('link', { name: 'Choose a time' }).click();
  await page.locator('input[name=fromtime]').fill('20:00');
  await page.getByRole('button', { name: 'Show', exact: true }).click();
  await page.waitForURL((u) => u.searchParams.get('fromtime') === '20:00');
  const firstTimes = await page.locator('details.channel').first().locator('.time').allTextContents();
  assert.ok(firstTimes.length > 0);
  assert.match(firstTimes[firstTimes.length - 1], / - \d{1,2}:\d{2} [AP]M$/);

  // Search: the form first, then a phrase in titles only.
  await page.goto(base + 'epg_search.html?aktion=epg_search');
  assert.equal(await page.getByLabel('Title').isChecked(), true);
  assert.equal(await page.getByLabel('Short text').isChecked(), true);
  assert.equal(await page.getByLabel('Description').isChecked(), false);
  assert.equal(await page.locator('#genreselect').inputValue(), '-1');
  assert.equal(await page.locator('#chan_id').inputValue(), '-1');
  await shoot(page, 'search-form');
  await page.getByLabel('Search for').fill(phrase);
  await page.getByLabel('Short text').uncheck();
  await page.getByRole('button', { name: 'Search', exact: true }).click();
  await page.waitForURL((u) => u.searchParams.get('searchphrase') === phrase);
  const results = page.locator('li.entry');
  const found = await results.count();
  assert.ok(found > 0, `nothing found for ${phrase}`);
  assert.equal(await page.locator('p.count strong').textContent(), String(found));
  for (const t of await results.locator('a.title').allTextContents())
    assert.ok(t.toLowerCase().includes(phrase), `${t} does not contain ${phrase}`);
  assert.equal(await page.getByLabel('Search for').inputValue(), phrase);
  // Each channel's results start `uneven`.
  for (const cls of await page.locator('section.day li.entry:first-child').evaluateAll((ls) => ls.map((l) => l.className)))
    assert.match(cls, /uneven/);
  await shoot(page, 'search-results');

  // Narrow by the genre and the start hour of a result: learn them from its details.
  let narrowed = null;
  const hrefs = await results.locator('a.title').evaluateAll((as) => as.slice(0, 30).map((a) => a.href));
  for (const href of hrefs) {
    await page.goto(href);
    const genre = (await page.locator('.details .genre').textContent()).trim().replace(/^\(|\)$/g, '');
    const start = (await page.locator('.details .when').textContent()).match(/^(\d{1,2}):\d{2} ([AP])M/);
    if (!genre || !start) continue;
    const hour = (Number(start[1]) % 12) + (start[2] === 'P' ? 12 : 0);
    narrowed = { genre, hour, title: (await page.locator('.details h2').textContent()).trim() };
    break;
  }
  assert.ok(narrowed, 'no result with a genre');
  await page.goto(base + 'epg_search.html?aktion=epg_search');
  await page.getByLabel('Search for').fill(phrase);
  await page.getByLabel('Short text').uncheck();
  await page.locator('#genreselect').selectOption({ label: narrowed.genre });
  await page.locator('input[name=startH]').fill(String(narrowed.hour));
  await page.locator('input[name=endH]').fill(String(narrowed.hour));
  await page.getByRole('button', { name: 'Search', exact: true }).click();
  await page.waitForURL((u) => u.searchParams.get('genreselect') !== null);
  const narrow = page.locator('li.entry');
  const narrowCount = await narrow.count();
  assert.ok(narrowCount > 0 && narrowCount <= found, `narrowed to ${narrowCount} of ${found}`);
  assert.equal(await page.locator('#genreselect option:checked').textContent(), narrowed.genre);
  for (const time of await narrow.locator('.time').allTextContents()) {
    const m = time.match(/(\d{1,2}):(\d{2}) ([AP])M - /);
    assert.ok(m, time);
    assert.equal((Number(m[1]) % 12) + (m[3] === 'P' ? 12 : 0), narrowed.hour, time);
  }
  await shoot(page, 'search-narrowed');
  // A result opens its details.
  const pick = narrow.first().locator('a.title');
  const pickTitle = (await pick.textContent()).trim();
  await pick.click();
  await page.waitForURL(/aktion=epg_details/);
  assert.equal((await page.locator('.details h2').textContent()).trim(), pickTitle);
  assert.equal((await page.locator('.details .genre').textContent()).trim(), `(${narrowed.genre})`);

  // The channel fragment: the viewer's whole list, the channel it plays selected.
  await page.goto(base + 'fb.html');
  const all = fs.readFileSync(path.join(fixtures, 'channels.tsv'), 'utf8').split('\n').filter((l) => l && !l.startsWith('#')).length - 1;
  assert.equal(await page.locator('#switch option').count(), all);
  assert.equal(await page.locator('#switch option[selected]').count(), 1);
  await shoot(page, 'fragment');
}

async function textOf(browser, credentials, url, selector) {
  const ctx = await browser.newContext({ httpCredentials: credentials });
  const p = await ctx.newPage();
  await p.goto(url);
  const t = await p.locator(selector).textContent();
  await ctx.close();
  return t;
}

function escapeRegExp(s) {
  return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

main().then(() => process.exit(0), (e) => { console.error(e); process.exit(1); });
