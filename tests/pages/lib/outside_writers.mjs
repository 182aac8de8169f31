// Splat files written by current third-party tools, made at test time from a PLY of ours: the
// installed npm packages are called as they are (dev dependencies), nothing of them is copied.
//   splat-transform (@playcanvas/splat-transform): SPZ versions 3 and 4, SOG, compressed PLY
//   spz-js: SPZ version 2
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const require = createRequire(path.join(repoRoot, 'package.json'));

// The installed package's folder (some packages export no "package.json").
function packageDir(name) {
  for (const base of require.resolve.paths(name) || []) {
    const dir = path.join(base, name);
    if (fs.existsSync(path.join(dir, 'package.json'))) return dir;
  }
  throw new Error(`${name} is not installed: run scripts/setup`);
}

// Runs the splat-transform command line on `input`, writing `output` (its extension picks the
// format); extra arguments go before the input.
export function splatTransform(input, output, extra = []) {
  const dir = packageDir('@playcanvas/splat-transform');
  const { bin } = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'));
  const cli = path.join(dir, typeof bin === 'string' ? bin : bin['splat-transform']);
  execFileSync(process.execPath, [cli, '--quiet', '--overwrite', ...extra, input, output],
    { stdio: ['ignore', 'ignore', 'pipe'], timeout: 120000 });
  return output;
}

// Writes `output` as SPZ version 2 with spz-js from the PLY `input`.
export async function spzJs(input, output) {
  const dir = packageDir('spz-js');
  const { main } = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'));
  const spz = await import(pathToFileURL(path.join(dir, main)).href);
  const { Readable } = await import('node:stream');
  const cloud = await spz.loadPly(Readable.toWeb(fs.createReadStream(input)));
  fs.writeFileSync(output, Buffer.from(await spz.serializeSpz(cloud)));
  return output;
}

// The SPZ version of a file: the header word after "NGSP", read directly (version 4) or from
// the gzip stream (versions 1 to 3).
export async function spzVersion(file) {
  let bytes = fs.readFileSync(file);
  if (bytes[0] === 0x1f && bytes[1] === 0x8b) bytes = (await import('node:zlib')).gunzipSync(bytes);
  if (bytes.toString('latin1', 0, 4) !== 'NGSP') return null;
  return bytes.readUInt32LE(4);
}
