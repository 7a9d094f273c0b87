// Browser test of playback in the page: the stream page's form with "Play in this page", a
// channel start, and the broadcast playing in the page's <video> through the server's own
// origin; the video's time advances and its picture is not blank. Closing the page stops the
// broadcast after its grace time.
//
//   node stream_browser_test.mjs <build-dir> <source-dir>
//
// Screenshots at desktop and phone widths go to tests/e2e/output/.

import assert from 'node:assert/strict';
import fs from 'node:fs';

import { VIEWPORTS, buildDir, launchBrowser, outputDir, shoot, sourceDir } from './browser_support.mjs';
import { ADMIN, StreamSystem, broadcastPort, refused, waitFor } from './stream_e2e_support.mjs';

const system = new StreamSystem(buildDir, sourceDir);

async function main() {
  fs.mkdirSync(outputDir, { recursive: true });
  await system.start();
  const browser = await launchBrowser(['--autoplay-policy=no-user-gesture-required']);
  try {
    const context = await browser.newContext({ httpCredentials: ADMIN, viewport: VIEWPORTS.desktop });
    const page = await context.newPage();

    // The form, reached as the details page's "Watch" link reaches it.
    await page.goto(system.base + 'streamconfig2.html?aktion=streamconfig2&chid=0');
    await shoot(page, 'stream-settings');
    const port = await broadcastPort();
    await page.getByLabel('Port', { exact: true }).fill(String(port));
    assert.equal(await page.getByLabel('Play in this page').isChecked(), true, 'in-page playback is the default');
    await page.getByRole('button', { name: 'Start', exact: true }).click();
    await page.waitForURL((u) => u.searchParams.get('start') === '1');

    // The chosen preset ("LAN VLC") passes MPEG audio through: the page says it plays "Browser".
    assert.match(await page.locator('.notice q').textContent(), /LAN VLC/);
    const video = page.locator('video#live');
    await video.waitFor();
    await waitFor('the video to play', () => video.evaluate((v) => v.currentTime > 1.5), 30000);
    const t1 = await video.evaluate((v) => v.currentTime);
    await page.waitForTimeout(2000);
    const t2 = await video.evaluate((v) => v.currentTime);
    assert.ok(t2 > t1 + 1, `the video's time advances (${t1} -> ${t2})`);

    // The picture: a test pattern has many colours; a blank frame has one. Sound can start the
    // clock before the first picture is decoded on a busy machine: wait for a frame.
    await waitFor('a decoded picture', () => video.evaluate((v) => v.videoWidth > 0 && v.readyState >= 2), 30000)
      .catch(async (e) => {
        const state = await video.evaluate((v) => ({
          width: v.videoWidth, readyState: v.readyState, time: v.currentTime, error: v.error && v.error.message,
          buffered: Array.from({ length: v.buffered.length }, (_, i) => [v.buffered.start(i), v.buffered.end(i)]),
          frames: v.getVideoPlaybackQuality && v.getVideoPlaybackQuality().totalVideoFrames,
        }));
        throw new Error(`${e.message}: ${JSON.stringify(state)}`);
      });
    const spread = await video.evaluate((v) => {
      const c = document.createElement('canvas');
      c.width = v.videoWidth;
      c.height = v.videoHeight;
      const g = c.getContext('2d');
      g.drawImage(v, 0, 0);
      const d = g.getImageData(0, 0, c.width, c.height).data;
      let min = 255, max = 0;
      const colours = new Set();
      for (let i = 0; i < d.length; i += 4 * 7) {
        const y = (d[i] * 299 + d[i + 1] * 587 + d[i + 2] * 114) / 1000;
        min = Math.min(min, y);
        max = Math.max(max, y);
        colours.add((d[i] >> 4) * 256 + (d[i + 1] >> 4) * 16 + (d[i + 2] >> 4));
      }
      return { width: c.width, height: c.height, range: max - min, colours: colours.size };
    });
    assert.ok(spread.width > 0 && spread.height > 0, 'the video has a picture size');
    assert.ok(spread.range > 100 && spread.colours > 8, `the frame is not blank (${JSON.stringify(spread)})`);
    await shoot(page, 'stream-in-page');

    // A closed page leaves no transcoder running: the broadcast stops after its grace time.
    assert.equal(await refused(port), false, 'the broadcast serves while the page plays');
    await context.close();
    await waitFor('the broadcast to stop after the page has gone', () => refused(port), 45000);
    console.log('1 passed, 0 failed');
  } finally {
    await browser.close();
    await system.stop();
  }
}

main().catch((e) => {
  console.error(e);
  console.log('0 passed, 1 failed');
  system.stop().finally(() => process.exit(1));
});
