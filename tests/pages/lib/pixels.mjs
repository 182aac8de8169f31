// Pixel helpers for the page tests: images are { width, height, data } with RGBA bytes and
// row 0 at the BOTTOM (the order of gl.readPixels), unless a helper says otherwise.

// Reads, inside the page, the drawing buffer of a WebGL renderer and any render targets in
// one task right after `draw` ran (the canvas keeps no copy after it was shown). `draw` is a
// function body evaluated in the page that returns { renderer, targets: {name: target} }.
export async function readGl(page, drawSource) {
  const raw = await page.evaluate((src) => {
    const { renderer, targets = {} } = new Function(src)();
    const gl = renderer.getContext();
    // Spark leaves a PIXEL_PACK buffer bound, which would send readPixels into it.
    gl.bindBuffer(gl.PIXEL_PACK_BUFFER, null);
    const encode = (buf) => {
      let s = '';
      for (let i = 0; i < buf.length; i += 0x8000) s += String.fromCharCode.apply(null, buf.subarray(i, i + 0x8000));
      return btoa(s);
    };
    const out = {};
    const w = gl.drawingBufferWidth;
    const h = gl.drawingBufferHeight;
    const canvas = new Uint8Array(w * h * 4);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, canvas);
    out.canvas = { width: w, height: h, data: encode(canvas) };
    for (const [name, t] of Object.entries(targets)) {
      const buf = new Uint8Array(t.width * t.height * 4);
      renderer.readRenderTargetPixels(t, 0, 0, t.width, t.height, buf);
      out[name] = { width: t.width, height: t.height, data: encode(buf) };
    }
    return out;
  }, drawSource);
  const images = {};
  for (const [k, v] of Object.entries(raw)) {
    images[k] = { width: v.width, height: v.height, data: new Uint8Array(Buffer.from(v.data, 'base64')) };
  }
  return images;
}

export function pixel(img, x, y) {
  const i = (y * img.width + x) * 4;
  return [img.data[i], img.data[i + 1], img.data[i + 2], img.data[i + 3]];
}

// Bilinear sample (texture coordinates u, v in 0..1, v upwards, edge clamped): what a GPU's
// linear filter returns; at texel centres it is the texel itself.
export function sample(img, u, v) {
  const fx = Math.min(Math.max(u * img.width - 0.5, 0), img.width - 1);
  const fy = Math.min(Math.max(v * img.height - 0.5, 0), img.height - 1);
  const x0 = Math.floor(fx);
  const y0 = Math.floor(fy);
  const x1 = Math.min(x0 + 1, img.width - 1);
  const y1 = Math.min(y0 + 1, img.height - 1);
  const tx = fx - x0;
  const ty = fy - y0;
  const out = [0, 0, 0];
  for (let c = 0; c < 3; c++) {
    const p = (x, y) => img.data[(y * img.width + x) * 4 + c];
    out[c] = (p(x0, y0) * (1 - tx) + p(x1, y0) * tx) * (1 - ty) + (p(x0, y1) * (1 - tx) + p(x1, y1) * tx) * ty;
  }
  return out;
}

// Compares an image with expected(x, y) -> [r, g, b] (0..255): returns the largest channel
// difference and the share of pixels that differ by more than `tolerance`.
export function compare(img, expected, tolerance = 2) {
  let max = 0;
  let bad = 0;
  for (let y = 0; y < img.height; y++) {
    for (let x = 0; x < img.width; x++) {
      const e = expected(x, y);
      const i = (y * img.width + x) * 4;
      let d = 0;
      for (let c = 0; c < 3; c++) d = Math.max(d, Math.abs(img.data[i + c] - e[c]));
      if (d > max) max = d;
      if (d > tolerance) bad++;
    }
  }
  return { max, badShare: bad / (img.width * img.height) };
}

// Share of pixels whose colours differ by more than `threshold` in some channel.
export function differingShare(a, b, threshold = 30) {
  let n = 0;
  for (let i = 0; i < a.data.length; i += 4) {
    if (Math.max(Math.abs(a.data[i] - b.data[i]), Math.abs(a.data[i + 1] - b.data[i + 1]),
      Math.abs(a.data[i + 2] - b.data[i + 2])) > threshold) n++;
  }
  return n / (a.width * a.height);
}

// Writes an image (row 0 at the bottom) as a PNG file.
export async function writePng(file, img) {
  const zlib = await import('node:zlib');
  const fs = await import('node:fs');
  const { width, height, data } = img;
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    const src = (height - 1 - y) * width * 4;
    raw[y * (width * 4 + 1)] = 0;
    Buffer.from(data.buffer, data.byteOffset + src, width * 4).copy(raw, y * (width * 4 + 1) + 1);
  }
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, body) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(body.length);
    const tb = Buffer.concat([Buffer.from(type, 'ascii'), body]);
    const c = Buffer.alloc(4);
    c.writeUInt32BE(crc(tb));
    return Buffer.concat([len, tb, c]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  const png = Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
  fs.writeFileSync(file, png);
}
