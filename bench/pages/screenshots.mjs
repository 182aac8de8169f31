// Screenshots of the viewer page in each stereo presentation, of the generated test scene
// (an orange square in front of a blue wall):
//   node bench/pages/screenshots.mjs [--out docs/screenshots] [--width 640] [--height 360]
import path from 'node:path';
import fs from 'node:fs';
import { parseArgs } from 'node:util';
import { fileURLToPath } from 'node:url';
import { startServer } from '../../tests/pages/lib/server.mjs';
import { launchBrowser, openPage, assetDir, fixtureDir } from '../../tests/pages/lib/browser.mjs';
import { writeScene } from '../../tests/pages/lib/splat_fixtures.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const { values: opt } = parseArgs({
  options: {
    out: { type: 'string', default: path.join(repo, 'docs', 'screenshots') },
    width: { type: 'string', default: '640' },
    height: { type: 'string', default: '360' },
  },
});
const NAMES = ['sbs', 'lrrl', 'dubois', 'color-anaglyph', 'gray-anaglyph', 'interlaced', 'half-sbs'];

const dir = fixtureDir('screenshots');
writeScene(dir, 'scene', undefined, ['ply']);
fs.mkdirSync(opt.out, { recursive: true });
const server = await startServer({ '/': assetDir(), '/fixtures/': dir });
const browser = await launchBrowser();
try {
  const page = await openPage(browser, `${server.url}/gaus3d.html?nreso=1&mode=0&nst=1&openFile=/fixtures/scene.ply`,
    { width: Number(opt.width), height: Number(opt.height) });
  await page.waitForFunction(() => window.gaus3d && window.gaus3d.effect && window.gaus3d.spmesh.isInitialized,
    null, { timeout: 60000 });
  for (let t = 0; t < NAMES.length; t++) {
    await page.evaluate((type) => window.ChgstFromNative(type), t);
    await page.waitForFunction(() => window.gaus3d.idle, null, { timeout: 60000 });
    const file = path.join(opt.out, `viewer-${NAMES[t]}.png`);
    await page.screenshot({ path: file });
    console.log(file);
  }
} finally {
  await browser.close();
  await server.close();
}
