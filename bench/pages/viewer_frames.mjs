// Frame times of the splat viewer page in headless Chromium: a mono frame (the scene drawn
// once to the canvas) against each stereo presentation (two eye renders and one full-screen
// pass), for several splat counts, plus the frames an idle page draws.
//
//   node bench/pages/viewer_frames.mjs [--sizes 4000,100000,1179648] [--width 960]
//        [--height 540] [--frames 12] [--json out.json]
//
// Needs the assembled asset folder (QUORVEL_WEB_ASSET_DIR, default build/web-assets). Each
// frame turns the camera slightly, as a drag does, so Spark sorts for every view. Times are
// medians of per-frame wall-clock times, each frame closed by a one-pixel read-back.
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { startServer } from '../../tests/pages/lib/server.mjs';
import { launchBrowser, openPage, assetDir, fixtureDir } from '../../tests/pages/lib/browser.mjs';
import { makeCloud, encodePly } from '../../tests/pages/lib/splat_fixtures.mjs';

const { values: opt } = parseArgs({
  options: {
    sizes: { type: 'string', default: '4000,100000,1179648' },
    width: { type: 'string', default: '960' },
    height: { type: 'string', default: '540' },
    frames: { type: 'string', default: '12' },
    json: { type: 'string' },
  },
});
const sizes = opt.sizes.split(',').map(Number);
const width = Number(opt.width);
const height = Number(opt.height);
const frames = Number(opt.frames);
const NAMES = ['side-by-side', 'LR/RL', 'Dubois', 'colour anaglyph', 'grey anaglyph', 'interlaced', 'half-SBS'];

const dir = fixtureDir('bench-pages');
const server = await startServer({ '/': assetDir(), '/fixtures/': dir });
const browser = await launchBrowser();
const results = [];

try {
  for (const n of sizes) {
    const file = path.join(dir, `cloud-${n}.ply`);
    if (!fs.existsSync(file)) fs.writeFileSync(file, encodePly(makeCloud(n)));
    const page = await openPage(browser, `${server.url}/gaus3d.html?nreso=1&mode=1&nst=1&openFile=/fixtures/cloud-${n}.ply`,
      { width, height });
    await page.waitForFunction(() => window.gaus3d && window.gaus3d.effect && window.gaus3d.spmesh.isInitialized,
      null, { timeout: 600000, polling: 200 });
    // Idle draws: once the loop has stopped, count frames for two seconds. (A stereo change
    // leaves 10 frames to draw instead of the 300 after a load, which take long here.)
    await page.evaluate(() => window.ChgstFromNative(0));
    await page.waitForFunction(() => window.gaus3d.idle, null, { timeout: 600000, polling: 200 });
    const f0 = await page.evaluate(() => window.gaus3d.frameCount);
    await page.waitForTimeout(2000);
    const idleFrames = (await page.evaluate(() => window.gaus3d.frameCount)) - f0;

    const row = await page.evaluate(async ({ count, types }) => {
      const g = window.gaus3d;
      const gl = g.renderer.getContext();
      const px = new Uint8Array(4);
      const sync = () => {
        gl.bindBuffer(gl.PIXEL_PACK_BUFFER, null);
        gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
      };
      const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };
      const time = async (draw) => {
        const t = [];
        for (let i = 0; i < count + 2; i++) {
          g.controls.rotateLeft(0.002);
          g.controls.update();
          const t0 = performance.now();
          draw();
          sync();
          if (i >= 2) t.push(performance.now() - t0);
          await new Promise((r) => setTimeout(r, 0));
        }
        return median(t);
      };
      const out = { mono: await time(() => { g.renderer.setRenderTarget(null); g.renderer.render(g.scene, g.camera); }) };
      for (const type of types) {
        window.ChgstFromNative(type);
        out[type] = await time(() => g.effect.render(g.scene, g.camera, false));
      }
      return out;
    }, { count: n > 500000 ? Math.max(4, Math.floor(frames / 3)) : frames, types: [0, 1, 2, 3, 4, 5, 6] });
    results.push({ splats: n, idleFrames, ...row });
    const ratios = [0, 1, 2, 3, 4, 5, 6].map((t) => `${NAMES[t]} ${row[t].toFixed(1)} ms (${(row[t] / row.mono).toFixed(2)}x)`);
    console.log(`${n} splats at ${width}x${height}: mono ${row.mono.toFixed(1)} ms; ${ratios.join('; ')}; idle frames in 2 s: ${idleFrames}`);
    await page.context().close();
  }
} finally {
  await browser.close();
  await server.close();
}
if (opt.json) fs.writeFileSync(opt.json, JSON.stringify(results, null, 2));
