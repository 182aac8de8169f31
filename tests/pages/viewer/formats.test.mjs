// The splat files that current tools write: each opens in the viewer and looks like the PLY it
// was made from; a file the viewer cannot show is reported to the native side and the scene
// shown before stays. The third-party files are written at test time by the installed writers
// (lib/outside_writers.mjs) from a PLY of ours.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startViewerHarness, waitLoaded, readFrame } from './viewer_harness.mjs';
import { encodePly, encodeSplat, encodeKsplat, makeScene } from '../lib/splat_fixtures.mjs';
import { splatTransform, spzJs, spzVersion } from '../lib/outside_writers.mjs';

let h;
let page;
let reference;
const splats = makeScene();

// name, writer (file path -> promise), for SPZ the version the file must carry, and the mean
// difference allowed (default 4).
const FILES = [
  { name: 'ours.ply', write: (f) => fs.writeFileSync(f, encodePly(splats, { camera: true })) },
  { name: '3dgs-sh3.ply', write: (f) => fs.writeFileSync(f, encodePly(splats, { shDegree: 3, normals: true })) },
  { name: 'sh1.ply', write: (f) => fs.writeFileSync(f, encodePly(splats, { shDegree: 1 })) },
  { name: 'scene.splat', write: (f) => fs.writeFileSync(f, encodeSplat(splats)) },
  { name: 'scene.ksplat', write: (f) => fs.writeFileSync(f, encodeKsplat(splats)) },
  { name: 'spz-v2.spz', version: 2, write: (f) => spzJs(source('plain.ply'), f) },
  { name: 'spz-v3.spz', version: 3, write: (f) => splatTransform(source('ours.ply'), f, ['--spz-version', '3']) },
  { name: 'spz-v4.spz', version: 4, write: (f) => splatTransform(source('ours.ply'), f, ['--spz-version', '4']) },
  { name: 'scene.sog', write: (f) => splatTransform(source('ours.ply'), f, ['--gpu', 'cpu']) },
  { name: 'scene.compressed.ply', mean: 6, write: (f) => splatTransform(source('3dgs-sh3.ply'), f) },
];
const source = (name) => path.join(h.fixtures, name);

before(async () => {
  h = await startViewerHarness('pages-formats');
  fs.writeFileSync(source('plain.ply'), encodePly(splats));
  for (const f of FILES) await f.write(source(f.name));
  const v4 = fs.readFileSync(source('spz-v4.spz'));
  // Damaged and misnamed files, and a valid file without splats.
  fs.writeFileSync(source('truncated.spz'), v4.subarray(0, Math.floor(v4.length / 2)));
  const ply = fs.readFileSync(source('ours.ply'));
  fs.writeFileSync(source('truncated.ply'), ply.subarray(0, Math.floor(ply.length / 3)));
  fs.writeFileSync(source('text.ply'), 'not a splat file\n');
  fs.writeFileSync(source('empty.ply'), encodePly([]));
  fs.writeFileSync(source('scene.png'), ply);

  page = await h.open({ nreso: 1, mode: 0 }, { host: true });
  await page.evaluate(() => window.ChgstFromNative(2));
  reference = await show('ours.ply');
});
after(async () => h && h.close());

// Opens `name` through FileFromNative and returns the left eye's image once it is drawn.
async function show(name) {
  const before = await page.evaluate(() => window.gaus3d.spmesh.uuid);
  await page.evaluate((n) => window.FileFromNative(`/fixtures/${encodeURIComponent(n)}`), name);
  await page.waitForFunction((u) => window.gaus3d.spmesh.uuid !== u, before, { timeout: 30000 });
  await waitLoaded(page);
  assert.equal(await page.evaluate(() => window.gaus3d.spmesh.numSplats), splats.length, `${name}: splat count`);
  // Spark sorts in a worker, a frame behind: read until two frames agree.
  let last = null;
  for (let i = 0; i < 20; i++) {
    const { L } = await readFrame(page);
    if (last && Buffer.compare(Buffer.from(L.data), Buffer.from(last.data)) === 0) return L;
    last = L;
    await page.waitForTimeout(100);
  }
  return last;
}

// Mean channel difference and the share of pixels that differ by more than 48 in a channel.
function difference(a, b) {
  let sum = 0;
  let far = 0;
  for (let i = 0; i < a.data.length; i += 4) {
    let d = 0;
    for (let c = 0; c < 3; c++) {
      const e = Math.abs(a.data[i + c] - b.data[i + c]);
      sum += e;
      d = Math.max(d, e);
    }
    if (d > 48) far++;
  }
  const pixels = a.data.length / 4;
  return { mean: sum / (3 * pixels), farShare: far / pixels };
}

test('the writers wrote what the cases say', async () => {
  for (const f of FILES.filter((x) => x.version)) {
    assert.equal(await spzVersion(source(f.name)), f.version, f.name);
  }
  // Version 4 starts with its uncompressed header; versions 2 and 3 are gzip streams.
  assert.equal(fs.readFileSync(source('spz-v4.spz')).toString('latin1', 0, 4), 'NGSP');
});

// Tolerance: the compressed formats quantize colours (8 bits or a palette), positions (fixed
// point) and scales, which moves edges by a pixel and shifts flat colours by a few levels.
test('every format looks like the PLY it was made from', async (t) => {
  for (const f of FILES.slice(1)) {
    await t.test(f.name, async (st) => {
      const image = await show(f.name);
      const d = difference(image, reference);
      st.diagnostic(`mean difference ${d.mean.toFixed(2)}, ${(100 * d.farShare).toFixed(2)} % far off`);
      assert.ok(d.mean < (f.mean ?? 4) && d.farShare < 0.02, `${f.name}: mean difference ${d.mean.toFixed(2)}, ${(100 * d.farShare).toFixed(2)} % of pixels far off`);
    });
  }
});

test('a file the viewer cannot show is reported and the scene shown before stays', async (t) => {
  const cases = [
    { name: 'truncated.spz', reason: 'unreadable' },
    { name: 'truncated.ply', reason: 'unreadable' },
    { name: 'text.ply', reason: 'unreadable' },
    { name: 'empty.ply', reason: 'noSplats' },
    { name: 'missing.spz', reason: 'unreadable' },
    { name: 'scene.png', reason: 'unknownFormat' },
  ];
  await show('ours.ply');
  for (const c of cases) {
    await t.test(c.name, async () => {
      const mesh = await page.evaluate(() => window.gaus3d.spmesh.uuid);
      await page.evaluate(() => { window.__posted.length = 0; });
      await page.evaluate((n) => window.FileFromNative(`/fixtures/${n}`), c.name);
      await page.waitForFunction(() => window.__posted.length > 0, null, { timeout: 30000 });
      const posted = await page.evaluate(() => window.__posted);
      assert.deepEqual(posted, [{ type: 'loadFailed', reason: c.reason, url: `/fixtures/${c.name}` }]);
      assert.equal(await page.evaluate(() => window.gaus3d.spmesh.uuid), mesh, 'old scene stays');
      const { L } = await readFrame(page);
      const d = difference(L, reference);
      assert.ok(d.mean < 1, `the old scene is still drawn (mean difference ${d.mean.toFixed(2)})`);
    });
  }
});

test('the first file of a page that cannot be shown is reported too', async () => {
  const first = await h.open({ nreso: 1, mode: 0, nst: 1, openFile: '/fixtures/truncated.spz' }, { host: true });
  await first.waitForFunction(() => window.__posted.length > 0, null, { timeout: 30000 });
  assert.deepEqual(await first.evaluate(() => window.__posted),
    [{ type: 'loadFailed', reason: 'unreadable', url: '/fixtures/truncated.spz' }]);
  assert.equal(await first.evaluate(() => window.gaus3d.effect), null, 'nothing shown');
  await first.context().close();
});

// Save Image asks the page first: the answer comes once the file being loaded is drawn (its
// loading indicator gone, frames drawn), after a failed load too, and at once when idle.
test('the page answers sceneShown once its file is drawn', async () => {
  const viewer = await h.open({ nreso: 1, mode: 0, nst: 1, openFile: '/fixtures/ours.ply' }, { host: true });
  const answers = () => viewer.evaluate(() => window.__answers);
  await viewer.evaluate(() => {
    window.__answers = [];
    window.chrome.webview.postMessage = (m) => {
      if (m.type !== 'sceneShown') return;
      window.__answers.push({
        drawn: document.getElementById('loading').classList.contains('done'),
        frames: window.gaus3d.frameCount,
      });
    };
    window.SceneShownFromNative();
  });
  await viewer.waitForFunction(() => window.__answers.length > 0, null, { timeout: 30000 });
  const [first] = await answers();
  assert.ok(first.drawn && first.frames > 0, `answered before the scene was drawn: ${JSON.stringify(first)}`);

  await viewer.evaluate(() => { window.FileFromNative('/fixtures/missing.spz'); window.SceneShownFromNative(); });
  await viewer.waitForFunction(() => window.__answers.length > 1, null, { timeout: 30000 });
  await viewer.evaluate(() => window.SceneShownFromNative());
  assert.equal((await answers()).length, 3, 'an idle page answers at once');
  await viewer.context().close();
});
