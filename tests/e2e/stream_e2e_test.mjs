// Black-box test of stream control with the real libvlc, the real relay plug-in inside
// telarion-sim and ffprobe: a recording started from the stream page, the whole road of a
// channel start, "stop", and two starts from one client.
//
//   node stream_e2e_test.mjs <build-dir> <source-dir>

import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { RECORDING_ID, StreamSystem, broadcastPort, probe, refused, waitFor } from './stream_e2e_support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const system = new StreamSystem(path.resolve(process.argv[2] || path.join(here, '../../build')),
                                path.resolve(process.argv[3] || path.join(here, '../..')));

function kinds(streams) {
  return streams.map((s) => `${s.codec_type}:${s.codec_name}`).sort();
}

async function start(query) {
  const r = await system.get(`streamconfig2.html?aktion=streamconfig2&start=1&Player=VLC&${query}`);
  assert.equal(r.status, 200, `start ${query}`);
  const page = await r.text();
  // The settings form comes back when the start was refused: say why.
  assert.doesNotMatch(page, /name="PORT"/, `start ${query} gave the settings form back: ${page.slice(0, 2000)}`);
  return page;
}

let failures = 0;
let checks = 0;
async function check(name, body) {
  checks++;
  try {
    await body();
    console.log(`ok - ${name}`);
  } catch (e) {
    failures++;
    console.log(`not ok - ${name}\n  ${e.stack}`);
  }
}

async function main() {
  await system.start();
  try {
    await check('a recording started from the stream page is served on the chosen port', async () => {
      const port = await broadcastPort();
      const page = await start(`recid=${RECORDING_ID}&PORT=${port}`);
      assert.match(page, new RegExp(`http://127\\.0\\.0\\.1:${port}`), 'the separate-player page names the stream');
      assert.match(page, new RegExp(`stream=start&amp;ip=127\\.0\\.0\\.1:${port}&amp;player=VLC`));
      assert.deepEqual(kinds(await probe(`http://127.0.0.1:${port}`)), ['audio:mp2', 'video:mpeg2video']);
    });

    let channelPort;
    await check('a channel start runs the whole road: viewer, plug-in on 2349, broadcast', async () => {
      channelPort = await broadcastPort();
      await start(`chid=0&PORT=${channelPort}`);
      // Telarion One: H.264 video, MPEG and AC-3 audio, passed through untouched.
      assert.deepEqual(kinds(await probe(`http://127.0.0.1:${channelPort}`)), ['audio:ac3', 'audio:mp2', 'video:h264']);
    });

    await check('"stop" ends the client\'s broadcast and frees its port', async () => {
      assert.ok(channelPort, 'no channel broadcast to stop');
      assert.equal(await refused(channelPort), false);
      const r = await system.get('streamconfig2.html?stream=stop');
      await r.arrayBuffer();
      await waitFor('the port to close', () => refused(channelPort), 5000);
    });

    await check('the playlist points the player at the broadcast; a line break in its address is refused', async () => {
      const r = await system.get('streamconfig2.html?stream=start&ip=127.0.0.1:3335&player=VLC');
      assert.equal(r.status, 200);
      assert.equal(r.headers.get('content-type'), 'video/mpeg4; charset=utf-8');
      assert.equal(r.headers.get('content-disposition'), 'attachment; filename="streaming.vlc"');
      assert.equal(await r.text(), '#EXTM3U\r\nhttp://127.0.0.1:3335\n');
      const bad = await system.get('streamconfig2.html?stream=start&player=VLC&ip=a:1%0Afile:///etc/passwd');
      assert.equal(bad.status, 400);
    });

    await check('two starts from one client leave one broadcast', async () => {
      const first = await broadcastPort();
      await start(`chid=0&PORT=${first}`);
      const second = await broadcastPort();
      await start(`recid=${RECORDING_ID}&PORT=${second}`);
      await waitFor('the first broadcast to end', () => refused(first), 5000);
      assert.deepEqual(kinds(await probe(`http://127.0.0.1:${second}`)), ['audio:mp2', 'video:mpeg2video']);
      // The program's end stops it too.
      await system.stop();
      await waitFor('the broadcast to end with the program', () => refused(second), 5000);
    });

  } finally {
    await system.stop();
  }
  console.log(`${checks - failures} passed, ${failures} failed`);
  process.exit(failures ? 1 : 0);
}

main().catch((e) => {
  console.error(e);
  system.stop().finally(() => process.exit(1));
});
