// Browser test of the teletext viewer against the real portico and telarion-sim: page 100 to
// the next page and into a sub-page, page-number links, typed numbers, colour keys, mosaics,
// escaping of the page text, the phone's width and the guest's redirect.
//
//   node teletext_browser_test.mjs <build-dir> [<source-dir>]
//
// Screenshots go to tests/e2e/output/.

import assert from 'node:assert/strict';
import { ADMIN, VIEWPORTS, assertVisible, basicAuth, run, shoot, startPortico } from './browser_support.mjs';

const GUEST = { username: 'guest', password: 'e2e-guest-secret' };

async function screenText(page) {
  return page.locator('#tt-screen .tt-page').innerText();
}

async function shownPage(page, number, text) {
  await page.waitForFunction(([n, t]) => {
    const frame = document.querySelector('#tt-screen .tt-page');
    return frame && frame.dataset.page === n && frame.innerText.includes(t);
  }, [number, text], { timeout: 10000 });
  assert.equal(await page.locator('#tt-number').inputValue(), number);
}

run(async () => {
  const portico = await startPortico('teletext', {
    general: ['AllowGuest=1'],
    users: [`Guest=${GUEST.username}`, `GuestPassword=${GUEST.password}`],
  });
  try {
    const { base, browser } = portico;
    const admin = await browser.newContext({ httpCredentials: ADMIN, viewport: VIEWPORTS.desktop });
    const page = await admin.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));

    // Page 100 without parameters: the coloured index, its links and its colour keys.
    await page.goto(base + 'teletext.html?aktion=teletext');
    await shownPage(page, '100', 'TELARION TEXT');
    const yellow = page.locator('#tt-screen span.f3', { hasText: 'News in brief' });
    assert.equal(await yellow.evaluate((e) => getComputedStyle(e).color), 'rgb(255, 255, 0)');
    assert.equal(await page.locator('#tt-screen a[data-page="400"]').count() > 0, true);
    for (const [colour, target] of [['red', '101'], ['green', '200'], ['yellow', '300'], ['cyan', '400']])
      assert.equal(await page.locator(`#tt-keys .tt-key.${colour}`).innerText(), target, colour);
    // The quiz answer stays hidden until revealed.
    const answer = page.locator('#tt-screen span.cc', { hasText: '42' });
    assert.equal(await answer.evaluate((e) => getComputedStyle(e).color), 'rgba(0, 0, 0, 0)');
    await page.getByRole('button', { name: 'Reveal' }).click();
    assert.notEqual(await answer.evaluate((e) => getComputedStyle(e).color), 'rgba(0, 0, 0, 0)');
    await shoot(page, 'teletext-index');

    // At a phone's width the whole 40-column page fits without sideways scrolling.
    await page.setViewportSize(VIEWPORTS.phone);
    const fits = await page.evaluate(() => {
      const frame = document.querySelector('#tt-screen .tt-page').getBoundingClientRect();
      return { right: frame.right, width: document.documentElement.scrollWidth };
    });
    assert.ok(fits.right <= VIEWPORTS.phone.width && fits.width <= VIEWPORTS.phone.width, JSON.stringify(fits));
    await page.setViewportSize(VIEWPORTS.desktop);

    // Next page, in place, with the address following.
    await page.getByRole('link', { name: 'Next page' }).click();
    await shownPage(page, '101', 'NEWS IN BRIEF');
    assert.match(page.url(), /teletext\.html\?aktion=teletext&page=101&sub=0$/);
    // The broadcaster's text is shown as text, never taken as mark-up.
    assert.ok((await screenText(page)).includes('Markets <&> "quotes" {unchanged} '));

    // A page-number link on the page: the weather map in block mosaics.
    await page.locator('#tt-screen a[data-page="400"]').first().click();
    await shownPage(page, '400', 'WEATHER');
    assert.ok(await page.locator('#tt-screen .m').count() > 100);
    assert.ok(await page.locator('#tt-screen .m.sep').count() > 10);
    await shoot(page, 'teletext-mosaic');

    // Typing a page number anywhere on the page: a page with sub-pages, then through them.
    await page.locator('body').click({ position: { x: 5, y: 300 } });
    await page.keyboard.type('777');
    await shownPage(page, '777', 'Subtitles are shown on page 777.');
    await assertVisible(page.locator('#tt-subs'));
    assert.equal(await page.locator('#tt-sublabel').innerText(), 'Sub-page 1');
    await page.getByRole('button', { name: 'Next sub-page' }).click();
    await shownPage(page, '777', 'Sub-page two of two.');
    assert.equal(await page.getByRole('button', { name: 'Next sub-page' }).isDisabled(), true);
    await page.keyboard.press('ArrowLeft');
    await shownPage(page, '777', 'Subtitles are shown on page 777.');
    await shoot(page, 'teletext-subpage');

    // Arrow keys step through the pages; the number field takes a page too.
    await page.keyboard.press('ArrowDown');
    await shownPage(page, '400', 'WEATHER');
    await page.locator('#tt-number').fill('200');
    await shownPage(page, '200', 'SPORT');
    // Back in the browser's history.
    await page.goBack();
    await shownPage(page, '400', 'WEATHER');

    // A page that is not there.
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    await page.keyboard.type('555');
    await shownPage(page, '555', 'No Data');

    // A colour key.
    await page.goto(base + 'teletext.html?aktion=teletext&page=200');
    await shownPage(page, '200', 'SPORT');
    await page.locator('#tt-keys .tt-key.yellow').click();
    await shownPage(page, '300', 'TV GUIDE');

    // Without script the page still navigates: the step links go through the server.
    const plain = await browser.newContext({ httpCredentials: ADMIN, javaScriptEnabled: false });
    const noScript = await plain.newPage();
    await noScript.goto(base + 'teletext.html?aktion=teletext&page=101&sub=0&direction=next');
    assert.equal(await noScript.locator('#tt-number').inputValue(), '200');
    const framed = await (await noScript.waitForSelector('iframe.tt-frame')).contentFrame();
    await framed.waitForSelector('text=Football');
    await plain.close();

    // The guest gets the programme guide instead.
    const guest = await browser.newContext({ httpCredentials: GUEST });
    const gpage = await guest.newPage();
    await gpage.goto(base + 'teletext.html?aktion=teletext&page=101');
    assert.match(gpage.url(), /epg_list\.html\?aktion=epg_list$/);
    const body = await fetch(base + 'teletextbody?aktion=teletext&page=101', {
      headers: { Authorization: basicAuth(GUEST) }, redirect: 'manual',
    });
    assert.equal(body.status, 302);
    await guest.close();

    assert.deepEqual(errors, []);
  } finally {
    await portico.stop();
  }
});
