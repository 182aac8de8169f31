// Generated splat scenes for the page tests, written directly in the four formats the pages
// open (.ply, .splat, .spz, .ksplat).
//
// The default scene: a cyan-blue wall behind the origin and an orange square well in front of
// it. The square lies much nearer than the plane of zero parallax, so the left and right eye
// images differ recognisably around its edges, while the inside of both colour regions is flat.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const SH_C0 = 0.28209479177387814;

// A splat: { x, y, z, r, g, b (0..1 display colour), a (0..1 opacity), s (isotropic std dev) }.
function grid(out, { x0, x1, y0, y1, z, step, color, s, a = 0.99 }) {
  for (let y = y0; y <= y1 + 1e-9; y += step) {
    for (let x = x0; x <= x1 + 1e-9; x += step) {
      out.push({ x, y, z, r: color[0], g: color[1], b: color[2], a, s });
    }
  }
  return out;
}

export const WALL_COLOR = [0.15, 0.55, 0.85];
export const SQUARE_COLOR = [0.95, 0.45, 0.1];

export function makeScene() {
  const splats = [];
  grid(splats, { x0: -2.5, x1: 2.5, y0: -2.5, y1: 2.5, z: 1.5, step: 0.1, color: WALL_COLOR, s: 0.07 });
  grid(splats, { x0: -0.15, x1: 0.15, y0: -0.15, y1: 0.15, z: -1.2, step: 0.03, color: SQUARE_COLOR, s: 0.035 });
  return splats;
}

// Many small splats in a slab, for benchmarks: count splats of random colours.
export function makeCloud(count, seed = 1) {
  let state = seed >>> 0;
  const rnd = () => ((state = (state * 1664525 + 1013904223) >>> 0) / 4294967296);
  const splats = new Array(count);
  const side = Math.sqrt(count);
  const s = 1.2 / side;
  for (let i = 0; i < count; i++) {
    splats[i] = {
      x: (rnd() - 0.5) * 3, y: (rnd() - 0.5) * 3, z: (rnd() - 0.5) * 1.5,
      r: rnd(), g: rnd(), b: rnd(), a: 0.3 + 0.7 * rnd(), s: s * (0.5 + rnd()),
    };
  }
  return splats;
}

const logit = (p) => Math.log(p / (1 - p));
const clampByte = (v) => Math.max(0, Math.min(255, Math.round(v)));

// Binary little-endian PLY in the 3D Gaussian Splatting layout. Options:
//   shDegree  > 0 adds the spherical-harmonics rest coefficients f_rest_* (3 * ((d + 1)^2 - 1),
//             channel-major, as 3DGS training writes them), all zero so the colour stays the DC
//             term's;
//   normals   adds nx, ny, nz (zero) after the position, as 3DGS training writes them;
//   camera    appends the six small camera elements that this program's PLY writer adds.
export function encodePly(splats, { shDegree = 0, normals = false, camera = false } = {}) {
  const rest = 3 * ((shDegree + 1) ** 2 - 1);
  const props = ['x', 'y', 'z', ...(normals ? ['nx', 'ny', 'nz'] : []), 'f_dc_0', 'f_dc_1', 'f_dc_2',
    ...Array.from({ length: rest }, (_, i) => `f_rest_${i}`), 'opacity',
    'scale_0', 'scale_1', 'scale_2', 'rot_0', 'rot_1', 'rot_2', 'rot_3'];
  const lines = ['ply', 'format binary_little_endian 1.0', `element vertex ${splats.length}`,
    ...props.map((p) => `property float ${p}`)];
  const tail = [];
  if (camera) {
    const f32 = (values) => { const b = Buffer.alloc(values.length * 4); values.forEach((v, i) => b.writeFloatLE(v, i * 4)); return b; };
    const u32 = (values) => { const b = Buffer.alloc(values.length * 4); values.forEach((v, i) => b.writeUInt32LE(v, i * 4)); return b; };
    const i32 = (values) => { const b = Buffer.alloc(values.length * 4); values.forEach((v, i) => b.writeInt32LE(v, i * 4)); return b; };
    lines.push('element extrinsic 16', 'property float extrinsic', 'element intrinsic 9', 'property float intrinsic',
      'element image_size 2', 'property uint image_size', 'element frame 2', 'property int frame',
      'element disparity 2', 'property float disparity', 'element color_space 1', 'property uchar color_space',
      'element version 3', 'property uchar version');
    tail.push(f32([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]), f32([1000, 0, 512, 0, 1000, 384, 0, 0, 1]),
      u32([1024, 768]), i32([1, splats.length]), f32([0.1, 2]), Buffer.from([1]), Buffer.from([1, 5, 0]));
  }
  lines.push('end_header', '');
  const head = Buffer.from(lines.join('\n'), 'ascii');
  const body = Buffer.alloc(splats.length * props.length * 4);
  let o = 0;
  const write = (v) => { body.writeFloatLE(v, o); o += 4; };
  for (const p of splats) {
    const ls = Math.log(p.s);
    [p.x, p.y, p.z].forEach(write);
    if (normals) [0, 0, 0].forEach(write);
    [(p.r - 0.5) / SH_C0, (p.g - 0.5) / SH_C0, (p.b - 0.5) / SH_C0].forEach(write);
    for (let i = 0; i < rest; i++) write(0);
    [logit(p.a), ls, ls, ls, 1, 0, 0, 0].forEach(write);
  }
  return Buffer.concat([head, body, ...tail]);
}

export function encodeSplat(splats) {
  const out = Buffer.alloc(splats.length * 32);
  splats.forEach((p, i) => {
    const o = i * 32;
    [p.x, p.y, p.z, p.s, p.s, p.s].forEach((v, k) => out.writeFloatLE(v, o + 4 * k));
    out[o + 24] = clampByte(p.r * 255);
    out[o + 25] = clampByte(p.g * 255);
    out[o + 26] = clampByte(p.b * 255);
    out[o + 27] = clampByte(p.a * 255);
    out[o + 28] = 255; // w = 1 (stored as w * 128 + 128, clamped)
    out[o + 29] = 128;
    out[o + 30] = 128;
    out[o + 31] = 128;
  });
  return out;
}

export function encodeSpz(splats) {
  const n = splats.length;
  const fractionalBits = 12;
  const header = Buffer.alloc(16);
  header.writeUInt32LE(0x5053474e, 0); // "NGSP"
  header.writeUInt32LE(2, 4);
  header.writeUInt32LE(n, 8);
  header[12] = 0; // SH degree
  header[13] = fractionalBits;
  header[14] = 0;
  header[15] = 0;
  const centers = Buffer.alloc(n * 9);
  const alphas = Buffer.alloc(n);
  const colors = Buffer.alloc(n * 3);
  const scales = Buffer.alloc(n * 3);
  const rotations = Buffer.alloc(n * 3);
  const colorScale = SH_C0 / 0.15;
  splats.forEach((p, i) => {
    [p.x, p.y, p.z].forEach((v, k) => {
      const fixed = Math.round(v * (1 << fractionalBits)) & 0xffffff;
      centers[i * 9 + k * 3] = fixed & 0xff;
      centers[i * 9 + k * 3 + 1] = (fixed >> 8) & 0xff;
      centers[i * 9 + k * 3 + 2] = (fixed >> 16) & 0xff;
    });
    alphas[i] = clampByte(p.a * 255);
    [p.r, p.g, p.b].forEach((c, k) => { colors[i * 3 + k] = clampByte(((c - 0.5) / colorScale + 0.5) * 255); });
    const sb = clampByte((Math.log(p.s) + 10) * 16);
    scales[i * 3] = sb;
    scales[i * 3 + 1] = sb;
    scales[i * 3 + 2] = sb;
    rotations.fill(128, i * 3, i * 3 + 3);
  });
  return zlib.gzipSync(Buffer.concat([header, centers, alphas, colors, scales, rotations]));
}

export function encodeKsplat(splats) {
  const n = splats.length;
  const HEADER = 4096;
  const SECTION = 1024;
  const BYTES = 44; // compression level 0: centre, scale, rotation as floats, RGBA bytes
  const out = Buffer.alloc(HEADER + SECTION + n * BYTES);
  out[0] = 0; // version 0.1
  out[1] = 1;
  out.writeUInt32LE(1, 4); // section count
  out.writeUInt32LE(1, 8);
  out.writeUInt32LE(n, 12);
  out.writeUInt32LE(n, 16);
  out.writeUInt16LE(0, 20); // compression level
  const s = HEADER;
  out.writeUInt32LE(n, s); // splats in the section
  out.writeUInt32LE(n, s + 4); // capacity
  out.writeUInt32LE(256, s + 8); // bucket size (unused at level 0)
  out.writeUInt32LE(0, s + 12); // bucket count
  out.writeFloatLE(0, s + 16);
  out.writeUInt16LE(0, s + 20);
  out.writeUInt32LE(1, s + 24);
  out.writeUInt16LE(0, s + 40); // SH degree
  let o = HEADER + SECTION;
  for (const p of splats) {
    [p.x, p.y, p.z, p.s, p.s, p.s, 1, 0, 0, 0].forEach((v, k) => out.writeFloatLE(v, o + 4 * k));
    out[o + 40] = clampByte(p.r * 255);
    out[o + 41] = clampByte(p.g * 255);
    out[o + 42] = clampByte(p.b * 255);
    out[o + 43] = clampByte(p.a * 255);
    o += BYTES;
  }
  return out;
}

export const ENCODERS = { ply: encodePly, splat: encodeSplat, spz: encodeSpz, ksplat: encodeKsplat };

// Writes <dir>/<name>.<ext> for each format and returns { ext: absolute path }.
export function writeScene(dir, name = 'scene', splats = makeScene(), formats = Object.keys(ENCODERS)) {
  fs.mkdirSync(dir, { recursive: true });
  const files = {};
  for (const ext of formats) {
    const file = path.join(dir, `${name}.${ext}`);
    fs.writeFileSync(file, ENCODERS[ext](splats));
    files[ext] = file;
  }
  return files;
}
